// Reading and re-reading a medium's information: the file-information call, the preferences call
// and the refresh.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "audio/AudioImporterStream.h"
#include "calder/MediaTypes.h"
#include "hosting/ImporterInstance.h"
#include "hosting/QuietablePlayerList.h"
#include "importers/Importer.h"
#include "importers/ScopedUnquietPeriod.h"
#include "importers/StreamFormatChecks.h"
#include "keel/Keel.h"
#include "kiln/PathUtils.h"
#include "trellis/SDKConversions.h"
#include "video/VideoImporterStream.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

// ReadInfo returns this before it calls the plug-in when the module does not support version 7.
constexpr Kiln::SInt32 kNoAnswer = zepcore::kResult_Unsupported;

constexpr Kiln::UInt32 kRawSubType = 0x52415720;  // 'RAW '
// A pixel depth of 32 or more makes ReadInfo ask for alpha details. A depth of 24 skips that step
// and keeps whatever alpha the record holds.
constexpr Kiln::SInt16 kAlphaPixelDepth = 32;
// The division turns a size in bytes into a count of text units, which is what FieldText steps
// through. Passing the byte size instead would let it read past the field.
constexpr size_t kNameUnits = sizeof(ksFileInfoRecord::mName) / sizeof(ksUTF16Char);
constexpr size_t kMediaFileNameUnits = sizeof(ksFileInfoRecord::mMediaFileName) / sizeof(ksUTF16Char);

// A text the plug-in wrote into a field: up to the first zero within the field, or the whole field.
UTF16String FieldText(const ksUTF16Char* inField, size_t inUnits) {
  // The bound is tested before the unit is read, so a field filled to the end without a zero is
  // still read only within its limits.
  size_t length = 0;
  while (length < inUnits && inField[length] != 0) ++length;
  return UTF16String(inField, length);
}

// The preferences the plug-in left at byte 206. Only a block of the plug-in memory layer has a size;
// any other pointer counts as no preferences, and KsDisposePtr leaves it alone.
CL::BinaryData TakePrefsBlock(char* inBlock) {
  // A null pointer gives empty preferences.
  if (!inBlock) return CL::BinaryData();
  // The size has to be asked for, and the data object built, while the block still exists, so both
  // come before KsDisposePtr.
  const Kiln::UInt32 size = KsGetPtrSize(inBlock);
  CL::BinaryData prefs = size != 0 ? CL::BinaryData(inBlock, size) : CL::BinaryData();
  KsDisposePtr(inBlock);
  return prefs;
}

// Mono, stereo and six channels pass. A count of 0, 3 or 8 makes ReadInfo end with
// kResult_BadChannelCount when the record says there is audio.
bool ValidChannelCount(Kiln::SInt32 inChannels) { return inChannels == 1 || inChannels == 2 || inChannels == 6; }

}  // namespace

// Seeds a zeroed record with the caller's values, lets the plug-in overwrite it, then checks the
// answer and turns it into at most one audio stream, one video stream and one stream group. A
// negative result adds no stream and no group, but ioPrefs and the instance's title may already
// have changed by then.
Kiln::SInt32 Importer::ReadInfo(CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, Kiln::UInt64 inIndex,
                                const zepmediatypes::FrameRate& inFrameRate,
                                const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
                                const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                                const zepmediatypes::PixelAspectRatio& inPixelAspectRatioOverride,
                                zepmediatypes::FieldType inFieldTypeOverride, bool& outMoreStreams,
                                bool& outMultipleStreams, bool inSynthetic,
                                boost::shared_ptr<CL::StillSequence> inStillSequence, Kiln::SInt32 inNumberOfStills) {
  // Both outputs are set before the first return, so every early exit leaves them defined.
  outMoreStreams = false;
  outMultipleStreams = false;
  // Callers hold the importer lock already; taking it first here keeps the order importer lock,
  // then instance lock, for callers that do not.
  Kiln::CriticalSectionLock importerLock(Lock(), "Importer::ReadInfo");
  const Kiln::InterfaceRef<IImporterInstance> instance = GetInstance(inIndex);
  if (!instance) return zepcore::kResult_Failure;
  Kiln::CriticalSection* section = instance->GetCriticalSection();
  if (!section) throw Kiln::NullInterfaceException();
  Kiln::CriticalSectionLock lock(*section, "Importer::ReadInfo");

  // The period must last until the method returns, yet it is begun only for a medium that is not
  // synthetic, hence the pointer. It is declared after both locks, so it is destroyed first, while
  // they are still held.
  std::unique_ptr<ScopedUnquietPeriod> period;
  if (!inSynthetic) {
    period = std::make_unique<ScopedUnquietPeriod>(instance, false, false, false);
    if (period->GetResult() < 0) return period->GetResult();
  }

  auto record = std::make_unique<ksFileInfoRecord>();
  // Fields the plug-in leaves alone read as zero. Untouched stream flags therefore mean no video
  // and no audio, which ends in kResult_NoStreams below.
  std::memset(record.get(), 0, sizeof(ksFileInfoRecord));
  // The caller's frame size is the starting value, so a plug-in that reports video without a size
  // gets this one. A rectangle from 0 to 1920 gives a width of 1920.
  record->mFrameWidth = inFrameRect.mRight - inFrameRect.mLeft;
  record->mFrameHeight = inFrameRect.mBottom - inFrameRect.mTop;
  record->mVideoSubType = kRawSubType;
  record->mFieldType = kImpField_Unknown;
  record->mAlphaType = kImpAlpha_None;
  const TDB_TimeRecord timeBase = ConvertFrameRateToTDB(inFrameRate);
  record->mVideoTimeScale = timeBase.mScale;
  record->mVideoSampleSize = timeBase.mSampleSize;
  record->mAudioSampleRate = static_cast<float>(inAudioRate.GetValue());
  // Only a module that has no file and cannot create one starts from the caller's pixel aspect
  // ratio. For the others the pair stays 0 and 0, which further down counts as no answer from the
  // plug-in.
  const bool makesMediaWithoutFile = mModule->IsNoFile() && !mModule->CanCreate();
  if (makesMediaWithoutFile) {
    record->mPixelAspectNum = inPixelAspectRatio.GetNumerator();
    record->mPixelAspectDen = inPixelAspectRatio.GetDenominator();
  }

  Kiln::SInt32 result = 0;
  // An instance without a file reference has nothing to read, unless the medium is synthetic or
  // the module can create one.
  if (!inSynthetic && instance->HasNoFileReference() && !mModule->CanCreate()) return zepcore::kResult_NoMedia;
  if (!mModule->GetSupportsVersion7()) return kNoAnswer;
  if (ioPrefs.GetSize() != 0) {
    // The plug-in gets its own block from the plug-in memory layer, because TakePrefsBlock later
    // asks that layer for the size and disposes of the block there. If the allocation gives null,
    // the plug-in sees no preferences and ioPrefs stays as it was.
    char* copy = KsNewPtr(static_cast<Kiln::UInt32>(ioPrefs.GetSize()));
    if (copy) std::memcpy(copy, ioPrefs.GetData(), static_cast<size_t>(ioPrefs.GetSize()));
    record->mPrefs = copy;
  }

  {
    const Kiln::InterfaceRef<AutoSessionID> session = AutoSessionID::Create(ioMetadata);
    record->mSessionID = session->GetSessionID();
    // Tracking is on only around the plug-in call.
    session->SetTrackingFlag(true);
    result = instance->ReadFileInfo(record.get());
    session->SetTrackingFlag(false);
  }  // the plug-in's dependencies go back into the metadata map here

  // The plug-in may have replaced the block.
  if (record->mPrefs) ioPrefs = TakePrefsBlock(record->mPrefs);

  // With the feature off, the answer that more streams follow becomes a plain success. The block
  // below that sets the title and outMoreStreams is then skipped, and the caller sees a medium
  // with one stream.
  if (!Keel::Feature::MultipleSequences && result == zepcore::kResult_MoreStreams) {
    record->mMultipleStreams = 0;
    result = zepcore::kResult_SuccessNoResult;
  }
  // Only the read of stream 0 decides this. For any later index the output stays false.
  if (inIndex == 0) outMultipleStreams = record->mMultipleStreams != 0;
  if (result == zepcore::kResult_MoreStreams || result == zepcore::kResult_LastStream) {
    outMoreStreams = result == zepcore::kResult_MoreStreams;
    const UTF16String name = FieldText(record->mName, kNameUnits);
    if (!name.empty()) instance->SetTitle(name);
    // Also the last stream without a name is a success: only the title depends on the name.
    result = zepcore::kResult_SuccessNoResult;
  }

  const bool hasVideo = record->mHasVideo != 0;
  const bool hasAudio = record->mHasAudio != 0;
  // The size check also applies to a medium without video, where the width and height may still be
  // the caller's values.
  if (result >= 0) {
    const Kiln::SInt32 size = CheckFrameSize(record->mFrameWidth, record->mFrameHeight);
    if (size < 0) result = size;
  }
  if (result >= 0) {
    // Any positive answer from the plug-in ends here: from this point success is 0 and every
    // failure is negative.
    result = 0;
    if (hasVideo) {
      // A moving picture needs a positive duration. A still, or a record whose duration kind is
      // kImpDuration_None, may report 0.
      if (record->mFrameWidth == 0 || record->mFrameHeight == 0)
        result = zepcore::kResult_NoFrameSize;
      else if (record->mDurationKind != kImpDuration_None && record->mIsStill == 0 && record->mVideoDuration <= 0)
        result = zepcore::kResult_NoMedia;
    }
    if (!hasVideo && !hasAudio) result = zepcore::kResult_NoStreams;
    if (hasAudio) {
      // CheckAudioInfo runs only once the channel count has passed. An audio failure replaces a
      // video failure found above: a width of 0 together with 3 channels returns
      // kResult_BadChannelCount.
      const Kiln::SInt32 audio =
          ValidChannelCount(record->mAudioChannels) ? CheckAudioInfo(*record) : zepcore::kResult_BadChannelCount;
      if (audio < 0) result = audio;
    }
  }
  // This method assigns the importer's own fields and lists only past this point.
  if (result < 0) return result;

  mHasDataRate = record->mHasDataRate != 0;
  mAlwaysUnquiet = record->mAlwaysUnquiet != 0;
  // Each accepted read adds an entry, an empty one when the plug-in names no media file.
  mMediaFiles.push_back(FieldText(record->mMediaFileName, kMediaFileNameUnits));
  // A sequence of several stills needs a picture, so audio alone counts as no media.
  if (inNumberOfStills > 1 && !hasVideo) return zepcore::kResult_NoMedia;

  // An index of -1 marks the side of the group that has no stream.
  StreamGroup group{-1, -1};
  // The audio of a single still is dropped unless the medium is synthetic. With several stills it
  // is kept.
  if (hasAudio && (record->mIsStill == 0 || inNumberOfStills > 1 || inSynthetic)) {
    zepmediatypes::FrameRate videoRate = zepmediatypes::kFrameRate_Zero;
    // An audio-only read borrows the frame rate of the first video stream already in the list.
    // Without one, or when this read has video itself, the rate passed on is zero.
    if (!hasVideo && !mVideoStreams.empty()) videoRate = mVideoStreams.front()->GetFrameRate();
    Kiln::InterfaceRef<AudioImporterStream> audio = AudioImporterStream::Create();
    if (!audio) throw Kiln::NullInterfaceException();
    audio->InitializeFromFileInfo(instance, *record, videoRate);
    mAudioStreams.push_back(audio);
    // The index is the position just filled: the third audio stream gets 2.
    group.first = static_cast<Kiln::SInt64>(mAudioStreams.size() - 1);
  }

  if (hasVideo) {
    // This asks the importer itself for the metadata interface. The reference can be null, so both
    // uses below test it.
    const Kiln::InterfaceRef<HW::Deprecated::IMediaMetaData> metadata(SelfRef());

    zepmediatypes::PixelAspectRatio ratio;
    // The ratio is settled in order: the caller's override, a certain answer from the plug-in, the
    // metadata, and last ReadPixelAspectRatio.
    if (inPixelAspectRatioOverride != zepmediatypes::kPixelAspectRatio_Unknown) {
      ratio = inPixelAspectRatioOverride;
    } else {
      const Kiln::UInt32 num = record->mPixelAspectNum;
      const Kiln::UInt32 den = record->mPixelAspectDen;
      if (num != 0 && den != 0) ratio = zepmediatypes::PixelAspectRatio(num, den);
      // A certain 10 to 11 from the plug-in stands. An uncertain one is still put into ratio
      // first, so ReadPixelAspectRatio receives it as the starting value.
      if ((num == 0 && den == 0) || (record->mUncertainty & kImpUncertain_PixelAspectRatio) != 0) {
        const zepmediatypes::PixelAspectRatio fromMetadata =
            metadata ? metadata->GetPixelAspectRatio() : zepmediatypes::kPixelAspectRatio_Unknown;
        if (fromMetadata != zepmediatypes::kPixelAspectRatio_Unknown) {
          ratio = fromMetadata;
        } else {
          bool uncertain = false;
          ReadPixelAspectRatio(ioPrefs, FrameRect{0, 0, record->mFrameWidth, record->mFrameHeight}, ratio, uncertain);
          if (uncertain) record->mUncertainty |= kImpUncertain_PixelAspectRatio;
        }
      }
    }

    const Kiln::SInt32 unknownField = HWToSDKFieldType(zepmediatypes::kFieldType_Unknown);
    // An override is final, so the uncertainty bit is cleared with it.
    if (inFieldTypeOverride != zepmediatypes::kFieldType_Unknown) {
      record->mFieldType = static_cast<int8_t>(HWToSDKFieldType(inFieldTypeOverride));
      record->mUncertainty &= ~static_cast<Kiln::UInt32>(kImpUncertain_FieldType);
    } else if (record->mFieldType != unknownField && (record->mUncertainty & kImpUncertain_FieldType) == 0) {
      // The plug-in's value stands.
    } else {
      // Reached when the plug-in gave no field type or marked its own as uncertain. The metadata
      // is asked first and the preferences are read only if it does not know.
      const zepmediatypes::FieldType fromMetadata =
          metadata ? metadata->GetFieldType() : zepmediatypes::kFieldType_Unknown;
      if (fromMetadata != zepmediatypes::kFieldType_Unknown) {
        record->mFieldType = static_cast<int8_t>(HWToSDKFieldType(fromMetadata));
      } else {
        zepmediatypes::FieldType fieldType = zepmediatypes::kFieldType_Unknown;
        // Starting from true means that a reader which leaves the flag alone does not make the
        // field type count as certain.
        bool uncertain = true;
        ReadFieldType(ioPrefs, fieldType, uncertain);
        if (fieldType != zepmediatypes::kFieldType_Unknown)
          record->mFieldType = static_cast<int8_t>(HWToSDKFieldType(fieldType));
        // If the type is still unknown, the bit follows the reader's flag both ways. With a known
        // type the bit is only ever cleared, so an uncertain reader leaves the plug-in's own mark
        // as it was.
        if (record->mFieldType == kImpField_Unknown) {
          if (uncertain)
            record->mUncertainty |= kImpUncertain_FieldType;
          else
            record->mUncertainty &= ~static_cast<Kiln::UInt32>(kImpUncertain_FieldType);
        } else if (!uncertain) {
          record->mUncertainty &= ~static_cast<Kiln::UInt32>(kImpUncertain_FieldType);
        }
      }
    }

    if (record->mPixelDepth >= kAlphaPixelDepth) {
      HW::AlphaType alphaType = HW::kAlphaType_None;
      Kiln::UInt32 matte = 0;
      bool inverted = false;
      bool uncertain = false;
      const Kiln::SInt32 answer = ReadAlphaInfo(ioPrefs, alphaType, matte, inverted, uncertain);
      // A reader without an answer may still know that the alpha is uncertain; a failed read must
      // not replace the plug-in's alpha with defaults.
      if (uncertain) {
        record->mUncertainty |= kImpUncertain_Alpha;
      } else if (answer >= 0) {
        record->mAlphaType = static_cast<uint8_t>(HWToSDKAlphaType(alphaType, matte));
        // The matte colour is split into bytes from the low end: 0x112233 gives 0x33, 0x22 and
        // 0x11.
        record->mMatteColorBits0To7 = static_cast<uint8_t>(matte & 0xFF);
        record->mMatteColorBits8To15 = static_cast<uint8_t>((matte >> 8) & 0xFF);
        record->mMatteColorBits16To23 = static_cast<uint8_t>((matte >> 16) & 0xFF);
        record->mAlphaInverted = inverted ? 1 : 0;
      }
    }

    Kiln::InterfaceRef<VideoImporterStream> video = VideoImporterStream::Create();
    if (!video) throw Kiln::NullInterfaceException();
    // The audio flag passed here is true as soon as any audio stream is in the list, including
    // this read's own, so the audio part has to run before the video part.
    video->Initialize(*record, CL::CorrectedPixelAspectRatio(ratio), inFrameRate, inAudioRate, inFrameRect,
                      inPixelAspectRatio, instance, ioPrefs, inIndex, !mAudioStreams.empty(), inNumberOfStills,
                      inStillSequence);
    mVideoStreams.push_back(video);
    group.second = static_cast<Kiln::SInt64>(mVideoStreams.size() - 1);
    zepcore::utility::Guid contentState;
    GetContentState(contentState);
    video->SetContentStateID(contentState);
  }

  // Each successful read appends exactly one group, even if both indexes are -1.
  // ReadRemainingFiles uses the number of groups as the index of the next stream and would read
  // the same one again otherwise.
  AppendStreamGroup(group);
  return result;
}

// Without stored preferences the plug-in is called twice: first with no buffer, to learn the
// length, then with a buffer of that length. With stored preferences only the second call is made,
// on a copy of them.
Kiln::SInt32 Importer::ReadPrefs(CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, Kiln::UInt64 inInstanceIndex,
                                 Kiln::UInt32 inTimelineID, zepmediatypes::TickTime inTime,
                                 UTF16String& outCreatedFilePath) {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::ReadPrefs");
  const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> self = SelfRef();
  const Kiln::InterfaceRef<IImporterInstance> instance = GetInstance(inInstanceIndex);
  if (!instance) return zepcore::kResult_Failure;
  Kiln::SInt32 result = zepcore::kResult_SuccessNoResult;

  ksGetPrefsRecord record;
  std::memset(&record, 0, sizeof record);
  record.mTimelineID = static_cast<int32_t>(inTimelineID);
  record.mReserved17 = 0;
  const Kiln::InterfaceRef<AutoSessionID> session = AutoSessionID::Create(ioMetadata);
  record.mSessionID = session->GetSessionID();

  const bool firstTime = ioPrefs.GetSize() == 0;
  std::vector<char> buffer;
  if (!firstTime) {
    record.mFirstTime = 0;
    record.mPrefsLength = static_cast<int32_t>(ioPrefs.GetSize());
    const char* bytes = static_cast<const char*>(ioPrefs.GetData());
    // The plug-in works on this copy, so a cancelled call leaves the caller's preferences
    // unchanged.
    buffer.assign(bytes, bytes + ioPrefs.GetSize());
  } else {
    record.mFirstTime = 1;
    record.mPrefs = nullptr;
    record.mPrefsLength = 0;
    result = instance->GetPrefs(&record, nullptr, mSequenceFrameRate, mSequenceAudioRate, mSequenceFrameRect,
                                mSequencePixelAspectRatio);
    // A reported length of 0 leaves the buffer empty. The second call still goes out, with a null
    // pointer, and a success then does not touch ioPrefs.
    if (result >= 0 && record.mPrefsLength > 0) {
      // The length is the plug-in's word: a larger one than a block can sensibly hold is a failed read.
      if (static_cast<Kiln::UInt32>(record.mPrefsLength) > kMaxPluginBlockSize)
        result = zepcore::kResult_OutOfMemory;
      else
        buffer.assign(static_cast<size_t>(record.mPrefsLength), 0);
    }
  }

  if (result >= 0) {
    if (!buffer.empty()) record.mPrefs = buffer.data();
    record.mTimelineID = static_cast<int32_t>(inTimelineID);
    // A sequence without a frame rate falls back to the NTSC rate, so the conversion below does
    // not start from zero.
    const zepmediatypes::FrameRate timeBase =
        mSequenceFrameRate.IsZero() ? zepmediatypes::kFrameRate_VideoNTSC : mSequenceFrameRate;
    const TDB_TimeRecord time = ConvertFrameRateToTDB(timeBase);
    // Timeline 0 means there is no position to report, and all three time fields are zero.
    if (inTimelineID != 0) {
      const Kiln::SInt64 frame = inTime.ToFrame32(ConvertTDBToFrameRate(time));
      // The time is a frame number times the sample size: frame 10 at a sample size of 1001 gives
      // 10010. The product is formed in 64 bits and then clamped, which at that size takes effect
      // from frame 2145339 on.
      const Kiln::SInt64 value = frame * time.mSampleSize;
      record.mTimeValue = static_cast<int32_t>(std::clamp<Kiln::SInt64>(value, std::numeric_limits<int32_t>::min(),
                                                                       std::numeric_limits<int32_t>::max()));
      record.mTimeScale = time.mScale;
      record.mSampleSize = time.mSampleSize;
    } else {
      record.mTimeValue = 0;
      record.mTimeScale = 0;
      record.mSampleSize = 0;
    }
    // Players are stopped for this call only, not for the length query above.
    StopAllPlayers();
    result = instance->GetPrefs(&record, nullptr, mSequenceFrameRate, mSequenceAudioRate, mSequenceFrameRect,
                                mSequencePixelAspectRatio);
    // A cancelled first call returns at once, before the path and title are handled. With stored
    // preferences the method goes on and keeps them.
    if (result == zepcore::kResult_Cancelled) {
      if (firstTime) return result;
    } else if (result < 0) {
      // Any other failure discards the preferences, including those the caller passed in.
      ioPrefs = CL::BinaryData();
    } else if (!buffer.empty()) {
      // Never more than the buffer the plug-in was given.
      const size_t length = std::min(static_cast<size_t>(std::max<int32_t>(record.mPrefsLength, 0)), buffer.size());
      ioPrefs = length != 0 ? CL::BinaryData(buffer.data(), length) : CL::BinaryData();
    }
  }

  if (mModule->IsNoFile() && result == zepcore::kResult_PrefsCreatedFile) {
    outCreatedFilePath = instance->GetFilePath();
  } else if (mModule->IsNoFile() && !mModule->CanCreate()) {
    // For a module that neither has a file nor can create one, the title follows the instance's
    // file path.
    const UTF16String path = instance->GetFilePath();
    if (instance->GetTitle() != path) instance->SetTitle(path);
  }
  return result;
}

// Reads streams until one reports that no more follow, adding and opening an instance before each
// further read. Three streams mean reads at index 0, 1 and 2 and two added instances. A failed
// read or open invalidates every instance and returns the error.
Kiln::SInt32 Importer::ReadRemainingFiles(CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, bool inFlag1,
                                          bool* outPoolFlag, bool inRefresh) {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::ReadRemainingFiles");
  if (mInstances.empty()) return zepcore::kResult_Failure;
  const Kiln::InterfaceRef<IImporterInstance> first = mInstances.front();
  auto invalidateAll = [this] {
    VisitInstances([](const Kiln::InterfaceRef<IImporterInstance>& instance) { instance->Invalidate(); });
  };
  for (;;) {
    bool moreStreams = false;
    bool multipleStreams = false;
    UTF16String unused;
    const Kiln::SInt32 read = ReadInfo(ioPrefs, ioMetadata, mSequenceFrameRate, mSequenceAudioRate, mSequenceFrameRect,
                                       mSequencePixelAspectRatio, mStreamGroups.size(), moreStreams, multipleStreams,
                                       inFlag1, unused);
    // Starting from no groups, the count is 1 after the read of stream 0, the one that can report
    // multiple streams. Once a second group exists, the flag is left alone.
    if (outPoolFlag && mStreamGroups.size() == 1) *outPoolFlag = multipleStreams;
    if (read < 0) {
      invalidateAll();
      return read;
    }
    if (!moreStreams) return read;
    Kiln::InterfaceRef<IImporterInstance> next = ImporterInstance::CreateInstance();
    // The instance joins the list before it is opened, so invalidateAll reaches it as well if Open
    // fails.
    mInstances.push_back(next);
    Kiln::InterfaceRef<ImporterInstance> concrete(next);
    if (!concrete) throw Kiln::NullInterfaceException();
    // The number of groups is also the index the next round reads, which ties this instance to its
    // stream.
    concrete->Initialize(mModule, mFileType, false, mCallbackInstanceID,
                         static_cast<Kiln::UInt32>(mStreamGroups.size()), CL::BinaryData(), nullptr);
    // The first instance's title may be the plug-in's name for its own stream.
    next->SetTitle(inRefresh ? first->GetTitle() : Kiln::PathUtils::GetFullFilePart(first->GetFilePath()));
    // All streams come from one file, so the path is copied from the first instance before Open.
    next->SetFilePath(first->GetFilePath());
    const Kiln::SInt32 opened = next->Open();
    if (opened < 0) {
      invalidateAll();
      return opened;
    }
  }
}

// Brings all instances to rest, drops the streams and reads them again from the first instance.
// The pending flag is cleared and the change is posted even if the instances could not be quieted.
void Importer::Refresh() {
  {
    Kiln::CriticalSectionLock lock(Lock(), "Importer::Refresh");
    mDeferredProcessingClone = nullptr;

    Kiln::SInt32 result = zepcore::kResult_SuccessNoResult;
    for (const Kiln::InterfaceRef<IImporterInstance>& instance : mInstances) {
      // The first instance that fails to become quiet stops the loop. The rebuild is then skipped
      // and the existing streams stay.
      result = instance->QuietSynchronousB(false, 1000);
      if (result < 0) break;
    }
    if (result >= 0 && !mInstances.empty()) {
      MetadataMap metadata;
      CL::BinaryData prefs;
      // The groups hold indexes into the stream lists, so they are all cleared together.
      mAudioStreams.clear();
      mVideoStreams.clear();
      mMediaFiles.clear();
      ClearStreamGroups();
      // Only the first instance survives. ReadRemainingFiles creates the others again as the
      // plug-in reports more streams.
      mInstances.resize(1);

      const Kiln::InterfaceRef<IImporterInstance> first = mInstances.front();
      const bool began = first->UnquietPeriodBegin(false, false, false) >= 0;
      if (began) ReadRemainingFiles(prefs, metadata, true, nullptr, true);
      // The counts are published even if the unquiet period could not begin. The lists are empty
      // in that case.
      PublishStreamCounts();
      if (began) first->UnquietPeriodEnd();
    }
  }
  {
    Kiln::CriticalSectionLock lock(Lock(), "Importer::SetIsPending");
    mIsPending.store(false);
  }
  // The post comes after both scopes, so this method no longer holds the importer lock.
  PostMediaInfoChanged();
}

}  // namespace Ost
