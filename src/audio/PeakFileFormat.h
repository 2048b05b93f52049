#pragma once
// The layout of a peak file (.pek): a 68-byte little-endian header, then the records of every
// channel, channel after channel. A record is the maximum (low 16 bits) and the minimum (high 16
// bits) of 256 sample frames. This is the one reader and writer of the header.
#include <cstddef>
#include <cstdint>

#include "kiln/Types.h"

namespace Kiln {
class File;
}

namespace Ost {

inline constexpr Kiln::UInt32 kPeakFileMagic = 0x67235411;
inline constexpr Kiln::UInt32 kPeakFileVersion = 6;          // the version written
inline constexpr Kiln::UInt32 kPeakFileVersionText = 5;      // read only: the media Guid as text
inline constexpr size_t kPeakFileHeaderSize = 68;
inline constexpr size_t kPeakFileCompleteFlagOffset = 60;
inline constexpr size_t kPeakFileMediaGuidOffset = 24;
inline constexpr Kiln::UInt32 kPeakFramesPerRecord = 256;

struct PeakFileHeader {
  Kiln::UInt32 mVersion = kPeakFileVersion;
  Kiln::UInt32 mChannelCount = 0;
  double mSampleRate = 0.0;
  Kiln::UInt32 mStreamIndex = 0;  // the low 32 bits of the stream index
  Kiln::Guid mMediaGuid;
  Kiln::Guid mInstanceHash;  // the null Guid in version 5 files
  bool mComplete = false;
  Kiln::UInt32 mDataSize = 0;
};

// The 68 header bytes, version 6.
void EncodePeakFileHeader(const PeakFileHeader& inHeader, uint8_t outBytes[kPeakFileHeaderSize]);
// False for another magic or version, fewer than 68 bytes, or a header that says complete while the
// file's size is not the header plus its data.
bool DecodePeakFileHeader(const uint8_t* inBytes, size_t inSize, Kiln::UInt64 inFileSize, PeakFileHeader& outHeader);

// At offset 0 of an open file; the first failing result.
Kiln::SInt32 WritePeakFileHeader(Kiln::File& ioFile, const PeakFileHeader& inHeader);
// From offset 0 of an open file; false as DecodePeakFileHeader, or when the file cannot be read.
bool ReadPeakFileHeader(Kiln::File& ioFile, PeakFileHeader& outHeader);

}  // namespace Ost
