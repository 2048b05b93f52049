#pragma once
// What the audio sources with cache files (conformed audio, peak files) ask of the back end and the
// media accelerator database, and how they reserve a new file name, in one place.
#include <functional>

#include "harrow/Backend.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "zepmediatypes/FrameRate.h"

namespace Ost {

// Both throw Kiln::NullInterfaceException when the database, the back end or its registry is missing.
Kiln::InterfaceRef<IMediaAcceleratorDatabase> MediaAcceleratorDatabaseRef();
Kiln::InterfaceRef<HW::IFileRegistry> FileRegistryRef();

// The back end's media cache folder with a trailing separator; the service's failure otherwise.
Kiln::SInt32 MediaCacheFolder(UTF16String& outFolder);
// With the side-by-side preference on and the media on disk, index 0 is the media's folder and index 1
// the media cache folder; otherwise index 0 is the media cache folder. -1 past the last.
Kiln::SInt32 SideBySideCacheFolder(const UTF16String& inMediaPath, Kiln::UInt32 inIndex, UTF16String& outFolder);

// The rate truncated to a whole number, in decimal: the rate in cache file names and kinds.
UTF16String RateText(zepmediatypes::FrameRate inRate);

// Makes an empty file under the first free candidate of inBase (Kiln::PathUtils::MakeUniqueFilename,
// at most kUniqueNameAttempts of them); a candidate for which inTaken answers true is passed over. The
// file is created only when it does not exist, so that of two creators of one name only one gets it;
// when every candidate is taken, none is overwritten and the answer is Kiln::kFileResult_AlreadyExists.
Kiln::SInt32 ReserveUniqueFile(const UTF16String& inBase, const std::function<bool(const UTF16String&)>& inTaken,
                               UTF16String& outPath);

// Candidates for a new name in one folder before the folder is given up.
inline constexpr Kiln::UInt32 kUniqueNameAttempts = 10001;

}  // namespace Ost
