// The colour profiles an importer plug-in fixes for a video stream, and the one a request uses.
#include <algorithm>
#include <cstring>
#include <new>

#include "importers/ScopedUnquietPeriod.h"
#include "tundra/SDKString.h"
#include "video/VideoImporterStream.h"

namespace Ost {

void VideoImporterStream::ReadFixedColorProfiles() {
  // Bounded, and ended by a profile given twice, so that a list without an end cannot hold the stream.
  for (Kiln::SInt32 i = 0; i < kImpMaxColorProfiles; ++i) {
    zepmediatypes::ColorProfile profile;
    if (!ReadFixedColorProfile(i, profile)) break;
    if (std::find(mFixedColorProfiles.begin(), mFixedColorProfiles.end(), profile) != mFixedColorProfiles.end()) break;
    mFixedColorProfiles.push_back(std::move(profile));
  }
}

bool VideoImporterStream::ReadFixedColorProfile(Kiln::SInt32 inIndex, zepmediatypes::ColorProfile& outProfile) {
  const Kiln::InterfaceRef<IImporterInstance> instance = mInstance;
  if (!instance) throw Kiln::NullInterfaceException();
  const Kiln::InterfaceRef<IImporterModulePrivate> module = instance->GetModule();
  if (!module) throw Kiln::NullInterfaceException();
  const ScopedUnquietPeriod period(instance, false, false, false);
  void* const privateData = instance->GetPrivateData();

  ksColorProfileRecord record;
  std::memset(&record, 0, sizeof record);
  record.mPrivateData = privateData;
  Kiln::SInt32 answer = module->CallImportModuleInstance(CL::BinaryData(), kImpSel_GetFixedColorProfiles, inIndex,
                                                         reinterpret_cast<intptr_t>(&record),
                                                         zepcore::utility::kNullGuid, 0);
  SDKString::Deallocate(record.mName);
  // A size beyond the bound counts as a failure: nothing that large is allocated for a plug-in.
  if (answer != kImpErr_None || record.mSize < 0 || record.mSize > kImpMaxColorProfileSize) return false;

  const Kiln::SInt32 size = record.mSize;
  // A byte at least, so that the second call always carries an address, also for an empty profile.
  std::vector<std::uint8_t> data;
  try {
    data.resize(std::max<size_t>(static_cast<size_t>(size), 1));
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::memset(&record, 0, sizeof record);
  record.mPrivateData = privateData;
  record.mSize = size;
  record.mData = data.data();
  answer = module->CallImportModuleInstance(CL::BinaryData(), kImpSel_GetFixedColorProfiles, inIndex,
                                            reinterpret_cast<intptr_t>(&record), zepcore::utility::kNullGuid, 0);
  UTF8String name;
  const bool named = SDKString::FindAndDeallocate(record.mName, name);
  if (answer != kImpErr_None || !named || name.empty()) return false;
  data.resize(static_cast<size_t>(size));
  outProfile = zepmediatypes::ColorProfile(std::move(name), std::move(data));
  return true;
}

const zepmediatypes::ColorProfile& VideoImporterStream::SelectColorProfile(
    const zepmediatypes::ColorProfile& inAsked) const {
  static const zepmediatypes::ColorProfile sEmpty;
  if (mFixedColorProfiles.empty()) return sEmpty;
  if (!inAsked.GetName().empty())
    for (const zepmediatypes::ColorProfile& profile : mFixedColorProfiles)
      if (profile.GetName() == inAsked.GetName()) return profile;
  return mFixedColorProfiles.front();
}

}  // namespace Ost
