#pragma once
// The back end as the importers and audio sources reach it: the service that names the media cache
// folder, where importer-state files and conformed-audio and peak files are kept; the preferences; the
// registry of cache files.
//
// The folder is the setting WRENFOLD_MEDIA_CACHE_DIR; by default $XDG_CACHE_HOME/wrenfold/media-cache,
// else $HOME/.cache/wrenfold/media-cache. It is made when it is first asked for.
#include <string_view>
#include <vector>

#include "harrow/IFileOwner.h"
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

// --- preferences ---
// The user's preferences the back end keeps. Each is a setting read on each question.
class IPreferences : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{814DDA28-5B41-4F12-B67A-7450BFA3191E}")

  // The boolean preference; a setting that is not an integer reads as false, a missing one as the default.
  virtual bool GetBool(std::string_view inKey, bool inDefault) = 0;
};

// Media cache files (conformed audio, peak files) go beside their media when the media's folder can
// be written, rather than into the media cache folder. Setting MEDIA_CACHE_FILES_SIDE_BY_SIDE
// (environment WRENFOLD_MEDIA_CACHE_FILES_SIDE_BY_SIDE), default 0.
inline constexpr std::string_view kPrefsMediaCacheFilesSideBySide = "MEDIA_CACHE_FILES_SIDE_BY_SIDE";
// --- end of preferences ---

// --- file registry ---
// The cache files the back end knows of, each under the key of what made it, with a value its maker
// updates. Owners are not kept alive by the registry.
class IFileRegistry : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{5A0E7C93-2B16-4F8D-9C41-E7D3B08A6F25}")

  struct Entry {
    Kiln::UInt64 mKey = 0;
    UTF16String mPath;
    Kiln::UInt32 mValue = 0;
  };

  // Records the path under the key (again: replaces the entry of the same key and path).
  virtual void RegisterFile(Kiln::UInt64 inKey, const UTF16String& inPath, IFileOwner* inOwner) = 0;
  // Sets the value of a registered path; an unknown one is ignored.
  virtual void UpdateFile(Kiln::UInt64 inKey, const UTF16String& inPath, Kiln::UInt32 inValue) = 0;
  // The entries of the key, in the order they were first registered.
  virtual std::vector<Entry> GetFiles(Kiln::UInt64 inKey) = 0;
  // The files of the media, whose release the registry asked for while they were being written, are
  // released now. The flag is the caller's; what the registry does next is its own.
  virtual void MediaFilesReleased(const UTF16String& inMediaPath, bool inFlag) = 0;
  // The media paths handed to MediaFilesReleased, oldest first.
  virtual std::vector<UTF16String> GetReleasedMedia() = 0;
};
// --- end of file registry ---

class IBackend : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{0B8F2D47-91C6-4E3A-B5D0-7A4C2E19F863}")

  virtual Kiln::InterfaceRef<IMediaCacheService> GetMediaCacheService() = 0;
  // The one service of the process.
  virtual Kiln::InterfaceRef<IFileNotificationService> GetFileNotificationService() = 0;
  virtual Kiln::InterfaceRef<IPreferences> GetPreferences() = 0;
  // The one registry of the process.
  virtual Kiln::InterfaceRef<IFileRegistry> GetFileRegistry() = 0;
};

// The one back end of the process.
Kiln::InterfaceRef<IBackend> GetBackend();

}  // namespace HW
