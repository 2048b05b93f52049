#pragma once
// What a host learns of one media file: the library opens it as an editing application does, through
// the importer factory and the importer plug-ins loaded (see PluginScan in Hosting.h), and hands back
// plain values, texts in UTF-8. Call between Wrenfold::Initialize and Wrenfold::Shutdown.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Wrenfold {

enum class AudioSampleType { kUnknown, kInt8, kInt16, kInt24, kInt32, kFloat32, kFloat64 };
enum class FieldOrder { kProgressive, kUpperFirst, kLowerFirst, kUnknown };
enum class AlphaMode { kNone, kStraight, kPremultiplied, kIgnored };

// A ratio of two whole numbers, reduced; 0/1 for none.
struct Ratio {
  int64_t mNumerator = 0;
  int64_t mDenominator = 1;
  friend bool operator==(const Ratio&, const Ratio&) = default;
};

struct AudioStreamSummary {
  double mSampleRate = 0;          // samples per second, as the file states it
  uint32_t mChannels = 0;
  AudioSampleType mSampleType = AudioSampleType::kUnknown;
  int64_t mDurationSamples = 0;    // at the stream's rate
  double mDurationSeconds = 0;
};

struct VideoStreamSummary {
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  Ratio mFrameRate;                // frames per second, "30000/1001" for NTSC
  Ratio mPixelAspectRatio;         // width over height of one pixel; 0/1 when unknown
  FieldOrder mFieldOrder = FieldOrder::kUnknown;
  AlphaMode mAlpha = AlphaMode::kNone;
  bool mStill = false;             // a single picture
  int64_t mDurationFrames = 0;     // at the stream's rate
  double mDurationSeconds = 0;
};

// The medium's start as its importer recorded it; time zero when the file states none.
struct MediaTimecode {
  // "HH:MM:SS:FF" at the first video stream's rate (";" between the fields when drop-frame); a medium
  // without video counts samples of its first audio stream in the last field. Empty without streams.
  std::string mStart;
  double mStartSeconds = 0;
  bool mDropFrame = false;
  // The alternate start, in the same form, when the file has one.
  std::optional<std::string> mAlternateStart;
};

// Logging metadata read from the file's XMP; empty texts where the file has none.
struct MediaXMPProperties {
  std::string mTapeName;
  std::string mAlternateTapeName;
  std::string mLogComment;
  std::string mTitle;
  std::string mDescription;
  std::string mScene;
  std::string mShotName;
  std::string mComment;
  std::string mClient;
  std::optional<int64_t> mShotDate;  // seconds since 1970, UTC
  bool mGood = false;
};

struct MediaSummary {
  std::string mPath;                // absolute, as the library opened it
  // Four-character code of the format; for a media-importer module the number its importer-road
  // entry gave the file's extension, 0xFFFF0000 and up.
  uint32_t mFileType = 0;
  std::string mFormatDescription;   // the importer's name for the format, "WAV Audio (*.wav)"
  std::string mModuleTitle;         // the importer module (or media-importer module) that opened it
  std::optional<std::string> mModulePath;  // its plug-in library
  double mDurationSeconds = 0;      // the longest stream's
  std::vector<VideoStreamSummary> mVideoStreams;
  std::vector<AudioStreamSummary> mAudioStreams;
  MediaTimecode mTimecode;
  MediaXMPProperties mXMP;
};

struct MediaOpenResult {
  int32_t mCode = 0;     // the library's result code: negative when the open failed
  std::string mReason;   // why it failed, for people; empty on success
  bool Succeeded() const { return mCode >= 0; }
};

// One picture as the library serves it to a host: 8-bit B, G, R, A a pixel, rows top first without
// padding.
struct VideoFrameImage {
  int32_t mWidth = 0;
  int32_t mHeight = 0;
  std::vector<uint8_t> mPixels;
};

// Which modules may open a file: kAny, the importer plug-ins by priority and the media-importer
// modules where no importer plug-in claims the file; kMediaImporter, the media-importer modules alone.
enum class MediaRoad { kAny, kMediaImporter };

// Opens the file (a relative path counts from the working folder) with the settings of a 1080p25
// sequence with 48 kHz audio and square pixels, without asking the importer for its settings dialog.
// On failure the summary is left as it was.
MediaOpenResult OpenMediaSummary(const std::string& inPath, MediaSummary& outSummary,
                                 MediaRoad inRoad = MediaRoad::kAny);

// Opens the file as OpenMediaSummary does and fetches the picture of its first video stream at the
// time (seconds from the start; a time past the end gives the last frame, a still is the same at any
// time) through the video stream, as a host fetches frames. On failure the image is left as it was.
MediaOpenResult ReadVideoFrame(const std::string& inPath, double inSeconds, VideoFrameImage& outImage);

// A file's audio as conformed audio in the media cache: 32-bit float samples at one rate in a .cfa
// with its peak file (.pek) beside it.
struct AudioConformResult {
  std::string mConformedPath;  // the .cfa
  std::string mPeakPath;       // the .pek
  bool mConformed = false;     // false when a whole pair of an earlier conform was taken as it is
};

// Opens the file as OpenMediaSummary does and conforms the audio of its first audio stream to the
// sample rate (samples per second) into the media cache, unless a whole pair of an earlier conform is
// found there. The progress function, when given, is called on this thread after each block with the
// fraction done. On failure the result is left as it was and no pair stays behind.
MediaOpenResult ConformAudio(const std::string& inPath, double inSampleRate, AudioConformResult& outResult,
                             const std::function<void(double)>& inProgress = {});

// The display waveform of an audio stream: per channel and point the largest and the smallest
// sample of the point's span, full scale 32767.
struct AudioWaveformPoints {
  uint32_t mChannels = 0;
  uint32_t mPoints = 0;
  std::vector<std::vector<int16_t>> mMaxima;  // [channel][point]
  std::vector<std::vector<int16_t>> mMinima;
};

// Opens the file as OpenMediaSummary does and draws its first audio stream over its whole duration
// in inPoints points (at least 1) through the audio source the importer gives for the stream, as a
// host draws it: from peaks where they serve the zoom, else from samples; it waits until the source
// has what the drawing needs. On failure the points are left as they were.
MediaOpenResult ReadAudioWaveform(const std::string& inPath, uint32_t inPoints, AudioWaveformPoints& outPoints);

// While one lives, the records the opens of any thread keep in the media cache are committed a few
// at a time instead of one by one: a host that opens many files in a row holds one around the run.
// A crash may lose the records of the last few opens; their state files are still found.
class MediaOpenBatch {
 public:
  MediaOpenBatch();
  ~MediaOpenBatch();
  MediaOpenBatch(const MediaOpenBatch&) = delete;
  MediaOpenBatch& operator=(const MediaOpenBatch&) = delete;

 private:
  struct State;
  std::unique_ptr<State> mState;
};

}  // namespace Wrenfold
