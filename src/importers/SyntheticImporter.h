#pragma once
// The importer of media that a plug-in generates without a file (mattes, test patterns, titles,
// tone): one importer instance with no file, sharing the importer's lock; its identity is a hash of
// what it was asked to generate.
#include "importers/Importer.h"

namespace Ost {

class SyntheticImporter final : public Importer {
  OST_IMPLEMENT_IMPORTER_UNKNOWN(SyntheticImporter)

 public:
  KILN_INTERFACE_ID("{42008E7A-DE6F-4270-96DE-7E287ABB9B4B}")

  // An importer with its one no-file instance; a missing module is a contract violation and gives
  // an empty reference.
  static Kiln::InterfaceRef<SyntheticImporter> Create(const Kiln::InterfaceRef<IImporterModulePrivate>& inModule,
                                                      Kiln::SInt32 inFileType, const zepmediatypes::FrameRate& inFrameRate,
                                                      const zepmediatypes::FrameRate& inAudioRate,
                                                      const FrameRect& inFrameRect,
                                                      const zepmediatypes::PixelAspectRatio& inPixelAspectRatio);
  // Opens the instance and reads the generated media's information. The path only goes to ReadInfo's
  // text output.
  Kiln::SInt32 Open(CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, UTF16String inPath);

  // --- HW::Deprecated::IMediaInfo -------------------------------------------------------------------
  zepcore::utility::Guid GetImplementationID() override;
  // The file type in decimal: also the importer's key in the importer pool.
  UTF16String GetInstanceString() override;
  // The 16 bytes of the content state.
  void GetModificationState(CL::BinaryData& outState) override;
  // Video: the stream itself; audio: a synthetic audio source over the stream. Any other media type
  // leaves the output alone. 0x20070000, or 0xA00F0001 for an index past the streams.
  Kiln::SInt32 CreateSourceForStream(const zepcore::utility::Guid& inMediaType, Kiln::UInt64 inStreamIndex,
                                     const CL::BinaryData& inMediaData, const zepmediatypes::FrameRate& inTargetRate,
                                     const UTF16String& inCacheFilePath,
                                     Kiln::InterfaceRef<CL::ISource>& outSource) override;
  Kiln::SInt32 GetMediaInfoReference(Kiln::InterfaceRef<HW::Deprecated::IMediaInfo>& outMediaInfo) override;
  void GetCachedDataReference(const HW::CachedDataReference& inObject, boost::shared_ptr<void>& outData) override;
  // The module's match name in the system code page, without a terminator.
  void GetSecondaryModificationState(CL::BinaryData& outState) override;
  // Always empty: generated media has no file name.
  void GetFilenameForStream(UTF16String& outName, Kiln::UInt64 inGroupIndex) override;

  // --- Ost::IDeferredProcessing: nothing to defer for generated media --------------------------------
  void QueueDeferredProcessing(Kiln::UInt32 inIndex, Kiln::UInt32 inSecond) override;

  // --- the importer's own operations -------------------------------------------------------------------
  // A hash of the file type, the rates (unless the media is a still), the rectangle and the ratio: equal
  // creation values give equal states.
  void GetContentState(zepcore::utility::Guid& outContentState) override;
  // The interpretation rules' ratio for the size (1:1 without a rule), always uncertain.
  Kiln::SInt32 ReadPixelAspectRatio(const CL::BinaryData& inPrefs, const FrameRect& inFrameRect,
                                    zepmediatypes::PixelAspectRatio& outRatio, bool& outUncertain) override;
  // Not known, uncertain.
  Kiln::SInt32 ReadFieldType(const CL::BinaryData& inPrefs, zepmediatypes::FieldType& outFieldType,
                             bool& outUncertain) override;
  // Type 3, matte 0, not inverted, uncertain.
  Kiln::SInt32 ReadAlphaInfo(const CL::BinaryData& inPrefs, HW::AlphaType& outAlphaType, Kiln::UInt32& outMatteColor,
                             bool& outInverted, bool& outUncertain) override;
  // The base's read as generated media: no unquiet period, no file needed, audio also for a still;
  // a good read publishes the stream counts.
  Kiln::SInt32 ReadInfo(CL::BinaryData& ioPrefs, MetadataMap& ioMetadata, const zepmediatypes::FrameRate& inFrameRate,
                        const zepmediatypes::FrameRate& inAudioRate, const FrameRect& inFrameRect,
                        const zepmediatypes::PixelAspectRatio& inPixelAspectRatio, Kiln::UInt64 inIndex,
                        bool& outMoreStreams, bool& outMultipleStreams, bool inFlag, UTF16String& outText) override;
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> GetMediaFile();

 private:
  SyntheticImporter() = default;
  // Takes its entry out of the importer pool.
  ~SyntheticImporter() override;
};

// The synthetic importer's class id.
zepcore::utility::Guid GetSyntheticImporterImplementationID();

}  // namespace Ost
