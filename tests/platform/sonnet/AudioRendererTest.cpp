/*
 * Checks that a stream renderer plays consecutive blocks from an audio source and refuses settings
 * it cannot play. The source writes each frame's own number as its sample, so a sample in the
 * output tells which source frame was played. The renderer's position advances with each
 * GenerateAudio call and can be moved with SetPosition.
 */
#include "sonnet/AudioRenderer.h"

#include <gtest/gtest.h>

namespace {

// Frame n of every channel holds n.
class RampSource final : public SN::IAudioSource {
  KILN_IMPLEMENT_UNKNOWN(SN::IAudioSource)

 public:
  zepmediatypes::FrameRate GetFrameRate() override { return zepmediatypes::kFrameRate_Audio48000; }
  Kiln::UInt32 GetChannelType() override { return 1; }
  Kiln::UInt32 GetSampleType() override { return 3; }
  Kiln::SInt32 GetAudio(const CL::BinaryData&, SN::AudioBuffer& ioBuffer, zepmediatypes::TickTime inStart,
                        bool) override {
    // The start time becomes a frame number at the source's own 48 kHz rate, so a request starting
    // at frame 256 yields 256, 257 and so on.
    const int64_t first = inStart.ToFrame64(GetFrameRate());
    for (uint32_t c = 0; c < ioBuffer.GetNumChannels(); ++c)
      for (int64_t i = 0; i < ioBuffer.GetNumFrames(); ++i) ioBuffer.GetChannel(c)[i] = static_cast<float>(first + i);
    ioBuffer.ContentChanged();
    return 0;
  }
};

TEST(AudioRendererTest, StreamRendererPlaysTheSourceOnFromWhereItStopped) {
  Kiln::InterfaceRef<SN::IAudioSource> source(new RampSource());
  Kiln::InterfaceRef<SN::IAudioGenerator> generator;
  ASSERT_EQ(SN::AudioRendererFactory::CreateAudioStreamRenderer({}, zepmediatypes::kFrameRate_Audio48000, source, -1,
                                                                1.0, {}, generator),
            0);
  ASSERT_TRUE(generator);
  SN::AudioBuffer buffer(16, true);
  buffer.Init(2, 256);
  EXPECT_EQ(generator->GenerateAudio(buffer), 0);
  EXPECT_EQ(buffer.GetChannel(1)[255], 255.0f);
  EXPECT_EQ(generator->GenerateAudio(buffer), 0);
  EXPECT_EQ(buffer.GetChannel(0)[0], 256.0f);
  EXPECT_EQ(generator->GetPosition(), 512);
  // One count for each of the two GenerateAudio calls, matching the ContentChanged in GetAudio.
  EXPECT_EQ(buffer.GetChangeCount(), 2u);
  generator->SetPosition(10);
  generator->GenerateAudio(buffer);
  EXPECT_EQ(buffer.GetChannel(0)[0], 10.0f);
}

TEST(AudioRendererTest, StreamRendererRefusesWhatItCannotPlay) {
  Kiln::InterfaceRef<SN::IAudioSource> source(new RampSource());
  Kiln::InterfaceRef<SN::IAudioGenerator> generator;
  const auto rate48 = zepmediatypes::kFrameRate_Audio48000;
  // Each refused call differs from the working one above in one argument: no source, 2.0 in place
  // of 1.0, or a rate other than the source's 48 kHz.
  EXPECT_LT(SN::AudioRendererFactory::CreateAudioStreamRenderer({}, rate48, {}, -1, 1.0, {}, generator), 0);
  EXPECT_LT(SN::AudioRendererFactory::CreateAudioStreamRenderer({}, rate48, source, -1, 2.0, {}, generator), 0);
  EXPECT_LT(SN::AudioRendererFactory::CreateAudioStreamRenderer({}, zepmediatypes::kFrameRate_Audio44100, source, -1,
                                                                1.0, {}, generator),
            0);
  EXPECT_FALSE(generator);
}

}  // namespace
