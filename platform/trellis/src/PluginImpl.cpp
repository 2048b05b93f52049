/*
 * Ties a library path to at most one successful load. The first Load that works keeps a handle in
 * mLibrary, and later calls, those through GetEntryPoint included, reuse it. Title and match name
 * are cut from the path and open nothing. mLock guards the handle and the draw type; mFullPath is
 * const and is read without it.
 */
#include <cstdio>

#include "trellis/Plugin.h"

namespace Ost {
namespace {

// The file name without folder and without its last extension.
UTF16String FileStem(const UTF16String& inPath) {
  const size_t slash = inPath.find_last_of(u'/');
  UTF16String name = slash == UTF16String::npos ? inPath : inPath.substr(slash + 1);
  const size_t dot = name.find_last_of(u'.');
  // A leading dot is kept: /p/fx.v2.so gives fx.v2, while /p/.so stays .so instead of becoming
  // empty.
  if (dot != UTF16String::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace

Kiln::InterfaceRef<IPlugin> PluginImpl::Create(const UTF16String& inFullPath) {
  return Kiln::MakeRef<IPlugin, PluginImpl>(inFullPath);
}

PluginImpl::PluginImpl(const UTF16String& inFullPath) : mFullPath(inFullPath) {}

Kiln::Module PluginImpl::Load() {
  // Held through the opening, so a second caller waits and finds the handle the first one stored.
  Kiln::CriticalSectionLock lock(mLock, "PluginImpl::Load");
  if (mLibrary) return mLibrary;
  UTF8String error;
  Kiln::Module library = Kiln::Module::Open(zepcore::UTF16ToUTF8(mFullPath), &error);
  if (!library) {
    std::fprintf(stderr, "Trellis: cannot load plug-in %s: %s\n", zepcore::UTF16ToUTF8(mFullPath).c_str(),
                 error.c_str());
    // A failure is not remembered: the next call tries to open the library again.
    return {};
  }
  mLibrary = library;
  return library;
}

UTF16String PluginImpl::GetTitle() { return FileStem(mFullPath); }

Kiln::ImmutableString PluginImpl::GetMatchName() {
  return Kiln::ImmutableString::CreateDynamic(FileStem(mFullPath));
}

void* PluginImpl::GetEntryPoint(const UTF16String& inName) {
  Kiln::Module library = Load();
  if (!library) return nullptr;
  return library.GetEntryPoint(zepcore::UTF16ToUTF8(inName));
}

void PluginImpl::SetDrawType(Kiln::UInt32 inDrawType) {
  Kiln::CriticalSectionLock lock(mLock, "PluginImpl::SetDrawType");
  mDrawType = inDrawType;
}

Kiln::UInt32 PluginImpl::GetDrawType() const {
  Kiln::CriticalSectionLock lock(mLock, "PluginImpl::GetDrawType");
  return mDrawType;
}

bool PluginImpl::IsLoaded() const {
  Kiln::CriticalSectionLock lock(mLock, "PluginImpl::IsLoaded");
  return static_cast<bool>(mLibrary);
}

}  // namespace Ost
