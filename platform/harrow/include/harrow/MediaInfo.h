#pragma once
// The back end's media-information interfaces: what it asks of the object that stands for one medium,
// and the messages such an object posts to its station.
#include <map>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "calder/BinaryData.h"
#include "calder/ISource.h"
#include "harrow/ISequence.h"
#include "kiln/ImmutableString.h"
#include "kiln/KilnUnknown.h"
#include "kiln/Message.h"
#include "zepmediatypes/FieldType.h"
#include "zepmediatypes/FrameRate.h"
#include "zepmediatypes/PixelRatio.h"
#include "zepmediatypes/TickTime.h"
#include "zepmediatypes/TimeDisplay.h"

namespace HW {

// What the back end keeps for a medium's cached data: the importer hands out the shared data it holds.
struct CachedDataReference {
  Kiln::SInt32 mKind = 0;
  boost::shared_ptr<void> mData;
};

namespace Deprecated {

using MetadataMap = std::map<UTF16String, UTF16String>;

class IMediaInfo : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{44223F44-5A92-4FD9-8D08-2A9599CC5531}")

  // 0 for a media type the medium has no streams of.
  virtual Kiln::UInt64 GetStreamCount(const zepcore::utility::Guid& inMediaType) = 0;
  // Empty when the index or the type names no stream.
  virtual void GetStreams(Kiln::InterfaceRef<CL::ISource>& outSource, const zepcore::utility::Guid& inMediaType,
                          Kiln::UInt64 inIndex) = 0;
  virtual Kiln::UInt64 GetStreamGroupCount() = 0;
  // -1 for a kind of stream the group has none of; a group out of range leaves both unchanged.
  virtual void GetStreamGroupIndices(Kiln::UInt64 inGroup, Kiln::SInt64& outAudioIndex,
                                     Kiln::SInt64& outVideoIndex) = 0;
  virtual zepcore::utility::Guid GetImplementationID() = 0;
  virtual UTF16String GetInstanceString() = 0;
  virtual void GetTitle(UTF16String& outTitle, Kiln::UInt64 inInstanceIndex) = 0;
  virtual void GetStationName(Kiln::ImmutableString& outStation) = 0;
  virtual void GetModificationState(CL::BinaryData& outState) = 0;
  virtual Kiln::SInt32 CreateSourceForStream(const zepcore::utility::Guid& inMediaType, Kiln::UInt64 inStreamIndex,
                                             const CL::BinaryData& inMediaData,
                                             const zepmediatypes::FrameRate& inTargetRate,
                                             const UTF16String& inCacheFilePath,
                                             Kiln::InterfaceRef<CL::ISource>& outSource) = 0;
  virtual Kiln::SInt32 GetMediaInfoReference(Kiln::InterfaceRef<IMediaInfo>& outMediaInfo) = 0;
  virtual bool ModuleHasSetup() = 0;
  virtual bool ModuleCanValidatePrefs() = 0;
  virtual bool ModuleCanSetupOnDblClick() = 0;
  // The importer's settings dialog for a medium used in a sequence at a time.
  virtual Kiln::SInt32 OpenPreferences(CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, Kiln::UInt64 inInstanceIndex,
                                       Kiln::InterfaceRef<ISequence> inSequence, zepmediatypes::TickTime inTime,
                                       Kiln::UInt64 inTrackIndex, UTF16String& outText) = 0;
  // The medium is still being produced.
  virtual bool IsPending() = 0;
  // A slot whose name is lost; every implementation answers true.
  virtual bool ReservedAnswersTrue() = 0;
  virtual void GetCachedDataReference(const CachedDataReference& inObject, boost::shared_ptr<void>& outData) = 0;
  virtual void GetSecondaryModificationState(CL::BinaryData& outState) = 0;
  // Empty when the group index is out of range.
  virtual void GetFilenameForStream(UTF16String& outName, Kiln::UInt64 inGroupIndex) = 0;
};

// One point of a medium's data-rate graph.
struct DataRateSample {
  zepmediatypes::TickTime mStart;
  zepmediatypes::TickTime mDuration;
  Kiln::UInt32 mValue = 0;
  bool mFlag = false;
};

// Analysis text of a medium and its data-rate graph, per stream group.
class IMediaAnalysis : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{75ADDFF0-5F46-4E00-BA7F-75D7EA859049}")

  // The lines shown to the user: the importer's own, then the plug-in's.
  virtual Kiln::SInt32 DoAnalysis(const CL::BinaryData& inPrefs, Kiln::UInt64 inGroupIndex, Kiln::SInt32 inUnused,
                                  const zepmediatypes::FrameRate& inProjectAudioRate, std::vector<UTF16String>& outLines,
                                  bool inShowSecondPixelAspectRatio,
                                  const zepmediatypes::PixelAspectRatio& inSecondPixelAspectRatio,
                                  zepmediatypes::TimeDisplay inVideoTimeDisplay,
                                  zepmediatypes::TimeDisplay inAudioTimeDisplay, bool inPulldown) = 0;
  virtual bool CanDoDataRateAnalysis() = 0;
  virtual Kiln::SInt32 DoDataRateAnalysis(const CL::BinaryData& inPrefs, Kiln::UInt64 inGroupIndex,
                                          std::vector<DataRateSample>& outSamples, Kiln::UInt32& outValue) = 0;
  // Appends one text that describes what the importer reported.
  virtual void WriteTestingInfo(std::vector<UTF16String>& ioLines) = 0;
};

}  // namespace Deprecated
class ICaptureSettings;
class ICompressorInfo;
namespace Deprecated {

// One scene of a medium: where it starts and how long it lasts.
struct MediaScene {
  zepmediatypes::TickTime sceneStart;
  zepmediatypes::TickTime sceneDuration;
  friend bool operator==(const MediaScene&, const MediaScene&) = default;
};

// A medium's logging metadata: what its files' metadata say, read and edited by the back end. Slots
// in the back end's order.
class IMediaMetaData : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{3DFB9242-8F68-485C-B136-6D308E733F1C}")

  // Whether files may be written beside the media.
  virtual bool CanWriteToMediaFolder() = 0;
  // The logging times and texts as the user edited them; 0x20070000 when nothing changed.
  virtual Kiln::SInt32 SetTimeInfo(Kiln::SInt32 inIgnored, zepmediatypes::TickTime inStartTime,
                                   zepmediatypes::TickTime inAltTime, const UTF16String& inTapeName,
                                   const UTF16String& inAltTapeName, const UTF16String& inLogComment,
                                   const zepmediatypes::FrameRate& inRate, bool inDropFrame) = 0;
  virtual zepmediatypes::TickTime GetOrigTime() = 0;
  virtual zepmediatypes::TickTime GetAltTime() = 0;
  virtual UTF16String GetLogComment() = 0;
  virtual UTF16String GetOrigReel() = 0;
  virtual UTF16String GetAltReel() = 0;
  virtual bool GetIsDropFrame() = 0;
  virtual bool IsDropnessIndeterminate() = 0;
  // zepmediatypes::kPixelAspectRatio_Unknown when the metadata has none.
  virtual zepmediatypes::PixelAspectRatio GetPixelAspectRatio() = 0;
  // zepmediatypes::kFieldType_Unknown when the metadata has none.
  virtual zepmediatypes::FieldType GetFieldType() = 0;
  virtual bool GetUseAlternateStart() = 0;
  // Writes what the capture and the media say into the metadata, replacing what is there, and commits.
  virtual Kiln::SInt32 InjectMetadata(const Kiln::InterfaceRef<HW::ICaptureSettings>& inCaptureSettings,
                                      const Kiln::InterfaceRef<HW::ICompressorInfo>& inCompressor) = 0;
  // Always 0x20070000; outputs of absent properties keep what the caller gave.
  virtual Kiln::SInt32 GetXMPCaptureProperties(UTF16String& outTapeName, UTF16String& outTitle,
                                               UTF16String& outDescription, UTF16String& outScene,
                                               UTF16String& outShotName, UTF16String& outLogComment,
                                               UTF16String& outComment, UTF16String& outClient,
                                               Kiln::SInt64& outShotDate, bool& outGood) = 0;
  // Adds what the media say where the metadata has nothing, committing when asked.
  virtual Kiln::SInt32 UpdateXMPMetadataFromMedia(bool inCommit) = 0;
  // The metadata packet; only index 0 has one.
  virtual Kiln::SInt32 GetXMPBinary(Kiln::SInt32 inIgnored, Kiln::SInt32 inIndex, Kiln::SInt32 inIgnored2,
                                    CL::BinaryData& outPacket) = 0;
  // Replaces the metadata with the packet and commits it.
  virtual Kiln::SInt32 SetXMPBinary(Kiln::SInt32 inIgnored, Kiln::SInt32 inIndex, Kiln::SInt32 inIgnored2,
                                    const CL::BinaryData& inPacket, bool inPostChange) = 0;
  // A copy.
  virtual std::vector<MediaScene> GetMediaScenes() = 0;
  virtual bool GetIsPreviewRenderNoAlphaDetected() = 0;
  virtual void GetStationName(Kiln::ImmutableString& outStation) = 0;
  // Whether a commit can reach the file.
  virtual bool CanWriteXMPToFile() = 0;
};

// Posted to a medium's station when its logging times or texts were edited; no payload.
class MediaMetaDataLoggingInfoChangedMessage : public Kiln::MessageImpl<MediaMetaDataLoggingInfoChangedMessage> {};
// Posted to a medium's station when its metadata packet was replaced; no payload.
class MediaMetaDataChangedMessage : public Kiln::MessageImpl<MediaMetaDataChangedMessage> {};

// Posted to a medium's station whenever what it reports has changed; no payload.
class MediaInfoChangedMessage : public Kiln::MessageImpl<MediaInfoChangedMessage> {};

// --- refresh messages: posted to a medium's station, no payload ---
// Its file is gone.
class MediaInfoDeletedMessage : public Kiln::MessageImpl<MediaInfoDeletedMessage> {};
// --- end of refresh messages ---

}  // namespace Deprecated
}  // namespace HW
