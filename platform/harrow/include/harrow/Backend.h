#pragma once
// The back end as the importers reach it: the service that names the media cache folder, where
// importer-state files (and later conformed-audio and peak files) are kept.
//
// The folder is the setting WRENFOLD_MEDIA_CACHE_DIR; by default $XDG_CACHE_HOME/wrenfold/media-cache,
// else $HOME/.cache/wrenfold/media-cache. It is made when it is first asked for.
#include <vector>

#include "kiln/KilnUnknown.h"

namespace HW {

// The folder cannot be named or made.
constexpr Kiln::SInt32 kResult_NoMediaCacheFolder = static_cast<Kiln::SInt32>(0xA0110001u);

class IMediaCacheService : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{6C1E5A0B-3F4D-4B8E-9A27-D5E03C8B1F46}")

  // The folder without a trailing separator; 0, or kResult_NoMediaCacheFolder with the output untouched.
  virtual Kiln::SInt32 GetMediaCacheFolder(UTF16String& outFolder) = 0;
};

// --- file notification ---
// Paths that plug-ins report through the importer file manager suite.
class IFileNotificationService : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{3E9B6F21-7C4A-4D15-8B0E-2F6A91C5D740}")

  // Takes the path; answers 0.
  virtual Kiln::SInt32 NotifyFilePath(const UTF16String& inPath) = 0;
  // The last paths taken, oldest first, at most kRecentPathCount of them.
  static constexpr size_t kRecentPathCount = 64;
  virtual std::vector<UTF16String> GetRecentPaths() = 0;
};
// --- end of file notification ---

class IBackend : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{0B8F2D47-91C6-4E3A-B5D0-7A4C2E19F863}")

  virtual Kiln::InterfaceRef<IMediaCacheService> GetMediaCacheService() = 0;
  // The one service of the process.
  virtual Kiln::InterfaceRef<IFileNotificationService> GetFileNotificationService() = 0;
};

// The one back end of the process.
Kiln::InterfaceRef<IBackend> GetBackend();

}  // namespace HW
