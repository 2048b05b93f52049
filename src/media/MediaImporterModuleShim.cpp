/*
 * Presents one media-importer module to the hosting as an importer module and turns the
 * asynchronous opening of a file into a blocking call. Names, priority and file types come from
 * the wrapped module, which SetModule has to supply first. CreateMediaInfo opens a document, takes
 * its first clip, asks for the clip's information and wraps the clip in a
 * MediaImporterMediaInfoShim. Both requests go through RunRequest, which waits for the completion
 * or the time limit. Two process-wide counters keep the numbers of different shims apart.
 */
#include "media/MediaImporterModuleShim.h"

#include "calder/StillSequence.h"
#include "hosting/ManualResetEvent.h"
#include "media/MediaClip.h"
#include "media/MediaDocument.h"
#include "media/MediaImporterMediaInfoShim.h"
#include "wrenfold/plugin/WrenfoldImporter.h"
#include "zepcore/Contract.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

// The running number is put in the low bits: number 2 gives file type 0xFFFF0002.
constexpr Kiln::UInt32 kShimFileTypeBase = 0xFFFF0000u;
constexpr Kiln::UInt32 kShimFileTypeFlags = kImpFormat_AudioOnly | kImpFormat_AudioVideo;
// Public info mask 32: plug-in bit 4, what the media information reads of a clip.
constexpr Kiln::UInt32 kMediaInfoMask = 32;

// Process-wide, shared by every shim.
std::atomic<Kiln::UInt32> sNextShimNumber{1};
// Shared so that two modules do not register the same file type: if the first shim takes 0 to 2,
// the next one begins at 3.
std::atomic<Kiln::UInt32> sNextFileTypeNumber{0};

}  // namespace

MediaImporterModuleShim::MediaImporterModuleShim() : mNumber(sNextShimNumber.fetch_add(1)) {}

void MediaImporterModuleShim::SetModule(const Kiln::InterfaceRef<Wrenfold::MediaImporterModule>& inModule) {
  mModule = inModule;
}

Wrenfold::MediaImporterModule& MediaImporterModuleShim::Module() const {
  if (!mModule) throw Kiln::NullInterfaceException();
  return *mModule;
}

UTF16String MediaImporterModuleShim::GetMatchName() {
  UTF16String name;
  Module().GetMatchName(name);
  return name;
}

UTF16String MediaImporterModuleShim::GetTitle() {
  UTF16String title;
  Module().GetTitle(title);
  return title;
}

void MediaImporterModuleShim::GetSupportedFileTypes(std::vector<FileDesc>& ioFileTypes) {
  Wrenfold::MediaImporterModule& module = Module();
  // The numbers are drawn once per shim; a second pass would give the same extensions new file
  // types. The module has to be started before the first call, since GetFileTypes is empty until
  // then and that empty list would be kept.
  std::call_once(mFileTypesMade, [&] {
    for (const Wrenfold::MediaImporterModule::FileType& pair : module.GetFileTypes()) {
      FileDesc desc;
      desc.mFileType = kShimFileTypeBase | sNextFileTypeNumber.fetch_add(1);
      desc.mDescription = zepcore::UTF8ToUTF16(pair.second);
      // The module's fallback extension "*" becomes the pattern "*.*", which matches names with
      // any extension.
      desc.mExtensionPatterns = u"*." + zepcore::UTF8ToUTF16(pair.first);
      desc.mFlags = kShimFileTypeFlags;
      mFileTypes.push_back(std::move(desc));
    }
  });
  // Appends, so entries the caller collected from other modules stay in place.
  ioFileTypes.insert(ioFileTypes.end(), mFileTypes.begin(), mFileTypes.end());
}

Kiln::SInt32 MediaImporterModuleShim::GetPriority() { return static_cast<Kiln::SInt32>(Module().GetPriority()); }

bool MediaImporterModuleShim::CheckPriority(Kiln::SInt32 inPriority) { return inPriority == GetPriority(); }

Kiln::SInt32 MediaImporterModuleShim::CreateMediaInfo(
    Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo, const UTF16String& inPath, Kiln::SInt32 inFileType,
    CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, const zepmediatypes::FrameRate& inFrameRate,
    const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
    const zepmediatypes::PixelAspectRatio& inPixelAspectRatio, boost::shared_ptr<CL::StillSequence> inStillSequence,
    bool& ioPoolFlag, bool inFlag1, bool inFileFlag, bool) {
  // Only the last flag is dropped; the overload with one parameter less does the work.
  return CreateMediaInfo(outMediaInfo, inPath, inFileType, ioPrefs, ioMetadata, inFrameRate, inAudioRate, inFrameRect,
                         inPixelAspectRatio, std::move(inStillSequence), ioPoolFlag, inFlag1, inFileFlag);
}

Kiln::SInt32 MediaImporterModuleShim::CreateMediaInfo(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo,
                                                      const UTF16String& inPath, Kiln::SInt32, CL::BinaryData&,
                                                      MetadataMap&, const zepmediatypes::FrameRate&,
                                                      const zepmediatypes::FrameRate&, const FrameRect&,
                                                      const zepmediatypes::PixelAspectRatio&,
                                                      boost::shared_ptr<CL::StillSequence> inStillSequence,
                                                      bool& ioPoolFlag, bool, bool) {
  // A media-importer module does not open numbered still sequences.
  const bool isNumberedStills = inStillSequence && inStillSequence->GetStillSequenceType() != 0;
  // A missing sequence, or one of type 0, counts as a single file and passes.
  ZEP_INPUT_CONTRACT(!isNumberedStills);
  // Called for its check alone: without a module it throws before a document is made.
  Module();

  Kiln::InterfaceRef<Wrenfold::IMediaDocument> document =
      Wrenfold::CreateMediaDocumentFromFile(zepcore::UTF16ToUTF8(inPath), 0);
  if (!document) return zepcore::kResult_Failure;

  Kiln::SInt64 operationID = 0;
  Kiln::SInt32 result = RunRequest([&](const boost::function<void(int)>& inCompletion) {
    return document->Open(inCompletion, operationID);
  });
  // Negative results are failures and go back unchanged, a time-out included. outMediaInfo and
  // ioPoolFlag are written only after both requests have succeeded.
  if (result < 0) return result;

  // Only the first clip of the document, at index 0, is used.
  Kiln::InterfaceRef<Wrenfold::IMediaClip> clip =
      Wrenfold::CreateMediaClipFromMediaDocument(document, document->GetClipName(0));
  if (!clip) return zepcore::kResult_Failure;
  // The clip's information has to be there before Initialize below groups its streams, hence a
  // second wait. With the default limit of 10000 ms for each, the two waits can block for 20
  // seconds together.
  result = RunRequest([&](const boost::function<void(int)>& inCompletion) {
    return clip->RequestOperation(kMediaInfoMask, inCompletion, operationID);
  });
  if (result < 0) return result;

  Kiln::InterfaceRef<MediaImporterMediaInfoShim> info = MediaImporterMediaInfoShim::Create();
  info->Initialize(clip, inPath);
  outMediaInfo = Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>(info.Get());
  ioPoolFlag = false;
  return zepcore::kResult_Success;
}

Kiln::SInt32 MediaImporterModuleShim::RunRequest(
    const std::function<Kiln::SInt32(const boost::function<void(int)>&)>& inStart) const {
  // Each request has its own event and result, held by its completion too: a completion that comes
  // after the wait gave up, or during another call's request, reaches only its own state.
  struct RequestState {
    Wrenfold::ManualResetEvent mDone;
    // Starts as a failure, so success is reported only if a completion stored it.
    std::atomic<Kiln::SInt32> mResult{zepcore::kResult_Failure};
  };
  auto state = std::make_shared<RequestState>();
  // The completion holds the state by value, as a shared pointer, which keeps the event alive for
  // a completion that comes after this function has returned.
  const Kiln::SInt32 started = inStart([state](int inResult) {
    // The result is stored before the event is set; the other way round the waiting thread could
    // wake and read the initial failure.
    state->mResult.store(inResult, std::memory_order_release);
    state->mDone.Set();
  });
  // A request that did not start is not waited for. A completion that runs inside inStart is fine,
  // since the event stays set until the wait sees it.
  if (started < 0) return started;
  if (!state->mDone.Wait(mRequestTimeoutMs)) return zepcore::kResult_Failure;
  return state->mResult.load(std::memory_order_acquire);
}

}  // namespace Ost
