/*
 * Stores the references through which the stream forwards its calls and keeps its clip alive.
 */
#include "media/MediaStream.h"

namespace Wrenfold {

void MediaStream::Initialize(const Kiln::InterfaceRef<MediaSDKStream>& inStream,
                             const Kiln::InterfaceRef<Kiln::KilnUnknown>& inOwner) {
  mStream = inStream;
  mOwner = inOwner;
}

}  // namespace Wrenfold
