/*
 * Checks the string tokenizer and the console commands Ost.DumpImporterList and
 * Ost.PauseConformation. The command tests run a command by name through the registry and collect
 * each flush of its output stream as one piece, so that both the joined text and the places of the
 * flushes can be checked. The fixture starts the library before each command test and shuts it
 * down afterwards; the tokenizer test works without it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/AudioSourceQueue.h"
#include "hosting/StringTokenizer.h"
#include "hosting/filetypes/FakeMediaModule.h"
#include "kiln/ClassFactory.h"
#include "ost/IImporterFactory.h"
#include "wrenfold/Wrenfold.h"
#include "zepcore/Console.h"

namespace {

TEST(StringTokenizerTest, TokensWithAndWithoutMerging) {
  struct Case {
    UTF16String mText;
    UTF16String mDelimiters;
    bool mMerge;
    std::vector<UTF16String> mTokens;
  };
  // With merging, a run of delimiters separates once, so "a   b" gives two tokens; without it the
  // three blanks enclose two empty ones. A leading delimiter gives an empty first token even when
  // merging, while a trailing one adds nothing: "a;" is just "a". Each character of the delimiter
  // text separates by itself, so "*.ABC;*.ABD" split at "*." starts with two empty tokens, and the
  // semicolon stays in "ABC;".
  for (const Case& c : {
           Case{u"a   b", u" ", true, {u"a", u"b"}},
           Case{u" a", u" ", true, {u"", u"a"}},
           Case{u"a   b", u" ", false, {u"a", u"", u"", u"b"}},
           Case{u"*.ABC;*.ABD", u"*.", false, {u"", u"", u"ABC;", u"", u"ABD"}},
           Case{u"a;", u";", false, {u"a"}},
           Case{u"x", u" ", true, {u"x"}},
           Case{u"", u" ", true, {}},
       }) {
    SCOPED_TRACE(zepcore::UTF16ToUTF8(c.mText));
    StringTokenizer tokenizer(c.mText, c.mDelimiters, c.mMerge);
    std::vector<UTF16String> tokens;
    while (tokenizer.HasMoreTokens()) {
      UTF16String token;
      tokenizer.GetNextToken(token);
      tokens.push_back(token);
    }
    EXPECT_EQ(tokens, c.mTokens);
    // Filled beforehand, so that the check shows the call overwrites its output instead of leaving
    // it alone.
    UTF16String after = u"stale";
    tokenizer.GetNextToken(after);
    EXPECT_EQ(after, u"");  // exhausted: an empty token
  }
}

Ost::FileDesc Described(const UTF16String& description, const UTF16String& patterns) {
  Ost::FileDesc desc = wftest::Format(1, patterns, 0x8);
  desc.mDescription = description;
  return desc;
}

class ConsoleCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Wrenfold::Initialize(), 0); }
  void TearDown() override { Wrenfold::Shutdown(); }

  // Runs the command; every flush is one piece of the answer.
  std::vector<UTF16String> Run(const UTF16String& name, const UTF16String& argument) {
    std::vector<UTF16String> pieces;
    zepcore::console::OutputStream out([&](std::u16string_view text) { pieces.emplace_back(text); });
    // A fatal ASSERT cannot stand in a function that returns a value, so a false result is
    // recorded and the pieces are still returned.
    EXPECT_TRUE(zepcore::console::CommandRegistry::ExecuteCommand(name, argument, out));
    return pieces;
  }
  static UTF16String Joined(const std::vector<UTF16String>& pieces) {
    UTF16String text;
    for (const UTF16String& piece : pieces) text += piece;
    return text;
  }
};

TEST_F(ConsoleCommandsTest, DumpImporterListFullAndExtensionsOnly) {
  Kiln::InterfaceRef<Ost::IImporterFactory> factory(Kiln::CreateClassInstanceRef(Ost::kImporterFactoryClassID));
  factory->RegisterImporterModule(wftest::FakeMediaModule::Make(
      7, {Described(u"Both (*.abc,*.abd)", u"*.ABC;*.ABD"), Described(u"Nothing", u"")}));
  // A module without formats still gets its heading and its priority in both listings.
  factory->RegisterImporterModule(wftest::FakeMediaModule::Make(-3, {}));

  const UTF16String head = u"\r\n------------------------\r\nHalvard Importer List\r\n------------------------\r\n";
  // Both forms show the patterns split at "*.": "*.ABC;*.ABD" becomes "ABC;" and "ABD". The full
  // form puts a blank after each of them, the short form a line end, and the short form leaves the
  // descriptions out.
  const UTF16String full = head +
                           u"\r\nFake\r\nPriority = 7\r\n"
                           u"Description 1: Both (*.abc,*.abd)\r\nExtensions: ABC; ABD \r\n"
                           u"Description 2: Nothing\r\nExtensions: \r\n\r\n"
                           u"\r\nFake\r\nPriority = -3\r\n\r\n\r\n";
  const UTF16String extensions = head +
                                 u"\r\nFake\r\nPriority = 7\r\nExtensions: \r\nABC;\r\nABD\r\n\r\n"
                                 u"\r\nFake\r\nPriority = -3\r\nExtensions: \r\n\r\n\r\n";
  // A leading blank makes an empty first token.
  for (const char16_t* argument : {u"", u"xx", u"-x", u"y x", u" x"}) {
    SCOPED_TRACE(zepcore::UTF16ToUTF8(argument));
    EXPECT_EQ(Joined(Run(u"Ost.DumpImporterList", argument)), full);
  }
  // The first token alone selects the short form, in either case: "x  more" does, "xx" and "y x"
  // above do not.
  for (const char16_t* argument : {u"x", u"X", u"x  more"}) {
    SCOPED_TRACE(zepcore::UTF16ToUTF8(argument));
    const std::vector<UTF16String> pieces = Run(u"Ost.DumpImporterList", argument);
    EXPECT_EQ(Joined(pieces), extensions);
    for (const UTF16String& piece : pieces) EXPECT_TRUE(piece.ends_with(u"\r\n"));  // flushed line by line
  }
}

TEST_F(ConsoleCommandsTest, PauseConformationPausesOnlyForTrue) {
  Kiln::InterfaceRef<Ost::AudioSourceQueue> queue = Wrenfold::GetAudioSourceQueue();
  struct Case {
    UTF16String mArgument;
    bool mPaused;
  };
  // Only the exact text "true" pauses. Each other argument follows a "true", so its resume shows
  // as a change from paused to running and not as a state left over.
  for (const Case& c : {Case{u"true", true}, Case{u"true ", false}, Case{u"true", true}, Case{u"TRUE", false},
                        Case{u"true", true}, Case{u"1", false}, Case{u"true", true}, Case{u"", false}}) {
    SCOPED_TRACE(zepcore::UTF16ToUTF8(c.mArgument));
    // The one-element vector also demands that the answer comes in a single flush.
    EXPECT_EQ(Run(u"Ost.PauseConformation", c.mArgument),
              std::vector<UTF16String>{c.mPaused ? u"Pausing audio conformation\n" : u"Resuming audio conformation\n"});
    EXPECT_EQ(queue->IsPaused(), c.mPaused);
  }
}

}  // namespace
