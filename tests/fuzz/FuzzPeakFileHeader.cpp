// The peak-file header reader on arbitrary bytes: any size, any file size, no crash; what it accepts
// writes back to the same header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "audio/PeakFileFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Ost::PeakFileHeader header;
  // The file's size on disk: the input's own, or one taken from the bytes past the header.
  uint64_t fileSize = size;
  if (size >= 77 && (data[68] & 1)) std::memcpy(&fileSize, data + 69, 8);
  if (!Ost::DecodePeakFileHeader(data, size, fileSize, header)) return 0;
  if (header.mVersion != Ost::kPeakFileVersion) return 0;
  uint8_t bytes[Ost::kPeakFileHeaderSize];
  Ost::EncodePeakFileHeader(header, bytes);
  Ost::PeakFileHeader again;
  if (!Ost::DecodePeakFileHeader(bytes, sizeof bytes, fileSize, again) || again.mDataSize != header.mDataSize ||
      again.mMediaGuid != header.mMediaGuid || again.mComplete != header.mComplete)
    std::abort();
  return 0;
}
