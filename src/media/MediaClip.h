#pragma once
// One named clip of an opened media document. A caller asks the clip for kinds of information (a
// bit mask); the clip opens itself in the document's module on the first request and refreshes
// itself for later ones that ask for more, learns its streams and files, starts one stream object
// per stream and completes the request when every stream has reported. Requests wait in a queue and
// are served one at a time.
//
// Discipline: no call into a stream, the document or a caller's completion, and no module call that
// can answer through a completion, is made while the clip's lock is held; stream reports carry the
// operation id of the request they serve, so a report of an earlier step never ends a later one.
#include <boost/function.hpp>

#include <deque>
#include <vector>

#include "calder/BinaryData.h"
#include "kiln/CriticalSection.h"
#include "kiln/ImmutableString.h"
#include "kiln/ThreadAnnotations.h"
#include "media/MediaDocument.h"
#include "media/MediaFile.h"
#include "media/MediaSDKStream.h"
#include "media/MediaStream.h"
#include "media/OptionalValue.h"
#include "zepcore/Guid.h"

namespace wftest {
class WrenfoldProbe;
}  // namespace wftest

namespace Wrenfold {

using MediaImporterClipOpenRequest = ksMediaImporterClipOpenRequest;
using MediaImporterStreamInfoRecord = ksMediaImporterStreamInfoRecord;

// Info masks travel in two forms: the public one (callers' requests, a clip's ready mask) uses bits
// 1 to 7, the plug-in one (every record) bits 0 to 6. Both look at the low 8 bits only.
constexpr Kiln::UInt32 SDKToPublicInfoMask(Kiln::UInt32 inMask) { return (inMask & 0x7Fu) << 1; }
// Public bit 0 has no plug-in bit and is dropped.
constexpr Kiln::UInt32 PublicToSDKInfoMask(Kiln::UInt32 inMask) { return (inMask & 0xFEu) >> 1; }

class IMediaClip : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{867AA9D6-A577-406F-9D14-BA41A2B5690B}")

  // Never set: state 4, not valid.
  virtual OptionalValue<zepcore::utility::Guid> GetPrimaryGuid() = 0;
  virtual OptionalValue<zepcore::utility::Guid> GetSecondaryGuid() = 0;
  // Always empty.
  virtual UTF8String GetText() = 0;
  // A counted copy of the data of a clip made from serialized data (state 3, valid); else state 4.
  virtual OptionalValue<CL::BinaryData> GetSerializedData() = 0;
  // 0 and not valid before the first open; then the number of streams.
  virtual OptionalValue<Kiln::UInt64> GetStreamCount() = 0;
  // A new public stream over the stream at the index, holding this clip; empty past the streams.
  virtual Kiln::InterfaceRef<IMediaStream> GetStream(Kiln::UInt64 inIndex) = 0;
  // 0xA007007C.
  virtual Kiln::SInt32 ReservedOperation() = 0;
  // -1.
  virtual Kiln::SInt64 ReservedValue() = 0;
  // Asks for the kinds of the public mask; the completion is called once with the request's result,
  // inside the call or later on a module's thread. Answers 0 (and names the request in
  // outOperationID) or a failure: a failure stored by an earlier request; 0xA00F0001 for a clip
  // without a document (one from serialized data) or an empty completion, and then the completion is
  // not called; the failure of the module call, which the completion receives too.
  virtual Kiln::SInt32 RequestOperation(Kiln::UInt32 inPublicMask, const boost::function<void(int)>& inCompletion,
                                        Kiln::SInt64& outOperationID) = 0;
  // The operations that answer 0 and do nothing.
  virtual Kiln::SInt32 Reserved1() = 0;
  virtual Kiln::SInt32 Refresh() = 0;
  virtual Kiln::SInt32 Reserved2() = 0;
  virtual Kiln::SInt32 Quiet() = 0;
  virtual Kiln::SInt32 Reserved3() = 0;
  virtual Kiln::InterfaceRef<IMediaClip> GetSelfRef() = 0;
};

class MediaClip final : public IMediaClip, public MediaFileOwner {
  friend class wftest::WrenfoldProbe;

  KILN_IMPLEMENT_UNKNOWN(IMediaClip, MediaClip, IMediaFileOwner)

 public:
  // The implementation id.
  KILN_INTERFACE_ID("{EDC1B5E0-A9EC-407B-8857-B2CF2C10D773}")

  using StreamList = std::vector<Kiln::InterfaceRef<MediaSDKStream>>;

  struct ClipRequest {
    Kiln::UInt32 mMask = 0;  // public form
    boost::function<void(int)> mCompletion;
    Kiln::SInt64 mOperationID = 0;
  };

  MediaClip();
  // Closes the streams (each sends its close when it holds a record), then the clip when it is open in
  // the module; queued completions are dropped uncalled.
  ~MediaClip() override;

  // Keeps the name, the document and its module: 0, or 0xA00F0001 when the document is not a
  // MediaDocument or has no module yet.
  Kiln::SInt32 InitializeFromDocument(const Kiln::InterfaceRef<IMediaDocument>& inDocument,
                                      const Kiln::ImmutableString& inName) WF_EXCLUDES(mLock);
  // Keeps a counted copy of the data (state 3, valid). Once, before anyone else holds the clip.
  void SetSerializedData(const CL::BinaryData& inData);

  OptionalValue<zepcore::utility::Guid> GetPrimaryGuid() override { return {}; }
  OptionalValue<zepcore::utility::Guid> GetSecondaryGuid() override { return {}; }
  UTF8String GetText() override { return {}; }
  OptionalValue<CL::BinaryData> GetSerializedData() override { return mSerializedData; }
  OptionalValue<Kiln::UInt64> GetStreamCount() override WF_EXCLUDES(mLock);
  Kiln::InterfaceRef<IMediaStream> GetStream(Kiln::UInt64 inIndex) override WF_EXCLUDES(mLock);
  Kiln::SInt32 ReservedOperation() override { return static_cast<Kiln::SInt32>(0xA007007Cu); }
  Kiln::SInt64 ReservedValue() override { return -1; }
  Kiln::SInt32 RequestOperation(Kiln::UInt32 inPublicMask, const boost::function<void(int)>& inCompletion,
                                Kiln::SInt64& outOperationID) override WF_EXCLUDES(mLock);
  Kiln::SInt32 Reserved1() override { return 0; }
  Kiln::SInt32 Refresh() override { return 0; }
  Kiln::SInt32 Reserved2() override { return 0; }
  Kiln::SInt32 Quiet() override { return 0; }
  Kiln::SInt32 Reserved3() override { return 0; }
  Kiln::InterfaceRef<IMediaClip> GetSelfRef() override { return Kiln::InterfaceRef<IMediaClip>(this); }

  Kiln::ImmutableString GetName() const { return mName; }
  // The module that opened the clip's document; empty for a clip of serialized data.
  Kiln::InterfaceRef<MediaImporterModule> GetModule() const { return mModule; }
  // For the streams: the record of the last open or refresh.
  void GetClipRecord(MediaImporterClipRecord& outRecord) WF_EXCLUDES(mLock);
  // A stream has ended the step the clip started for the request with that operation id.
  void StreamStepFinished(Kiln::SInt32 inResult, Kiln::SInt64 inOperationID) WF_EXCLUDES(mLock);

  // The C completion of the open and the refresh.
  static void OpenCallback(const MediaImporterClipRecord* inRecord, uint64_t inContext, int32_t inResult) noexcept;

 private:
  using Completions = std::vector<std::pair<boost::function<void(int)>, Kiln::SInt32>>;

  // Serves the queue from its front until a request waits for the module or none is left: the result
  // of the module call that started, or of the last one that failed; 0 when all completed at once.
  Kiln::SInt32 ProcessRequests() WF_EXCLUDES(mLock);
  void OnOpenComplete(const MediaImporterClipRecord* inRecord, int32_t inPluginResult, Kiln::SInt64 inOperationID)
      WF_EXCLUDES(mLock);
  // Streams and files of a record just received: the stream list (known streams kept by name, new
  // ones made), the streams no longer named, and the result.
  Kiln::SInt32 ReadStreamsAndFiles(MediaImporterClipRecord& ioRecord, const StreamList& inKnown, StreamList& outList,
                                   StreamList& outGone);
  // Closes the streams, then the clip in the module, once.
  void CloseInModule() WF_EXCLUDES(mLock);
  // Ends the step: the front request's completion with the result goes to ioDone.
  void FinishStepLocked(Kiln::SInt32 inResult, Completions& ioDone) WF_REQUIRES(mLock);
  // Stores the failure; every queued request but the front one fails with it, the last first.
  void StoreFailureLocked(Kiln::SInt32 inFailure, Completions& ioDone) WF_REQUIRES(mLock);
  static void Call(Completions& ioDone);

  Kiln::ImmutableString mName;
  OptionalValue<CL::BinaryData> mSerializedData;  // set before anyone else holds the clip
  Kiln::InterfaceRef<MediaDocument> mDocument;    // set by InitializeFromDocument, then only read
  Kiln::InterfaceRef<MediaImporterModule> mModule;

  Kiln::CriticalSection& mLock;
  OptionalValue<StreamList> mStreams WF_GUARDED_BY(mLock);
  Kiln::UInt64 mPendingStreams WF_GUARDED_BY(mLock) = 0;
  bool mDispatching WF_GUARDED_BY(mLock) = false;
  // Public form of the last record's mask; 0 until the clip was first opened.
  Kiln::UInt32 mReadyMask WF_GUARDED_BY(mLock) = 0;
  MediaImporterClipRecord mRecord WF_GUARDED_BY(mLock){};
  bool mOpenInModule WF_GUARDED_BY(mLock) = false;
  Kiln::SInt32 mStoredResult WF_GUARDED_BY(mLock) = 0;
  std::deque<ClipRequest> mRequests WF_GUARDED_BY(mLock);
  // The front request waits for the module or its streams; its operation id tags the step.
  bool mStepActive WF_GUARDED_BY(mLock) = false;
  Kiln::SInt64 mStepID WF_GUARDED_BY(mLock) = 0;
};

// A new clip of the document's clip; empty when the document is not an opened MediaDocument.
Kiln::InterfaceRef<IMediaClip> CreateMediaClipFromMediaDocument(Kiln::InterfaceRef<IMediaDocument> inDocument,
                                                                const Kiln::ImmutableString& inClipName);
// A clip that only keeps a counted copy of the data; it has no document and never reaches a module.
// The text is not used and the data not parsed.
Kiln::InterfaceRef<IMediaClip> CreateMediaClipFromSerializedData(const UTF8String& inText, CL::BinaryData& inData);

}  // namespace Wrenfold
