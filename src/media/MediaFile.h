#pragma once
// The disk files a document or a clip is made of, as its media-importer module names them, and the
// file owner that collects them: the common base of documents and clips.
#include <vector>

#include "kiln/CriticalSection.h"
#include "kiln/KilnUnknown.h"
#include "kiln/ThreadAnnotations.h"
#include "media/MediaImporterModule.h"
#include "media/OptionalValue.h"

namespace wftest {
class WrenfoldProbe;
}  // namespace wftest

namespace Wrenfold {

class IMediaFile : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{E81EEF63-92BC-4E03-BDB4-1D840BA56EA3}")

  virtual UTF8String GetPath() = 0;
  // Deletes the file from disk: 0, or the file layer's failure.
  virtual Kiln::SInt32 Delete() = 0;
  virtual Kiln::InterfaceRef<IMediaFile> GetSelfRef() = 0;
};

class MediaFile final : public IMediaFile {
  KILN_IMPLEMENT_UNKNOWN(IMediaFile, MediaFile)

 public:
  // The implementation id.
  KILN_INTERFACE_ID("{3F0723DF-065D-4589-9BEA-6D7D73DE903B}")

  UTF8String GetPath() override { return mPath; }
  Kiln::SInt32 Delete() override;
  Kiln::InterfaceRef<IMediaFile> GetSelfRef() override { return Kiln::InterfaceRef<IMediaFile>(this); }
  // Once, when the file is made, before anyone else holds it.
  void SetPath(const UTF8String& inPath) { mPath = inPath; }

 private:
  UTF8String mPath;
};

class IMediaFileOwner : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{F7AE6CBA-8DE1-491B-B967-F8D0E217E4AF}")

  // 0 and not valid while the list is incomplete or never set; else the number of files.
  virtual OptionalValue<Kiln::UInt64> GetFileCount() = 0;
  // The file at the index, empty past the files received so far.
  virtual Kiln::InterfaceRef<IMediaFile> GetFile(Kiln::UInt64 inIndex) = 0;
  // Whether the owner deletes its files from disk when it is destroyed.
  virtual void SetDeleteFilesOnDestroy(bool inDelete) = 0;
};

// The file-owner part of a document or a clip; the whole object implements the counting.
class MediaFileOwner : public IMediaFileOwner {
  friend class wftest::WrenfoldProbe;

 public:
  using FileList = std::vector<Kiln::InterfaceRef<IMediaFile>>;

  MediaFileOwner();
  // With delete-on-destroy set, deletes every file of the list from disk (failures ignored).
  ~MediaFileOwner() override;
  MediaFileOwner(const MediaFileOwner&) = delete;
  MediaFileOwner& operator=(const MediaFileOwner&) = delete;

  OptionalValue<Kiln::UInt64> GetFileCount() override WF_EXCLUDES(mFileOwnerLock);
  Kiln::InterfaceRef<IMediaFile> GetFile(Kiln::UInt64 inIndex) override WF_EXCLUDES(mFileOwnerLock);
  void SetDeleteFilesOnDestroy(bool inDelete) override WF_EXCLUDES(mFileOwnerLock);

  // Has the module name the owner's files with the selector (p1 the record, p2 an enumerator) and
  // answers the converted result. The module's file callback reaches the owner only while this call
  // runs; a call after it is ignored. An empty module throws Kiln::NullInterfaceException.
  static Kiln::SInt32 EnumerateFiles(MediaFileOwner& inOwner, const Kiln::InterfaceRef<MediaImporterModule>& inModule,
                                     void* inRecord, Kiln::UInt32 inSelector);
  // The C callback of the enumerator.
  static void AddFileCallback(const ksSDKString* inPath, Kiln::UInt32 inIndex, Kiln::UInt32 inCount,
                              void* inContext) noexcept;

  // Appends the file the handle names (a handle naming no text is skipped); the list is incomplete
  // while index + 1 < count.
  void AddFile(const ksSDKString* inPath, Kiln::UInt32 inIndex, Kiln::UInt32 inCount) WF_EXCLUDES(mFileOwnerLock);

 private:
  Kiln::CriticalSection& mFileOwnerLock;
  OptionalValue<FileList> mFiles WF_GUARDED_BY(mFileOwnerLock);
  bool mDeleteFilesOnDestroy WF_GUARDED_BY(mFileOwnerLock) = false;
};

}  // namespace Wrenfold
