#pragma once
// Answers of the test importer's file-information selector that many tests and benchmarks use.
#include <cstddef>

#include "TestImporterInfoControl.h"

namespace wftest {

// A plain video stream answer: 640x480 at 25 frames per second for 250 frames, with audio.
inline TestImporterInfoStream VideoStream(int32_t answer = kImpErr_LastStream, const char16_t* mediaName = u"clip.tmv") {
  TestImporterInfoStream stream{};
  stream.mAnswer = answer;
  ksFileInfoRecord& r = stream.mRecord;
  r.mHasVideo = 1;
  r.mHasAudio = 1;
  r.mFrameWidth = 640;
  r.mFrameHeight = 480;
  r.mPixelDepth = 24;
  r.mVideoSubType = 0x52415720;
  r.mFieldType = kImpField_Progressive;
  r.mAlphaType = kImpAlpha_None;
  r.mPixelAspectNum = 1;
  r.mPixelAspectDen = 1;
  r.mVideoTimeScale = 25;
  r.mVideoSampleSize = 1;
  r.mVideoDuration = 250;
  r.mAudioChannels = 2;
  r.mAudioSampleRate = 48000.0f;
  r.mAudioSampleType = kImpSample_Float32;
  r.mAudioDuration = 480000;
  for (size_t i = 0; mediaName[i] != 0 && i + 1 < 2048; ++i) r.mMediaFileName[i] = mediaName[i];
  return stream;
}

}  // namespace wftest
