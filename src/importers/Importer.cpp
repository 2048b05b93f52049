/*
 * Holds the common state of one opened medium: the plug-in instances, the streams and stream
 * groups made from them, and the station on which refresh requests arrive. The constructor
 * registers the station, Initialize supplies the module and the sequence settings, and the derived
 * importers then fill the vectors by reading. While the importer is shared, those vectors are
 * handled under one re-entrant lock. The counts are separate atomics that can be asked without it
 * and show the last published state. A refresh starts over with a fresh instance, and a saved
 * state is exchanged as a whole.
 */
#include "importers/Importer.h"

#include <cstring>
#include <string_view>

#include "audio/AudioImporterStream.h"
#include "calder/MediaTypes.h"
#include "hosting/ImporterPool.h"
#include "hosting/InterpretationRules.h"
#include "hosting/LocalImporterModule.h"
#include "importers/MixHashToGuid.h"
#include "kiln/File.h"
#include "kiln/MixHash.h"
#include "kiln/PathUtils.h"
#include "kiln/StationRegistry.h"
#include "kiln/StationUtils.h"
#include "ost/ImporterMessages.h"
#include "trellis/CallbackInstanceID.h"
#include "trellis/SDKConversions.h"
#include "trellis/TimelineSuiteObject.h"
#include "video/VideoImporterStream.h"
#include "zepcore/Executor.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

constexpr Kiln::SInt32 kCallingContextImporterSettings = 7;
// The text is mixed into the content-state hash, so changing it would give unchanged files new
// IDs.
constexpr std::string_view kContentStateText = "This is a hash for XMP content state ID.";
static_assert(kContentStateText.size() == 40);

// Frees a callback instance ID on every way out.
class ScopedCallbackID {
 public:
  explicit ScopedCallbackID(Kiln::SInt32 inID) : mID(inID) {}
  ~ScopedCallbackID() { RemoveIDFromInstanceIDMap(mID); }
  // A copy would remove the same ID a second time.
  ScopedCallbackID(const ScopedCallbackID&) = delete;
  ScopedCallbackID& operator=(const ScopedCallbackID&) = delete;
  Kiln::SInt32 Get() const { return mID; }

 private:
  Kiln::SInt32 mID;
};

}  // namespace

// --- AutoSessionID ---------------------------------------------------------------------------------

Kiln::InterfaceRef<Importer::AutoSessionID> Importer::AutoSessionID::Create(MetadataMap& ioMetadata) {
  Kiln::InterfaceRef<AutoSessionID> session(new AutoSessionID(ioMetadata));
  // The object is already held by a reference here. Without one, the temporary reference would
  // take the count from 0 to 1 and back, and Release would delete the object.
  session->mSessionID = CreateUniqueCallbackInstanceID(
      Kiln::InterfaceRef<Kiln::KilnUnknown>(static_cast<Kiln::IWeakReferenceCapable*>(session.Get())));
  return session;
}

// The map is kept by address and written again in the destructor, so the caller's map must outlive
// the last reference to this object.
Importer::AutoSessionID::AutoSessionID(MetadataMap& ioMetadata) : mMetadata(&ioMetadata) {
  SetDependencies(ioMetadata, true);
}

Importer::AutoSessionID::~AutoSessionID() {
  // The ID goes first, so the session can no longer be looked up by it while the dependencies are
  // copied out.
  RemoveIDFromInstanceIDMap(mSessionID);
  GetDependencies(*mMetadata);
}

Kiln::UInt32 Importer::AutoSessionID::AddRef() {
  return mWeakHolder.AddRef(static_cast<Kiln::IWeakReferenceCapable*>(this));
}

Kiln::UInt32 Importer::AutoSessionID::Release() {
  const Kiln::UInt32 left = mWeakHolder.Release();
  if (left == 0) delete this;
  return left;
}

Kiln::SInt32 Importer::AutoSessionID::QueryInterface(const Kiln::Guid& inID, void** outInterface) {
  if (!outInterface) return zepcore::kResult_Failure;
  *outInterface = nullptr;
  // Both dependency IDs lead to the registry base. The unknown is answered through the
  // weak-reference base, which AddRef and Create use too: the class has two bases, and callers who
  // compare unknowns need one address.
  if (inID == HW::IPluginDependencyRegistry::GetInterfaceID() ||
      inID == HW::Deprecated::IPluginDependency::GetInterfaceID())
    *outInterface = static_cast<HW::IPluginDependencyRegistry*>(this);
  else if (inID == Kiln::IWeakReferenceCapable::GetInterfaceID() || inID == Kiln::KilnUnknown::GetInterfaceID())
    *outInterface = static_cast<Kiln::IWeakReferenceCapable*>(this);
  if (!*outInterface) return zepcore::kResult_InterfaceNotFound;
  // Counted once a pointer was found, so a failed query leaves the caller nothing to release.
  AddRef();
  return 0;
}

Kiln::WeakReference<Kiln::KilnUnknown> Importer::AutoSessionID::GetWeakReference() {
  return mWeakHolder.GetWeakReference<>();
}

// --- construction and destruction ------------------------------------------------------------------

Importer::Importer()
    : mStationName(Kiln::StationRegistry::RegisterUniqueStation("Ost.Importer")),
      mLock(std::make_shared<Kiln::CriticalSection>()) {
  Kiln::StationUtils::AddListener(mStationName, this);
}

void Importer::DestroyOnLastRelease() {
  Kiln::StationUtils::RemoveListener(mStationName, this);
  delete this;
}

Importer::~Importer() {
  // Done already by DestroyOnLastRelease; again for a derived Release that deletes directly.
  Kiln::StationUtils::RemoveListener(mStationName, this);
  for (const Kiln::InterfaceRef<IImporterInstance>& instance : mInstances) {
    // An exception leaving a destructor would end the process, and the instances after this one
    // still have to be quieted.
    try {
      if (instance) instance->QuietIfPossible(false);
    } catch (...) {
    }
  }
  mAudioStreams.clear();
  mVideoStreams.clear();
  mInstances.clear();
  // The media manager holds the cache while it has entries of it.
  ClearRawDataCache();
  // The name goes to a later importer, unless a deferred-processing clone, which may outlive this one,
  // was given it (it posts its refresh requests to it).
  if (mStationNameGivenToClone)
    Kiln::StationRegistry::DisposeStation(mStationName);
  else
    Kiln::StationRegistry::ReleaseUniqueStation(mStationName);
  RemoveIDFromInstanceIDMap(static_cast<Kiln::SInt32>(mCallbackInstanceID));
}

void Importer::Initialize(const Kiln::InterfaceRef<IImporterModulePrivate>& inModule, Kiln::SInt32 inFileType,
                          const zepmediatypes::FrameRate& inFrameRate, const zepmediatypes::FrameRate& inAudioRate,
                          const FrameRect& inFrameRect, const zepmediatypes::PixelAspectRatio& inPixelAspectRatio) {
  mModule = inModule;
  mFileType = inFileType;
  mSequenceFrameRate = inFrameRate;
  mSequenceAudioRate = inAudioRate;
  mSequenceFrameRect = inFrameRect;
  mSequencePixelAspectRatio = inPixelAspectRatio;
  // Registered here and not in the constructor: the temporary reference calls AddRef and Release,
  // which the derived class supplies and which cannot be called while the base is being built. The
  // caller must already hold a reference, or the temporary's release would be the last one.
  mCallbackInstanceID = static_cast<Kiln::UInt32>(CreateUniqueCallbackInstanceID(
      Kiln::InterfaceRef<Kiln::KilnUnknown>(static_cast<Kiln::IWeakReferenceCapable*>(this))));
}

Kiln::SInt32 Importer::QueryDerivedInterface(const Kiln::Guid&, void**) { return zepcore::kResult_InterfaceNotFound; }

Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> Importer::SelfRef() {
  // Several bases lead to the unknown; the cast picks the one that serves as the importer's
  // identity.
  return Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>(static_cast<HW::Deprecated::IMediaInfo*>(this));
}

// --- streams and groups ----------------------------------------------------------------------------

Kiln::UInt64 Importer::GetStreamCount(const zepcore::utility::Guid& inMediaType) {
  // Pairs with the release store in PublishStreamCounts. During a read the vectors may already
  // hold other streams than this number says.
  if (inMediaType == CL::kMediaType_Video) return mVideoStreamCount.load(std::memory_order_acquire);
  if (inMediaType == CL::kMediaType_Audio) return mAudioStreamCount.load(std::memory_order_acquire);
  return 0;
}

void Importer::GetStreams(Kiln::InterfaceRef<CL::ISource>& outSource, const zepcore::utility::Guid& inMediaType,
                          Kiln::UInt64 inIndex) {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::GetStreams");
  // Cleared first, so an unknown media type or an index past the end gives null. The index is
  // checked against the vector itself, because a count asked for earlier may be out of date by
  // now.
  outSource = nullptr;
  if (inMediaType == CL::kMediaType_Video && inIndex < mVideoStreams.size())
    outSource = mVideoStreams[inIndex]->GetSelfRef();
  else if (inMediaType == CL::kMediaType_Audio && inIndex < mAudioStreams.size())
    outSource = mAudioStreams[inIndex]->GetSelfRef();
}

Kiln::UInt64 Importer::GetStreamGroupCount() { return mStreamGroupCount.load(std::memory_order_acquire); }

void Importer::GetStreamGroupIndices(Kiln::UInt64 inGroup, Kiln::SInt64& outAudioIndex, Kiln::SInt64& outVideoIndex) {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::GetStreamGroupIndices");
  // Past the end both outputs keep what the caller put there, unlike StreamGroupAt, which answers
  // -1 for both.
  if (inGroup >= mStreamGroups.size()) return;
  outAudioIndex = mStreamGroups[inGroup].first;
  outVideoIndex = mStreamGroups[inGroup].second;
}

// The group count follows the vector at once, whereas the stream counts wait for
// PublishStreamCounts.
void Importer::AppendStreamGroup(const StreamGroup& inGroup) {
  mStreamGroups.push_back(inGroup);
  mStreamGroupCount.store(mStreamGroups.size(), std::memory_order_release);
}

void Importer::ClearStreamGroups() {
  mStreamGroups.clear();
  mStreamGroupCount.store(0, std::memory_order_release);
}

// With 3 groups held and 1 given, the published count becomes 1 and the caller's vector receives
// the 3.
void Importer::ExchangeStreamGroups(std::vector<StreamGroup>& ioGroups) {
  mStreamGroups.swap(ioGroups);
  mStreamGroupCount.store(mStreamGroups.size(), std::memory_order_release);
}

// The two counts are stored one after the other, so a reader without the lock may meet a new video
// count beside an old audio count. Code that needs both to match has VisitStreams.
void Importer::PublishStreamCounts() {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::PublishStreamCounts");
  mVideoStreamCount.store(mVideoStreams.size(), std::memory_order_release);
  mAudioStreamCount.store(mAudioStreams.size(), std::memory_order_release);
}

// --- what the derived importers do with the instances, streams and files ---------------------------

void Importer::AddInstance(const Kiln::InterfaceRef<IImporterInstance>& inInstance) {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::AddInstance");
  mInstances.push_back(inInstance);
}

Kiln::InterfaceRef<IImporterInstance> Importer::FirstInstance() {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::FirstInstance");
  return mInstances.empty() ? Kiln::InterfaceRef<IImporterInstance>() : mInstances.front();
}

size_t Importer::InstanceCount() {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::InstanceCount");
  return mInstances.size();
}

std::vector<Kiln::InterfaceRef<IImporterInstance>> Importer::Instances() {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::Instances");
  return mInstances;
}

Importer::StreamGroup Importer::StreamGroupAt(Kiln::UInt64 inGroup) {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::StreamGroupAt");
  return inGroup < mStreamGroups.size() ? mStreamGroups[inGroup] : StreamGroup{-1, -1};
}

void Importer::DropStreamsAndFiles() {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::DropStreamsAndFiles");
  mAudioStreams.clear();
  mVideoStreams.clear();
  mMediaFiles.clear();
}

// One lock spans the whole change, so a reader that takes the lock cannot find the fresh instance
// beside old streams. PublishStreamCounts takes the lock again, which works because it is
// re-entrant.
void Importer::StartOverWith(const Kiln::InterfaceRef<IImporterInstance>& inFresh) {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::StartOverWith");
  mAudioStreams.clear();
  mVideoStreams.clear();
  ClearStreamGroups();
  mMediaFiles.clear();
  // The published counts must never name streams that are gone, also when the open that follows fails.
  PublishStreamCounts();
  mInstances.clear();
  mInstances.push_back(inFresh);
}

// References are copied, not the objects behind them: the saved state and the importer share the
// same instances and streams until one side lets go.
Importer::Contents Importer::CopyContents() {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::CopyContents");
  Contents contents;
  contents.mInstances = mInstances;
  contents.mStreamGroups = mStreamGroups;
  contents.mAudioStreams = mAudioStreams;
  contents.mVideoStreams = mVideoStreams;
  contents.mMediaFiles = mMediaFiles;
  contents.mAlwaysUnquiet = mAlwaysUnquiet;
  contents.mHasDataRate = mHasDataRate;
  contents.mSupportsGetMetadata = mSupportsGetMetadata;
  return contents;
}

void Importer::ExchangeContents(Contents& ioContents) {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::ExchangeContents");
  // An atomic cannot go through std::swap, so exchange stores the given value and hands back the
  // old one: true here and false in the argument end as false here and true there.
  ioContents.mAlwaysUnquiet = mAlwaysUnquiet.exchange(ioContents.mAlwaysUnquiet);
  std::swap(mHasDataRate, ioContents.mHasDataRate);
  std::swap(mSupportsGetMetadata, ioContents.mSupportsGetMetadata);
  mMediaFiles.swap(ioContents.mMediaFiles);
  ExchangeStreamGroups(ioContents.mStreamGroups);
  mInstances.swap(ioContents.mInstances);
  mAudioStreams.swap(ioContents.mAudioStreams);
  mVideoStreams.swap(ioContents.mVideoStreams);
  // Comes after the swaps because it counts what the stream vectors hold now; ExchangeStreamGroups
  // has already brought the group count in step.
  PublishStreamCounts();
}

bool Importer::SupportsGetMetadata() {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::SupportsGetMetadata");
  return mSupportsGetMetadata;
}

void Importer::NoteGetMetadataUnsupported() {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::NoteGetMetadataUnsupported");
  mSupportsGetMetadata = false;
}

bool Importer::HasDataRate() {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::HasDataRate");
  return mHasDataRate;
}

void Importer::MarkAsDeferredProcessingClone(const Kiln::ImmutableString& inOriginStationName) {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::MarkAsDeferredProcessingClone");
  mIsDeferredProcessingClone = true;
  mOriginStationName = inOriginStationName;
}

void Importer::DropDeferredProcessingClone() {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::DropDeferredProcessingClone");
  mDeferredProcessingClone = nullptr;
}

void Importer::GetTitle(UTF16String& outTitle, Kiln::UInt64 inInstanceIndex) {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::GetTitle");
  outTitle.clear();
  if (inInstanceIndex < mInstances.size()) outTitle = mInstances[inInstanceIndex]->GetTitle();
}

void Importer::GetStationName(Kiln::ImmutableString& outStation) { outStation = mStationName; }

void Importer::GetFilenameForStream(UTF16String& outName, Kiln::UInt64 inGroupIndex) {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::GetFilenameForStream");
  // The group index is used directly on the list of media files, so the order of the names has to
  // match that of the groups.
  outName = inGroupIndex < mMediaFiles.size() ? mMediaFiles[inGroupIndex] : UTF16String();
}

bool Importer::IsStill() {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::IsStill");
  // The first stream alone decides; the test for an empty vector must come before front(), which
  // is undefined without an element.
  return !mVideoStreams.empty() && mVideoStreams.front()->GetDurationType() == CL::ISource::kDurationType_Still;
}

// --- module answers --------------------------------------------------------------------------------

bool Importer::ModuleHasSetup() {
  // The setup questions belong to another interface than the one the module is held by. A module
  // that lacks it raises an exception and is not taken for one without a setup.
  Kiln::InterfaceRef<IMediaModule> media(mModule);
  if (!media) throw Kiln::NullInterfaceException();
  return media->HasSetup();
}

bool Importer::ModuleCanValidatePrefs() {
  Kiln::InterfaceRef<IMediaModule> media(mModule);
  if (!media) throw Kiln::NullInterfaceException();
  return media->CanValidatePrefs();
}

bool Importer::ModuleCanSetupOnDblClick() { return mModule->CanSetupOnDblClick(); }

Kiln::InterfaceRef<IImporterModulePrivate> Importer::GetModule() { return mModule; }
zepmediatypes::FrameRate Importer::GetFrameRate() { return mSequenceFrameRate; }
zepmediatypes::FrameRate Importer::GetAudioRate() { return mSequenceAudioRate; }
zepmediatypes::PixelAspectRatio Importer::GetPixelAspectRatio() { return mSequencePixelAspectRatio; }
FrameRect Importer::GetFrameRect() { return mSequenceFrameRect; }

void Importer::SetUniqueID(Kiln::SInt32 inUniqueID) {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::SetUniqueID");
  // The lock keeps the ID steady for an operation that holds it; the atomic store serves
  // GetUniqueID, which takes no lock.
  mUniqueID.store(inUniqueID);
}

Kiln::SInt32 Importer::SetStreamFileCount(Kiln::UInt64 inInstanceIndex, Kiln::UInt32 inCount) {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::SetStreamFileCount");
  if (inInstanceIndex >= mInstances.size()) return -1;
  return mInstances[inInstanceIndex]->SetFileCount(inCount);
}

// --- pending state and messages --------------------------------------------------------------------

bool Importer::IsPending() { return mIsPending.load(); }

bool Importer::ReservedAnswersTrue() { return true; }

bool Importer::IsNumberedStillSequence() { return false; }

void Importer::SetIsPending(bool inPending) {
  bool turnedOn = false;
  {
    Kiln::CriticalSectionLock lock(Lock(), "Importer::SetIsPending");
    // Test and store share one lock, so two threads turning the flag on together yield one
    // message: the second finds it on already.
    if (mIsPending.load() != inPending) {
      mIsPending.store(inPending);
      turnedOn = inPending;
    }
  }
  // Posted after the block, so this method's lock is released before the message system is
  // entered.
  if (turnedOn) PostMediaInfoChanged();
}

void Importer::PostMediaInfoChanged() {
  Kiln::StationUtils::PostMessageToUIThread(mStationName, HW::Deprecated::MediaInfoChangedMessage(), true);
}

void Importer::ReceiveMessage(const Kiln::Message& inMessage) {
  // An indexing refresh is handed to an executor, while the other kind runs on the thread that
  // delivers the message.
  if (IndexingRefreshMessage::FromMessage(inMessage)) {
    RefreshAsynchronously();
  } else if (RefreshMediaMessage::FromMessage(inMessage)) {
    // A counted reference only while the importer lives: a message may arrive while its last
    // reference goes.
    const Kiln::InterfaceRef<Kiln::KilnUnknown> self = GetWeakReference().GetStrongRef();
    if (self) Refresh();
  }
}

void Importer::RefreshAsynchronously() {
  Kiln::InterfaceRef<Kiln::KilnUnknown> self = GetWeakReference().GetStrongRef();
  if (!self) return;
  // The counted reference in the lambda keeps the importer alive until the refresh has run, and
  // the raw pointer beside it is valid for that reason. Both are needed, as the unknown has no
  // Refresh to call.
  zepcore::threads::CreateIOBoundExecutor()->Post([self, importer = this]() { importer->Refresh(); }, 0);
}

void Importer::CloneImporter(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outClone, const Kiln::ImmutableString&) {
  outClone = nullptr;
}

// --- IImporterPrivate ------------------------------------------------------------------------------

void* Importer::GetInstanceData() {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::GetInstanceData");
  return mInstances.empty() ? nullptr : mInstances.front()->GetPrivateData();
}

bool Importer::GetAlwaysUnquiet() { return mAlwaysUnquiet; }

Kiln::InterfaceRef<IImporterInstance> Importer::GetInstance(Kiln::UInt64 inIndex) {
  Kiln::CriticalSectionLock lock(Lock(), "Importer::GetInstance");
  return inIndex < mInstances.size() ? mInstances[inIndex] : Kiln::InterfaceRef<IImporterInstance>();
}

// --- preferences and file attributes ---------------------------------------------------------------

Kiln::SInt32 Importer::OpenPreferences(CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, Kiln::UInt64 inInstanceIndex,
                                       Kiln::InterfaceRef<HW::ISequence> inSequence, zepmediatypes::TickTime inTime,
                                       Kiln::UInt64 inTrackIndex, UTF16String& outText) {
  // Held through the plug-in's preferences call, including a dialog it may show: operations of
  // other threads that need this lock wait until it returns, while calls back on the same thread
  // can enter.
  Kiln::CriticalSectionLock lock(Lock(), "Importer::OpenPreferences");
  Kiln::InterfaceRef<TimelineSuiteObject> timeline = TimelineSuiteObject::Create();
  timeline->SetSequence(std::move(inSequence));
  timeline->SetCallingContext(kCallingContextImporterSettings);
  timeline->SetImporterTrackIndex(inTrackIndex);
  // The ID is what reaches ReadPrefs, not the object. It is declared after the timeline and so
  // goes before it, on a throw as well, which leaves no moment when the ID outlasts this method's
  // reference.
  const ScopedCallbackID timelineID(CreateUniqueCallbackInstanceID(
      Kiln::InterfaceRef<Kiln::KilnUnknown>(static_cast<Kiln::IWeakReferenceCapable*>(timeline.Get()))));
  return ReadPrefs(ioPrefs, ioMetadata, inInstanceIndex, static_cast<Kiln::UInt32>(timelineID.Get()), inTime, outText);
}

Kiln::SInt32 Importer::ReadPrefsBeforeOpen(CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, const UTF16String& inPath) {
  // ReadPrefs takes the path by writable reference; what it writes into this copy is dropped.
  UTF16String createdFilePath = inPath;
  // The first 0 is the instance index, the second the timeline ID.
  return ReadPrefs(ioPrefs, ioMetadata, 0, 0, zepmediatypes::TickTime(), createdFilePath);
}

void Importer::RemoveFromPool(const UTF16String& inKey) {
  // Called from destructors: a pool that cannot be had is no reason to end the process.
  Kiln::InterfaceRef<ImporterPool> pool;
  Wrenfold::GetImporterPool(pool);
  if (pool) pool->Remove(inKey, GetWeakReference());
}

Kiln::SInt32 Importer::GetFileAttributes(Kiln::UInt64 inInstanceIndex, Kiln::SInt64& ioDate,
                                         zepmediatypes::TickTime& outTimeOfDay, const CL::BinaryData& inInstanceData) {
  // GetInstance takes the importer lock and leaves it again. From here the counted reference keeps
  // the instance alive, and the instance's own critical section guards the calls into it.
  const Kiln::InterfaceRef<IImporterInstance> instance = GetInstance(inInstanceIndex);
  if (!instance) return zepcore::kResult_Failure;
  Kiln::CriticalSection* section = instance->GetCriticalSection();
  if (!section) throw Kiln::NullInterfaceException();
  Kiln::CriticalSectionLock lock(*section, "Importer::GetFileAttributes");
  const Kiln::SInt32 period = instance->UnquietPeriodBegin(false, false, false);
  // A negative answer means that no period began, so this way out skips UnquietPeriodEnd.
  if (period < 0) return period;
  const Kiln::SInt32 result = instance->GetMediaDateTime(inInstanceData, ioDate, outTimeOfDay);
  // The date's result is kept until the period is closed, so a failed date query ends the period
  // too.
  instance->UnquietPeriodEnd();
  return result;
}

// --- statics ---------------------------------------------------------------------------------------

Kiln::InterfaceRef<LocalImporterModule> Importer::CreateLocalImporterModule() {
  return Kiln::InterfaceRef<LocalImporterModule>(new LocalImporterModule());
}

// Rates are compared for equality, so one that is merely close to a listed rate falls through to
// 102. The drop-frame flag matters for the two NTSC rates: kFrameRate_VideoNTSC gives 102 with it
// and 103 without, while kFrameRate_VideoPAL gives 101 either way.
Kiln::SInt32 Importer::TimecodeFormatForFrameRate(const zepmediatypes::FrameRate& inRate, bool inDropFrame) {
  using namespace zepmediatypes;
  if (inRate == kFrameRate_23976) return 110;
  if (inRate == kFrameRate_Film24) return 100;
  if (inRate == kFrameRate_VideoPAL) return 101;
  if (inRate == kFrameRate_VideoNTSC) return inDropFrame ? 102 : 103;
  if (inRate == kFrameRate_Video30) return 104;
  if (inRate == kFrameRate_VideoPAL_HD) return 105;
  if (inRate == kFrameRate_VideoNTSC_HD) return inDropFrame ? 106 : 107;
  if (inRate == kFrameRate_Video60) return 108;
  return 102;
}

zepcore::utility::Guid Importer::ComputeContentStateIDForPath(const UTF16String& inPath) {
  // One look at the file: only a time of 0 needs the second, to tell a missing file.
  const Kiln::UInt64 modified = Kiln::File::GetLastModificationTime(inPath);
  // An existing file whose time really is 0 passes this test and is hashed with 0 like any other
  // time.
  if (modified == 0 && !Kiln::PathUtils::ExistsOnDisk(inPath)) return zepcore::utility::Guid();
  Kiln::MixHash hash;
  // Text, time and path must keep this order, or unchanged files would get new IDs. The file's
  // bytes are not read: saving the same content again under a new time changes the ID, and so does
  // a rename.
  hash.MixInText(kContentStateText);
  hash.MixIn(modified);
  hash.MixInText(std::u16string_view(inPath));
  return MixHashToGuid(hash);
}

zepmediatypes::PixelAspectRatio Importer::PixelAspectRatioFromRules(const FrameRect& inFrameRect) {
  // Both parts start at 1, so the ratio is 1:1 when the lookup leaves them alone.
  unsigned numerator = 1;
  unsigned denominator = 1;
  // The rules are asked by size and not by position: left 100, right 820, top 0 and bottom 480 ask
  // for 720 by 480.
  InterpretationRules().LookupAspect(inFrameRect.mRight - inFrameRect.mLeft, inFrameRect.mBottom - inFrameRect.mTop,
                                     numerator, denominator);
  return zepmediatypes::PixelAspectRatio(numerator, denominator);
}

Kiln::SInt32 Importer::QueryPluginIDForPath(const UTF16String& inPath, zepcore::utility::Guid& outID) {
  const UTF16String normalized = Kiln::PathUtils::ToNormalizedPath(inPath);
  ksPluginIDRecord record;
  std::memset(&record, 0, sizeof record);
  // The record points into the normalized string, which therefore has to live until the plug-in's
  // call returns.
  record.mPath = normalized.c_str();
  // The null ID is put in before the call, so a plug-in that leaves the field alone gives back
  // text that reads as the null Guid.
  GuidToPluginID(zepcore::utility::Guid(), record.mPluginID);
  const Kiln::SInt32 answer =
      mModule->CallImportModuleStatic(kImpSel_GetPluginID, reinterpret_cast<intptr_t>(&record), 0);
  // The plug-in need not terminate the text: it ends with its field.
  const char* text = record.mPluginID.mText;
  outID = zepcore::utility::Guid(std::string_view(text, strnlen(text, sizeof record.mPluginID.mText)));
  // The ID has been written whatever the plug-in answered, so a caller has to look at this number
  // as well to tell a refusal from a null ID.
  return answer;
}

}  // namespace Ost
