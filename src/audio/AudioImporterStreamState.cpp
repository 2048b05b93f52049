// The saved state of an audio stream: its seven format fields as an object of the importer state.
#include "audio/AudioImporterStream.h"
#include "importers/ImporterStateMarshal.h"

namespace Ost {

// The object is filled first and assigned to outState last, so a throw on the way leaves outState
// as it was. The member names are the saved format: Unmarshal looks up the same seven strings, and
// a name changed on one side only reads back as a default.
void AudioImporterStream::Marshal(zepmarshal::Variant& outState) const {
  zepmarshal::Variant object = zepmarshal::MakeObject();
  zepmarshal::AddToObject(object, "mFrameRate", MakeMarshalFrameRate(mSampleRate));
  zepmarshal::AddToObject(object, "mDuration", MakeMarshalTickTime(mDuration));
  zepmarshal::AddToObject(object, "mChannelType", MakeMarshalVariantAsUnsigned(static_cast<Kiln::SInt32>(mChannelType)));
  zepmarshal::AddToObject(object, "mSampleType", MakeMarshalVariantAsUnsigned(static_cast<Kiln::SInt32>(mSampleType)));
  zepmarshal::AddToObject(object, "mNumAudioChannels", MakeMarshalVariant(mChannelCount));
  zepmarshal::AddToObject(object, "mAccessModes", MakeMarshalVariantAsSigned(mAccessModes));
  zepmarshal::AddToObject(object, "mDurationType", MakeMarshalVariantAsSigned(mDurationType));
  outState = object;
}

// Fields are replaced one by one as they are read, so a throw part way leaves the earlier ones new
// and the later ones old. mInstance is not touched; SetImporterInstance has to supply it before
// plug-in calls can work.
void AudioImporterStream::Unmarshal(const zepmarshal::Variant& inState) {
  mSampleRate = GetMarshalFrameRate(inState, u"mFrameRate");
  mDuration = GetMarshalTickTime(inState, u"mDuration");
  mChannelType = static_cast<Kiln::UInt32>(GetMarshalInt32(inState, u"mChannelType"));
  mSampleType = static_cast<Kiln::UInt32>(GetMarshalInt32(inState, u"mSampleType"));
  mChannelCount = static_cast<Kiln::UInt32>(GetMarshalInt32(inState, u"mNumAudioChannels"));
  mAccessModes = static_cast<Kiln::UInt32>(GetMarshalInt32(inState, u"mAccessModes"));
  mDurationType = GetMarshalUInt32(inState, u"mDurationType");
}

}  // namespace Ost
