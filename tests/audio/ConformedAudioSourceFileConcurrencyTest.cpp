// Readers of a conformed source on other threads while its conform is midway through a step (the
// source read, the block not yet written): they get the blocks counted as written, whole, and
// silence after them, never part of a block.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "audio/AudioStations.h"
#include "audio/ConformedAudioSourceFile.h"
#include "audio/KnownPeakFiles.h"
#include "audio/ToneStream.h"
#include "ostfoundation/MediaAcceleratorDatabase.h"
#include "support/TempDir.h"
#include "support/WrenfoldProbeCalder.h"

namespace {

using wftest::kBlock;
using wftest::Planes;
using wftest::ToneStream;
using zepmediatypes::TickTime;

TEST(ConformConcurrency, ReadersMidStepGetTheWrittenBlocksWholeAndSilenceAfterThem) {
  wftest::TempDir cache{"wf-conform-readers"};
  KnownPeakFiles::Shutdown();
  wftest::WrenfoldProbe::ResetFileManager();
  ::setenv("WRENFOLD_MEDIA_CACHE_DIR", cache.Native().c_str(), 1);
  Ost::MediaAcceleratorDatabase::RegisterDatabaseClass();

  // Four full blocks and 500 frames more, so the conform takes five steps and the last block is
  // only partly filled from the source.
  const ToneStream::Setup setup{wftest::k48, 4 * kBlock + 500};
  Kiln::InterfaceRef<ToneStream> stream(new ToneStream(setup));
  const Planes expected = stream->Samples(5 * kBlock);
  auto source = Ost::ConformedAudioSourceFile::Create(
      Kiln::InterfaceRef<SN::IAudioSource>(static_cast<SN::IAudioSource*>(stream.Get())), CL::BinaryData(), wftest::k48,
      u"Take", Kiln::Guid(std::string_view("{5A4B3C2D-1E0F-4A1B-9C2D-3E4F5A6B7C8D}")), Kiln::Guid(), u"/nowhere/take.wav",
      0, Ost::ConformedAudioStation());
  ASSERT_TRUE(source);
  auto conformed = Kiln::QueryConcrete<Ost::ConformedAudioSourceFile>(source);

  // Each source read inside a step hands over to the reader and waits until it has read.
  std::mutex mutex;
  std::condition_variable changed;
  int asked = 0, answered = 0;
  bool finished = false;
  // Runs on the conforming thread, inside the source read. Holding it here keeps the block of this
  // step unwritten while the reader looks, so at turn 3 blocks 0 and 1 are written and 2 to 4 are
  // not.
  stream->mOnRead = [&](Kiln::SInt64) {
    std::unique_lock<std::mutex> lock(mutex);
    const int turn = ++asked;
    changed.notify_all();
    changed.wait(lock, [&] { return answered >= turn; });
  };
  std::thread reader([&] {
    for (int turn = 1;; ++turn) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return asked >= turn || finished; });
        // Tests asked rather than finished, so a turn already asked for is still answered. The
        // reader leaves only when no further turn has come.
        if (asked < turn) return;
      }
      const Kiln::UInt32 written = conformed->GetBlocksWritten();
      EXPECT_EQ(written, static_cast<Kiln::UInt32>(turn - 1));
      for (Kiln::UInt32 b = 0; b < 5; ++b) {
        SN::AudioBuffer read(16, true);
        read.Init(2, kBlock);
        source->GetAudio(CL::BinaryData(), read, TickTime(b * kBlock, wftest::k48), false);
        for (Kiln::UInt32 c = 0; c < 2; ++c)
          for (Kiln::SInt64 f = 0; f < kBlock; f += 97) {
            const float want = b < written ? expected[c][b * kBlock + f] : 0.0f;
            if (read.GetChannel(c)[f] != want) {
              // A non-fatal failure, so the loop still reaches the answer below. Returning here
              // would leave the conforming thread waiting for good. The break ends only this
              // channel's frames.
              ADD_FAILURE() << "turn " << turn << ", block " << b << ", frame " << f;
              break;
            }
          }
      }
      std::lock_guard<std::mutex> lock(mutex);
      answered = turn;
      changed.notify_all();
    }
  });
  EXPECT_EQ(conformed->ConformSynchronously(nullptr, {}), zepcore::kResult_Success);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex once the conform has returned. Without it the reader would wait for a
    // sixth turn and the join would not end.
    finished = true;
    changed.notify_all();
  }
  reader.join();
  // One source read for each of the five blocks.
  EXPECT_EQ(asked, 5);
  // The hook refers to the mutex, the condition and the counters above, which are destroyed before
  // the stream is, so it is cleared first.
  stream->mOnRead = nullptr;
  conformed = nullptr;
  source = nullptr;
  ::unsetenv("WRENFOLD_MEDIA_CACHE_DIR");
  KnownPeakFiles::Shutdown();
}

}  // namespace
