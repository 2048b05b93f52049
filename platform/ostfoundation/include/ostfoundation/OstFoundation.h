#pragma once
// The component's foundation library: the hook through which the rest of the application learns
// a file's document ID and content state.
#include <cstdint>

#include "zepcore/Guid.h"
#include "zepcore/Strings.h"

namespace Ost::OstFoundation {

// (path, flag, out document ID, out content-state ID) -> result code.
using GetDocumentIDAndContentStateFromPathFunction = int32_t (*)(const UTF16String& path, bool flag,
                                                                 zepcore::utility::Guid& outDocumentID,
                                                                 zepcore::utility::Guid& outContentStateID);

// Stores the function (null removes it).
void RegisterGetDocumentIDAndContentStateFromPathFunction(GetDocumentIDAndContentStateFromPathFunction function);
// The stored function, null when none is registered.
GetDocumentIDAndContentStateFromPathFunction GetRegisteredGetDocumentIDAndContentStateFromPathFunction();

}  // namespace Ost::OstFoundation
