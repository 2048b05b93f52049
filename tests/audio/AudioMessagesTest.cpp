// The audio messages' identities and payloads, and their way to listeners through the
// user-interface thread.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "audio/AudioMessages.h"
#include "audio/AudioStations.h"
#include "calder/MediaTypes.h"
#include "harrow/Sequence.h"
#include "kiln/Listener.h"
#include "kiln/StationRegistry.h"
#include "kiln/StationUtils.h"
#include "sonnet/AudioWaveform.h"
#include "support/MainThreadDrain.h"

namespace {

// Checks that the audio messages can be told apart, copied and delivered. IDsOf collects the class
// identities in the order of its type arguments, and the first test compares them with each other,
// with another thread's answer and with the hash of a type name. The second test clones messages
// and reads the payload back through FromMessage. The last posts a message from a worker thread
// and drains this thread's queue until the Recorder has received it.
template <class... M>
std::vector<Kiln::UInt32> IDsOf() {
  return {M::GetClassMessageID()...};
}

TEST(AudioMessages, IdsAreDistinctStableAndCarriedByEveryMessage) {
  // The order matters, since the checks below pick entries by position: 1 is the conformation
  // progress, 6 the peak generation progress and 11 the source error.
  const auto ids = IDsOf<Ost::AudioConformationStarted, Ost::AudioConformationProgress, Ost::AudioConformationFinished,
                         Ost::AudioConformationInitStarted, Ost::AudioConformationInitEnded,
                         Ost::AudioPeakGenerationStarted, Ost::AudioPeakGenerationProgress,
                         Ost::AudioPeakGenerationFinished, Ost::RenderedAudioSourceProcessingStarted,
                         Ost::RenderedAudioSourceProcessingProgress, Ost::RenderedAudioSourceProcessingFinished,
                         Ost::AudioSourceError, SN::AudioWaveformChangedMessage, SN::AudioWaveformUpdate>();
  // A set drops duplicates, so two classes with the same identity would make it smaller than the
  // list.
  EXPECT_EQ(std::set<Kiln::UInt32>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(std::set<Kiln::UInt32>(ids.begin(), ids.end()).count(0), 0u);
  // Computed once, from the class's type name, the same on every thread.
  Kiln::UInt32 elsewhere = 0;
  std::thread([&] { elsewhere = Ost::AudioPeakGenerationProgress::GetClassMessageID(); }).join();
  EXPECT_EQ(elsewhere, ids[6]);
  EXPECT_EQ(Kiln::HashMessageTypeNameToMessageID(typeid(Ost::AudioSourceError).name()), ids[11]);
  EXPECT_EQ(Ost::AudioConformationProgress(u"x", 0.5f).GetMessageID(), ids[1]);
}

TEST(AudioMessages, ClonesCopyThePayloadAndCountTheRenderable) {
  const Ost::AudioPeakGenerationProgress progress(u"Take 1", 0.25f);
  auto clone = progress.Clone();
  const auto* copy = Ost::AudioPeakGenerationProgress::FromMessage(*clone);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetDisplayName(), u"Take 1");
  EXPECT_EQ(copy->GetFractionDone(), 0.25f);
  // FromMessage answers null for a message of another class, even one from the same started,
  // progress and finished family.
  EXPECT_EQ(Ost::AudioPeakGenerationStarted::FromMessage(*clone), nullptr);

  Kiln::InterfaceRef<Kiln::KilnUnknown> mix;
  HW::Sequence::Create(zepmediatypes::kFrameRate_Audio48000, 1)->GetRenderable(mix, CL::kMediaType_Audio);
  const Kiln::InterfaceRef<HW::IAudioRenderable> renderable(mix);
  ASSERT_TRUE(renderable);
  // Release returns the count that is left, so a matched AddRef and Release reads the count
  // without changing it. The result is meaningful only while no other thread holds or drops
  // references.
  const auto countNow = [&] {
    renderable->AddRef();
    return renderable->Release();
  };
  const Kiln::UInt32 before = countNow();
  {
    const Ost::RenderedAudioSourceProcessingProgress message(renderable, 0.5f);
    auto renderClone = message.Clone();
    // The message and its clone each hold one reference. Both are gone at the end of the block,
    // and the count must then be back where it began.
    EXPECT_EQ(countNow(), before + 2);
    EXPECT_EQ(Ost::RenderedAudioSourceProcessingProgress::FromMessage(*renderClone)->GetRenderable().Get(),
              renderable.Get());
  }
  EXPECT_EQ(countNow(), before);

  const Ost::AudioSourceError error(-5, u"no disk");
  auto errorClone = error.Clone();
  EXPECT_EQ(Ost::AudioSourceError::FromMessage(*errorClone)->GetResult(), -5);
  EXPECT_EQ(Ost::AudioSourceError::FromMessage(*errorClone)->GetText(), u"no disk");
}

struct Recorder : Kiln::Listener {
  std::vector<std::thread::id> mThreads;
  std::vector<UTF16String> mNames;
  // The thread is noted for every message, the name only for a finished conformation, so a message
  // of another kind would still show up in mThreads.
  void ReceiveMessage(const Kiln::Message& message) override {
    mThreads.push_back(std::this_thread::get_id());
    if (const auto* finished = Ost::AudioConformationFinished::FromMessage(message))
      mNames.push_back(finished->GetDisplayName());
  }
};

TEST(AudioMessages, PostedFromAWorkerTheyArriveLaterOnTheUserInterfaceThread) {
  EXPECT_EQ(std::string(Ost::ConformedAudioStation().GetCString()), "Ost.Station.ConformedAudio");
  EXPECT_EQ(std::string(Ost::RenderedAudioSourceStation().GetCString()), "Ost.Station.RenderedAudioSource");

  const Kiln::ImmutableString station = Kiln::StationRegistry::RegisterUniqueStation("Test.Audio");
  Recorder recorder;
  ASSERT_EQ(Kiln::StationUtils::AddListener(station, &recorder), 0);
  wftest::DrainUntil([] { return true; });  // this thread is the user-interface thread
  std::thread([&] {
    Ost::AudioConformationFinished message(u"Take 2");
    EXPECT_EQ(Ost::PostAudioMessage(station, message), 0);
  }).join();  // the posted message outlives the worker's own
  // The worker has ended, yet nothing has arrived. Had posting called the listener directly, the
  // worker's thread id would be here already.
  EXPECT_TRUE(recorder.mThreads.empty());
  ASSERT_TRUE(wftest::DrainUntil([&] { return !recorder.mNames.empty(); }));
  EXPECT_EQ(recorder.mNames, std::vector<UTF16String>({u"Take 2"}));
  EXPECT_EQ(recorder.mThreads.front(), std::this_thread::get_id());
  // The recorder lives on this stack frame, so it has to leave the station before the test
  // returns.
  Kiln::StationUtils::RemoveListener(station, &recorder);
  Kiln::StationRegistry::DisposeStation(station);
}

}  // namespace
