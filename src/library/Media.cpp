/*
 * Opens media files through the importer plug-ins and offers what they hold: a summary, a video
 * frame as BGRA, conformed audio or waveform points. Each public operation first calls
 * OpenMediaInfo, which makes the path absolute and returns media information or a failure with a
 * readable reason; Stream then picks a stream by type and index. Results are built in locals and
 * moved to the caller's object at the end, so a failed call leaves that object as it was. Failures
 * come back as a MediaOpenResult, and exceptions caught around the open, frame, conform and
 * waveform work are turned into one.
 */
#include "wrenfold/Media.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <numeric>

#include "audio/AudioImporterStream.h"
#include "audio/AudioStations.h"
#include "audio/ConformedAudioSourceFile.h"
#include "audio/WaveformPoint.h"
#include "calder/MediaTypes.h"
#include "harrow/VideoSource.h"
#include "pictor/PixelFormats.h"
#include "pictor/VideoFrame.h"
#include "pictor/VideoFrameManipulators.h"
#include "hosting/ImporterFactory.h"
#include "importers/FileImporter.h"
#include "importers/Importer.h"
#include "importers/StreamFormatChecks.h"
#include "kiln/PathUtils.h"
#include "media/MediaImporterMediaInfoShim.h"
#include "media/MediaImporterModuleShim.h"
#include "kiln/Timecode.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "ost/FileDesc.h"
#include "sonnet/AudioSource.h"
#include "sonnet/AudioWaveformQueue.h"
#include "zepcore/ResultCodes.h"

namespace Wrenfold {
namespace {

using zepmediatypes::FrameRate;
using zepmediatypes::TickTime;

// The sequence an editing application would open the file into; it sets targets, not what is read.
const FrameRate kSequenceRate = zepmediatypes::kFrameRate_VideoPAL;
const FrameRate kSequenceAudioRate = zepmediatypes::kFrameRate_Audio48000;
const Ost::FrameRect kSequenceFrame{0, 0, 1920, 1080};

// Divides both parts by their greatest common divisor: 1440 and 1080 share 360 and give 4/3. A
// zero denominator gives the default Ratio, so a rate without ticks per frame needs no check by
// the caller.
Ratio Reduced(int64_t inNumerator, int64_t inDenominator) {
  if (inDenominator == 0) return {};
  const int64_t divisor = std::gcd(inNumerator, inDenominator);
  return divisor == 0 ? Ratio{} : Ratio{inNumerator / divisor, inDenominator / divisor};
}

// Whole units of the rate in the time, to the nearest; 0 at the zero rate.
int64_t Units(TickTime inTime, const FrameRate& inRate) {
  const int64_t perUnit = inRate.GetTicksPerFrame();
  // Guards the division below, and gives 0 for a negative time as well.
  if (perUnit <= 0 || inTime.GetTicks() < 0) return 0;
  const int64_t ticks = inTime.GetTicks();
  // Compares the remainder with what is missing to the next unit instead of adding half a unit
  // first, which could overflow near the largest time. With 10 ticks per unit, 24 gives 2 and 25
  // gives 3, so a half rounds up.
  return ticks / perUnit + (ticks % perUnit >= perUnit - ticks % perUnit ? 1 : 0);
}

AudioSampleType ToSampleType(Kiln::UInt32 inType) {
  switch (inType) {
    case CL::kAudioSampleType_Int8: return AudioSampleType::kInt8;
    case CL::kAudioSampleType_Int16: return AudioSampleType::kInt16;
    case CL::kAudioSampleType_Int24: return AudioSampleType::kInt24;
    case CL::kAudioSampleType_Int32: return AudioSampleType::kInt32;
    case CL::kAudioSampleType_Float32: return AudioSampleType::kFloat32;
    case CL::kAudioSampleType_Float64: return AudioSampleType::kFloat64;
    default: return AudioSampleType::kUnknown;
  }
}

FieldOrder ToFieldOrder(zepmediatypes::FieldType inType) {
  switch (inType) {
    case zepmediatypes::kFieldType_Progressive: return FieldOrder::kProgressive;
    case zepmediatypes::kFieldType_UpperFirst: return FieldOrder::kUpperFirst;
    case zepmediatypes::kFieldType_LowerFirst: return FieldOrder::kLowerFirst;
    default: return FieldOrder::kUnknown;
  }
}

AlphaMode ToAlphaMode(HW::AlphaType inType) {
  switch (inType) {
    case HW::kAlphaType_Straight: return AlphaMode::kStraight;
    case HW::kAlphaType_Premultiplied: return AlphaMode::kPremultiplied;
    case HW::kAlphaType_Ignore: return AlphaMode::kIgnored;
    default: return AlphaMode::kNone;
  }
}

Kiln::UInt32 ChannelsOfType(Kiln::UInt32 inChannelType) {
  switch (inChannelType) {
    case Ost::AudioImporterStream::kChannelType_Stereo: return 2;
    case Ost::AudioImporterStream::kChannelType_51: return 6;
    default: return 1;
  }
}

// The media information of a media-importer module numbers its streams across types; its groups
// hold every stream once, so the n-th stream of a type is the n-th index of that type in them.
Kiln::UInt64 StreamIndexOfType(HW::Deprecated::IMediaInfo& inInfo, bool inAudio, Kiln::UInt64 inIndex) {
  // Other media information already numbers its streams within each type, so the index passes
  // through unchanged.
  if (!Kiln::QueryConcrete<Ost::MediaImporterMediaInfoShim>(&inInfo)) return inIndex;
  std::vector<Kiln::SInt64> indices;
  for (Kiln::UInt64 g = 0; g < inInfo.GetStreamGroupCount(); ++g) {
    // A negative index marks a kind of stream the group lacks; both start at -1, so a group that
    // sets only one of them adds nothing for the other.
    Kiln::SInt64 audio = -1, video = -1;
    inInfo.GetStreamGroupIndices(g, audio, video);
    if ((inAudio ? audio : video) >= 0) indices.push_back(inAudio ? audio : video);
  }
  // The groups need not list streams in ascending order, and the n-th stream of a type is meant by
  // number. Groups with video 0, audio 2 and audio 1 give the audio list 1, 2, so audio stream 1
  // is index 2.
  std::sort(indices.begin(), indices.end());
  // An index past the last stream of the type becomes UINT64_MAX, not a number that a stream of
  // the other type might hold.
  return inIndex < indices.size() ? static_cast<Kiln::UInt64>(indices[inIndex]) : UINT64_MAX;
}

template <class Source>
Kiln::InterfaceRef<Source> Stream(HW::Deprecated::IMediaInfo& inInfo, const zepcore::utility::Guid& inType,
                                  Kiln::UInt64 inIndex) {
  Kiln::InterfaceRef<CL::ISource> stream;
  // The type is either audio or, by default, video as far as the index lookup goes. The result of
  // GetStreams is not looked at: callers test the returned reference, which is also empty when the
  // stream lacks the Source interface.
  inInfo.GetStreams(stream, inType, StreamIndexOfType(inInfo, inType == CL::kMediaType_Audio, inIndex));
  return Kiln::InterfaceRef<Source>(stream);
}

// Fills the two stream lists and the overall duration. It only appends, so it expects a fresh
// summary.
void ReadStreams(HW::Deprecated::IMediaInfo& inInfo, MediaSummary& ioSummary) {
  TickTime longest;
  const Kiln::UInt64 videoCount = inInfo.GetStreamCount(CL::kMediaType_Video);
  for (Kiln::UInt64 i = 0; i < videoCount; ++i) {
    const auto video = Stream<HW::Deprecated::IVideoSource>(inInfo, CL::kMediaType_Video, i);
    const Kiln::InterfaceRef<CL::ISource> source(video);
    // A stream that cannot be had through both interfaces is left out, so the list may be shorter
    // than the reported count and positions in it need not match stream indices.
    if (!video || !source) continue;
    VideoStreamSummary summary;
    const HW::FrameRect rect = video->GetFrameRect();
    summary.mWidth = rect.mRight - rect.mLeft;
    summary.mHeight = rect.mBottom - rect.mTop;
    const FrameRate rate = video->GetFrameRate();
    // Ticks per second over ticks per frame is frames per second as an exact fraction: if a second
    // had 1000 ticks and a frame 40, the result would be 25/1.
    summary.mFrameRate = Reduced(zepmediatypes::kTicksPerSecond, rate.GetTicksPerFrame());
    const zepmediatypes::PixelAspectRatio ratio = video->GetPixelAspectRatio();
    // Reduced alone would turn a zero numerator into 0/1; testing both parts here makes any unset
    // ratio the default Ratio.
    summary.mPixelAspectRatio = ratio.GetNumerator() == 0 || ratio.GetDenominator() == 0
                                    ? Ratio{}
                                    : Reduced(ratio.GetNumerator(), ratio.GetDenominator());
    summary.mFieldOrder = ToFieldOrder(video->GetFieldType());
    summary.mAlpha = ToAlphaMode(video->GetAlphaType());
    summary.mStill = source->GetDurationType() == CL::ISource::kDurationType_Still;
    summary.mDurationFrames = Units(source->GetDuration(), rate);
    summary.mDurationSeconds = source->GetDuration().ToSeconds();
    // Tracks the longest stream of either kind: 10 seconds of video with 12 seconds of audio make
    // a file of 12 seconds.
    longest = std::max(longest, source->GetDuration());
    ioSummary.mVideoStreams.push_back(summary);
  }
  const Kiln::UInt64 audioCount = inInfo.GetStreamCount(CL::kMediaType_Audio);
  for (Kiln::UInt64 i = 0; i < audioCount; ++i) {
    const auto audio = Stream<SN::IAudioSource>(inInfo, CL::kMediaType_Audio, i);
    const Kiln::InterfaceRef<CL::ISource> source(audio);
    if (!audio || !source) continue;
    AudioStreamSummary summary;
    const FrameRate rate = audio->GetFrameRate();
    // The rate the file states: the tick clock holds 47952 as 47952.003.
    summary.mSampleRate = Ost::StatedAudioRate(rate);
    // The plug-in's own count where the stream keeps it; the channel type says it otherwise.
    const Kiln::InterfaceRef<Ost::AudioImporterStream> importerStream = Kiln::QueryConcrete<Ost::AudioImporterStream>(source);
    // A count of 0 means the stream does not know it, so the channel type decides then too, as it
    // does for a stream of another class.
    summary.mChannels = importerStream && importerStream->GetNumAudioChannels() != 0
                            ? importerStream->GetNumAudioChannels()
                            : ChannelsOfType(audio->GetChannelType());
    summary.mSampleType = ToSampleType(audio->GetSampleType());
    summary.mDurationSamples = Units(source->GetDuration(), rate);
    summary.mDurationSeconds = source->GetDuration().ToSeconds();
    longest = std::max(longest, source->GetDuration());
    ioSummary.mAudioStreams.push_back(summary);
  }
  ioSummary.mDurationSeconds = longest.ToSeconds();
}

// A file a media-importer module opened: the module's title and library, and the format record its
// shim registered for the file's extension.
void ReadMediaImporterFormat(Ost::MediaImporterMediaInfoShim& inInfo, MediaSummary& ioSummary) {
  const Kiln::InterfaceRef<MediaImporterModule> module = inInfo.GetModule();
  Kiln::InterfaceRef<Ost::ImporterFactory> factory;
  GetImporterFactory(factory);
  // Without a module or factory the summary keeps its defaults; format details are extra
  // information and do not fail the open.
  if (!module || !factory) return;
  Ost::MediaModuleList modules;
  factory->GetImporterModules(modules);
  for (const Kiln::InterfaceRef<Ost::IMediaModule>& candidate : modules) {
    const auto shim = Kiln::QueryConcrete<Ost::MediaImporterModuleShim>(candidate);
    // Modules are matched by identity, not by title: the shim sought is the one wrapping the very
    // module that opened the file.
    if (!shim || shim->GetModule().Get() != module.Get()) continue;
    ioSummary.mModuleTitle = zepcore::UTF16ToUTF8(shim->GetTitle());
    ioSummary.mModulePath = zepcore::UTF16ToUTF8(module->GetLibraryPath());
    // Builds the pattern in the form the format records use, from the extension of the opened
    // file.
    const UTF16String pattern = u"*" + Kiln::PathUtils::GetExtensionPart(inInfo.GetInstanceString());
    std::vector<Ost::FileDesc> formats;
    shim->GetSupportedFileTypes(formats);
    // The record's whole pattern string must equal the file's, ignoring case, and the first match
    // wins. Without a match, title and path are still reported and the file type and description
    // keep their defaults.
    for (const Ost::FileDesc& format : formats)
      if (zepcore::utility::EqualsIgnoreCase(format.mExtensionPatterns, pattern)) {
        ioSummary.mFileType = format.mFileType;
        ioSummary.mFormatDescription = zepcore::UTF16ToUTF8(format.mDescription);
        break;
      }
    // At most one shim is read, so the search ends here whether or not a format record matched.
    return;
  }
}

// The two kinds of media information keep their origin in different places, so the shim is tried
// first and the FileImporter after it. Anything else leaves the format fields at their defaults.
void ReadFormat(HW::Deprecated::IMediaInfo& inInfo, MediaSummary& ioSummary) {
  if (const auto shim = Kiln::QueryConcrete<Ost::MediaImporterMediaInfoShim>(&inInfo)) {
    ReadMediaImporterFormat(*shim, ioSummary);
    return;
  }
  const Kiln::InterfaceRef<Ost::FileImporter> importer = Kiln::QueryConcrete<Ost::FileImporter>(&inInfo);
  if (!importer) return;
  // Set before the module is looked up, so the type is reported even when no module can be found
  // for it.
  ioSummary.mFileType = static_cast<uint32_t>(importer->GetFileType());
  const Kiln::InterfaceRef<Ost::IImporterModulePrivate> priv = importer->GetModule();
  const Kiln::InterfaceRef<Ost::IMediaModule> module(priv);
  // The module is queried from priv, so this one test also covers the use of priv below.
  if (!module) return;
  ioSummary.mModuleTitle = zepcore::UTF16ToUTF8(module->GetTitle());
  ioSummary.mModulePath = zepcore::UTF16ToUTF8(priv->GetPluginString());
  std::vector<Ost::FileDesc> formats;
  module->GetSupportedFileTypes(formats);
  // Here the record is found by file type, not by extension, because the importer itself says
  // which type it opened.
  for (const Ost::FileDesc& format : formats)
    if (format.mFileType == ioSummary.mFileType) {
      ioSummary.mFormatDescription = zepcore::UTF16ToUTF8(format.mDescription);
      break;
    }
}

// A time as the timecode an editor shows for the medium: frames of its first video stream, else
// samples of its first audio stream.
std::string TimecodeText(TickTime inTime, HW::Deprecated::IMediaInfo& inInfo, bool inDropFrame) {
  // Drop-frame counting matters only in this branch, where it helps choose the display format for
  // the frame rate; audio timecode counts samples and ignores the flag. With neither stream the
  // text is empty.
  if (const auto video = Stream<HW::Deprecated::IVideoSource>(inInfo, CL::kMediaType_Video, 0); video) {
    const FrameRate rate = video->GetFrameRate();
    const auto format = static_cast<zepmediatypes::TimeDisplay>(Ost::Importer::TimecodeFormatForFrameRate(rate, inDropFrame));
    return zepcore::UTF16ToUTF8(Kiln::Timecode(inTime, rate, format).GetString());
  }
  if (const auto audio = Stream<SN::IAudioSource>(inInfo, CL::kMediaType_Audio, 0); audio)
    return zepcore::UTF16ToUTF8(
        Kiln::Timecode(inTime, audio->GetFrameRate(), zepmediatypes::kTimeDisplay_AudioSamplesTimecode).GetString());
  return {};
}

void ReadRecord(HW::Deprecated::IMediaInfo& inInfo, MediaSummary& ioSummary) {
  // Timecode and capture properties are read from a FileImporter only; for other media information
  // both records stay at their defaults.
  const Kiln::InterfaceRef<Ost::FileImporter> importer = Kiln::QueryConcrete<Ost::FileImporter>(&inInfo);
  if (!importer) return;
  const Ost::FileImporter::Members members = importer->GetMembers();
  MediaTimecode& timecode = ioSummary.mTimecode;
  timecode.mDropFrame = members.mDropFrame;
  timecode.mStart = TimecodeText(members.mOrigTime, inInfo, members.mDropFrame);
  timecode.mStartSeconds = members.mOrigTime.ToSeconds();
  // The alternate start is filled only when the importer says it is in use, so an empty text means
  // there is none to show.
  if (members.mUseAlternateStart) timecode.mAlternateStart = TimecodeText(members.mAltTime, inInfo, members.mDropFrame);

  MediaXMPProperties& xmp = ioSummary.mXMP;
  xmp.mAlternateTapeName = zepcore::UTF16ToUTF8(members.mAltReel);
  // Tape name and log comment go into the call below already holding the importer's own values, so
  // these stand wherever the call leaves them alone. The other texts start empty.
  UTF16String tapeName = members.mOrigReel, logComment = members.mLogComment;
  UTF16String title, description, scene, shotName, comment, client;
  // Marks a date that was never set. The smallest value is used instead of 0 so that a date of 0
  // can still be passed on as a real one.
  constexpr Kiln::SInt64 kNoDate = std::numeric_limits<Kiln::SInt64>::min();
  Kiln::SInt64 shotDate = kNoDate;
  bool good = false;
  importer->GetXMPCaptureProperties(tapeName, title, description, scene, shotName, logComment, comment, client,
                                    shotDate, good);
  xmp.mTapeName = zepcore::UTF16ToUTF8(tapeName);
  xmp.mLogComment = zepcore::UTF16ToUTF8(logComment);
  xmp.mTitle = zepcore::UTF16ToUTF8(title);
  xmp.mDescription = zepcore::UTF16ToUTF8(description);
  xmp.mScene = zepcore::UTF16ToUTF8(scene);
  xmp.mShotName = zepcore::UTF16ToUTF8(shotName);
  xmp.mComment = zepcore::UTF16ToUTF8(comment);
  xmp.mClient = zepcore::UTF16ToUTF8(client);
  // Assigned only when the call supplied a date, so the marker itself never reaches the summary.
  if (shotDate != kNoDate) xmp.mShotDate = shotDate;
  xmp.mGood = good;
}

// What the file system says when the path cannot be read; empty when it can.
std::string FileProblem(const std::string& inPath) {
  struct stat status {};
  // errno is read at once, before another library call can overwrite it. The path is followed
  // through symbolic links, so a dangling link counts as a missing file.
  if (::stat(inPath.c_str(), &status) != 0) return std::strerror(errno);
  if (S_ISDIR(status.st_mode)) return "it is a folder";
  if (!S_ISREG(status.st_mode)) return "it is not a regular file";
  // Checked last, since a folder can be readable too and would otherwise pass for a good file.
  if (::access(inPath.c_str(), R_OK) != 0) return std::strerror(errno);
  return {};
}

// Gives a sentence for a result code. Failure uses it only when neither the caller nor the file
// system has a better explanation, and codes not listed share a general text.
std::string ReasonFor(Kiln::SInt32 inCode) {
  switch (inCode) {
    case zepcore::kResult_NoImporter: return "no importer plug-in takes files with this extension";
    case zepcore::kResult_NotMyFormat: return "the importer does not recognise the file's contents";
    case zepcore::kResult_NoMedia: return "the importer finds nothing to read in the file";
    case zepcore::kResult_NoStreams: return "the file has neither audio nor video";
    case zepcore::kResult_BadChannelCount: return "the importer does not take the file's channel count";
    case zepcore::kResult_BadAudioFormat:
      return "the importer reports an audio rate or length that is not finite, not positive or beyond what the "
             "host holds";
    case zepcore::kResult_FileOpenFailed: return "the importer cannot open the file";
    case zepcore::kResult_FileReadFailed: return "reading the file failed";
    case zepcore::kResult_UnsupportedEncoding: return "the importer does not read the file's encoding";
    case zepcore::kResult_BadMediaFile: return "the file is damaged";
    case zepcore::kResult_NoFrameSize: return "the importer reports no frame size";
    case zepcore::kResult_FrameTooLarge: return "the frame is too large";
    case zepcore::kResult_Unsupported: return "the importer does not support the file";
    case zepcore::kResult_OutOfMemory: return "out of memory";
    case zepcore::kResult_Cancelled: return "the open was cancelled";
    case zepcore::kResult_UnknownImporterError: return "the importer failed with an error of its own";
    default: return "the open failed";
  }
}

// Picks the most specific reason: the caller's text, else the file system's, else the meaning of
// the code. A missing file that ends in kResult_NoImporter is thus reported as "No such file or
// directory" rather than as a lack of plug-ins. The code follows in brackets in each case.
MediaOpenResult Failure(Kiln::SInt32 inCode, const std::string& inPath, std::string inReason = {}) {
  const std::string problem = FileProblem(inPath);
  if (inReason.empty()) inReason = problem.empty() ? ReasonFor(inCode) : problem;
  return {inCode, inReason + " (" + zepcore::ResultToHexString(inCode) + ")"};
}

// Opens the file through the factory as an editing application does; outPath is the path opened.
// The media-importer modules of the path's extension, by priority, until one opens it.
Kiln::SInt32 OpenByMediaImporter(Ost::ImporterFactory& inFactory, const UTF16String& inPath,
                                 Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outInfo) {
  Ost::MediaModuleList modules;
  inFactory.GetModulesForPath(modules, inPath);
  // This stays the answer when no module for the path is a media-importer shim. After that, each
  // attempt overwrites it, so the caller gets the code of the last module tried.
  Kiln::SInt32 result = zepcore::kResult_NoImporter;
  for (const auto& module : modules) {
    const Kiln::InterfaceRef<Ost::MediaImporterModuleShim> shim = Kiln::QueryConcrete<Ost::MediaImporterModuleShim>(module);
    if (!shim) continue;
    // Declared inside the loop so that each module starts with empty preferences and metadata, not
    // with what a refused attempt left behind.
    bool poolFlag = false;
    CL::BinaryData prefs;
    Ost::MetadataMap metadata;
    result = shim->CreateMediaInfo(outInfo, inPath, 0, prefs, metadata, kSequenceRate, kSequenceAudioRate,
                                   kSequenceFrame, zepmediatypes::kPixelAspectRatio_Square, {}, poolFlag, true, false);
    // Success needs both a good code and an object. If the last module gives only the code, that
    // code is returned with an empty outInfo, which OpenMediaInfo turns into a failure.
    if (result >= 0 && outInfo) return result;
  }
  return result;
}

// The single way in for all operations below. outInfo and outPath are set only on success; on
// success the result keeps the factory's non-negative code and an empty message. The road decides
// whether just the media-importer modules are tried or the factory makes its full choice.
MediaOpenResult OpenMediaInfo(const std::string& inPath, Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outInfo,
                              std::string& outPath, MediaRoad inRoad = MediaRoad::kAny) {
  std::error_code error;
  // An empty path is kept empty so that it fails below instead of becoming the current folder.
  // Otherwise the path is made absolute and tidied as text: "/a/b/../c.wav" becomes "/a/c.wav"
  // without a look at the disk.
  const std::string path = inPath.empty() ? inPath : std::filesystem::absolute(inPath, error).lexically_normal().string();
  if (path.empty() || error) return Failure(zepcore::kResult_Failure, inPath, "not a usable path");

  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> info;
  // Starts as a failure, so nothing counts as opened until one of the two roads has answered.
  Kiln::SInt32 result = zepcore::kResult_Failure;
  try {
    Kiln::InterfaceRef<Ost::ImporterFactory> factory;
    GetImporterFactory(factory);
    if (!factory) return Failure(zepcore::kResult_Failure, path, "the library has no importer factory");
    bool poolFlag = false;
    CL::BinaryData prefs;
    Ost::MetadataMap metadata;
    // Flag 1: no settings dialog; a host without a user interface opens with the importer's defaults.
    if (inRoad == MediaRoad::kMediaImporter)
      result = OpenByMediaImporter(*factory, zepcore::UTF8ToUTF16(path), info);
    else
      result = factory->CreateMediaInfo(zepcore::UTF8ToUTF16(path), kSequenceRate, kSequenceAudioRate, kSequenceFrame,
                                        zepmediatypes::kPixelAspectRatio_Square, false, poolFlag, info, prefs,
                                        metadata, true, false);
  } catch (const std::exception& exception) {
    return Failure(zepcore::kResult_Failure, path, std::string("the open threw: ") + exception.what());
  }
  if (result < 0) return Failure(result, path);
  // A good code without an object would otherwise have callers dereference an empty reference.
  if (!info) return Failure(zepcore::kResult_Failure, path, "the importer made no media information");
  outInfo = std::move(info);
  outPath = path;
  return {result, {}};
}

// The frame in 8-bit BGRA, converted by the frame library when the importer served another format.
bool CopyPixels(Kiln::InterfaceRef<CL::IVideoFrame> inFrame, VideoFrameImage& outImage) {
  const PT::FrameRect bounds = inFrame->GetBounds();
  const zepmediatypes::PixelFormat bgra = PT::SDKToHWPixelFormat(kKsPixelFormat_BGRA_4444_8u);
  // A frame already in BGRA skips the conversion and is copied as it stands.
  if (inFrame->GetPixelFormat() != bgra) {
    Kiln::InterfaceRef<CL::IVideoFrame> converted;
    if (PT::CreateVideoFrame(converted, bgra, static_cast<Kiln::UInt32>(bounds.Width()),
                             static_cast<Kiln::UInt32>(bounds.Height()), inFrame->GetPixelAspectRatio(), false, false) < 0 ||
        !converted ||
        PT::VideoFrameManipulators::CopyFrame(inFrame, converted, zepmediatypes::kRenderQuality_Best) < 0)
      return false;
    inFrame = converted;
  }
  const Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess> access(inFrame);
  const Kiln::InterfaceRef<PT::IVideoFrameMemoryLayout> layout(inFrame);
  // Reading pixels takes two interfaces of the same frame: one for the address, one for the
  // distance between rows.
  if (!access || !layout) return false;
  VideoFrameImage image;
  image.mWidth = bounds.Width();
  image.mHeight = bounds.Height();
  // Four bytes per pixel, widened to size_t before multiplying so that large frames do not
  // overflow an int. 1920 by 1080 gives 7680 bytes a row and 8294400 in all.
  const size_t rowBytes = static_cast<size_t>(image.mWidth) * 4;
  image.mPixels.reserve(rowBytes * static_cast<size_t>(image.mHeight));
  for (int32_t y = 0; y < image.mHeight; ++y) {
    // The frame's row distance can exceed the bytes of its visible pixels, so rows are copied one
    // at a time and the image comes out tightly packed. The signed offset also allows a negative
    // distance.
    const char* row = access->GetPixels() + static_cast<ptrdiff_t>(y) * layout->GetRowBytes();
    image.mPixels.insert(image.mPixels.end(), row, row + rowBytes);
  }
  outImage = std::move(image);
  return true;
}

}  // namespace

// Opens the file and lets three readers fill one summary: format, streams, then timecode and
// capture properties. Each writes its own fields, and details a reader cannot find stay at their
// defaults without failing the call.
MediaOpenResult OpenMediaSummary(const std::string& inPath, MediaSummary& outSummary, MediaRoad inRoad) {
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> info;
  std::string path;
  const MediaOpenResult opened = OpenMediaInfo(inPath, info, path, inRoad);
  if (!opened.Succeeded()) return opened;
  MediaSummary summary;
  summary.mPath = path;
  ReadFormat(*info, summary);
  ReadStreams(*info, summary);
  ReadRecord(*info, summary);
  outSummary = std::move(summary);
  return opened;
}

MediaOpenResult ReadVideoFrame(const std::string& inPath, double inSeconds, VideoFrameImage& outImage) {
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> info;
  std::string path;
  const MediaOpenResult opened = OpenMediaInfo(inPath, info, path);
  if (!opened.Succeeded()) return opened;
  // The check for finite values is needed beside the comparison, because NaN is not less than 0
  // and would pass it. It comes after the open, so a bad path is reported first.
  if (!std::isfinite(inSeconds) || inSeconds < 0) return Failure(zepcore::kResult_Failure, path, "the time is not a time in the file");
  const auto video = Stream<HW::Deprecated::IVideoSource>(*info, CL::kMediaType_Video, 0);
  if (!video) return Failure(zepcore::kResult_Failure, path, "the file has no video");
  try {
    // The same format record serves both calls: it first tells the stream which pixel format is
    // wanted, then accompanies the request. An importer may still deliver another format, which
    // CopyPixels converts.
    HW::FrameFormat format;
    format.mPixelFormat = PT::SDKToHWPixelFormat(kKsPixelFormat_BGRA_4444_8u);
    format.mFrameRect = video->GetFrameRect();
    video->SelectPixelFormat(zepmediatypes::kTime_Zero, format, CL::BinaryData());
    // Seconds as ticks, limited to what a time holds; the stream clamps a time past its end.
    const double ticks = std::min(inSeconds * static_cast<double>(zepmediatypes::kTicksPerSecond), 9.0e18);
    Kiln::InterfaceRef<CL::IVideoFrame> frame;
    const Kiln::SInt32 result = video->GetSourceVideo(TickTime::TicksToTime(static_cast<int64_t>(ticks)), format,
                                                      CL::BinaryData(), false, frame);
    // Built directly rather than through Failure: the file has just been opened, so the text names
    // the failed delivery and not the state of the file.
    if (result < 0) return {result, "the importer did not deliver the frame (" + zepcore::ResultToHexString(result) + ")"};
    if (!frame || !CopyPixels(frame, outImage))
      return Failure(zepcore::kResult_Failure, path, "the frame could not be converted to BGRA");
  } catch (const std::exception& exception) {
    return Failure(zepcore::kResult_Failure, path, std::string("the frame read threw: ") + exception.what());
  }
  return opened;
}

// Makes the first audio stream available at the given rate through the media cache and reports the
// paths of the audio and peak files. The steps run on the calling thread, so the call returns only
// when the conform is done or has failed.
MediaOpenResult ConformAudio(const std::string& inPath, double inSampleRate, AudioConformResult& outResult,
                             const std::function<void(double)>& inProgress) {
  // Tested before the file is opened, as it needs nothing from it. NaN would pass both range
  // comparisons, hence the separate test for finite values.
  if (!std::isfinite(inSampleRate) || inSampleRate < 1.0 || inSampleRate > 1.0e7)
    return Failure(zepcore::kResult_Failure, inPath, "the rate is not a sample rate");
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> info;
  std::string path;
  const MediaOpenResult opened = OpenMediaInfo(inPath, info, path);
  if (!opened.Succeeded()) return opened;
  const auto audio = Stream<SN::IAudioSource>(*info, CL::kMediaType_Audio, 0);
  // Needed beside the audio stream because the content state, document ID, station name and title
  // below come from the importer.
  const Kiln::InterfaceRef<Ost::FileImporter> importer = Kiln::QueryConcrete<Ost::FileImporter>(info);
  if (!audio || !importer) return Failure(zepcore::kResult_Failure, path, "the file has no audio");
  try {
    Kiln::Guid contentState, document;
    importer->GetContentState(contentState);
    importer->GetDocumentID(document);
    Kiln::ImmutableString station;
    importer->GetStationName(station);
    UTF16String title;
    importer->GetTitle(title, 0);
    const UTF16String mediaPath = zepcore::UTF8ToUTF16(path);
    // A file without a title of its own goes under its file name, so the conformed audio is never
    // created with an empty title unless the path has no file part.
    if (title.empty()) title = Kiln::PathUtils::GetFilePart(mediaPath);
    const Kiln::InterfaceRef<SN::IAudioSource> source = Ost::ConformedAudioSourceFile::Create(
        audio, CL::BinaryData(), FrameRate::CreateFromValue(inSampleRate), title, contentState, document, mediaPath, 0,
        station.IsEmpty() ? Ost::ConformedAudioStation() : station);
    const Kiln::InterfaceRef<Ost::ConformedAudioSourceFile> conformed = Kiln::QueryConcrete<Ost::ConformedAudioSourceFile>(source);
    // Create hands back a general audio source; the stepping below works only with the class that
    // writes to the cache.
    if (!conformed) return Failure(zepcore::kResult_Failure, path, "the media cache cannot hold the conformed audio");
    AudioConformResult result;
    // Must be read before the first step. It records whether this call had work to do: audio that
    // is already complete gives false, and no progress is reported for it.
    result.mConformed = !conformed->IsComplete(false);
    const double duration = static_cast<double>(conformed->GetDuration().GetTicks());
    Kiln::SInt32 step;
    // One step is taken even for complete audio, because only a step's answer tells finished from
    // failed.
    do {
      step = conformed->Step(false, {});
      // Progress is the conformed share of the duration: 3 of 12 seconds gives 0.25. It is capped
      // at 1, and a duration of zero reports 1 to avoid dividing by it.
      if (inProgress && result.mConformed)
        inProgress(duration > 0 ? std::min(1.0, static_cast<double>(conformed->GetConformedDuration().GetTicks()) / duration)
                                : 1.0);
    } while (step == Ost::AudioSourceImpl::kStepMore);
    if (step != Ost::AudioSourceImpl::kStepDone) {
      // The source's own status is reported when it is a failure code; otherwise a general failure
      // is, so a stopped conform cannot come back with a success code.
      const Kiln::SInt32 status = conformed->GetStatus();
      return Failure(zepcore::ResultFailed(status) ? status : zepcore::kResult_Failure, path,
                     "the audio could not be conformed");
    }
    result.mConformedPath = zepcore::UTF16ToUTF8(conformed->GetFilePath());
    result.mPeakPath = zepcore::UTF16ToUTF8(conformed->GetPeakFilePath());
    outResult = std::move(result);
  } catch (const std::exception& exception) {
    return Failure(zepcore::kResult_Failure, path, std::string("the conform threw: ") + exception.what());
  }
  return opened;
}

// Draws the whole first audio stream as inPoints pairs of highest and lowest sample for each
// channel. The drawing happens elsewhere: this call hands over a request with a buffer and a gate,
// then waits for the buffer to fill.
MediaOpenResult ReadAudioWaveform(const std::string& inPath, uint32_t inPoints, AudioWaveformPoints& outPoints) {
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> info;
  std::string path;
  const MediaOpenResult opened = OpenMediaInfo(inPath, info, path);
  if (!opened.Succeeded()) return opened;
  if (inPoints == 0) return Failure(zepcore::kResult_Failure, path, "a waveform needs at least one point");
  const auto audio = Stream<SN::IAudioSource>(*info, CL::kMediaType_Audio, 0);
  if (!audio) return Failure(zepcore::kResult_Failure, path, "the file has no audio");
  try {
    // At the stream's own rate: the points show the file's samples, not a conversion of them.
    Kiln::InterfaceRef<CL::ISource> created;
    const Kiln::SInt32 result =
        info->CreateSourceForStream(CL::kMediaType_Audio, 0, CL::BinaryData(), audio->GetFrameRate(), UTF16String(), created);
    if (result < 0) return {result, "the importer gave no audio source (" + zepcore::ResultToHexString(result) + ")"};
    if (!created) return Failure(zepcore::kResult_Failure, path, "the importer made no audio source for the stream");
    const Kiln::InterfaceRef<SN::IAudioSource> source(created);
    const Kiln::InterfaceRef<SN::IAudioWaveformGenerator> waveform(source ? source->CreateAudioWaveform() : nullptr);
    if (!waveform) return Failure(zepcore::kResult_Failure, path, "the audio source draws no waveform");
    const TickTime duration = created->GetDuration();
    // An empty range has nothing to spread the points over, so it is refused before a request is
    // made.
    if (duration <= zepmediatypes::kTime_Zero) return Failure(zepcore::kResult_Failure, path, "the audio is empty");
    // A source whose audio or peaks are still to be made makes them in the background.
    const Kiln::InterfaceRef<SN::IAudioSourceFile> file(created);
    if (file && !file->IsComplete(false)) file->Enqueue();

    const Kiln::InterfaceRef<SN::IAudioWaveformBuffer> buffer = waveform->CreateWaveformBuffer(inPoints, 0);
    const Kiln::InterfaceRef<SN::IAudioWaveformWaitableGateHolder> gate = SN::CreateAudioWaveformWaitableGateHolder();
    waveform->RequestWaveform(zepmediatypes::kTime_Zero, duration, buffer, gate);
    // Ends when all points are there or the gate opens. Each wait that runs out leads to a look at
    // the source, since a source that has failed might never open the gate.
    while (buffer->GetFilledCount() < inPoints && !gate->Wait(1000)) {
      if (file && zepcore::ResultFailed(file->GetStatus())) {
        // Tells the drawing side that the points are no longer wanted before this side gives up on
        // them.
        buffer->SetStillWanted(false);
        return {file->GetStatus(), "the audio source failed (" + zepcore::ResultToHexString(file->GetStatus()) + ")"};
      }
    }
    // The gate can open with the buffer still short, so the count is tested again; a partly drawn
    // waveform is not returned.
    if (buffer->GetFilledCount() < inPoints)
      return Failure(zepcore::kResult_Failure, path, "the waveform could not be drawn");
    AudioWaveformPoints points;
    const auto& vectors = buffer->GetChannelPoints();
    points.mChannels = static_cast<uint32_t>(vectors.size());
    points.mPoints = inPoints;
    for (const std::vector<Kiln::UInt32>& channel : vectors) {
      // One list per channel is added to each side, so mMaxima and mMinima share their channel
      // order. The references stay valid because the outer vectors do not grow again within this
      // turn.
      std::vector<int16_t>& maxima = points.mMaxima.emplace_back();
      std::vector<int16_t>& minima = points.mMinima.emplace_back();
      // Each 32-bit point packs both extremes of its stretch of audio; they are taken apart here,
      // so entry n of both lists describes the same stretch.
      for (const Kiln::UInt32 point : channel) {
        maxima.push_back(Ost::WaveformPointMax(point));
        minima.push_back(Ost::WaveformPointMin(point));
      }
    }
    outPoints = std::move(points);
  } catch (const std::exception& exception) {
    return Failure(zepcore::kResult_Failure, path, std::string("the waveform threw: ") + exception.what());
  }
  return opened;
}

// Holds one write batch of the accelerator database for as long as the MediaOpenBatch exists: it
// begins with the constructor and ends with the destructor, so the object should span the opens it
// is meant to group.
struct MediaOpenBatch::State {
  Ost::MediaAcceleratorDatabase::WriteBatch mBatch;
};

MediaOpenBatch::MediaOpenBatch() : mState(std::make_unique<State>()) {}

// Defaulted here because destroying the unique_ptr needs State as a complete type.
MediaOpenBatch::~MediaOpenBatch() = default;

}  // namespace Wrenfold
