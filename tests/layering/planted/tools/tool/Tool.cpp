#include <vector>
#include "Own.h"
#include "wrenfold/Public.h"
#include "wrenfold/plugin/Sdk.h"
#include "hosting/Internal.h"
  #  include <lib/Platform.h>
