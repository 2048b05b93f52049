#pragma once
#include <cstdint>
#include <vector>

#include "FFmpegMedia.h"
#include "wrenfold/plugin/WrenfoldImporter.h"

struct SwsContext;

namespace ffimport {

// The host's pixel formats a picture of the file is given in without loss, the best first.
std::vector<uint32_t> PixelFormatsFor(const Description& inDescription, AVColorRange inRange, AVColorSpace inSpace);

// A conversion context kept from one frame to the next.
struct Scaler {
  SwsContext* mContext = nullptr;
  Scaler() = default;
  ~Scaler();
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;
};

// A new KPix of a picture of the file in the format and size (0: the picture's own); kImpErr_*.
int32_t MakeKPix(const Description& inDescription, const AVFrame* inFrame, uint32_t inFormat, int32_t inWidth,
                 int32_t inHeight, Scaler& ioScaler, KPix** outPix);

}  // namespace ffimport
