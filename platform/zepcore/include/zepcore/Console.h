#pragma once
// The debug console: named commands that write to a stream of UTF-16 code units.
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zepcore/Strings.h"

namespace zepcore::console {

// libstdc++ has no char16_t streams; this is the console's own. Text is kept until Flush, which
// hands it to the sink; a stream without a sink keeps everything written (GetText).
class OutputStream {
 public:
  using Sink = std::function<void(std::u16string_view)>;

  OutputStream() = default;
  explicit OutputStream(Sink sink) : mSink(std::move(sink)) {}
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  OutputStream& operator<<(std::u16string_view text) {
    mText.append(text);
    return *this;
  }
  OutputStream& operator<<(const UTF16String& text) { return *this << std::u16string_view(text); }
  // A null pointer writes nothing.
  OutputStream& operator<<(const char16_t* text) {
    return text ? *this << std::u16string_view(text) : *this;
  }
  OutputStream& operator<<(char16_t c) {
    mText.push_back(c);
    return *this;
  }
  // Integers in decimal.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char16_t> && !std::same_as<T, char> &&
             !std::same_as<T, char8_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>)
  OutputStream& operator<<(T value) {
    if constexpr (std::is_signed_v<T>)
      return *this << utility::NumberToUTF16(static_cast<int64_t>(value));
    else
      return *this << utility::UnsignedToUTF16(static_cast<uint64_t>(value));
  }

  // Hands the text written since the last flush to the sink.
  void Flush();
  // Everything written and not handed to a sink.
  const UTF16String& GetText() const { return mText; }

 private:
  Sink mSink;
  UTF16String mText;
};

class Command {
 public:
  Command(UTF16String name, UTF16String help) : mName(std::move(name)), mHelp(std::move(help)) {}
  virtual ~Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Exceptions leave to the caller of the command.
  virtual void Execute(const UTF16String& argument, OutputStream& output) = 0;

  const UTF16String& GetName() const { return mName; }
  const UTF16String& GetHelp() const { return mHelp; }

 private:
  UTF16String mName;
  UTF16String mHelp;
};

// Makes a new command object holding copies of the registered name and help text.
using CommandFactory = std::function<std::unique_ptr<Command>(const UTF16String& name, const UTF16String& help)>;

class CommandRegistry {
 public:
  // Registering a name again replaces its help and factory and keeps its place. An empty name or an
  // empty factory is refused (false).
  static bool RegisterCommand(const UTF16String& name, const UTF16String& help, CommandFactory factory);
  // False when no command has the name.
  static bool UnregisterCommand(const UTF16String& name);
  static bool IsRegistered(const UTF16String& name);
  // The help text; empty when no command has the name.
  static UTF16String GetHelp(const UTF16String& name);
  // In order of first registration.
  static std::vector<UTF16String> GetCommandNames();

  // A new command object; null when the name is unknown or the factory made none.
  static std::unique_ptr<Command> CreateCommand(const UTF16String& name);
  // Makes the command and runs it once. False when there is no such command; exceptions of the
  // command or its factory pass through.
  static bool ExecuteCommand(const UTF16String& name, const UTF16String& argument, OutputStream& output);
};

}  // namespace zepcore::console
