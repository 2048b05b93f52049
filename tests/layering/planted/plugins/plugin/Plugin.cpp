#include <vector>
#include "Own.h"
#include "wrenfold/plugin/Sdk.h"
#include "wrenfold/Public.h"
#include "lib/Platform.h"
#include "hosting/Internal.h"
