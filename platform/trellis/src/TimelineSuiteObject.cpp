/*
 * Each Create call makes a new object, held by the returned reference.
 */
#include "trellis/TimelineSuiteObject.h"

namespace Ost {

Kiln::InterfaceRef<TimelineSuiteObject> TimelineSuiteObject::Create() {
  return Kiln::InterfaceRef<TimelineSuiteObject>(new TimelineSuiteObject());
}

}  // namespace Ost
