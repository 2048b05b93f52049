// Decoded pictures into the host's pixel formats: 8-bit video-range YUV straight into VUYA (chroma
// repeated, nothing computed), everything else through libswscale into BGRA of 8 or 16 bits.
#include "FFmpegPixels.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace ffimport {
namespace {

// Flags the host's comparisons can repeat with ffmpeg's own -sws_flags.
constexpr int kScaleFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;

bool IsFullRangeFormat(AVPixelFormat inFormat) {
  return inFormat == AV_PIX_FMT_YUVJ420P || inFormat == AV_PIX_FMT_YUVJ422P || inFormat == AV_PIX_FMT_YUVJ444P ||
         inFormat == AV_PIX_FMT_YUVJ440P || inFormat == AV_PIX_FMT_YUVJ411P;
}

// 8-bit planar YUV of video range, one plane per component: VUYA holds it as it is.
bool FitsVUYA(const Description& inDescription, AVColorRange inRange) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(inDescription.mPixelFormat);
  if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE)) != 0) return false;
  if ((desc->flags & AV_PIX_FMT_FLAG_PLANAR) == 0 || desc->nb_components < 3) return false;
  if (IsFullRangeFormat(inDescription.mPixelFormat) || inRange == AVCOL_RANGE_JPEG) return false;
  for (int c = 0; c < desc->nb_components; ++c)
    if (desc->comp[c].plane != c || desc->comp[c].depth != 8 || desc->comp[c].step != 1 || desc->comp[c].shift != 0)
      return false;
  return true;
}

bool IsVUYA(uint32_t inFormat) {
  return inFormat == kKsPixelFormat_VUYA_4444_8u || inFormat == kKsPixelFormat_VUYA_4444_8u_709;
}

void PackVUYA(const AVFrame* inFrame, KPix* ioPix) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(inFrame->format));
  const int cw = desc->log2_chroma_w, ch = desc->log2_chroma_h;
  const bool alpha = desc->nb_components > 3;
  uint8_t* out = reinterpret_cast<uint8_t*>(kpixGetPixels(ioPix));
  const int32_t rowBytes = kpixGetRowbytes(ioPix);
  for (int y = 0; y < inFrame->height; ++y) {
    const uint8_t* luma = inFrame->data[0] + static_cast<ptrdiff_t>(y) * inFrame->linesize[0];
    const uint8_t* cb = inFrame->data[1] + static_cast<ptrdiff_t>(y >> ch) * inFrame->linesize[1];
    const uint8_t* cr = inFrame->data[2] + static_cast<ptrdiff_t>(y >> ch) * inFrame->linesize[2];
    const uint8_t* a = alpha ? inFrame->data[3] + static_cast<ptrdiff_t>(y) * inFrame->linesize[3] : nullptr;
    uint8_t* row = out + static_cast<ptrdiff_t>(y) * rowBytes;
    for (int x = 0; x < inFrame->width; ++x) {
      row[4 * x + 0] = cr[x >> cw];
      row[4 * x + 1] = cb[x >> cw];
      row[4 * x + 2] = luma[x];
      row[4 * x + 3] = a ? a[x] : 255;
    }
  }
}

}  // namespace

std::vector<uint32_t> PixelFormatsFor(const Description& inDescription, AVColorRange inRange, AVColorSpace inSpace) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(inDescription.mPixelFormat);
  if (desc && desc->comp[0].depth > 8) return {kKsPixelFormat_BGRA_4444_16u, kKsPixelFormat_BGRA_4444_8u};
  if (FitsVUYA(inDescription, inRange))
    return {inSpace == AVCOL_SPC_BT709 ? kKsPixelFormat_VUYA_4444_8u_709 : kKsPixelFormat_VUYA_4444_8u,
            kKsPixelFormat_BGRA_4444_8u};
  return {kKsPixelFormat_BGRA_4444_8u};
}

Scaler::~Scaler() { sws_freeContext(mContext); }

int32_t MakeKPix(const AVFrame* inFrame, uint32_t inFormat, int32_t inWidth, int32_t inHeight, Scaler& ioScaler,
                 KPix** outPix) {
  *outPix = nullptr;
  if (inWidth <= 0) inWidth = inFrame->width;
  if (inHeight <= 0) inHeight = inFrame->height;
  AVPixelFormat target = AV_PIX_FMT_NONE;
  if (inFormat == kKsPixelFormat_BGRA_4444_8u)
    target = AV_PIX_FMT_BGRA;
  else if (inFormat == kKsPixelFormat_BGRA_4444_16u)
    target = AV_PIX_FMT_BGRA64LE;
  else if (!IsVUYA(inFormat) || inWidth != inFrame->width || inHeight != inFrame->height)
    return kImpErr_Unsupported;

  KPix* pix = nullptr;
  if (kpixNew(inWidth, inHeight, inFormat, &pix) != kKsPixErr_None || !pix) return kImpErr_OutOfMemory;
  if (target == AV_PIX_FMT_NONE) {
    PackVUYA(inFrame, pix);
    *outPix = pix;
    return kImpErr_None;
  }
  const AVPixelFormat source = static_cast<AVPixelFormat>(inFrame->format);
  ioScaler.mContext = sws_getCachedContext(ioScaler.mContext, inFrame->width, inFrame->height, source, inWidth, inHeight,
                                           target, kScaleFlags, nullptr, nullptr, nullptr);
  if (!ioScaler.mContext) {
    kpixDispose(pix);
    return kImpErr_Unsupported;
  }
  const int space = inFrame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : inFrame->colorspace;
  const int fullRange = inFrame->color_range == AVCOL_RANGE_JPEG || IsFullRangeFormat(source) ? 1 : 0;
  sws_setColorspaceDetails(ioScaler.mContext, sws_getCoefficients(space), fullRange, sws_getCoefficients(SWS_CS_DEFAULT),
                           1, 0, 1 << 16, 1 << 16);
  uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(kpixGetPixels(pix)), nullptr, nullptr, nullptr};
  int strides[4] = {kpixGetRowbytes(pix), 0, 0, 0};
  if (sws_scale(ioScaler.mContext, inFrame->data, inFrame->linesize, 0, inFrame->height, planes, strides) != inHeight) {
    kpixDispose(pix);
    return kImpErr_BadMediaFile;
  }
  *outPix = pix;
  return kImpErr_None;
}

}  // namespace ffimport
