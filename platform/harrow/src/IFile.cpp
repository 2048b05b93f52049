#include "harrow/IFile.h"

namespace HW {

// Out of line so the interface's type information lives in this library alone.
IFile::~IFile() = default;

}  // namespace HW
