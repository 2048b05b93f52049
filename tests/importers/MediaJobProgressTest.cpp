// The progress of one importer's trim, copy or save: what reaches the caller's function, how a
// plug-in's counts and a copy's fraction become fractions, a cancel and a throw, and the tokens.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "importers/FileImporter.h"
#include "importers/MediaJobProgress.h"
#include "wrenfold/plugin/WrenfoldImporter.h"

namespace {

using Ost::MediaJobProgress;

// The caller's side: every fraction heard, and what to answer.
struct Caller {
  enum class Answer { kGoOn, kCancel, kThrow };
  Answer mAnswer = Answer::kGoOn;
  std::vector<float> mHeard;

  // The context is the Caller itself. The fraction is recorded before the answer is chosen, so a
  // report that is cancelled or throws still shows up in mHeard.
  static bool Function(float inFraction, void* inContext) {
    Caller& self = *static_cast<Caller*>(inContext);
    self.mHeard.push_back(inFraction);
    if (self.mAnswer == Answer::kThrow) throw std::runtime_error("caller");
    return self.mAnswer == Answer::kGoOn;
  }
};

class MediaJobProgressTest : public testing::Test {
 protected:
  void SetUp() override {
    // The toolkit comes first because the importer holds an XMP object; TearDown goes the opposite
    // way.
    ASSERT_TRUE(TXMPMeta<std::string>::Initialize());
    Ost::FileImporter::CreateInstance(mOwner);
  }
  void TearDown() override {
    mOwner = nullptr;  // its XMP object goes while the toolkit still runs
    TXMPMeta<std::string>::Terminate();
  }
  Kiln::WeakReference<Kiln::KilnUnknown> Owner() { return mOwner->GetWeakReference(); }

  Kiln::InterfaceRef<Ost::FileImporter> mOwner;
  MediaJobProgress mProgress;
  Caller mCaller;
};

TEST_F(MediaJobProgressTest, OnlyAnOperationUnderWayReachesTheCaller) {
  mProgress.Report(0.1f);
  EXPECT_EQ(mProgress.ReportFromPlugin(1, 2), kImpProgress_Continue);
  EXPECT_TRUE(mProgress.ReportCopy(0.3f));
  {
    const MediaJobProgress::Scope scope(mProgress, Owner(), &Caller::Function, &mCaller);
    mProgress.Report(0.25f);
  }
  mProgress.Report(0.9f);
  EXPECT_EQ(mCaller.mHeard, std::vector<float>{0.25f});

  // A pair without a context is no pair.
  const MediaJobProgress::Scope scope(mProgress, Owner(), &Caller::Function, nullptr);
  mProgress.Report(0.5f);
  EXPECT_EQ(mCaller.mHeard.size(), 1u);
}

TEST_F(MediaJobProgressTest, APluginsCountsAndACopysFractionBecomeFractions) {
  const MediaJobProgress::Scope scope(mProgress, Owner(), &Caller::Function, &mCaller);
  const struct {
    Kiln::SInt32 mDone, mTotal;
    float mFraction;
  } counts[] = {{0, 100, 0.0f}, {50, 100, 0.5f}, {7, 0, 0.0f}, {100, 100, 1.0f}};
  // A total of zero gives 0.0 instead of a division by it, as {7, 0} shows; the other rows are
  // done over total, 50 of 100 being 0.5.
  for (const auto& c : counts) {
    mCaller.mHeard.clear();
    EXPECT_EQ(mProgress.ReportFromPlugin(c.mDone, c.mTotal), kImpProgress_Continue);
    EXPECT_EQ(mCaller.mHeard, std::vector<float>{c.mFraction}) << c.mDone << "/" << c.mTotal;
  }
  // A copy is heard in whole thousandths.
  mCaller.mHeard.clear();
  EXPECT_TRUE(mProgress.ReportCopy(0.12345f));
  // 0.12345 is 123.45 thousandths and is heard as 0.123; 0.0004 is less than half a thousandth and
  // is heard as 0, but it is still reported.
  EXPECT_TRUE(mProgress.ReportCopy(0.0004f));
  ASSERT_EQ(mCaller.mHeard.size(), 2u);
  EXPECT_FLOAT_EQ(mCaller.mHeard[0], 0.123f);
  EXPECT_EQ(mCaller.mHeard[1], 0.0f);
}

TEST_F(MediaJobProgressTest, ACancelIsRecordedForTheOperationAndAThrowIsNoCancel) {
  {
    const MediaJobProgress::Scope scope(mProgress, Owner(), &Caller::Function, &mCaller);
    mCaller.mAnswer = Caller::Answer::kThrow;
    // The exception does not pass through to the plug-in's side: the call returns -1 and the scope
    // stays uncancelled. The answer is then switched to kCancel to show that the same scope can
    // still be cancelled afterwards.
    EXPECT_EQ(mProgress.ReportFromPlugin(1, 2), -1);
    EXPECT_FALSE(scope.WasCancelled());
    mCaller.mAnswer = Caller::Answer::kCancel;
    EXPECT_EQ(mProgress.ReportFromPlugin(1, 2), kImpProgress_Cancel);
    EXPECT_TRUE(scope.WasCancelled());
    EXPECT_FALSE(mProgress.ReportCopy(0.5f));
  }
  // The next operation starts uncancelled.
  const MediaJobProgress::Scope next(mProgress, Owner(), &Caller::Function, &mCaller);
  EXPECT_FALSE(next.WasCancelled());
}

TEST_F(MediaJobProgressTest, ATokenFindsItsOwnerOnlyWhileItsOperationRunsAndTheOwnerLives) {
  void* token = nullptr;
  {
    const MediaJobProgress::Scope scope(mProgress, Owner(), &Caller::Function, &mCaller);
    token = scope.GetToken();
    EXPECT_EQ(Kiln::QueryConcrete<Ost::FileImporter>(MediaJobProgress::OwnerOfToken(token)).Get(), mOwner.Get());
    EXPECT_FALSE(MediaJobProgress::OwnerOfToken(&mCaller)) << "a pointer is no token";
    EXPECT_FALSE(MediaJobProgress::OwnerOfToken(nullptr));

    // A second operation on the same object gets a token of its own, so a token identifies the
    // operation and not the importer.
    const MediaJobProgress::Scope second(mProgress, Owner(), &Caller::Function, &mCaller);
    EXPECT_NE(second.GetToken(), token);
    // The owner gone, its token finds nothing.
    Kiln::InterfaceRef<Ost::FileImporter> other;
    Ost::FileImporter::CreateInstance(other);
    MediaJobProgress otherProgress;
    const MediaJobProgress::Scope gone(otherProgress, other->GetWeakReference(), &Caller::Function, &mCaller);
    // This drops the test's only reference to the importer. The scope is still open, but it was
    // given a weak reference, so it does not keep the importer alive.
    other = nullptr;
    EXPECT_FALSE(MediaJobProgress::OwnerOfToken(gone.GetToken()));
  }
  EXPECT_FALSE(MediaJobProgress::OwnerOfToken(token)) << "an ended operation's token";
}

}  // namespace
