#pragma once
// Where a file importer keeps its importer state between opens: the hash that names a state, the
// state file in the media cache (the state's JSON text as UTF-16LE code units) and its record in the
// media accelerator database. The importer decides what goes into a state and how one read back is
// adopted; this holds how it is named, written, found and checked.
#include <optional>
#include <string_view>

#include <boost/shared_ptr.hpp>

#include "calder/BinaryData.h"
#include "importers/ImporterState.h"
#include "kiln/CriticalSection.h"
#include "kiln/ThreadAnnotations.h"

namespace CL {
class StillSequence;
}

namespace Ost {

class ImporterStateCache {
 public:
  // The kind under which state files are registered, and the media accelerator database's class.
  static constexpr std::u16string_view kKind = u"ims";
  static constexpr std::string_view kMediaAcceleratorDatabaseClassID = "102BFB4C-1980-4e77-87DF-17B03D5B09DB";
  // A state file is read only up to this size.
  static constexpr Kiln::UInt64 kMaxFileSize = 16u << 20;

  // Names the saved state of one file opened with these preferences, still sequence, plug-in and
  // application.
  static zepcore::utility::Guid BaseHash(const UTF16String& inNormalizedPath, const CL::BinaryData& inPrefs,
                                         const boost::shared_ptr<CL::StillSequence>& inStillSequence,
                                         const UTF16String& inPluginString);
  // <media cache folder>/<file name without extension>-<hash>.ims; empty when the back end names no
  // folder. A missing back end or cache service throws Kiln::NullInterfaceException.
  static UTF16String StatePath(const UTF16String& inNormalizedPath, const zepcore::utility::Guid& inStateHash);

  // The create flag: a disabled cache neither saves nor loads.
  void Disable() WF_EXCLUDES(mLock);
  // The cache's own conditions for a save or a load: the video-editing application, not disabled, a
  // module with a serialization count, and neither hash null.
  bool Applies(Kiln::UInt32 inSerializationCount, const zepcore::utility::Guid& inStateHash,
               const zepcore::utility::Guid& inContentState) const WF_EXCLUDES(mLock);

  // Writes the state's file in one step and registers it under the hash and content state; false when
  // nothing was written. A missing media accelerator database throws Kiln::NullInterfaceException.
  bool Save(const UTF16String& inNormalizedPath, const zepcore::utility::Guid& inStateHash,
            const zepcore::utility::Guid& inContentState, const FileImporterState& inState) WF_EXCLUDES(mLock);
  // The saved state when one of this module's serialization count is found (at its path, else through
  // its record) and reads whole: a failed open only for the unchanged file; an opened state only when
  // every stream group names an instance and every restored stream is usable. No answer otherwise.
  std::optional<FileImporterState> Load(const UTF16String& inNormalizedPath,
                                        const zepcore::utility::Guid& inStateHash,
                                        const zepcore::utility::Guid& inContentState,
                                        Kiln::UInt32 inSerializationCount) WF_EXCLUDES(mLock);

 private:
  bool IsDisabled() const WF_EXCLUDES(mLock);

  // Also held across a save, so that one importer's saves reach the file and its record in order.
  mutable Kiln::CriticalSection mLock;
  bool mDisabled WF_GUARDED_BY(mLock) = false;
};

}  // namespace Ost
