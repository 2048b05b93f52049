#pragma once
// The importer of media that lives in files: the importer base plus the back end's metadata, media-file
// and trim interfaces, one record of per-file facts shared by all its operations (behind a
// copy-on-write holder on one of 64 pooled critical sections), the file's XMP and its still sequence.
//
// Two locks guard it: the importer lock of the base, taken by operations that change the instances,
// the streams, the XMP or the plug-in state; and the members lock, held only while fields of the record
// are copied in or out. The importer lock may be held when the members lock is taken, never the reverse.
#include <atomic>
#include <string>
#include <string_view>

#include <boost/shared_ptr.hpp>

#include "harrow/Media.h"
#include "harrow/MediaFile.h"
#include "harrow/Project.h"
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

  // Until the open code arrives: the importer over the path with one instance, opened, and its one
  // file read; a still sequence makes it a numbered still sequence of that many frames.
  Kiln::SInt32 OpenFileForTesting(const Kiln::InterfaceRef<IImporterModulePrivate>& inModule, const UTF16String& inPath,
                                  Kiln::SInt32 inFileType, const zepmediatypes::FrameRate& inFrameRate,
                                  const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
                                  boost::shared_ptr<CL::StillSequence> inStillSequence = nullptr);

  // Of the metadata, XMP and release code (placeholders until those land).
  zepmediatypes::TickTime GetOrigTime();
  zepmediatypes::TickTime GetAltTime();
  UTF16String GetLogComment();
  UTF16String GetOrigReel();
  UTF16String GetAltReel();
  Kiln::SInt32 SetTimeInfo(const CL::BinaryData& inIgnored, zepmediatypes::TickTime inStartTime,
                           zepmediatypes::TickTime inAltTime, UTF16String inTapeName, UTF16String inAltTapeName,
                           UTF16String inLogComment, zepmediatypes::FrameRate inRate, bool inDropFrame);
  void ReleaseResources(const UTF16String& inIgnored1, const CL::BinaryData& inIgnored2);

  // Classifies a timecode text of the XMP: true for a plain frame count. Records whether it is
  // drop-frame (";" anywhere) and, when asked and it has four fields, its hours, minutes, seconds and
  // frames as the raw timecode.
  bool ParseTimecodeString(const std::string& inText, bool inSetRawTimecode);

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

  // Trimming, copying and saving: the caller's progress pair of the operation under way, and
  // whether the plug-in was told that it was cancelled.
  struct TimeBase;
  class ProgressScope;
  class UnquietBracket;
  bool GetTimeBase(TimeBase& outTimeBase);
  Kiln::InterfaceRef<IImporterInstance> GetFirstInstance();
  ImportProgressFunction mProgressFunction = nullptr;
  void* mProgressContext = nullptr;
  std::atomic<bool> mProgressCancelled{false};
};

// The file importer's class id.
zepcore::utility::Guid GetFileImporterImplementationID();

}  // namespace Ost
