// The plug-in's older ways of describing its media: typed metadata blocks (selector 23), the scene
// list they carry, and the fixed time-info record (selector 52).
#include <cstring>
#include <deque>
#include <string_view>

#include "importers/FileImporter.h"
#include "importers/ScopedUnquietPeriod.h"
#include "kiln/Timecode.h"
#include "trellis/SDKConversions.h"
#include "video/VideoImporterStream.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

constexpr Kiln::UInt32 kVideoSubType_DV = 0x64767364;  // 'dvsd'
// The success class the plug-in's number 12 maps to: the record is not read.

// Keeps the instances out of quieting, in order, until the periods are destroyed. A failure to begin
// one is answered; the periods begun so far end with the container.
Kiln::SInt32 KeepInstancesUnquiet(const std::vector<Kiln::InterfaceRef<IImporterInstance>>& inInstances,
                                  std::deque<ScopedUnquietPeriod>& outPeriods) {
  for (const Kiln::InterfaceRef<IImporterInstance>& instance : inInstances) {
    outPeriods.emplace_back(instance, false, false, false);
    const Kiln::SInt32 began = outPeriods.back().GetResult();
    if (began < 0) return began;
  }
  return zepcore::kResult_SuccessNoResult;
}

const char* PrefsData(const CL::BinaryData& inPrefs) {
  return inPrefs.GetSize() == 0 ? nullptr : reinterpret_cast<const char*>(inPrefs.GetData());
}

// A text of the record is usable when it ends inside its field and holds no control character.
template <size_t N>
bool IsCleanText(const char (&inField)[N]) {
  for (size_t i = 0; i < N; ++i) {
    const unsigned char byte = static_cast<unsigned char>(inField[i]);
    if (byte == 0) return true;
    if (byte < 0x20) return false;
  }
  return false;
}

template <size_t N>
std::string TextOf(const char (&inField)[N]) {
  return std::string(inField, strnlen(inField, N));
}

}  // namespace

Kiln::SInt32 FileImporter::ReadMetaData(const CL::BinaryData& inPrefs, Kiln::UInt32 inType,
                                        std::vector<uint8_t>& outBlock) {
  Kiln::CriticalSectionLock lock(Lock(), "FileImporter::ReadMetaData");
  if (!SupportsGetMetadata()) return zepcore::kResult_Unsupported;
  outBlock.clear();
  std::deque<ScopedUnquietPeriod> periods;
  const Kiln::SInt32 began = KeepInstancesUnquiet(Instances(), periods);
  if (began < 0) return began;
  const Kiln::InterfaceRef<IImporterInstance> firstRef = FirstInstance();
  if (!firstRef) throw Kiln::NullInterfaceException();
  IImporterInstance& first = *firstRef;

  ksMetaDataRecord record;
  std::memset(&record, 0, sizeof record);
  record.mPrivateData = first.GetPrivateData();
  record.mPrefs = PrefsData(inPrefs);
  record.mType = inType;
  const zepcore::utility::Guid noRequest;
  const Kiln::SInt32 sized =
      first.CallImportModule(inPrefs, kImpSel_GetMetaData, reinterpret_cast<intptr_t>(&record), noRequest, 0);
  if (sized == zepcore::kResult_Unsupported) NoteGetMetadataUnsupported();
  if (sized < 0) return sized;
  if (record.mSize == 0) return zepcore::kResult_SuccessNoResult;
  // The size is the plug-in's word: never allocate more than a block can sensibly hold.
  if (record.mSize > kMaxMetaDataBlockSize) return zepcore::kResult_OutOfMemory;

  const Kiln::UInt32 size = record.mSize;
  outBlock.assign(size, 0);
  record.mBuffer = reinterpret_cast<char*>(outBlock.data());
  record.mType = inType;
  const Kiln::SInt32 filled =
      first.CallImportModule(inPrefs, kImpSel_GetMetaData, reinterpret_cast<intptr_t>(&record), noRequest, 0);
  // A plug-in that says it wrote less leaves only that much as the block.
  if (record.mSize < size) outBlock.resize(record.mSize);
  return filled;
}

void FileImporter::ReadSceneInfo(const CL::BinaryData& inPrefs) {
  std::vector<uint8_t> block;
  const Kiln::SInt32 read = ReadMetaData(inPrefs, kImpMetaData_Scenes, block);
  if (read < 0 || read == zepcore::kResult_SuccessNoResult) return;
  if (block.size() < sizeof(ksSceneBlockHeader) + sizeof(ksSceneEntry)) return;

  ksSceneBlockHeader header;
  std::memcpy(&header, block.data(), sizeof header);
  // A sample size of 0 (or below) gives no frame rate and nothing to divide by: the block is refused.
  if (header.mSampleSize <= 0) return;
  const zepmediatypes::FrameRate rate = ConvertTDBToFrameRate(TDB_TimeRecord{0, header.mScale, header.mSampleSize});
  if (rate.GetTicksPerFrame() <= 0) return;

  const size_t count = (block.size() - sizeof header) / sizeof(ksSceneEntry);
  std::vector<FileImporterScene> scenes;
  scenes.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    ksSceneEntry entry;
    std::memcpy(&entry, block.data() + sizeof header + i * sizeof entry, sizeof entry);
    // Truncating toward zero, as the plug-in's 32-bit division does.
    scenes.push_back({zepmediatypes::TickTime(entry.mStart / header.mSampleSize, rate),
                      zepmediatypes::TickTime(entry.mDuration / header.mSampleSize, rate)});
  }
  Kiln::SharedObjectWriteLock<Members> members(mMembers, "SharedObject/FileImporter::ReadSceneInfo");
  members->mScenes = std::move(scenes);
}

zepmediatypes::TimeDisplay FileImporter::LegacyTimecodeFormat(bool inIsFrameCount, bool inAudioOnly,
                                                              const zepmediatypes::FrameRate& inRate,
                                                              bool inDropFrame) {
  if (inIsFrameCount) return zepmediatypes::kTimeDisplay_Frames;
  const bool atMost1000 = inRate.GetTicksPerFrame() >= zepmediatypes::kFrameRate_Video1000.GetTicksPerFrame();
  if (!inAudioOnly && atMost1000)
    return static_cast<zepmediatypes::TimeDisplay>(TimecodeFormatForFrameRate(inRate, inDropFrame));
  return zepmediatypes::kTimeDisplay_AudioSamplesTimecode;
}

Kiln::SInt32 FileImporter::ReadLegacyTimeInfo(const CL::BinaryData& inPrefs, zepmediatypes::FrameRate inRate,
                                              Kiln::UInt64 inFileIndex) {
  zepmediatypes::FrameRate fileRate = inRate;
  bool audioOnly = false;
  ksTimeInfoRecord record;
  Kiln::SInt32 answer = 0;
  {
    Kiln::CriticalSectionLock lock(Lock(), "FileImporter::ReadLegacyTimeInfo");
    const Kiln::InterfaceRef<IImporterInstance> instance = GetInstance(inFileIndex);
    if (!instance) throw Kiln::NullInterfaceException();
    Kiln::CriticalSection* section = instance->GetCriticalSection();
    if (!section) throw Kiln::NullInterfaceException();
    Kiln::CriticalSectionLock instanceLock(*section, "FileImporter::ReadLegacyTimeInfo2");
    std::deque<ScopedUnquietPeriod> periods;
    const Kiln::SInt32 began = KeepInstancesUnquiet(Instances(), periods);
    if (began < 0) return began;

    // A group without a video stream (audio only, or neither) keeps the given rate.
    const StreamGroup group = StreamGroupAt(inFileIndex);
    audioOnly = group.second < 0 && group.first >= 0;
    VisitStreams([&](const auto&, const auto& videoStreams) {
      if (group.second < 0 || static_cast<Kiln::UInt64>(group.second) >= videoStreams.size()) return;
      VideoImporterStream& video = *videoStreams[static_cast<size_t>(group.second)].Get();
      if (!IsStill()) fileRate = video.GetFrameRate();
      if (fileRate == zepmediatypes::kFrameRate_23976 && video.GetVideoSubType() == kVideoSubType_DV)
        fileRate = zepmediatypes::kFrameRate_VideoNTSC;
    });

    std::memset(&record, 0, sizeof record);
    record.mPrivateData = instance->GetPrivateData();
    record.mPrefs = PrefsData(inPrefs);
    record.mHostVersion = 1;
    answer = instance->CallImportModule(inPrefs, kImpSel_GetTimeInfo, reinterpret_cast<intptr_t>(&record),
                                        zepcore::utility::Guid(), 0);
  }

  if (answer < 0 || answer == zepcore::kResult_TimeInfoUnchanged) {
    // The plug-in's generic error means it has no time info.
    return answer == zepcore::kResult_UnknownImporterError ? 0 : answer;
  }
  if (!IsCleanText(record.mStartTimecode) || !IsCleanText(record.mAltTimecode) || !IsCleanText(record.mTapeName) ||
      !IsCleanText(record.mAltTapeName) || !IsCleanText(record.mLogComment))
    return answer;

  Kiln::SharedObjectWriteLock<Members> members(mMembers, "SharedObject/FileImporter::ReadLegacyTimeInfo");
  // The record's rate for a text: the file's, unless the record gives a scale of its own.
  auto rateOf = [&](Kiln::SInt32 inScale, Kiln::SInt32 inSampleSize) {
    return inScale > 0 ? ConvertTDBToFrameRate(TDB_TimeRecord{0, inScale, inSampleSize}) : fileRate;
  };
  // Called after the text was parsed, which sets the drop-frame flag the format depends on.
  auto timeOf = [&](const std::string& inText, const zepmediatypes::FrameRate& inRate, bool inFrameCount) {
    const zepmediatypes::TimeDisplay format = LegacyTimecodeFormat(inFrameCount, audioOnly, inRate, members->mDropFrame);
    return Kiln::Timecode::StringToTime(zepcore::UTF8ToUTF16(inText), inRate, format);
  };

  const std::string startText = TextOf(record.mStartTimecode);
  const zepmediatypes::FrameRate startRate = rateOf(record.mStartScale, record.mStartSampleSize);
  const bool startIsFrameCount = ParseTimecodeString(startText, true);
  if (startRate.GetTicksPerFrame() != 0) {
    const zepmediatypes::TickTime start = timeOf(startText, startRate, startIsFrameCount);
    if (start != zepmediatypes::kTime_Invalid) members->mOrigTime = start;
  }
  const std::string altText = TextOf(record.mAltTimecode);
  const zepmediatypes::FrameRate altRate = rateOf(record.mAltScale, record.mAltSampleSize);
  if (!altText.empty() && altRate.GetTicksPerFrame() != 0) {
    const zepmediatypes::TickTime altTime = timeOf(altText, altRate, ParseTimecodeString(altText, false));
    if (altTime != zepmediatypes::kTime_Invalid) {
      members->mAltTime = altTime;
      members->mUseAlternateStart = true;
    }
  }
  members->mOrigReel = zepcore::CodePageToUTF16(TextOf(record.mTapeName));
  members->mAltReel = zepcore::CodePageToUTF16(TextOf(record.mAltTapeName));
  members->mLogComment = zepcore::CodePageToUTF16(TextOf(record.mLogComment));
  return answer;
}

}  // namespace Ost
