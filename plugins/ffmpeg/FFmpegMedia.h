#pragma once
// One media file read through libavformat and libavcodec: its description, frame-accurate video
// decodes and audio at any sample position. Video and audio have a demuxer and a decoder each, so
// playing one does not make the other seek.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ffimport {

// What the file was found to hold at its first open; a reopen must find the same.
struct Description {
  bool mHasVideo = false;
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  AVPixelFormat mPixelFormat = AV_PIX_FMT_NONE;
  AVRational mFrameRate{0, 1};
  AVRational mPixelAspect{0, 1};  // 0/1 when the file states none
  AVFieldOrder mFieldOrder = AV_FIELD_UNKNOWN;
  AVColorRange mColorRange = AVCOL_RANGE_UNSPECIFIED;
  AVColorSpace mColorSpace = AVCOL_SPC_UNSPECIFIED;
  bool mAlpha = false;
  bool mStill = false;
  int64_t mFrameCount = 0;

  bool mHasAudio = false;
  int32_t mChannels = 0;
  int32_t mSampleRate = 0;
  AVSampleFormat mSampleFormat = AV_SAMPLE_FMT_NONE;
  int64_t mAudioSamples = 0;
};

// A demuxer and decoder of one stream.
struct Track {
  AVFormatContext* mFormat = nullptr;
  AVCodecContext* mDecoder = nullptr;
  AVPacket* mPacket = nullptr;
  int mStream = -1;
  bool mEndOfFile = false;  // the demuxer has no more packets; the decoder is draining
  // The next frame the decoder gives, fed from the demuxer; false at the end or on an error.
  bool NextFrame(AVFrame* outFrame);
  void Close();
};

// Answers are plug-in answers (kImpErr_*).
class MediaFile {
 public:
  explicit MediaFile(std::string inPath) : mPath(std::move(inPath)) {}
  ~MediaFile() { Close(); }
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;

  // The first open describes and indexes the file; a later one reopens it and checks it is the same.
  int32_t Open();
  void Close();
  bool IsOpen() const { return mVideo.mFormat != nullptr || mAudio.mFormat != nullptr; }
  const Description& Describe() const { return mDescription; }
  const std::string& Path() const { return mPath; }

  // The decoded picture of frame inFrame (clamped to the frame count), or null. The frame stays the
  // file's and is good until the next call.
  const AVFrame* DecodeFrame(int64_t inFrame);
  // The frame a time in ticks falls in.
  int64_t FrameAt(int64_t inTicks) const;

  // Samples [inPosition, inPosition + inCount) of every channel as floats, silence outside the audio.
  int32_t ReadAudio(int64_t inPosition, uint32_t inCount, float* const* outChannels);

  // Calls for one file come from the host's instance and from the asynchronous reader at once.
  std::mutex& Lock() { return mLock; }

 private:
  int32_t OpenTrack(Track& ioTrack, AVMediaType inType);
  int32_t DescribeAndIndex();
  bool SeekVideo(int64_t inPts);
  // The next decoded picture in presentation order; false at the end or on an error.
  bool NextVideoFrame();
  bool SeekAudio(int64_t inPosition);
  bool NextAudioFrame();
  int64_t SampleOf(int64_t inPts) const;

  std::string mPath;
  std::mutex mLock;
  bool mDescribed = false;
  Description mDescription;
  // Presentation times of every frame and of every key frame, in order.
  std::vector<int64_t> mFramePts;
  std::vector<int64_t> mKeyPts;

  Track mVideo;
  AVFrame* mPicture = nullptr;
  int64_t mPicturePts = INT64_MIN;  // of mPicture; INT64_MIN when it holds none
  bool mPictureWhole = false;       // mPicture is the frame asked for last

  Track mAudio;
  AVFrame* mSound = nullptr;
  int64_t mFirstAudioPts = 0;      // of the first samples a decode from the start gives
  std::vector<std::vector<float>> mSamples;  // decoded, per channel, from mSamplesStart on
  int64_t mSamplesStart = 0;
  int64_t mAudioNext = INT64_MIN;  // where the next decoded frame's samples begin; INT64_MIN: unknown
};

}  // namespace ffimport
