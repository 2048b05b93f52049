#pragma once
// The settings that govern instance quieting, read once per process from the debug database.
#include <string_view>

#include "kiln/Types.h"
#include "zepcore/DebugDatabase.h"

namespace Ost {

// The default goes in as decimal text; an answer that does not read as a signed 32-bit integer gives 0.
Kiln::SInt32 ReadDebugDatabaseInteger(const zepcore::debug::DebugDatabase& inDatabase, std::string_view inKey,
                                      Kiln::SInt32 inDefault);

struct QuietSettings {
  Kiln::SInt32 mCloseAlwaysTimeoutInSeconds;
  Kiln::SInt32 mCloseIfContentionTimeoutInSeconds;
  Kiln::SInt32 mNumberOfInstancesBeforeContention;
  Kiln::SInt32 mMinimumDelayBetweenFlushesInSeconds;
};

// The settings in effect now: the defaults until the first registration of an open file reads them.
QuietSettings GetQuietSettings();

}  // namespace Ost
