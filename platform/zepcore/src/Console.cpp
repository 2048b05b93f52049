/*
 * Keeps a process-wide list of named console commands and runs them, and hands buffered output
 * text to a sink. Registering stores a factory with its name and help text; executing looks up the
 * name, builds a new command through the factory and runs it on the caller's thread. One mutex
 * guards the list and is released before a factory or command runs.
 */
#include "zepcore/Console.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "zepcore/ScopedLock.h"

namespace zepcore::console {

// The buffer is emptied before the sink runs, so text the sink adds to this stream lands in a
// fresh buffer and is not sent twice. With no sink the text stays buffered.
void OutputStream::Flush() {
  if (!mSink || mText.empty()) return;
  UTF16String text;
  text.swap(mText);
  mSink(text);
}

namespace {

struct Entry {
  UTF16String mName;
  UTF16String mHelp;
  CommandFactory mFactory;
};

struct Registry {
  std::mutex mMutex;
  std::vector<Entry> mEntries;  // registration order; few commands, so a linear search

  // The caller must hold mMutex, and the pointer is good only until the list next changes, since
  // growth or erasure can move entries.
  Entry* Find(const UTF16String& name) {
    auto it = std::find_if(mEntries.begin(), mEntries.end(), [&](const Entry& e) { return e.mName == name; });
    return it == mEntries.end() ? nullptr : &*it;
  }
};

// Never destroyed: commands may be looked up from static destructors of other libraries.
Registry& TheRegistry() {
  static Registry* sRegistry = new Registry();
  return *sRegistry;
}

}  // namespace

bool CommandRegistry::RegisterCommand(const UTF16String& name, const UTF16String& help, CommandFactory factory) {
  if (name.empty() || !factory) return false;
  Registry& registry = TheRegistry();
  CommandFactory replaced;  // destroyed after the lock: it may own anything
  ScopedLock lock(registry.mMutex, "CommandRegistry::RegisterCommand");
  // A name already present keeps its place in the list; only its help and factory change.
  if (Entry* entry = registry.Find(name)) {
    entry->mHelp = help;
    replaced = std::exchange(entry->mFactory, std::move(factory));
  } else {
    registry.mEntries.push_back(Entry{name, help, std::move(factory)});
  }
  return true;
}

bool CommandRegistry::UnregisterCommand(const UTF16String& name) {
  Registry& registry = TheRegistry();
  // Outlives the lock for the same reason as the replaced factory in RegisterCommand.
  CommandFactory removed;
  ScopedLock lock(registry.mMutex, "CommandRegistry::UnregisterCommand");
  auto it = std::find_if(registry.mEntries.begin(), registry.mEntries.end(),
                         [&](const Entry& e) { return e.mName == name; });
  if (it == registry.mEntries.end()) return false;
  removed = std::move(it->mFactory);
  registry.mEntries.erase(it);
  return true;
}

bool CommandRegistry::IsRegistered(const UTF16String& name) {
  Registry& registry = TheRegistry();
  ScopedLock lock(registry.mMutex, "CommandRegistry::IsRegistered");
  return registry.Find(name) != nullptr;
}

UTF16String CommandRegistry::GetHelp(const UTF16String& name) {
  Registry& registry = TheRegistry();
  ScopedLock lock(registry.mMutex, "CommandRegistry::GetHelp");
  const Entry* entry = registry.Find(name);
  return entry ? entry->mHelp : UTF16String();
}

std::vector<UTF16String> CommandRegistry::GetCommandNames() {
  Registry& registry = TheRegistry();
  ScopedLock lock(registry.mMutex, "CommandRegistry::GetCommandNames");
  std::vector<UTF16String> names;
  names.reserve(registry.mEntries.size());
  for (const Entry& entry : registry.mEntries) names.push_back(entry.mName);
  return names;
}

std::unique_ptr<Command> CommandRegistry::CreateCommand(const UTF16String& name) {
  // A copy, because once the lock is gone another thread may erase the entry or make the vector
  // move it.
  Entry copy;
  {
    Registry& registry = TheRegistry();
    ScopedLock lock(registry.mMutex, "CommandRegistry::CreateCommand");
    const Entry* entry = registry.Find(name);
    if (!entry) return nullptr;
    copy = *entry;
  }
  // Outside the lock: a factory or command may use the registry itself.
  return copy.mFactory(copy.mName, copy.mHelp);
}

bool CommandRegistry::ExecuteCommand(const UTF16String& name, const UTF16String& argument, OutputStream& output) {
  std::unique_ptr<Command> command = CreateCommand(name);
  // Also the case when the factory itself yields no command.
  if (!command) return false;
  command->Execute(argument, output);
  return true;
}

}  // namespace zepcore::console
