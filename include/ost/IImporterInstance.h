#pragma once
// One media file opened in one importer plug-in, as the importers and the streams use it. Every use of
// the open file is bracketed by an unquiet period (UnquietPeriodBegin / UnquietPeriodEnd), so that an
// idle file can be closed and reopened on demand.
#include <cstdint>

#include "kiln/CriticalSection.h"
#include "kiln/KilnUnknown.h"
#include "ost/IImporterModulePrivate.h"
#include "ost/IMediaModule.h"
#include "wrenfold/plugin/WrenfoldImporter.h"
#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/PixelRatio.h"
#include "zepmediatypes/TickTime.h"

namespace CL {
class BinaryData;
}

namespace Ost {

class IImporterInstance : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{1E4236F7-FF7B-4D1B-BF30-16C41FBBA50B}")

  // The instance lock; for the first instance of a medium, the importer's own.
  virtual Kiln::CriticalSection* GetCriticalSection() = 0;
  virtual Kiln::InterfaceRef<IImporterModulePrivate> GetModule() = 0;
  virtual Kiln::SInt32 GetFileType() = 0;
  virtual bool HasNoFileReference() = 0;
  virtual void* GetPrivateData() = 0;
  // Opens the file in the plug-in; the instance is then open and idle.
  virtual Kiln::SInt32 Open() = 0;
  virtual Kiln::SInt32 Reopen(bool inReadWrite) = 0;
  virtual UTF16String GetTitle() = 0;
  virtual void SetTitle(const UTF16String& inTitle) = 0;
  virtual UTF16String GetFilePath() = 0;
  // Also sets the normalized path, the one handed to the plug-in.
  virtual void SetFilePath(const UTF16String& inPath) = 0;
  // A second slot of GetFilePath with the same answer.
  virtual UTF16String GetFilePath2() = 0;

  // A plug-in call with the instance's file reference; the caller brackets it with a period.
  virtual Kiln::SInt32 CallImportModule(const CL::BinaryData& inInstanceData, Kiln::SInt32 inSelector,
                                        intptr_t inParam, const Kiln::Guid& inRequestID, intptr_t inExtra) = 0;
  // An instance call inside a period of its own (none for selector 40); answers the SDK number unmapped.
  virtual Kiln::SInt32 UnquietAndCallImportModuleInstance(Kiln::SInt32 inSelector, Kiln::SInt64 inFileRef,
                                                          intptr_t inParam, bool inUseOwnFileRef,
                                                          bool inReadWrite) = 0;
  // A call of the plug-in's asynchronous reader (mode 0 start, 1 cancel, 3 synchronous read), made
  // on the first call.
  virtual Kiln::SInt32 CallAsyncModule(Kiln::SInt32 inMode, void* ioRequest, const CL::BinaryData& inInstanceData,
                                       const Kiln::Guid& inRequestID, intptr_t inExtra) = 0;

  virtual Kiln::SInt32 QuietIfPossible(bool inFlag) = 0;
  virtual Kiln::SInt32 QuietSynchronousB(bool inFlag, Kiln::UInt32 inTimeoutMs) = 0;
  virtual Kiln::SInt32 Unquiet(bool inReadWrite, bool inNoReopen, bool inFailIfReopening) = 0;
  // 0x20070000 when the caller may use the instance; every success is paired with one end.
  virtual Kiln::SInt32 UnquietPeriodBegin(bool inReadWrite, bool inNoReopen, bool inFailIfReopening) = 0;
  virtual void UnquietPeriodEnd() = 0;

  // The file's date (seconds since 1970 of local midnight) and time of day.
  virtual Kiln::SInt32 GetMediaDateTime(const CL::BinaryData& inInstanceData, Kiln::SInt64& outDate,
                                        zepmediatypes::TickTime& outTimeOfDay) = 0;
  // The trim-info (43), trim (44) and size (42) calls, each in a period of its own; the SDK number unmapped.
  virtual Kiln::SInt32 CallCheckTrimSelector(const CL::BinaryData& inInstanceData, intptr_t inParam) = 0;
  virtual Kiln::SInt32 CallTrimFileSelector(const CL::BinaryData& inInstanceData, intptr_t inParam) = 0;
  virtual Kiln::SInt32 CallCalcSizeSelector(const CL::BinaryData& inInstanceData, intptr_t inParam) = 0;
  // The get-prefs call; a null module means the instance's own.
  virtual Kiln::SInt32 GetPrefs(ksGetPrefsRecord* ioRecord, Kiln::InterfaceRef<IImporterModulePrivate> inModule,
                                const zepmediatypes::FrameRate& inTimeBase, const zepmediatypes::FrameRate& inFrameRate,
                                const FrameRect& inFrameRect,
                                const zepmediatypes::PixelAspectRatio& inPixelAspectRatio) = 0;
  virtual Kiln::SInt32 ReadFileInfo(ksFileInfoRecord* ioRecord) = 0;
  // At most 1000; answers -1 for more.
  virtual Kiln::SInt32 SetFileCount(Kiln::UInt32 inCount) = 0;
  virtual Kiln::UInt32 GetFileCount() = 0;
  // One step of deferred processing.
  virtual Kiln::SInt32 CallSelector48(const CL::BinaryData& inInstanceData, intptr_t inParam) = 0;
  virtual bool GetHighMemUsage() = 0;
  // For good: the file is not opened again and the plug-in calls that need it fail.
  virtual void Invalidate() = 0;
  virtual Kiln::InterfaceRef<IImporterInstance> GetSelfRef() = 0;
};

}  // namespace Ost
