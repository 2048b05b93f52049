/*
 * Gives the file-type server and importer factory tests a module they can register and compare by
 * pointer. A test calls Format for each file type, passes the results with a priority and no-file
 * flag to Make, and registers the returned reference. After construction only the count of format
 * questions changes, and tests read it to tell a fresh lookup from a cached answer. Both
 * CreateMediaInfo overloads fail, so the module can be found but never opens media.
 */
#pragma once
// A media module that answers a fixed priority, no-file flag and format list: what the file-type server
// asks of a module, without a plug-in behind it.
#include <vector>

#include "hosting/FileDesc.h"
#include "ost/IMediaModule.h"

namespace wftest {

class FakeMediaModule final : public Ost::IMediaModule {
  KILN_IMPLEMENT_UNKNOWN(Ost::IMediaModule)

 public:
  FakeMediaModule(Kiln::SInt32 inPriority, std::vector<Ost::FileDesc> inFormats, bool inNoFile = false)
      : mPriority(inPriority), mFormats(std::move(inFormats)), mNoFile(inNoFile) {}

  // Returns the interface reference, which hides mFormatQuestions. A test that needs the counter
  // constructs the object with new and keeps its own typed pointer.
  static Kiln::InterfaceRef<Ost::IMediaModule> Make(Kiln::SInt32 inPriority, std::vector<Ost::FileDesc> inFormats,
                                                    bool inNoFile = false) {
    return Kiln::MakeRef<Ost::IMediaModule, FakeMediaModule>(inPriority, std::move(inFormats), inNoFile);
  }

  UTF16String GetMatchName() override { return u"fake"; }
  UTF16String GetTitle() override { return u"Fake"; }
  void GetSupportedFileTypes(std::vector<Ost::FileDesc>& ioFileTypes) override {
    // Counted before answering, so a module with no formats still shows that it was asked.
    ++mFormatQuestions;
    // Appends, so entries already in the caller's list stay in front.
    ioFileTypes.insert(ioFileTypes.end(), mFormats.begin(), mFormats.end());
  }
  void GetSupportedInstanceStrings(std::vector<UTF16String>&) override {}
  Kiln::SInt32 GetPriority() override { return mPriority; }
  bool CheckPriority(Kiln::SInt32 inPriority) override { return inPriority == mPriority; }
  // All fakes share draw type 0, so a lookup by that draw type can match several of them and
  // registration order matters.
  Kiln::SInt32 GetDrawType() override { return 0; }
  bool HasSetup() override { return false; }
  bool CanValidatePrefs() override { return false; }
  bool IsNoFile() override { return mNoFile; }
  Kiln::SInt32 CreateMediaInfo(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>&, const UTF16String&, Kiln::SInt32,
                               CL::BinaryData&, Ost::MetadataMap&, const zepmediatypes::FrameRate&,
                               const zepmediatypes::FrameRate&, const Ost::FrameRect&,
                               const zepmediatypes::PixelAspectRatio&, boost::shared_ptr<CL::StillSequence>, bool&,
                               bool, bool, bool) override {
    return zepcore::kResult_Failure;
  }
  Kiln::SInt32 CreateMediaInfo(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>&, const UTF16String&, Kiln::SInt32,
                               CL::BinaryData&, Ost::MetadataMap&, const zepmediatypes::FrameRate&,
                               const zepmediatypes::FrameRate&, const Ost::FrameRect&,
                               const zepmediatypes::PixelAspectRatio&, boost::shared_ptr<CL::StillSequence>, bool&,
                               bool, bool) override {
    return zepcore::kResult_Failure;
  }

  int mFormatQuestions = 0;

 private:
  Kiln::SInt32 mPriority;
  std::vector<Ost::FileDesc> mFormats;
  bool mNoFile;
};

// A format whose patterns are given as written ("*.ABC;*.ABD").
inline Ost::FileDesc Format(Kiln::UInt32 inFileType, const UTF16String& inPatterns, Kiln::UInt32 inFlags = 0) {
  Ost::FileDesc desc;
  desc.mFileType = inFileType;
  desc.mDescription = u"Fake format";
  desc.mExtensionPatterns = inPatterns;
  desc.mFlags = inFlags;
  return desc;
}

}  // namespace wftest
