// The importer state and its JSON text: every member through text and back, the version and failed-open
// forms, strings escaped once, and the states that cannot be used.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "audio/AudioImporterStream.h"
#include "hosting/ImporterInstance.h"
#include "importers/ImporterState.h"
#include "video/VideoImporterStream.h"

namespace {

using Ost::FileImporterState;
using zepmarshal::Variant;

// Builds the string unit by unit, so a text can hold a zero or an unpaired surrogate; a literal
// passed as a pointer would end at its first zero.
UTF16String Units(std::initializer_list<char16_t> units) { return UTF16String(units); }

// The instance gets no module and no file and is not opened, since the tests read back nothing but
// its title and its memory flag.
Kiln::InterfaceRef<Ost::IImporterInstance> Instance(const UTF16String& title, bool highMemUsage) {
  Kiln::InterfaceRef<Ost::ImporterInstance> instance(Ost::ImporterInstance::CreateInstance());
  instance->SetTitle(title);
  instance->SetHighMemUsage(highMemUsage);
  return Kiln::InterfaceRef<Ost::IImporterInstance>(instance);
}

std::unique_ptr<ksFileInfoRecord> Record() {
  auto record = std::make_unique<ksFileInfoRecord>();
  // Fields not named below stay zero. The two lengths agree: 250 frames at 25 a second and 480000
  // samples at 48000 a second are both 10 seconds.
  std::memset(record.get(), 0, sizeof(ksFileInfoRecord));
  record->mHasVideo = 1;
  record->mHasAudio = 1;
  record->mFrameWidth = 720;
  record->mFrameHeight = 576;
  record->mVideoTimeScale = 25;
  record->mVideoSampleSize = 1;
  record->mVideoDuration = 250;
  record->mAudioChannels = 2;
  record->mAudioSampleRate = 48000.0f;
  record->mAudioDuration = 480000;
  return record;
}

// Every member away from its default: two files, the first with audio and video, the second video only.
FileImporterState FullState() {
  FileImporterState state;
  state.mVersion = FileImporterState::kVersion;
  // Above the largest signed 32-bit value, so a count that went through a signed number would come
  // back changed.
  state.mSerializationCount = 0xFFFFFFF0u;
  state.mMediaState = zepcore::utility::Guid(std::string_view("{11223344-5566-7788-99AA-BBCCDDEEFF00}"));
  // Must not be negative: the reader takes a negative result as a failed open and leaves out the
  // members, lists and streams this state is meant to carry.
  state.mOpenResult = 0x20070000;
  Ost::FileImporterMembers& m = state.mMembers;
  // New ids on every run, so tests must compare with this state and not with a stored text.
  m.mDocumentID = zepcore::utility::Guid::CreateUnique();
  m.mContentStateID = zepcore::utility::Guid::CreateUnique();
  m.mUseAlternateStart = true;
  m.mOrigTime = zepmediatypes::TickTime::TicksToTime(-123456789);
  m.mAltTime = zepmediatypes::TickTime::TicksToTime(987654321);
  m.mOrigReel = u"Reel \"A\" \\ 1";
  // Control characters, a zero, a quote, a backslash and a high surrogate without its partner:
  // units that an escaper or a UTF-8 conversion could drop or replace.
  m.mLogComment = Units({u'l', u'\n', u'\t', 0x01, 0, u'"', u'\\', 0xD800, u'e'});
  m.mDropFrame = true;
  m.mRawTimecode = Ost::RawTimecode{1, -2, 3, 24};
  m.mFieldType = -2;
  // Both numbers have the top bit set and would turn negative if written as signed 32-bit values.
  m.mPixelAspectRatio = zepmediatypes::PixelAspectRatio(0x80000000u, 0xFFFFFFFFu);
  m.mScenes = {{zepmediatypes::TickTime::TicksToTime(0), zepmediatypes::TickTime::TicksToTime(10)},
               {zepmediatypes::TickTime::TicksToTime(10), zepmediatypes::TickTime::TicksToTime(-1)}};
  m.mPreviewRenderOriginalHadNoAlpha = true;
  m.mFormatSupportsXMPWrite = true;
  // False is the value away from the default here; a default record holds true, as
  // MissingMembersAndArraysGiveDefaults checks.
  m.mDropnessIndeterminate = false;
  state.mAlwaysUnquiet = true;
  state.mHasDataRate = true;
  state.mSupportsGetMetadata = true;
  state.mMediaFiles = {u"C:\\media\\\"one\".mov", u"/media/two\n.mov"};
  // Audio index first, then video index. With one audio stream and two video streams, the usable
  // indexes are audio 0 and video 0 and 1, and each stream belongs to one group at most. The
  // second group has video 1 and no audio.
  state.mStreamGroups = {{0, 0}, {FileImporterState::kNoStream, 1}};
  state.mInstances = {Instance(u"first \"title\"", true), Instance(u"second", false)};
  auto record = Record();
  Kiln::InterfaceRef<Ost::AudioImporterStream> audio = Ost::AudioImporterStream::Create();
  audio->InitializeFromFileInfo(nullptr, *record, zepmediatypes::kFrameRate_VideoPAL);
  state.mAudioStreams = {audio};
  for (Kiln::UInt64 index = 0; index < 2; ++index) {
    // A stream's own state (setting one up asks its plug-in for formats; these instances have none).
    Kiln::InterfaceRef<Ost::VideoImporterStream> video = Ost::VideoImporterStream::Create();
    // The loop index goes into the text, so the two video streams differ and a swap of their order
    // would show in the comparison.
    video->Unmarshal(zepmarshal::JSONParse(
        u"{\"mFrameRect\":{\"mRight\":720,\"mBottom\":576},\"mStreamIndex\":" +
        zepcore::UTF8ToUTF16(std::to_string(index)) + u",\"mPixelTypes\":[{\"fourcc\":1111970369}]}"));
    video->SetContentStateID(state.mMediaState);
    state.mVideoStreams.push_back(video);
  }
  // Three different numbers, so exchanged fields would be noticed. The packet mixes both kinds of
  // quote, a backslash, line breaks and a two-byte UTF-8 character.
  state.mXMPRead = Ost::XMPReadRecord{0x01DB000000000001ull, 0x01DB000000000002ull, 0x01DB000000000003ull, true,
                                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <a b='c\\d'>\xC3\xA9</a>\n</x:xmpmeta>\n"};
  return state;
}

template <class Stream>
UTF16String StreamText(const Kiln::InterfaceRef<Stream>& stream) {
  // Streams are compared by the JSON they write for themselves, so a difference shows if it is in
  // something Marshal writes.
  Variant object;
  stream->Marshal(object);
  return zepmarshal::GetJSONString(object);
}

// The state's text after a change to its parsed object.
UTF16String Edited(const FileImporterState& state, const std::function<void(zepmarshal::Object&)>& edit) {
  Variant object = zepmarshal::JSONParse(Ost::GetStateJSON(state));
  // The cast is to a reference, so the edit changes the parsed tree itself and not a copy. It
  // throws if the root is not an object.
  edit(boost::any_cast<zepmarshal::Object&>(*object));
  return zepmarshal::GetJSONString(object);
}

TEST(ImporterStateJSON, AFullStateRoundTripsToAnEqualRecordAndTheSameText) {
  const FileImporterState state = FullState();
  const UTF16String text = Ost::GetStateJSON(state);
  const FileImporterState back = Ost::ParseStateJSON(text);

  // A literal instead of kVersion, so raising the constant makes this check fail and draws
  // attention to states already written.
  EXPECT_EQ(back.mVersion, 5u);
  EXPECT_EQ(back.mSerializationCount, state.mSerializationCount);
  EXPECT_EQ(back.mMediaState, state.mMediaState);
  EXPECT_EQ(back.mOpenResult, state.mOpenResult);
  EXPECT_EQ(back.mMembers, state.mMembers);
  EXPECT_TRUE(back.mAlwaysUnquiet && back.mHasDataRate && back.mSupportsGetMetadata);
  EXPECT_EQ(back.mMediaFiles, state.mMediaFiles);
  EXPECT_EQ(back.mStreamGroups, state.mStreamGroups);
  ASSERT_EQ(back.mInstances.size(), 2u);
  EXPECT_EQ(back.mInstances[0]->GetTitle(), u"first \"title\"");
  EXPECT_TRUE(back.mInstances[0]->GetHighMemUsage());
  EXPECT_EQ(back.mInstances[1]->GetTitle(), u"second");
  EXPECT_FALSE(back.mInstances[1]->GetHighMemUsage());
  ASSERT_EQ(back.mAudioStreams.size(), 1u);
  // Compared by text, because the reader makes new stream objects and the references themselves
  // differ.
  EXPECT_EQ(StreamText(back.mAudioStreams[0]), StreamText(state.mAudioStreams[0]));
  ASSERT_EQ(back.mVideoStreams.size(), 2u);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(StreamText(back.mVideoStreams[i]), StreamText(state.mVideoStreams[i]));
  EXPECT_EQ(back.mXMPRead, state.mXMPRead);
  // Writing the parsed state again must give the same text, which also requires a fixed order of
  // members in the output.
  EXPECT_EQ(Ost::GetStateJSON(back), text);

  // A packet's bytes come back as they were, also where they are no UTF-8.
  FileImporterState foreign = state;
  // The zero is added as a single char, because a literal converted to std::string would end
  // there. 0xFF and 0xFE cannot occur in UTF-8, and the last 0xC3 lacks its second byte.
  foreign.mXMPRead->mPacket = std::string("\xFF\xFE not UTF-8 \xC3") + '\0' + "\"";
  EXPECT_EQ(Ost::ParseStateJSON(Ost::GetStateJSON(foreign)).mXMPRead, foreign.mXMPRead);
}

TEST(ImporterStateJSON, StringsAreEscapedOnceAndComeBackUnitForUnit) {
  // In the last text 0xD83D and 0xDE00 form a valid pair, while the 0xDFFF after them is a lone
  // low surrogate that has to survive as well.
  const std::vector<UTF16String> texts = {
      u"C:\\path\\with \"quotes\"",
      Units({u'a', u'\n', u'b', u'\t', u'c', u'\r', 0x1B, 0x7F}),
      Units({u'x', 0, u'y'}),  // an embedded NUL is kept, not a cut
      Units({0xD83D, 0xDE00, 0xDFFF}),
  };
  for (const UTF16String& text : texts) {
    // A default state is enough because it is written with the current version and a result that
    // is not negative; otherwise the reader would skip the members and files checked below.
    FileImporterState state;
    state.mMembers.mLogComment = text;
    // The same text is tried as a member of an object and as an item of an array.
    state.mMediaFiles = {text};
    const FileImporterState back = Ost::ParseStateJSON(Ost::GetStateJSON(state));
    EXPECT_EQ(back.mMembers.mLogComment, text);
    ASSERT_EQ(back.mMediaFiles.size(), 1u);
    EXPECT_EQ(back.mMediaFiles[0], text);
  }
  FileImporterState state;
  state.mMediaFiles = {u"C:\\a\"b"};
  // The path C:\a"b must appear with one backslash doubled and one put before the quote. A second
  // round of escaping would double those backslashes again, and this text would not be found.
  EXPECT_NE(Ost::GetStateJSON(state).find(u"[\"C:\\\\a\\\"b\"]"), UTF16String::npos) << "escaped more than once";
}

TEST(ImporterStateJSON, NumbersKeepTheirSignsAndNoStreamIsAllOnes) {
  const UTF16String text = Ost::GetStateJSON(FullState());
  // The closing brace makes sure that 1 is the whole number and not the start of a longer one.
  EXPECT_NE(text.find(u"\"mVideoIndex\":1}"), UTF16String::npos);
  // kNoStream is written as the unsigned value 2^64 - 1, not as -1. A trip through a double would
  // round it to a number ending in 616.
  EXPECT_NE(text.find(u"\"mAudioIndex\":18446744073709551615"), UTF16String::npos);
  EXPECT_NE(text.find(u"\"mFieldType\":-2"), UTF16String::npos);
  // This is 0x80000000 from FullState; as a signed 32-bit number it would be written with a minus
  // sign.
  EXPECT_NE(text.find(u"\"numerator\":2147483648"), UTF16String::npos);
  EXPECT_NE(text.find(u"\"mMinutes\":-2"), UTF16String::npos);
  EXPECT_NE(text.find(u"\"mVersion\":5"), UTF16String::npos);
}

TEST(ImporterStateJSON, VersionAndOpenResultRules) {
  const FileImporterState full = FullState();
  struct Case {
    const char* mName;
    std::function<void(zepmarshal::Object&)> mEdit;
    Kiln::UInt32 mVersion;
    bool mHeader;  // serialization count and media state read
    Kiln::SInt32 mOpenResult;
  };
  // The version must match exactly: 4 and 6 are both read as nothing but their version number,
  // without an error. A missing version counts as 0, and a missing open result counts as 0, which
  // is a success.
  const Case cases[] = {
      {"no version", [](zepmarshal::Object& o) { o.erase(u"mVersion"); }, 0, false, 0},
      {"version 4", [](zepmarshal::Object& o) { o[u"mVersion"] = zepmarshal::MakeUInt64(4); }, 4, false, 0},
      {"version 6", [](zepmarshal::Object& o) { o[u"mVersion"] = zepmarshal::MakeUInt64(6); }, 6, false, 0},
      {"no open result", [](zepmarshal::Object& o) { o.erase(u"mOpenResult"); }, 5, true, 0},
      {"failed open", [](zepmarshal::Object& o) { o[u"mOpenResult"] = zepmarshal::MakeInt64(-5); }, 5, true, -5},
  };
  for (const Case& c : cases) {
    const FileImporterState back = Ost::ParseStateJSON(Edited(full, c.mEdit));
    SCOPED_TRACE(c.mName);
    EXPECT_EQ(back.mVersion, c.mVersion);
    EXPECT_EQ(back.mSerializationCount, c.mHeader ? full.mSerializationCount : 0u);
    EXPECT_EQ(back.mMediaState, c.mHeader ? full.mMediaState : zepcore::utility::Guid());
    EXPECT_EQ(back.mOpenResult, c.mOpenResult);
    // The body needs both a matching version and a result of at least 0. Without an open result it
    // is read (5, then 0); with -5 the header is kept and the body stays at its defaults.
    const bool body = c.mHeader && c.mOpenResult >= 0;
    // Comparing two booleans checks both directions: members must be equal when the body is read
    // and must differ when it is not.
    EXPECT_EQ(back.mMembers == full.mMembers, body);
    EXPECT_EQ(back.mInstances.size(), body ? 2u : 0u);
    EXPECT_EQ(back.mVideoStreams.size(), body ? 2u : 0u);
    EXPECT_EQ(back.mAlwaysUnquiet, body);
  }
}

TEST(ImporterStateJSON, AFailedOpenIsWrittenWholeAndReadBackAsItsHeader) {
  FileImporterState failed;
  failed.mSerializationCount = 3;
  failed.mMediaState = zepcore::utility::Guid::CreateUnique();
  // The top bit is set, so the value is negative as a signed 32-bit number (-1610153882) and
  // counts as a failed open.
  failed.mOpenResult = static_cast<Kiln::SInt32>(0xA0070066u);
  const Variant object = zepmarshal::JSONParse(Ost::GetStateJSON(failed));
  // The writer does not shorten a failed state; it is the reader that stops after the header.
  for (const char16_t* member : {u"mMembers", u"mMediaFiles", u"mStreamGroups", u"mInstances", u"mAudioStreams"})
    EXPECT_TRUE(zepmarshal::ObjectHasProperty(object, member)) << zepcore::UTF16ToUTF8(member);
  const FileImporterState back = Ost::ParseStateJSON(Ost::GetStateJSON(failed));
  EXPECT_EQ(back.mOpenResult, failed.mOpenResult);
  EXPECT_EQ(back.mMediaState, failed.mMediaState);
  EXPECT_EQ(back.mSerializationCount, 3u);
}

TEST(ImporterStateJSON, MissingMembersAndArraysGiveDefaults) {
  const FileImporterState back = Ost::ParseStateJSON(u"{\"mVersion\":5}");
  EXPECT_EQ(back.mMembers, Ost::FileImporterMembers());
  EXPECT_TRUE(back.mMembers.mDropnessIndeterminate);
  EXPECT_EQ(back.mMembers.mFieldType, 3);
  EXPECT_TRUE(back.mMediaFiles.empty() && back.mStreamGroups.empty() && back.mInstances.empty());
  EXPECT_FALSE(back.mXMPRead);
  // Defaults also apply inside an object that is only partly there: the given field type is taken
  // and the ratio beside it keeps its default.
  const FileImporterState partial = Ost::ParseStateJSON(u"{\"mVersion\":5,\"mMembers\":{\"mFieldType\":1}}");
  EXPECT_EQ(partial.mMembers.mFieldType, 1);
  EXPECT_EQ(partial.mMembers.mPixelAspectRatio, zepmediatypes::PixelAspectRatio());
}

TEST(ImporterStateJSON, AnUnusableStateThrowsOnlyTheStateError) {
  const FileImporterState full = FullState();
  using Edit = std::function<void(zepmarshal::Object&)>;
  // Builds one item of mStreamGroups by hand, so a case can hold index pairs that break the rules.
  const auto group = [](Kiln::UInt64 audio, Kiln::UInt64 video) {
    Variant object = zepmarshal::MakeObject();
    zepmarshal::AddToObject(object, "mAudioIndex", zepmarshal::MakeUInt64(audio));
    zepmarshal::AddToObject(object, "mVideoIndex", zepmarshal::MakeUInt64(video));
    return object;
  };
  const auto groups = [](std::initializer_list<Variant> list) {
    Variant array = zepmarshal::MakeArray();
    for (const Variant& g : list) zepmarshal::AppendToArray(array, g);
    return array;
  };
  const Kiln::UInt64 none = FileImporterState::kNoStream;
  // Each edit spoils one thing in an otherwise good state. The full state has one audio and two
  // video streams, so audio 1 and video 2 are the first indexes past their lists. none - 1 is a
  // real index, far too large, because the all-ones value alone means no stream. In the
  // shared-stream case video 1 appears in both groups.
  const std::pair<const char*, Edit> cases[] = {
      {"audio index past its list", [&](auto& o) { o[u"mStreamGroups"] = groups({group(1, 0), group(none, 1)}); }},
      {"video index past its list", [&](auto& o) { o[u"mStreamGroups"] = groups({group(0, 2), group(none, 1)}); }},
      {"a huge index", [&](auto& o) { o[u"mStreamGroups"] = groups({group(none - 1, 0)}); }},
      {"one stream in two groups", [&](auto& o) { o[u"mStreamGroups"] = groups({group(0, 1), group(none, 1)}); }},
      {"a bool as a number", [](auto& o) { o[u"mAlwaysUnquiet"] = zepmarshal::MakeUInt64(1); }},
      {"a number as a string", [](auto& o) { o[u"mSerializationCount"] = zepmarshal::MakeString(u"3"); }},
      {"members as an array", [](auto& o) { o[u"mMembers"] = zepmarshal::MakeArray(); }},
      {"files as an object", [](auto& o) { o[u"mMediaFiles"] = zepmarshal::MakeObject(); }},
      {"a stream that is no object", [](auto& o) { o[u"mVideoStreams"] = zepmarshal::MakeArray();
                                                   zepmarshal::AppendToArray(o[u"mVideoStreams"], zepmarshal::MakeBool(true)); }},
      {"a bad Guid kind", [](auto& o) { o[u"mMediaState"] = zepmarshal::MakeInt64(-1); }},
  };
  for (const auto& [name, edit] : cases) {
    const UTF16String text = Edited(full, edit);
    EXPECT_THROW(Ost::ParseStateJSON(text), Ost::UnusableImporterState) << name;
    // The parsed tree is tried as well as the text, so both ways into the reader must report the
    // same error type.
    EXPECT_THROW(Ost::UnmarshalState(zepmarshal::JSONParse(text)), Ost::UnusableImporterState) << name;
  }
  // Empty text, an unclosed object, roots that are no object, and a name given twice: errors from
  // the JSON parser must also arrive as the state error.
  for (std::u16string_view text : {u"", u"{", u"[]", u"{\"mVersion\":5,\"mVersion\":5}", u"\"x\""})
    EXPECT_THROW(Ost::ParseStateJSON(UTF16String(text)), Ost::UnusableImporterState) << zepcore::UTF16ToUTF8(text);
  // "none" in both places, and groups that leave streams unused, are fine.
  EXPECT_NO_THROW(Ost::ParseStateJSON(Edited(full, [&](auto& o) {
    // The first group has neither stream and the second takes audio 0 and video 1, so video 0
    // belongs to no group.
    o[u"mStreamGroups"] = groups({group(none, none), group(0, 1)});
  })));
}

TEST(ImporterStateJSON, WritingAnEmptyReferenceThrows) {
  FileImporterState state = FullState();
  // An empty reference is an error of the caller, so the writer throws the null-interface
  // exception and not the state error used for reading.
  state.mInstances.push_back(nullptr);
  EXPECT_THROW(Ost::GetStateJSON(state), Kiln::NullInterfaceException);
  // Starts from a fresh state; with the empty instance still in its list, the second check could
  // pass without the video list being looked at.
  state = FullState();
  state.mVideoStreams.push_back(nullptr);
  EXPECT_THROW(Ost::GetStateJSON(state), Kiln::NullInterfaceException);
}

}  // namespace
