/*
 * Frees a reference broker with a plain delete, which accepts null.
 */
#include "kiln/WeakReference.h"

namespace Kiln {

void ReferenceBroker::Destroy(ReferenceBroker* broker) { delete broker; }

}  // namespace Kiln
