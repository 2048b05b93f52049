// Deferred processing of an importer: the request queue, the worker, and the selector-48 steps run on
// the deferred-processing clone with the indexing messages they cause.
#include "importers/ImporterDeferredProcessingRequest.h"

#include <utility>

#include <boost/make_shared.hpp>

#include "hosting/ImporterDeferredProcessing.h"
#include "importers/Importer.h"
#include "kiln/StationUtils.h"
#include "ost/ImporterMessages.h"
#include "ostfoundation/ComponentExecutors.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

// Runs the work on the importer behind the weak link, bracketed as a running request, so that
// shut-down waits for it; after shut-down, or once the importer is gone, the work does not run. Any
// failure ends in the work's thread.
template <class Work>
void RunOnImporter(Kiln::WeakReference<Kiln::KilnUnknown>& ioLink, Work&& inWork) {
  ImporterDeferredProcessing::BeginRequest();
  if (!ImporterDeferredProcessing::IsShutdown()) {
    try {
      Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> hold;
      if (Importer* importer = Importer::FromObject(ioLink.GetStrongRef(), hold)) inWork(*importer);
    } catch (...) {
      // Nothing is thrown into the executor; the request simply ends.
    }
  }
  ioLink = Kiln::WeakReference<Kiln::KilnUnknown>();
  ImporterDeferredProcessing::EndRequest();
}

void PostIndexing(const Kiln::Message& inMessage) {
  Kiln::StationUtils::PostMessageToUIThread(kIndexingStationName, inMessage, false);
}

}  // namespace

namespace ImporterDeferredProcessing {

void QueueRequest(boost::shared_ptr<ImporterDeferredProcessingRequest> inRequest) {
  sDeferredMediaProcessingQueue.Post([request = std::move(inRequest)] { RunRequest(*request); }, 0);
}

void RunRequest(ImporterDeferredProcessingRequest& ioRequest) {
  const Kiln::UInt32 index = ioRequest.mIndex;
  RunOnImporter(ioRequest.mImporter,
                [index](Importer& importer) { importer.OnDeferredProcessing(static_cast<Kiln::SInt32>(index)); });
}

}  // namespace ImporterDeferredProcessing

void Importer::QueueDeferredProcessing(Kiln::UInt32 inIndex, Kiln::UInt32) {
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> target;
  {
    // The clone changes under this lock in Refresh, RefreshFile, DeleteFile and ReleaseResources.
    Kiln::CriticalSectionLock lock(Lock(), "Importer::QueueDeferredProcessing");
    if (!mIsDeferredProcessingClone && !mDeferredProcessingClone) {
      if (mMakingDeferredProcessingClone) {
        // The clone is on its way: the request waits for it.
        mRequestsForClone.push_back(inIndex);
        return;
      }
      const bool noOrigin = mOriginStationName.IsEmpty() || mOriginStationName.GetCString()[0] == 0;
      if (noOrigin) {
        // Not inside the plug-in's own call: opening the clone calls the plug-in again.
        mMakingDeferredProcessingClone = true;
        auto link = boost::make_shared<Kiln::WeakReference<Kiln::KilnUnknown>>(GetWeakReference());
        sDeferredMediaProcessingQueue.Post(
            [link] { RunOnImporter(*link, [](Importer& served) { served.MakeDeferredProcessingClone(); }); }, 0);
      }
      return;
    }
    target = mIsDeferredProcessingClone ? SelfRef() : mDeferredProcessingClone;
  }
  QueueRequestFor(target, inIndex);
}

void Importer::QueueRequestFor(const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& inTarget, Kiln::UInt32 inIndex) {
  const Kiln::InterfaceRef<Kiln::IWeakReferenceCapable> weak(inTarget);
  if (!weak) return;
  auto request = boost::make_shared<ImporterDeferredProcessingRequest>();
  request->mImporter = weak->GetWeakReference();
  request->mIndex = inIndex;
  ImporterDeferredProcessing::QueueRequest(std::move(request));
}

void Importer::MakeDeferredProcessingClone() {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::MakeDeferredProcessingClone");
  if (!mDeferredProcessingClone) {
    Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> clone;
    mStationNameGivenToClone = true;
    CloneImporter(clone, mStationName);
    mDeferredProcessingClone = clone;
  }
  mMakingDeferredProcessingClone = false;
  // Without a clone there is nothing to run the waiting requests on.
  std::vector<Kiln::UInt32> waiting;
  waiting.swap(mRequestsForClone);
  if (mDeferredProcessingClone)
    for (const Kiln::UInt32 index : waiting) QueueRequestFor(mDeferredProcessingClone, index);
}

UTF16String Importer::FirstInstanceTitleLocked() {
  return mInstances.empty() || !mInstances.front() ? UTF16String() : mInstances.front()->GetTitle();
}

Kiln::SInt32 Importer::OnDeferredProcessing(Kiln::SInt32 inIndex) {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::OnDeferredProcessing");
  Kiln::SInt32 result = zepcore::kResult_SuccessNoResult;
  if (ImporterDeferredProcessing::IsShutdown()) return zepcore::kResult_Cancelled;
  ksDeferredProcessingRecord record{};
  if (mIsDeferredProcessingClone) {
    // The index comes from the plug-in.
    if (inIndex < 0 || static_cast<Kiln::UInt64>(inIndex) >= mInstances.size() || !mInstances[inIndex])
      return zepcore::kResult_Failure;
    const Kiln::InterfaceRef<IImporterInstance> instance = mInstances[inIndex];
    PostIndexing(IndexingStarted(FirstInstanceTitleLocked()));
    mIsIndexing = true;
    do {
      ImporterDeferredProcessing::BlockWhilePaused();
      record.mMoreWork = 0;
      record.mProgress = -1.0f;
      const bool began = instance->UnquietPeriodBegin(false, false, false) >= 0;
      record.mPrivateData = instance->GetPrivateData();
      result = instance->CallSelector48(CL::BinaryData(), reinterpret_cast<intptr_t>(&record));
      if (record.mProgress >= 0.0f) PostIndexing(IndexingProgress(FirstInstanceTitleLocked(), record.mProgress));
      if (result < 0) PostIndexing(IndexingFailed(FirstInstanceTitleLocked(), result));
      if (ImporterDeferredProcessing::IsShutdown()) result = zepcore::kResult_Cancelled;
      if (began) instance->UnquietPeriodEnd();
    } while (result >= 0 && record.mMoreWork == 1);
    if (mIsIndexing) {
      PostIndexing(IndexingFinished(FirstInstanceTitleLocked()));
      mIsIndexing = false;
    }
  }
  if (record.mRefreshRequested == 1)
    Kiln::StationUtils::PostMessageToUIThread(mOriginStationName, IndexingRefreshMessage(), false);
  return result;
}

Importer* Importer::FromObject(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject,
                               Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outHold) {
  outHold = nullptr;
  void* answer = nullptr;
  if (!inObject || inObject->QueryInterface(GetInterfaceID(), &answer) < 0 || !answer) return nullptr;
  Importer* importer = static_cast<Importer*>(answer);
  // The query counted one reference; the hold owns it.
  outHold = Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>::Attach(static_cast<HW::Deprecated::IMediaInfo*>(importer));
  return importer;
}

Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> Importer::GetDeferredProcessingClone() {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::GetDeferredProcessingClone");
  return mDeferredProcessingClone;
}

bool Importer::IsDeferredProcessingClone() {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::IsDeferredProcessingClone");
  return mIsDeferredProcessingClone;
}

Kiln::ImmutableString Importer::GetOriginStationName() {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::GetOriginStationName");
  return mOriginStationName;
}

}  // namespace Ost
