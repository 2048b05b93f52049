#pragma once
// The back end's file interface: a path coupled with a file handle. The library implements it.
#include "kiln/File.h"
#include "kiln/KilnUnknown.h"

namespace HW {

class IFile : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{EEB95A78-8EF6-44B9-8994-F7AFBB8844D9}")

  ~IFile() override;

  // Opens the existing file with the given access, letting others read.
  virtual Kiln::SInt32 Open(Kiln::UInt32 accessFlags) = 0;
  virtual Kiln::SInt32 CreateFile(Kiln::UInt32 accessFlags, Kiln::UInt32 disposition, Kiln::UInt32 shareMode) = 0;
  // As CreateFile, with the foundation library's other attribute value.
  virtual Kiln::SInt32 CreateFileAlternate(Kiln::UInt32 accessFlags, Kiln::UInt32 disposition,
                                           Kiln::UInt32 shareMode) = 0;
  // True exactly when the file moved; the path follows it then.
  virtual bool Move(const UTF16String& newPath) = 0;
  virtual Kiln::SInt32 Close() = 0;
  // Closes, then deletes the file by its path.
  virtual Kiln::SInt32 Delete() = 0;
  virtual UTF16String GetPath() = 0;
  virtual Kiln::SInt32 GetSizeOnDisk(Kiln::UInt64& outSize) = 0;
  // Two operations without effect that keep their places in the table; both answer 0.
  virtual Kiln::SInt32 ReservedOperation1() = 0;
  virtual Kiln::SInt32 ReservedOperation2() = 0;
  virtual void SetPath(const UTF16String& path) = 0;
  virtual Kiln::File::NativeHandle GetPlatformFileHandle() = 0;
  virtual Kiln::InterfaceRef<IFile> GetSelfRef() = 0;
};

}  // namespace HW
