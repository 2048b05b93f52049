#pragma once
// The media information the importer road hands out for a file that a media-importer module opened:
// one opened clip, its streams counted by media type and grouped into {audio, video} pairs once, and
// stream shims made over its streams on request.
#include <utility>
#include <vector>

#include "harrow/MediaInfo.h"
#include "kiln/ImmutableString.h"
#include "kiln/WeakReference.h"
#include "media/MediaClip.h"

namespace wftest {
class WrenfoldProbe;
}  // namespace wftest

namespace Ost {

class MediaImporterMediaInfoShim final : public HW::Deprecated::IMediaInfo, public Kiln::IWeakReferenceCapable {
  friend class wftest::WrenfoldProbe;
  KILN_IMPLEMENT_WEAK_UNKNOWN(HW::Deprecated::IMediaInfo, MediaImporterMediaInfoShim, Kiln::IWeakReferenceCapable)

 public:
  // The module shim's implementation id.
  KILN_INTERFACE_ID("{FE6CDF35-B11A-442A-8FF8-4647CD7EA5A1}")

  // A {audio index, video index} pair; -1 for none.
  using StreamGroup = std::pair<Kiln::SInt64, Kiln::SInt64>;

  static Kiln::InterfaceRef<MediaImporterMediaInfoShim> Create();
  // Registers a unique station of its own.
  MediaImporterMediaInfoShim();
  // Disposes the station.
  ~MediaImporterMediaInfoShim() override;

  // Keeps the clip and the path and groups the clip's streams; called once, before the shim is handed
  // out.
  void Initialize(const Kiln::InterfaceRef<Wrenfold::IMediaClip>& inClip, const UTF16String& inPath);
  // The module that opened the file; empty before Initialize.
  Kiln::InterfaceRef<Wrenfold::MediaImporterModule> GetModule() const;

  Kiln::UInt64 GetStreamCount(const zepcore::utility::Guid& inMediaType) override;
  // An audio stream shim for the audio type, a video stream shim for any other; empty past the streams.
  void GetStreams(Kiln::InterfaceRef<CL::ISource>& outSource, const zepcore::utility::Guid& inMediaType,
                  Kiln::UInt64 inIndex) override;
  Kiln::UInt64 GetStreamGroupCount() override { return mGroups.size(); }
  void GetStreamGroupIndices(Kiln::UInt64 inGroup, Kiln::SInt64& outAudioIndex, Kiln::SInt64& outVideoIndex) override;
  zepcore::utility::Guid GetImplementationID() override { return GetInterfaceID(); }
  UTF16String GetInstanceString() override { return mPath; }
  void GetTitle(UTF16String& outTitle, Kiln::UInt64) override { outTitle.clear(); }
  void GetStationName(Kiln::ImmutableString& outStation) override { outStation = mStation; }
  // The clip's secondary id as text, its UTF-16 code units.
  void GetModificationState(CL::BinaryData& outState) override;
  // Audio and video streams only: any other type, or an index past the streams, answers 0xA0070077
  // and hands out nothing.
  Kiln::SInt32 CreateSourceForStream(const zepcore::utility::Guid& inMediaType, Kiln::UInt64 inStreamIndex,
                                     const CL::BinaryData& inMediaData, const zepmediatypes::FrameRate& inFrameRate,
                                     const UTF16String& inCacheFilePath,
                                     Kiln::InterfaceRef<CL::ISource>& outSource) override;
  Kiln::SInt32 GetMediaInfoReference(Kiln::InterfaceRef<IMediaInfo>& outMediaInfo) override;
  bool ModuleHasSetup() override { return false; }
  bool ModuleCanValidatePrefs() override { return false; }
  bool ModuleCanSetupOnDblClick() override { return false; }
  Kiln::SInt32 OpenPreferences(CL::BinaryData&, HW::Deprecated::MetadataMap&, Kiln::UInt64,
                               Kiln::InterfaceRef<HW::ISequence>, zepmediatypes::TickTime, Kiln::UInt64,
                               UTF16String&) override;
  bool IsPending() override { return false; }
  bool ReservedAnswersTrue() override { return true; }
  void GetCachedDataReference(const HW::CachedDataReference&, boost::shared_ptr<void>&) override {}
  void GetSecondaryModificationState(CL::BinaryData&) override {}
  void GetFilenameForStream(UTF16String& outName, Kiln::UInt64) override { outName.clear(); }
  virtual Kiln::InterfaceRef<MediaImporterMediaInfoShim> GetSelfRef() { return Kiln::GetSelfRef(this); }

 private:
  Wrenfold::IMediaClip& Clip() const;
  // The clip's stream at the index; empty past the streams.
  Kiln::InterfaceRef<Wrenfold::IMediaStream> StreamAt(Kiln::UInt64 inIndex) const;

  Kiln::InterfaceRef<Wrenfold::IMediaClip> mClip;
  UTF16String mPath;
  Kiln::ImmutableString mStation;
  std::vector<StreamGroup> mGroups;  // written by Initialize only
};

}  // namespace Ost
