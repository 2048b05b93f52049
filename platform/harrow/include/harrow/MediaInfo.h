#pragma once
// The back end's media-information interfaces: what it asks of the object that stands for one medium,
// and the messages such an object posts to its station.
#include <map>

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

// Analysis text of a medium (its operations come with the analysis).
class IMediaAnalysis : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{75ADDFF0-5F46-4E00-BA7F-75D7EA859049}")
};

// What a medium's metadata says about its pictures.
class IMediaMetaData : public Kiln::KilnUnknown {
 public:
  KILN_INTERFACE_ID("{3DFB9242-8F68-485C-B136-6D308E733F1C}")

  // zepmediatypes::kPixelAspectRatio_Unknown when the metadata has none.
  virtual zepmediatypes::PixelAspectRatio GetPixelAspectRatio() = 0;
  // zepmediatypes::kFieldType_Unknown when the metadata has none.
  virtual zepmediatypes::FieldType GetFieldType() = 0;
};

// Posted to a medium's station whenever what it reports has changed; no payload.
class MediaInfoChangedMessage : public Kiln::MessageImpl<MediaInfoChangedMessage> {};

// --- refresh messages: posted to a medium's station, no payload ---
// Its file is gone.
class MediaInfoDeletedMessage : public Kiln::MessageImpl<MediaInfoDeletedMessage> {};
// Its metadata (XMP) was read again.
class MediaMetaDataChangedMessage : public Kiln::MessageImpl<MediaMetaDataChangedMessage> {};
// --- end of refresh messages ---

}  // namespace Deprecated
}  // namespace HW
