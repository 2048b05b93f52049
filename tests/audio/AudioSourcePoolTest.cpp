// The audio source pool: which requests share a source, and entries that outlive their sources.
#include <gtest/gtest.h>

#include "audio/AudioSourcePool.h"
#include "audio/ScriptedAudioSource.h"

namespace {

using wftest::ScriptedAudioSource;

// The arguments of one pool call held as a single value, so a test can copy a request and change
// one field. The two identifiers have no useful default here; the fixture fills them in.
struct Request {
  Kiln::Guid mMedia;
  Kiln::UInt64 mStream = 1;
  zepmediatypes::FrameRate mRate = zepmediatypes::kFrameRate_Audio48000;
  zepmediatypes::TickTime mDuration = zepmediatypes::TickTime::SecondsToTime(10);
  Kiln::Guid mContent;
  CL::BinaryData mMediaData;
};

class AudioSourcePoolTest : public testing::Test {
 protected:
  // Fresh identifiers for each test keep its requests from matching an entry made under another
  // test's identifiers.
  AudioSourcePoolTest() {
    mBase.mMedia = Kiln::Guid::CreateUnique();
    mBase.mContent = Kiln::Guid::CreateUnique();
    mBase.mMediaData = CL::BinaryData("abc", 3);
  }
  void Add(const Kiln::InterfaceRef<Ost::AudioSourceImpl>& inSource, const Request& inRequest) {
    mPool->AddSource(inSource, inRequest.mMedia, inRequest.mStream, inRequest.mRate, inRequest.mDuration,
                     inRequest.mContent, inRequest.mMediaData);
  }
  // The result starts as a live source, so a miss that left the out parameter untouched would come
  // back non-null and fail the callers' EXPECT_FALSE checks.
  Kiln::InterfaceRef<Ost::AudioSourceImpl> Find(const Request& inRequest) {
    Kiln::InterfaceRef<Ost::AudioSourceImpl> found(ScriptedAudioSource::Create());  // must be cleared
    mPool->FindSource(found, inRequest.mMedia, inRequest.mStream, inRequest.mRate, inRequest.mDuration,
                      inRequest.mContent, inRequest.mMediaData);
    return found;
  }
  void Remove(const Request& inRequest) {
    mPool->RemoveSource(inRequest.mMedia, inRequest.mStream, inRequest.mRate, inRequest.mDuration, inRequest.mContent,
                        inRequest.mMediaData);
  }

  // Held for the whole test: the pool is destroyed with its last reference, and the entries must
  // last from one call to the next.
  Kiln::InterfaceRef<Ost::AudioSourcePool> mPool = Wrenfold::GetAudioSourcePool();
  Request mBase;
};

TEST_F(AudioSourcePoolTest, ARequestFindsTheSourceOnlyWhenEveryValueFits) {
  Kiln::InterfaceRef<Ost::AudioSourceImpl> source(ScriptedAudioSource::Create());
  Add(source, mBase);
  EXPECT_EQ(Find(mBase).Get(), source.Get());

  struct Case {
    const char* mName;
    void (*mChange)(Request&);
  };
  // Each case changes one field. The media data cases differ in content at equal length ("abd"),
  // in length with a matching prefix ("ab" against "abc"), and in having no bytes, so comparing
  // only the length or only the shared bytes would not pass.
  const Case cases[] = {
      {"other media", [](Request& r) { r.mMedia = Kiln::Guid::CreateUnique(); }},
      {"stream 10 for 1", [](Request& r) { r.mStream = 10; }},
      {"other rate", [](Request& r) { r.mRate = zepmediatypes::kFrameRate_Audio44100; }},
      {"other duration", [](Request& r) { r.mDuration = zepmediatypes::TickTime::SecondsToTime(11); }},
      {"other content", [](Request& r) { r.mContent = Kiln::Guid::CreateUnique(); }},
      {"one byte of media data", [](Request& r) { r.mMediaData = CL::BinaryData("abd", 3); }},
      {"shorter media data", [](Request& r) { r.mMediaData = CL::BinaryData("ab", 2); }},
      {"no media data", [](Request& r) { r.mMediaData = CL::BinaryData(); }},
  };
  for (const Case& c : cases) {
    // A new copy each time, so a miss is due to this case's change alone.
    Request request = mBase;
    c.mChange(request);
    EXPECT_FALSE(Find(request)) << c.mName;
  }

  // Two requests without media data share one source too.
  Request bare = mBase;
  // Differs from mBase only in media data, and both entries are in the pool together, so each
  // lookup has to pick its own.
  bare.mMediaData = CL::BinaryData();
  Kiln::InterfaceRef<Ost::AudioSourceImpl> bareSource(ScriptedAudioSource::Create());
  Add(bareSource, bare);
  EXPECT_EQ(Find(bare).Get(), bareSource.Get());
  EXPECT_EQ(Find(mBase).Get(), source.Get());
  Remove(mBase);
  Remove(bare);
  EXPECT_FALSE(Find(mBase));
}

TEST_F(AudioSourcePoolTest, EntriesHoldTheirSourcesWeaklyAndGoOneAtATime) {
  Kiln::InterfaceRef<Ost::AudioSourceImpl> source(ScriptedAudioSource::Create());
  Add(source, mBase);
  Add(source, mBase);
  Remove(mBase);
  EXPECT_EQ(Find(mBase).Get(), source.Get()) << "two equal adds are two entries";
  Remove(mBase);
  EXPECT_FALSE(Find(mBase));

  Add(source, mBase);
  // Drops the last strong reference while the entry is still in the pool, since no Remove follows
  // the third Add.
  source.Reset();
  EXPECT_FALSE(Find(mBase)) << "the pool does not keep its sources alive";
}

// Adding sweeps the entries whose sources have gone: the live source's entry is then the first that
// fits, and a removal takes it.
TEST_F(AudioSourcePoolTest, AddingSweepsEntriesOfSourcesThatHaveGone) {
  Kiln::InterfaceRef<Ost::AudioSourceImpl> gone(ScriptedAudioSource::Create());
  Add(gone, mBase);
  // Must come before the second Add, which does the sweeping.
  gone.Reset();
  Kiln::InterfaceRef<Ost::AudioSourceImpl> live(ScriptedAudioSource::Create());
  Add(live, mBase);
  EXPECT_EQ(Find(mBase).Get(), live.Get());
  // Without the sweep the entries would be dead, live: this call would take the dead one and the
  // Find below would still return the live source.
  Remove(mBase);
  EXPECT_FALSE(Find(mBase)) << "the dead source's entry was still there";
}

}  // namespace
