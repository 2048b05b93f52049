/*
 * Checks an audio buffer that owns aligned channel memory, a window into such a buffer, and a
 * shell over arrays the caller keeps. Init gives the owning buffer its memory and capacity, and
 * SetNumFrames then moves the frame count inside that capacity. A window needs Init for its
 * channel count and Assign for its buffer before it shows samples, and writes through it land in
 * that buffer. The last test covers the in-place conversion of 32-bit integers to floats.
 */
#include "sonnet/AudioBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// Gives each sample the value channel * 1000 + frame, so channel 2, frame 19 holds 2019. Values
// are unique across channels only up to 1000 frames per channel.
void FillRamp(SN::AudioBuffer& b) {
  for (uint32_t c = 0; c < b.GetNumChannels(); ++c)
    for (int64_t i = 0; i < b.GetNumFrames(); ++i) b.GetChannel(c)[i] = static_cast<float>(c * 1000 + i);
}

TEST(AudioBufferTest, InitGivesAlignedZeroedChannelsBehindAStablePointerArray) {
  for (size_t alignment : {size_t{16}, size_t{4096}, size_t{65536}}) {
    SN::AudioBuffer b(alignment, true);
    // Taken before the first Init, so the comparison below shows that neither Init call replaces
    // the pointer array.
    float* const* pointers = b.GetChannels();
    b.Init(16, 1000);
    EXPECT_EQ(b.GetNumChannels(), 16u);
    EXPECT_EQ(b.GetNumFrames(), 1000);
    for (uint32_t c = 0; c < 16; ++c) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b.GetChannel(c)) % alignment, 0u) << alignment;
      for (int64_t i = 0; i < 1000; ++i) ASSERT_EQ(b.GetChannel(c)[i], 0.0f);
    }
    FillRamp(b);
    // Channels do not overlap; re-making the buffer smaller keeps the array where it was.
    EXPECT_EQ(b.GetChannel(3)[999], 3999.0f);
    // Channel 1, frame 9 held 1009 from the ramp, so the zero expected below shows that a repeated
    // Init clears its samples. Entries past the new channel count must become null.
    b.Init(2, 10);
    EXPECT_EQ(b.GetChannels(), pointers);
    EXPECT_EQ(b.GetChannels()[2], nullptr);
    EXPECT_EQ(b.GetChannel(1)[9], 0.0f);
  }
  SN::AudioBuffer b(16, true);
  EXPECT_THROW(b.Init(17, 10), std::invalid_argument);
}

TEST(AudioBufferTest, FrameCountMovesWithinCapacityOnly) {
  SN::AudioBuffer b(16, true);
  b.Init(2, 65536);
  b.SetNumFrames(100);
  EXPECT_EQ(b.GetNumFrames(), 100);
  EXPECT_EQ(b.GetCapacity(), 65536);
  b.SetNumFrames(65536);
  EXPECT_THROW(b.SetNumFrames(65537), std::out_of_range);
  EXPECT_THROW(b.SetNumFrames(-1), std::out_of_range);
}

TEST(AudioBufferTest, ZeroCopyFromAndTheChangeCounter) {
  SN::AudioBuffer src(16, true), dst(16, true);
  src.Init(3, 50);
  dst.Init(3, 50);
  FillRamp(src);
  dst.CopyFrom(src, 20);  // only the first 20 frames
  EXPECT_EQ(dst.GetChannel(2)[19], 2019.0f);
  EXPECT_EQ(dst.GetChannel(2)[20], 0.0f);
  dst.CopyFrom(src);  // all
  EXPECT_EQ(dst.GetChannel(1)[49], 1049.0f);
  dst.Zero();
  EXPECT_EQ(dst.GetChannel(1)[49], 0.0f);

  SN::AudioBuffer other(16, true);
  other.Init(2, 50);
  EXPECT_THROW(dst.CopyFrom(other), std::invalid_argument);
  other.Init(3, 10);
  EXPECT_THROW(dst.CopyFrom(other), std::invalid_argument);  // too few frames to copy 50

  // Still 0 after Init, CopyFrom and Zero: the counter moves when ContentChanged is called, not
  // when samples are written.
  EXPECT_EQ(dst.GetChangeCount(), 0u);
  dst.ContentChanged();
  dst.ContentChanged();
  EXPECT_EQ(dst.GetChangeCount(), 2u);
}

TEST(AudioBufferTest, SubBufferIsAWindowToTheEndThatShifts) {
  SN::AudioBuffer b(16, true);
  b.Init(2, 100);
  FillRamp(b);
  SN::AudioSubBuffer w;
  w.Init(2);
  EXPECT_EQ(w.GetNumFrames(), 0);
  w.Assign(b, 30);
  EXPECT_EQ(w.GetNumChannels(), 2u);
  EXPECT_EQ(w.GetNumFrames(), 70);
  EXPECT_EQ(w.GetChannel(1)[0], 1030.0f);
  // The start moves from 30 to 90, leaving 10 of the 100 frames. The next shift would reach 140
  // and stops at the end.
  w.ShiftOffset(60);
  EXPECT_EQ(w.GetNumFrames(), 10);
  EXPECT_EQ(w.GetChannel(0)[9], 99.0f);
  w.ShiftOffset(50);  // never past the end
  EXPECT_EQ(w.GetNumFrames(), 0);
  w.Assign(b, 500);
  EXPECT_EQ(w.GetNumFrames(), 0);
  // Writing through the window writes the buffer.
  w.Assign(b, 99);
  w.GetChannel(0)[0] = -1.0f;
  EXPECT_EQ(b.GetChannel(0)[99], -1.0f);
  // A mono window over the stereo buffer, then a stereo window again after a mono buffer.
  SN::AudioBuffer mono(16, true);
  mono.Init(1, 5);
  w.Assign(mono, 0);
  EXPECT_EQ(w.GetNumChannels(), 1u);
  w.Assign(b, 0);
  EXPECT_EQ(w.GetNumChannels(), 2u);
}

TEST(AudioBufferTest, ShellWrapsTheCallersArrays) {
  std::vector<float> left(8, 1.0f), right(8, 2.0f);
  float* arrays[2] = {left.data(), right.data()};
  SN::AudioBufferShell s;
  s.Init(2);
  s.Assign(arrays, 8);
  EXPECT_EQ(s.GetNumFrames(), 8);
  EXPECT_EQ(s.GetChannel(1), right.data());
  s.Zero();
  EXPECT_EQ(left[7], 0.0f);
  EXPECT_EQ(right[0], 0.0f);
}

TEST(AudioBufferTest, Int32ToFloatScalesByTwoToTheMinus31InPlace) {
  const std::vector<int32_t> in = {0, 1 << 30, -(1 << 30), INT32_MIN, INT32_MAX, -1};
  std::vector<int32_t> words = in;
  SN::ConvertInt32ToFloat32InPlace(words.data(), words.size());
  std::vector<float> out(words.size());
  std::memcpy(out.data(), words.data(), out.size() * sizeof(float));
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.5f);
  EXPECT_EQ(out[2], -0.5f);
  EXPECT_EQ(out[3], -1.0f);
  EXPECT_FLOAT_EQ(out[4], 1.0f);
  // EXPECT_FLOAT_EQ accepts a few float steps either way. This bound is the next float above 1, so
  // a result even one step over 1.0 fails.
  EXPECT_LT(out[4], 1.0000001f);
  EXPECT_EQ(out[5], -1.0f / 2147483648.0f);
}

}  // namespace
