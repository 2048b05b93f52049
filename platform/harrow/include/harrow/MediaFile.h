#pragma once
// The back end's view of a medium that lives in files: its identity and the file's current content.
#include <map>

#include "calder/BinaryData.h"
#include "kiln/KilnUnknown.h"

namespace HW::Deprecated {

class IMediaFile : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{10DF352D-CA53-4BD9-9868-2307EFF2ACA7}")

  virtual void GetInstanceString(UTF16String& outInstanceString) = 0;
  virtual void GetDocumentID(zepcore::utility::Guid& outDocumentID) = 0;
  virtual void GetContentState(zepcore::utility::Guid& outContentState) = 0;
  // --- refresh and resource release ---
  // The file looked at again, doing only what its change needs. 0 for another path; a failure when the
  // file is gone or its new content cannot be opened.
  virtual Kiln::SInt32 RefreshFile(const UTF16String& inPath, const CL::BinaryData& inPrefs,
                                   std::map<UTF16String, UTF16String>& ioMetadata) = 0;
  // Drops cached raw data and lets the plug-in's files be quieted, or closed at once.
  virtual void ReleaseResources(Kiln::SInt32 inUnused1, Kiln::SInt32 inUnused2, bool inCloseNow) = 0;
  void ReleaseResources(Kiln::SInt32 inUnused1, Kiln::SInt32 inUnused2) {
    ReleaseResources(inUnused1, inUnused2, false);
  }
  // --- end of refresh and resource release ---
  // Deletes the medium's files when the path is its own; any other path deletes nothing.
  virtual Kiln::SInt32 DeleteFile(const UTF16String& inPath) = 0;
  // A slot whose name is lost; every implementation answers true.
  virtual bool ReservedMediaFileAnswersTrue() = 0;
};

}  // namespace HW::Deprecated
