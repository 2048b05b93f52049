/*
 * Checks a process-wide registry that maps command names to help text and factories, and the
 * stream that commands write to. Executing a name makes a command through its factory, hands it
 * the argument and the caller's stream, and lets its exceptions pass. Two small commands make the
 * outcome visible: one echoes what it was built with, the other throws. Since registrations
 * outlive a test, each test uses its own names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "zepcore/Console.h"

using zepcore::console::Command;
using zepcore::console::CommandRegistry;
using zepcore::console::OutputStream;

namespace {

// Writes its name, help and argument, so a test sees which registration made it.
class EchoCommand : public Command {
 public:
  using Command::Command;
  // The bars keep the three parts apart in the output. Flushing a stream that has no sink leaves
  // its text in place, so the tests can still read it with GetText.
  void Execute(const UTF16String& argument, OutputStream& output) override {
    output << GetName() << u"|" << GetHelp() << u"|" << argument;
    output.Flush();
  }
};

// Serves both to test exceptions and as a first registration whose use after being replaced could
// not go unnoticed.
class ThrowingCommand : public Command {
 public:
  using Command::Command;
  void Execute(const UTF16String&, OutputStream&) override { throw std::runtime_error("console"); }
};

// Gives a factory for T that passes on the name and help it is called with, so a command reports
// the values of its own registration.
template <class T>
zepcore::console::CommandFactory FactoryOf() {
  return [](const UTF16String& name, const UTF16String& help) { return std::make_unique<T>(name, help); };
}

// Each case uses its own names: the registry is process-wide.
TEST(ConsoleCommandTest, RegisterLookUpAndExecute) {
  ASSERT_TRUE(CommandRegistry::RegisterCommand(u"Test.Echo", u"Test.Echo <text>", FactoryOf<EchoCommand>()));
  EXPECT_TRUE(CommandRegistry::IsRegistered(u"Test.Echo"));
  EXPECT_EQ(CommandRegistry::GetHelp(u"Test.Echo"), u"Test.Echo <text>");

  OutputStream output;
  EXPECT_TRUE(CommandRegistry::ExecuteCommand(u"Test.Echo", u"a b", output));
  EXPECT_EQ(output.GetText(), u"Test.Echo|Test.Echo <text>|a b");

  // Unknown names, and names that differ only in case, are not commands.
  OutputStream untouched;
  EXPECT_FALSE(CommandRegistry::ExecuteCommand(u"test.echo", u"", untouched));
  EXPECT_FALSE(CommandRegistry::IsRegistered(u"Test.Missing"));
  EXPECT_EQ(CommandRegistry::CreateCommand(u"Test.Missing"), nullptr);
  EXPECT_TRUE(untouched.GetText().empty());

  // An empty name or a missing factory is refused with false, and the refused name must not appear
  // in the registry.
  EXPECT_FALSE(CommandRegistry::RegisterCommand(u"", u"help", FactoryOf<EchoCommand>()));
  EXPECT_FALSE(CommandRegistry::RegisterCommand(u"Test.NoFactory", u"help", nullptr));
  EXPECT_FALSE(CommandRegistry::IsRegistered(u"Test.NoFactory"));
}

TEST(ConsoleCommandTest, RegisteringAgainReplacesInPlace) {
  // The first registration throws when run. If replacing changed only the help text and kept the
  // old factory, the execution below would fail.
  ASSERT_TRUE(CommandRegistry::RegisterCommand(u"Test.First", u"old", FactoryOf<ThrowingCommand>()));
  ASSERT_TRUE(CommandRegistry::RegisterCommand(u"Test.Second", u"second", FactoryOf<EchoCommand>()));
  ASSERT_TRUE(CommandRegistry::RegisterCommand(u"Test.First", u"new", FactoryOf<EchoCommand>()));

  std::vector<UTF16String> names = CommandRegistry::GetCommandNames();
  auto first = std::find(names.begin(), names.end(), u"Test.First");
  auto second = std::find(names.begin(), names.end(), u"Test.Second");
  ASSERT_NE(first, names.end());
  ASSERT_NE(second, names.end());
  // These iterators point into one vector, so comparing them compares positions: the replaced
  // command keeps its place ahead of the second one.
  EXPECT_LT(first, second);
  EXPECT_EQ(std::count(names.begin(), names.end(), u"Test.First"), 1);

  OutputStream output;
  EXPECT_TRUE(CommandRegistry::ExecuteCommand(u"Test.First", u"x", output));
  EXPECT_EQ(output.GetText(), u"Test.First|new|x");

  EXPECT_TRUE(CommandRegistry::UnregisterCommand(u"Test.First"));
  // The second removal finds nothing and says so with false.
  EXPECT_FALSE(CommandRegistry::UnregisterCommand(u"Test.First"));
  EXPECT_FALSE(CommandRegistry::IsRegistered(u"Test.First"));
  // The registry is process-wide: leave no command behind for a later run of this test.
  EXPECT_TRUE(CommandRegistry::UnregisterCommand(u"Test.Second"));
}

TEST(ConsoleCommandTest, CommandExceptionsReachTheCaller) {
  ASSERT_TRUE(CommandRegistry::RegisterCommand(u"Test.Throw", u"", FactoryOf<ThrowingCommand>()));
  OutputStream output;
  // The original exception type must arrive, so the registry may neither swallow it nor turn it
  // into a false result.
  EXPECT_THROW(CommandRegistry::ExecuteCommand(u"Test.Throw", u"", output), std::runtime_error);
}

TEST(ConsoleCommandTest, OutputStreamFormatsAndFlushesToItsSink) {
  UTF16String received;
  int flushes = 0;
  // The sink counts its calls as well as collecting text, which shows when the stream passes its
  // text on and not just what it passes.
  OutputStream output([&](std::u16string_view text) {
    received.append(text);
    ++flushes;
  });
  // A null string pointer writes nothing, so the line break follows the number directly.
  const char16_t* none = nullptr;
  // The values sit at the limits: 4294967295 must not turn into -1, and a space must go out as a
  // character and not as its code. The lowest 64-bit value is written as a subtraction because its
  // positive counterpart does not fit the signed type.
  output << u"Priority = " << -42 << u' ' << 4294967295u << u' ' << int64_t{-9223372036854775807 - 1} << none
         << UTF16String(u"\r\n");
  // Writing only gathers text; the sink must not be called before Flush.
  EXPECT_EQ(flushes, 0);
  output.Flush();
  EXPECT_EQ(received, u"Priority = -42 4294967295 -9223372036854775808\r\n");
  // With a sink, flushing hands the text over and empties the stream, so the next flush does not
  // send it twice.
  EXPECT_TRUE(output.GetText().empty());
  output.Flush();  // nothing new: the sink is not called
  EXPECT_EQ(flushes, 1);
}

}  // namespace
