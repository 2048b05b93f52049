// The raw-frame cache comes with the importer frame caches; until then there is nothing to clear.
#include "importers/Importer.h"

namespace Ost {

void Importer::ClearRawDataCache() {}

}  // namespace Ost
