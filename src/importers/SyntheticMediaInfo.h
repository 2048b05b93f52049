#pragma once
// The road by which a no-file module's CreateMediaInfo makes generated media: a synthetic importer,
// its preferences read first when the module has a setup and none were given, then opened.
#include "calder/BinaryData.h"
#include "harrow/MediaInfo.h"
#include "ost/IImporterModulePrivate.h"
#include "ost/IMediaModule.h"

namespace Ost {

// The importer as outMediaInfo on success. A failure, and 0x20070003 from the preferences (the plug-in
// made a media file instead), come back with the importer released and the output as it was.
Kiln::SInt32 CreateSyntheticMediaInfo(const Kiln::InterfaceRef<IImporterModulePrivate>& inModule, bool inHasSetup,
                                      Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo,
                                      const UTF16String& inPath, Kiln::SInt32 inFileType, CL::BinaryData& ioPrefs,
                                      MetadataMap& ioMetadata, const zepmediatypes::FrameRate& inFrameRate,
                                      const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
                                      const zepmediatypes::PixelAspectRatio& inPixelAspectRatio, bool inFlag1);

}  // namespace Ost
