// The importer base's analysis text and data-rate analysis: the default lines of a stream group, the
// plug-in's text (selector 12) and its data-rate entries (selector 13).
#include "importers/ImporterAnalysis.h"

#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string_view>

#include "audio/AudioImporterStream.h"
#include "audio/SyntheticAudioSource.h"
#include "calder/BinaryData.h"
#include "importers/Importer.h"
#include "importers/MetadataValueTables.h"
#include "importers/ScopedUnquietPeriod.h"
#include "kiln/DiskUtils.h"
#include "kiln/File.h"
#include "kiln/PathUtils.h"
#include "kiln/Timecode.h"
#include "ost/FileDesc.h"
#include "trellis/SDKConversions.h"
#include "video/VideoImporterStream.h"
#include "zepcore/Localizer.h"

namespace Ost {
namespace {

// Each constant holds a lookup key, an equals sign and the English text. Texts with ^0, ^1 or ^2
// go through Fill; the others go through Text and are joined directly to a value, so their leading
// or trailing blanks are part of the layout.
constexpr std::u16string_view kFilePath = u"$$$/Halvard/Ostrum/Importer/AnlyFilePath=File Path: ^0";
constexpr std::u16string_view kFileType = u"$$$/Halvard/Ostrum/Importer/AnlyFileType=Type: ";
constexpr std::u16string_view kFileSize = u"$$$/Halvard/Ostrum/Importer/AnlyFileSize=File Size: ";
constexpr std::u16string_view kVideoBounds = u"$$$/Halvard/Ostrum/Importer/AnlyVideoBounds=Image Size: ^0 x ^1";
constexpr std::u16string_view kFrameRate = u"$$$/Halvard/Ostrum/Importer/AnlyFrameRate=Frame Rate: ^0";
constexpr std::u16string_view k24PFrameRate = u"$$$/Halvard/Ostrum/Importer/Anly24PFrameRate=Frame Rate: ^0";
constexpr std::u16string_view kHasPulldown = u"$$$/Halvard/Ostrum/Importer/AnlyHasPulldown= (24p)";
constexpr std::u16string_view kSourceAudio =
    u"$$$/Halvard/Ostrum/Importer/SourceAudioFormat_AudioRate-SampleType-ChannelType=Source Audio Format: ^0 Hz - ^1 - "
    u"^2";
constexpr std::u16string_view kProjectAudio =
    u"$$$/Halvard/Ostrum/Importer/ProjectAudioFormat_AudioRate-SampleType-ChannelType=Project Audio Format: ^0 Hz - ^1 "
    u"- ^2";
constexpr std::u16string_view kAudio8Bit = u"$$$/Halvard/Ostrum/Importer/AnlyAudio8Bit=8 bit";
constexpr std::u16string_view kAudio16Bit = u"$$$/Halvard/Ostrum/Importer/AnlyAudio16Bit=16 bit";
constexpr std::u16string_view kAudio24Bit = u"$$$/Halvard/Ostrum/Importer/AnlyAudio24Bit=24 bit";
constexpr std::u16string_view kAudio32Bit = u"$$$/Halvard/Ostrum/Importer/AnlyAudio32Bit=32 bit";
constexpr std::u16string_view kAudio32BitFloat =
    u"$$$/Halvard/Ostrum/Importer/AnlyAudio32BitFloat=32 bit floating point";
constexpr std::u16string_view kAudioCompressed = u"$$$/Halvard/Ostrum/Importer/AnlyAudioCompressed=compressed";
constexpr std::u16string_view kAudioPacked = u"$$$/Halvard/Ostrum/Importer/AnlyAudioPacked=packed";
constexpr std::u16string_view kAudioOther = u"$$$/Halvard/Ostrum/Importer/AnlyAudioOther=other";
constexpr std::u16string_view kAudioMono = u"$$$/Halvard/Ostrum/Importer/AnlyAudioMono=Mono";
constexpr std::u16string_view kAudioStereo = u"$$$/Halvard/Ostrum/Importer/AnlyAudioStereo=Stereo";
// The leading blank separates the count from the word, since GetAudioChannelTypeString joins the
// two with nothing between.
constexpr std::u16string_view kAudioNChannel = u"$$$/Halvard/Ostrum/Importer/AnlyAudioNChannel= channels";
constexpr std::u16string_view kDuration = u"$$$/Halvard/Ostrum/Importer/AnlyDuration=Total Duration: ";
constexpr std::u16string_view kDataRate = u"$$$/Halvard/Ostrum/Importer/AnlyDataRate=Average Data Rate: ^0 / second";
constexpr std::u16string_view kAspect = u"$$$/Halvard/Ostrum/Importer/AnlyAspect=Pixel Aspect Ratio: ";

UTF16String Text(std::u16string_view inKey) { return zepcore::config::Localizer::Localize(inKey); }

// The localised text with ^0, ^1, ^2 in turn replaced (first occurrence) or, when missing, appended.
UTF16String Fill(std::u16string_view inKey, std::initializer_list<UTF16String> inValues) {
  // Values are matched by number, not position, so a translation may reorder them. "Image Size: ^0
  // x ^1" with 720 and 480 becomes "Image Size: 720 x 480"; if a translation dropped ^1, the 480
  // would be added at the end rather than lost.
  UTF16String text = Text(inKey);
  char16_t placeholder[] = u"^0";
  for (const UTF16String& value : inValues) {
    const size_t at = text.find(placeholder);
    if (at == UTF16String::npos)
      text += value;
    else
      text.replace(at, 2, value);
    // Steps the digit character itself, '0' to '1' and so on, so the scheme holds for at most ten
    // values.
    ++placeholder[1];
  }
  return text;
}

// Several codes share a label: 3 and 11 both give "16 bit". A code not listed, such as 9, falls
// through to "other", so a new sample type needs its own case here to be named.
UTF16String SampleTypeLabel(Kiln::UInt32 inSampleType) {
  switch (inSampleType) {
    case 1:
    case 2: return Text(kAudio8Bit);
    case 3:
    case 11: return Text(kAudio16Bit);
    case 4:
    case 12: return Text(kAudio24Bit);
    case 5:
    case 13: return Text(kAudio32Bit);
    case 6:
    case 14: return Text(kAudio32BitFloat);
    case 7: return Text(kAudioCompressed);
    case 8: return Text(kAudioPacked);
    default: return Text(kAudioOther);
  }
}

// Four bytes as characters, the most significant first.
UTF16String FourCharacters(Kiln::UInt32 inCode) {
  // 0x4D4F4F56 gives "MOOV". The shift counter has to be signed, because the loop ends when it
  // drops from 0 to -8. Bytes are not checked for being printable, so a zero byte ends up as a
  // zero character inside the string.
  UTF16String text;
  for (int shift = 24; shift >= 0; shift -= 8) text.push_back(static_cast<char16_t>((inCode >> shift) & 0xFF));
  return text;
}

// The pointer is borrowed from inPrefs, so a record that carries it must not be used after inPrefs
// is gone or changed. Empty preferences are passed on as null.
const void* PrefsPointer(const CL::BinaryData& inPrefs) { return inPrefs.IsEmpty() ? nullptr : inPrefs.GetData(); }

// The group's instance; none when the index names no instance or no stream group.
Kiln::InterfaceRef<IImporterInstance> GroupInstance(const std::vector<Kiln::InterfaceRef<IImporterInstance>>& inInstances,
                                                    size_t inGroupCount, Kiln::UInt64 inGroupIndex) {
  // Testing against both sizes matters: DoDataRateAnalysis later indexes mStreamGroups with the
  // same number and relies on this check. The entry found may itself be null, so callers test the
  // result and not just the index.
  if (inGroupIndex >= inInstances.size() || inGroupIndex >= inGroupCount) return {};
  return inInstances[inGroupIndex];
}

// One generic instance call of an analysis selector with its record.
Kiln::SInt32 CallAnalysis(IImporterInstance& inInstance, const CL::BinaryData& inPrefs, Kiln::SInt32 inSelector,
                          void* ioRecord) {
  // The record's address travels as an integer argument and the plug-in answers by writing into
  // the record. The callers therefore read sizes and values back from the same record after the
  // call.
  return inInstance.CallImportModule(inPrefs, inSelector, reinterpret_cast<intptr_t>(ioRecord),
                                     zepcore::utility::kNullGuid, 0);
}

}  // namespace

UTF16String GetAudioChannelTypeString(Kiln::UInt32 inChannelCount) {
  // Only one and two channels have names; 6 gives "6 channels" and 0 gives "0 channels".
  if (inChannelCount == 1) return Text(kAudioMono);
  if (inChannelCount == 2) return Text(kAudioStereo);
  return zepcore::utility::UnsignedToUTF16(inChannelCount) + Text(kAudioNChannel);
}

UTF16String FormatNumber(double inValue, bool inFixed, Kiln::UInt8 inPrecision) {
  // The precision counts only together with inFixed. Without inFixed the stream's default of six
  // significant digits applies, so 23.976023 comes out as "23.976".
  if (inFixed && inPrecision != 0) return zepcore::utility::NumberToString(inValue, 1, inPrecision, 0, 31);
  std::ostringstream stream;
  // The classic locale keeps the decimal separator a point and leaves out digit grouping, whatever
  // global locale the process has set.
  stream.imbue(std::locale::classic());
  // Both settings are needed: with std::fixed 29.97 becomes "30", while a precision of 0 alone
  // would mean one significant digit and give "3e+01".
  if (inFixed) stream << std::setprecision(0) << std::fixed;
  stream << inValue;
  return zepcore::UTF8ToUTF16(stream.str());
}

std::vector<UTF16String> SplitAnalysisText(const char* inText, size_t inSize) {
  std::vector<UTF16String> lines;
  // The size is tested before the first byte is read, because DoAnalysis passes an emptied buffer,
  // whose data pointer may be null, when it refuses the plug-in's size.
  if (inSize == 0 || inText[0] == 0) return lines;
  // A line ends at a newline, a zero byte or the end of the buffer. "A\r\n\nB" followed by zero
  // yields "A", an empty line and "B". Text that ends in a newline directly before the zero byte
  // yields one more empty line.
  for (size_t start = 0; start < inSize;) {
    size_t end = start;
    while (end < inSize && inText[end] != '\n' && inText[end] != 0) ++end;
    // The bound is compared first, so text that fills the buffer without a closing zero byte is
    // not read past its end.
    const bool last = end >= inSize || inText[end] == 0;
    std::string segment(inText + start, end - start);
    while (!segment.empty() && segment.back() == '\r') segment.pop_back();
    for (char& c : segment) {
      // The unsigned view is needed where char is signed: bytes from 0x80 up would be negative,
      // count as below 0x20 and be blanked, although they are code page characters. Tabs do become
      // blanks.
      const unsigned char byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) c = ' ';
    }
    // Conversion comes last, since the splitting and blanking above work on single bytes.
    lines.push_back(zepcore::CodePageToUTF16(segment));
    if (last) break;
    start = end + 1;
  }
  return lines;
}

// --- default lines -------------------------------------------------------------------------------

void Importer::ReadDefaultAnalysis(const CL::BinaryData& inPrefs, Kiln::UInt64 inGroupIndex, Kiln::SInt32 inUnused,
                                   const zepmediatypes::FrameRate& inProjectAudioRate,
                                   std::vector<UTF16String>& outLines, bool inShowSecondPixelAspectRatio,
                                   const zepmediatypes::PixelAspectRatio& inSecondPixelAspectRatio,
                                   zepmediatypes::TimeDisplay inVideoTimeDisplay,
                                   zepmediatypes::TimeDisplay inAudioTimeDisplay, bool inPulldown) {
  // This overload only supplies the path, taken from the first instance even when inGroupIndex
  // names another one. With no instance, or a null first entry, the path stays empty and the other
  // overload still runs.
  UTF16String path;
  {
    // The lock is held just for copying the path, as the other overload takes it again. DoAnalysis
    // calls in here with the lock already held, so Lock() has to admit the same thread more than
    // once.
    Kiln::CriticalSectionLock lock(Lock(), "Importer::ReadDefaultAnalysis");
    if (!mInstances.empty() && mInstances.front()) path = mInstances.front()->GetFilePath();
  }
  ReadDefaultAnalysis(inPrefs, inGroupIndex, inUnused, inProjectAudioRate, outLines, inShowSecondPixelAspectRatio,
                      inSecondPixelAspectRatio, 0, path, inVideoTimeDisplay, inAudioTimeDisplay, inPulldown);
}

void Importer::ReadDefaultAnalysis(const CL::BinaryData&, Kiln::UInt64 inGroupIndex, Kiln::SInt32,
                                   const zepmediatypes::FrameRate& inProjectAudioRate,
                                   std::vector<UTF16String>& outLines, bool inShowSecondPixelAspectRatio,
                                   const zepmediatypes::PixelAspectRatio& inSecondPixelAspectRatio, Kiln::SInt32,
                                   const UTF16String& inPath, zepmediatypes::TimeDisplay inVideoTimeDisplay,
                                   zepmediatypes::TimeDisplay inAudioTimeDisplay, bool inPulldown) {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::ReadDefaultAnalysis");
  // Whatever the caller had in outLines is dropped. Lines then follow in a fixed order: path,
  // type, size, image size and frame rate, audio formats, duration, data rate, pixel aspect ratio;
  // those whose data is absent are left out.
  outLines.clear();
  outLines.push_back(Fill(kFilePath, {Kiln::PathUtils::GetDisplayStringFromPath(inPath)}));

  // The media interface is obtained from mModule. When there is none the method throws, and
  // outLines then already holds the path line.
  Kiln::InterfaceRef<IMediaModule> media(mModule);
  if (!media) throw Kiln::NullInterfaceException();
  std::vector<FileDesc> formats;
  media->GetSupportedFileTypes(formats);
  for (const FileDesc& format : formats) {
    // Every format with this importer's file type adds a line, so a module that lists the type
    // twice gives two type lines.
    if (static_cast<Kiln::SInt32>(format.mFileType) != GetFileType()) continue;
    UTF16String description = format.mDescription;
    const size_t parenthesis = description.find(u'(');
    // Cuts a trailing part in brackets: "Movie (*.mov)" becomes "Movie ", with its blank kept. A
    // bracket in first position is left alone, as cutting there would leave no description.
    if (parenthesis != UTF16String::npos && parenthesis > 0) description.resize(parenthesis);
    outLines.push_back(Text(kFileType) + description);
  }

  // Zero doubles as "size unknown": a failed query resets it, and the average data rate further
  // down is then omitted.
  Kiln::UInt64 fileSize = 0;
  if (Kiln::File::SizeOnDisk(inPath, fileSize) >= 0)
    outLines.push_back(Text(kFileSize) + Kiln::DiskUtils::MakeDiskSpaceString(fileSize));
  else
    fileSize = 0;

  // A stream index that names no stream counts as none.
  VideoImporterStream* video = nullptr;
  AudioImporterStream* audio = nullptr;
  if (inGroupIndex < mStreamGroups.size()) {
    // In a group, first is the audio stream index and second the video stream index. The sign is
    // tested before the cast, because a negative index turned unsigned would become a huge number.
    const StreamGroup& group = mStreamGroups[inGroupIndex];
    if (group.first >= 0 && static_cast<Kiln::UInt64>(group.first) < mAudioStreams.size())
      audio = mAudioStreams[group.first].Get();
    if (group.second >= 0 && static_cast<Kiln::UInt64>(group.second) < mVideoStreams.size())
      video = mVideoStreams[group.second].Get();
  }

  const zepmediatypes::FrameRate videoRate = video ? video->GetFrameRate() : zepmediatypes::FrameRate();
  if (video) {
    const HW::FrameRect rect = video->GetFrameRect();
    outLines.push_back(Fill(kVideoBounds, {LongToUTF16(rect.mRight - rect.mLeft), LongToUTF16(rect.mBottom - rect.mTop)}));
    // A zero rate gives no frame rate line, and the duration further down then comes from the
    // audio stream, if there is one.
    if (!videoRate.IsZero()) {
      UTF16String line = videoRate == zepmediatypes::kFrameRate_23976
                             ? Fill(k24PFrameRate, {FormatNumber(videoRate.GetValue(), true, 3)})
                             : Fill(kFrameRate, {FormatNumber(videoRate.GetValue(), true, 2)});
      // The suffix depends on inPulldown alone and is added to either form of the line, not just
      // the 23.976 one.
      if (inPulldown) line += Text(kHasPulldown);
      outLines.push_back(line);
    }
  }

  if (audio) {
    const UTF16String channels =
        GetAudioChannelTypeString(GetChannelCountForChannelType(static_cast<Kiln::SInt32>(audio->GetChannelType())));
    outLines.push_back(Fill(kSourceAudio, {LongToUTF16(static_cast<long>(audio->GetFrameRate().GetValue())),
                                           SampleTypeLabel(audio->GetSampleType()), channels}));
    // The project line reuses the source's channel text; only the rate comes from the project, and
    // the sample type is fixed at 32 bit floating point.
    outLines.push_back(Fill(kProjectAudio, {UnsignedToUTF16(static_cast<unsigned>(inProjectAudioRate.GetValue())),
                                            Text(kAudio32BitFloat), channels}));
  }

  // A video stream without a rate has no time base of its own: its duration is the audio's.
  const bool still = video && video->GetDurationType() == CL::ISource::kDurationType_Still;
  // Stays 0 when no stream offers a usable rate, which suppresses the data rate line. Otherwise
  // the whole file size is divided by it: 50,000,000 bytes over 300 frames at 30 per second, or 10
  // seconds, gives 5,000,000 bytes per second.
  double seconds = 0;
  if (video && !videoRate.IsZero()) {
    const Kiln::SInt64 frames = video->GetDuration().ToFrame64(videoRate);
    seconds = static_cast<double>(frames) / videoRate.GetValue();
    // A still has seconds computed like any other video, but shows neither a duration nor a data
    // rate.
    if (frames != 0 && !still) {
      const Kiln::Timecode duration(zepmediatypes::TickTime(frames, videoRate), videoRate, inVideoTimeDisplay);
      outLines.push_back(Text(kDuration) + duration.GetString());
    }
  } else if (audio && !audio->GetFrameRate().IsZero()) {
    // Here one sample is the unit: 480000 samples at 48000 Hz make 10 seconds.
    const zepmediatypes::FrameRate sampleRate = audio->GetFrameRate();
    const Kiln::SInt64 frames = audio->GetDuration().ToFrame64(sampleRate);
    seconds = static_cast<double>(frames) / sampleRate.GetValue();
    if (frames != 0 && !still) {
      const Kiln::Timecode duration(audio->GetDuration(), sampleRate, inAudioTimeDisplay);
      outLines.push_back(Text(kDuration) + duration.GetString());
    }
  }
  // No duration, no rate: a division by zero seconds would give no number.
  if (fileSize != 0 && !still && seconds > 0)
    outLines.push_back(
        Fill(kDataRate, {Kiln::DiskUtils::MakeDiskSpaceString(static_cast<Kiln::UInt64>(fileSize / seconds))}));

  if (video) {
    UTF16String line = Text(kAspect) + video->GetPixelAspectRatio().GetDisplayString();
    if (inShowSecondPixelAspectRatio) line += u" (" + inSecondPixelAspectRatio.GetDisplayString() + u")";
    outLines.push_back(line);
  }
}

// --- the plug-in's text --------------------------------------------------------------------------

Kiln::SInt32 Importer::DoAnalysis(const CL::BinaryData& inPrefs, Kiln::UInt64 inGroupIndex, Kiln::SInt32 inUnused,
                                  const zepmediatypes::FrameRate& inProjectAudioRate,
                                  std::vector<UTF16String>& outLines, bool inShowSecondPixelAspectRatio,
                                  const zepmediatypes::PixelAspectRatio& inSecondPixelAspectRatio,
                                  zepmediatypes::TimeDisplay inVideoTimeDisplay,
                                  zepmediatypes::TimeDisplay inAudioTimeDisplay, bool inPulldown) {
  // The plug-in is asked first, but its text is added last, because ReadDefaultAnalysis clears
  // outLines. If the plug-in fails, the caller gets its error code together with the default
  // lines; without an instance, or when the unquiet period cannot begin, outLines stays empty.
  Kiln::CriticalSectionLock lock(Lock(), "Importer::DoAnalysis");
  outLines.clear();
  const Kiln::InterfaceRef<IImporterInstance> instance = GroupInstance(mInstances, mStreamGroups.size(), inGroupIndex);
  if (!instance) return zepcore::kResult_Failure;

  // The text is read from this buffer, never through a pointer the plug-in may have changed.
  std::vector<char> buffer(kImpAnalysisFirstBufferSize, 0);
  ksAnalysisRecord record;
  std::memset(&record, 0, sizeof record);
  record.mPrefs = PrefsPointer(inPrefs);
  record.mBufferSize = kImpAnalysisFirstBufferSize;
  record.mBuffer = buffer.data();
  // An unset display is replaced by frames before the conversion, so the plug-in is asked for a
  // definite format.
  record.mTimeFormat = TimeDisplayToSDKTimeFormat(
      inVideoTimeDisplay == zepmediatypes::kTimeDisplay_Unset ? zepmediatypes::kTimeDisplay_Frames : inVideoTimeDisplay);

  // The period lasts until the method returns and so spans both plug-in calls. Its result must be
  // checked before the first of them.
  const ScopedUnquietPeriod period(instance, false, false, false);
  if (period.GetResult() < 0) return period.GetResult();

  record.mPrivateData = instance->GetPrivateData();
  Kiln::SInt32 answer = CallAnalysis(*instance, inPrefs, kImpSel_AnalysisText, &record);
  // The size field works both ways: it goes in as the room available and comes back changed when
  // the plug-in wants another size, larger or smaller. Left unchanged, the first answer stands.
  if (answer >= 0 && record.mBufferSize != kImpAnalysisFirstBufferSize) {
    const Kiln::SInt32 needed = record.mBufferSize;
    if (needed > 0 && needed <= kImpAnalysisMaxBufferSize) {
      // Resizing may move the storage and the plug-in may have changed the record, so size and
      // pointer are both set again before the second call.
      buffer.assign(static_cast<size_t>(needed), 0);
      record.mBufferSize = needed;
      record.mBuffer = buffer.data();
      answer = CallAnalysis(*instance, inPrefs, kImpSel_AnalysisText, &record);
    } else {
      // A size we refuse to make: the first buffer holds at best part of the text, so none of it is shown.
      buffer.clear();
    }
  }

  ReadDefaultAnalysis(inPrefs, inGroupIndex, inUnused, inProjectAudioRate, outLines, inShowSecondPixelAspectRatio,
                      inSecondPixelAspectRatio, inVideoTimeDisplay, inAudioTimeDisplay, inPulldown);
  // What a failed plug-in left in the buffer is no text of its own.
  if (answer < 0) return answer;
  // The buffer's own size is the limit, not the record's field, which the plug-in can overwrite in
  // the second call. A buffer emptied above adds no lines.
  for (UTF16String& line : SplitAnalysisText(buffer.data(), buffer.size())) outLines.push_back(std::move(line));
  return zepcore::kResult_SuccessNoResult;
}

// --- data rate -----------------------------------------------------------------------------------

bool Importer::CanDoDataRateAnalysis() {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::CanDoDataRateAnalysis");
  return mHasDataRate && !mVideoStreams.empty();
}

Kiln::SInt32 Importer::DoDataRateAnalysis(const CL::BinaryData& inPrefs, Kiln::UInt64 inGroupIndex,
                                          std::vector<HW::Deprecated::DataRateSample>& outSamples,
                                          Kiln::UInt32& outValue) {
  // outValue is 0 on every return before the plug-in's second answer is accepted. outSamples is
  // not cleared: new samples go behind those the caller already has.
  Kiln::CriticalSectionLock lock(Lock(), "Importer::DoDataRateAnalysis");
  outValue = 0;
  const Kiln::InterfaceRef<IImporterInstance> instance = GroupInstance(mInstances, mStreamGroups.size(), inGroupIndex);
  if (!instance) return zepcore::kResult_Failure;

  ksDataRateRecord record;
  std::memset(&record, 0, sizeof record);
  record.mPrefs = PrefsPointer(inPrefs);
  const ScopedUnquietPeriod period(instance, false, false, false);
  if (period.GetResult() < 0) return period.GetResult();

  record.mPrivateData = instance->GetPrivateData();
  // The zeroed record carries no buffer, so this first call only asks for the size. An answer of 0
  // bytes means there is nothing to report and is passed back as it is.
  Kiln::SInt32 answer = CallAnalysis(*instance, inPrefs, kImpSel_DataRateAnalysis, &record);
  if (answer < 0 || record.mBufferSize == 0) return answer;
  // The size is copied out before the second call, and the range test comes before the cast, which
  // would turn a negative number into an enormous allocation.
  const Kiln::SInt32 size = record.mBufferSize;
  if (size < 0 || size > kImpAnalysisMaxBufferSize) return zepcore::kResult_Failure;

  std::vector<char> buffer(static_cast<size_t>(size), 0);
  record.mBuffer = buffer.data();
  answer = CallAnalysis(*instance, inPrefs, kImpSel_DataRateAnalysis, &record);
  if (answer < 0) return answer;
  // Set before the stream checks, so the caller receives the value even when the entries cannot be
  // placed.
  outValue = record.mValue;

  // Entries count in the video stream's time base; without one (or with a sample size of 0) they
  // cannot be placed and are left out.
  const StreamGroup& group = mStreamGroups[inGroupIndex];
  if (group.second < 0 || static_cast<Kiln::UInt64>(group.second) >= mVideoStreams.size()) return answer;
  VideoImporterStream& video = *mVideoStreams[group.second];
  // The sample size must be positive: it is cast to unsigned and then used as the divisor for each
  // entry.
  if (video.GetVideoSampleSize() <= 0) return answer;
  const Kiln::UInt64 sampleSize = static_cast<Kiln::UInt64>(video.GetVideoSampleSize());
  const zepmediatypes::FrameRate rate = video.GetFrameRate();
  Kiln::UInt64 offset = 0;
  // The condition leaves out an incomplete entry at the end of the buffer. Copying each entry into
  // a local avoids reading the structure from a char buffer through a cast pointer.
  for (size_t at = 0; at + sizeof(ksDataRateEntry) <= buffer.size(); at += sizeof(ksDataRateEntry)) {
    ksDataRateEntry entry;
    std::memcpy(&entry, buffer.data() + at, sizeof entry);
    // One field carries both the flag and the length. The flag has to be masked off first, or it
    // would count as length and push every later start out of place.
    const Kiln::UInt64 length = entry.mLength & ~kImpDataRateFlag;
    HW::Deprecated::DataRateSample sample;
    sample.mStart = zepmediatypes::TickTime(static_cast<Kiln::SInt64>(offset / sampleSize), rate);
    sample.mDuration = zepmediatypes::TickTime(static_cast<Kiln::SInt64>(length / sampleSize), rate);
    sample.mValue = entry.mValue;
    sample.mFlag = (entry.mLength & kImpDataRateFlag) != 0;
    outSamples.push_back(sample);
    // The undivided length is summed, so rounding does not build up. With a sample size of 100 and
    // lengths 250, 250 and 100, the starts are 0, 2 and 5 and the durations 2, 2 and 1; adding
    // rounded durations would put the third start at 4.
    offset += length;
  }
  return answer;
}

// --- testing info --------------------------------------------------------------------------------

void Importer::WriteTestingInfo(std::vector<UTF16String>& ioLines) {
  const Kiln::InterfaceRef<IImporterModulePrivate> module = GetModule();
  // Without a module, or without its media interface below, ioLines is left untouched.
  if (!module) return;
  const UTF16String pluginString = module->GetPluginString();
  Kiln::InterfaceRef<IMediaModule> media(module);
  if (!media) return;

  std::vector<FileDesc> formats;
  media->GetSupportedFileTypes(formats);
  // Looks only in formats of this importer's file type and returns the first name whose code
  // matches. An unknown code gives an empty description instead of dropping the codec line.
  auto subTypeName = [&](Kiln::UInt32 inCode) {
    for (const FileDesc& format : formats)
      if (static_cast<Kiln::SInt32>(format.mFileType) == GetFileType())
        for (const FileDescSubType& subType : format.mSubTypes)
          if (subType.mCode == inCode) return subType.mName;
    return UTF16String();
  };

  using zepcore::utility::NumberToUTF16;
  using zepcore::utility::UnsignedToUTF16;
  const Kiln::UInt32 fileType = static_cast<Kiln::UInt32>(GetFileType());
  UTF16String text = u"*********** Begin Importer Testing Info ***********\n\n";
  text += u"ImporterModule path = " + pluginString + u"\n";
  text += u"DisplayName = " + media->GetTitle() + u"\n";
  text += u"Module Priority = " + NumberToUTF16(media->GetPriority()) + u"\n";
  text += u"FileType =  " + UnsignedToUTF16(fileType) + u" ['" + FourCharacters(fileType) + u"']\n";
  // The lock is taken only now, after the module has been queried, and covers the stream groups,
  // video streams and media file list read from here to the end.
  Kiln::CriticalSectionLock lock(Lock(), "Importer::WriteTestingInfo");
  text += u"Total Stream Groups = " + UnsignedToUTF16(mStreamGroups.size()) + u"\n";
  text += u"StreamGroup Indecies: ";
  for (const StreamGroup& group : mStreamGroups)
    text += u"[A=" + NumberToUTF16(group.first) + u" | V=" + NumberToUTF16(group.second) + u"] ";
  text += u"\n";
  if (!mVideoStreams.empty()) {
    text += u"Video Stream Group Iteration :\n";
    for (const Kiln::InterfaceRef<VideoImporterStream>& video : mVideoStreams) {
      const Kiln::UInt32 subType = video->GetVideoSubType();
      text += u"\tReported codec = " + UnsignedToUTF16(subType) + u" ['" + FourCharacters(subType) +
              u"'] - Description = " + subTypeName(subType) + u"\n";
    }
  }
  text += u"Additional Media Files Reported : \n";
  for (const UTF16String& file : mMediaFiles) text += file + u"\n";
  text += u"\n*********** End Importer Testing Info ***********\n";
  // The whole report goes in as one element with line breaks inside it, behind whatever ioLines
  // already held.
  ioLines.push_back(std::move(text));
}

}  // namespace Ost
