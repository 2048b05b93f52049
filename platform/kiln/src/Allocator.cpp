/*
 * Backs Allocator with malloc and free; a failed allocation throws instead of returning null.
 */
#include <cstdlib>
#include <new>

#include "kiln/ObjectPtr.h"

namespace Kiln {

void* Allocator::Allocate(size_t size) {
  // malloc(0) may return null, which would look like a failure, so an empty request takes one
  // byte.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void Allocator::Dispose(void* p) { std::free(p); }

}  // namespace Kiln
