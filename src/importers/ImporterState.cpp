/*
 * Turns the saved state of an importer into a tree of variants or JSON text, and back.
 * MarshalState and UnmarshalState handle the whole state and pass its parts to small converter
 * pairs, which rely on the same property names on both sides. Reading checks the version first,
 * then the stored open result, and builds the lists only if both allow it. The stream groups are
 * checked last against the finished stream lists, because they refer to streams by position.
 * Standard exceptions raised while reading reach the caller as UnusableImporterState.
 */
#include "importers/ImporterState.h"

#include "audio/AudioImporterStream.h"
#include "hosting/ImporterInstance.h"
#include "video/VideoImporterStream.h"

namespace Ost {
namespace {

using zepmarshal::AddToObject;
using zepmarshal::AppendToArray;
using zepmarshal::Variant;

Variant MarshalScene(const FileImporterScene& inScene) {
  Variant object = zepmarshal::MakeObject();
  AddToObject(object, "sceneStart", MakeMarshalTickTime(inScene.sceneStart));
  AddToObject(object, "sceneDuration", MakeMarshalTickTime(inScene.sceneDuration));
  return object;
}

// The values are placed by position, so their order here must follow the order of the fields in
// FileImporterScene.
FileImporterScene UnmarshalScene(const Variant& inObject) {
  return FileImporterScene{GetMarshalTickTime(inObject, u"sceneStart"), GetMarshalTickTime(inObject, u"sceneDuration")};
}

Variant MarshalStreamGroup(const FileImporterState::StreamGroup& inGroup) {
  Variant object = zepmarshal::MakeObject();
  AddToObject(object, "mAudioIndex", MakeMarshalVariant(inGroup.mAudioIndex));
  AddToObject(object, "mVideoIndex", MakeMarshalVariant(inGroup.mVideoIndex));
  return object;
}

// The indexes are unsigned but are read as signed 64-bit numbers and cast back. The cast keeps the
// bits: a stored -1 becomes 18446744073709551615.
FileImporterState::StreamGroup UnmarshalStreamGroup(const Variant& inObject) {
  return FileImporterState::StreamGroup{static_cast<Kiln::UInt64>(GetMarshalInt64(inObject, u"mAudioIndex")),
                                        static_cast<Kiln::UInt64>(GetMarshalInt64(inObject, u"mVideoIndex"))};
}

// Only the title and the memory flag are kept. A null instance throws, since skipping it would
// shift the positions of those after it.
Variant MarshalInstance(const Kiln::InterfaceRef<IImporterInstance>& inInstance) {
  if (!inInstance) throw Kiln::NullInterfaceException();
  Variant object = zepmarshal::MakeObject();
  AddToObject(object, "mTitle", MakeMarshalVariant(inInstance->GetTitle()));
  AddToObject(object, "mHighMemUsage", MakeMarshalVariant(inInstance->GetHighMemUsage()));
  return object;
}

// The new instance has just these two values set. It is neither initialized nor opened here, so
// that is left to whoever restores the state.
Kiln::InterfaceRef<IImporterInstance> UnmarshalInstance(const Variant& inObject) {
  const UTF16String title = GetMarshalString(inObject, u"mTitle");
  const bool highMemUsage = GetMarshalBool(inObject, u"mHighMemUsage");
  const Kiln::InterfaceRef<ImporterInstance> instance(ImporterInstance::CreateInstance());
  if (!instance) throw Kiln::NullInterfaceException();
  instance->SetTitle(title);
  instance->SetHighMemUsage(highMemUsage);
  return Kiln::InterfaceRef<IImporterInstance>(instance);
}

// The stream fills the empty variant itself, so its layout is known only to the stream class.
// UnmarshalStream hands the same variant back to a new stream of that class.
template <class Stream>
Variant MarshalStream(const Kiln::InterfaceRef<Stream>& inStream) {
  if (!inStream) throw Kiln::NullInterfaceException();
  Variant object;
  inStream->Marshal(object);
  return object;
}

template <class Stream>
Kiln::InterfaceRef<Stream> UnmarshalStream(const Variant& inObject) {
  Kiln::InterfaceRef<Stream> stream = Stream::Create();
  if (!stream) throw Kiln::NullInterfaceException();
  stream->Unmarshal(inObject);
  return stream;
}

// Elements keep their order, which the stream groups depend on. An empty list is written as an
// empty array, not left out.
template <class T, class Marshal>
Variant MarshalArray(const std::vector<T>& inValues, Marshal inMarshal) {
  Variant array = zepmarshal::MakeArray();
  for (const T& value : inValues) AppendToArray(array, inMarshal(value));
  return array;
}

// An exception from one element abandons the whole list, so a caller never gets a shortened one
// with shifted positions.
template <class T, class Unmarshal>
std::vector<T> UnmarshalArray(const Variant& inObject, std::u16string_view inName, Unmarshal inUnmarshal) {
  std::vector<T> values;
  for (const Variant& element : GetMarshalArray(inObject, inName)) values.push_back(inUnmarshal(element));
  return values;
}

// The packet goes into the text as UTF-16, which keeps every byte (one that is no UTF-8 as well).
Variant MarshalXMPRead(const XMPReadRecord& inRecord) {
  Variant object = zepmarshal::MakeObject();
  AddToObject(object, "mFileTime", MakeMarshalVariant(inRecord.mFileTime));
  AddToObject(object, "mSidecarTime", MakeMarshalVariant(inRecord.mSidecarTime));
  AddToObject(object, "mStamp", MakeMarshalVariant(inRecord.mStamp));
  AddToObject(object, "mIdentifiersOutdated", MakeMarshalVariant(inRecord.mIdentifiersOutdated));
  AddToObject(object, "mPacket", MakeMarshalVariant(zepcore::UTF8ToUTF16(inRecord.mPacket)));
  return object;
}

XMPReadRecord UnmarshalXMPRead(const Variant& inObject) {
  XMPReadRecord record;
  // The three numbers are read as signed and cast, as in UnmarshalStreamGroup, so values above the
  // signed range keep their bits.
  record.mFileTime = static_cast<Kiln::UInt64>(GetMarshalInt64(inObject, u"mFileTime"));
  record.mSidecarTime = static_cast<Kiln::UInt64>(GetMarshalInt64(inObject, u"mSidecarTime"));
  record.mStamp = static_cast<Kiln::UInt64>(GetMarshalInt64(inObject, u"mStamp"));
  record.mIdentifiersOutdated = GetMarshalBool(inObject, u"mIdentifiersOutdated");
  record.mPacket = zepcore::UTF16ToUTF8(GetMarshalString(inObject, u"mPacket"));
  return record;
}

// Every index names no stream or a stream below its list's length, and no stream belongs to two
// groups: a restore indexes the lists with these.
void CheckStreamGroups(const FileImporterState& inState) {
  // One mark per stream, kept apart for audio and video: audio 0 and video 0 may both be in use,
  // in the same group or in different ones.
  std::vector<bool> audioUsed(inState.mAudioStreams.size());
  std::vector<bool> videoUsed(inState.mVideoStreams.size());
  const auto claim = [](std::vector<bool>& ioUsed, Kiln::UInt64 inIndex, const char* inKind) {
    // This test comes before the range check because the marker is no position, and any number of
    // groups may carry it.
    if (inIndex == FileImporterState::kNoStream) return;
    // With two streams, 0 and 1 pass and 2 throws. The check must precede the lookup below, which
    // does no range check of its own.
    if (inIndex >= ioUsed.size())
      throw UnusableImporterState(std::string("importer state: a stream group names no ") + inKind + " stream");
    if (ioUsed[inIndex])
      throw UnusableImporterState(std::string("importer state: two stream groups name one ") + inKind + " stream");
    ioUsed[inIndex] = true;
  };
  for (const FileImporterState::StreamGroup& group : inState.mStreamGroups) {
    claim(audioUsed, group.mAudioIndex, "audio");
    claim(videoUsed, group.mVideoIndex, "video");
  }
}

// Runs the body and turns any std::exception into UnusableImporterState with the original message
// appended, so callers need to catch a single type. Exceptions not derived from std::exception
// pass through unchanged.
template <class Body>
auto AsUnusableState(Body inBody) {
  try {
    return inBody();
  } catch (const UnusableImporterState&) {
    // Rethrown as it is. ParseStateJSON wraps UnmarshalState, which is already wrapped, and
    // without this branch the message would get its prefix twice.
    throw;
  } catch (const std::exception& e) {
    throw UnusableImporterState(std::string("importer state: ") + e.what());
  }
}

}  // namespace

// Each property written here is read under the same name in UnmarshalMembers, so a new member has
// to be added to both.
Variant MarshalMembers(const FileImporterMembers& inMembers) {
  Variant object = zepmarshal::MakeObject();
  AddToObject(object, "mDocumentID", MakeMarshalVariant(inMembers.mDocumentID));
  AddToObject(object, "mContentStateID", MakeMarshalVariant(inMembers.mContentStateID));
  AddToObject(object, "mUseAlternateStart", MakeMarshalVariant(inMembers.mUseAlternateStart));
  AddToObject(object, "mOrigTime", MakeMarshalTickTime(inMembers.mOrigTime));
  AddToObject(object, "mAltTime", MakeMarshalTickTime(inMembers.mAltTime));
  AddToObject(object, "mOrigReel", MakeMarshalVariant(inMembers.mOrigReel));
  AddToObject(object, "mLogComment", MakeMarshalVariant(inMembers.mLogComment));
  AddToObject(object, "mDropFrame", MakeMarshalVariant(inMembers.mDropFrame));
  AddToObject(object, "mRawTimecode", MakeMarshalRawTimecode(inMembers.mRawTimecode));
  AddToObject(object, "mFieldType", MakeMarshalVariant(inMembers.mFieldType));
  AddToObject(object, "mPixelAspectRatio", MakeMarshalPixelAspectRatio(inMembers.mPixelAspectRatio));
  AddToObject(object, "mScenes", MarshalArray(inMembers.mScenes, MarshalScene));
  AddToObject(object, "mPreviewRenderOriginalHadNoAlpha", MakeMarshalVariant(inMembers.mPreviewRenderOriginalHadNoAlpha));
  AddToObject(object, "mFormatSupportsXMPWrite", MakeMarshalVariant(inMembers.mFormatSupportsXMPWrite));
  AddToObject(object, "mDropnessIndeterminate", MakeMarshalVariant(inMembers.mDropnessIndeterminate));
  return object;
}

FileImporterMembers UnmarshalMembers(const Variant& inObject) {
  FileImporterMembers members;
  // An empty variant gives the default members instead of an error.
  if (zepmarshal::IsEmpty(inObject)) return members;
  members.mDocumentID = GetMarshalGuid(inObject, u"mDocumentID");
  members.mContentStateID = GetMarshalGuid(inObject, u"mContentStateID");
  members.mUseAlternateStart = GetMarshalBool(inObject, u"mUseAlternateStart");
  members.mOrigTime = GetMarshalTickTime(inObject, u"mOrigTime");
  members.mAltTime = GetMarshalTickTime(inObject, u"mAltTime");
  members.mOrigReel = GetMarshalString(inObject, u"mOrigReel");
  members.mLogComment = GetMarshalString(inObject, u"mLogComment");
  members.mDropFrame = GetMarshalBool(inObject, u"mDropFrame");
  members.mRawTimecode = GetMarshalRawTimecode(inObject, u"mRawTimecode");
  members.mFieldType = GetMarshalInt32(inObject, u"mFieldType");
  members.mPixelAspectRatio = GetMarshalPixelAspectRatio(inObject, u"mPixelAspectRatio");
  members.mScenes = UnmarshalArray<FileImporterScene>(inObject, u"mScenes", UnmarshalScene);
  members.mPreviewRenderOriginalHadNoAlpha = GetMarshalBool(inObject, u"mPreviewRenderOriginalHadNoAlpha");
  members.mFormatSupportsXMPWrite = GetMarshalBool(inObject, u"mFormatSupportsXMPWrite");
  members.mDropnessIndeterminate = GetMarshalBool(inObject, u"mDropnessIndeterminate");
  return members;
}

Variant MarshalState(const FileImporterState& inState) {
  Variant object = zepmarshal::MakeObject();
  // The version written is the constant of this code, not inState.mVersion, because the layout
  // below is the current one whatever the state was read from.
  AddToObject(object, "mVersion", MakeMarshalVariant(FileImporterState::kVersion));
  AddToObject(object, "mSerializationCount", MakeMarshalVariant(inState.mSerializationCount));
  AddToObject(object, "mMediaState", MakeMarshalVariant(inState.mMediaState));
  AddToObject(object, "mOpenResult", MakeMarshalVariant(inState.mOpenResult));
  AddToObject(object, "mMembers", MarshalMembers(inState.mMembers));
  AddToObject(object, "mAlwaysUnquiet", MakeMarshalVariant(inState.mAlwaysUnquiet));
  AddToObject(object, "mHasDataRate", MakeMarshalVariant(inState.mHasDataRate));
  AddToObject(object, "mSupportsGetMetadata", MakeMarshalVariant(inState.mSupportsGetMetadata));
  AddToObject(object, "mMediaFiles",
              MarshalArray(inState.mMediaFiles, [](const UTF16String& inPath) { return MakeMarshalVariant(inPath); }));
  AddToObject(object, "mStreamGroups", MarshalArray(inState.mStreamGroups, MarshalStreamGroup));
  AddToObject(object, "mInstances", MarshalArray(inState.mInstances, MarshalInstance));
  AddToObject(object, "mAudioStreams", MarshalArray(inState.mAudioStreams, MarshalStream<AudioImporterStream>));
  AddToObject(object, "mVideoStreams", MarshalArray(inState.mVideoStreams, MarshalStream<VideoImporterStream>));
  // The record is optional and its property is left out when there is none. UnmarshalState tests
  // for the property for the same reason.
  if (inState.mXMPRead) AddToObject(object, "mXMPRead", MarshalXMPRead(*inState.mXMPRead));
  return object;
}

UTF16String GetStateJSON(const FileImporterState& inState) { return zepmarshal::GetJSONString(MarshalState(inState)); }

// May return a state that is only partly filled. With another version only mVersion is set, and
// with a negative open result only the version, the serialization count, the media state and that
// result are. Callers have to look at mVersion and mOpenResult before they use the rest.
FileImporterState UnmarshalState(const Variant& inObject) {
  return AsUnusableState([&] {
    FileImporterState state;
    if (zepmarshal::ObjectHasProperty(inObject, u"mVersion"))
      state.mVersion = static_cast<Kiln::UInt32>(GetMarshalInt32(inObject, u"mVersion"));
    // Checked before any other property is read, so a different layout is reported through
    // mVersion and not as a read error.
    if (state.mVersion != FileImporterState::kVersion) return state;
    state.mSerializationCount = GetMarshalUInt32(inObject, u"mSerializationCount");
    state.mMediaState = GetMarshalGuid(inObject, u"mMediaState");
    // A text without this property keeps the default of FileImporterState.
    if (zepmarshal::ObjectHasProperty(inObject, u"mOpenResult"))
      state.mOpenResult = GetMarshalInt32(inObject, u"mOpenResult");
    // A failed open has no streams or members to restore, so the properties after this point are
    // not even looked at.
    if (state.mOpenResult < 0) return state;
    state.mMembers = UnmarshalMembers(zepmarshal::GetVariantInObject(inObject, u"mMembers"));
    state.mAlwaysUnquiet = GetMarshalBool(inObject, u"mAlwaysUnquiet");
    state.mHasDataRate = GetMarshalBool(inObject, u"mHasDataRate");
    state.mSupportsGetMetadata = GetMarshalBool(inObject, u"mSupportsGetMetadata");
    // An empty variant stands for an empty path, which keeps the positions in the list. An element
    // of another type makes any_cast throw, and the wrapper turns that into UnusableImporterState.
    for (const Variant& path : GetMarshalArray(inObject, u"mMediaFiles"))
      state.mMediaFiles.push_back(zepmarshal::IsEmpty(path) ? UTF16String() : boost::any_cast<const UTF16String&>(*path));
    state.mStreamGroups = UnmarshalArray<FileImporterState::StreamGroup>(inObject, u"mStreamGroups", UnmarshalStreamGroup);
    state.mInstances = UnmarshalArray<Kiln::InterfaceRef<IImporterInstance>>(inObject, u"mInstances", UnmarshalInstance);
    state.mAudioStreams = UnmarshalArray<Kiln::InterfaceRef<AudioImporterStream>>(
        inObject, u"mAudioStreams", UnmarshalStream<AudioImporterStream>);
    state.mVideoStreams = UnmarshalArray<Kiln::InterfaceRef<VideoImporterStream>>(
        inObject, u"mVideoStreams", UnmarshalStream<VideoImporterStream>);
    // Needs both stream lists complete, since their lengths are the limits for the indexes.
    CheckStreamGroups(state);
    if (zepmarshal::ObjectHasProperty(inObject, u"mXMPRead"))
      state.mXMPRead = UnmarshalXMPRead(zepmarshal::GetVariantInObject(inObject, u"mXMPRead"));
    return state;
  });
}

// The parsing runs inside the wrapper too, so malformed text gives the same exception type as a
// wrong property.
FileImporterState ParseStateJSON(const UTF16String& inText) {
  return AsUnusableState([&] { return UnmarshalState(zepmarshal::JSONParse(inText)); });
}

}  // namespace Ost
