#pragma once
// The format record is exported: hosts read it from the modules they list.
#include "ost/FileDesc.h"
