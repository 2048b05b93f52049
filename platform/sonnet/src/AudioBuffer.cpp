/*
 * Keeps planar float audio as one pointer per channel, with a frame count and a capacity.
 * AudioBuffer::Init points the channels into one aligned block that the buffer owns, while
 * AudioSubBuffer and AudioBufferShell point the same fields, through SetView, at memory owned
 * elsewhere. Such a view is valid only as long as that memory is: an Init that has to grow the
 * underlying buffer frees the block the view points into.
 */
#include "sonnet/AudioBuffer.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace SN {

void AudioBuffer::FreeAligned::operator()(float* p) const { std::free(p); }

// The alignment is raised to at least 16 and then to a power of two, so 24 becomes 32. That makes
// it a whole number of floats, which the stride computation in Init relies on.
AudioBuffer::AudioBuffer(size_t inAlignment, bool inZeroOnInit)
    : mAlignment(std::bit_ceil(std::max<size_t>(inAlignment, 16))), mZeroOnInit(inZeroOnInit) {}

AudioBuffer::AudioBuffer() = default;

AudioBuffer::~AudioBuffer() = default;

void AudioBuffer::Init(uint32_t inChannels, int64_t inFrames) {
  if (inChannels > kMaxChannels) throw std::invalid_argument("SN::AudioBuffer: too many channels");
  if (inFrames < 0) throw std::invalid_argument("SN::AudioBuffer: negative frame count");
  // Each channel starts on the alignment; the stride is rounded up to it.
  const size_t alignFloats = mAlignment / sizeof(float);
  // With an alignment of 32 bytes, or 8 floats, 1001 frames give a stride of 1008.
  const size_t stride = (static_cast<size_t>(inFrames) + alignFloats - 1) / alignFloats * alignFloats;
  const size_t needed = stride * inChannels;
  // The block only grows: a smaller Init reuses it and just lays the channels out anew.
  if (needed > mStorageFloats || !mStorage) {
    // Even an empty buffer gets one alignment unit, so mStorage is non-null after Init.
    const size_t bytes = std::max<size_t>(needed, alignFloats) * sizeof(float);
    void* p = std::aligned_alloc(mAlignment, (bytes + mAlignment - 1) / mAlignment * mAlignment);
    if (!p) throw std::bad_alloc();
    // Nothing has been changed up to here, so a failed allocation leaves the old block and layout
    // in place.
    mStorage.reset(static_cast<float*>(p));
    mStorageFloats = needed;
  }
  std::fill(std::begin(mChannels), std::end(mChannels), nullptr);
  for (uint32_t c = 0; c < inChannels; ++c) mChannels[c] = mStorage.get() + c * stride;
  mNumChannels = inChannels;
  mNumFrames = mCapacity = inFrames;
  if (mZeroOnInit) Zero();
}

void AudioBuffer::SetNumFrames(int64_t inFrames) {
  // The limit is the capacity, not the current count, so a shortened buffer can be lengthened
  // again.
  if (inFrames < 0 || inFrames > mCapacity) throw std::out_of_range("SN::AudioBuffer: frame count beyond capacity");
  mNumFrames = inFrames;
}

void AudioBuffer::Zero() {
  for (uint32_t c = 0; c < mNumChannels; ++c)
    if (mNumFrames > 0) std::memset(mChannels[c], 0, static_cast<size_t>(mNumFrames) * sizeof(float));
}

void AudioBuffer::CopyFrom(const AudioBuffer& inSource, int64_t inFrames) {
  // Zero or a negative count stands for the full length of this buffer.
  const int64_t frames = inFrames > 0 ? inFrames : mNumFrames;
  if (inSource.mNumChannels != mNumChannels || frames > mNumFrames || frames > inSource.mNumFrames)
    throw std::invalid_argument("SN::AudioBuffer::CopyFrom: buffers do not match");
  if (&inSource == this) return;
  // Two different buffers can be views of overlapping memory, hence memmove.
  for (uint32_t c = 0; c < mNumChannels; ++c)
    if (frames > 0) std::memmove(mChannels[c], inSource.mChannels[c], static_cast<size_t>(frames) * sizeof(float));
}

void AudioBuffer::SetChannelCount(uint32_t inChannels) {
  if (inChannels > kMaxChannels) throw std::invalid_argument("SN::AudioBuffer: too many channels");
  std::fill(std::begin(mChannels), std::end(mChannels), nullptr);
  mNumChannels = inChannels;
  mNumFrames = mCapacity = 0;
}

void AudioBuffer::SetView(uint32_t inChannels, float* const* inChannelPointers, int64_t inFrames) {
  std::fill(std::begin(mChannels), std::end(mChannels), nullptr);
  // No bound is checked here; both Assign methods pass a count already limited by SetChannelCount.
  for (uint32_t c = 0; c < inChannels; ++c) mChannels[c] = inChannelPointers[c];
  mNumChannels = inChannels;
  mNumFrames = mCapacity = std::max<int64_t>(inFrames, 0);
}

void AudioSubBuffer::Init(uint32_t inChannels) {
  SetChannelCount(inChannels);
  mInitChannels = inChannels;
}

void AudioSubBuffer::Assign(const AudioBuffer& inBuffer, int64_t inOffset) {
  // mInitChannels keeps the width asked for at Init, so one narrow buffer does not narrow later
  // assignments.
  const uint32_t channels = std::min(mInitChannels, inBuffer.GetNumChannels());
  const int64_t offset = std::clamp<int64_t>(inOffset, 0, inBuffer.GetNumFrames());
  float* pointers[kMaxChannels] = {};
  for (uint32_t c = 0; c < channels; ++c) pointers[c] = inBuffer.GetChannel(c) + offset;
  // For a buffer of 1000 frames, offset 300 gives a view of 700 frames and offset 1200 an empty
  // one.
  SetView(channels, pointers, inBuffer.GetNumFrames() - offset);
}

void AudioSubBuffer::ShiftOffset(int64_t inFrames) {
  const int64_t n = std::clamp<int64_t>(inFrames, 0, mNumFrames);
  for (uint32_t c = 0; c < mNumChannels; ++c) mChannels[c] += n;
  mNumFrames -= n;
  // The capacity shrinks too; otherwise SetNumFrames could reach past the end of the memory.
  mCapacity = mNumFrames;
}

void AudioBufferShell::Init(uint32_t inChannels) { SetChannelCount(inChannels); }

void AudioBufferShell::Assign(float* const* inChannelPointers, int64_t inFrames) {
  SetView(mNumChannels, inChannelPointers, inFrames);
}

void ConvertInt32ToFloat32InPlace(void* ioSamples, size_t inCount) {
  auto* bytes = static_cast<unsigned char*>(ioSamples);
  constexpr float kScale = 1.0f / 2147483648.0f;
  for (size_t i = 0; i < inCount; ++i) {
    int32_t v;
    std::memcpy(&v, bytes + i * 4, 4);
    // The scale is 2^-31: the lowest integer becomes -1.0 and 2^30 becomes 0.5. The highest one
    // rounds to 2^31 as a float and so gives exactly 1.0.
    const float f = static_cast<float>(v) * kScale;
    std::memcpy(bytes + i * 4, &f, 4);
  }
}

}  // namespace SN
