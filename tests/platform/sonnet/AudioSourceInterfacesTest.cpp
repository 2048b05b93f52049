// The audio source interfaces as callers use them: every operation reached through a reference to the
// interface alone, on a source that records which of its operations ran.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sonnet/AudioSource.h"

namespace {

// One object implements three interfaces and keeps a single log, so the calls made through
// different interface references end up in one ordered list. The rate, channel type, sample type
// and the two sequential flags return fixed values without logging.
class RecordingSource final : public SN::IAudioSource, public SN::ISequentialAudioSource, public SN::IAudioSourceFile {
  KILN_IMPLEMENT_UNKNOWN(SN::IAudioSource, SN::ISequentialAudioSource, SN::IAudioSourceFile)

 public:
  std::vector<std::string> mCalls;

  zepmediatypes::FrameRate GetFrameRate() override { return zepmediatypes::FrameRate::CreateFromValue(48000.0); }
  Kiln::UInt32 GetChannelType() override { return 1; }
  Kiln::UInt32 GetSampleType() override { return 6; }

  bool RequiresSequentialReads() override { return true; }
  bool HasSeparateSequentialAudio() override { return false; }
  // The restart flag goes into the logged name, so the two calls in the test stay distinguishable.
  // ContentChanged is called once per read, which is what the test later counts on the buffer.
  Kiln::SInt32 GetNextAudio(const CL::BinaryData&, SN::AudioBuffer& ioBuffer, bool inRestart) override {
    mCalls.push_back(inRestart ? "GetNextAudio(restart)" : "GetNextAudio");
    ioBuffer.ContentChanged();
    return 0;
  }

  // The comma operator runs Log first, discards its void result and then yields the value after
  // it. The operations below use the same form to log and answer in one statement.
  bool IsComplete(bool inAllowPartial) override { return Log("IsComplete"), inAllowPartial; }
  Kiln::SInt32 GetStatus() override { return Log("GetStatus"), 0; }
  zepmediatypes::TickTime GetConformedDuration() override { return Log("GetConformedDuration"), zepmediatypes::TickTime(); }
  void RegisterWithBackend(Kiln::UInt64) override { Log("RegisterWithBackend"); }
  void UpdateInBackend(Kiln::UInt64, Kiln::UInt32) override { Log("UpdateInBackend"); }
  UTF16String GetFilePath() override { return Log("GetFilePath"), u"a.cfa"; }
  UTF16String GetPeakFilePath() override { return Log("GetPeakFilePath"), u"a.pek"; }
  bool Enqueue() override { return Log("Enqueue"), true; }
  void Dequeue() override { Log("Dequeue"); }
  bool EnqueueFront() override { return Log("EnqueueFront"), false; }
  void Prioritize() override { Log("Prioritize"); }
  // A null abort reference short-circuits the condition and gives 0. Only an abort object that
  // reports true leads to -2.
  Kiln::SInt32 ConformSynchronously(const Kiln::InterfaceRef<CL::IAbort>& inAbort, const Kiln::ImmutableString&) override {
    Log("ConformSynchronously");
    return inAbort && inAbort->IsAborted() ? -2 : 0;
  }
  // The expression runs left to right: log, store 42 in the output parameter, then return 0 as the
  // status.
  Kiln::SInt32 GetDiskSpaceEstimate(Kiln::UInt64& outBytes) override { return Log("GetDiskSpaceEstimate"), outBytes = 42, 0; }
  Kiln::SInt32 CopyFilesTo(const UTF16String&, const UTF16String&) override { return Log("CopyFilesTo"), 0; }
  void UpdatePeakGuid() override { Log("UpdatePeakGuid"); }

 private:
  void Log(const char* inName) { mCalls.emplace_back(inName); }
};

// Reports an abort from the first question on, which drives ConformSynchronously into its -2
// branch.
class Aborted final : public CL::IAbort {
  KILN_IMPLEMENT_UNKNOWN(CL::IAbort)

 public:
  bool IsAborted() override { return true; }
};

TEST(AudioSourceInterfaces, EveryOperationIsReachedThroughItsInterface) {
  Kiln::InterfaceRef<RecordingSource> source(new RecordingSource());
  // Both references start from an IAudioSource reference rather than from the concrete class, so
  // the object itself has to answer for its sibling interfaces.
  const Kiln::InterfaceRef<SN::ISequentialAudioSource> sequential(Kiln::InterfaceRef<SN::IAudioSource>(source.Get()));
  const Kiln::InterfaceRef<SN::IAudioSourceFile> file(Kiln::InterfaceRef<SN::IAudioSource>(source.Get()));
  // An assertion rather than an expectation, because the rest of the test dereferences both
  // references.
  ASSERT_TRUE(sequential && file);

  SN::AudioBuffer buffer(16, true);
  buffer.Init(2, 8);
  EXPECT_EQ(sequential->GetNextAudio(CL::BinaryData(), buffer, true), 0);
  EXPECT_EQ(sequential->GetNextAudio(CL::BinaryData(), buffer, false), 0);
  // Two reads give exactly 2, so Init must not leave a count of its own behind.
  EXPECT_EQ(buffer.GetChangeCount(), 2u);
  // RecordingSource does not override CreateAudioWaveform, so this checks the answer inherited
  // from the interface. It adds nothing to the log.
  EXPECT_FALSE(Kiln::InterfaceRef<SN::IAudioSource>(source.Get())->CreateAudioWaveform());

  EXPECT_TRUE(file->IsComplete(true));
  EXPECT_EQ(file->GetStatus(), 0);
  EXPECT_EQ(file->GetConformedDuration(), zepmediatypes::TickTime());
  file->RegisterWithBackend(7);
  file->UpdateInBackend(7, 1);
  EXPECT_EQ(file->GetFilePath(), u"a.cfa");
  EXPECT_EQ(file->GetPeakFilePath(), u"a.pek");
  EXPECT_TRUE(file->Enqueue());
  file->Dequeue();
  EXPECT_FALSE(file->EnqueueFront());
  file->Prioritize();
  EXPECT_EQ(file->ConformSynchronously({}, Kiln::ImmutableString("station")), 0);
  EXPECT_EQ(file->ConformSynchronously(Kiln::InterfaceRef<CL::IAbort>(new Aborted()), Kiln::ImmutableString()), -2);
  // Starting from 0 makes the 42 below proof that the output parameter was written.
  Kiln::UInt64 bytes = 0;
  EXPECT_EQ(file->GetDiskSpaceEstimate(bytes), 0);
  EXPECT_EQ(bytes, 42u);
  EXPECT_EQ(file->CopyFilesTo(u"", u"b.cfa"), 0);
  file->UpdatePeakGuid();
  // The comparison covers order as well as content. ConformSynchronously appears twice, once for
  // the null abort and once for the aborted one.
  EXPECT_EQ(source->mCalls,
            (std::vector<std::string>{"GetNextAudio(restart)", "GetNextAudio", "IsComplete", "GetStatus",
                                      "GetConformedDuration", "RegisterWithBackend", "UpdateInBackend", "GetFilePath",
                                      "GetPeakFilePath", "Enqueue", "Dequeue", "EnqueueFront", "Prioritize",
                                      "ConformSynchronously", "ConformSynchronously", "GetDiskSpaceEstimate",
                                      "CopyFilesTo", "UpdatePeakGuid"}));
}

}  // namespace
