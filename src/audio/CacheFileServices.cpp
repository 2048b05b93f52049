/*
 * Finds the services and folders that cache files depend on, and claims new file names. The two
 * lookups that return references throw when something is missing, while the folder functions
 * answer a failure result and leave the output string as it was. SideBySideCacheFolder hands over
 * to MediaCacheFolder for the last index it knows. ReserveUniqueFile turns a base name into an
 * empty file on disk, which holds the name for its creator.
 */
#include "audio/CacheFileServices.h"

#include "kiln/ClassFactory.h"
#include "kiln/File.h"
#include "kiln/PathUtils.h"

namespace Ost {

Kiln::InterfaceRef<IMediaAcceleratorDatabase> MediaAcceleratorDatabaseRef() {
  Kiln::InterfaceRef<IMediaAcceleratorDatabase> database(
      Kiln::CreateClassInstanceRef(kMediaAcceleratorDatabaseClassID));
  if (!database) throw Kiln::NullInterfaceException();
  return database;
}

Kiln::InterfaceRef<HW::IFileRegistry> FileRegistryRef() {
  Kiln::InterfaceRef<HW::IBackend> backend = HW::GetBackend();
  if (!backend) throw Kiln::NullInterfaceException();
  Kiln::InterfaceRef<HW::IFileRegistry> registry = backend->GetFileRegistry();
  if (!registry) throw Kiln::NullInterfaceException();
  return registry;
}

Kiln::SInt32 MediaCacheFolder(UTF16String& outFolder) {
  Kiln::InterfaceRef<HW::IBackend> backend = HW::GetBackend();
  Kiln::InterfaceRef<HW::IMediaCacheService> service = backend ? backend->GetMediaCacheService() : nullptr;
  if (!service) return zepcore::kResult_Failure;
  UTF16String folder;
  const Kiln::SInt32 result = service->GetMediaCacheFolder(folder);
  if (result >= 0) outFolder = Kiln::PathUtils::AddTrailingSlash(folder);
  return result;
}

Kiln::SInt32 SideBySideCacheFolder(const UTF16String& inMediaPath, Kiln::UInt32 inIndex, UTF16String& outFolder) {
  bool sideBySide = false;
  if (!inMediaPath.empty() && Kiln::PathUtils::ExistsOnDisk(inMediaPath)) {
    Kiln::InterfaceRef<HW::IBackend> backend = HW::GetBackend();
    Kiln::InterfaceRef<HW::IPreferences> preferences = backend ? backend->GetPreferences() : nullptr;
    // A missing back end or missing preferences count as the preference being off, so index 0 then
    // means the media cache folder.
    sideBySide = preferences && preferences->GetBool(HW::kPrefsMediaCacheFilesSideBySide, false);
  }
  if (sideBySide && inIndex == 0) {
    outFolder = Kiln::PathUtils::GetDrivePart(inMediaPath) + Kiln::PathUtils::GetFullDirectoryPart(inMediaPath);
    return 0;
  }
  if (inIndex == (sideBySide ? 1u : 0u)) return MediaCacheFolder(outFolder);
  return -1;
}

UTF16String RateText(zepmediatypes::FrameRate inRate) {
  const double value = inRate.GetValue();
  // A rate of zero or below gives "0", since a negative double has no defined conversion to an
  // unsigned integer.
  return zepcore::utility::UnsignedToUTF16(value > 0 ? static_cast<Kiln::UInt64>(value) : 0);
}

Kiln::SInt32 ReserveUniqueFile(const UTF16String& inBase, const std::function<bool(const UTF16String&)>& inTaken,
                               UTF16String& outPath) {
  for (Kiln::UInt32 attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
    const UTF16String path = Kiln::PathUtils::MakeUniqueFilename(inBase, attempt);
    // This check only passes over names known to be in use; kDisposition_CreateNew below decides
    // who gets one.
    if (Kiln::PathUtils::ExistsOnDisk(path) || (inTaken && inTaken(path))) continue;
    Kiln::File reservation;
    const Kiln::SInt32 result = reservation.Create(path, Kiln::File::kAccess_ReadWrite, Kiln::File::kShare_None,
                                                   Kiln::File::kDisposition_CreateNew, 1, false);
    // Another creator took the name since the check above, so the next candidate is tried; a
    // different failure ends the search at once.
    if (result == Kiln::kFileResult_AlreadyExists) continue;
    if (result < 0) return result;
    outPath = path;
    return 0;
  }
  return Kiln::kFileResult_AlreadyExists;
}

}  // namespace Ost
