// The sources the file importer hands out for its streams: a video stream is its own source; an
// audio stream gets a silent placeholder while the importer is pending, else the pool's shared source
// for the same audio, else a new imported or conformed source, which enters the pool.
#include "audio/AudioImporterStream.h"
#include "audio/AudioSourcePool.h"
#include "audio/ConformedAudioSourceFile.h"
#include "audio/ImportedAudioSource.h"
#include "audio/NullAudioSource.h"
#include "calder/MediaTypes.h"
#include "importers/FileImporter.h"
#include "sonnet/AudioResampler.h"
#include "video/VideoImporterStream.h"
#include "zepcore/Contract.h"

namespace Ost {
namespace {

// What every new audio source of the stream is made with.
struct AudioSourceRequest {
  Kiln::InterfaceRef<SN::IAudioSource> mStream;
  CL::BinaryData mMediaData;
  zepmediatypes::FrameRate mTargetRate;
  UTF16String mCacheFilePath;
  UTF16String mDisplayName;
  zepcore::utility::Guid mContentStateID;
  zepcore::utility::Guid mDocumentID;
  UTF16String mMediaPath;
  Kiln::UInt64 mStreamIndex = 0;
  Kiln::ImmutableString mStation;
};

// The audio can be read from the plug-in as it is asked for, without a conformed copy.
bool CanReadDirectly(IImporterModulePrivate& inModule, AudioImporterStream& inStream,
                     const zepmediatypes::FrameRate& inTargetRate) {
  if (!inModule.AvoidAudioConform()) return false;
  const zepmediatypes::FrameRate streamRate = inStream.GetFrameRate();
  if (streamRate != inTargetRate && !SN::AudioResamplerFactory::IsSpecializedResamplerAvailable(streamRate, inTargetRate))
    return false;
  // Audio that can only be read in order from its start is always conformed.
  return !inStream.RequiresSequentialReads();
}

Kiln::SInt32 CreateImportedSource(const AudioSourceRequest& inRequest, bool inImporterSuppliesPeaks,
                                  Kiln::InterfaceRef<SN::IAudioSource>& outSource) {
  if (inRequest.mCacheFilePath.empty())
    return ImportedAudioSource::Create(inRequest.mStream, inRequest.mMediaData, inRequest.mTargetRate, outSource,
                                       inRequest.mDisplayName, inRequest.mContentStateID, inRequest.mDocumentID,
                                       inRequest.mMediaPath, inRequest.mStreamIndex, inRequest.mStation,
                                       inImporterSuppliesPeaks);
  return ImportedAudioSource::CreateWithPeakFile(inRequest.mStream, inRequest.mMediaData, inRequest.mCacheFilePath,
                                                 inRequest.mTargetRate, outSource, inRequest.mDisplayName,
                                                 inRequest.mContentStateID, inRequest.mDocumentID, inRequest.mMediaPath,
                                                 inRequest.mStreamIndex, inRequest.mStation, inImporterSuppliesPeaks);
}

// The conformed source of the stream; empty when none could be made.
Kiln::InterfaceRef<SN::IAudioSource> CreateConformedSource(const AudioSourceRequest& inRequest) {
  if (inRequest.mCacheFilePath.empty())
    return ConformedAudioSourceFile::Create(inRequest.mStream, inRequest.mMediaData, inRequest.mTargetRate,
                                            inRequest.mDisplayName, inRequest.mContentStateID, inRequest.mDocumentID,
                                            inRequest.mMediaPath, inRequest.mStreamIndex, inRequest.mStation);
  return ConformedAudioSourceFile::Create(inRequest.mCacheFilePath, inRequest.mStream, inRequest.mMediaData,
                                          inRequest.mTargetRate, inRequest.mDisplayName, inRequest.mContentStateID,
                                          inRequest.mDocumentID, inRequest.mMediaPath, inRequest.mStreamIndex,
                                          inRequest.mStation);
}

}  // namespace

Kiln::SInt32 FileImporter::CreateSourceForStream(const zepcore::utility::Guid& inMediaType, Kiln::UInt64 inStreamIndex,
                                                 const CL::BinaryData& inMediaData,
                                                 const zepmediatypes::FrameRate& inTargetRate,
                                                 const UTF16String& inCacheFilePath,
                                                 Kiln::InterfaceRef<CL::ISource>& outSource) {
  const Kiln::UInt64 inIndex = inStreamIndex;
  const zepmediatypes::FrameRate inFrameRate = inTargetRate;
  if (inMediaType == CL::kMediaType_Video) {
    // The lists keep their members' names: a violated contract is reported by its condition's text,
    // and refused, never indexed.
    return VisitStreams([&](const auto&, const auto& mVideoStreams) {
      if (!ZEP_INPUT_CONTRACT(inIndex < mVideoStreams.size())) return zepcore::kResult_Failure;
      outSource = Kiln::InterfaceRef<CL::ISource>(mVideoStreams[inIndex]);
      return zepcore::kResult_SuccessNoResult;
    });
  }
  if (inMediaType != CL::kMediaType_Audio) return zepcore::kResult_SuccessNoResult;

  Kiln::InterfaceRef<AudioImporterStream> stream;
  const bool indexValid = VisitStreams([&](const auto& mAudioStreams, const auto&) {
    if (!ZEP_INPUT_CONTRACT(inIndex < mAudioStreams.size())) return false;
    stream = mAudioStreams[inIndex];
    return true;
  });
  if (!indexValid) return zepcore::kResult_Failure;
  // Nothing is made at a rate of zero.
  if (!ZEP_INPUT_CONTRACT(inFrameRate > zepmediatypes::kFrameRate_Zero)) return zepcore::kResult_Failure;

  Kiln::UInt64 fileIndex = 0;
  for (const Kiln::UInt64 groups = GetStreamGroupCount(); fileIndex < groups; ++fileIndex)
    if (StreamGroupAt(fileIndex).first == static_cast<Kiln::SInt64>(inIndex)) break;

  AudioSourceRequest request;
  {
    Kiln::SharedObjectReadLock<Members> members(mMembers, "SharedObject/FileImporter::CreateSourceForStream");
    request.mMediaPath = members->mPath;
    request.mDocumentID = members->mDocumentID;
    request.mContentStateID = members->mContentStateID;
  }
  request.mStream = Kiln::InterfaceRef<SN::IAudioSource>(stream);
  request.mMediaData = inMediaData;
  request.mTargetRate = inTargetRate;
  request.mCacheFilePath = inCacheFilePath;
  request.mStreamIndex = inIndex;
  GetTitle(request.mDisplayName, fileIndex);
  GetStationName(request.mStation);

  Kiln::InterfaceRef<SN::IAudioSource> created;
  if (IsPending()) {
    // A pending importer's audio is silence; nothing enters the pool.
    const Kiln::SInt32 result =
        NullAudioSource::Create(request.mStream, inMediaData, inTargetRate, created, request.mDisplayName,
                                request.mMediaPath, inIndex, request.mStation);
    if (created) outSource = Kiln::InterfaceRef<CL::ISource>(created);
    return result;
  }

  Kiln::InterfaceRef<AudioSourcePool> pool = Wrenfold::GetAudioSourcePool();
  if (!pool || !stream) throw Kiln::NullInterfaceException();
  Kiln::InterfaceRef<AudioSourceImpl> shared;
  pool->FindSource(shared, request.mDocumentID, inIndex, inTargetRate, stream->GetDuration(), request.mContentStateID,
                   inMediaData);
  if (shared) {
    outSource = Kiln::InterfaceRef<CL::ISource>(shared);
    return zepcore::kResult_SuccessNoResult;
  }

  Kiln::InterfaceRef<IImporterModulePrivate> module = GetModule();
  if (!module) throw Kiln::NullInterfaceException();
  Kiln::SInt32 result = zepcore::kResult_SuccessNoResult;
  if (CanReadDirectly(*module, *stream, inTargetRate)) {
    result = CreateImportedSource(request, module->CanSupplyPeaks(), created);
    if (zepcore::ResultFailed(result)) return result;
  } else {
    created = CreateConformedSource(request);
  }
  if (!created) return result;
  outSource = Kiln::InterfaceRef<CL::ISource>(created);
  const Kiln::InterfaceRef<AudioSourceImpl> source = Kiln::QueryConcrete<AudioSourceImpl>(created);
  const Kiln::InterfaceRef<CL::ISource> asSource(created);
  if (source && asSource)
    pool->AddSource(source, request.mDocumentID, inIndex, inTargetRate, asSource->GetDuration(),
                    request.mContentStateID, inMediaData);
  return result;
}

}  // namespace Ost
