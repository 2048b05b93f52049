/*
 * Joins a stored path to one foundation-library file: opens, closes and size queries go to the
 * file, moves and deletions work on the path. The path is read when an open is made, so SetPath
 * affects later opens and leaves an open file as it is.
 */
#include "importers/FileObject.h"

#include <new>

namespace Ost {
namespace {
constexpr Kiln::UInt32 kAttributes = 1;
constexpr Kiln::UInt32 kAlternateAttributes = 4;
}  // namespace

Kiln::InterfaceRef<HW::IFile> FileObject::Create(const UTF16String& path) {
  FileObject* object = new (std::nothrow) FileObject();
  if (!object) throw Kiln::NullInterfaceException();
  // The reference takes the object before the path is copied, so a throw from the copy does not
  // leak it.
  Kiln::InterfaceRef<HW::IFile> ref(object);
  object->SetPath(path);
  return ref;
}

Kiln::SInt32 FileObject::Open(Kiln::UInt32 accessFlags) {
  return mFile.Create(mPath, accessFlags, Kiln::File::kShare_Read, Kiln::File::kDisposition_OpenExisting,
                      kAttributes, false);
}

Kiln::SInt32 FileObject::CreateFile(Kiln::UInt32 accessFlags, Kiln::UInt32 disposition, Kiln::UInt32 shareMode) {
  return mFile.Create(mPath, accessFlags, shareMode, disposition, kAttributes, false);
}

Kiln::SInt32 FileObject::CreateFileAlternate(Kiln::UInt32 accessFlags, Kiln::UInt32 disposition,
                                             Kiln::UInt32 shareMode) {
  return mFile.Create(mPath, accessFlags, shareMode, disposition, kAlternateAttributes, false);
}

bool FileObject::Move(const UTF16String& newPath) {
  const bool moved = Kiln::File::Move(mPath, newPath);
  // After a failed move the old path stays in force.
  if (moved) SetPath(newPath);
  return moved;
}

Kiln::SInt32 FileObject::Close() { return mFile.Close(); }

Kiln::SInt32 FileObject::Delete() {
  // Closing first keeps this object's own handle out of the deletion's way; the close's result is
  // dropped.
  Close();
  return Kiln::File::Delete(mPath);
}

UTF16String FileObject::GetPath() { return mPath; }

Kiln::SInt32 FileObject::GetSizeOnDisk(Kiln::UInt64& outSize) { return mFile.SizeOnDisk(outSize); }

Kiln::SInt32 FileObject::ReservedOperation1() { return 0; }

Kiln::SInt32 FileObject::ReservedOperation2() { return 0; }

void FileObject::SetPath(const UTF16String& path) { mPath = path; }

Kiln::File::NativeHandle FileObject::GetPlatformFileHandle() { return mFile.GetNativeHandle(); }

Kiln::InterfaceRef<HW::IFile> FileObject::GetSelfRef() { return Kiln::GetSelfRef<HW::IFile>(this); }

}  // namespace Ost
