// Decoded pictures into the host's pixel formats: video-range planar YUV straight into VUYA (chroma
// repeated; 8-bit samples as they are, deeper ones as floats), everything else through libswscale into
// BGRA of 8 or 16 bits.
#include "FFmpegPixels.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace ffimport {
namespace {

// Flags the host's comparisons can repeat with ffmpeg's own -sws_flags.
constexpr int kScaleFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;

// The YUVJ formats state full range by the format itself, so a frame may carry one without its
// color_range saying so. Both VUYADepth and MakeKPix therefore test the format beside the range.
bool IsFullRangeFormat(AVPixelFormat inFormat) {
  return inFormat == AV_PIX_FMT_YUVJ420P || inFormat == AV_PIX_FMT_YUVJ422P || inFormat == AV_PIX_FMT_YUVJ444P ||
         inFormat == AV_PIX_FMT_YUVJ440P || inFormat == AV_PIX_FMT_YUVJ411P;
}

// Planar YUV of video range, one plane per component, all of one depth: VUYA holds it as it is, in
// bytes at 8 bits and in floats above. The depth; 0 when it does not fit.
int VUYADepth(const Description& inDescription, AVColorRange inRange) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(inDescription.mPixelFormat);
  // RGB and palette entries are not YUV samples, and the packers read words in the machine's
  // little-endian order, so big-endian layouts go to libswscale.
  if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE)) != 0) return 0;
  if ((desc->flags & AV_PIX_FMT_FLAG_PLANAR) == 0 || desc->nb_components < 3) return 0;
  // The VUYA packers copy or normalise on the video-range scale only; full-range samples would
  // come out with the wrong black and white.
  if (IsFullRangeFormat(inDescription.mPixelFormat) || inRange == AVCOL_RANGE_JPEG) return 0;
  const int depth = desc->comp[0].depth;
  const int step = depth > 8 ? 2 : 1;
  // Component c must sit alone in plane c with its value in the low bits. yuv420p10le passes with
  // depth 10, step 2 and shift 0; NV12 fails because its Cb and Cr share plane 1. An alpha plane
  // is held to the same depth, since the packers read it with the same sample type.
  for (int c = 0; c < desc->nb_components; ++c)
    if (desc->comp[c].plane != c || desc->comp[c].depth != depth || desc->comp[c].step != step || desc->comp[c].shift != 0)
      return 0;
  return depth <= 16 ? depth : 0;
}

bool IsVUYA(uint32_t inFormat) {
  return inFormat == kKsPixelFormat_VUYA_4444_8u || inFormat == kKsPixelFormat_VUYA_4444_8u_709;
}

bool IsVUYAFloat(uint32_t inFormat) {
  return inFormat == kKsPixelFormat_VUYA_4444_32f || inFormat == kKsPixelFormat_VUYA_4444_32f_709;
}

// One row; the chroma step and the alpha plane's presence constants, so the loop compiles to straight
// stores: the pixels that share a chroma sample share the word's V and U bytes.
template <int kChromaShift, bool kAlpha>
void PackVUYARow(const uint8_t* inLuma, const uint8_t* inCb, const uint8_t* inCr, const uint8_t* inAlpha, int inWidth,
                 uint32_t* outRow) {
  // Pixels across that share one chroma sample: 1, 2 or 4 for shifts 0, 1 and 2.
  constexpr int kShare = 1 << kChromaShift;
  int x = 0;
  // Whole groups only, so the inner loop needs no width check. At width 5 and shift 1 this writes
  // pixels 0 to 3 and leaves pixel 4 to the loop below.
  for (int c = 0; x + kShare <= inWidth; ++c) {
    // Byte order in memory is V, U, Y, A, hence Cr in the lowest byte and Cb above it.
    const uint32_t chroma = static_cast<uint32_t>(inCr[c]) | static_cast<uint32_t>(inCb[c]) << 8;
    for (int k = 0; k < kShare; ++k, ++x) {
      const uint32_t alpha = kAlpha ? inAlpha[x] : 255u;
      outRow[x] = chroma | static_cast<uint32_t>(inLuma[x]) << 16 | alpha << 24;
    }
  }
  // The last partial group of a width that is no multiple of kShare; pixel 4 of 5 at shift 1 takes
  // chroma sample 4 >> 1 = 2.
  for (; x < inWidth; ++x) {
    const uint32_t alpha = kAlpha ? inAlpha[x] : 255u;
    outRow[x] = static_cast<uint32_t>(inCr[x >> kChromaShift]) | static_cast<uint32_t>(inCb[x >> kChromaShift]) << 8 |
                static_cast<uint32_t>(inLuma[x]) << 16 | alpha << 24;
  }
}

// Turns the run-time chroma shift into a template argument once per row, which keeps the choice
// out of the pixel loop.
template <bool kAlpha>
void PackVUYARowOf(int inChromaShift, const uint8_t* inLuma, const uint8_t* inCb, const uint8_t* inCr,
                   const uint8_t* inAlpha, int inWidth, uint32_t* outRow) {
  switch (inChromaShift) {
    case 0: PackVUYARow<0, kAlpha>(inLuma, inCb, inCr, inAlpha, inWidth, outRow); break;
    case 1: PackVUYARow<1, kAlpha>(inLuma, inCb, inCr, inAlpha, inWidth, outRow); break;
    default: PackVUYARow<2, kAlpha>(inLuma, inCb, inCr, inAlpha, inWidth, outRow); break;
  }
}

void PackVUYA(const AVFrame* inFrame, KPix* ioPix) {
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "V is the first byte of the word");
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(inFrame->format));
  // Log2 subsampling across and down: 1 and 1 for 4:2:0, 1 and 0 for 4:2:2.
  const int cw = desc->log2_chroma_w, ch = desc->log2_chroma_h;
  const bool alpha = desc->nb_components > 3;
  char* out = kpixGetPixels(ioPix);
  const int32_t rowBytes = kpixGetRowbytes(ioPix);
  for (int y = 0; y < inFrame->height; ++y) {
    const uint8_t* luma = inFrame->data[0] + static_cast<ptrdiff_t>(y) * inFrame->linesize[0];
    // With ch = 1, rows 0 and 1 both read chroma row 0: chroma is repeated, not interpolated.
    const uint8_t* cb = inFrame->data[1] + static_cast<ptrdiff_t>(y >> ch) * inFrame->linesize[1];
    const uint8_t* cr = inFrame->data[2] + static_cast<ptrdiff_t>(y >> ch) * inFrame->linesize[2];
    const uint8_t* a = alpha ? inFrame->data[3] + static_cast<ptrdiff_t>(y) * inFrame->linesize[3] : nullptr;
    auto* row = reinterpret_cast<uint32_t*>(out + static_cast<ptrdiff_t>(y) * rowBytes);
    if (a)
      PackVUYARowOf<true>(cw, luma, cb, cr, a, inFrame->width, row);
    else
      PackVUYARowOf<false>(cw, luma, cb, cr, nullptr, inFrame->width, row);
  }
}

// Deeper samples as floats of the video range: black 0 and white 1 for Y, -0.5 to 0.5 for U and V.
void PackVUYAFloat(const AVFrame* inFrame, int inDepth, KPix* ioPix) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(inFrame->format));
  const int cw = desc->log2_chroma_w, ch = desc->log2_chroma_h;
  const bool alpha = desc->nb_components > 3;
  // Scales the 8-bit levels to the depth. At 10 bits unit is 4, so black is 64 and the luma range
  // 876: code 940 gives (940 - 64) / 876 = 1. Chroma is centred on 512 with range 896, so code 960
  // gives 0.5.
  const float unit = static_cast<float>(1 << (inDepth - 8));
  const float black = 16 * unit, lumaRange = 219 * unit, center = 128 * unit, chromaRange = 224 * unit;
  // Alpha uses every code of the depth, not the video range: 1023 is opaque at 10 bits.
  const float opaque = static_cast<float>((1 << inDepth) - 1);
  char* out = kpixGetPixels(ioPix);
  const int32_t rowBytes = kpixGetRowbytes(ioPix);
  // linesize counts bytes, so the row offset is added before the cast to 16-bit samples.
  auto row16 = [&](int plane, int y) {
    return reinterpret_cast<const uint16_t*>(inFrame->data[plane] + static_cast<ptrdiff_t>(y) * inFrame->linesize[plane]);
  };
  for (int y = 0; y < inFrame->height; ++y) {
    const uint16_t* luma = row16(0, y);
    const uint16_t* cb = row16(1, y >> ch);
    const uint16_t* cr = row16(2, y >> ch);
    const uint16_t* a = alpha ? row16(3, y) : nullptr;
    float* row = reinterpret_cast<float*>(out + static_cast<ptrdiff_t>(y) * rowBytes);
    for (int x = 0; x < inFrame->width; ++x) {
      // Nothing is clamped: samples below black or above white stay as values under 0 or over 1.
      row[4 * x + 0] = (cr[x >> cw] - center) / chromaRange;
      row[4 * x + 1] = (cb[x >> cw] - center) / chromaRange;
      row[4 * x + 2] = (luma[x] - black) / lumaRange;
      row[4 * x + 3] = a ? a[x] / opaque : 1.0f;
    }
  }
}

}  // namespace

// Lists the format nearest the file's samples first, then the BGRA conversions. Range and matrix
// are parameters apart from the description. Only BT.709 selects the _709 names; an unspecified
// matrix gets the plain ones. VUYADepth decides here as in MakeKPix, so the two must stay in step.
std::vector<uint32_t> PixelFormatsFor(const Description& inDescription, AVColorRange inRange, AVColorSpace inSpace) {
  const bool bt709 = inSpace == AVCOL_SPC_BT709;
  const int vuya = VUYADepth(inDescription, inRange);
  if (vuya == 8)
    return {bt709 ? kKsPixelFormat_VUYA_4444_8u_709 : kKsPixelFormat_VUYA_4444_8u, kKsPixelFormat_BGRA_4444_8u};
  if (vuya > 8)
    return {bt709 ? kKsPixelFormat_VUYA_4444_32f_709 : kKsPixelFormat_VUYA_4444_32f, kKsPixelFormat_BGRA_4444_16u,
            kKsPixelFormat_BGRA_4444_8u};
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(inDescription.mPixelFormat);
  // Deep pictures that VUYA cannot hold, such as full-range 10-bit, still get 16-bit BGRA first.
  if (desc && desc->comp[0].depth > 8) return {kKsPixelFormat_BGRA_4444_16u, kKsPixelFormat_BGRA_4444_8u};
  return {kKsPixelFormat_BGRA_4444_8u};
}

// sws_freeContext accepts null, so a Scaler that never converted anything is fine.
Scaler::~Scaler() { sws_freeContext(mContext); }

// On success the caller receives the new KPix; on failure outPix stays null and any KPix made here
// is disposed of.
int32_t MakeKPix(const Description& inDescription, const AVFrame* inFrame, uint32_t inFormat, int32_t inWidth,
                 int32_t inHeight, Scaler& ioScaler, KPix** outPix) {
  *outPix = nullptr;
  // Each side defaults by itself: 960 by 0 from a 1920 by 1080 frame gives 960 by 1080, with no
  // aspect kept.
  if (inWidth <= 0) inWidth = inFrame->width;
  if (inHeight <= 0) inHeight = inFrame->height;
  AVPixelFormat target = AV_PIX_FMT_NONE;
  if (inFormat == kKsPixelFormat_BGRA_4444_8u)
    target = AV_PIX_FMT_BGRA;
  else if (inFormat == kKsPixelFormat_BGRA_4444_16u)
    target = AV_PIX_FMT_BGRA64LE;
  // VUYA is the picture's own samples: only in its size, and only from the samples it holds.
  const int depth = target == AV_PIX_FMT_NONE ? VUYADepth(inDescription, inFrame->color_range) : 0;
  // Also catches formats that are neither BGRA nor VUYA. Byte VUYA needs depth 8 and float VUYA a
  // deeper picture; neither is converted into the other.
  if (target == AV_PIX_FMT_NONE && (inWidth != inFrame->width || inHeight != inFrame->height || depth == 0 ||
                                    (depth == 8 ? !IsVUYA(inFormat) : !IsVUYAFloat(inFormat))))
    return kImpErr_Unsupported;

  KPix* pix = nullptr;
  if (kpixNew(inWidth, inHeight, inFormat, &pix) != kKsPixErr_None || !pix) return kImpErr_OutOfMemory;
  if (target == AV_PIX_FMT_NONE) {
    if (depth == 8)
      PackVUYA(inFrame, pix);
    else
      PackVUYAFloat(inFrame, depth, pix);
    *outPix = pix;
    return kImpErr_None;
  }
  const AVPixelFormat source = static_cast<AVPixelFormat>(inFrame->format);
  // Reuses the context while sizes and formats match, otherwise frees it and makes another, so the
  // result must replace the stored pointer.
  ioScaler.mContext = sws_getCachedContext(ioScaler.mContext, inFrame->width, inFrame->height, source, inWidth, inHeight,
                                           target, kScaleFlags, nullptr, nullptr, nullptr);
  if (!ioScaler.mContext) {
    kpixDispose(pix);
    return kImpErr_Unsupported;
  }
  const int space = inFrame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : inFrame->colorspace;
  const int fullRange = inFrame->color_range == AVCOL_RANGE_JPEG || IsFullRangeFormat(source) ? 1 : 0;
  // Set for every picture, because the cached context is not matched on matrix or range. Output is
  // full-range BGRA; 0 and 1 << 16 leave brightness, contrast and saturation unchanged.
  sws_setColorspaceDetails(ioScaler.mContext, sws_getCoefficients(space), fullRange, sws_getCoefficients(SWS_CS_DEFAULT),
                           1, 0, 1 << 16, 1 << 16);
  uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(kpixGetPixels(pix)), nullptr, nullptr, nullptr};
  int strides[4] = {kpixGetRowbytes(pix), 0, 0, 0};
  // The frame goes in as one slice, so fewer rows out than inHeight means the conversion failed.
  if (sws_scale(ioScaler.mContext, inFrame->data, inFrame->linesize, 0, inFrame->height, planes, strides) != inHeight) {
    kpixDispose(pix);
    return kImpErr_BadMediaFile;
  }
  *outPix = pix;
  return kImpErr_None;
}

}  // namespace ffimport
