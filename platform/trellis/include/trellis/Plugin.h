#pragma once
// The record of one plug-in library. The record loads the library on demand and keeps it loaded for
// as long as it lives, so entry points, suites and class data that point into the library stay valid
// after the handles handed out by Load are gone.
#include "kiln/CriticalSection.h"
#include "kiln/ImmutableString.h"
#include "kiln/KilnUnknown.h"
#include "trellis/Module.h"

namespace Ost {

class IPlugin : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{64AC1DCE-3D69-4870-987A-E7D66C5874D1}")

  // A counted handle of the loaded library; empty when it cannot be loaded.
  virtual Kiln::Module Load() = 0;
  virtual UTF16String GetFullPath() = 0;
  // The name shown in crash reports.
  virtual UTF16String GetTitle() = 0;
  // UTF-8.
  virtual Kiln::ImmutableString GetMatchName() = 0;
  // Loads the library when needed; null when it cannot be loaded or exports no such name.
  virtual void* GetEntryPoint(const UTF16String& inName) = 0;
  // The draw type of the module that serves the library.
  virtual void SetDrawType(Kiln::UInt32 inDrawType) = 0;
};

class PluginImpl final : public IPlugin {
  KILN_IMPLEMENT_UNKNOWN(IPlugin)

 public:
  // The path must be absolute for the library to load; a relative one makes a record that never loads.
  static Kiln::InterfaceRef<IPlugin> Create(const UTF16String& inFullPath);

  explicit PluginImpl(const UTF16String& inFullPath);

  Kiln::Module Load() override;
  UTF16String GetFullPath() override { return mFullPath; }
  // Title and match name are the file name without its extension: the SDK has no record in which a
  // plug-in could name itself.
  UTF16String GetTitle() override;
  Kiln::ImmutableString GetMatchName() override;
  void* GetEntryPoint(const UTF16String& inName) override;
  void SetDrawType(Kiln::UInt32 inDrawType) override;

  Kiln::UInt32 GetDrawType() const;
  // True once the library was loaded by this record.
  bool IsLoaded() const;

 private:
  const UTF16String mFullPath;
  mutable Kiln::CriticalSection mLock;
  Kiln::Module mLibrary;  // guarded by mLock; set by the first successful Load
  Kiln::UInt32 mDrawType = 0;
};

}  // namespace Ost
