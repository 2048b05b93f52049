/*
 * Presents media generated from a file type, rates, a rectangle and a pixel aspect ratio as an
 * importer. CreateSyntheticMediaInfo drives the sequence: Create builds the importer with its
 * instance, the preferences are read if needed, and Open opens the instance and calls ReadInfo,
 * which leaves the reading to the base class. CreateSourceForStream then hands out sources from
 * the importer's stream lists by index. The content state doubles as the modification state, while
 * the pool key is the file type alone.
 */
#include "importers/SyntheticImporter.h"

#include "importers/SyntheticMediaInfo.h"

#include <string_view>

#include "audio/AudioImporterStream.h"
#include "audio/SyntheticAudioSource.h"
#include "calder/MediaTypes.h"
#include "calder/StillSequence.h"
#include "hosting/ImporterInstance.h"
#include "importers/MixHashToGuid.h"
#include "kiln/MixHash.h"
#include "video/NumberedStills.h"
#include "video/VideoImporterStream.h"
#include "zepcore/Contract.h"
#include "zepcore/ResultCodes.h"

namespace Ost {
namespace {

// The text is mixed into each content state, so changing it gives all generated media new
// identities.
constexpr std::string_view kContentStateText = "SyntheticImporter::ModificationState";
static_assert(kContentStateText.size() == 36);

}  // namespace

zepcore::utility::Guid GetSyntheticImporterImplementationID() { return SyntheticImporter::GetInterfaceID(); }

Kiln::InterfaceRef<SyntheticImporter> SyntheticImporter::Create(const Kiln::InterfaceRef<IImporterModulePrivate>& inModule,
                                                                Kiln::SInt32 inFileType,
                                                                const zepmediatypes::FrameRate& inFrameRate,
                                                                const zepmediatypes::FrameRate& inAudioRate,
                                                                const FrameRect& inFrameRect,
                                                                const zepmediatypes::PixelAspectRatio& inPixelAspectRatio) {
  // CreateSyntheticMediaInfo turns the empty reference into kResult_Failure.
  if (!ZEP_INPUT_CONTRACT(inModule != NULL)) return {};
  Kiln::InterfaceRef<SyntheticImporter> importer(new SyntheticImporter());
  importer->Initialize(inModule, inFileType, inFrameRate, inAudioRate, inFrameRect, inPixelAspectRatio);
  Kiln::InterfaceRef<IImporterInstance> instance = ImporterInstance::CreateInstance();
  importer->AddInstance(instance);
  // The instance is given the importer's callback ID and shared lock, so the importer is created
  // and initialized before this call.
  Kiln::InterfaceRef<ImporterInstance>(instance)->Initialize(inModule, inFileType, true,
                                                            importer->GetCallbackInstanceID(), 0, CL::BinaryData(),
                                                            importer->GetSharedLock());
  return importer;
}

// The lock is held over the whole open, and ReadInfo takes it again on the same thread, so it has
// to be one that a thread can enter twice. The path is a copy: nothing written to it reaches the
// caller.
Kiln::SInt32 SyntheticImporter::Open(CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, UTF16String inPath) {
  Kiln::CriticalSectionLock lock(Lock(), "SyntheticImporter::Open");
  const Kiln::InterfaceRef<IImporterInstance> instance = GetInstance(0);
  if (!instance) throw Kiln::NullInterfaceException();
  Kiln::SInt32 result = instance->Open();
  // Only negative codes are failures; a positive code from the instance still goes on to the read.
  if (result < 0) return result;
  instance->SetTitle(instance->GetFilePath());
  // ReadInfo needs somewhere to put these two answers, but they are dropped: Open reads index 0
  // only.
  bool moreStreams = false;
  bool multipleStreams = false;
  return ReadInfo(ioPrefs, ioMetadata, GetFrameRate(), GetAudioRate(), GetFrameRect(), Importer::GetPixelAspectRatio(),
                  0, moreStreams, multipleStreams, false, inPath);
}

Kiln::SInt32 SyntheticImporter::ReadInfo(CL::BinaryData& ioPrefs, MetadataMap& ioMetadata,
                                         const zepmediatypes::FrameRate& inFrameRate,
                                         const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
                                         const zepmediatypes::PixelAspectRatio& inPixelAspectRatio, Kiln::UInt64 inIndex,
                                         bool& outMoreStreams, bool& outMultipleStreams, bool, UTF16String&) {
  const Kiln::SInt32 result =
      Importer::ReadInfo(ioPrefs, ioMetadata, inIndex, inFrameRate, inAudioRate, inFrameRect, inPixelAspectRatio,
                         zepmediatypes::kPixelAspectRatio_Unknown, zepmediatypes::kFieldType_Unknown, outMoreStreams,
                         outMultipleStreams, true, CL::StillSequence::MakeDefaultStillSequencePtr(), 0);
  // After a failed read, the counts published earlier stay as they were. The lock is taken just
  // for the publishing; the base read runs without it unless the caller, as Open does, already
  // holds it.
  if (result >= 0) {
    Kiln::CriticalSectionLock lock(Lock(), "SyntheticImporter::ReadInfo");
    PublishStreamCounts();
  }
  return result;
}

zepcore::utility::Guid SyntheticImporter::GetImplementationID() { return GetInterfaceID(); }

// Importers of one file type give the same string even when their sizes or rates differ.
UTF16String SyntheticImporter::GetInstanceString() { return FormatInteger(GetFileType()); }

// Two non-still importers that differ only in frame rate mix in different values, and so do two
// that differ only in width, through mRight. Stills that differ only in rate get equal states.
void SyntheticImporter::GetContentState(zepcore::utility::Guid& outContentState) {
  Kiln::MixHash hash;
  hash.MixInText(kContentStateText);
  hash.MixIn(GetFileType());
  // A still looks the same at every rate.
  if (!IsStill()) {
    // Ticks per frame are whole numbers, so no floating-point rounding gets into the identity.
    hash.MixIn(GetFrameRate().GetTicksPerFrame());
    hash.MixIn(GetAudioRate().GetTicksPerFrame());
  }
  const FrameRect rect = GetFrameRect();
  hash.MixIn(rect.mLeft);
  hash.MixIn(rect.mTop);
  hash.MixIn(rect.mRight);
  hash.MixIn(rect.mBottom);
  const zepmediatypes::PixelAspectRatio ratio = Importer::GetPixelAspectRatio();
  hash.MixIn(ratio.GetNumerator());
  hash.MixIn(ratio.GetDenominator());
  outContentState = MixHashToGuid(hash);
}

// With no file that could change, the identity serves as the state: it stays the same as long as
// the hashed values do.
void SyntheticImporter::GetModificationState(CL::BinaryData& outState) {
  zepcore::utility::Guid contentState;
  GetContentState(contentState);
  outState = CL::BinaryData(contentState.Bytes().data(), contentState.Bytes().size());
}

void SyntheticImporter::GetSecondaryModificationState(CL::BinaryData& outState) {
  const Kiln::InterfaceRef<IMediaModule> media(GetModule());
  // A module that does not offer IMediaModule ends in an exception, not in an empty state.
  if (!media) throw Kiln::NullInterfaceException();
  const UTF8String name = zepcore::UTF16ToCodePage(media->GetMatchName());
  outState = name.empty() ? CL::BinaryData() : CL::BinaryData(name.data(), name.size());
}

Kiln::SInt32 SyntheticImporter::CreateSourceForStream(const zepcore::utility::Guid& inMediaType,
                                                      Kiln::UInt64 inStreamIndex, const CL::BinaryData& inMediaData,
                                                      const zepmediatypes::FrameRate& inTargetRate, const UTF16String&,
                                                      Kiln::InterfaceRef<CL::ISource>& outSource) {
  const Kiln::UInt64 inIndex = inStreamIndex;
  // The lists keep their members' names: a violated contract is reported by its condition's text.
  return VisitStreams([&](const auto& mAudioStreams, const auto& mVideoStreams) {
    // The video stream is its own source, so asking again for the same index gives the same
    // object.
    if (inMediaType == CL::kMediaType_Video) {
      // A violated index contract is reported and refused, never indexed.
      if (!ZEP_INPUT_CONTRACT(inIndex < mVideoStreams.size())) return zepcore::kResult_Failure;
      outSource = Kiln::InterfaceRef<CL::ISource>(mVideoStreams[inIndex]);
    } else if (inMediaType == CL::kMediaType_Audio) {
      if (!ZEP_INPUT_CONTRACT(inIndex < mAudioStreams.size())) return zepcore::kResult_Failure;
      const zepmediatypes::FrameRate inFrameRate = inTargetRate;
      // Reports a rate that is not positive but does not refuse it, unlike the index contracts.
      ZEP_INPUT_CONTRACT(inFrameRate > zepmediatypes::kFrameRate_Zero);
      outSource = Kiln::InterfaceRef<CL::ISource>(SyntheticAudioSource::Create(
          Kiln::InterfaceRef<SN::IAudioSource>(mAudioStreams[inIndex]), inMediaData, inFrameRate));
    }
    // Another media type also arrives here, so this code alone does not tell the caller that a
    // source was made.
    return zepcore::kResult_SuccessNoResult;
  });
}

Kiln::SInt32 SyntheticImporter::GetMediaInfoReference(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo) {
  // The importer is its own media info, so this reference keeps the whole importer alive.
  outMediaInfo = SelfRef();
  return zepcore::kResult_SuccessNoResult;
}

void SyntheticImporter::GetCachedDataReference(const HW::CachedDataReference&, boost::shared_ptr<void>&) {}

void SyntheticImporter::GetFilenameForStream(UTF16String& outName, Kiln::UInt64) { outName.clear(); }

void SyntheticImporter::QueueDeferredProcessing(Kiln::UInt32, Kiln::UInt32) {}

// Works from the frame size alone and does not look at the preferences; the uncertain mark tells
// the caller that the ratio was derived, not stated by the media.
Kiln::SInt32 SyntheticImporter::ReadPixelAspectRatio(const CL::BinaryData&, const FrameRect& inFrameRect,
                                                     zepmediatypes::PixelAspectRatio& outRatio, bool& outUncertain) {
  Kiln::CriticalSectionLock lock(Lock(), "SyntheticImporter::ReadPixelAspectRatio");
  outRatio = PixelAspectRatioFromRules(inFrameRect);
  outUncertain = true;
  return zepcore::kResult_Success;
}

// The answers here and in ReadAlphaInfo are fixed and use no member, so neither needs the lock.
Kiln::SInt32 SyntheticImporter::ReadFieldType(const CL::BinaryData&, zepmediatypes::FieldType& outFieldType,
                                              bool& outUncertain) {
  outFieldType = zepmediatypes::kFieldType_Unknown;
  outUncertain = true;
  return zepcore::kResult_Success;
}

Kiln::SInt32 SyntheticImporter::ReadAlphaInfo(const CL::BinaryData&, HW::AlphaType& outAlphaType,
                                              Kiln::UInt32& outMatteColor, bool& outInverted, bool& outUncertain) {
  outAlphaType = HW::kAlphaType_Ignore;
  outMatteColor = 0;
  outInverted = false;
  outUncertain = true;
  return zepcore::kResult_Success;
}

Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> SyntheticImporter::GetMediaFile() { return SelfRef(); }

// The key has to be formed here: in a base destructor the virtual GetInstanceString would no
// longer reach this class.
SyntheticImporter::~SyntheticImporter() { RemoveFromPool(GetInstanceString()); }

Kiln::SInt32 CreateSyntheticMediaInfo(const Kiln::InterfaceRef<IImporterModulePrivate>& inModule, bool inHasSetup,
                                      Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo,
                                      const UTF16String& inPath, Kiln::SInt32 inFileType, CL::BinaryData& ioPrefs,
                                      MetadataMap& ioMetadata, const zepmediatypes::FrameRate& inFrameRate,
                                      const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
                                      const zepmediatypes::PixelAspectRatio& inPixelAspectRatio, bool inFlag1) {
  Kiln::InterfaceRef<SyntheticImporter> importer =
      SyntheticImporter::Create(inModule, inFileType, inFrameRate, inAudioRate, inFrameRect, inPixelAspectRatio);
  if (!importer) return zepcore::kResult_Failure;
  // This comes before Open so that the read there already has the plug-in's preferences.
  if (inHasSetup && ioPrefs.IsEmpty() && !inFlag1) {
    const Kiln::SInt32 read = importer->ReadPrefsBeforeOpen(ioPrefs, ioMetadata, inPath);
    // kResult_PrefsCreatedFile is not negative and needs its own test; without it, generated media
    // would be opened although the plug-in made a file.
    if (read < 0 || read == zepcore::kResult_PrefsCreatedFile) return read;
  }
  const Kiln::SInt32 result = importer->Open(ioPrefs, ioMetadata, inPath);
  // The output holds a second reference. Without it, as after a failed open, the local one is the
  // last: the importer is destroyed on return and leaves the pool.
  if (result >= 0) outMediaInfo = Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>(importer);
  return result;
}

}  // namespace Ost
