/*
 * Opens the media classes to tests: their locks, time limits, cached blocks and waiting
 * operations, and a way to give a source its record without a real open. Functions that return a
 * reference or a pointer lend something the probed object holds, so that object has to outlive its
 * use.
 */
#pragma once
// The probe's reach into the media classes (declared in WrenfoldProbe.h).
#include "media/AsyncOperationManager.h"
#include "media/BufferedAudioSource.h"
#include "media/MediaDocument.h"
#include "media/MediaFile.h"
#include "media/MediaImporterAudioStreamShim.h"
#include "media/MediaImporterMediaInfoShim.h"
#include "media/MediaImporterModuleShim.h"
#include "media/MediaSDKSource.h"
#include "support/WrenfoldProbe.h"

namespace wftest {

// Wrenfold::MediaDocument, Wrenfold::MediaFileOwner

inline Kiln::CriticalSection& WrenfoldProbe::DocumentLock(const Wrenfold::MediaDocument& inDocument) {
  // Returns the lock itself and does not enter it, so a test can compare addresses or hold it.
  return inDocument.mLock;
}
inline Kiln::CriticalSection& WrenfoldProbe::FileOwnerLock(const Wrenfold::MediaFileOwner& inOwner) {
  return inOwner.mFileOwnerLock;
}

// Wrenfold::MediaSDKSource

inline void WrenfoldProbe::AdoptSourceRecord(Wrenfold::MediaSDKSource& inSource,
                                             const ksMediaImporterSourceRecord& inRecord) {
  // Record, flag and properties change under one lock, so a thread that takes the same lock cannot
  // find the flag set while the properties are still the old ones.
  Kiln::CriticalSectionLock lock(inSource.mLock, "WrenfoldProbe::AdoptSourceRecord");
  inSource.mRecord = inRecord;
  inSource.mRecordObtained = true;
  Wrenfold::FillMediaSourceProperties(inSource.mDescription.mProperties, inRecord.mTime, inRecord.mAudio, inRecord.mVideo);
}

// Ost::MediaImporterModuleShim

inline void WrenfoldProbe::SetShimRequestTimeout(Ost::MediaImporterModuleShim& inShim, std::chrono::milliseconds inLimit) {
  // The limit is kept as a 32-bit count of milliseconds: a test that passes two seconds stores
  // 2000, and a limit above 2147483647 does not fit.
  inShim.mRequestTimeoutMs = static_cast<int32_t>(inLimit.count());
}

// Ost::MediaImporterMediaInfoShim

inline Wrenfold::IMediaClip* WrenfoldProbe::MediaInfoClip(Ost::MediaImporterMediaInfoShim& inShim) {
  // A borrowed pointer, to be used only while the shim keeps this clip.
  return inShim.mClip.Get();
}

// Wrenfold::AsyncOperationManager

inline size_t WrenfoldProbe::RegisteredOperationCount(Wrenfold::AsyncOperationManager& inRegistry) {
  // Operations can be added or taken by other threads, so the size is read under the lock and is
  // only a snapshot.
  Kiln::CriticalSectionLock lock(inRegistry.mLock, "WrenfoldProbe::RegisteredOperationCount");
  return inRegistry.mWaitingObjects.size();
}

// Wrenfold::BufferedAudioSource, Ost::MediaImporterAudioStreamShim

inline void WrenfoldProbe::PurgeBufferedBlock(Wrenfold::BufferedAudioSource& inSource, Kiln::UInt64 inBlock) {
  // Names one block by its index; the call asks for no other block to be dropped.
  inSource.Cache().Purge(inBlock);
}
inline void WrenfoldProbe::SetAudioShimWait(Ost::MediaImporterAudioStreamShim& inShim, Kiln::SInt32 inMilliseconds) {
  inShim.mWaitMs = inMilliseconds;
}

}  // namespace wftest
