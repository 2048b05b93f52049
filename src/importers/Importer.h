#pragma once
// The importer base object: one opened medium as the back end sees it. It owns the importer instances
// through which the plug-in is called, the video and audio streams built from the plug-in's file
// information, and a station of its own on which it listens. The file and synthetic importers derive
// from it; they supply the reference counting (OST_IMPLEMENT_IMPORTER_UNKNOWN) and the abstract
// operations.
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "calder/BinaryData.h"
#include "calder/MediaManager.h"
#include "harrow/FrameFormat.h"
#include "harrow/MediaInfo.h"
#include "harrow/PluginDependencyRegistry.h"
#include "harrow/VideoSource.h"
#include "kiln/CriticalSection.h"
#include "kiln/Listener.h"
#include "kiln/WeakReference.h"
#include "pictor/VideoFrame.h"
#include "ost/IDeferredProcessing.h"
#include "ost/IImporterInstance.h"
#include "ost/IImporterModulePrivate.h"
#include "ost/IImporterPrivate.h"
#include "ost/IOpenedImporter.h"
#include "ost/IMediaModule.h"
#include "wrenfold/plugin/WrenfoldImporter.h"

namespace CL {
class StillSequence;
}

namespace Ost {

class AudioImporterStream;
class LocalImporterModule;
class VideoImporterStream;

class Importer : public HW::Deprecated::IMediaInfo,
                 public HW::Deprecated::IMediaAnalysis,
                 public Kiln::IWeakReferenceCapable,
                 public IDeferredProcessing,
                 public IImporterPrivate,
                 public IOpenedImporter,
                 public Kiln::Listener {
 public:
  KILN_INTERFACE_ID("{BF7C0E58-488E-4211-9DAD-8A71D808748F}")

  // (audio stream index, video stream index) of one file-information read; -1 for none.
  using StreamGroup = std::pair<Kiln::SInt64, Kiln::SInt64>;

  // The plug-in's file-dependency object for one plug-in call: the metadata map goes into it at its
  // creation and the registered dependencies come back into the map when the caller releases it.
  // Plug-ins reach it through the session ID in the call's record.
  class AutoSessionID final : public HW::Utils::PluginDependencyRegistry, public Kiln::IWeakReferenceCapable {
   public:
    static Kiln::InterfaceRef<AutoSessionID> Create(MetadataMap& ioMetadata);

    Kiln::UInt32 AddRef() override;
    Kiln::UInt32 Release() override;
    Kiln::SInt32 QueryInterface(const Kiln::Guid& inID, void** outInterface) override;
    Kiln::WeakReference<Kiln::KilnUnknown> GetWeakReference() override;

    Kiln::SInt32 GetSessionID() const { return mSessionID; }

   private:
    explicit AutoSessionID(MetadataMap& ioMetadata);
    ~AutoSessionID() override;

    Kiln::WeakReferenceHolder mWeakHolder;
    MetadataMap* mMetadata;
    Kiln::SInt32 mSessionID = 0;
  };

  // --- HW::Deprecated::IMediaInfo -------------------------------------------------------------------
  Kiln::UInt64 GetStreamCount(const zepcore::utility::Guid& inMediaType) override;
  void GetStreams(Kiln::InterfaceRef<CL::ISource>& outSource, const zepcore::utility::Guid& inMediaType,
                  Kiln::UInt64 inIndex) override;
  Kiln::UInt64 GetStreamGroupCount() override;
  void GetStreamGroupIndices(Kiln::UInt64 inGroup, Kiln::SInt64& outAudioIndex, Kiln::SInt64& outVideoIndex) override;
  void GetTitle(UTF16String& outTitle, Kiln::UInt64 inInstanceIndex) override;
  void GetStationName(Kiln::ImmutableString& outStation) override;
  bool ModuleHasSetup() override;
  bool ModuleCanValidatePrefs() override;
  bool ModuleCanSetupOnDblClick() override;
  Kiln::SInt32 OpenPreferences(CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, Kiln::UInt64 inInstanceIndex,
                               Kiln::InterfaceRef<HW::ISequence> inSequence, zepmediatypes::TickTime inTime,
                               Kiln::UInt64 inTrackIndex, UTF16String& outText) override;
  bool IsPending() override;
  bool ReservedAnswersTrue() override;
  void GetFilenameForStream(UTF16String& outName, Kiln::UInt64 inGroupIndex) override;

  // --- the importer's own primary operations ------------------------------------------------------
  virtual void GetContentState(zepcore::utility::Guid& outContentState) = 0;
  // Closes the instances, drops every stream and reads the medium again from its first file. Ends
  // with a MediaInfoChangedMessage to the importer's station in every case.
  virtual void Refresh();
  // The plug-in's preferences call (selector 38), in which it may show its settings dialog. The
  // preferences come back changed; a no-file module may create a media file, whose path comes back.
  virtual Kiln::SInt32 ReadPrefs(CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, Kiln::UInt64 inInstanceIndex,
                                 Kiln::UInt32 inTimelineID, zepmediatypes::TickTime inTime,
                                 UTF16String& outCreatedFilePath);
  bool IsNumberedStillSequence() override;
  virtual Kiln::SInt32 ReadPixelAspectRatio(const CL::BinaryData& inPrefs, const FrameRect& inFrameRect,
                                            zepmediatypes::PixelAspectRatio& outRatio, bool& outUncertain) = 0;
  virtual Kiln::SInt32 ReadFieldType(const CL::BinaryData& inPrefs, zepmediatypes::FieldType& outFieldType,
                                     bool& outUncertain) = 0;
  // 0xA0070077 when the importer has no answer.
  virtual Kiln::SInt32 ReadAlphaInfo(const CL::BinaryData& inPrefs, HW::AlphaType& outAlphaType,
                                     Kiln::UInt32& outMatteColor, bool& outInverted, bool& outUncertain) = 0;
  // The media file's date (seconds since 1970) and time of day, from the plug-in (selector 55).
  virtual Kiln::SInt32 GetFileAttributes(Kiln::UInt64 inInstanceIndex, Kiln::SInt64& ioDate,
                                         zepmediatypes::TickTime& outTimeOfDay, const CL::BinaryData& inInstanceData);
  // One file-information read; the derived classes wrap the base's ReadInfo below.
  virtual Kiln::SInt32 ReadInfo(CL::BinaryData& ioPrefs, MetadataMap& ioMetadata,
                                const zepmediatypes::FrameRate& inFrameRate,
                                const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
                                const zepmediatypes::PixelAspectRatio& inPixelAspectRatio, Kiln::UInt64 inIndex,
                                bool& outMoreStreams, bool& outMultipleStreams, bool inFlag, UTF16String& outText) = 0;
  // An empty reference: only the file importer clones.
  virtual void CloneImporter(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outClone,
                             const Kiln::ImmutableString& inStationName);

  // --- Ost::IImporterPrivate --------------------------------------------------------------------------
  void* GetInstanceData() override;
  bool GetAlwaysUnquiet() override;
  Kiln::InterfaceRef<IImporterInstance> GetInstance(Kiln::UInt64 inIndex) override;

  // --- Kiln::Listener ----------------------------------------------------------------------------------
  void ReceiveMessage(const Kiln::Message& inMessage) override;

  // --- non-virtual members -----------------------------------------------------------------------------
  void Initialize(const Kiln::InterfaceRef<IImporterModulePrivate>& inModule, Kiln::SInt32 inFileType,
                  const zepmediatypes::FrameRate& inFrameRate, const zepmediatypes::FrameRate& inAudioRate,
                  const FrameRect& inFrameRect, const zepmediatypes::PixelAspectRatio& inPixelAspectRatio);
  Kiln::InterfaceRef<IImporterModulePrivate> GetModule();
  zepmediatypes::FrameRate GetFrameRate();
  zepmediatypes::FrameRate GetAudioRate();
  zepmediatypes::PixelAspectRatio GetPixelAspectRatio();
  FrameRect GetFrameRect();
  Kiln::SInt32 GetFileType() const { return mFileType; }
  Kiln::SInt32 GetUniqueID() const { return mUniqueID.load(); }
  void SetUniqueID(Kiln::SInt32 inUniqueID) override;
  // The instance's answer, or -1 when the index names no instance.
  Kiln::SInt32 SetStreamFileCount(Kiln::UInt64 inInstanceIndex, Kiln::UInt32 inCount);
  // A video stream whose first one is a single still image.
  bool IsStill();
  // Turning the flag on posts one MediaInfoChangedMessage; turning it off posts nothing.
  void SetIsPending(bool inPending);
  Kiln::UInt32 GetCallbackInstanceID() const { return mCallbackInstanceID; }

  // The base's file-information read through the instance at the index: one call of selector 37, its
  // checks, and at most one audio stream, one video stream, one stream group and one media-file name.
  // The stream counts are not published here: callers publish them when every file is read.
  Kiln::SInt32 ReadInfo(CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, Kiln::UInt64 inIndex,
                        const zepmediatypes::FrameRate& inFrameRate, const zepmediatypes::FrameRate& inAudioRate,
                        const FrameRect& inFrameRect, const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                        const zepmediatypes::PixelAspectRatio& inPixelAspectRatioOverride,
                        zepmediatypes::FieldType inFieldTypeOverride, bool& outMoreStreams, bool& outMultipleStreams,
                        bool inSynthetic, boost::shared_ptr<CL::StillSequence> inStillSequence,
                        Kiln::SInt32 inNumberOfStills);

  // A new module object for a plug-in library, counted for the caller.
  static Kiln::InterfaceRef<LocalImporterModule> CreateLocalImporterModule();
  // A zepmediatypes::TimeDisplay value for the rate; 102 for rates without one of their own.
  static Kiln::SInt32 TimecodeFormatForFrameRate(const zepmediatypes::FrameRate& inRate, bool inDropFrame);
  // A hash of the path and its modification time; the null Guid for a path that does not exist.
  static zepcore::utility::Guid ComputeContentStateIDForPath(const UTF16String& inPath);
  // The plug-in's own ID for the media at the path (static selector 57); answers the plug-in's SDK
  // number. The Guid is what the plug-in wrote, the null Guid when it wrote nothing that reads as one.
  Kiln::SInt32 QueryPluginIDForPath(const UTF16String& inPath, zepcore::utility::Guid& outID);

  static Kiln::SInt32 ImporterErrorToKilnResult(Kiln::SInt32 inSDKError);
  static Kiln::SInt32 ImporterErrorFromKilnResult(Kiln::SInt32 inResult);

  // The most the host makes for a size the plug-in names (preferences, a metadata block); a larger
  // size is a failed read.
  static constexpr Kiln::UInt32 kMaxPluginBlockSize = 16u * 1024u * 1024u;

  // Published counts after the last completed open, read or refresh.
  void PublishStreamCounts();

  // The preferences call of a new importer before its open: the library has no host timeline, so no
  // sequence (timeline id 0) at time zero. The path goes in as the created file's path and is not changed.
  Kiln::SInt32 ReadPrefsBeforeOpen(CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, const UTF16String& inPath);

  // --- analysis text and data-rate analysis (HW::Deprecated::IMediaAnalysis) ----------------------
  // A group index that names no instance or no stream group answers 0xA00F0001 and writes nothing.
  Kiln::SInt32 DoAnalysis(const CL::BinaryData& inPrefs, Kiln::UInt64 inGroupIndex, Kiln::SInt32 inUnused,
                          const zepmediatypes::FrameRate& inProjectAudioRate, std::vector<UTF16String>& outLines,
                          bool inShowSecondPixelAspectRatio,
                          const zepmediatypes::PixelAspectRatio& inSecondPixelAspectRatio,
                          zepmediatypes::TimeDisplay inVideoTimeDisplay, zepmediatypes::TimeDisplay inAudioTimeDisplay,
                          bool inPulldown) override;
  bool CanDoDataRateAnalysis() override;
  Kiln::SInt32 DoDataRateAnalysis(const CL::BinaryData& inPrefs, Kiln::UInt64 inGroupIndex,
                                  std::vector<HW::Deprecated::DataRateSample>& outSamples,
                                  Kiln::UInt32& outValue) override;
  void WriteTestingInfo(std::vector<UTF16String>& ioLines) override;
  // The importer's default lines: by default the base's below, with the first instance's path.
  virtual void ReadDefaultAnalysis(const CL::BinaryData& inPrefs, Kiln::UInt64 inGroupIndex, Kiln::SInt32 inUnused,
                                   const zepmediatypes::FrameRate& inProjectAudioRate,
                                   std::vector<UTF16String>& outLines, bool inShowSecondPixelAspectRatio,
                                   const zepmediatypes::PixelAspectRatio& inSecondPixelAspectRatio,
                                   zepmediatypes::TimeDisplay inVideoTimeDisplay,
                                   zepmediatypes::TimeDisplay inAudioTimeDisplay, bool inPulldown);
  // The base's lines for the group's streams and the media path; a group that names no stream group
  // gives the path, type and size lines only.
  void ReadDefaultAnalysis(const CL::BinaryData& inPrefs, Kiln::UInt64 inGroupIndex, Kiln::SInt32 inUnused,
                           const zepmediatypes::FrameRate& inProjectAudioRate, std::vector<UTF16String>& outLines,
                           bool inShowSecondPixelAspectRatio,
                           const zepmediatypes::PixelAspectRatio& inSecondPixelAspectRatio, Kiln::SInt32 inUnused2,
                           const UTF16String& inPath, zepmediatypes::TimeDisplay inVideoTimeDisplay,
                           zepmediatypes::TimeDisplay inAudioTimeDisplay, bool inPulldown);

 protected:
  Importer();
  ~Importer() override;

  // The identities of a concrete importer: its own class, the base class and the base's six
  // interfaces, with IMediaInfo as the primary interface (the Kiln unknown); anything else 0xA00A0001.
  template <class Derived>
  static Kiln::SInt32 QueryImporterInterface(Derived* inSelf, const Kiln::Guid& inID, void** outInterface) {
    return Kiln::QueryInterfaceHelper<Derived, HW::Deprecated::IMediaInfo, Derived, Importer,
                                      HW::Deprecated::IMediaAnalysis, Kiln::IWeakReferenceCapable,
                                      IDeferredProcessing, IImporterPrivate, IOpenedImporter>(inSelf, inID,
                                                                                              outInterface);
  }
  // Identities the derived class answers besides its own, asked before the base's; the default
  // answers none (0xA00A0001) and leaves the output alone.
  virtual Kiln::SInt32 QueryDerivedInterface(const Kiln::Guid& inID, void** outInterface);

  // Reads the medium's files from the next stream group on, through the primary ReadInfo: another
  // instance is made and opened for each further file the plug-in announces. A failed read or open
  // invalidates every instance. Answers the last read's or open's result; the counts are not
  // published. Flag 1 goes to every read; the pool flag, when asked for, is the first file's
  // multiple-streams answer. At an open each further instance is titled with the file part of its
  // path; a refresh gives it the first instance's title.
  Kiln::SInt32 ReadRemainingFiles(CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, bool inFlag1 = true,
                                  bool* outPoolFlag = nullptr, bool inRefresh = false);

  // The derived classes' Release calls this when the last reference went, in place of the delete:
  // the importer stops listening first, waiting for a delivery under way on the main thread, so that
  // no message reaches it once its derived parts begin to go.
  void DestroyOnLastRelease();

  // Takes the importer's own entry under the key (its instance string) out of the importer pool, or a
  // gone importer's; a live twin's entry stays. For the derived destructors and refreshes.
  void RemoveFromPool(const UTF16String& inKey);

  // The ratio the interpretation rules give for the rectangle's size; 1:1 without a rule.
  static zepmediatypes::PixelAspectRatio PixelAspectRatioFromRules(const FrameRect& inFrameRect);

  // Re-entrant: the operations below take it themselves and may be called with it held.
  Kiln::CriticalSection& Lock() { return *mLock; }
  const std::shared_ptr<Kiln::CriticalSection>& GetSharedLock() const { return mLock; }
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> SelfRef();
  const Kiln::ImmutableString& StationName() const { return mStationName; }

  // --- the instances, streams and files, for the derived importers --------------------------------
  void AddInstance(const Kiln::InterfaceRef<IImporterInstance>& inInstance);
  // Null without an instance.
  Kiln::InterfaceRef<IImporterInstance> FirstInstance();
  size_t InstanceCount();
  // A copy: the instances stay alive while the caller works on them without the lock.
  std::vector<Kiln::InterfaceRef<IImporterInstance>> Instances();
  // Calls the visitor on each instance in order, with the lock held.
  template <class Visitor>
  void VisitInstances(Visitor&& inVisit) {
    Kiln::CriticalSectionLock lock(Lock(), "Importer::VisitInstances");
    for (const Kiln::InterfaceRef<IImporterInstance>& instance : mInstances) inVisit(instance);
  }
  // Calls the visitor with the audio and video streams, with the lock held, and answers its answer.
  template <class Visitor>
  auto VisitStreams(Visitor&& inVisit) {
    Kiln::CriticalSectionLock lock(Lock(), "Importer::VisitStreams");
    const std::vector<Kiln::InterfaceRef<AudioImporterStream>>& audio = mAudioStreams;
    const std::vector<Kiln::InterfaceRef<VideoImporterStream>>& video = mVideoStreams;
    return inVisit(audio, video);
  }
  // {-1, -1} past the last group.
  StreamGroup StreamGroupAt(Kiln::UInt64 inGroup);
  // Before the files are read again at an open: no streams and no media-file names; the groups and
  // the published counts stay.
  void DropStreamsAndFiles();
  // A refresh's new start: the fresh instance alone, no streams, groups or files, the counts published.
  void StartOverWith(const Kiln::InterfaceRef<IImporterInstance>& inFresh);

  // What a saved importer state holds of the base.
  struct Contents {
    std::vector<Kiln::InterfaceRef<IImporterInstance>> mInstances;
    std::vector<StreamGroup> mStreamGroups;
    std::vector<Kiln::InterfaceRef<AudioImporterStream>> mAudioStreams;
    std::vector<Kiln::InterfaceRef<VideoImporterStream>> mVideoStreams;
    std::vector<UTF16String> mMediaFiles;
    bool mAlwaysUnquiet = false;
    bool mHasDataRate = false;
    bool mSupportsGetMetadata = true;
  };
  Contents CopyContents();
  // Swaps the importer's contents with the given ones (a restored state) and publishes the counts; the
  // old contents come back in the argument, to go after the lock is left.
  void ExchangeContents(Contents& ioContents);

  bool SupportsGetMetadata();
  // The plug-in answered that it has no metadata blocks: it is not asked again.
  void NoteGetMetadataUnsupported();
  bool HasDataRate();

  // The importer does the deferred processing of the importer on the origin station.
  void MarkAsDeferredProcessingClone(const Kiln::ImmutableString& inOriginStationName);
  void DropDeferredProcessingClone();

 private:
  // Set by the constructor and Initialize, before the importer is shared; read without the lock.
  Kiln::UInt32 mCallbackInstanceID = 0;
  zepmediatypes::FrameRate mSequenceFrameRate;
  zepmediatypes::FrameRate mSequenceAudioRate;
  FrameRect mSequenceFrameRect;
  zepmediatypes::PixelAspectRatio mSequencePixelAspectRatio;
  Kiln::ImmutableString mStationName;
  Kiln::InterfaceRef<IImporterModulePrivate> mModule;
  Kiln::SInt32 mFileType = 0;
  std::shared_ptr<Kiln::CriticalSection> mLock;

  // Guarded by the importer lock.
  std::vector<Kiln::InterfaceRef<IImporterInstance>> mInstances WF_GUARDED_BY(Lock());
  std::vector<StreamGroup> mStreamGroups WF_GUARDED_BY(Lock());
  std::vector<Kiln::InterfaceRef<AudioImporterStream>> mAudioStreams WF_GUARDED_BY(Lock());
  std::vector<Kiln::InterfaceRef<VideoImporterStream>> mVideoStreams WF_GUARDED_BY(Lock());
  std::vector<UTF16String> mMediaFiles WF_GUARDED_BY(Lock());
  bool mSupportsGetMetadata WF_GUARDED_BY(Lock()) = true;
  bool mHasDataRate WF_GUARDED_BY(Lock()) = false;
  bool mIsDeferredProcessingClone WF_GUARDED_BY(Lock()) = false;
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> mDeferredProcessingClone WF_GUARDED_BY(Lock());
  Kiln::ImmutableString mOriginStationName WF_GUARDED_BY(Lock());
  // Set once a deferred-processing clone was made with this importer's station name.
  bool mStationNameGivenToClone WF_GUARDED_BY(Lock()) = false;
  bool mIsIndexing WF_GUARDED_BY(Lock()) = false;

  // Read without the lock. The counts are published when a read completes; the group count mirrors
  // mStreamGroups.size().
  std::atomic<Kiln::UInt64> mVideoStreamCount{0};
  std::atomic<Kiln::UInt64> mAudioStreamCount{0};
  std::atomic<Kiln::UInt64> mStreamGroupCount{0};
  // Written while reading the file's information, read by the quieting thread.
  std::atomic<bool> mAlwaysUnquiet{false};
  std::atomic<Kiln::SInt32> mUniqueID{-1};
  std::atomic<bool> mIsPending{false};

  // The groups with the given ones, keeping the published group count in step.
  void ExchangeStreamGroups(std::vector<StreamGroup>& ioGroups) WF_REQUIRES(Lock());
  void AppendStreamGroup(const StreamGroup& inGroup) WF_REQUIRES(Lock());
  void ClearStreamGroups() WF_REQUIRES(Lock());
  void PostMediaInfoChanged();
  void RefreshAsynchronously();

  // --- deferred processing and indexing (ImporterDeferredProcessingRequest.cpp) ---------------------
 public:
  // The served importer's first request has its clone made on the deferred executor and queues
  // nothing; later requests, and every request on a clone, queue work for the clone. Safe inside a
  // plug-in call: it only takes the re-entrant importer lock and posts.
  void QueueDeferredProcessing(Kiln::UInt32 inIndex, Kiln::UInt32 inSecond) override;
  // The work of one request on a clone: selector-48 steps on the instance at the index, behind the
  // deferred-processing gate, under the importer lock. 0x20070000 on an importer that is no clone;
  // 0xA00F0001 for an index that names no instance; 0xA00F0007 after shut-down.
  Kiln::SInt32 OnDeferredProcessing(Kiln::SInt32 inIndex);
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> GetDeferredProcessingClone();
  bool IsDeferredProcessingClone();
  Kiln::ImmutableString GetOriginStationName();
  // Empties the raw-data cache of the frame caches.
  void ClearRawDataCache();

  // --- frame caches (ImporterRawDataCache.cpp) -------------------------------------------------------
  // The video stream of the plug-in's stream index (a stream group) keeps or finds the frame;
  // 0xA0070015 for an index without a video stream.
  Kiln::SInt32 AddFrameToCache(Kiln::InterfaceRef<CL::IVideoFrame> inFrame, Kiln::UInt64 inStreamIndex,
                               Kiln::SInt32 inFrameNumber, CL::BinaryData inPrivateData,
                               zepmediatypes::ColorProfile inColorProfile);
  Kiln::SInt32 GetFrameFromCache(Kiln::InterfaceRef<CL::IVideoFrame>& outFrame, Kiln::UInt64 inStreamIndex,
                                 Kiln::SInt32 inFrameNumber, HW::FrameFormat inFormat, CL::BinaryData inPrivateData,
                                 zepmediatypes::ColorProfile inColorProfile);
  // Frames under the plug-in's own keys; the first frame of a key stays. Get answers 0xA0070015 with
  // the output untouched for a key not held.
  Kiln::SInt32 AddRawFrameToCache(Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess> inFrame, Kiln::SInt32 inKey);
  Kiln::SInt32 GetRawFrameFromCache(Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess>& outFrame, Kiln::SInt32 inKey);

 private:
  Kiln::InterfaceRef<VideoImporterStream> VideoStreamOfGroup(Kiln::UInt64 inStreamIndex);
  static Kiln::InterfaceRef<CL::IMediaMap> MakeRawDataCache();
  // Made with the importer; registered with the media manager, which may purge its entries.
  const Kiln::InterfaceRef<CL::IMediaMap> mRawDataCache{MakeRawDataCache()};

 public:
  // The importer behind an object, kept alive by outHold; null (and outHold empty) for another object.
  static Importer* FromObject(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject,
                              Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outHold);

 private:
  // Run on the deferred executor: the clone made under the importer lock, unless one exists; the
  // requests that came while it was being made are then queued for it.
  void MakeDeferredProcessingClone();
  // Queues one request for the target importer (a clone), which the request does not keep alive.
  static void QueueRequestFor(const Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& inTarget, Kiln::UInt32 inIndex);
  // Guarded by mLock: the clone's making is posted and has not run yet, and the requests waiting for it.
  bool mMakingDeferredProcessingClone WF_GUARDED_BY(Lock()) = false;
  std::vector<Kiln::UInt32> mRequestsForClone WF_GUARDED_BY(Lock());
  // The title of the first instance; empty without one. The caller holds the importer lock.
  UTF16String FirstInstanceTitleLocked() WF_REQUIRES(Lock());
  // --- end of deferred processing and indexing ------------------------------------------------------
};

}  // namespace Ost

// The reference counting of a concrete importer: the strong count lives in a weak-reference block,
// with IMediaInfo as the identity, and the last release destroys through DestroyOnLastRelease;
// QueryDerivedInterface is asked first, then the class's own id and the base's identities. Place it
// in the class body of a class that declares KILN_INTERFACE_ID.
#define OST_IMPLEMENT_IMPORTER_UNKNOWN(Derived)                                             \
 public:                                                                                    \
  ::Kiln::UInt32 AddRef() override {                                                        \
    return mKilnWeakHolder.AddRef(::Kiln::IdentityOf<::HW::Deprecated::IMediaInfo>(this));  \
  }                                                                                         \
  ::Kiln::UInt32 Release() override {                                                       \
    const ::Kiln::UInt32 left = mKilnWeakHolder.Release();                                  \
    if (left == 0) DestroyOnLastRelease();                                                  \
    return left;                                                                            \
  }                                                                                         \
  ::Kiln::WeakReference<::Kiln::KilnUnknown> GetWeakReference() override {                  \
    return mKilnWeakHolder.GetWeakReference<>();                                            \
  }                                                                                         \
  ::Kiln::SInt32 QueryInterface(const ::Kiln::Guid& inID, void** outInterface) override {   \
    if (outInterface && QueryDerivedInterface(inID, outInterface) >= 0) return 0;           \
    return QueryImporterInterface<Derived>(this, inID, outInterface);                       \
  }                                                                                         \
                                                                                            \
 private:                                                                                   \
  ::Kiln::WeakReferenceHolder mKilnWeakHolder;                                              \
                                                                                            \
 public:
