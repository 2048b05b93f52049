// A peak file in use by a writer is not closed under it by the file manager's close request.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <utility>

#include "audio/AudioPeakFile.h"
#include "support/TempDir.h"
#include "support/WrenfoldProbeAudio.h"

namespace {

std::promise<void>* sInsideCommit = nullptr;
std::shared_future<void>* sMayGoOn = nullptr;

// The writer's first write of the commit: it holds the file's lock here.
void PauseInsideTheCommit() {
  if (!sInsideCommit) return;
  std::exchange(sInsideCommit, nullptr)->set_value();
  sMayGoOn->wait();
}

TEST(AudioPeakFileConcurrency, ACloseRequestWhileTheWriterHoldsTheFileIsRefused) {
  wftest::TempDir dir("wf-peak-close");
  auto peaks = Ost::AudioPeakFile::Create();
  ASSERT_EQ(peaks->Initialize(dir.UTF16("c.pek"), 1, zepmediatypes::kFrameRate_Audio48000, 0, Kiln::Guid::CreateUnique(),
                              u""),
            0);
  SN::AudioBuffer buffer(16, true);
  buffer.Init(1, 65536);
  peaks->AddAudio(buffer);

  std::promise<void> inside;
  std::promise<void> goOn;
  std::shared_future<void> mayGoOn = goOn.get_future().share();
  sInsideCommit = &inside;
  sMayGoOn = &mayGoOn;
  wftest::WrenfoldProbe::SetPeakFileWriteStepHook(&PauseInsideTheCommit);
  std::future<Kiln::SInt32> commit = std::async(std::launch::async, [&] { return peaks->CommitAudio(); });
  inside.get_future().wait();
  EXPECT_EQ(peaks->OnCloseRequest(0), -1);  // busy: the file stays open for the writer
  goOn.set_value();
  EXPECT_EQ(commit.get(), 0);
  wftest::WrenfoldProbe::SetPeakFileWriteStepHook(nullptr);
  EXPECT_TRUE(peaks->ValidateExistingPeakFile(true));
  EXPECT_EQ(peaks->OnCloseRequest(0), 0);  // free now: closed
}

}  // namespace
