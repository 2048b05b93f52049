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

#include "harrow/CaptureSettings.h"
#include "harrow/MediaFile.h"
#include "importers/Importer.h"
#include "importers/ImporterState.h"
#include "importers/MetadataValueTables.h"
#include "importers/XMPPropertyWriter.h"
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

  // --- Ost::IDeferredProcessing ---------------------------------------------------------------------
  void QueueDeferredProcessing(Kiln::UInt32 inIndex, Kiln::UInt32 inSecond) override;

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

  // The XMP reading these build on.
  void ReadXMPData();
  bool ReadXMPTimeInfo();
  Kiln::SInt32 ReadXMPBinary(CL::BinaryData& outPacket);

  // For tests: the first file read through the base's reader, as an open reads it; the XMP object.
  Kiln::SInt32 OpenFirstFileForTesting(const Kiln::InterfaceRef<IImporterModulePrivate>& inModule,
                                       const UTF16String& inPath, Kiln::SInt32 inFileType,
                                       const zepmediatypes::FrameRate& inFrameRate);
  TXMPMeta<std::string> GetXMPForTesting();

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

  // XMP reading and writing; guarded by the importer lock.
  void OnCommitCompleted(Kiln::SInt32 inResult, Kiln::UInt64 inCommit, Kiln::UInt64 inLastEdit);
  bool mXMPRead = false;
  bool mXMPIdentifiersOutdated = false;
  // The file's metadata modification time when the XMP object was last read from it (0: unknown).
  Kiln::UInt64 mXMPReadStamp = 0;
  // This importer's changes since the last read, made again on a newer packet.
  std::vector<XMPEdit> mXMPEdits;
  Kiln::UInt64 mXMPEditSequence = 0;
  Kiln::UInt64 mXMPCommitCount = 0;
  Kiln::UInt32 mXMPMergesInARow = 0;
};

// The file importer's class id.
zepcore::utility::Guid GetFileImporterImplementationID();

}  // namespace Ost
