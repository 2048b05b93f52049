#pragma once
// A media document: one media file as the media-importer modules see it. Opening it lets the
// modules that list the path's extension, in priority order, probe the file and open it; the
// module's answer brings the names of the document's clips and the files it is made of.
#include <boost/function.hpp>

#include <vector>

#include "kiln/ImmutableString.h"
#include "media/MediaFile.h"
#include "media/MediaImporterFactory.h"

namespace wftest {
class WrenfoldProbe;
}  // namespace wftest

namespace Wrenfold {

// Not read by the library; 0 is the only value it uses.
using ImportMediaMode = Kiln::UInt32;

class IMediaDocument : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{E424C76A-03C6-4DB1-898C-9EF089E6A923}")

  virtual UTF8String GetPath() = 0;
  // 0 and not valid until an open succeeded; then the number of clips.
  virtual OptionalValue<Kiln::UInt64> GetClipCount() = 0;
  // The clip's name, empty before an open succeeded or past the last clip.
  virtual Kiln::ImmutableString GetClipName(Kiln::UInt64 inIndex) = 0;
  // Opens the document; the completion is called once with the open's result, before Open returns or
  // later on the thread of the module's answer. Answers 0 when the open runs (outOperationID names
  // it, 0 when it ended already), else the failure, and then the completion is not called: an empty
  // completion gives 0xA00F0001, an open already pending 0xA00704B2, no module for the extension
  // 0xA0070077. A document opened already completes at once with 0, with no module call.
  virtual Kiln::SInt32 Open(const boost::function<void(int)>& inCompletion, Kiln::SInt64& outOperationID) = 0;
  // Takes no argument and answers 0.
  virtual Kiln::SInt32 Reserved() = 0;
  virtual Kiln::InterfaceRef<IMediaDocument> GetSelfRef() = 0;
};

class MediaDocument final : public IMediaDocument, public MediaFileOwner {
  friend class wftest::WrenfoldProbe;

  KILN_IMPLEMENT_UNKNOWN(IMediaDocument, MediaDocument, IMediaFileOwner)

 public:
  // The implementation id.
  KILN_INTERFACE_ID("{9C47595D-5B68-47C3-97BC-0FB9E5F7E0DA}")

  explicit MediaDocument(const UTF8String& inPath);
  // Closes the document in its module when it was opened; a pending completion is dropped uncalled.
  ~MediaDocument() override;

  UTF8String GetPath() override { return mPath; }
  OptionalValue<Kiln::UInt64> GetClipCount() override WF_EXCLUDES(mLock);
  Kiln::ImmutableString GetClipName(Kiln::UInt64 inIndex) override WF_EXCLUDES(mLock);
  Kiln::SInt32 Open(const boost::function<void(int)>& inCompletion, Kiln::SInt64& outOperationID) override
      WF_EXCLUDES(mLock);
  Kiln::SInt32 Reserved() override { return 0; }
  Kiln::InterfaceRef<IMediaDocument> GetSelfRef() override { return Kiln::InterfaceRef<IMediaDocument>(this); }

  // For clips: the module's record of the open, and the module (empty before one was tried).
  void GetDocumentRecord(ksMediaImporterDocumentRecord& outRecord) WF_EXCLUDES(mLock);
  Kiln::InterfaceRef<MediaImporterModule> GetModule() WF_EXCLUDES(mLock);

  // The C completion of the open selector.
  static void OpenCallback(const ksMediaImporterDocumentRecord* inRecord, uint64_t inContext, int32_t inResult) noexcept;

 private:
  void OnOpenComplete(const ksMediaImporterDocumentRecord* inRecord, int32_t inPluginResult) WF_EXCLUDES(mLock);
  // Probes and opens with the candidates left, best first, until one starts the open: its answer, or
  // the last failure (0xA0070077 with no candidate).
  Kiln::SInt32 TryNextModule() WF_REQUIRES(mLock);
  // Clip names and files of the record just received; closes the document in the module on failure.
  Kiln::SInt32 ReadClipsAndFiles() WF_REQUIRES(mLock);
  // Closes the document in the module after its clips or files could not be read; answers the failure.
  Kiln::SInt32 CloseAfterFailure(Kiln::SInt32 inFailure) WF_REQUIRES(mLock);
  // Calls the stored completion with the result and clears the pending open.
  void FinishOpen(Kiln::SInt32 inResult) WF_REQUIRES(mLock);

  Kiln::CriticalSection& mLock;
  OptionalValue<std::vector<Kiln::ImmutableString>> mClipNames WF_GUARDED_BY(mLock);
  const UTF8String mPath;
  MediaImporterFactory::CandidateSet mCandidates WF_GUARDED_BY(mLock);
  Kiln::InterfaceRef<MediaImporterModule> mModule WF_GUARDED_BY(mLock);
  bool mOpened WF_GUARDED_BY(mLock) = false;
  ksMediaImporterDocumentRecord mRecord WF_GUARDED_BY(mLock){};
  boost::function<void(int)> mCompletion WF_GUARDED_BY(mLock);
  Kiln::SInt64 mOperationID WF_GUARDED_BY(mLock) = 0;
  // Module answers received; tells an open selector that failed after its answer came.
  Kiln::UInt64 mAnswersReceived WF_GUARDED_BY(mLock) = 0;
};

// A new document of the path, not opened; no file is read and no module called.
Kiln::InterfaceRef<IMediaDocument> CreateMediaDocumentFromFile(const UTF8String& inPath, ImportMediaMode inMode);

// The path's extension without its dot, in its letter case; a path without one gives "mov" when its
// file type code is one of a movie, else "".
UTF8String MediaDocumentExtensionOf(const UTF8String& inPath);

using MediaDocumentList = std::vector<Kiln::InterfaceRef<IMediaDocument>>;
using BrowseDirectoryCompletion = boost::function<void(MediaDocumentList&, std::vector<UTF8String>&, int)>;

// Lists the folder: a document (not opened) for each file some module claims by its extension and the
// names of the sub-folders, handed to the completion before this returns; answers the result, which
// the completion gets too (0xA00F0004 and empty lists for a path that is not a folder). An empty
// completion gives 0xA00F0001 and nothing else happens.
Kiln::SInt32 InitiateBrowseDirectory(const BrowseDirectoryCompletion& inCompletion, Kiln::SInt64& outOperationID,
                                     const UTF8String& inDirectory);

}  // namespace Wrenfold
