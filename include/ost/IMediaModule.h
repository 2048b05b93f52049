/*
 * Declares the abstract interface through which callers query a module's names, formats, priority
 * and abilities, then have it make the importer object for a file. Both list getters append, so
 * what the vector already holds stays in front of the new items. File types travel as signed
 * 32-bit numbers: 0xFFFF0000 becomes the text "-65536". The two creation overloads differ only in
 * the final flag, which the shorter one takes as false.
 */
#pragma once
// What the file-type server, the importer factory and the host see of an importer module.
#include <map>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "kiln/KilnUnknown.h"
#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/PixelRatio.h"

namespace HW::Deprecated {
class IMediaInfo;
}
namespace CL {
class BinaryData;
// The incomplete type is enough here: a shared_ptr captures its deleter when it is constructed, so
// passing one by value needs no definition.
class StillSequence;
}

namespace Ost {

// Code that fills or reads the format vector needs the full definition; this declaration only
// covers naming it in a reference.
struct FileDesc;

// A frame rectangle in pixels.
struct FrameRect {
  // The zero defaults give an unfilled rectangle defined edges instead of indeterminate ones.
  Kiln::SInt32 mLeft = 0;
  Kiln::SInt32 mTop = 0;
  Kiln::SInt32 mRight = 0;
  Kiln::SInt32 mBottom = 0;
};

using MetadataMap = std::map<UTF16String, UTF16String>;

class IMediaModule : public Kiln::KilnUnknown {
 public:
  // Callers built against this ID rely on the order of the virtual methods below; inserting or
  // moving one shifts the later slots.
  KILN_INTERFACE_ID("{D04F7E39-5CFD-42F3-B956-2B8787BC5E52}")

  virtual UTF16String GetMatchName() = 0;
  virtual UTF16String GetTitle() = 0;
  // Appends copies of the module's formats.
  virtual void GetSupportedFileTypes(std::vector<FileDesc>& ioFileTypes) = 0;
  // Appends each format's file type as signed decimal text.
  virtual void GetSupportedInstanceStrings(std::vector<UTF16String>& ioInstanceStrings) = 0;
  virtual Kiln::SInt32 GetPriority() = 0;
  virtual bool CheckPriority(Kiln::SInt32 inPriority) = 0;
  virtual Kiln::SInt32 GetDrawType() = 0;
  virtual bool HasSetup() = 0;
  // IImporterModulePrivate declares this method and IsNoFile with identical signatures, so a class
  // deriving from both interfaces answers both with one override each.
  virtual bool CanValidatePrefs() = 0;
  virtual bool IsNoFile() = 0;
  // Makes the importer object of a media file.
  virtual Kiln::SInt32 CreateMediaInfo(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo,
                                       const UTF16String& inPath, Kiln::SInt32 inFileType, CL::BinaryData& ioPrefs,
                                       MetadataMap& ioMetadata, const zepmediatypes::FrameRate& inFrameRate,
                                       const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
                                       const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                                       boost::shared_ptr<CL::StillSequence> inStillSequence, bool& ioPoolFlag,
                                       bool inFlag1, bool inFileFlag, bool inFlag2) = 0;
  // The same with flag 2 false.
  virtual Kiln::SInt32 CreateMediaInfo(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo,
                                       const UTF16String& inPath, Kiln::SInt32 inFileType, CL::BinaryData& ioPrefs,
                                       MetadataMap& ioMetadata, const zepmediatypes::FrameRate& inFrameRate,
                                       const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
                                       const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                                       boost::shared_ptr<CL::StillSequence> inStillSequence, bool& ioPoolFlag,
                                       bool inFlag1, bool inFileFlag) = 0;
};

}  // namespace Ost
