#pragma once
// The back end's view of a medium that lives in files: its identity and the file's current content.
#include "kiln/KilnUnknown.h"

namespace HW::Deprecated {

class IMediaFile : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{10DF352D-CA53-4BD9-9868-2307EFF2ACA7}")

  virtual void GetInstanceString(UTF16String& outInstanceString) = 0;
  virtual void GetDocumentID(zepcore::utility::Guid& outDocumentID) = 0;
  virtual void GetContentState(zepcore::utility::Guid& outContentState) = 0;
  // The release and refresh operations take their places before DeleteFile with the code that does them.
  // Deletes the medium's files when the path is its own; any other path deletes nothing.
  virtual Kiln::SInt32 DeleteFile(const UTF16String& inPath) = 0;
  // A slot whose name is lost; every implementation answers true.
  virtual bool ReservedMediaFileAnswersTrue() = 0;
};

}  // namespace HW::Deprecated
