#pragma once
// What importers and importer instances use of an importer module: its capabilities and the calls
// into the plug-in.
#include <cstdint>

#include "kiln/KilnUnknown.h"

namespace CL {
class BinaryData;
}

namespace Ost {

class IImporterModulePrivate : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{4F72B40B-B63D-419C-9728-FE16FBBEFB62}")

  virtual bool CanSetupOnDblClick() = 0;
  virtual bool IsNoFile() = 0;
  virtual bool CanCreate() = 0;
  virtual bool GetSupportsVersion7() = 0;
  virtual bool GetSupportsVersion8() = 0;
  virtual bool CanCopy() = 0;
  virtual bool CanCalcSizes() = 0;
  virtual bool CanSave() = 0;
  virtual bool CanDelete() = 0;
  virtual bool CanTrim() = 0;
  virtual bool AvoidAudioConform() = 0;
  virtual bool CanSupplyPeaks() = 0;
  virtual bool CanDoContinuousTime() = 0;
  virtual bool CanSupplyInfoName() = 0;
  virtual bool CanValidatePrefs() = 0;

  // The answers are the plug-in's SDK numbers.
  virtual Kiln::SInt32 CallImportModuleStatic(Kiln::SInt32 inSelector, intptr_t inParam1, intptr_t inParam2) = 0;
  virtual Kiln::SInt32 CallImportModuleInstance(const CL::BinaryData& inInstanceData, Kiln::SInt32 inSelector,
                                                intptr_t inParam1, intptr_t inParam2, const Kiln::Guid& inRequestID,
                                                intptr_t inExtra) = 0;
  // Opens a file: the plug-in receives b as its first parameter word and a as its second.
  virtual Kiln::SInt32 CallOpenFile(intptr_t inA, intptr_t inB) = 0;
  virtual Kiln::SInt32 CallSelector37(intptr_t inA, intptr_t inB) = 0;

  // True for the selectors a plug-in answers without an open file.
  virtual bool SelectorIsStatic(Kiln::SInt32 inSelector) = 0;
  virtual bool HasLoadFailed() = 0;
  virtual UTF16String GetAcceleratorHandlerName() = 0;
  // The full path of the plug-in library.
  virtual UTF16String GetPluginString() = 0;
  // No caller; kept for the slot order of the interface.
  virtual Kiln::SInt32 GetReservedValue() = 0;
};

}  // namespace Ost
