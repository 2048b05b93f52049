#include <vector>
#include "lib/Platform.h"
#include "wrenfold/plugin/Sdk.h"
#include "hosting/Internal.h"
#include "wrenfold/Public.h"
