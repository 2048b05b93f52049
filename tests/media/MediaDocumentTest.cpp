// Media documents, their files and the lock pools, over the real test modules added to the real
// media-importer factory.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "TestMediaLibrary.h"
#include "media/AsyncOperationManager.h"
#include "media/LockPool.h"
#include "media/MediaDocument.h"
#include "support/TempDir.h"
#include "support/WrenfoldProbeMedia.h"

namespace wftest {
namespace {

using Wrenfold::IMediaDocument;
using Wrenfold::MediaDocument;
using ModuleRef = Wrenfold::MediaImporterFactory::ModuleRef;

// The casts turn unsigned literals with their top bit set into signed codes, so all three are
// negative and can't be mistaken for the 0 of success.
constexpr Kiln::SInt32 kBusy = static_cast<Kiln::SInt32>(0xA00704B2u);
constexpr Kiln::SInt32 kNoModule = static_cast<Kiln::SInt32>(0xA0070077u);
constexpr Kiln::SInt32 kFailure = static_cast<Kiln::SInt32>(0xA00F0001u);

// The results an open's completion was called with, and on which thread.
class Completions {
 public:
  // The returned function captures this object by address, so a Completions must outlive any open
  // it was given to. It may be called more than once: a second open with the same object adds a
  // second result. Result and thread go in under one lock, which keeps the same index in both
  // vectors for the same call.
  boost::function<void(int)> Completion() {
    return [this](int inResult) {
      std::lock_guard<std::mutex> lock(mMutex);
      mResults.push_back(inResult);
      mThreads.push_back(std::this_thread::get_id());
      mChanged.notify_all();
    };
  }
  // Hands back a copy taken under the lock, so a test can compare it while a module thread may
  // still be adding results.
  std::vector<int> Results() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mResults;
  }
  // An index past the calls received so far gives a default id, which stands for no thread,
  // instead of reading beyond the vector.
  std::thread::id Thread(size_t inIndex) {
    std::lock_guard<std::mutex> lock(mMutex);
    return inIndex < mThreads.size() ? mThreads[inIndex] : std::thread::id();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<int> mResults;
  std::vector<std::thread::id> mThreads;
};

// Gets from the interface to the class behind it, which the tests need for GetModule,
// GetDocumentRecord and the lock probes.
Kiln::InterfaceRef<MediaDocument> Concrete(const Kiln::InterfaceRef<IMediaDocument>& inDocument) {
  return Kiln::QueryConcrete<MediaDocument>(inDocument);
}

class MediaDocumentTest : public testing::Test {
 protected:
  // Both as the library's start holds them.
  MediaDocumentTest() {
    Wrenfold::GetMediaImporterFactory(mFactory);
    Wrenfold::GetAsyncOperationManager(mRegistry);
  }

  // Cases of one test each start with an empty factory.
  void RenewFactory() {
    // The held reference goes first, so that this fixture no longer keeps the earlier factory and
    // its modules alive when the factory is asked for again.
    mFactory = nullptr;
    Wrenfold::GetMediaImporterFactory(mFactory);
  }
  // The returned reference lets a test check by identity which module a document ended up with.
  ModuleRef Add(TestMediaLibrary& inMedia) {
    const ModuleRef module(static_cast<Ost::IPluginModule*>(inMedia.MakeStartedModule().Get()));
    mFactory->AddModule(module);
    return module;
  }

  // A document of the path, opened by a module that answers inside the call.
  static Kiln::InterfaceRef<IMediaDocument> OpenAtOnce(Completions& ioCompletions, const std::string& inPath = "/media/a.tmv") {
    // The id starts at -1 so that the 0 checked below must have been written by Open; 0 means the
    // open was over before the call returned. The completion's result is left to the caller,
    // because an open can return 0 here and still report a failure through its completion.
    Kiln::InterfaceRef<IMediaDocument> document = Wrenfold::CreateMediaDocumentFromFile(inPath, 0);
    Kiln::SInt64 id = -1;
    EXPECT_EQ(document->Open(ioCompletions.Completion(), id), 0);
    EXPECT_EQ(id, 0);
    return document;
  }

  Kiln::InterfaceRef<Wrenfold::MediaImporterFactory> mFactory;
  Kiln::InterfaceRef<Wrenfold::AsyncOperationManager> mRegistry;
};

TEST_F(MediaDocumentTest, OpensWithAnAnswerAtOnceOrLaterFromAModuleThread) {
  for (int mode : {kTestMediaOpen_AtOnce, kTestMediaOpen_Later}) {
    SCOPED_TRACE(mode);
    RenewFactory();
    // Declared before the document, so at the end of the pass the document is destroyed first,
    // while the library it calls on close is still there.
    TestMediaLibrary media;
    const ModuleRef module = Add(media);
    media.Control().SetClipNames("first;second");
    // Paths are separated by semicolons. With -1 as the announced count, the two files named here
    // still make a finished list, as the checks on GetFileCount below show.
    media.Control().SetDocumentFiles("/media/take.tmv;/media/take.idx", -1);
    media.Control().SetOpenMode(mode, kMIResult_None);
    Kiln::InterfaceRef<IMediaDocument> document = Wrenfold::CreateMediaDocumentFromFile("/media/take.tmv", 0);
    // A second interface of the same object with a reference of its own, used at the end to show
    // which release closes the document.
    Kiln::InterfaceRef<Wrenfold::IMediaFileOwner> owner(document);
    ASSERT_TRUE(owner);
    EXPECT_EQ(media.Control().GetCallCount(kMISel_ProbeDocument), 0u);  // made without a module call

    // Before the open the count is 0 but not valid, and its state says it was never set. A caller
    // must look at mValid to tell this from an opened document that has no clips, where the count
    // is also 0.
    const Wrenfold::OptionalValue<Kiln::UInt64> before = document->GetClipCount();
    EXPECT_EQ(before.mValue, 0u);
    EXPECT_EQ(before.mState, Wrenfold::kValueState_NeverSet);
    EXPECT_FALSE(before.mValid);
    EXPECT_TRUE(document->GetClipName(0).IsEmpty());
    EXPECT_FALSE(owner->GetFileCount().mValid);

    Completions completions;
    Kiln::SInt64 id = -1;
    ASSERT_EQ(document->Open(completions.Completion(), id), 0);
    if (mode == kTestMediaOpen_AtOnce) {
      EXPECT_EQ(id, 0);
    } else {
      // A positive id marks an open still under way, and nothing may reach the completion until
      // the module answers. DeliverOpen returns 1 for the one answer it gave. The results are read
      // straight after it without a wait, so the completion must have run by the time it returns,
      // though on another thread.
      EXPECT_GT(id, 0);
      EXPECT_TRUE(completions.Results().empty());
      ASSERT_EQ(media.Control().DeliverOpen(kMIResult_None), 1);
      EXPECT_NE(completions.Thread(0), std::this_thread::get_id());
    }
    EXPECT_EQ(completions.Results(), std::vector<int>{0});

    const Wrenfold::OptionalValue<Kiln::UInt64> clips = document->GetClipCount();
    EXPECT_EQ(clips.mValue, 2u);
    EXPECT_EQ(clips.mState, Wrenfold::kValueState_Given);
    EXPECT_TRUE(clips.mValid);
    EXPECT_EQ(document->GetClipName(0).ToUTF8String(), "first");
    EXPECT_EQ(document->GetClipName(1).ToUTF8String(), "second");
    // Indexes run from 0 to 1 here; one past the end gives an empty name, and for files an empty
    // reference, not an error.
    EXPECT_TRUE(document->GetClipName(2).IsEmpty());
    const Wrenfold::OptionalValue<Kiln::UInt64> files = owner->GetFileCount();
    EXPECT_EQ(files.mValue, 2u);
    EXPECT_EQ(files.mState, Wrenfold::kValueState_Given);
    ASSERT_TRUE(owner->GetFile(1));
    EXPECT_EQ(owner->GetFile(0)->GetPath(), "/media/take.tmv");
    EXPECT_EQ(owner->GetFile(1)->GetPath(), "/media/take.idx");
    EXPECT_FALSE(owner->GetFile(2));
    EXPECT_EQ(Concrete(document)->GetModule().Identity(), module.Identity());
    ksMediaImporterDocumentRecord record{};
    Concrete(document)->GetDocumentRecord(record);
    EXPECT_EQ(record.mClipCount, 2u);

    char probed[256];
    media.Control().GetProbedPath(probed, sizeof probed);
    EXPECT_STREQ(probed, "/media/take.tmv");
    // Counted after the getters above have run: two clips cost two calls and the file list one, so
    // the getters answer from what the open stored and don't go back to the module.
    EXPECT_EQ(media.Control().GetCallCount(kMISel_GetClipInfo), 2u);
    EXPECT_EQ(media.Control().GetCallCount(kMISel_GetDocumentFiles), 1u);
    EXPECT_EQ(media.Control().GetCallCount(kMISel_CloseDocument), 0u);
    document = nullptr;
    EXPECT_TRUE(owner->GetFile(0));  // the file-owner part holds the document too
    EXPECT_EQ(media.Control().GetCallCount(kMISel_CloseDocument), 0u);
    // This was the last reference, so the close happens here and once. The host texts are counted
    // after it, since the document may hold some until it goes.
    owner = nullptr;
    EXPECT_EQ(media.Control().GetCallCount(kMISel_CloseDocument), 1u);
    EXPECT_EQ(media.Control().GetBadRecordCount(), 0u);
    EXPECT_EQ(media.Control().GetLiveHostTexts(), 0u);
  }
}

// The module of priority 2 fails at one step or another; the one of priority 10 opens the document.
TEST_F(MediaDocumentTest, AFailingCandidateFallsBackToTheNext) {
  struct Case {
    const char* mName;
    uint32_t mSelector;   // the answer set, or the open mode's result when kMISel_Startup
    int32_t mAnswer;
    int32_t mOpenMode;
    // Whether the first module gets as far as its open call, which is expected once and not at all
    // when its probe fails.
    bool mOfferedTheOpen;
  };
  // In the last row the first module accepts the open call, then answers with an error; the second
  // is probed and opened inside that answer, and its own later answer completes the open. The
  // caller sees a single result, 0, and nothing of the first failure.
  const Case cases[] = {
      {"probe fails", kMISel_ProbeDocument, kMIResult_Unsupported, kTestMediaOpen_AtOnce, false},
      {"open call fails", kMISel_OpenDocument, kMIResult_Failed, kTestMediaOpen_Later, true},
      {"answer at once fails", kMISel_Startup, kMIResult_Error, kTestMediaOpen_AtOnce, true},
      {"answer later fails", kMISel_Startup, kMIResult_Error, kTestMediaOpen_Later, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mName);
    RenewFactory();
    TestMediaLibrary first("testmedia_c"), second("testmedia");
    Add(first);
    const ModuleRef opener = Add(second);
    second.Control().SetClipNames("only");
    // kMISel_Startup serves as a marker here: no call is made to fail, and the failure travels in
    // the open mode's result instead.
    if (c.mSelector != kMISel_Startup) first.Control().SetAnswer(c.mSelector, c.mAnswer);
    first.Control().SetOpenMode(c.mOpenMode, c.mSelector == kMISel_Startup ? c.mAnswer : kMIResult_None);
    second.Control().SetOpenMode(c.mOpenMode, kMIResult_None);

    Kiln::InterfaceRef<IMediaDocument> document = Wrenfold::CreateMediaDocumentFromFile("/media/clip.tmv", 0);
    Completions completions;
    Kiln::SInt64 id = 0;
    ASSERT_EQ(document->Open(completions.Completion(), id), 0);
    // The first module has a pending answer only when it accepted the open. In the row where the
    // open call itself fails there is none, so the second module's answer is delivered directly.
    if (c.mOpenMode == kTestMediaOpen_Later) {
      if (c.mOfferedTheOpen && c.mSelector == kMISel_Startup) {
        ASSERT_EQ(first.Control().DeliverOpen(c.mAnswer), 1);  // the next probe runs inside this answer
      }
      ASSERT_EQ(second.Control().DeliverOpen(kMIResult_None), 1);
    }
    EXPECT_EQ(completions.Results(), std::vector<int>{0});
    EXPECT_EQ(first.Control().GetCallCount(kMISel_OpenDocument), c.mOfferedTheOpen ? 1u : 0u);
    EXPECT_EQ(second.Control().GetCallCount(kMISel_OpenDocument), 1u);
    EXPECT_EQ(Concrete(document)->GetModule().Identity(), opener.Identity());
    EXPECT_EQ(document->GetClipName(0).ToUTF8String(), "only");
    document = nullptr;
    // A module that failed to open the document must not be asked to close it; the close goes to
    // the one that succeeded.
    EXPECT_EQ(first.Control().GetCallCount(kMISel_CloseDocument), 0u);
    EXPECT_EQ(second.Control().GetCallCount(kMISel_CloseDocument), 1u);
    EXPECT_EQ(first.Control().GetLiveHostTexts() + second.Control().GetLiveHostTexts(), 0u);
  }
}

TEST_F(MediaDocumentTest, AnOpenNoModuleStartsFailsWithoutItsCompletionAndMayBeTriedAgain) {
  TestMediaLibrary first("testmedia_c"), second("testmedia");
  Add(first);
  Add(second);
  first.Control().SetAnswer(kMISel_ProbeDocument, kMIResult_Unsupported);
  second.Control().SetAnswer(kMISel_ProbeDocument, kMIResult_Error);

  Completions completions;
  Kiln::SInt64 id = -1;
  // An extension no module claims, no extension at all, and a dot with nothing after it end alike:
  // no candidate is found, and the open returns its own code for that.
  for (const char* path : {"/media/none.zzz", "/media/noextension", "/media/dot."}) {
    EXPECT_EQ(Wrenfold::CreateMediaDocumentFromFile(path, 0)->Open(completions.Completion(), id), kNoModule) << path;
  }
  Kiln::InterfaceRef<IMediaDocument> document = Wrenfold::CreateMediaDocumentFromFile("/media/a.tmv", 0);
  // Both modules claim the extension and both probes fail, with Unsupported and then Error. The
  // value returned belongs to the second, so a later failure replaces an earlier one.
  EXPECT_EQ(document->Open(completions.Completion(), id), static_cast<Kiln::SInt32>(0xA00704B0u));  // the last
  EXPECT_TRUE(completions.Results().empty());
  EXPECT_FALSE(document->GetClipCount().mValid);

  // The failed attempt leaves the document fit for another. The first module still refuses, the
  // second now accepts, and the completion gets its first result from this attempt.
  second.Control().SetAnswer(kMISel_ProbeDocument, kMIResult_None);
  EXPECT_EQ(document->Open(completions.Completion(), id), 0);
  EXPECT_EQ(completions.Results(), std::vector<int>{0});
  EXPECT_EQ(second.Control().GetLiveHostTexts(), 0u);
}

TEST_F(MediaDocumentTest, ASecondOpenWhileOneIsPendingIsBusyAndTheFirstCompletesOnce) {
  TestMediaLibrary media;
  Add(media);
  media.Control().SetOpenMode(kTestMediaOpen_Later, kMIResult_None);
  Kiln::InterfaceRef<IMediaDocument> document = Wrenfold::CreateMediaDocumentFromFile("/media/a.tmv", 0);
  Completions first, second;
  Kiln::SInt64 id = 0, secondID = 0;
  ASSERT_EQ(document->Open(first.Completion(), id), 0);
  // The refusal comes back as the return value. The second completion is not kept for later, as
  // the checks after the delivery show, and no id is given out.
  EXPECT_EQ(document->Open(second.Completion(), secondID), kBusy);
  EXPECT_EQ(secondID, 0);
  ASSERT_EQ(media.Control().DeliverOpen(kMIResult_None), 1);
  // The first delivery used up the pending open, so a second finds nothing to answer and returns
  // 0; the completion must not run twice.
  EXPECT_EQ(media.Control().DeliverOpen(kMIResult_None), 0);
  EXPECT_EQ(first.Results(), std::vector<int>{0});
  EXPECT_TRUE(second.Results().empty());
  EXPECT_EQ(media.Control().GetCallCount(kMISel_OpenDocument), 1u);
}

// A document released while the module works stays alive through the registry until the answer.
TEST_F(MediaDocumentTest, ADocumentLetGoDuringItsOpenIsClosedAfterTheAnswer) {
  TestMediaLibrary media;
  Add(media);
  media.Control().SetOpenMode(kTestMediaOpen_Later, kMIResult_None);
  Completions completions;
  Kiln::SInt64 id = 0;
  // The only reference held by the test is a temporary that ends with this statement, so the
  // answer on the next line reaches a document its caller has already let go. The completion still
  // gets its 0, and the close follows without any further release.
  ASSERT_EQ(Wrenfold::CreateMediaDocumentFromFile("/media/a.tmv", 0)->Open(completions.Completion(), id), 0);
  ASSERT_EQ(media.Control().DeliverOpen(kMIResult_None), 1);
  EXPECT_EQ(completions.Results(), std::vector<int>{0});
  EXPECT_EQ(media.Control().GetCallCount(kMISel_CloseDocument), 1u);
}

TEST_F(MediaDocumentTest, AFailedClipInfoOrFileListClosesTheDocumentOnceAndFailsTheOpen) {
  for (uint32_t selector : {kMISel_GetClipInfo, kMISel_GetDocumentFiles}) {
    SCOPED_TRACE(selector);
    RenewFactory();
    TestMediaLibrary media;
    Add(media);
    media.Control().SetClipNames("a;b");
    media.Control().SetAnswer(selector, kMIResult_OutOfMemory);
    Completions completions;
    Kiln::InterfaceRef<IMediaDocument> document = OpenAtOnce(completions);
    // Open itself returned 0 inside OpenAtOnce; the failure arrives through the completion,
    // because the module had already opened the document when the later step failed.
    EXPECT_EQ(completions.Results(), std::vector<int>{static_cast<int>(0xA00F0006u)});
    EXPECT_FALSE(document->GetClipCount().mValid);
    // Clips are read before files, and reading stops at the first failure. With clips a and b, a
    // failing GetClipInfo is called once; when the file list fails, both clips have been read,
    // which makes two.
    EXPECT_EQ(media.Control().GetCallCount(kMISel_GetClipInfo), selector == kMISel_GetClipInfo ? 1u : 2u);
    EXPECT_EQ(media.Control().GetCallCount(kMISel_CloseDocument), 1u);
    // The failed open has closed the document already, so destroying it must not send a second
    // close for the same document.
    document = nullptr;
    EXPECT_EQ(media.Control().GetCallCount(kMISel_CloseDocument), 1u);
    EXPECT_EQ(media.Control().GetLiveHostTexts(), 0u);
  }
}

TEST_F(MediaDocumentTest, AnOpenedDocumentOpensAgainAtOnceWithoutTheModule) {
  TestMediaLibrary media;
  Add(media);
  media.Control().SetDocumentFiles("/media/a.tmv", -1);
  Completions completions;
  Kiln::InterfaceRef<IMediaDocument> document = OpenAtOnce(completions);
  Kiln::SInt64 id = -1;
  // The same Completions is used again, so its results become 0 and 0: the second open runs its
  // completion too, inside the call, with the probe and open counts staying at 1. The file count
  // stays at 1 as well, so the list is not filled a second time.
  ASSERT_EQ(document->Open(completions.Completion(), id), 0);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(completions.Results(), (std::vector<int>{0, 0}));
  EXPECT_EQ(media.Control().GetCallCount(kMISel_ProbeDocument), 1u);
  EXPECT_EQ(media.Control().GetCallCount(kMISel_OpenDocument), 1u);
  EXPECT_EQ(Kiln::InterfaceRef<Wrenfold::IMediaFileOwner>(document)->GetFileCount().mValue, 1u);
  document = nullptr;
  EXPECT_EQ(media.Control().GetCallCount(kMISel_CloseDocument), 1u);
}

TEST_F(MediaDocumentTest, AnEmptyCompletionIsRefusedBeforeAnyModuleCall) {
  TestMediaLibrary media;
  Add(media);
  Kiln::SInt64 id = -1;
  // Both entry points refuse before they write the id, which is why it keeps its -1 through the
  // two calls.
  EXPECT_EQ(Wrenfold::CreateMediaDocumentFromFile("/media/a.tmv", 0)->Open(boost::function<void(int)>(), id), kFailure);
  EXPECT_EQ(Wrenfold::InitiateBrowseDirectory(Wrenfold::BrowseDirectoryCompletion(), id, "/"), kFailure);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(media.Control().GetCallCount(kMISel_ProbeDocument), 0u);
}

// A module that answers inside the open call and then fails the call: the answer stands, and no other
// module is asked.
TEST_F(MediaDocumentTest, AnOpenAnsweredInsideAFailingCallIsNotTriedAgain) {
  TestMediaLibrary first("testmedia_c"), second("testmedia");
  Add(first);
  Add(second);
  // The module still answers with success within the call, so the failing return value comes too
  // late to matter. OpenAtOnce expects 0 from Open, which shows that the call's failure is
  // dropped. Asking the second module here would risk completing the open twice.
  first.Control().SetAnswer(kMISel_OpenDocument, kMIResult_Failed);
  Completions completions;
  Kiln::InterfaceRef<IMediaDocument> document = OpenAtOnce(completions);
  EXPECT_EQ(completions.Results(), std::vector<int>{0});
  EXPECT_EQ(second.Control().GetCallCount(kMISel_ProbeDocument), 0u);
  EXPECT_TRUE(document->GetClipCount().mValid);
}

TEST_F(MediaDocumentTest, AFileNamedAfterItsListWasHandedOverIsIgnored) {
  TestMediaLibrary media;
  Add(media);
  media.Control().SetDocumentFiles("/media/a.tmv", -1);
  Completions completions;
  Kiln::InterfaceRef<IMediaDocument> document = OpenAtOnce(completions);
  // The list was finished during the open, so a module naming one more file must not change what
  // callers have already read as valid: the count stays 1 and index 1 stays empty.
  media.Control().AddFileLate("/media/late.tmv");
  const Kiln::InterfaceRef<Wrenfold::IMediaFileOwner> owner(document);
  EXPECT_EQ(owner->GetFileCount().mValue, 1u);
  EXPECT_FALSE(owner->GetFile(1));
  document = nullptr;
  // Nothing is left to inspect; the test is that a late call from the module can be made and
  // returns when its document no longer exists.
  media.Control().AddFileLate("/media/later.tmv");  // and after the document went
}

TEST_F(MediaDocumentTest, TheFileListStatesFollowTheAnnouncedCount) {
  struct Case {
    const char* mPaths;
    int32_t mAnnounced;
    Kiln::UInt64 mCount;
    Wrenfold::ValueState mState;
    bool mValid;
  };
  // With 5 files announced and 2 received the count reads 0, not 2: an incomplete list gives no
  // partial number, only its state. None of these rows fails the open, so a caller learns of a
  // short list from the state alone.
  const Case cases[] = {
      {"/m/a;/m/b;/m/c", -1, 3, Wrenfold::kValueState_Given, true},
      {"/m/a", 0, 1, Wrenfold::kValueState_Given, true},                 // a count of 0 completes at once
      {"/m/a;/m/b", 5, 0, Wrenfold::kValueState_Incomplete, false},      // announced more than came
      {"", -1, 0, Wrenfold::kValueState_NeverSet, false},                 // no file at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mPaths);
    RenewFactory();
    TestMediaLibrary media;
    Add(media);
    media.Control().SetDocumentFiles(c.mPaths, c.mAnnounced);
    Completions completions;
    Kiln::InterfaceRef<IMediaDocument> document = OpenAtOnce(completions);
    EXPECT_EQ(completions.Results(), std::vector<int>{0});
    const Wrenfold::OptionalValue<Kiln::UInt64> count = Kiln::InterfaceRef<Wrenfold::IMediaFileOwner>(document)->GetFileCount();
    EXPECT_EQ(count.mValue, c.mCount);
    EXPECT_EQ(count.mState, c.mState);
    EXPECT_EQ(static_cast<bool>(count.mValid), c.mValid);
    EXPECT_TRUE(document->GetClipCount().mValid);  // no clips, a valid empty list
    EXPECT_EQ(document->GetClipCount().mValue, 0u);
  }
}

// The module names the third file on its own thread while this thread reads the list.
TEST_F(MediaDocumentTest, TheFileListIsReadSafelyWhileTheModuleAddsToIt) {
  TestMediaLibrary media;
  Add(media);
  media.Control().SetDocumentFiles("/m/a;/m/b;/m/c", -1);
  media.Control().SetOpenMode(kTestMediaOpen_Later, kMIResult_None);
  // The module stops after naming /m/b and waits for ReleaseFiles, which fixes a moment at which
  // exactly two of the three files are known.
  media.Control().HoldFilesAfter(2);
  Kiln::InterfaceRef<IMediaDocument> document = Wrenfold::CreateMediaDocumentFromFile("/media/a.tmv", 0);
  const Kiln::InterfaceRef<Wrenfold::IMediaFileOwner> owner(document);
  Completions completions;
  Kiln::SInt64 id = 0;
  ASSERT_EQ(document->Open(completions.Completion(), id), 0);
  // The delivery needs a thread of its own because the files are held inside it; made from this
  // thread, it would wait for the ReleaseFiles call further down, which could then not be reached.
  std::thread module([&] { media.Control().DeliverOpen(kMIResult_None); });
  media.Control().WaitFilesHeld();

  // The count and the files follow different rules while the list grows: the count reads 0 and
  // invalid until the list is complete, while GetFile hands out what has come in, here indexes 0
  // and 1.
  const Wrenfold::OptionalValue<Kiln::UInt64> partial = owner->GetFileCount();
  EXPECT_EQ(partial.mValue, 0u);
  EXPECT_EQ(partial.mState, Wrenfold::kValueState_Incomplete);
  EXPECT_FALSE(partial.mValid);
  ASSERT_TRUE(owner->GetFile(1));  // the files received already answer
  EXPECT_EQ(owner->GetFile(1)->GetPath(), "/m/b");
  EXPECT_FALSE(owner->GetFile(2));

  media.Control().ReleaseFiles();
  while (!owner->GetFileCount().mValid) std::this_thread::yield();  // races the module's last file
  // The list can turn valid before the open's completion has run, so the results are safe to check
  // only after the delivering thread has ended.
  module.join();
  EXPECT_EQ(owner->GetFileCount().mValue, 3u);
  EXPECT_EQ(owner->GetFile(2)->GetPath(), "/m/c");
  EXPECT_EQ(completions.Results(), std::vector<int>{0});
}

TEST_F(MediaDocumentTest, DeleteOnDestroyRemovesTheFilesOnlyWhenAskedFor) {
  TempDir dir("wf-mdoc");
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove);
    RenewFactory();
    const std::string a = dir.Native(remove ? "r.tmv" : "k.tmv"), b = dir.Native(remove ? "r.idx" : "k.idx");
    // The unnamed streams close at the end of their statements, so both files are on disk before
    // the document is opened.
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    TestMediaLibrary media;
    Add(media);
    media.Control().SetDocumentFiles((a + ";" + b).c_str(), -1);
    Completions completions;
    Kiln::InterfaceRef<IMediaDocument> document = OpenAtOnce(completions, a);
    // Held beyond the document on purpose. Deletion is the document's act when it is destroyed and
    // does not wait for the last reference to a file, so with the option on, this reference
    // outlives the file on disk and its own Delete fails with a negative code.
    const Kiln::InterfaceRef<Wrenfold::IMediaFile> kept = Kiln::InterfaceRef<Wrenfold::IMediaFileOwner>(document)->GetFile(0);
    Kiln::InterfaceRef<Wrenfold::IMediaFileOwner>(document)->SetDeleteFilesOnDestroy(remove);
    document = nullptr;
    EXPECT_EQ(std::filesystem::exists(a), !remove);  // deleted even while another holder has it
    EXPECT_EQ(std::filesystem::exists(b), !remove);
    if (remove) {
      EXPECT_LT(kept->Delete(), 0);  // gone already
    }
  }
}

TEST_F(MediaDocumentTest, BrowsingListsDocumentsOfClaimedExtensionsAndTheFolders) {
  TestMediaLibrary media;
  Add(media);  // "tmv" and "tmw"
  TempDir dir("wf-browse");
  // Two names carry claimed extensions, one of them in capitals to show that case is ignored. The
  // folder sub.tmv has a claimed extension too, but must come back as a folder and not as a
  // document.
  for (const char* name : {"a.tmv", "b.TMW", "c.txt", "noextension"}) std::ofstream(dir.Native(name)) << name;
  std::filesystem::create_directory(dir.Native("sub.tmv"));

  Wrenfold::MediaDocumentList documents;
  std::vector<UTF8String> folders;
  // Starts at 1, which is neither success nor one of the negative codes, so a 0 afterwards proves
  // the completion was called.
  int result = 1;
  std::thread::id thread;
  Wrenfold::BrowseDirectoryCompletion completion = [&](Wrenfold::MediaDocumentList& inDocuments,
                                                       std::vector<UTF8String>& inFolders, int inResult) {
    // The lists arrive as references to the caller's vectors, so they are copied out to be checked
    // after the call has returned.
    documents = inDocuments;
    folders = inFolders;
    result = inResult;
    thread = std::this_thread::get_id();
  };
  Kiln::SInt64 id = 0;
  EXPECT_EQ(Wrenfold::InitiateBrowseDirectory(completion, id, dir.Native()), 0);
  // The id is positive although the completion has already run on this thread, unlike an open
  // finished at once, which gives 0. A positive browse id therefore doesn't mean that a result is
  // still to come.
  EXPECT_GT(id, 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(thread, std::this_thread::get_id());
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[0]->GetPath(), dir.Native("a.tmv"));
  EXPECT_EQ(documents[1]->GetPath(), dir.Native("b.TMW"));
  // Browsing goes by the extension and makes plain, unopened documents, so no module is probed and
  // the clip counts are not valid yet. Documents carry full paths, while folders are listed by
  // bare name.
  EXPECT_FALSE(documents[0]->GetClipCount().mValid);  // not opened
  EXPECT_EQ(folders, std::vector<UTF8String>{"sub.tmv"});
  EXPECT_EQ(media.Control().GetCallCount(kMISel_ProbeDocument), 0u);

  for (const std::string& notAFolder : {dir.Native("a.tmv"), dir.Native("missing")}) {
    // Each list gets one entry first, so that finding it empty shows the completion passed on
    // empty lists and was not simply skipped.
    documents.resize(1);
    folders.resize(1);
    result = 1;
    // The failure is reported twice, as the return value and to the completion. An open that no
    // module starts differs: it returns its code and leaves the completion uncalled.
    EXPECT_EQ(Wrenfold::InitiateBrowseDirectory(completion, id, notAFolder), static_cast<Kiln::SInt32>(0xA00F0004u));
    EXPECT_EQ(result, static_cast<int>(0xA00F0004u));
    EXPECT_TRUE(documents.empty());
    EXPECT_TRUE(folders.empty());
  }
}

TEST(MediaDocumentExtensionTest, TheExtensionIsTheLastDottedPartOfTheFileName) {
  // Letter case is kept, so TMV stays TMV. Of two dotted parts the last counts, giving gz for
  // a.tar.gz, and a dot in a folder name, as in /m.d/noextension, must not be taken for the
  // file's.
  const std::pair<const char*, const char*> cases[] = {
      {"/m/a.TMV", "TMV"}, {"/m/a.tar.gz", "gz"}, {"rel.mov", "mov"},
      {"/m/noextension", ""}, {"/m.d/noextension", ""}, {"/m/dot.", ""}, {"", ""},
  };
  for (const auto& [path, extension] : cases) EXPECT_EQ(Wrenfold::MediaDocumentExtensionOf(path), extension) << path;
}

TEST(LockPoolTest, EveryClassTurnsOverItsOwnPoolEvery64Objects) {
  std::vector<Kiln::CriticalSection*> drawn;
  // Draws 0 to 63 must give 64 different locks and draw 64 the first one again. Comparing draws
  // with each other, not with a fixed slot, keeps this true wherever the pool stood when the test
  // began.
  for (int i = 0; i < 65; ++i) drawn.push_back(&Wrenfold::LockPool::Draw(Wrenfold::LockPool::kMediaSDKSource));
  EXPECT_EQ(drawn[64], drawn[0]);
  EXPECT_EQ(std::set<Kiln::CriticalSection*>(drawn.begin(), drawn.end() - 1).size(), 64u);
  EXPECT_NE(&Wrenfold::LockPool::Draw(Wrenfold::LockPool::kMediaSDKStream), &Wrenfold::LockPool::Draw(Wrenfold::LockPool::kMediaSDKSource));

  std::vector<Kiln::InterfaceRef<MediaDocument>> documents;
  // The same turnover seen through documents: number 64 shares both its locks with number 0, while
  // neighbours differ. Locks are thus shared between objects, so code holding one document's lock
  // must not count on another document's being a different one.
  for (int i = 0; i < 65; ++i) documents.push_back(Concrete(Wrenfold::CreateMediaDocumentFromFile("/m/a.tmv", 0)));
  EXPECT_EQ(&wftest::WrenfoldProbe::DocumentLock(*documents[64]), &wftest::WrenfoldProbe::DocumentLock(*documents[0]));
  EXPECT_NE(&wftest::WrenfoldProbe::DocumentLock(*documents[1]), &wftest::WrenfoldProbe::DocumentLock(*documents[0]));
  EXPECT_EQ(&wftest::WrenfoldProbe::FileOwnerLock(*documents[64]), &wftest::WrenfoldProbe::FileOwnerLock(*documents[0]));
  // A document's own lock and the one for its file list differ, so holding one does not hold the
  // other.
  EXPECT_NE(&wftest::WrenfoldProbe::FileOwnerLock(*documents[0]), &wftest::WrenfoldProbe::DocumentLock(*documents[0]));
}

}  // namespace
}  // namespace wftest
