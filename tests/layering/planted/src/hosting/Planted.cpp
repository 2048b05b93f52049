#include "Internal.h"
#include "../importers/Importer.h"
#include "hosting/../importers/Importer.h"
#include </usr/include/stdio.h>
