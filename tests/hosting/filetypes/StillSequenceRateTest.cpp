// The still-sequence rate from the timecodes of the first and last stills: real still files and XMP
// side-cars on disk, opened through the real factory and pool into real file importers. The module
// reads each still's side-car timecode into its file importer as the file importer's open does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "FakeMediaModule.h"
#include "calder/StillSequence.h"
#include "hosting/ImporterFactory.h"
#include "hosting/ImporterPool.h"
#include "importers/FileImporter.h"
#include "kiln/PathUtils.h"
#include "support/TempDir.h"
#include "xmp/XMPNamespaces.h"
#include "zepcore/ResultCodes.h"

namespace wftest {
namespace {

using MediaRef = Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>;
using zepmediatypes::FrameRate;
constexpr Kiln::SInt32 kStillType = 0x54535432;  // 'TST2'

// Opens stills (*.tst2) into file importers with the start timecode of their side-car, if any.
class StillModule final : public Ost::IMediaModule {
  KILN_IMPLEMENT_UNKNOWN(Ost::IMediaModule)

 public:
  UTF16String GetMatchName() override { return u"stills"; }
  UTF16String GetTitle() override { return u"Stills"; }
  void GetSupportedFileTypes(std::vector<Ost::FileDesc>& ioFileTypes) override {
    // The only pattern offered, so the factory has to find this module for the *.tst2 files
    // written by MakeStills().
    ioFileTypes.push_back(Format(kStillType, u"*.tst2"));
  }
  void GetSupportedInstanceStrings(std::vector<UTF16String>&) override {}
  Kiln::SInt32 GetPriority() override { return 100; }
  bool CheckPriority(Kiln::SInt32 inPriority) override { return inPriority == 100; }
  Kiln::SInt32 GetDrawType() override { return 0; }
  bool HasSetup() override { return false; }
  bool CanValidatePrefs() override { return false; }
  bool IsNoFile() override { return false; }
  // Serves two kinds of open. For a sequence it only notes the proposed rate and refuses; for a
  // single still it makes a file importer and gives it the timecode found beside the file. The
  // rate detection works on the importers from the second kind.
  Kiln::SInt32 CreateMediaInfo(MediaRef& out, const UTF16String& inPath, Kiln::SInt32, CL::BinaryData&,
                               Ost::MetadataMap&, const FrameRate& inRate, const FrameRate&, const Ost::FrameRect&,
                               const zepmediatypes::PixelAspectRatio&, boost::shared_ptr<CL::StillSequence> inStills,
                               bool&, bool, bool, bool) override {
    // No sequence object, or one of type 0, means that a still is opened by itself.
    if (inStills && inStills->GetStillSequenceType() != 0) {
      // The refusal is part of the test: after a failure at the detected rate the factory goes on
      // to the proposed one, and the list shows both in order.
      mSequenceRates.push_back(inRate);  // the sequence itself: nothing to read here
      return zepcore::kResult_Failure;
    }
    // This is how a deleted first still makes detection impossible, although its side-car is still
    // there.
    if (!Kiln::PathUtils::ExistsOnDisk(inPath)) return zepcore::kResult_Failure;
    Kiln::InterfaceRef<Ost::FileImporter> importer;
    Ost::FileImporter::CreateInstance(importer);
    // The extension is replaced, not added: still0001.tst2 has its side-car in still0001.xmp.
    const std::filesystem::path sidecar = std::filesystem::path(zepcore::UTF16ToUTF8(inPath)).replace_extension(".xmp");
    std::string packet;
    if (std::filesystem::exists(sidecar)) {
      std::ifstream in(sidecar);
      packet.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      TXMPMeta<std::string> xmp(packet.data(), packet.size());
      const char* dm = Xmp::SchemaURI(Xmp::Schema::kDynamicMedia);
      std::string timecode;
      // Without a side-car, or without this field in it, the importer keeps the state it was
      // created with and the open still succeeds. A missing timecode is thus told apart from a
      // missing file.
      if (xmp.GetStructField(dm, "startTimeCode", dm, "timeValue", &timecode)) importer->ParseTimecodeString(timecode, true);
    }
    out = MediaRef(importer);
    return zepcore::kResult_Success;
  }
  // The form with one flag less. It forwards to the other with false as the last flag, so opens
  // through either form are recorded alike.
  Kiln::SInt32 CreateMediaInfo(MediaRef& out, const UTF16String& inPath, Kiln::SInt32 inType, CL::BinaryData& ioPrefs,
                               Ost::MetadataMap& ioMetadata, const FrameRate& inRate, const FrameRate& inAudioRate,
                               const Ost::FrameRect& inRect, const zepmediatypes::PixelAspectRatio& inRatio,
                               boost::shared_ptr<CL::StillSequence> inStills, bool& ioPoolFlag, bool inFlag1,
                               bool inFileFlag) override {
    return CreateMediaInfo(out, inPath, inType, ioPrefs, ioMetadata, inRate, inAudioRate, inRect, inRatio, inStills,
                           ioPoolFlag, inFlag1, inFileFlag, false);
  }

  // The rates of the sequence opens in the order they came; opens of single stills add nothing.
  std::vector<FrameRate> mSequenceRates;
};

class StillSequenceRate : public testing::Test {
 protected:
  void SetUp() override {
    // The XMP toolkit has to be started before the first TXMPMeta object exists, and both
    // MakeStills() and the module create such objects.
    ASSERT_TRUE(TXMPMeta<std::string>::Initialize());
    Wrenfold::GetImporterFactory(mFactory);
    Wrenfold::GetImporterPool(mPool);
    // The factory gets a counted reference, and the object lives by its count. mModule is a plain
    // pointer kept to read the recorded rates, and must not be used after TearDown has let the
    // factory go.
    mModule = new StillModule();
    mFactory->RegisterImporterModule(Kiln::InterfaceRef<Ost::IMediaModule>(mModule));
  }
  void TearDown() override {
    // The factory and the pool are let go before the toolkit ends, so nothing held through these
    // two references is released after it.
    mFactory = nullptr;
    mPool = nullptr;
    TXMPMeta<std::string>::Terminate();
  }

  // Stills 1 to count of a fresh folder; the timecodes go into side-cars of the first and last.
  UTF16String MakeStills(int count, const char* first, const char* last, const std::string& folder) {
    std::filesystem::create_directories(mDir.Native(folder));
    // Numbers are padded to four digits, so 1 gives still0001 and 96 gives still0096. The 1000
    // stills of the longest case still fit that width.
    auto name = [&](int number) {
      char text[32];
      std::snprintf(text, sizeof text, "/still%04d", number);
      return folder + text;
    };
    for (int i = 1; i <= count; ++i) mDir.WriteText(name(i) + ".tst2", "still");
    // A null timecode means no side-car at all, which is another case than a side-car with an
    // unusable timecode.
    auto sidecar = [&](int number, const char* timecode) {
      if (!timecode) return;
      TXMPMeta<std::string> xmp;
      const char* dm = Xmp::SchemaURI(Xmp::Schema::kDynamicMedia);
      xmp.SetStructField(dm, "startTimeCode", dm, "timeValue", timecode);
      std::string packet;
      xmp.SerializeToBuffer(&packet);
      mDir.WriteText(name(number) + ".xmp", packet);
    };
    sidecar(1, first);
    // With a count of 1 this writes the same file as the call before, so the last timecode is the
    // one that stays. The cases with one still pass the same text twice.
    sidecar(count, last);
    return mDir.UTF16(name(1) + ".tst2");
  }

  // PAL is only the proposed rate here. The answer comes back in rate, which the caller fills
  // beforehand to see whether it was written.
  bool Detect(const UTF16String& path, int count, FrameRate& rate) {
    return mFactory->DetectStillSequenceFrameRate(path, count, zepmediatypes::kFrameRate_VideoPAL,
                                                  zepmediatypes::kFrameRate_Audio48000, Ost::FrameRect{0, 0, 64, 64},
                                                  zepmediatypes::kPixelAspectRatio_Square, rate);
  }

  TempDir mDir{"wf-stillrate"};
  Kiln::InterfaceRef<Ost::ImporterFactory> mFactory;
  Kiln::InterfaceRef<Ost::ImporterPool> mPool;
  StillModule* mModule = nullptr;
};

TEST_F(StillSequenceRate, TheFirstRowThatFitsIsTheRate) {
  // A rate that none of the cases expects, so an output written in spite of a failed detection is
  // noticed.
  const FrameRate untouched = FrameRate::Create(12345);
  // A row fits when the timecodes lie as many frames apart as there are stills after the first.
  // From 01:00:00:00 to 01:00:03:23 it is 3 * 24 + 23 = 95 frames, right for 96 stills. In
  // drop-frame numbering the minute skips ;00 and ;01, so 00;00;59;28 to 00;01;00;02 is 2 frames,
  // right for 3 stills.
  struct Case {
    const char* mWhat;
    int mCount;
    const char* mFirst;
    const char* mLast;
    // Where several rows fit, this is the first of them. One still spans 0 frames, which suits any
    // row, and so gets 23.976.
    std::optional<FrameRate> mRate;  // none: not detected
  } cases[] = {
      {"95 frames apart under every 24-frame row", 96, "01:00:00:00", "01:00:03:23", zepmediatypes::kFrameRate_23976},
      {"drop-frame numbering across a minute", 3, "00;00;59;28", "00;01;00;02", zepmediatypes::kFrameRate_VideoNTSC},
      {"25 frames apart fits 25 first", 26, "10:00:00:00", "10:00:01:00", zepmediatypes::kFrameRate_VideoPAL},
      {"60 frames apart fits 29.97 non-drop first", 61, "00:10:00:00", "00:10:02:00", zepmediatypes::kFrameRate_VideoNTSC},
      {"one still", 1, "01:00:00:00", "01:00:00:00", zepmediatypes::kFrameRate_23976},
      {"the last still has no timecode", 4, "01:00:00:00", "00:00:00:00", std::nullopt},
      {"the last still has no side-car", 4, "01:00:00:00", nullptr, std::nullopt},
      {"no row fits", 1000, "01:00:00:00", "01:00:00:05", std::nullopt},
      // Absurd timecodes are no candidates, however their frames would count.
      {"a negative field", 4, "00:00:00:-1", "00:00:00:02", std::nullopt},
      {"a negative hour", 4, "-1:59:59:23", "00:00:00:02", std::nullopt},
      {"beyond what a time holds", 1, "99999:00:00:00", "99999:00:00:00", std::nullopt},
      {"the largest fields", 2, "2147483647:2147483647:2147483647:2147483646",
       "2147483647:2147483647:2147483647:2147483647", std::nullopt},
  };
  int folder = 0;
  for (const Case& c : cases) {
    // A new folder for each case keeps old side-cars out: the case without a last side-car has 4
    // stills like the one before it and would otherwise find that one's still0004.xmp.
    const UTF16String path = MakeStills(c.mCount, c.mFirst, c.mLast, "case" + std::to_string(folder++));
    FrameRate rate = untouched;
    EXPECT_EQ(Detect(path, c.mCount, rate), c.mRate.has_value()) << c.mWhat;
    EXPECT_EQ(rate, c.mRate.value_or(untouched)) << c.mWhat;
  }
}

TEST_F(StillSequenceRate, TheFactoryOpensASequenceAtTheDetectedRate) {
  const UTF16String path = MakeStills(96, "01:00:00:00", "01:00:03:23", "detected");
  const UTF16String missingFirst = MakeStills(96, "01:00:00:00", "01:00:03:23", "missing");
  // Only the still goes, its side-car stays. The first timecode can then no longer be read through
  // an importer, and the sequence has to be opened at the proposed rate.
  std::filesystem::remove(zepcore::UTF16ToUTF8(missingFirst));
  // The order of the two paths is the order of the rates expected below.
  for (const UTF16String& stills : {path, missingFirst}) {
    MediaRef out;
    CL::BinaryData prefs;
    Ost::MetadataMap metadata;
    bool poolFlag = false;
    // What the call answers is left aside, since the module refuses each sequence. Only the rates
    // it was asked with count.
    mFactory->CreateMediaInfoForPath(stills, zepmediatypes::kFrameRate_VideoPAL, zepmediatypes::kFrameRate_Audio48000,
                                     Ost::FrameRect{0, 0, 64, 64}, zepmediatypes::kPixelAspectRatio_Square,
                                     boost::make_shared<CL::StillSequence>(1, 96), poolFlag, out, prefs, metadata,
                                     false, false);
  }
  // The stills' own opens came first; the sequence opens got 23.976, then the proposed rate.
  EXPECT_EQ(mModule->mSequenceRates,
            (std::vector<FrameRate>{zepmediatypes::kFrameRate_23976, zepmediatypes::kFrameRate_VideoPAL}));
}

}  // namespace
}  // namespace wftest
