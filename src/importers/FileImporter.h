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

  // Creator atom and still-sequence rate: what they read of the file's metadata.
  // The XMP packet of the file (index 0 only).
  Kiln::SInt32 GetXMPBinary(Kiln::SInt32 inIgnored, Kiln::SInt32 inIndex, Kiln::SInt32 inIgnored2,
                            CL::BinaryData& outPacket);
  // The four fields of the file's raw timecode; all 0 without one.
  void GetRawTimecode(Kiln::SInt32& outHours, Kiln::SInt32& outMinutes, Kiln::SInt32& outSeconds,
                      Kiln::SInt32& outFrames);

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
};

// The file importer's class id.
zepcore::utility::Guid GetFileImporterImplementationID();

}  // namespace Ost
