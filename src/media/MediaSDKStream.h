#pragma once
// One stream of a clip as its media-importer module reports it: the internal object the clip makes
// per stream. It obtains the stream record (open, later refresh), fills the stream's properties,
// lists the stream's sources, opens the new ones and closes the stream in the module when it goes.
//
// Discipline: no call into the clip, a source or a caller's completion, and no module call that can
// answer through a completion, is made while the stream's lock is held; a step's reports carry its
// tag, so an answer of an earlier step never ends a later one.
#include <boost/function.hpp>

#include <vector>

#include "kiln/CriticalSection.h"
#include "kiln/ImmutableString.h"
#include "kiln/KilnUnknown.h"
#include "kiln/ThreadAnnotations.h"
#include "media/MediaImporterModule.h"
#include "media/MediaSDKSource.h"
#include "media/MediaSourceProperties.h"
#include "media/OptionalValue.h"
#include "zepcore/Guid.h"

namespace wftest {
class WrenfoldProbe;
}  // namespace wftest

namespace Wrenfold {

class MediaClip;

using MediaImporterStreamRecord = ksMediaImporterStreamRecord;
using MediaImporterOpenRequest = ksMediaImporterOpenRequest;
using MediaImporterClipRecord = ksMediaImporterClipRecord;

// Counted: the clip's list, the public streams and the registration of an outstanding request hold
// it, so a late answer never reaches a stream that is gone.
class MediaSDKStream final : public Kiln::KilnUnknown {
  friend class wftest::WrenfoldProbe;

  KILN_IMPLEMENT_UNKNOWN(Kiln::KilnUnknown)

 public:
  using StepTag = Kiln::UInt64;
  using SourceList = std::vector<Kiln::InterfaceRef<MediaSDKSource>>;

  MediaSDKStream();
  // Close.
  ~MediaSDKStream() override;
  MediaSDKStream(const MediaSDKStream&) = delete;
  MediaSDKStream& operator=(const MediaSDKStream&) = delete;

  // Keeps the three and makes the empty properties object of the media type. 0.
  Kiln::SInt32 InitializeStream(const Kiln::ImmutableString& inName, const zepcore::utility::Guid& inMediaType,
                                const Kiln::InterfaceRef<MediaImporterModule>& inModule) WF_EXCLUDES(mLock);

  // The clip starts a step with its record's info mask (plug-in form): open (or refresh, when a record
  // is held and lacks bits). The end reaches MediaClip::StreamStepFinished with the tag, never while
  // the stream's lock is held, also when the step ends inside this call. Answers 0 when the step runs
  // or ended, else the failure, and then the clip hears nothing: 0xA00704B2 while a step is
  // outstanding, after a failed step or after the stream was closed.
  Kiln::SInt32 Initialize(Kiln::UInt32 inInfoMask, const Kiln::InterfaceRef<MediaClip>& inClip,
                          const MediaImporterClipRecord& inClipRecord, StepTag inClipTag) WF_EXCLUDES(mLock);
  // A caller asks for the kinds of the public mask: completes at once (inside the call, the id left
  // as it was) when the record holds them all, else refreshes. 0xA00704B3 before the first record,
  // 0xA00704B2 while a step is outstanding or after a failed one, 0xA00F0001 for an empty completion;
  // with a failure the completion is not called.
  Kiln::SInt32 RequestOperation(Kiln::UInt32 inPublicMask, const boost::function<void(int)>& inCompletion,
                                Kiln::SInt64& outOperationID) WF_EXCLUDES(mLock);
  // The C completion of the open and the refresh.
  static void InfoCallback(const MediaImporterStreamRecord* inRecord, uint64_t inContext, int32_t inResult) noexcept;
  // A source's open of the step has ended with the result.
  void SourceStepFinished(Kiln::SInt32 inResult, StepTag inTag) WF_EXCLUDES(mLock);

  // Closes the stream in the module once: first its sources, then the stream when it holds a record.
  // A step outstanding is dropped (its clip or completion hears nothing); later requests answer
  // 0xA00704B2. Called by the clip before it closes itself.
  void Close() WF_EXCLUDES(mLock);

  void GetStreamRecord(MediaImporterStreamRecord& outRecord) WF_EXCLUDES(mLock);
  OptionalValue<zepcore::utility::Guid> GetPrimaryGuid() const { return {}; }
  OptionalValue<zepcore::utility::Guid> GetSecondaryGuid() const { return {}; }
  Kiln::ImmutableString GetName() const { return mDescription.mName; }
  zepcore::utility::Guid GetMediaType() const { return mDescription.mMediaType; }
  // A counted reference to the properties object itself; empty for a media type without one.
  Kiln::InterfaceRef<IMediaSourceProperties> GetProperties() const { return mDescription.mProperties; }
  Kiln::InterfaceRef<MediaImporterModule> GetModule() const { return mDescription.mModule; }
  // 0 and not valid before the first record; then the number of sources.
  OptionalValue<Kiln::UInt64> GetSourceCount() WF_EXCLUDES(mLock);
  // The source at the index, empty past the list or before the first record.
  Kiln::InterfaceRef<MediaSDKSource> GetSDKSource(Kiln::UInt64 inIndex) WF_EXCLUDES(mLock);

 private:
  // Who hears the end of a step: the clip or a caller's completion, taken out under the lock and
  // told after it.
  struct StepEnd {
    Kiln::InterfaceRef<MediaClip> mClip;
    StepTag mClipTag = 0;
    boost::function<void(int)> mCompletion;
    Kiln::SInt32 mResult = 0;
    bool mDue = false;
    void Tell();
  };

  // Sends the open or the refresh for the step tagged inTag, or ends the step at once when the record
  // holds the mask.
  Kiln::SInt32 RequestInfo(Kiln::UInt32 inInfoMask, const MediaImporterClipRecord* inClipRecord, StepTag inTag,
                           Kiln::SInt64& outOperationID) WF_EXCLUDES(mLock);
  void OnStreamInfo(const MediaImporterStreamRecord* inRecord, int32_t inPluginResult, StepTag inTag)
      WF_EXCLUDES(mLock);
  // Lists the sources of the record: the known ones by name, new ones made (not opened).
  Kiln::SInt32 ListSources(const MediaImporterStreamRecord& inRecord, const SourceList& inKnown, SourceList& outList,
                           SourceList& outNew);
  // Ends the current step with the result; the caller tells the end after the lock.
  StepEnd TakeStepEndLocked(Kiln::SInt32 inResult) WF_REQUIRES(mLock);
  // Ends the current step unheard (it never ran, or the stream closed); the caller lets the answer go
  // after the lock.
  StepEnd DropStepLocked() WF_REQUIRES(mLock);

  MediaSDKDescription mDescription;  // set by InitializeStream

  Kiln::CriticalSection& mLock;
  OptionalValue<SourceList> mSources WF_GUARDED_BY(mLock);
  MediaImporterStreamRecord mRecord WF_GUARDED_BY(mLock){};
  // The info mask (plug-in form) of the record held; 0 before the first one.
  Kiln::UInt32 mReadyMask WF_GUARDED_BY(mLock) = 0;
  // A record arrived: the module holds the stream open until it is closed, also after a failed step.
  bool mOpenInModule WF_GUARDED_BY(mLock) = false;
  // The step outstanding: for the clip or for a caller's completion, never both.
  bool mStepActive WF_GUARDED_BY(mLock) = false;
  StepTag mStepTag WF_GUARDED_BY(mLock) = 0;
  Kiln::InterfaceRef<MediaClip> mPendingClip WF_GUARDED_BY(mLock);
  StepTag mPendingClipTag WF_GUARDED_BY(mLock) = 0;
  boost::function<void(int)> mCompletion WF_GUARDED_BY(mLock);
  Kiln::SInt32 mStoredResult WF_GUARDED_BY(mLock) = 0;
  Kiln::UInt64 mPendingSources WF_GUARDED_BY(mLock) = 0;
  bool mDispatching WF_GUARDED_BY(mLock) = false;
  bool mClosed WF_GUARDED_BY(mLock) = false;
};

}  // namespace Wrenfold
