#pragma once
// A media file as the module serves it: what its audio and video streams hold, found once when the
// document opens, and readers that decode one stream each (a demuxer and a decoder of their own, so
// sources never share decoding state). Answers are the module's results (kMIResult_*).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SwsContext;

namespace ffmedia {

constexpr int64_t kTicksPerSecond = 254016000000LL;
// Larger pictures are refused as damaged headers, or as requests, rather than allocated.
constexpr int32_t kMaxDimension = 16384;

// One audio or video stream of the file.
struct StreamDescription {
  int mFileIndex = -1;  // the stream's index in the file
  bool mAudio = false;
  std::string mCodec;
  AVRational mTimeBase{0, 1};
  bool mHasDuration = false;
  int64_t mDurationTicks = 0;
  int64_t mLength = 0;  // frames, or samples of audio

  // Video.
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  AVRational mFrameRate{0, 1};
  AVRational mPixelAspect{0, 1};  // 0/1: the file states none
  AVFieldOrder mFieldOrder = AV_FIELD_UNKNOWN;
  bool mAlpha = false;
  std::vector<int64_t> mFramePts;  // every frame's presentation time, in order
  std::vector<int64_t> mKeyPts;    // those of the key frames

  // Audio.
  int32_t mChannels = 0;
  int32_t mSampleRate = 0;
  uint32_t mSampleType = 0;  // kImpSample_*
};

struct FileDescription {
  std::string mPath;
  std::vector<StreamDescription> mStreams;
};

// Whether the file's first bytes are of a container the module reads: kMIResult_None or
// kMIResult_Unsupported. Nothing but the file is opened.
int32_t ProbeFile(const std::string& inPath);
// Opens and indexes the file; a file the probe took that does not open is kMIResult_Error.
int32_t DescribeFile(const std::string& inPath, FileDescription& outFile);

// Set by a cancel; a read under way stops at its next decoded frame.
using CancelFlag = std::atomic<bool>;

// Decodes one stream of a described file; one thread at a time.
class StreamReader {
 public:
  StreamReader(std::shared_ptr<const FileDescription> inFile, size_t inStream);
  ~StreamReader();
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // Frame inFrame (clamped to the stream's frames) as BGRA bytes of inWidth x inHeight into the rows.
  int32_t ReadFrame(int64_t inFrame, int32_t inWidth, int32_t inHeight, char* outPixels, int32_t inRowBytes,
                    const CancelFlag& inCancel);
  // Samples [inStart, inStart + inCount) of every channel as floats; silence outside the stream.
  // Samples the stream declares and the file does not hold are kMIResult_Error.
  int32_t ReadAudio(int64_t inStart, uint32_t inCount, float* const* outChannels, const CancelFlag& inCancel);

 private:
  int32_t Open();
  void Close();
  bool Decode();  // the next frame into mFrame; false at the end or on an error
  bool SeekTo(int64_t inPts);
  const AVFrame* FindFrame(int64_t inPts, const CancelFlag& inCancel, int32_t& outResult);
  bool RestartAudio(int64_t inFrom);
  void KeepDecodedSamples();

  std::shared_ptr<const FileDescription> mFile;
  const StreamDescription& mStream;
  AVFormatContext* mFormat = nullptr;
  AVCodecContext* mDecoder = nullptr;
  AVPacket* mPacket = nullptr;
  AVFrame* mFrame = nullptr;
  bool mDraining = false;
  int64_t mFramePts = INT64_MIN;  // of mFrame's picture; INT64_MIN: none
  SwsContext* mScaler = nullptr;

  // Audio: decoded samples per channel from mSamplesStart on, and where the next decode begins.
  int64_t mFirstPts = 0;
  std::vector<std::vector<float>> mSamples;
  int64_t mSamplesStart = 0;
  int64_t mNext = INT64_MIN;
};

}  // namespace ffmedia
