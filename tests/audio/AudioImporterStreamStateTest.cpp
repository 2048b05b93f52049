// The audio stream's saved state: its seven format fields through JSON text and back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "audio/AudioImporterStream.h"
#include "zepmarshal/Marshal.h"

namespace {

// Turns the state into text so that two streams can be compared field by field with one string
// comparison.
UTF16String MarshalText(Ost::AudioImporterStream& stream) {
  zepmarshal::Variant state;
  stream.Marshal(state);
  return zepmarshal::GetJSONString(state);
}

// Parsing and Unmarshal both run in here, so an exception from a bad state reaches the caller's
// EXPECT_THROW.
Kiln::InterfaceRef<Ost::AudioImporterStream> Restored(std::u16string_view text) {
  Kiln::InterfaceRef<Ost::AudioImporterStream> stream = Ost::AudioImporterStream::Create();
  stream->Unmarshal(zepmarshal::JSONParse(text));
  return stream;
}

TEST(AudioImporterStreamState, TheSevenFieldsRoundTripWithTheirKinds) {
  auto record = std::make_unique<ksFileInfoRecord>();
  std::memset(record.get(), 0, sizeof(ksFileInfoRecord));
  record->mHasAudio = 1;
  record->mAudioChannels = 6;
  record->mAudioSampleRate = 44100.0f;
  record->mAudioDuration = 441000;
  record->mAudioSampleType = kImpSample_Float32;
  // Bit 31 is set on purpose to test the signed storage: 0x80000005 is 2147483653, and less 2^32
  // that is -2147483643.
  record->mAudioAccessModes = 0x80000005u;
  record->mDurationKind = 1;
  Kiln::InterfaceRef<Ost::AudioImporterStream> stream = Ost::AudioImporterStream::Create();
  // No importer is needed, since the saved fields come from the record alone.
  stream->InitializeFromFileInfo(nullptr, *record, zepmediatypes::kFrameRate_Zero);

  const UTF16String text = MarshalText(*stream);
  // Access modes are stored signed: bit 31 makes them negative.
  EXPECT_NE(text.find(u"\"mAccessModes\":-2147483643"), UTF16String::npos) << zepcore::UTF16ToUTF8(text);
  EXPECT_NE(text.find(u"\"mNumAudioChannels\":6"), UTF16String::npos);
  auto back = Restored(text);
  // Saving the restored stream must give the same text, which covers every stored field, including
  // those not checked one by one below.
  EXPECT_EQ(MarshalText(*back), text);
  EXPECT_EQ(back->GetFrameRate(), zepmediatypes::kFrameRate_Audio44100);
  EXPECT_EQ(back->GetDuration(), stream->GetDuration());
  EXPECT_EQ(back->GetChannelType(), Ost::AudioImporterStream::kChannelType_51);
  EXPECT_EQ(back->GetSampleType(), stream->GetSampleType());
  EXPECT_EQ(back->GetNumAudioChannels(), 6u);
  EXPECT_EQ(back->GetAccessModes(), 0x80000005u);
  EXPECT_EQ(back->GetDurationType(), 5u);
}

TEST(AudioImporterStreamState, MissingMembersGiveDefaultsAndOtherKindsThrow) {
  // Only one member is present; the others keep their defaults and nothing is thrown.
  auto stream = Restored(u"{\"mNumAudioChannels\":2}");
  EXPECT_EQ(stream->GetDurationType(), 0u);
  EXPECT_EQ(stream->GetFrameRate(), zepmediatypes::FrameRate());
  EXPECT_EQ(stream->GetNumAudioChannels(), 2u);
  // A member or root of the wrong kind is not converted: an array for the object, a plain number
  // for the frame rate and the string "3" for a number all throw.
  EXPECT_THROW(Restored(u"[]"), boost::bad_any_cast);
  EXPECT_THROW(Restored(u"{\"mFrameRate\":48000}"), boost::bad_any_cast);
  EXPECT_THROW(Restored(u"{\"mSampleType\":\"3\"}"), boost::bad_any_cast);
}

}  // namespace
