#pragma once
// The probe's reach into the media classes (declared in WrenfoldProbe.h).
#include "media/MediaDocument.h"
#include "media/MediaFile.h"
#include "media/MediaImporterModuleShim.h"
#include "media/MediaSDKSource.h"
#include "support/WrenfoldProbe.h"

namespace wftest {

// Wrenfold::MediaDocument, Wrenfold::MediaFileOwner

inline Kiln::CriticalSection& WrenfoldProbe::DocumentLock(const Wrenfold::MediaDocument& inDocument) {
  return inDocument.mLock;
}
inline Kiln::CriticalSection& WrenfoldProbe::FileOwnerLock(const Wrenfold::MediaFileOwner& inOwner) {
  return inOwner.mFileOwnerLock;
}

// Wrenfold::MediaSDKSource

inline void WrenfoldProbe::AdoptSourceRecord(Wrenfold::MediaSDKSource& inSource,
                                             const ksMediaImporterSourceRecord& inRecord) {
  Kiln::CriticalSectionLock lock(inSource.mLock, "WrenfoldProbe::AdoptSourceRecord");
  inSource.mRecord = inRecord;
  inSource.mRecordObtained = true;
  Wrenfold::FillMediaSourceProperties(inSource.mDescription.mProperties, inRecord.mTime, inRecord.mAudio, inRecord.mVideo);
}

// Ost::MediaImporterModuleShim

inline void WrenfoldProbe::SetShimRequestTimeout(Ost::MediaImporterModuleShim& inShim, std::int32_t inMilliseconds) {
  inShim.mRequestTimeoutMs = inMilliseconds;
}

}  // namespace wftest
