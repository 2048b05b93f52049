#pragma once
// One source of a stream as its media-importer module reports it: the internal object the stream
// makes for each source name, opens in the module and closes again when it goes. It keeps the
// module's source record and fills the source's properties from it.
#include "kiln/CriticalSection.h"
#include "kiln/ImmutableString.h"
#include "kiln/KilnUnknown.h"
#include "kiln/ThreadAnnotations.h"
#include "media/MediaImporterModule.h"
#include "media/MediaSourceProperties.h"
#include "zepcore/Guid.h"

namespace wftest {
class WrenfoldProbe;
}  // namespace wftest

namespace Wrenfold {

class MediaSDKStream;

// What a stream or a source is, set once when it is set up, before anyone else holds it.
struct MediaSDKDescription {
  Kiln::ImmutableString mName;
  zepcore::utility::Guid mMediaType;
  Kiln::InterfaceRef<IMediaSourceProperties> mProperties;
  Kiln::InterfaceRef<MediaImporterModule> mModule;

  // Keeps the three and makes the empty properties object of the media type.
  void Set(const Kiln::ImmutableString& inName, const zepcore::utility::Guid& inMediaType,
           const Kiln::InterfaceRef<MediaImporterModule>& inModule) {
    mName = inName;
    mMediaType = inMediaType;
    mModule = inModule;
    mProperties = CreateMediaSourceProperties(inMediaType);
  }
};

using MediaImporterSourceRecord = ksMediaImporterSourceRecord;
using MediaImporterSourceOpenRecord = ksMediaImporterSourceOpenRecord;

// Counted: the stream's list, the public sources over it and every registration of a module request
// hold it, so a late completion never reaches a source that is gone.
class MediaSDKSource final : public Kiln::KilnUnknown {
  friend class wftest::WrenfoldProbe;

  KILN_IMPLEMENT_UNKNOWN(Kiln::KilnUnknown)

 public:
  // Tells one open of the owner stream's steps from another.
  using StepTag = Kiln::UInt64;

  MediaSDKSource();
  // Close.
  ~MediaSDKSource() override;
  MediaSDKSource(const MediaSDKSource&) = delete;
  MediaSDKSource& operator=(const MediaSDKSource&) = delete;

  // Keeps the three and makes the empty properties object of the media type. 0.
  Kiln::SInt32 InitializeSource(const Kiln::ImmutableString& inName, const zepcore::utility::Guid& inMediaType,
                                const Kiln::InterfaceRef<MediaImporterModule>& inModule) WF_EXCLUDES(mLock);

  // Opens the source in the module with the stream's record and info mask (plug-in form). The answer
  // reaches the stream through MediaSDKStream::SourceStepFinished with the tag, on success and on
  // failure, and never while this source's lock is held. Answers 0 when the open runs (or ran already),
  // else the failure, and then the stream hears nothing: 0xA00704B2 while an open is pending or after
  // the source was closed.
  Kiln::SInt32 RequestSourceInfo(Kiln::UInt32 inInfoMask, const Kiln::InterfaceRef<MediaSDKStream>& inStream,
                                 StepTag inTag) WF_EXCLUDES(mLock);
  // The C completion of the open.
  static void SourceInfoCallback(const MediaImporterSourceRecord* inRecord, uint64_t inContext,
                                 int32_t inResult) noexcept;

  // Closes the source in the module once, when it holds a record; after that the source answers no
  // module request. Called by the stream before it closes itself.
  void Close() WF_EXCLUDES(mLock);

  Kiln::ImmutableString GetName() const { return mDescription.mName; }
  zepcore::utility::Guid GetMediaType() const { return mDescription.mMediaType; }
  // A counted reference to the properties object itself; empty for a media type without one.
  Kiln::InterfaceRef<IMediaSourceProperties> GetProperties() const { return mDescription.mProperties; }
  Kiln::InterfaceRef<MediaImporterModule> GetModule() const { return mDescription.mModule; }
  // Whether an open succeeded, and the record it brought (zero before).
  bool HasRecord() WF_EXCLUDES(mLock);
  void GetSourceRecord(MediaImporterSourceRecord& outRecord) WF_EXCLUDES(mLock);

 private:
  void OnSourceInfo(const MediaImporterSourceRecord* inRecord, int32_t inPluginResult, StepTag inTag)
      WF_EXCLUDES(mLock);

  MediaSDKDescription mDescription;  // set by InitializeSource

  Kiln::CriticalSection& mLock;
  MediaImporterSourceRecord mRecord WF_GUARDED_BY(mLock){};
  bool mRecordObtained WF_GUARDED_BY(mLock) = false;
  bool mClosed WF_GUARDED_BY(mLock) = false;
  // The stream whose open is outstanding, and its step.
  Kiln::InterfaceRef<MediaSDKStream> mOwnerStream WF_GUARDED_BY(mLock);
  StepTag mOwnerTag WF_GUARDED_BY(mLock) = 0;
  // Tells an open's answer from a late one of an earlier open.
  Kiln::UInt64 mOpenTag WF_GUARDED_BY(mLock) = 0;
};

}  // namespace Wrenfold
