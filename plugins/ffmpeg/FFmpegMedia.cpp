#include "FFmpegMedia.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "wrenfold/plugin/WrenfoldImporter.h"

namespace ffimport {
namespace {

constexpr int kNoStream = -1;
// Larger pictures are refused as damaged headers rather than allocated.
constexpr int32_t kMaxDimension = 16384;
constexpr int32_t kMaxChannels = 32;
// Audio decoded before the wanted sample after a seek, so the decoder's overlap is that of a
// decode from the start.
constexpr int64_t kAudioPrerollSamples = 8192;
// A read this far past the decoded samples goes on decoding rather than seeking.
constexpr int64_t kAudioContinueSamples = 48000;
constexpr int64_t kTicksPerSecond = 254016000000LL;
// Frames a decode goes on through rather than seek to a later key frame.
constexpr ptrdiff_t kDecodeAheadFrames = 16;

// The demuxers of the formats the plug-in lists; whatever else the probe finds in a file is refused,
// so a playlist or a format that opens further files or URLs is never followed.
bool IsAllowedDemuxer(const char* inName) {
  static const char* const kNames[] = {"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "avi", "mxf", "yuv4mpegpipe",
                                       "image2", "png_pipe", "jpeg_pipe", "tiff_pipe"};
  for (const char* name : kNames)
    if (inName && std::strcmp(inName, name) == 0) return true;
  return false;
}

bool IsStillDemuxer(const char* inName) {
  return std::strcmp(inName, "image2") == 0 || std::strcmp(inName, "png_pipe") == 0 ||
         std::strcmp(inName, "jpeg_pipe") == 0 || std::strcmp(inName, "tiff_pipe") == 0;
}

int64_t TimestampOf(const AVFrame* inFrame) {
  return inFrame->best_effort_timestamp != AV_NOPTS_VALUE ? inFrame->best_effort_timestamp : inFrame->pts;
}

// One sample of a decoded frame as a float.
float SampleAt(const AVFrame* inFrame, AVSampleFormat inFormat, int inChannel, int inIndex, int inChannels) {
  const bool planar = av_sample_fmt_is_planar(inFormat) != 0;
  const uint8_t* base = inFrame->extended_data[planar ? inChannel : 0];
  const int at = planar ? inIndex : inIndex * inChannels + inChannel;
  switch (av_get_packed_sample_fmt(inFormat)) {
    case AV_SAMPLE_FMT_U8: return (static_cast<int>(base[at]) - 128) / 128.0f;
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(base)[at] / 32768.0f;
    case AV_SAMPLE_FMT_S32: return static_cast<float>(reinterpret_cast<const int32_t*>(base)[at] / 2147483648.0);
    case AV_SAMPLE_FMT_S64:
      return static_cast<float>(static_cast<double>(reinterpret_cast<const int64_t*>(base)[at]) / 9223372036854775808.0);
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(base)[at];
    case AV_SAMPLE_FMT_DBL: return static_cast<float>(reinterpret_cast<const double*>(base)[at]);
    default: return 0.0f;
  }
}

}  // namespace

bool Track::NextFrame(AVFrame* outFrame) {
  for (;;) {
    const int received = avcodec_receive_frame(mDecoder, outFrame);
    if (received == 0) return true;
    if (received != AVERROR(EAGAIN) || mEndOfFile) return false;
    int read = 0;
    while ((read = av_read_frame(mFormat, mPacket)) >= 0 && mPacket->stream_index != mStream) av_packet_unref(mPacket);
    if (read < 0) {
      mEndOfFile = true;
      avcodec_send_packet(mDecoder, nullptr);
      continue;
    }
    // A damaged packet is skipped; the frames after it may still decode.
    avcodec_send_packet(mDecoder, mPacket);
    av_packet_unref(mPacket);
  }
}

void Track::Close() {
  avcodec_free_context(&mDecoder);
  avformat_close_input(&mFormat);
  av_packet_free(&mPacket);
  mStream = -1;
  mEndOfFile = false;
}

// Opens the file's demuxer and the decoder of its best stream of the type. kNoStream: it has none.
int32_t MediaFile::OpenTrack(Track& ioTrack, AVMediaType inType) {
  ioTrack.Close();
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "pattern_type", "none", 0);  // a still's name is its file, never a pattern
  AVFormatContext* format = nullptr;
  const std::string url = "file:" + mPath;
  const int opened = avformat_open_input(&format, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0)
    return opened == AVERROR(ENOENT) || opened == AVERROR(EACCES) || opened == AVERROR(EISDIR) ? static_cast<int32_t>(kImpErr_FileOpenFailed)
                                                                                               : kImpErr_NotMyFormat;
  ioTrack.mFormat = format;
  if (!IsAllowedDemuxer(format->iformat->name)) {
    ioTrack.Close();
    return kImpErr_NotMyFormat;
  }
  if (avformat_find_stream_info(format, nullptr) < 0) {
    ioTrack.Close();
    return kImpErr_BadMediaFile;
  }
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(format, inType, -1, -1, &codec, 0);
  if (stream < 0) {
    ioTrack.Close();
    return stream == AVERROR_DECODER_NOT_FOUND ? kImpErr_UnsupportedEncoding : kNoStream;
  }
  for (unsigned i = 0; i < format->nb_streams; ++i)
    format->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  ioTrack.mStream = stream;
  ioTrack.mDecoder = avcodec_alloc_context3(codec);
  ioTrack.mPacket = av_packet_alloc();
  if (!ioTrack.mDecoder || !ioTrack.mPacket) {
    ioTrack.Close();
    return kImpErr_OutOfMemory;
  }
  if (avcodec_parameters_to_context(ioTrack.mDecoder, format->streams[stream]->codecpar) < 0) {
    ioTrack.Close();
    return kImpErr_UnsupportedEncoding;
  }
  ioTrack.mDecoder->pkt_timebase = format->streams[stream]->time_base;
  ioTrack.mDecoder->thread_count = 0;
  if (avcodec_open2(ioTrack.mDecoder, codec, nullptr) < 0) {
    ioTrack.Close();
    return kImpErr_UnsupportedEncoding;
  }
  return kImpErr_None;
}

int32_t MediaFile::Open() {
  if (IsOpen()) return kImpErr_None;
  if (!mPicture) mPicture = av_frame_alloc();
  if (!mSound) mSound = av_frame_alloc();
  if (!mPicture || !mSound) return kImpErr_OutOfMemory;
  if (!mDescribed) {
    const int32_t described = DescribeAndIndex();
    if (described != kImpErr_None) Close();
    return described;
  }
  // A reopen after a quiet: the streams must be the ones described, since the host holds them.
  if (mDescription.mHasVideo) {
    if (OpenTrack(mVideo, AVMEDIA_TYPE_VIDEO) != kImpErr_None) return kImpErr_BadMediaFile;
    const AVCodecParameters* par = mVideo.mFormat->streams[mVideo.mStream]->codecpar;
    if (par->width != mDescription.mWidth || par->height != mDescription.mHeight) {
      Close();
      return kImpErr_BadMediaFile;
    }
  }
  mPicturePts = INT64_MIN;
  mPictureWhole = false;
  mAudioNext = INT64_MIN;
  mSamples.clear();
  return kImpErr_None;
}

void MediaFile::Close() {
  mVideo.Close();
  mAudio.Close();
  av_frame_free(&mPicture);
  av_frame_free(&mSound);
  mPicturePts = INT64_MIN;
  mPictureWhole = false;
  mAudioNext = INT64_MIN;
  mSamples.clear();
}

int32_t MediaFile::DescribeAndIndex() {
  Description description;
  const int32_t video = OpenTrack(mVideo, AVMEDIA_TYPE_VIDEO);
  if (video != kImpErr_None && video != kNoStream) return video;
  if (video == kImpErr_None) {
    const AVStream* stream = mVideo.mFormat->streams[mVideo.mStream];
    const AVCodecParameters* par = stream->codecpar;  // the demuxer's: good until the track reopens
    description.mHasVideo = true;
    description.mStill = IsStillDemuxer(mVideo.mFormat->iformat->name);
    description.mFrameRate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate
                                                                                             : stream->r_frame_rate;
    if (description.mStill) description.mFrameRate = AVRational{1, 1};
    if (description.mFrameRate.num <= 0 || description.mFrameRate.den <= 0) return kImpErr_BadMediaFile;
    description.mPixelAspect = stream->sample_aspect_ratio.num > 0 ? stream->sample_aspect_ratio : par->sample_aspect_ratio;
    if (description.mPixelAspect.num <= 0 || description.mPixelAspect.den <= 0) description.mPixelAspect = AVRational{0, 1};
    description.mFieldOrder = par->field_order;

    // Every frame's presentation time, from the packets alone; a decode then finds frame N by its time.
    AVPacket* packet = mVideo.mPacket;
    while (av_read_frame(mVideo.mFormat, packet) >= 0) {
      if (packet->stream_index == mVideo.mStream) {
        int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (pts == AV_NOPTS_VALUE) pts = mFramePts.empty() ? 0 : mFramePts.back() + 1;
        mFramePts.push_back(pts);
        if ((packet->flags & AV_PKT_FLAG_KEY) != 0) mKeyPts.push_back(pts);
      }
      av_packet_unref(packet);
    }
    std::sort(mFramePts.begin(), mFramePts.end());
    mFramePts.erase(std::unique(mFramePts.begin(), mFramePts.end()), mFramePts.end());
    std::sort(mKeyPts.begin(), mKeyPts.end());
    if (mFramePts.empty()) return kImpErr_BadMediaFile;
    if (mKeyPts.empty() || mKeyPts.front() > mFramePts.front()) mKeyPts.insert(mKeyPts.begin(), mFramePts.front());
    if (description.mStill) mFramePts.resize(1);
    description.mFrameCount = static_cast<int64_t>(mFramePts.size());

    // The first frame must decode: it says the picture's real format, and a file whose first frame
    // does not decode is refused rather than opened blank.
    if (OpenTrack(mVideo, AVMEDIA_TYPE_VIDEO) != kImpErr_None) return kImpErr_BadMediaFile;
    par = mVideo.mFormat->streams[mVideo.mStream]->codecpar;
    const AVFrame* first = DecodeFrame(0);
    if (!first) return kImpErr_BadMediaFile;
    description.mWidth = first->width;
    description.mHeight = first->height;
    description.mPixelFormat = static_cast<AVPixelFormat>(first->format);
    description.mColorRange = first->color_range;
    description.mColorSpace = first->colorspace;
    if (description.mWidth <= 0 || description.mHeight <= 0 || description.mWidth > kMaxDimension ||
        description.mHeight > kMaxDimension || par->width != first->width || par->height != first->height)
      return kImpErr_BadMediaFile;
    const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(description.mPixelFormat);
    if (!pixels) return kImpErr_UnsupportedEncoding;
    description.mAlpha = (pixels->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
  }

  const int32_t audio = OpenTrack(mAudio, AVMEDIA_TYPE_AUDIO);
  if (audio == kImpErr_None) {
    const AVStream* stream = mAudio.mFormat->streams[mAudio.mStream];
    const AVCodecParameters* par = stream->codecpar;
    if (par->ch_layout.nb_channels > 0 && par->ch_layout.nb_channels <= kMaxChannels && par->sample_rate > 0 &&
        NextAudioFrame()) {
      description.mHasAudio = true;
      description.mChannels = par->ch_layout.nb_channels;
      description.mSampleRate = par->sample_rate;
      description.mSampleFormat = static_cast<AVSampleFormat>(mSound->format);
      mFirstAudioPts = TimestampOf(mSound) != AV_NOPTS_VALUE ? TimestampOf(mSound) : 0;
      const AVRational rate{1, par->sample_rate};
      if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        description.mAudioSamples = av_rescale_q(stream->duration, stream->time_base, rate);
      else if (mAudio.mFormat->duration > 0)
        description.mAudioSamples = av_rescale_q(mAudio.mFormat->duration, AV_TIME_BASE_Q, rate);
    }
    mAudio.Close();  // opened again at the first read
    mAudioNext = INT64_MIN;
  } else if (audio != kNoStream && !description.mHasVideo) {
    return audio;
  }
  if (!description.mHasVideo && !description.mHasAudio) return kImpErr_BadMediaFile;
  mDescription = description;
  mDescribed = true;
  return kImpErr_None;
}

int64_t MediaFile::FrameAt(int64_t inTicks) const {
  if (mDescription.mStill || inTicks <= 0) return 0;
  // A thousandth of a frame of slack: the host's frame times are rounded to ticks.
  const __int128 scaled = static_cast<__int128>(inTicks) * mDescription.mFrameRate.num * 1000 +
                          static_cast<__int128>(kTicksPerSecond) * mDescription.mFrameRate.den;
  return static_cast<int64_t>(scaled / (static_cast<__int128>(kTicksPerSecond) * mDescription.mFrameRate.den * 1000));
}

bool MediaFile::SeekVideo(int64_t inPts) {
  mPicturePts = INT64_MIN;
  mPictureWhole = false;
  if (av_seek_frame(mVideo.mFormat, mVideo.mStream, inPts, AVSEEK_FLAG_BACKWARD) < 0) {
    // A demuxer that cannot seek starts over.
    if (OpenTrack(mVideo, AVMEDIA_TYPE_VIDEO) != kImpErr_None) return false;
    return true;
  }
  avcodec_flush_buffers(mVideo.mDecoder);
  mVideo.mEndOfFile = false;
  return true;
}

bool MediaFile::NextVideoFrame() {
  if (!mVideo.NextFrame(mPicture)) {
    mPicturePts = INT64_MIN;
    return false;
  }
  const int64_t pts = TimestampOf(mPicture);
  mPicturePts = pts != AV_NOPTS_VALUE ? pts : mPicturePts == INT64_MIN ? mFramePts.front() : mPicturePts + 1;
  return true;
}

const AVFrame* MediaFile::DecodeFrame(int64_t inFrame) {
  if (mFramePts.empty() || !mVideo.mFormat || !mPicture) return nullptr;
  const size_t index = static_cast<size_t>(std::clamp<int64_t>(inFrame, 0, static_cast<int64_t>(mFramePts.size()) - 1));
  const int64_t target = mFramePts[index];
  if (mPictureWhole && mPicturePts == target) return mPicture;
  auto key = std::upper_bound(mKeyPts.begin(), mKeyPts.end(), target);
  if (key != mKeyPts.begin()) --key;
  // Decoding on reaches any later frame; it is the shorter way when the decoder is past the frame's key
  // frame, or close before the frame (a seek empties the decoder's threads, which refill frames ahead).
  const auto decoded = std::lower_bound(mFramePts.begin(), mFramePts.end(), mPicturePts);
  const bool goOn = mPicturePts != INT64_MIN && mPicturePts < target &&
                    (*key <= mPicturePts || mFramePts.begin() + static_cast<ptrdiff_t>(index) - decoded <= kDecodeAheadFrames);
  bool seeked = !goOn;
  if (seeked && !SeekVideo(*key)) return nullptr;
  for (;;) {
    bool first = seeked;
    while (NextVideoFrame()) {
      // A seek that landed past the frame starts again a key frame earlier.
      if (first && mPicturePts > target && key != mKeyPts.begin()) break;
      first = false;
      if (mPicturePts >= target) {
        mPictureWhole = true;
        return mPicture;
      }
    }
    if (mPicturePts == INT64_MIN || key == mKeyPts.begin()) break;
    --key;
    if (!SeekVideo(*key)) break;
    seeked = true;
  }
  mPictureWhole = false;
  return nullptr;
}

int64_t MediaFile::SampleOf(int64_t inPts) const {
  const AVStream* stream = mAudio.mFormat->streams[mAudio.mStream];
  return av_rescale_q(inPts - mFirstAudioPts, stream->time_base, AVRational{1, mDescription.mSampleRate});
}

bool MediaFile::NextAudioFrame() { return mAudio.NextFrame(mSound); }

// Leaves the decoder where its next frame lies at or before the position, with nothing buffered.
bool MediaFile::SeekAudio(int64_t inPosition) {
  mSamples.assign(static_cast<size_t>(mDescription.mChannels), {});
  mAudioNext = INT64_MIN;
  const int64_t from = inPosition - kAudioPrerollSamples;
  if (from <= 0 || !mAudio.mFormat) {
    if (OpenTrack(mAudio, AVMEDIA_TYPE_AUDIO) != kImpErr_None) return false;
    mAudioNext = 0;
    if (from <= 0) return true;
    mAudioNext = INT64_MIN;
  }
  const AVStream* stream = mAudio.mFormat->streams[mAudio.mStream];
  const int64_t pts = mFirstAudioPts + av_rescale_q(from, AVRational{1, mDescription.mSampleRate}, stream->time_base);
  if (av_seek_frame(mAudio.mFormat, mAudio.mStream, pts, AVSEEK_FLAG_BACKWARD) < 0) {
    if (OpenTrack(mAudio, AVMEDIA_TYPE_AUDIO) != kImpErr_None) return false;
    mAudioNext = 0;
    return true;
  }
  avcodec_flush_buffers(mAudio.mDecoder);
  mAudio.mEndOfFile = false;
  return true;
}

int32_t MediaFile::ReadAudio(int64_t inPosition, uint32_t inCount, float* const* outChannels) {
  const size_t channels = static_cast<size_t>(mDescription.mChannels);
  for (size_t c = 0; c < channels; ++c)
    if (outChannels[c]) std::fill(outChannels[c], outChannels[c] + inCount, 0.0f);
  if (!mDescription.mHasAudio) return kImpErr_Unsupported;
  const int64_t from = std::max<int64_t>(inPosition, 0);
  const int64_t to = std::min<int64_t>(inPosition + inCount, mDescription.mAudioSamples);
  if (from >= to) return kImpErr_None;

  if (mSamples.size() != channels) mSamples.assign(channels, {});
  const int64_t buffered = mSamplesStart + static_cast<int64_t>(mSamples[0].size());
  const bool goOn = mAudio.mFormat && mAudioNext != INT64_MIN && from >= mSamplesStart &&
                    from <= buffered + kAudioContinueSamples;
  if (!goOn && !SeekAudio(from)) return kImpErr_BadMediaFile;

  while (mSamples[0].empty() || mSamplesStart + static_cast<int64_t>(mSamples[0].size()) < to) {
    if (!NextAudioFrame()) break;
    const int64_t pts = TimestampOf(mSound);
    // After a seek the frame's time says where it lies; after that frames follow one another.
    int64_t start = mAudioNext;
    if (start == INT64_MIN) start = pts != AV_NOPTS_VALUE ? SampleOf(pts) : 0;
    if (mSamples[0].empty()) mSamplesStart = start;
    const int count = mSound->nb_samples;
    const AVSampleFormat format = static_cast<AVSampleFormat>(mSound->format);
    const int frameChannels = mSound->ch_layout.nb_channels;
    for (size_t c = 0; c < channels; ++c) {
      std::vector<float>& plane = mSamples[c];
      for (int i = 0; i < count; ++i)
        plane.push_back(static_cast<int>(c) < frameChannels ? SampleAt(mSound, format, static_cast<int>(c), i, frameChannels) : 0.0f);
    }
    mAudioNext = start + count;
    // Keep only what a read that goes on needs.
    if (mSamplesStart < from) {
      const size_t drop = static_cast<size_t>(std::min<int64_t>(from - mSamplesStart, static_cast<int64_t>(mSamples[0].size())));
      for (std::vector<float>& plane : mSamples) plane.erase(plane.begin(), plane.begin() + static_cast<ptrdiff_t>(drop));
      mSamplesStart += static_cast<int64_t>(drop);
    }
  }
  const int64_t first = std::max(from, mSamplesStart);
  const int64_t last = std::min(to, mSamplesStart + static_cast<int64_t>(mSamples[0].size()));
  for (size_t c = 0; c < channels; ++c) {
    if (!outChannels[c]) continue;
    for (int64_t s = first; s < last; ++s)
      outChannels[c][s - inPosition] = mSamples[c][static_cast<size_t>(s - mSamplesStart)];
  }
  return kImpErr_None;
}

}  // namespace ffimport
