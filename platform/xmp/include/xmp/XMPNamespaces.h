#pragma once
// The schemas the importers use. Their URIs are read once from the toolkit's namespace registry when it
// first starts, so they are exactly what the toolkit resolves the prefixes to.
namespace Xmp {

enum class Schema {
  kXMP,            // xmp
  kXMPMM,          // xmpMM, media management
  kDynamicMedia,   // xmpDM
  kDublinCore,     // dc
  kDimensions,     // stDim
  kResourceEvent,  // stEvt
  kBWF,            // bext
  kCreatorAtom,    // creatorAtom
};

// The schema's URI; "" until the toolkit has started once.
const char* SchemaURI(Schema schema);
// The schema's prefix without the ':'.
const char* SchemaPrefix(Schema schema);

}  // namespace Xmp
