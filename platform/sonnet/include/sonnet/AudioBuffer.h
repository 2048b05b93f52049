#pragma once
// Channel-planar float audio buffers. A buffer has up to kMaxChannels channels; each channel is an
// array of 32-bit floats, full scale +-1.0. The channel-pointer array lives inside the object, so its
// address stays valid for the buffer's life (plug-in records point at it).
#include <cstddef>
#include <cstdint>
#include <memory>

namespace SN {

class AudioBuffer {
 public:
  static constexpr uint32_t kMaxChannels = 16;

  // inAlignment: the byte alignment of each channel's array (rounded up to a power of two, at least
  // 16), for example a volume's disk-buffer size so that unbuffered reads can land in it.
  // inZeroOnInit: Init clears the samples it makes.
  AudioBuffer(size_t inAlignment, bool inZeroOnInit);
  virtual ~AudioBuffer();
  AudioBuffer(const AudioBuffer&) = delete;
  AudioBuffer& operator=(const AudioBuffer&) = delete;

  // Makes the buffer inChannels channels of inFrames frames; the capacity becomes inFrames. Storage is
  // kept when it is large enough. Throws std::invalid_argument beyond kMaxChannels or for a negative
  // count.
  void Init(uint32_t inChannels, int64_t inFrames);
  // Called by every read of an audio source on the caller's buffer before the read returns: the
  // samples may have changed. Counts the changes.
  virtual void ContentChanged() { ++mChangeCount; }

  uint32_t GetNumChannels() const { return mNumChannels; }
  int64_t GetNumFrames() const { return mNumFrames; }
  int64_t GetCapacity() const { return mCapacity; }
  // Between 0 and the capacity; std::out_of_range otherwise.
  void SetNumFrames(int64_t inFrames);
  uint64_t GetChangeCount() const { return mChangeCount; }

  float* GetChannel(uint32_t inChannel) const { return mChannels[inChannel]; }
  // Stable for the buffer's life; entries past the channel count are null.
  float* const* GetChannels() const { return mChannels; }

  // All samples of every channel 0.
  void Zero();
  // The first inFrames frames of each channel from inSource (0: all of this buffer's frames); the
  // source must have this buffer's channel count and enough frames, else std::invalid_argument.
  void CopyFrom(const AudioBuffer& inSource, int64_t inFrames = 0);

 protected:
  // Views: channel pointers and counts are set by the derived class, nothing is owned.
  AudioBuffer();
  void SetView(uint32_t inChannels, float* const* inChannelPointers, int64_t inFrames);
  void SetChannelCount(uint32_t inChannels);

  float* mChannels[kMaxChannels] = {};
  uint32_t mNumChannels = 0;
  int64_t mNumFrames = 0;
  int64_t mCapacity = 0;

 private:
  struct FreeAligned {
    void operator()(float* p) const;
  };
  size_t mAlignment = 16;
  bool mZeroOnInit = true;
  std::unique_ptr<float, FreeAligned> mStorage;
  size_t mStorageFloats = 0;
  uint64_t mChangeCount = 0;
};

// A window of another buffer, from a frame offset to that buffer's end. The window does not follow
// later changes of the buffer it looks at: Assign again after the buffer is re-made.
class AudioSubBuffer : public AudioBuffer {
 public:
  AudioSubBuffer() = default;
  // Only the channel count; the window is empty until Assign.
  void Init(uint32_t inChannels);
  // The window starts at inOffset frames into inBuffer (clamped to its frame count) and runs to its
  // end; uses the lower of the two channel counts.
  void Assign(const AudioBuffer& inBuffer, int64_t inOffset);
  // Start on by inFrames, length down by as much (never below 0).
  void ShiftOffset(int64_t inFrames);

 private:
  uint32_t mInitChannels = 0;
};

// A buffer over arrays the caller owns, one per channel.
class AudioBufferShell : public AudioBuffer {
 public:
  AudioBufferShell() = default;
  void Init(uint32_t inChannels);
  // inChannelPointers holds one array per channel of the Init channel count, each of inFrames floats.
  void Assign(float* const* inChannelPointers, int64_t inFrames);
};

// 32-bit signed integers to floats in the same memory, scaled by 1/2^31 (full scale -1 .. 1-2^-31).
void ConvertInt32ToFloat32InPlace(void* ioSamples, size_t inCount);

}  // namespace SN
