/*
 * Passes calls from plug-in suites on to the importer behind a general object reference. Each
 * function first asks Importer::FromObject for the importer and answers false or no value when
 * there is none. Otherwise it hands over the arguments, and those with an optional result return
 * what the importer answers. The importer is a plain pointer, so hold stays in scope until the
 * function returns and any reference placed in it outlasts the call.
 */
#include "importers/ImporterSuiteCalls.h"

#include "importers/Importer.h"

namespace Ost::ImporterSuiteCalls {

bool SetIsPending(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject, bool inPending) {
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> hold;
  Importer* importer = Importer::FromObject(inObject, hold);
  if (!importer) return false;
  importer->SetIsPending(inPending);
  // Says only that an importer was reached.
  return true;
}

// Has three outcomes: no value for an object that is no importer, -1 for a negative argument, else
// the importer's own result. The object is tested first, so a non-importer gives no value even
// with a negative index.
std::optional<Kiln::SInt32> SetStreamFileCount(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject,
                                               Kiln::SInt32 inStreamIndex, Kiln::SInt32 inCount) {
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> hold;
  Importer* importer = Importer::FromObject(inObject, hold);
  if (!importer) return std::nullopt;
  // A negative index or count names no stream and no count.
  if (inStreamIndex < 0 || inCount < 0) return -1;
  // The casts rely on the test above: an index of -1 would turn into 18446744073709551615.
  return importer->SetStreamFileCount(static_cast<Kiln::UInt64>(inStreamIndex), static_cast<Kiln::UInt32>(inCount));
}

std::optional<Kiln::SInt32> AddFrameToCache(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject,
                                            Kiln::InterfaceRef<CL::IVideoFrame> inFrame, Kiln::UInt64 inStreamIndex,
                                            Kiln::SInt32 inFrameNumber, const CL::BinaryData& inPrivateData,
                                            const zepmediatypes::ColorProfile& inColorProfile) {
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> hold;
  Importer* importer = Importer::FromObject(inObject, hold);
  if (!importer) return std::nullopt;
  // The frame came by value and is moved on, which hands over this function's reference instead of
  // taking another.
  return importer->AddFrameToCache(std::move(inFrame), inStreamIndex, inFrameNumber, inPrivateData, inColorProfile);
}

// Without an importer outFrame is left as it was. A value in the result may still be a failure
// code, so callers test both.
std::optional<Kiln::SInt32> GetFrameFromCache(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject,
                                              Kiln::InterfaceRef<CL::IVideoFrame>& outFrame, Kiln::UInt64 inStreamIndex,
                                              Kiln::SInt32 inFrameNumber, const HW::FrameFormat& inFormat,
                                              const CL::BinaryData& inPrivateData,
                                              const zepmediatypes::ColorProfile& inColorProfile) {
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> hold;
  Importer* importer = Importer::FromObject(inObject, hold);
  if (!importer) return std::nullopt;
  return importer->GetFrameFromCache(outFrame, inStreamIndex, inFrameNumber, inFormat, inPrivateData, inColorProfile);
}

// Raw frames are filed under a single key, with no stream index, frame number or colour profile.
std::optional<Kiln::SInt32> AddRawFrameToCache(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject,
                                               Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess> inFrame,
                                               Kiln::SInt32 inKey) {
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> hold;
  Importer* importer = Importer::FromObject(inObject, hold);
  if (!importer) return std::nullopt;
  return importer->AddRawFrameToCache(std::move(inFrame), inKey);
}

// The key is the one given to AddRawFrameToCache; outFrame is not touched when there is no
// importer.
std::optional<Kiln::SInt32> GetRawFrameFromCache(const Kiln::InterfaceRef<Kiln::KilnUnknown>& inObject,
                                                 Kiln::InterfaceRef<PT::IVideoFrameMemoryAccess>& outFrame,
                                                 Kiln::SInt32 inKey) {
  Kiln::InterfaceRef<HW::Deprecated::IMediaInfo> hold;
  Importer* importer = Importer::FromObject(inObject, hold);
  if (!importer) return std::nullopt;
  return importer->GetRawFrameFromCache(outFrame, inKey);
}

}  // namespace Ost::ImporterSuiteCalls
