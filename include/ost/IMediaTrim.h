#pragma once
// What the back end may ask an importer to do with its media files besides reading them: work out
// their sizes, trim, save and copy them.
#include "kiln/KilnUnknown.h"
#include "zepmediatypes/TickTime.h"

namespace CL {
class BinaryData;
}
namespace HW {
class IProject;
namespace Deprecated {
class IMedia;
}
}  // namespace HW

namespace Ost {

// The caller's progress function of a trim, copy or save: the fraction done; false asks to cancel.
using ImportProgressFunction = bool (*)(float inFraction, void* inContext);

class IMediaTrim : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{33657E8F-BBA6-419F-A039-E85762A7F52B}")

  // The module's capabilities.
  virtual bool CanCalcSizes() = 0;
  virtual bool CanTrim() = 0;
  virtual bool CanSave() = 0;
  virtual bool CanCopy() = 0;

  // Saves the media to a new path through the plug-in (version 8 plug-ins only); on success the
  // importer stands for the saved file.
  virtual Kiln::SInt32 SaveMediaFile(const CL::BinaryData& inPrefs, const UTF16String& inSourcePath,
                                     const UTF16String& inDestinationPath, bool inFlag,
                                     ImportProgressFunction inProgress, void* inContext) = 0;
  virtual Kiln::SInt32 GetSizeOnDisk(const CL::BinaryData& inPrefs, Kiln::UInt64& outSize) = 0;
  virtual Kiln::SInt32 EstimateTrimmedSize(const CL::BinaryData& inPrefs, const zepmediatypes::TickTime& inStart,
                                           const zepmediatypes::TickTime& inDuration, Kiln::UInt64& outSize) = 0;
  // The destination may come back changed when the plug-in copies.
  virtual Kiln::SInt32 CopyFile(const CL::BinaryData& inPrefs, UTF16String& ioDestinationPath,
                                ImportProgressFunction inProgress, void* inContext) = 0;
  virtual Kiln::SInt32 Trim(Kiln::InterfaceRef<HW::IProject> inProject,
                            Kiln::InterfaceRef<HW::Deprecated::IMedia> inMedia, UTF16String inDestinationPath,
                            const zepmediatypes::TickTime& inStart, const zepmediatypes::TickTime& inDuration,
                            const CL::BinaryData& inPrefs, bool inVideo, bool inSecond,
                            ImportProgressFunction inProgress, void* inContext) = 0;
  // Moves the range to points the plug-in can cut at; false when it cannot be trimmed.
  virtual bool GetTrimInfo(Kiln::InterfaceRef<Kiln::KilnUnknown> inContext,
                           Kiln::InterfaceRef<HW::Deprecated::IMedia> inMedia, const CL::BinaryData& inPrefs,
                           bool inVideo, bool inSecond, zepmediatypes::TickTime& ioStart,
                           zepmediatypes::TickTime& ioDuration) = 0;
  virtual bool CanTrimMedia(Kiln::InterfaceRef<Kiln::KilnUnknown> inContext,
                            Kiln::InterfaceRef<HW::Deprecated::IMedia> inMedia, const CL::BinaryData& inPrefs,
                            bool inVideo, bool inSecond) = 0;
  virtual UTF16String GetTrimmedStillSequencePath(Kiln::InterfaceRef<HW::Deprecated::IMedia> inMedia,
                                                  const UTF16String& inFileName,
                                                  const zepmediatypes::TickTime& inStart) = 0;
  // Hands the fraction to the progress function of the operation under way; nothing without one.
  virtual void ReportProgress(float inFraction) = 0;
};

}  // namespace Ost
