// XMP packets from anywhere (a host-supplied reader may hand any bytes) through the layer's parse,
// property reads, dates, document operations and serialization.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xmp/TXMPDocOps.h"
#include "xmp/TXMPMeta.h"
#include "xmp/XMPNamespaces.h"

namespace {
using Meta = TXMPMeta<std::string>;

void ReadAll(const Meta& meta) {
  using Xmp::Schema;
  using Xmp::SchemaURI;
  std::string text;
  bool flag = false;
  int32_t number = 0;
  double real = 0;
  XMP_DateTime date;
  meta.GetProperty(SchemaURI(Schema::kXMPMM), "DocumentID", &text);
  meta.GetProperty_Bool(SchemaURI(Schema::kDynamicMedia), "good", &flag);
  meta.GetProperty_Int(SchemaURI(Schema::kDynamicMedia), "trackNumber", &number);
  meta.GetProperty_Float(SchemaURI(Schema::kDynamicMedia), "audioSampleRate", &real);
  meta.GetStructField(SchemaURI(Schema::kDynamicMedia), "videoFrameSize", SchemaURI(Schema::kDimensions), "w", &text);
  meta.GetLocalizedText(SchemaURI(Schema::kDublinCore), "title", "", "x-default", nullptr, &text);
  if (meta.GetProperty_Date(SchemaURI(Schema::kDynamicMedia), "shotDate", &date)) {
    // A date we read prints and reads back as the same instant.
    XMP_DateTime again;
    if (!Xmp::ConvertToDate(Xmp::ConvertFromDate(date), &again) || Xmp::CompareDateTime(date, again) != 0) std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool sStarted = Meta::Initialize();
  if (!sStarted) std::abort();
  XMP_DateTime date;
  (void)Xmp::ConvertToDate(std::string(reinterpret_cast<const char*>(data), size), &date);
  try {
    Meta meta(reinterpret_cast<const char*>(data), size);
    try {
      ReadAll(meta);
    } catch (const Xmp::XmpError&) {
    }
    TXMPDocOps<std::string> ops;
    ops.OpenXMP(&meta, "");
    std::string id;
    ops.GetPartChangeID("/content", &id);
    (void)ops.IsDirty();
    std::string packet;
    meta.SerializeToBuffer(&packet);
    Meta again(packet.data(), packet.size());  // what we print parses
  } catch (const Xmp::XmpError&) {
  }
  return 0;
}
