#pragma once
// What a read of a media file's XMP found, as the file's importer state keeps it: a later open of the
// unchanged file takes the packet from here instead of reading the file again. The times are the
// media file's and its side-car's, taken before the read, so that a write during the read shows as a
// change.
#include <string>

#include "kiln/Types.h"

namespace Ost {

struct XMPReadRecord {
  Kiln::UInt64 mFileTime = 0;
  // 0: there was no side-car.
  Kiln::UInt64 mSidecarTime = 0;
  // The metadata time the session's writer stamp was given at the read.
  Kiln::UInt64 mStamp = 0;
  bool mIdentifiersOutdated = false;
  // The packet as the reader answered it.
  std::string mPacket;

  friend bool operator==(const XMPReadRecord&, const XMPReadRecord&) = default;
};

}  // namespace Ost
