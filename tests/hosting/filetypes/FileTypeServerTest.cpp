// The file-type server: which lookups retry a byte-reversed type, how priorities and ties order the
// modules, the extension cache that is never invalidated, and the smallest signed type winning.
#include <functional>

#include <gtest/gtest.h>

#include "FakeMediaModule.h"
#include "hosting/FileTypeServer.h"
#include "wrenfold/plugin/WrenfoldImporter.h"
#include "zepcore/Contract.h"

namespace wftest {
namespace {

using Ost::FileTypeServer;
using ModuleRef = Kiln::InterfaceRef<Ost::IMediaModule>;

constexpr Kiln::SInt32 kTypeABCD = 0x41424344;  // 'ABCD'
constexpr Kiln::SInt32 kTypeDCBA = 0x44434241;  // the same bytes reversed

// Runs the path query and returns its type and module pairs in the order the server gave them.
std::vector<FileTypeServer::ModuleForType> ModulesFor(const FileTypeServer& server, const UTF16String& path) {
  // The junk entry proves the clearing: a query that only appended would make each size check one
  // too high and put a null module first.
  std::vector<FileTypeServer::ModuleForType> out{{1, ModuleRef()}};  // cleared by the query
  server.GetPriorityOrderedModulesByFilePath(path, out);
  return out;
}

// Drops the types and keeps bare pointers for identity checks. They own nothing, so the caller's
// module references must outlive the comparison.
std::vector<Ost::IMediaModule*> ModulesOnly(const std::vector<FileTypeServer::ModuleForType>& list) {
  std::vector<Ost::IMediaModule*> modules;
  for (const auto& entry : list) modules.push_back(entry.second.Get());
  return modules;
}

// One record is set up so that all nine questions answer yes for its exact type. A no for the
// reversed type can then only mean that the question does not retry.
TEST(FileTypeServerTest, OnlyModulePickingAndKindQuestionsRetryTheReversedType) {
  FileTypeServer server;
  // The no-file flag makes the synthetic question true. Priority 10 suits the three priority
  // questions: -1 takes the best, 10 matches exactly, and 11 leaves 10 as the next one down.
  const ModuleRef module = FakeMediaModule::Make(10, {Format(kTypeABCD, u"*.ABC")}, /*noFile*/ true);
  server.AddExtension(kTypeABCD, u".abc");
  server.AddCrossReference(kTypeABCD, 7, kImpFormat_AudioOnly | kImpFormat_AudioVideo | kImpFormat_Still | Wrenfold::kFileTypeFlag_CanWriteMetadata, module);

  // Each row wraps one server call as a yes or no question, so differing return types share the
  // same three checks below.
  struct Question {
    const char* mName;
    std::function<bool(Kiln::SInt32)> mAsk;
    bool mRetriesReversed;
  };
  const Question questions[] = {
      {"FindModuleByPriority -1", [&](Kiln::SInt32 t) { return server.FindModuleByPriority(t, -1).Get() != nullptr; }, true},
      {"FindModuleByPriority 10", [&](Kiln::SInt32 t) { return server.FindModuleByPriority(t, 10).Get() != nullptr; }, true},
      {"FindNextModuleByPriority", [&](Kiln::SInt32 t) { return server.FindNextModuleByPriority(t, 11).Get() != nullptr; }, true},
      {"ImporterIsStill", [&](Kiln::SInt32 t) { return server.ImporterIsStill(t); }, true},
      {"ImporterIsAudioOnly", [&](Kiln::SInt32 t) { return server.ImporterIsAudioOnly(t); }, true},
      {"ImporterIsAudioVideo", [&](Kiln::SInt32 t) { return server.ImporterIsAudioVideo(t); }, true},
      {"ImporterCanWriteMetaData", [&](Kiln::SInt32 t) { return server.ImporterCanWriteMetaData(t); }, false},
      {"ImporterIsSynthetic", [&](Kiln::SInt32 t) { return server.ImporterIsSynthetic(t); }, false},
      {"FindExtensionFromFileType", [&](Kiln::SInt32 t) { return server.FindExtensionFromFileType(t) == u".ABC"; }, false},
  };
  for (const Question& q : questions) {
    SCOPED_TRACE(q.mName);
    EXPECT_TRUE(q.mAsk(kTypeABCD));
    // Asking for 0x44434241 finds no record. A retrying question swaps the bytes to 0x41424344 and
    // finds the module; the others stop at the first miss.
    EXPECT_EQ(q.mAsk(kTypeDCBA), q.mRetriesReversed);
    // Neither 0x11223344 nor its reversal 0x44332211 is registered, so a retry must not turn this
    // into a match.
    EXPECT_FALSE(q.mAsk(0x11223344)) << "an unknown type";
  }
  EXPECT_EQ(server.FindFileTypeFromExtension(u".ABC"), kTypeABCD);
  EXPECT_EQ(ModulesFor(server, u"/m/clip.abc").size(), 1u) << "the path query itself never reverses";
}

TEST(FileTypeServerTest, AKnownRecordWithoutCrossReferencesIsUsedAsItIs) {
  FileTypeServer server;
  // The reversed type has a module; the exact type only an extension. The exact record wins and is empty.
  server.AddExtension(kTypeABCD, u".abc");
  // The reversed type carries all four flags and a module, so a wrong fallback would turn the
  // still, audio, metadata and module checks below true.
  server.AddCrossReference(kTypeDCBA, 1, kImpFormat_Still | kImpFormat_AudioOnly | kImpFormat_AudioVideo | Wrenfold::kFileTypeFlag_CanWriteMetadata, FakeMediaModule::Make(5, {}));
  EXPECT_FALSE(server.ImporterIsStill(kTypeABCD));
  EXPECT_FALSE(server.ImporterIsAudioOnly(kTypeABCD));
  EXPECT_FALSE(server.ImporterIsAudioVideo(kTypeABCD));
  EXPECT_FALSE(server.ImporterCanWriteMetaData(kTypeABCD));
  EXPECT_FALSE(server.ImporterIsSynthetic(kTypeABCD));
  EXPECT_FALSE(server.FindModuleByPriority(kTypeABCD, -1));
  // 100 is above the reversed type's module at 5, so the limit is not what makes this empty.
  EXPECT_FALSE(server.FindNextModuleByPriority(kTypeABCD, 100));
  // Confirms that the reversed record really holds data, so the empty answers above come from the
  // exact record being preferred.
  EXPECT_TRUE(server.ImporterIsStill(kTypeDCBA));
}

TEST(FileTypeServerTest, ExtensionLookupIgnoresCaseAndTheSmallestSignedTypeWins) {
  FileTypeServer server;
  server.AddExtension(0x7F000000, u".ABC");
  server.AddExtension(5, u".xyz");
  server.AddExtension(5, u".Abc");
  // As a signed value this is -65535, so the order is -65535, 5, 0x7F000000. Compared as unsigned
  // it would be the largest, and 5 would win for .abc.
  server.AddExtension(static_cast<Kiln::SInt32>(0xFFFF0001u), u".abc");  // negative
  EXPECT_EQ(server.FindFileTypeFromExtension(u".abc"), static_cast<Kiln::SInt32>(0xFFFF0001u));
  EXPECT_EQ(server.FindFileTypeFromExtension(u".ABC"), static_cast<Kiln::SInt32>(0xFFFF0001u));
  EXPECT_EQ(server.FindFileTypeFromExtension(u".XYZ"), 5);
  // Zero is the answer for an extension no type has registered.
  EXPECT_EQ(server.FindFileTypeFromExtension(u".none"), 0);
  EXPECT_EQ(server.FindExtensionFromFileType(5), u".XYZ") << "the first one, upper case";
}

// Covers two tie rules that point in opposite directions: lookups by type take the earliest of
// equal priorities, while the path query lists the latest first.
TEST(FileTypeServerTest, PriorityLookupsWalkDownwardsAndTheEarliestWinsTies) {
  FileTypeServer server;
  const ModuleRef high = FakeMediaModule::Make(10, {}), low = FakeMediaModule::Make(5, {});
  const ModuleRef lowTwin = FakeMediaModule::Make(5, {});
  server.AddCrossReference(kTypeABCD, 1, 0, high);
  server.AddCrossReference(kTypeABCD, 2, 0, low);
  server.AddCrossReference(kTypeABCD, 3, 0, lowTwin);
  EXPECT_EQ(server.FindModuleByPriority(kTypeABCD, -1).Get(), high.Get());
  EXPECT_EQ(server.FindModuleByPriority(kTypeABCD, 5).Get(), low.Get());
  // A priority must match exactly: 7 lies between the registered 10 and 5 and is not rounded to
  // either.
  EXPECT_FALSE(server.FindModuleByPriority(kTypeABCD, 7));
  // The search is strictly below the given value, so 10 skips the first module and reaches 5,
  // where the earlier of the twins is returned.
  EXPECT_EQ(server.FindNextModuleByPriority(kTypeABCD, 10).Get(), low.Get());
  EXPECT_FALSE(server.FindNextModuleByPriority(kTypeABCD, 5)) << "equal priorities are skipped";

  FileTypeServer tie;
  // Unlike the modules above, these two need patterns, because the path query also checks what
  // each module says it supports.
  const ModuleRef a = FakeMediaModule::Make(3, {Format(kTypeABCD, u"*.ABC")});
  const ModuleRef b = FakeMediaModule::Make(3, {Format(kTypeABCD, u"*.ABC")});
  tie.AddExtension(kTypeABCD, u".ABC");
  tie.AddCrossReference(kTypeABCD, 1, 0, a);
  tie.AddCrossReference(kTypeABCD, 2, 0, b);
  EXPECT_EQ(tie.FindModuleByPriority(kTypeABCD, -1).Get(), a.Get());
  EXPECT_EQ(ModulesOnly(ModulesFor(tie, u"x.abc")), (std::vector<Ost::IMediaModule*>{b.Get(), a.Get()}))
      << "the path query lists the later of equals first";
}

TEST(FileTypeServerTest, PathQueryOrdersByPriorityAndAsksEachModulesOwnPatterns) {
  FileTypeServer server;
  // Smaller than kTypeABCD, so the tie between the two entries of one module shows how types are
  // ordered.
  constexpr Kiln::SInt32 kOther = 0x100;
  const ModuleRef best = FakeMediaModule::Make(50, {Format(kTypeABCD, u"*.abc;*.ABD")});
  // The .abc pattern sits under kTypeABCD only, yet the module is also expected under kOther. The
  // check therefore accepts a match in any of the module's formats, not just the one for the type
  // being listed.
  const ModuleRef both = FakeMediaModule::Make(20, {Format(kOther, u"*.XYZ"), Format(kTypeABCD, u"*.ABD;*.Abc")});
  // With priority 99 it would head the list if the module's own patterns were not consulted.
  const ModuleRef stranger = FakeMediaModule::Make(99, {Format(kTypeABCD, u"*.QQQ")});
  server.AddExtension(kOther, u".abc");
  server.AddExtension(kTypeABCD, u".ABC");
  server.AddCrossReference(kTypeABCD, 1, 0, best);
  server.AddCrossReference(kTypeABCD, 2, 0, stranger);  // its type lists .ABC, its own patterns do not
  server.AddCrossReference(kTypeABCD, 3, 0, both);
  server.AddCrossReference(kOther, 3, 0, both);

  const auto list = ModulesFor(server, u"/media/Clip.AbC");
  // Four cross references are reachable through .ABC. Dropping the stranger leaves priority 50
  // under kTypeABCD, then priority 20 under kTypeABCD and under kOther.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].first, kTypeABCD);
  EXPECT_EQ(list[0].second.Get(), best.Get());
  // The module is listed once per type; of equal priorities the larger type (inserted later) comes first.
  EXPECT_EQ(list[1].first, kTypeABCD);
  EXPECT_EQ(list[2].first, kOther);
  EXPECT_EQ(list[1].second.Get(), both.Get());
  EXPECT_EQ(list[2].second.Get(), both.Get());

  EXPECT_TRUE(ModulesFor(server, u"/media/noextension").empty());
  // A trailing dot counts as having no extension.
  EXPECT_TRUE(ModulesFor(server, u"/media/clip.").empty());
}

TEST(FileTypeServerTest, AnAnswerFoundOnceIsKeptWhileAnEmptyOneIsNot) {
  FileTypeServer server;
  // The typed pointer is kept to read the question counter; the reference on the next line is what
  // keeps the object alive.
  auto* firstModule = new FakeMediaModule(10, {Format(kTypeABCD, u"*.ABC;*.XYZ;*.NEW")});
  const ModuleRef first(static_cast<Ost::IMediaModule*>(firstModule));
  server.AddExtension(kTypeABCD, u".ABC");
  server.AddCrossReference(kTypeABCD, 1, 0, first);
  ASSERT_EQ(ModulesFor(server, u"a.abc").size(), 1u);
  // The module supports .xyz, but no type has registered that extension yet, so the answer is
  // empty.
  EXPECT_TRUE(ModulesFor(server, u"a.xyz").empty()) << "nothing is cached for an empty answer";
  // Taken after both queries, so that only questions asked by the next lookup could raise it.
  const int questions = firstModule->mFormatQuestions;
  // A different file name and letter case still hit the stored answer, so it is kept per extension
  // rather than per path.
  EXPECT_EQ(ModulesFor(server, u"b.ABC").size(), 1u);
  EXPECT_EQ(firstModule->mFormatQuestions, questions) << "served from the cache";

  // Registered later: not in the cached answer, but in answers not yet cached.
  const ModuleRef later = FakeMediaModule::Make(90, {Format(kTypeABCD, u"*.ABC;*.XYZ;*.NEW")});
  server.AddExtension(kTypeABCD, u".xyz");
  server.AddExtension(kTypeABCD, u".new");
  server.AddCrossReference(kTypeABCD, 2, 0, later);
  EXPECT_EQ(ModulesOnly(ModulesFor(server, u"c.abc")), std::vector<Ost::IMediaModule*>{first.Get()});
  // This extension was asked about before and gave nothing. Had that empty answer been stored,
  // both modules would be missing here.
  EXPECT_EQ(ModulesOnly(ModulesFor(server, u"c.xyz")), (std::vector<Ost::IMediaModule*>{later.Get(), first.Get()}));
  EXPECT_EQ(ModulesOnly(ModulesFor(server, u"c.new")), (std::vector<Ost::IMediaModule*>{later.Get(), first.Get()}));
}

TEST(FileTypeServerTest, AnEmptyModuleBreaksTheContractAndIsNotAdded) {
  FileTypeServer server;
  // Must exist before the bad call so that the broken contract is recorded for the checks below.
  zepcore::contract::ScopedRecordingSink reports;
  // Makes the type and extension known, so the empty answers at the end come from the refused
  // cross reference and not from an unknown type.
  server.AddExtension(kTypeABCD, u".ABC");
  server.AddCrossReference(kTypeABCD, 1, 0x10, ModuleRef());
  // Stops the test when nothing was recorded, since front() on an empty list is undefined.
  ASSERT_GE(reports.Count(), 1u);
  EXPECT_EQ(reports.Reports().front().mCondition, "inModule != NULL");
  EXPECT_EQ(reports.Reports().front().mKind, zepcore::contract::Kind::Input);
  EXPECT_FALSE(server.ImporterIsStill(kTypeABCD));
  EXPECT_TRUE(ModulesFor(server, u"x.abc").empty());
}

}  // namespace
}  // namespace wftest
