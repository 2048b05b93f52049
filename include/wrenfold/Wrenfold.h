#pragma once
// Starting and stopping the library, and its other process-wide switches and hooks.
#include <cstdint>

#include <boost/function.hpp>

#include "zepcore/Strings.h"

namespace CL {
class BinaryData;
}

namespace Wrenfold {

// Counted: every call starts the support libraries, the first one also starts the library. Answers 0;
// an exception of the first start-up leaves it, and the next call starts again from the beginning.
int Initialize();
// Counted down: the call that matches the first Initialize stops the library. Answers 0. A call
// without a matching Initialize does nothing. A media request still outstanding at its module is
// neither cancelled nor dropped: it is answered once, by the module's late answer (or with
// 0xA00704B1 when its caller lets go of its clip first), and no answer reaches a request of a later
// start.
int Shutdown();

// Importers always load in the host's process: the switch does nothing and the answer is false.
void SetLoadImportersInSeparateProcess();
bool GetLoadImportersInSeparateProcess();

// (path, flag, out XMP packet, out bool, out bool) -> result code.
using ReadMetadataFromPathFunction = int32_t (*)(const UTF16String& inPath, bool inFlag, CL::BinaryData& outPacket,
                                                 bool& outFlag1, bool& outFlag2);
// Reads a file's XMP through the replacement reader when one is set, else through the built-in one.
int32_t ReadMetadataFromPath(const UTF16String& inPath, bool inFlag, CL::BinaryData& outPacket, bool& outFlag1,
                             bool& outFlag2);
// Null restores the built-in reader. Safe to call while other threads read metadata.
void SetReadMetadataFromPathFunction(ReadMetadataFromPathFunction inFunction);

// Runs a pass of the queued metadata writes now and then the completion on the main thread.
void FlushPendingMetadataWrites(boost::function<void()> inCompletion);

// Plug-ins ask for the host's file filters through this (installed in the plug-in suite record):
// kind 1 still images, 2 audio, 3 movies, 4 all supported media. Copies the filter's bytes (NUL
// separators included) into the buffer and answers 0, or answers -1 when the kind is unknown or the
// buffer holds fewer than the filter's length plus one bytes. Never throws.
int FileFilterCallback(uint32_t inKind, char* ioBuffer, uint32_t inSize) noexcept;

}  // namespace Wrenfold
