#pragma once
// A file importer over the real test importer plug-in and real files, for the trim, size, copy and
// save operations, with the plug-in's trim controls and a recording progress function.
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "calder/StillSequence.h"
#include "importers/FileImporter.h"
#include "importers/ImporterTestFixture.h"
#include "support/OpenedFileImporter.h"

namespace wftest {

// The caller's progress function: records each fraction; answers false from call mRefuseAt on, or
// throws there when mThrow is set.
struct RecordingProgress {
  std::vector<float> mFractions;
  size_t mRefuseAt = SIZE_MAX;
  bool mThrow = false;

  static bool Report(float fraction, void* context) {
    auto* self = static_cast<RecordingProgress*>(context);
    self->mFractions.push_back(fraction);
    if (self->mFractions.size() < self->mRefuseAt) return true;
    if (self->mThrow) throw std::runtime_error("progress failed");
    return false;
  }
};

constexpr Kiln::SInt32 kCancelled = static_cast<Kiln::SInt32>(0xA00F0007u);
constexpr Kiln::SInt32 kFileNotFound = static_cast<Kiln::SInt32>(0xA00F0003u);

template <class Record>
Record RecordSeen(const TestImporterTrimSeen& seen) {
  Record record;
  std::memcpy(&record, seen.mRecord, sizeof record);
  return record;
}

class TrimFixture : public ImporterFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TXMPMeta<std::string>::Initialize());  // the file importer's XMP object needs the core
    ImporterFixture::SetUp();
    mTrim = std::make_unique<TestImporterTrimSymbols>(mPath);
    ASSERT_TRUE(mTrim->IsAttached());
    mTrim->Reset();
    const TestImporterTrimScript plain{};
    mTrim->SetScript(&plain);
    mModule = LoadModuleListingTestMedia(mPlugin, Control(), mDir.Native("registry.sqlite3"), kFileType);
  }
  void TearDown() override {
    mFile = nullptr;
    mTrim->Reset();
    mTrim.reset();
    ImporterFixture::TearDown();
    TXMPMeta<std::string>::Terminate();
  }

  // The module's trim capabilities from now on.
  void UseCapabilities(bool calcSizes, bool trim, bool copy) {
    ksImportInfoRecord caps{};
    caps.mCanCalcSizes = calcSizes;
    caps.mCanTrim = trim;
    caps.mCanCopy = copy;
    mModule = LoadModuleListingTestMedia(mPlugin, Control(), mDir.Native("registry.sqlite3"), kFileType, &caps);
  }

  // A file importer opened on the path (the media file by default) with the streams given.
  Kiln::SInt32 OpenFile(const std::vector<TestImporterInfoStream>& streams, const UTF16String& path = {},
                        boost::shared_ptr<CL::StillSequence> stills = nullptr) {
    Info().SetStreams(streams);
    return OpenFileImporter(mModule, kFileType, path.empty() ? mMedia : path, zepmediatypes::kFrameRate_VideoPAL,
                            Ost::FrameRect{0, 0, 1920, 1080}, std::move(stills), mFile);
  }

  Kiln::InterfaceRef<HW::Deprecated::IMedia> Media() {
    return HW::Deprecated::CreateMedia(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>(mFile));
  }
  Kiln::InterfaceRef<HW::IProject> Project() { return HW::CreateProject(HW::ProjectSettingsValues{}); }

  static zepmediatypes::TickTime Frames(std::int64_t frames) {
    return zepmediatypes::TickTime(frames, zepmediatypes::kFrameRate_VideoPAL);
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(mDir.Native(name)); }
  int Calls(int32_t selector) const {
    int n = 0;
    for (int32_t s : mControl->Main().CallLog()) n += s == selector;
    return n;
  }

  std::unique_ptr<TestImporterTrimSymbols> mTrim;
  Kiln::InterfaceRef<Ost::FileImporter> mFile;
};

// A stream of audio only: 48 kHz stereo 16-bit, 10 s.
inline TestImporterInfoStream AudioOnlyStream() {
  TestImporterInfoStream stream = VideoStream();
  stream.mRecord.mHasVideo = 0;
  stream.mRecord.mAudioSampleType = kImpSample_Int16;
  return stream;
}

inline TestImporterInfoStream NoStream() {
  TestImporterInfoStream stream = VideoStream();
  stream.mRecord.mHasVideo = 0;
  stream.mRecord.mHasAudio = 0;
  return stream;
}

}  // namespace wftest
