#pragma once
// A conformed-audio source on the real file base whose conform is scripted: it completes, fails or
// throws in its first step. It counts its conforms and records whether the worker threads were
// paused while it ran.
#include <stdexcept>

#include "audio/AudioSourceFileImpl.h"
#include "support/WrenfoldProbeLibrary.h"
#include "zepcore/ResultCodes.h"

namespace wftest {

class ScriptedConformedSource final : public Ost::AudioSourceFileImpl {
  KILN_IMPLEMENT_WEAK_REFERENCE_COUNT(CL::ISource)

 public:
  enum class Conform { kCompletes, kFails, kThrows };

  static Kiln::InterfaceRef<ScriptedConformedSource> Create(bool inComplete, Conform inConform = Conform::kCompletes) {
    Kiln::InterfaceRef<ScriptedConformedSource> source(new ScriptedConformedSource(inConform));
    source->Initialize(1, zepmediatypes::kFrameRate_Audio48000, zepmediatypes::TickTime(1000, zepmediatypes::kFrameRate_Audio48000));
    if (inComplete) source->PurgeBlockCache();
    return source;
  }

  int GetConforms() const { return mConforms; }
  bool WasPausedDuringConform() const { return mPausedDuringConform; }

  Kiln::SInt32 Step(bool inAbort, const Kiln::ImmutableString&) override {
    StepScope scope(*this);
    if (!scope.Entered()) return kStepMore;
    if (inAbort) return kStepAborted;
    ++mConforms;
    mPausedDuringConform = WrenfoldProbe::WorkerThreadsPaused();
    switch (mConform) {
      case Conform::kCompletes:
        PurgeBlockCache();
        return kStepDone;
      case Conform::kFails:
        PostError(zepcore::kResult_Failure, {});
        return kStepFailed;
      case Conform::kThrows:
        throw std::runtime_error("conform failed hard");
    }
    return kStepFailed;
  }
  void ReleaseStepResources() override {}

 private:
  explicit ScriptedConformedSource(Conform inConform) : mConform(inConform) {}
  const Conform mConform;
  int mConforms = 0;
  bool mPausedDuringConform = false;
};

}  // namespace wftest
