#pragma once
// The library's HW::IFile: a path and a foundation-library file the operations are forwarded to.
#include "harrow/IFile.h"
#include "kiln/File.h"
#include "kiln/KilnUnknown.h"

namespace Ost {

class FileObject : public HW::IFile {
  KILN_IMPLEMENT_UNKNOWN(HW::IFile)

 public:
  // Nothing is opened yet. Throws Kiln::NullInterfaceException when the object cannot be made.
  static Kiln::InterfaceRef<HW::IFile> Create(const UTF16String& path);

  Kiln::SInt32 Open(Kiln::UInt32 accessFlags) override;
  Kiln::SInt32 CreateFile(Kiln::UInt32 accessFlags, Kiln::UInt32 disposition, Kiln::UInt32 shareMode) override;
  Kiln::SInt32 CreateFileAlternate(Kiln::UInt32 accessFlags, Kiln::UInt32 disposition,
                                   Kiln::UInt32 shareMode) override;
  bool Move(const UTF16String& newPath) override;
  Kiln::SInt32 Close() override;
  Kiln::SInt32 Delete() override;
  UTF16String GetPath() override;
  Kiln::SInt32 GetSizeOnDisk(Kiln::UInt64& outSize) override;
  Kiln::SInt32 ReservedOperation1() override;
  Kiln::SInt32 ReservedOperation2() override;
  void SetPath(const UTF16String& path) override;
  Kiln::File::NativeHandle GetPlatformFileHandle() override;
  Kiln::InterfaceRef<HW::IFile> GetSelfRef() override;

  Kiln::File& GetFile() { return mFile; }

 private:
  FileObject() = default;

  UTF16String mPath;
  Kiln::File mFile;
};

}  // namespace Ost
