#pragma once
// The importer of media that lives in files: the importer base plus the back end's metadata, media-file
// and trim interfaces, one record of per-file facts shared by all its operations (behind a
// copy-on-write holder on one of 64 pooled critical sections), the file's XMP and its still sequence.
//
// Two locks guard it: the importer lock of the base, taken by operations that change the instances,
// the streams, the XMP or the plug-in state; and the members lock, held only while fields of the record
// are copied in or out. The importer lock may be held when the members lock is taken, never the reverse.
#include <string>
#include <string_view>

#include <boost/shared_ptr.hpp>

#include "harrow/MediaFile.h"
#include "importers/Importer.h"
#include "importers/ImporterState.h"
#include "importers/MetadataValueTables.h"
#include "kiln/SharedObject.h"
#include "ost/IMediaTrim.h"
#include "xmp/TXMPMeta.h"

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
  static constexpr std::u16string_view kImporterStateKind = u"ims";
  static constexpr std::string_view kMediaAcceleratorDatabaseClassID = "102BFB4C-1980-4e77-87DF-17B03D5B09DB";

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
  static constexpr Kiln::UInt64 kMaxImporterStateFileSize = 16u << 20;

  // The content state of a path: the plug-in's id for it, else the hash of path and time.
  void GetContentStateIDForPath(zepcore::utility::Guid& outContentState, const UTF16String& inNormalizedPath);
  // What CloneImporter marks its clones with, for the tests until cloning is built.
  void MarkAsCloneForTesting() { mIsDeferredProcessingClone = true; }
  // --- end of creation, open and importer state ----------------------------------------------------

  // A copy of the members record, taken under its lock.
  Members GetMembersForTesting();
  // The pool's critical section this importer's members holder uses.
  Kiln::CriticalSection* GetMembersLockForTesting() const { return mMembers.GetCriticalSection(); }
  static Kiln::CriticalSection& GetMembersLockPoolEntryForTesting(Kiln::UInt32 inIndex);

 private:
  FileImporter();
  ~FileImporter() override;

  Kiln::KilnUnknown* Identity() { return static_cast<HW::Deprecated::IMediaFile*>(this); }

  Kiln::WeakReferenceHolder mWeakHolder;
  Kiln::SharedObject<Members> mMembers;
  // Empty for ordinary files. The state-cache flag, the XMP reader's flags and the progress fields
  // join these with the open, XMP and trim code that use them.
  boost::shared_ptr<CL::StillSequence> mStillSequence;
  TXMPMeta<std::string> mXMP;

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
  // The logging texts, the shot date (seconds since 1970) and the good mark. Outputs of absent or
  // empty properties keep what the caller gave. Always 0x20070000.
  Kiln::SInt32 GetXMPCaptureProperties(UTF16String& outTapeName, UTF16String& outTitle, UTF16String& outDescription,
                                       UTF16String& outScene, UTF16String& outShotName, UTF16String& outLogComment,
                                       UTF16String& outComment, UTF16String& outClient, Kiln::SInt64& outShotDate,
                                       bool& outGood);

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

  void SetMembersForTesting(const Members& inMembers);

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
  // Built with the XMP and plug-in time readers: the time info of the file at the index.
  Kiln::SInt32 ReadTimeInfo(const CL::BinaryData& inPrefs, const zepmediatypes::FrameRate& inRate,
                            Kiln::UInt64 inFileIndex);
  // --- end of refresh, clone and resource release ----------------------------------------------------

 private:
  // Both guarded by the importer lock. Read once means read for good, even when the read failed.
  bool mXMPRead = false;
  bool mXMPIdentifiersOutdated = false;
  // The create flag: no importer state is restored or saved (set by Create).
  bool mStateCacheDisabled = false;
  // The conditions shared by the save and the restore of the importer state.
  bool UsesImporterStateCache(Kiln::UInt32 inSerializationCount, const zepcore::utility::Guid& inStateHash,
                              const zepcore::utility::Guid& inContentState);
};

// The file importer's class id.
zepcore::utility::Guid GetFileImporterImplementationID();

}  // namespace Ost
