/*
 * Converts the peak file header between a struct and its fixed bytes, and moves those bytes to and
 * from an open file. Writing always produces the current layout, while reading also accepts the
 * older one with a textual Guid. The byte helpers fix the byte order, so the result does not
 * depend on the machine. Decoding also checks a finished file's size against its header.
 */
#include "audio/PeakFileFormat.h"

#include <cstring>
#include <string_view>

#include "kiln/File.h"

namespace Ost {
namespace {

// Lowest byte first: 258 becomes 02 01 00 00.
void PutU32(uint8_t* out, Kiln::UInt32 value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

Kiln::UInt32 GetU32(const uint8_t* in) {
  Kiln::UInt32 value = 0;
  // The cast comes before the shift because a byte would otherwise be promoted to a signed int,
  // and a high byte of 0x80 or more would reach its sign bit.
  for (int i = 0; i < 4; ++i) value |= static_cast<Kiln::UInt32>(in[i]) << (8 * i);
  return value;
}

void PutF64(uint8_t* out, double value) {
  uint64_t bits;
  // Copying the bits keeps the exact value and avoids reading a double through a pointer of
  // another type.
  std::memcpy(&bits, &value, 8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

double GetF64(const uint8_t* in) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(in[i]) << (8 * i);
  double value;
  std::memcpy(&value, &bits, 8);
  return value;
}

// 32 hex digits and 4 hyphens. The text fills offsets 24 to 59, right up to the complete flag, and
// so covers the place where version 6 keeps the instance hash.
constexpr size_t kGuidTextSize = 36;

}  // namespace

void EncodePeakFileHeader(const PeakFileHeader& inHeader, uint8_t outBytes[kPeakFileHeaderSize]) {
  PutU32(outBytes + 0, kPeakFileMagic);
  // The header's own mVersion is ignored, so writing back a header read from a version 5 file
  // changes it to version 6.
  PutU32(outBytes + 4, kPeakFileVersion);
  PutU32(outBytes + 8, inHeader.mChannelCount);
  PutF64(outBytes + 12, inHeader.mSampleRate);
  PutU32(outBytes + 20, inHeader.mStreamIndex);
  std::memcpy(outBytes + 24, inHeader.mMediaGuid.Bytes().data(), 16);
  std::memcpy(outBytes + 40, inHeader.mInstanceHash.Bytes().data(), 16);
  // Fills the gap between the instance hash, which ends at 56, and the flag at 60, so that no byte
  // is left undefined.
  PutU32(outBytes + 56, 0);
  PutU32(outBytes + kPeakFileCompleteFlagOffset, inHeader.mComplete ? 1 : 0);
  PutU32(outBytes + 64, inHeader.mDataSize);
}

bool DecodePeakFileHeader(const uint8_t* inBytes, size_t inSize, Kiln::UInt64 inFileSize, PeakFileHeader& outHeader) {
  // The size test comes first, so that no field is read from a buffer too short to hold it.
  if (inSize < kPeakFileHeaderSize || GetU32(inBytes) != kPeakFileMagic) return false;
  PeakFileHeader header;
  header.mVersion = GetU32(inBytes + 4);
  if (header.mVersion != kPeakFileVersion && header.mVersion != kPeakFileVersionText) return false;
  header.mChannelCount = GetU32(inBytes + 8);
  header.mSampleRate = GetF64(inBytes + 12);
  header.mStreamIndex = GetU32(inBytes + 20);
  if (header.mVersion == kPeakFileVersionText) {
    // The Guid's text with hyphens and no braces; bad text reads as the null Guid.
    header.mMediaGuid = Kiln::Guid(std::string_view(reinterpret_cast<const char*>(inBytes + 24), kGuidTextSize));
  } else {
    header.mMediaGuid = Kiln::Guid::FromBytes(inBytes + 24);
    header.mInstanceHash = Kiln::Guid::FromBytes(inBytes + 40);
  }
  header.mComplete = GetU32(inBytes + kPeakFileCompleteFlagOffset) == 1;
  header.mDataSize = GetU32(inBytes + 64);
  // A complete header with 1024 data bytes needs a file of exactly 1092. The sum is made in 64
  // bits so that a large data size cannot wrap. An incomplete file is accepted at any size.
  if (header.mComplete && inFileSize != kPeakFileHeaderSize + static_cast<Kiln::UInt64>(header.mDataSize)) return false;
  // Assigned only after all checks, so a rejected header leaves outHeader unchanged.
  outHeader = header;
  return true;
}

// Moves the file position, so a caller that is appending data must set it again afterwards.
Kiln::SInt32 WritePeakFileHeader(Kiln::File& ioFile, const PeakFileHeader& inHeader) {
  uint8_t bytes[kPeakFileHeaderSize];
  EncodePeakFileHeader(inHeader, bytes);
  const Kiln::SInt32 result = ioFile.SetPosition(0);
  if (result < 0) return result;
  return ioFile.Write(bytes, sizeof bytes);
}

bool ReadPeakFileHeader(Kiln::File& ioFile, PeakFileHeader& outHeader) {
  uint8_t bytes[kPeakFileHeaderSize];
  size_t read = 0;
  Kiln::UInt64 fileSize = 0;
  if (ioFile.SetPosition(0) < 0 || ioFile.Read(bytes, sizeof bytes, read) < 0) return false;
  if (ioFile.SizeOnDisk(fileSize) < 0) return false;
  // A short read is no error above; the byte count goes along, and decoding refuses fewer than 68.
  // An empty file therefore gives false.
  return DecodePeakFileHeader(bytes, read, fileSize, outHeader);
}

}  // namespace Ost
