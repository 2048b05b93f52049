#pragma once
// The importer of media that lives in files: the importer base plus the back end's metadata, media-file
// and trim interfaces, one record of per-file facts shared by all its operations (behind a
// copy-on-write holder on one of 64 pooled critical sections), the file's XMP and its still sequence.
//
// Its own two locks: the importer lock of the base, taken by operations that change the instances, the
// streams or the plug-in state, and held around the XMP session's work so that the XMP is read once;
// and the members lock, held only while fields of the record are copied in or out. The importer lock
// may be held when the members lock is taken, never the reverse. Its collaborators (the XMP session,
// the importer-state cache, the job progress) each have a lock of their own; the XMP session's sits
// between the two, the others take no lock of the importer's while they hold theirs.
#include <cstdint>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "harrow/CaptureSettings.h"
#include "harrow/Media.h"
#include "harrow/MediaFile.h"
#include "harrow/Project.h"
#include "importers/Importer.h"
#include "importers/ImporterState.h"
#include "importers/ImporterStateCache.h"
#include "importers/MediaJobProgress.h"
#include "importers/MetadataService.h"
#include "importers/MetadataValueTables.h"
#include "importers/XMPPropertyWriter.h"
#include "importers/XMPSession.h"
#include "kiln/SharedObject.h"
#include "ost/IMediaTrim.h"
#include "xmp/TXMPMeta.h"
#include "zepmediatypes/TimeDisplay.h"

namespace wftest {
class WrenfoldProbe;
}

namespace Ost {

class FileImporter final : public Importer,
                           public FileImporterMetadata,
                           public HW::Deprecated::IMediaMetaData,
                           public HW::Deprecated::IMediaFile,
                           public IMediaTrim {
 public:
  KILN_INTERFACE_ID("{1FA18BFA-255C-44B1-AD73-56BCD99FCEAF}")

  using Members = FileImporterMembers;
  using ImporterState = FileImporterState;

  static constexpr Kiln::UInt32 kMembersLockCount = 64;
  // The kind under which importer-state files are registered, and the media accelerator database's class.
  static constexpr std::u16string_view kImporterStateKind = ImporterStateCache::kKind;
  static constexpr std::string_view kMediaAcceleratorDatabaseClassID =
      ImporterStateCache::kMediaAcceleratorDatabaseClassID;

  // A new importer, its record at the initial values, counted once for the caller. Its members holder
  // takes the next critical section of the pool in turn: the first importer of a process number 1,
  // the 64th number 0, the 65th number 1 again.
  static void CreateInstance(Kiln::InterfaceRef<FileImporter>& outImporter);

  // --- Kiln::KilnUnknown (every interface) --------------------------------------------------------
  // AddRef gives no reference to an importer whose last one is gone.
  Kiln::UInt32 AddRef() override;
  Kiln::UInt32 Release() override;
  Kiln::SInt32 QueryInterface(const Kiln::Guid& inID, void** outInterface) override;
  Kiln::WeakReference<Kiln::KilnUnknown> GetWeakReference() override;

  // --- HW::Deprecated::IMediaInfo and the importer's primary operations --------------------------
  zepcore::utility::Guid GetImplementationID() override;
  UTF16String GetInstanceString() override;
  void GetModificationState(CL::BinaryData& outState) override;
  Kiln::SInt32 CreateSourceForStream(const zepcore::utility::Guid& inMediaType, Kiln::UInt64 inStreamIndex,
                                     const CL::BinaryData& inMediaData, const zepmediatypes::FrameRate& inTargetRate,
                                     const UTF16String& inCacheFilePath,
                                     Kiln::InterfaceRef<CL::ISource>& outSource) override;
  Kiln::SInt32 GetMediaInfoReference(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo) override;
  void GetCachedDataReference(const HW::CachedDataReference& inObject, boost::shared_ptr<void>& outData) override;
  void GetSecondaryModificationState(CL::BinaryData& outState) override;
  void GetContentState(zepcore::utility::Guid& outContentState) override;
  bool IsNumberedStillSequence() override;
  Kiln::SInt32 ReadPixelAspectRatio(const CL::BinaryData& inPrefs, const FrameRect& inFrameRect,
                                    zepmediatypes::PixelAspectRatio& outRatio, bool& outUncertain) override;
  Kiln::SInt32 ReadFieldType(const CL::BinaryData& inPrefs, zepmediatypes::FieldType& outFieldType,
                             bool& outUncertain) override;
  Kiln::SInt32 ReadAlphaInfo(const CL::BinaryData& inPrefs, HW::AlphaType& outAlphaType, Kiln::UInt32& outMatteColor,
                             bool& outInverted, bool& outUncertain) override;
  Kiln::SInt32 ReadInfo(CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, const zepmediatypes::FrameRate& inFrameRate,
                        const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
                        const zepmediatypes::PixelAspectRatio& inPixelAspectRatio, Kiln::UInt64 inIndex,
                        bool& outMoreStreams, bool& outMultipleStreams, bool inFlag, UTF16String& outText) override;
  Kiln::InterfaceRef<HW::Deprecated::IMediaFile> GetMediaFile();

  // --- HW::Deprecated::IMediaMetaData -----------------------------------------------------------------
  zepmediatypes::PixelAspectRatio GetPixelAspectRatio() override;
  zepmediatypes::FieldType GetFieldType() override;

  // --- HW::Deprecated::IMediaFile ---------------------------------------------------------------------
  void GetInstanceString(UTF16String& outInstanceString) override;
  void GetDocumentID(zepcore::utility::Guid& outDocumentID) override;
  bool ReservedMediaFileAnswersTrue() override;

  // --- Ost::IMediaTrim: the module's capabilities; a missing module throws Kiln::NullInterfaceException
  bool CanCalcSizes() override;
  bool CanTrim() override;
  bool CanSave() override;
  bool CanCopy() override;

  // --- plug-in metadata blocks, scenes, legacy time info and deleting the media files ---------------
  // A block larger than this is refused, whatever size the plug-in asks for.
  static constexpr Kiln::UInt32 kMaxMetaDataBlockSize = kMaxPluginBlockSize;

  // One metadata block of the four-character type (selector 23): 0x20070000 and no bytes when the
  // plug-in has none; 0xA0070077 without asking once the plug-in said it has no blocks at all.
  Kiln::SInt32 ReadMetaData(const CL::BinaryData& inPrefs, Kiln::UInt32 inType, std::vector<uint8_t>& outBlock);
  // Replaces the scene list when the plug-in gives a scene block with at least one scene.
  void ReadSceneInfo(const CL::BinaryData& inPrefs);
  // Start and alternate times, tape names and log comment from the plug-in (selector 52).
  Kiln::SInt32 ReadLegacyTimeInfo(const CL::BinaryData& inPrefs, zepmediatypes::FrameRate inRate,
                                  Kiln::UInt64 inFileIndex);
  // The display format a legacy timecode text is read in.
  static zepmediatypes::TimeDisplay LegacyTimecodeFormat(bool inIsFrameCount, bool inAudioOnly,
                                                         const zepmediatypes::FrameRate& inRate, bool inDropFrame);
  Kiln::SInt32 DeleteFile(const UTF16String& inPath) override;

  // Times and texts from the XMP; file 0 only, the plug-in's record when the XMP has no time.
  Kiln::SInt32 ReadTimeInfo(const CL::BinaryData& inPrefs, const zepmediatypes::FrameRate& inRate,
                            Kiln::UInt64 inFileIndex);

  // --- trimming, sizes, copying and saving (FileImporterTrim.cpp, FileImporterSizes.cpp) -----------
  // Each operation keeps the caller's progress function for its duration; only one runs at a time on
  // an importer. Plug-ins get ImportProgressCallback with a token of the operation, never the object.
  Kiln::SInt32 SaveMediaFile(const CL::BinaryData& inPrefs, const UTF16String& inSourcePath,
                             const UTF16String& inDestinationPath, bool inFlag, ImportProgressFunction inProgress,
                             void* inContext) override;
  Kiln::SInt32 GetSizeOnDisk(const CL::BinaryData& inPrefs, Kiln::UInt64& outSize) override;
  Kiln::SInt32 EstimateTrimmedSize(const CL::BinaryData& inPrefs, const zepmediatypes::TickTime& inStart,
                                   const zepmediatypes::TickTime& inDuration, Kiln::UInt64& outSize) override;
  Kiln::SInt32 CopyFile(const CL::BinaryData& inPrefs, UTF16String& ioDestinationPath,
                        ImportProgressFunction inProgress, void* inContext) override;
  Kiln::SInt32 Trim(Kiln::InterfaceRef<HW::IProject> inProject, Kiln::InterfaceRef<HW::Deprecated::IMedia> inMedia,
                    UTF16String inDestinationPath, const zepmediatypes::TickTime& inStart,
                    const zepmediatypes::TickTime& inDuration, const CL::BinaryData& inPrefs, bool inVideo,
                    bool inSecond, ImportProgressFunction inProgress, void* inContext) override;
  bool GetTrimInfo(Kiln::InterfaceRef<Kiln::KilnUnknown> inContext, Kiln::InterfaceRef<HW::Deprecated::IMedia> inMedia,
                   const CL::BinaryData& inPrefs, bool inVideo, bool inSecond, zepmediatypes::TickTime& ioStart,
                   zepmediatypes::TickTime& ioDuration) override;
  bool CanTrimMedia(Kiln::InterfaceRef<Kiln::KilnUnknown> inContext, Kiln::InterfaceRef<HW::Deprecated::IMedia> inMedia,
                    const CL::BinaryData& inPrefs, bool inVideo, bool inSecond) override;
  UTF16String GetTrimmedStillSequencePath(Kiln::InterfaceRef<HW::Deprecated::IMedia> inMedia,
                                          const UTF16String& inFileName,
                                          const zepmediatypes::TickTime& inStart) override;
  void ReportProgress(float inFraction) override;

  // 0 at once when the importer has no stream; a range or time base the record cannot hold is
  // refused (0xA0070065); a cancel answers 0xA00F0007 and removes what the plug-in wrote.
  Kiln::SInt32 TrimUsingImporter(const UTF16String& inDestinationPath, const zepmediatypes::TickTime& inStart,
                                 const zepmediatypes::TickTime& inDuration, const CL::BinaryData& inPrefs,
                                 bool inVideo, bool inSecond, ImportProgressFunction inProgress, void* inContext);
  // Copies the stills of the range; a cancel removes the copies made and answers 0xA00F0007.
  Kiln::SInt32 TrimStillSequence(const UTF16String& inSourcePath, const UTF16String& inDestinationPath,
                                 const zepmediatypes::TickTime& inStart, const zepmediatypes::TickTime& inDuration,
                                 const zepmediatypes::FrameRate& inFrameRate, ImportProgressFunction inProgress,
                                 void* inContext);
  void FinishTrimmedMedia(Kiln::InterfaceRef<HW::IProject> inProject, Kiln::InterfaceRef<FileImporter> inSource,
                          const UTF16String& inDestinationPath, const zepmediatypes::TickTime& inStart);
  static Kiln::SInt32 CreateTrimmedMediaInfo(Kiln::InterfaceRef<HW::IProject> inProject, const UTF16String& inPath,
                                             Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo,
                                             CL::BinaryData& outPrefs, MetadataMap& ioMetadata);
  static bool IsMediaTrimmable(Kiln::InterfaceRef<IMediaTrim> inTrim);
  // The plug-ins' progress callback: 1 go on, 0 cancelled, -1 when the progress function threw. The
  // data is a token of an operation under way; any other value answers 1.
  static Kiln::SInt32 ImportProgressCallback(Kiln::SInt32 inDone, Kiln::SInt32 inTotal, void* inData);

  Kiln::SInt32 GetNumberedStillsSizeOnDisk(Kiln::UInt64& outSize);
  bool GetSizeOnDiskFromImporter(const CL::BinaryData& inPrefs, Kiln::UInt64& outSize);
  Kiln::SInt32 EstimateStillSequenceTrimSize(const zepmediatypes::TickTime& inStart,
                                             const zepmediatypes::TickTime& inDuration, Kiln::UInt64& outSize);
  bool EstimateTrimmedSizeFromImporter(const CL::BinaryData& inPrefs, const zepmediatypes::TickTime& inStart,
                                       const zepmediatypes::TickTime& inDuration, Kiln::UInt64& outSize);
  Kiln::SInt32 CopyUsingImporter(const CL::BinaryData& inPrefs, const UTF16String& inSourcePath,
                                 UTF16String& ioDestinationPath, ImportProgressFunction inProgress, void* inContext);
  // A sequence of no files answers 0xA00F0003; a cancel removes the copies made and answers 0xA00F0007.
  Kiln::SInt32 CopyNumberedStills(const UTF16String& inSourcePath, const UTF16String& inDestinationPath,
                                  ImportProgressFunction inProgress, void* inContext);
  // Kiln::File::CopyWithProgress's callback; the data is the file importer that copies.
  static bool CopyProgressCallback(float inFraction, void* inData);


  // Classifies a timecode text of the XMP: true for a plain frame count. Records whether it is
  // drop-frame (";" anywhere) and, when asked and it has four fields, its hours, minutes, seconds and
  // frames as the raw timecode.
  bool ParseTimecodeString(const std::string& inText, bool inSetRawTimecode);

  // --- creation, open and the importer state kept in the media cache ------------------------------
  // A new importer with its first instance, which shares the importer's lock. A null module is a
  // contract violation (an empty answer). With the create flag the importer state is neither restored
  // nor saved.
  static Kiln::InterfaceRef<FileImporter> Create(const Kiln::InterfaceRef<IImporterModulePrivate>& inModule,
                                                 Kiln::SInt32 inFileType, const zepmediatypes::FrameRate& inFrameRate,
                                                 const zepmediatypes::FrameRate& inAudioRate,
                                                 const FrameRect& inFrameRect,
                                                 const zepmediatypes::PixelAspectRatio& inPixelAspectRatio,
                                                 boost::shared_ptr<CL::StillSequence> inStillSequence,
                                                 bool inCreateFlag);
  // Opens the file: from its saved importer state when that still fits, else through the plug-in, one
  // instance per media file; either outcome, success or failure, is saved as the file's state.
  // 0xA0070066 when neither the extension nor the file type is one of the module's formats.
  Kiln::SInt32 Open(const UTF16String& inFilePath, bool& ioPoolFlag, CL::BinaryData& ioPrefs, MetadataMap& ioMetadata,
                    bool inFlag1);

  // Names the saved state of one file opened with these preferences, still sequence, plug-in and
  // application.
  static zepcore::utility::Guid GetImporterStateBaseHash(const UTF16String& inNormalizedPath,
                                                         const CL::BinaryData& inPrefs,
                                                         const boost::shared_ptr<CL::StillSequence>& inStillSequence,
                                                         const UTF16String& inPluginString);
  // <media cache folder>/<file name without extension>-<hash>.ims; empty when the back end names no
  // folder. A missing back end or cache service throws Kiln::NullInterfaceException.
  static UTF16String GetImporterStatePath(const UTF16String& inNormalizedPath, const zepcore::utility::Guid& inStateHash);
  // Both do nothing (answer false) unless the application edits video, the importer is no clone, not
  // pending and not made with the create flag, its module has a serialization count and hash and
  // content state are not null. A missing media accelerator database throws Kiln::NullInterfaceException.
  void SaveImporterStateToMediaAcceleratorDatabase(const UTF16String& inNormalizedPath,
                                                   const zepcore::utility::Guid& inStateHash,
                                                   const zepcore::utility::Guid& inContentState,
                                                   Kiln::SInt32 inOpenResult);
  // True when the importer now stands as the saved state left it, or when a saved failure of the
  // unchanged file applies (its result in outOpenResult).
  bool RestoreImporterStateFromMediaAcceleratorDatabase(const UTF16String& inPath, const UTF16String& inNormalizedPath,
                                                        const CL::BinaryData& inPrefs,
                                                        const zepcore::utility::Guid& inStateHash,
                                                        const zepcore::utility::Guid& inContentState,
                                                        bool& outXMPRead, Kiln::SInt32& outOpenResult);
  // A state file is read only up to this size.
  static constexpr Kiln::UInt64 kMaxImporterStateFileSize = ImporterStateCache::kMaxFileSize;

  // The content state of a path: the plug-in's id for it, else the hash of path and time.
  void GetContentStateIDForPath(zepcore::utility::Guid& outContentState, const UTF16String& inNormalizedPath);
  // --- end of creation, open and importer state ----------------------------------------------------

  // --- XMP writing and commit, and the rest of HW::Deprecated::IMediaMetaData ------------------------
  bool CanWriteToMediaFolder() override;
  Kiln::SInt32 SetTimeInfo(Kiln::SInt32 inIgnored, zepmediatypes::TickTime inStartTime,
                           zepmediatypes::TickTime inAltTime, const UTF16String& inTapeName,
                           const UTF16String& inAltTapeName, const UTF16String& inLogComment,
                           const zepmediatypes::FrameRate& inRate, bool inDropFrame) override;
  zepmediatypes::TickTime GetOrigTime() override;
  zepmediatypes::TickTime GetAltTime() override;
  UTF16String GetLogComment() override;
  UTF16String GetOrigReel() override;
  UTF16String GetAltReel() override;
  bool GetIsDropFrame() override;
  bool IsDropnessIndeterminate() override;
  bool GetUseAlternateStart() override;
  // A missing capture-settings object throws Kiln::NullInterfaceException.
  Kiln::SInt32 InjectMetadata(const Kiln::InterfaceRef<HW::ICaptureSettings>& inCaptureSettings,
                              const Kiln::InterfaceRef<HW::ICompressorInfo>& inCompressor) override;
  Kiln::SInt32 GetXMPCaptureProperties(UTF16String& outTapeName, UTF16String& outTitle, UTF16String& outDescription,
                                       UTF16String& outScene, UTF16String& outShotName, UTF16String& outLogComment,
                                       UTF16String& outComment, UTF16String& outClient, Kiln::SInt64& outShotDate,
                                       bool& outGood) override;
  Kiln::SInt32 UpdateXMPMetadataFromMedia(bool inCommit) override;
  Kiln::SInt32 GetXMPBinary(Kiln::SInt32 inIgnored, Kiln::SInt32 inIndex, Kiln::SInt32 inIgnored2,
                            CL::BinaryData& outPacket) override;
  Kiln::SInt32 SetXMPBinary(Kiln::SInt32 inIgnored, Kiln::SInt32 inIndex, Kiln::SInt32 inIgnored2,
                            const CL::BinaryData& inPacket, bool inPostChange) override;
  std::vector<HW::Deprecated::MediaScene> GetMediaScenes() override;
  bool GetIsPreviewRenderNoAlphaDetected() override;
  void GetStationName(Kiln::ImmutableString& outStation) override;
  bool CanWriteXMPToFile() override;
  // Hours, minutes, seconds and frames of the last four-field timecode read.
  void GetRawTimecode(Kiln::SInt32& outHours, Kiln::SInt32& outMinutes, Kiln::SInt32& outSeconds,
                      Kiln::SInt32& outFrames);

  // Writes into the XMP object only; true when anything was written.
  bool SetCoreXMPProperties(bool inForce);
  bool SetCaptureXMPProperties(const Kiln::InterfaceRef<HW::ICaptureSettings>& inCaptureSettings,
                               const Kiln::InterfaceRef<HW::ICompressorInfo>& inCompressor);
  // The local date (seconds since 1970) at the time of day, as xmp:CreateDate; not committed.
  void SetXMPMediaCreationDate(Kiln::SInt64 inDate, zepmediatypes::TickTime inTimeOfDay);
  Kiln::SInt32 WriteXMPBinary(const CL::BinaryData& inPacket);
  // Queues the packet (the XMP object serialized when empty) for the file, stamped with the metadata
  // time of the last read: a file another program changed since is read again and this importer's
  // changes are made again on top. kResult_MetadataNotWritten when the file cannot take XMP.
  Kiln::SInt32 CommitXMPToDisk(const CL::BinaryData& inPacket);
  static void SetFileBusyError(int inResult);

  // --- analysis lines of a file: the base's, then who created it and its project -----------------
  using Importer::ReadDefaultAnalysis;
  void ReadDefaultAnalysis(const CL::BinaryData& inPrefs, Kiln::UInt64 inGroupIndex, Kiln::SInt32 inUnused,
                           const zepmediatypes::FrameRate& inProjectAudioRate, std::vector<UTF16String>& outLines,
                           bool inShowSecondPixelAspectRatio,
                           const zepmediatypes::PixelAspectRatio& inSecondPixelAspectRatio,
                           zepmediatypes::TimeDisplay inVideoTimeDisplay, zepmediatypes::TimeDisplay inAudioTimeDisplay,
                           bool inPulldown) override;

  // A copy of the members record, taken under its lock; never loads XMP or calls the plug-in.
  Members GetMembers() {
    Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::GetMembers");
    return *members;
  }

 private:
  friend class wftest::WrenfoldProbe;

  FileImporter();
  ~FileImporter() override;

  Kiln::KilnUnknown* Identity() { return static_cast<HW::Deprecated::IMediaFile*>(this); }
  // The pool's critical section at the index (of kMembersLockCount).
  static Kiln::CriticalSection& MembersLockPoolEntry(Kiln::UInt32 inIndex);

  Kiln::WeakReferenceHolder mWeakHolder;
  Kiln::SharedObject<Members> mMembers;
  // Empty for ordinary files.
  boost::shared_ptr<CL::StillSequence> mStillSequence;
  // The file's XMP: read once, changed, committed.
  XMPSession mXMPSession;

  // --- XMP reading, document ids and content state ---------------------------------------------------
 public:
  // Entries the identifier cache of GetXMPStateIDsForPath keeps; the least recently used goes first.
  static constexpr size_t kXMPStateIDCacheCapacity = 1024;

  // Loads the XMP object from the file's packet and derives the pixel aspect ratio, field order,
  // preview flag, whether XMP can be written, and the identifiers. A packet that cannot be read or
  // parsed counts as a failed read: the XMP object stays, the identifiers come from path and time.
  void ReadXMPData();
  // Start and alternate time, tape names and log comment from the XMP object into the record; true
  // when a start or alternate time was found. Changes the record only then.
  bool ReadXMPTimeInfo();
  // The XMP object serialized; 0, or 0xA00F0001 when it holds nothing or cannot be serialized.
  Kiln::SInt32 ReadXMPBinary(CL::BinaryData& outPacket);

  // The pair for the importer's own file: from its XMP when allowed and not outdated, else from the
  // normalized path and its modification time.
  void ReadXMPStateID(zepcore::utility::Guid& outDocumentID, zepcore::utility::Guid& outContentStateID,
                      bool inUseXMP);
  // The default Guid for an empty text.
  static zepcore::utility::Guid HashXMPIDString(const std::string& inText);
  // Always 0. The document ID depends on the path alone, the content-state ID also on the time.
  static int ComputeFallbackXMPIDs(const UTF16String& inPath, Kiln::UInt64 inModificationTime,
                                   zepcore::utility::Guid& outDocumentID, zepcore::utility::Guid& outContentStateID);
  // 0 when the XMP holds a document ID and a change ID of "/content"; -1 (both outputs default) else.
  static int ReadXMPIDs(const TXMPMeta<std::string>* inXMP, zepcore::utility::Guid& outDocumentID,
                        zepcore::utility::Guid& outContentStateID);
  // Any thread, never throws. 0xA00F0003 for a path that does not exist (outputs untouched);
  // otherwise 0 with the XMP's pair, or the path-and-time pair, which is never cached. inFlag lets the
  // reader stamp missing identifiers into the file.
  static Kiln::SInt32 GetXMPStateIDsForPath(const UTF16String& inPath, bool inFlag,
                                            zepcore::utility::Guid& outDocumentID,
                                            zepcore::utility::Guid& outContentStateID);
  // The tables' shut-down, and the identifier cache emptied; the library's last shut-down calls it.
  static void ShutdownMetadataTables();

  // --- refresh, clone and resource release (FileImporterRefresh.cpp) ---------------------------------
  // Does only what the file's change needs: nothing, the time info, the XMP, or a full re-open through
  // a fresh instance; posts what changed to the importer's station. 0 for another path;
  // 0xA00C012D when the file is gone (the importer leaves the pool); 0xA00C012E when a changed file
  // no longer opens (0xA0070081 from the open), any other failure of the re-open unchanged.
  Kiln::SInt32 RefreshFile(const UTF16String& inPath, const CL::BinaryData& inPrefs, MetadataMap& ioMetadata) override;
  // A second importer on the same file that never saves or restores importer state, posting its
  // refresh requests to the given station; null when it does not open.
  void CloneImporter(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outClone,
                     const Kiln::ImmutableString& inStationName) override;
  // Drops the raw-data cache; without a deferred-processing clone also quiets the instances' files,
  // or closes them at once.
  using HW::Deprecated::IMediaFile::ReleaseResources;
  void ReleaseResources(Kiln::SInt32 inUnused1, Kiln::SInt32 inUnused2, bool inCloseNow) override;
  // --- end of refresh, clone and resource release ----------------------------------------------------

 private:
  // Reads the XMP unless it was read; the importer lock keeps two reads from racing.
  void EnsureXMPRead();
  // A restore of the unchanged file takes the XMP its state saved, when the file's XMP cannot have
  // changed since; otherwise the XMP is read from the file when first needed.
  void AdoptSavedXMPRead(const UTF16String& inNormalizedPath, const XMPReadRecord& inRecord);
  // Disabled by the create flag: no importer state is restored or saved.
  ImporterStateCache mStateCache;
  // The conditions shared by the save and the restore of the importer state.
  bool UsesImporterStateCache(Kiln::UInt32 inSerializationCount, const zepcore::utility::Guid& inStateHash,
                              const zepcore::utility::Guid& inContentState);
  // A commit's completion from the metadata service: done, given up, or merged and committed again.
  void OnCommitCompleted(Kiln::SInt32 inResult, const XMPSession::Commit& inCommit);
  // Trimming, copying and saving: the pieces they share, and the progress of the operation under way.
  struct TimeBase;
  class ProgressScope;
  class UnquietBracket;
  bool GetTimeBase(TimeBase& outTimeBase);
  Kiln::InterfaceRef<IImporterInstance> GetFirstInstance();
  MediaJobProgress mJobProgress;
};

// The file importer's class id.
zepcore::utility::Guid GetFileImporterImplementationID();

}  // namespace Ost
