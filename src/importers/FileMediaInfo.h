#pragma once
// The file road of an importer module's CreateMediaInfo, for the module classes of the hosting, which
// do not see the file importer itself.
#include "harrow/MediaInfo.h"
#include "ost/IImporterModulePrivate.h"
#include "ost/IMediaModule.h"

namespace Ost {

// A file importer made with the module and opened on the path: the plug-in's preferences are asked for
// first when the module has a setup, no preferences are given and flag 1 is false; a module without
// a setup opens with none. Failures are answered unchanged and leave the output alone, as does
// 0x20070003 from the preferences call.
Kiln::SInt32 CreateFileMediaInfo(const Kiln::InterfaceRef<IImporterModulePrivate>& inModule,
                                 Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo, const UTF16String& inPath,
                                 Kiln::SInt32 inFileType, CL::BinaryData& ioPrefs, MetadataMap& ioMetadata,
                                 const zepmediatypes::FrameRate& inFrameRate, const zepmediatypes::FrameRate& inAudioRate,
                                 const FrameRect& inFrameRect, const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                                 boost::shared_ptr<CL::StillSequence> inStillSequence, bool& ioPoolFlag, bool inFlag1,
                                 bool inFlag2);

}  // namespace Ost
