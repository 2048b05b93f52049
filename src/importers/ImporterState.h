#pragma once
// The file importer's shared per-file record and the importer state: everything an open through the
// plug-in produced, and its JSON text (version 5), so that a later open of the unchanged file can
// rebuild the importer without asking the plug-in again.
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "calder/BinaryData.h"
#include "importers/ImporterStateMarshal.h"
#include "importers/XMPReadRecord.h"
#include "ost/IImporterInstance.h"

namespace Ost {

class AudioImporterStream;
class VideoImporterStream;

struct FileImporterScene {
  zepmediatypes::TickTime sceneStart;
  zepmediatypes::TickTime sceneDuration;
  friend bool operator==(const FileImporterScene&, const FileImporterScene&) = default;
};

// Ost::FileImporter::Members. A plain value; copies share the preferences' buffer.
struct FileImporterMembers {
  UTF16String mPath;
  UTF16String mNormalizedPath;
  zepcore::utility::Guid mDocumentID;
  zepcore::utility::Guid mContentStateID;
  zepcore::utility::Guid mOpenContentStateID;
  CL::BinaryData mPrefs;
  bool mUseAlternateStart = false;
  zepmediatypes::TickTime mOrigTime;
  zepmediatypes::TickTime mAltTime;
  UTF16String mOrigReel;
  UTF16String mAltReel;
  UTF16String mLogComment;
  bool mDropFrame = false;
  RawTimecode mRawTimecode;
  Kiln::SInt32 mFieldType = 3;
  zepmediatypes::PixelAspectRatio mPixelAspectRatio = zepmediatypes::kPixelAspectRatio_Unknown;
  std::vector<FileImporterScene> mScenes;
  bool mPreviewRenderOriginalHadNoAlpha = false;
  bool mFormatSupportsXMPWrite = false;
  bool mDropnessIndeterminate = true;

  friend bool operator==(const FileImporterMembers&, const FileImporterMembers&) = default;
};

// Ost::FileImporter::ImporterState.
struct FileImporterState {
  static constexpr Kiln::UInt32 kVersion = 5;
  // A stream-group index for no stream of that kind.
  static constexpr Kiln::UInt64 kNoStream = std::numeric_limits<Kiln::UInt64>::max();

  struct StreamGroup {
    Kiln::UInt64 mAudioIndex = kNoStream;
    Kiln::UInt64 mVideoIndex = kNoStream;
    friend bool operator==(const StreamGroup&, const StreamGroup&) = default;
  };

  Kiln::UInt32 mVersion = 0;
  Kiln::UInt32 mSerializationCount = 0;
  zepcore::utility::Guid mMediaState;
  Kiln::SInt32 mOpenResult = 0;
  FileImporterMembers mMembers;
  bool mAlwaysUnquiet = false;
  bool mHasDataRate = false;
  bool mSupportsGetMetadata = false;
  std::vector<UTF16String> mMediaFiles;
  std::vector<StreamGroup> mStreamGroups;
  std::vector<Kiln::InterfaceRef<IImporterInstance>> mInstances;
  std::vector<Kiln::InterfaceRef<AudioImporterStream>> mAudioStreams;
  std::vector<Kiln::InterfaceRef<VideoImporterStream>> mVideoStreams;
  // The open's read of the file's XMP, when it can stand for a later one. Written as "mXMPRead" only
  // when present; a state without it (an older one among them) restores as before, its XMP read
  // from the file when it is first needed.
  std::optional<XMPReadRecord> mXMPRead;
};

// A state that cannot be used: a text that is no JSON of ours, a member of the wrong kind, a stream
// group that names a stream past its list or a stream another group names too. The one exception the
// state readers let out; the caller treats it as no state.
class UnusableImporterState : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

zepmarshal::Variant MarshalMembers(const FileImporterMembers& inMembers);
// Throws Kiln::NullInterfaceException for an empty instance or stream reference.
zepmarshal::Variant MarshalState(const FileImporterState& inState);
UTF16String GetStateJSON(const FileImporterState& inState);

// A missing member keeps its default. A version other than 5 gives a state with only its version; a
// negative open result one with only the version, serialization count, media state and result.
FileImporterMembers UnmarshalMembers(const zepmarshal::Variant& inObject);
FileImporterState UnmarshalState(const zepmarshal::Variant& inObject);
FileImporterState ParseStateJSON(const UTF16String& inText);

}  // namespace Ost
