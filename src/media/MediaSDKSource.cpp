#include "media/MediaSDKSource.h"

#include "calder/MediaTypes.h"
#include "media/AsyncOperationManager.h"
#include "media/LockPool.h"
#include "media/MediaStream.h"
#include "media/ModuleCallbackGuard.h"

namespace Wrenfold {

MediaSDKSource::MediaSDKSource() : mLock(LockPool::Draw(LockPool::kMediaSDKSource)) {}

MediaSDKSource::~MediaSDKSource() {
  try {
    CancelOutstandingRequests();
    Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::~MediaSDKSource");
    if (mRecordObtained && mModule) mModule->CallModule(kMISel_CloseSource, &mRecord, nullptr);
  } catch (...) {
    // A destructor lets nothing out.
  }
}

Kiln::SInt32 MediaSDKSource::InitializeSource(const Kiln::ImmutableString& inName,
                                              const zepcore::utility::Guid& inMediaType,
                                              const Kiln::InterfaceRef<MediaImporterModule>& inModule) {
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::InitializeSource");
  mName = inName;
  mMediaType = inMediaType;
  mModule = inModule;
  if (inMediaType == CL::kMediaType_Audio)
    mProperties = Kiln::MakeRef<IMediaSourceProperties, AudioMediaSourceProperties>();
  else
    mProperties = Kiln::MakeRef<IMediaSourceProperties, VideoMediaSourceProperties>();
  return 0;
}

Kiln::SInt32 MediaSDKSource::RequestSourceInfo(Kiln::UInt32, MediaSDKStream*) { return zepcore::kResult_Failure; }

void MediaSDKSource::SourceInfoCallback(const ksMediaImporterSourceRecord*, uint64_t, int32_t) noexcept {}

void MediaSDKSource::OnSourceInfo(const ksMediaImporterSourceRecord* inRecord, int32_t inPluginResult) {
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::OnSourceInfo");
  const Kiln::SInt32 result = MediaImporterModule::ConvertModuleResult(inPluginResult);
  if (zepcore::ResultSucceeded(result) && inRecord) {
    mRecord = *inRecord;
    if (const Kiln::InterfaceRef<AudioMediaSourceProperties> audio = Kiln::QueryConcrete<AudioMediaSourceProperties>(mProperties))
      audio->Initialize(mRecord.mTime, mRecord.mAudio);
    if (const Kiln::InterfaceRef<VideoMediaSourceProperties> video = Kiln::QueryConcrete<VideoMediaSourceProperties>(mProperties))
      video->Initialize(mRecord.mTime, mRecord.mVideo);
    mRecordObtained = true;
  }
}

Kiln::InterfaceRef<IMediaSourceProperties> MediaSDKSource::GetProperties() {
  Kiln::CriticalSectionLock lock(mLock, "MediaSDKSource::GetProperties");
  return mProperties;
}

}  // namespace Wrenfold
