/*
 * Checks that a file is one of a few listed containers, describes its audio and video streams, and
 * decodes single pictures or runs of samples from them. DescribeFile reads through the file once
 * and leaves sorted frame and key frame times in the FileDescription. A StreamReader shares that
 * description, opens its own demuxer and decoder at its first read, and turns a frame number or
 * sample position into a timestamp to decode towards. Both read paths go on from the decoder's
 * present position when that is near enough and otherwise seek back and decode forward. That
 * position lives in mFramePts for video and in mNext and mSamplesStart for audio, so whatever
 * moves the demuxer must reset them.
 */
#include "FFmpegMediaReader.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "wrenfold/plugin/WrenfoldMediaImporter.h"

namespace ffmedia {
namespace {

// The containers the module reads. Nothing else is opened, so a playlist or a format that reads
// further files or addresses is never followed.
constexpr const char* kDemuxers[] = {"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "avi", "wav", "aiff", "flac"};
// Has to name the same demuxers as kDemuxers. FFmpeg applies this list while opening and IsListed
// applies the other one, so a format added to just one of them is still refused.
constexpr const char* kDemuxerWhitelist = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,wav,aiff,flac";
constexpr size_t kProbeBytes = 1 << 16;
// More channels than a record can label are refused as a damaged header.
constexpr int32_t kMaxChannels = 16;
constexpr int32_t kMaxSampleRate = 768000;
// Audio decoded ahead of the wanted sample after a seek, so the decoder's overlap is that of a decode
// from the start; and how far past the decoded samples a read goes on decoding rather than seeking.
constexpr int64_t kAudioPreroll = 8192;
constexpr int64_t kAudioGoOn = 48000;
// Frames a decode goes on through rather than seek.
constexpr ptrdiff_t kVideoGoOn = 16;
// Flags the tests repeat with ffmpeg's own -sws_flags, so the two conversions meet within a level.
constexpr int kScaleFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;

// FFmpeg names a demuxer by its whole alias list, so "mov,mp4,m4a,3gp,3g2,mj2" is compared as one
// string and "mp4" alone does not match. A null name is not listed.
bool IsListed(const char* inName) {
  return inName && std::any_of(std::begin(kDemuxers), std::end(kDemuxers),
                               [&](const char* name) { return std::strcmp(name, inName) == 0; });
}

int32_t OpenDemuxer(const std::string& inPath, AVFormatContext** outFormat) {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", kDemuxerWhitelist, 0);
  AVFormatContext* format = nullptr;
  const std::string url = "file:" + inPath;  // a name with a colon is still a file
  const int opened = avformat_open_input(&format, url.c_str(), nullptr, &options);
  // avformat_open_input leaves the options it did not use in the dictionary, so it is freed
  // whether or not the open worked. A failed open has already freed the format context, which is
  // why the next line returns without closing anything.
  av_dict_free(&options);
  if (opened < 0) return kMIResult_Error;
  if (!IsListed(format->iformat->name)) {
    avformat_close_input(&format);
    return kMIResult_Unsupported;
  }
  *outFormat = format;
  return kMIResult_None;
}

// The product is taken in 128 bits because 64 would overflow at about 36 million units, some ten
// hours of milliseconds. A value of 1500 in base 1/1000 gives 381024000000 ticks. The division
// drops any fraction, and a base without a positive denominator gives 0.
int64_t ToTicks(int64_t inValue, AVRational inBase) {
  if (inBase.den <= 0) return 0;
  return static_cast<int64_t>(static_cast<__int128>(inValue) * inBase.num * kTicksPerSecond / inBase.den);
}

// Can still return AV_NOPTS_VALUE when the frame carries neither time, so callers test for it
// before doing arithmetic.
int64_t TimeOf(const AVFrame* inFrame) {
  return inFrame->best_effort_timestamp != AV_NOPTS_VALUE ? inFrame->best_effort_timestamp : inFrame->pts;
}

// Going through the packed format lets planar and interleaved layouts share one case. It describes
// the stored samples only; reads deliver floats whatever the type.
uint32_t SampleTypeOf(const AVCodecParameters* inCodec) {
  switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(inCodec->format))) {
    case AV_SAMPLE_FMT_U8: return kImpSample_Int8;
    case AV_SAMPLE_FMT_S16: return kImpSample_Int16;
    // FFmpeg decodes 24-bit audio into 32-bit samples, so only the raw bit count tells the two
    // apart.
    case AV_SAMPLE_FMT_S32: return inCodec->bits_per_raw_sample == 24 ? kImpSample_Int24 : kImpSample_Int32;
    case AV_SAMPLE_FMT_DBL: return kImpSample_Float64;
    default: return kImpSample_Float32;
  }
}

// The stream's description from its header; kMIResult_Unsupported leaves a stream out.
int32_t DescribeStream(const AVFormatContext* inFormat, const AVStream* inStream, StreamDescription& outStream) {
  const AVCodecParameters* codec = inStream->codecpar;
  if (!avcodec_find_decoder(codec->codec_id)) return kMIResult_Unsupported;
  outStream.mFileIndex = inStream->index;
  outStream.mAudio = codec->codec_type == AVMEDIA_TYPE_AUDIO;
  outStream.mCodec = avcodec_get_name(codec->codec_id);
  outStream.mTimeBase = inStream->time_base;
  // Containers that time only the whole file (Matroska) give the file's duration to each stream.
  int64_t duration = inStream->duration;
  AVRational base = inStream->time_base;
  if (duration == AV_NOPTS_VALUE || duration <= 0) {
    // The container's duration counts in AV_TIME_BASE units rather than the stream's, so the base
    // has to change together with the value.
    duration = inFormat->duration;
    base = AV_TIME_BASE_Q;
  }
  outStream.mHasDuration = duration != AV_NOPTS_VALUE && duration > 0;
  if (outStream.mHasDuration) outStream.mDurationTicks = ToTicks(duration, base);
  if (outStream.mAudio) {
    outStream.mChannels = codec->ch_layout.nb_channels;
    outStream.mSampleRate = codec->sample_rate;
    // An error here, unlike kMIResult_Unsupported, makes DescribeFile fail the whole file. Past
    // this check the rate can be used as a divisor and the channel count as a size.
    if (outStream.mChannels <= 0 || outStream.mChannels > kMaxChannels || outStream.mSampleRate <= 0 ||
        outStream.mSampleRate > kMaxSampleRate)
      return kMIResult_Error;
    outStream.mSampleType = SampleTypeOf(codec);
    // The length in samples comes from the declared duration, not from decoding: 2500000
    // microseconds at 48000 Hz give 120000 samples. ReadAudio clamps to it and reports an error
    // when the file holds fewer.
    if (outStream.mHasDuration) outStream.mLength = av_rescale_q(duration, base, AVRational{1, outStream.mSampleRate});
    return kMIResult_None;
  }
  outStream.mWidth = codec->width;
  outStream.mHeight = codec->height;
  if (outStream.mWidth <= 0 || outStream.mHeight <= 0 || outStream.mWidth > kMaxDimension ||
      outStream.mHeight > kMaxDimension)
    return kMIResult_Error;
  const AVRational average = inStream->avg_frame_rate;
  // The average rate is preferred and r_frame_rate is used when the average is unknown. A stream
  // with neither is an error, since IndexVideo may divide by the rate's numerator.
  outStream.mFrameRate = average.num > 0 && average.den > 0 ? average : inStream->r_frame_rate;
  if (outStream.mFrameRate.num <= 0 || outStream.mFrameRate.den <= 0) return kMIResult_Error;
  outStream.mPixelAspect = inStream->sample_aspect_ratio.num > 0 ? inStream->sample_aspect_ratio : codec->sample_aspect_ratio;
  if (outStream.mPixelAspect.num <= 0 || outStream.mPixelAspect.den <= 0) outStream.mPixelAspect = AVRational{0, 1};
  outStream.mFieldOrder = codec->field_order;
  const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(codec->format));
  outStream.mAlpha = pixels && (pixels->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
  return kMIResult_None;
}

// Every video frame's time from the packets alone, so a decode finds frame N by its time.
int32_t IndexVideo(AVFormatContext* inFormat, FileDescription& ioFile) {
  // Maps a packet's stream index to its description; audio and left out streams stay null and
  // their packets are skipped. The entries point into mStreams, so that vector must not grow while
  // they are in use.
  std::vector<StreamDescription*> byIndex(inFormat->nb_streams, nullptr);
  for (StreamDescription& stream : ioFile.mStreams)
    if (!stream.mAudio) byIndex[static_cast<size_t>(stream.mFileIndex)] = &stream;
  AVPacket* packet = av_packet_alloc();
  if (!packet) return kMIResult_OutOfMemory;
  // Runs the demuxer to its end without decoding, so the context cannot be read again without a
  // seek. A read error ends the loop just as the end of the file does, keeping the frames found so
  // far.
  while (av_read_frame(inFormat, packet) >= 0) {
    StreamDescription* stream =
        packet->stream_index >= 0 && static_cast<size_t>(packet->stream_index) < byIndex.size() ? byIndex[static_cast<size_t>(packet->stream_index)] : nullptr;
    if (stream) {
      int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      // With no time at all, a packet is placed one unit after the packet before it, which keeps
      // it distinct in the list.
      if (pts == AV_NOPTS_VALUE) pts = stream->mFramePts.empty() ? 0 : stream->mFramePts.back() + 1;
      stream->mFramePts.push_back(pts);
      if ((packet->flags & AV_PKT_FLAG_KEY) != 0) stream->mKeyPts.push_back(pts);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  for (StreamDescription& stream : ioFile.mStreams) {
    if (stream.mAudio) continue;
    // Packets come in decoding order, so times such as 0, 3, 1, 2 must be sorted before position N
    // in the list can mean the Nth picture shown. The binary searches in FindFrame rely on this
    // order too.
    std::sort(stream.mFramePts.begin(), stream.mFramePts.end());
    // Frames are found by time, so two entries with the same time would be two numbers for one
    // picture.
    stream.mFramePts.erase(std::unique(stream.mFramePts.begin(), stream.mFramePts.end()), stream.mFramePts.end());
    std::sort(stream.mKeyPts.begin(), stream.mKeyPts.end());
    if (stream.mFramePts.empty()) return kMIResult_Error;
    // Ensures that a key time exists at or before the first frame, so FindFrame has a place to
    // seek to for any target. If frames start at 0 and the first key is at 10, 0 is put in front
    // and the order holds.
    if (stream.mKeyPts.empty() || stream.mKeyPts.front() > stream.mFramePts.front())
      stream.mKeyPts.insert(stream.mKeyPts.begin(), stream.mFramePts.front());
    stream.mLength = static_cast<int64_t>(stream.mFramePts.size());
    if (!stream.mHasDuration) {
      stream.mHasDuration = true;
      // Frames times seconds per frame: 300 frames at 30000/1001 make 300300/30000, or 10.01
      // seconds.
      stream.mDurationTicks = ToTicks(stream.mLength * stream.mFrameRate.den, AVRational{1, stream.mFrameRate.num});
    }
  }
  return kMIResult_None;
}

// A sample of a decoded frame as a float, as FFmpeg's own conversions give it.
float SampleOf(const AVFrame* inFrame, int inChannel, int inIndex) {
  const AVSampleFormat format = static_cast<AVSampleFormat>(inFrame->format);
  const int channels = inFrame->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  // Planar audio has one pointer per channel, while interleaved audio has all channels behind the
  // first. extended_data also reaches channels beyond the eight that data can hold.
  const uint8_t* plane = inFrame->extended_data[planar ? inChannel : 0];
  // In interleaved stereo, sample 10 of channel 1 is at 10 * 2 + 1 = 21.
  const size_t at = static_cast<size_t>(planar ? inIndex : inIndex * channels + inChannel);
  switch (av_get_packed_sample_fmt(format)) {
    // Unsigned bytes are centred on 128, so 0 becomes -1.0 and 255 becomes 127/128. The signed
    // formats below are scaled by their own full range in the same way.
    case AV_SAMPLE_FMT_U8: return (static_cast<int>(plane[at]) - 0x80) * (1.0f / (1 << 7));
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(plane)[at] * (1.0f / (1 << 15));
    case AV_SAMPLE_FMT_S32: return static_cast<float>(reinterpret_cast<const int32_t*>(plane)[at]) * (1.0f / (1U << 31));
    case AV_SAMPLE_FMT_S64:
      return static_cast<float>(reinterpret_cast<const int64_t*>(plane)[at]) * (1.0f / static_cast<float>(UINT64_C(1) << 63));
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(plane)[at];
    case AV_SAMPLE_FMT_DBL: return static_cast<float>(reinterpret_cast<const double*>(plane)[at]);
    default: return 0.0f;
  }
}

}  // namespace

int32_t ProbeFile(const std::string& inPath) {
  struct stat status {};
  // Pipes, devices and folders are turned away before the open, which could otherwise block on a
  // pipe.
  if (::stat(inPath.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return kMIResult_Unsupported;
  std::ifstream in(inPath, std::ios::binary);
  // FFmpeg's probing may read past the data it is given and requires AVPROBE_PADDING_SIZE zero
  // bytes there. buf_size below counts only the bytes read, not this padding.
  std::vector<unsigned char> head(kProbeBytes + AVPROBE_PADDING_SIZE, 0);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(kProbeBytes));
  // A file shorter than kProbeBytes puts the stream in a failed state although its bytes arrived,
  // so the count decides and not the stream's state.
  const std::streamsize got = in.gcount();
  if (got <= 0) return kMIResult_Unsupported;
  // The content alone decides; a name's extension does not make a file of the format.
  AVProbeData probe{};
  probe.filename = "";
  probe.buf = head.data();
  probe.buf_size = static_cast<int>(got);
  int score = 0;
  const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
  // A score at or below AVPROBE_SCORE_RETRY means the match is too weak to rely on, so such a file
  // is declined even if the format is listed.
  return format && score > AVPROBE_SCORE_RETRY && IsListed(format->name) ? kMIResult_None : kMIResult_Unsupported;
}

int32_t DescribeFile(const std::string& inPath, FileDescription& outFile) {
  AVFormatContext* format = nullptr;
  int32_t result = OpenDemuxer(inPath, &format);
  if (result != kMIResult_None) return result;
  FileDescription file;
  file.mPath = inPath;
  // From here on failures are kept in result rather than returned, so that each path reaches the
  // close below. outFile is assigned only on success and otherwise keeps what it held.
  if (avformat_find_stream_info(format, nullptr) < 0) result = kMIResult_Error;
  for (unsigned i = 0; result == kMIResult_None && i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    const AVMediaType type = stream->codecpar->codec_type;
    // Cover art appears as a video stream with the attached picture flag; it is a still, not
    // footage, and is passed over.
    const bool picture = type == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
    if (!picture && type != AVMEDIA_TYPE_AUDIO) continue;
    StreamDescription description;
    const int32_t described = DescribeStream(format, stream, description);
    if (described == kMIResult_None) file.mStreams.push_back(std::move(description));
    else if (described != kMIResult_Unsupported) result = described;
  }
  if (result == kMIResult_None && file.mStreams.empty()) result = kMIResult_Unsupported;
  // Comes last because indexing uses up the demuxer's packets, and it needs the stream list
  // complete.
  if (result == kMIResult_None) result = IndexVideo(format, file);
  avformat_close_input(&format);
  if (result == kMIResult_None) outFile = std::move(file);
  return result;
}

// mStream refers into the description that mFile keeps alive, so mFile must stay declared before
// it. A stream index out of range throws from at(). No file is opened until the first read.
StreamReader::StreamReader(std::shared_ptr<const FileDescription> inFile, size_t inStream)
    : mFile(std::move(inFile)), mStream(mFile->mStreams.at(inStream)) {}

StreamReader::~StreamReader() {
  Close();
  sws_freeContext(mScaler);
}

// The FFmpeg free calls accept null and set their pointers to null, so this also works on a
// half-finished Open. The scaler is kept, since it does not depend on the open file and can serve
// after a reopen.
void StreamReader::Close() {
  avcodec_free_context(&mDecoder);
  avformat_close_input(&mFormat);
  av_packet_free(&mPacket);
  av_frame_free(&mFrame);
  mDraining = false;
  mFramePts = INT64_MIN;
  mSamples.clear();
  mNext = INT64_MIN;
}

// Also serves as the fallback when a seek fails, since it puts the decoder back at the start of
// the file. On failure everything is closed again, so mFormat is null and a later read tries
// afresh.
int32_t StreamReader::Open() {
  Close();
  int32_t result = OpenDemuxer(mFile->mPath, &mFormat);
  if (result != kMIResult_None) return result;
  const int index = mStream.mFileIndex;
  // The index was found in an earlier open and the file may have changed since, so it is checked
  // again before use.
  if (avformat_find_stream_info(mFormat, nullptr) < 0 || index < 0 || static_cast<unsigned>(index) >= mFormat->nb_streams) {
    Close();
    return kMIResult_Error;
  }
  for (unsigned i = 0; i < mFormat->nb_streams; ++i)
    mFormat->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  const AVCodecParameters* codec = mFormat->streams[index]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(codec->codec_id);
  mDecoder = decoder ? avcodec_alloc_context3(decoder) : nullptr;
  mPacket = av_packet_alloc();
  mFrame = av_frame_alloc();
  if (!mDecoder || !mPacket || !mFrame) {
    Close();
    return kMIResult_OutOfMemory;
  }
  mDecoder->pkt_timebase = mFormat->streams[index]->time_base;
  mDecoder->thread_count = 1;  // the module's workers are the threads
  if (avcodec_parameters_to_context(mDecoder, codec) < 0 || avcodec_open2(mDecoder, decoder, nullptr) < 0) {
    Close();
    return kMIResult_Error;
  }
  if (!mStream.mAudio) return kMIResult_None;
  // Sample 0 is where a decode from the start begins; every later position counts from its time.
  mSamples.assign(static_cast<size_t>(mStream.mChannels), {});
  if (!Decode()) return kMIResult_None;  // a stream without samples reads as silence
  mFirstPts = TimeOf(mFrame) != AV_NOPTS_VALUE ? TimeOf(mFrame) : 0;
  // Set before the samples are kept, so the first decoded block lands at position 0 instead of
  // being placed by its timestamp.
  mNext = 0;
  KeepDecodedSamples();
  return kMIResult_None;
}

// Asks the decoder for a frame first and feeds it one more packet of this stream whenever it
// answers EAGAIN. At the end of the file it sends a null packet once, which makes the decoder give
// up the frames it still holds, and then returns false when those are gone.
bool StreamReader::Decode() {
  for (;;) {
    const int received = avcodec_receive_frame(mDecoder, mFrame);
    if (received == 0) return true;
    if (received != AVERROR(EAGAIN) || mDraining) return false;
    int read = av_read_frame(mFormat, mPacket);
    for (; read >= 0 && mPacket->stream_index != mStream.mFileIndex; read = av_read_frame(mFormat, mPacket))
      av_packet_unref(mPacket);
    mDraining = read < 0;
    // A damaged packet is passed over: the frames after it may still decode.
    avcodec_send_packet(mDecoder, mDraining ? nullptr : mPacket);
    av_packet_unref(mPacket);
  }
}

// Lands at or before inPts where the container allows it, so callers must decode forward to what
// they want. The flush discards frames from the old position and lets a drained decoder accept
// packets again; mDraining has to be cleared with it.
bool StreamReader::SeekTo(int64_t inPts) {
  mFramePts = INT64_MIN;
  if (av_seek_frame(mFormat, mStream.mFileIndex, inPts, AVSEEK_FLAG_BACKWARD) < 0) return Open() == kMIResult_None;
  avcodec_flush_buffers(mDecoder);
  mDraining = false;
  return true;
}

const AVFrame* StreamReader::FindFrame(int64_t inFrame, const CancelFlag& inCancel, int32_t& outResult) {
  outResult = kMIResult_Error;
  const std::vector<int64_t>& frames = mStream.mFramePts;
  // The frame list is never empty here, because IndexVideo refuses a video stream without frames;
  // the clamp therefore has a valid upper end.
  const size_t index = static_cast<size_t>(std::clamp<int64_t>(inFrame, 0, static_cast<int64_t>(frames.size()) - 1));
  const int64_t target = frames[index];
  // Asking for the same frame again, perhaps at another size, reuses the decoded picture.
  if (mFramePts == target) {
    outResult = kMIResult_None;
    return mFrame;
  }
  // Finds the last key frame at or before the target. With keys 0, 48 and 96 and a target of 60,
  // upper_bound gives 96 and the step back gives 48.
  auto key = std::upper_bound(mStream.mKeyPts.begin(), mStream.mKeyPts.end(), target);
  if (key != mStream.mKeyPts.begin()) --key;
  // Decoding on reaches any later frame; it is the shorter way past the frame's key frame or close before it.
  const auto decoded = std::lower_bound(frames.begin(), frames.end(), mFramePts);
  // With times equal to frame numbers and keys at 0, 48 and 96: from 50 to 60 it goes on, as key
  // 48 is already behind; from 40 to 52 it goes on, as 12 frames is within kVideoGoOn; from 10 to
  // 60 it seeks to 48.
  const bool goOn = mFramePts != INT64_MIN && mFramePts < target &&
                    (*key <= mFramePts || frames.begin() + static_cast<ptrdiff_t>(index) - decoded <= kVideoGoOn);
  bool seeked = !goOn;
  if (seeked && !SeekTo(*key)) return nullptr;
  for (;;) {
    while (Decode()) {
      if (inCancel.load()) {
        outResult = kMIResult_Cancelled;
        // Forgets the position, so the next request seeks anew.
        mFramePts = INT64_MIN;
        return nullptr;
      }
      const int64_t pts = TimeOf(mFrame);
      // A frame without a time is taken to follow the one before by one unit, or to be the first
      // frame if nothing precedes it.
      mFramePts = pts != AV_NOPTS_VALUE ? pts : mFramePts == INT64_MIN ? frames.front() : mFramePts + 1;
      // A seek that landed past the frame starts again a key frame earlier.
      if (seeked && mFramePts > target && key != mStream.mKeyPts.begin()) break;
      seeked = false;
      // A target that did not decode is answered by the next frame that did, and mFramePts then
      // holds that frame's own time.
      if (mFramePts >= target) {
        outResult = kMIResult_None;
        return mFrame;
      }
    }
    // Reached when a seek landed too late or decoding ended before the target. Each round steps
    // back one key frame, so the loop ends at the first key at the latest, with outResult still
    // the error set at the top.
    if (key == mStream.mKeyPts.begin() || !SeekTo(*--key)) break;
    seeked = true;
  }
  mFramePts = INT64_MIN;
  return nullptr;
}

int32_t StreamReader::ReadFrame(int64_t inFrame, int32_t inWidth, int32_t inHeight, char* outPixels, int32_t inRowBytes,
                                const CancelFlag& inCancel) {
  if (mStream.mAudio || inWidth <= 0 || inHeight <= 0 || inWidth > kMaxDimension || inHeight > kMaxDimension ||
      !outPixels || inRowBytes < inWidth * 4)
    return kMIResult_Error;
  if (!mFormat) {
    const int32_t opened = Open();
    if (opened != kMIResult_None) return opened;
  }
  int32_t result = kMIResult_None;
  const AVFrame* picture = FindFrame(inFrame, inCancel, result);
  if (!picture) return result;
  const AVPixelFormat source = static_cast<AVPixelFormat>(picture->format);
  // Reuses the context while sizes and formats stay the same, and otherwise frees it and makes
  // another. Assigning the result back is needed, as the old pointer may no longer be valid.
  mScaler = sws_getCachedContext(mScaler, picture->width, picture->height, source, inWidth, inHeight, AV_PIX_FMT_BGRA,
                                 kScaleFlags, nullptr, nullptr, nullptr);
  if (!mScaler) return kMIResult_Unsupported;
  const int space = picture->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : picture->colorspace;
  const bool jpeg = source == AV_PIX_FMT_YUVJ420P || source == AV_PIX_FMT_YUVJ422P || source == AV_PIX_FMT_YUVJ444P;
  const int fullRange = picture->color_range == AVCOL_RANGE_JPEG || jpeg ? 1 : 0;
  // Set on each read, because a reused context may carry the matrix or range of an earlier
  // picture. The output is full range; 0 leaves brightness alone, and 1 << 16 is 1.0 in 16.16
  // fixed point for contrast and saturation.
  sws_setColorspaceDetails(mScaler, sws_getCoefficients(space), fullRange, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                           1 << 16, 1 << 16);
  uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(outPixels), nullptr, nullptr, nullptr};
  const int strides[4] = {inRowBytes, 0, 0, 0};
  if (sws_scale(mScaler, picture->data, picture->linesize, 0, picture->height, planes, strides) != inHeight)
    return kMIResult_Error;
  return kMIResult_None;
}

void StreamReader::KeepDecodedSamples() {
  const int64_t pts = TimeOf(mFrame);
  // Blocks that follow one another are placed by counting samples, so rounded timestamps cannot
  // open gaps or overlaps. Only after a seek, when mNext is INT64_MIN, does the frame's time
  // decide: one second past mFirstPts is sample 48000 at 48000 Hz.
  int64_t start = mNext;
  if (start == INT64_MIN)
    start = pts != AV_NOPTS_VALUE
                ? av_rescale_q(pts - mFirstPts, mStream.mTimeBase, AVRational{1, mStream.mSampleRate})
                : 0;
  if (mSamples[0].empty()) mSamplesStart = start;
  const int count = mFrame->nb_samples;
  const int channels = mFrame->ch_layout.nb_channels;
  for (size_t c = 0; c < mSamples.size(); ++c) {
    std::vector<float>& plane = mSamples[c];
    const size_t from = plane.size();
    // Each plane grows by the same count, so they stay equally long. A channel the frame lacks is
    // left silent, and channels beyond those described are dropped.
    plane.resize(from + static_cast<size_t>(count), 0.0f);
    if (static_cast<int>(c) >= channels) continue;
    for (int i = 0; i < count; ++i) plane[from + static_cast<size_t>(i)] = SampleOf(mFrame, static_cast<int>(c), i);
  }
  mNext = start + count;
}

// Leaves the decoder where its next frame lies at or before the position.
bool StreamReader::RestartAudio(int64_t inFrom) {
  // A read from 100000 seeks to 91808. A read from 5000 would fall below 0, so the file is
  // reopened and decoded from its start instead.
  const int64_t at = inFrom - kAudioPreroll;
  if (at <= 0 || !mFormat) {
    if (Open() != kMIResult_None) return false;
    // Open has already decoded the first block and kept it, so there is nothing to seek for.
    if (at <= 0) return true;
  }
  // Empties the planes but keeps one per channel. Together with mNext unset, this makes the next
  // decoded block define where the buffer starts.
  for (std::vector<float>& plane : mSamples) plane.clear();
  mNext = INT64_MIN;
  const int64_t pts = mFirstPts + av_rescale_q(at, AVRational{1, mStream.mSampleRate}, mStream.mTimeBase);
  if (av_seek_frame(mFormat, mStream.mFileIndex, pts, AVSEEK_FLAG_BACKWARD) < 0) return Open() == kMIResult_None;
  avcodec_flush_buffers(mDecoder);
  mDraining = false;
  return true;
}

int32_t StreamReader::ReadAudio(int64_t inStart, uint32_t inCount, float* const* outChannels, const CancelFlag& inCancel) {
  const size_t channels = static_cast<size_t>(mStream.mChannels);
  // Silence is written first, so the parts outside the stream need no further work and a cancelled
  // read leaves silence behind. A null channel pointer means that channel is not wanted.
  for (size_t c = 0; c < channels; ++c)
    if (outChannels[c]) std::fill(outChannels[c], outChannels[c] + inCount, 0.0f);
  if (!mStream.mAudio) return kMIResult_Error;
  // Positions are clamped to the stream: a start of -100 with a count of 500 reads samples 0 to
  // 400, which land from output index 100 on. A range wholly outside succeeds as silence.
  const int64_t from = std::max<int64_t>(inStart, 0);
  const int64_t to = std::min<int64_t>(inStart + inCount, mStream.mLength);
  if (from >= to) return kMIResult_None;

  const int64_t buffered = mSamples.empty() || mSamples[0].empty() ? mNext : mSamplesStart + static_cast<int64_t>(mSamples[0].size());
  // Goes on when the start is not before the kept samples and at most kAudioGoOn past their end.
  // If they end at 96000, a read from 140000 decodes on, while one from 150000 restarts.
  const bool goOn = mFormat && mNext != INT64_MIN && !mSamples.empty() &&
                    (mSamples[0].empty() || from >= mSamplesStart) && from <= buffered + kAudioGoOn;
  if (!goOn && !RestartAudio(from)) return kMIResult_Error;
  if (mSamples.empty()) return kMIResult_Error;

  auto end = [&] { return mSamplesStart + static_cast<int64_t>(mSamples[0].size()); };
  while (mSamples[0].empty() || end() < to) {
    // Samples decoded so far stay in the buffer, so a later read can pick up from them.
    if (inCancel.load()) return kMIResult_Cancelled;
    if (!Decode()) break;
    KeepDecodedSamples();
    // Keep only what a read that goes on needs.
    if (mSamplesStart < from) {
      // If the buffer starts at 90000 with 1024 samples and the read starts at 91000, 1000 are
      // dropped and the buffer starts at 91000. A block wholly before the read is dropped
      // entirely, and the next one sets the start again.
      const auto drop = static_cast<ptrdiff_t>(std::min<int64_t>(from - mSamplesStart, static_cast<int64_t>(mSamples[0].size())));
      for (std::vector<float>& plane : mSamples) plane.erase(plane.begin(), plane.begin() + drop);
      mSamplesStart += drop;
    }
  }
  // Copies whatever part of the range was decoded, even when the result is then an error. The
  // buffer is left as it is, so an overlapping read can be served from it.
  const int64_t first = std::max(from, mSamplesStart);
  const int64_t last = std::min(to, end());
  for (size_t c = 0; c < channels; ++c) {
    if (!outChannels[c]) continue;
    for (int64_t s = first; s < last; ++s) outChannels[c][s - inStart] = mSamples[c][static_cast<size_t>(s - mSamplesStart)];
  }
  // Samples the stream declares that the file does not hold: a cut file.
  return first == from && last == to ? kMIResult_None : kMIResult_Error;
}

}  // namespace ffmedia
