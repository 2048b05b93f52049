// Every conversion goes through rows of four floats per pixel in the source's colour model and
// channel order (B, G, R, A or V, U, Y, A): unpack, filter, change model, pack. Same-format copies
// and 8-bit BGRA/VUYA without scaling have their own kernels.
#include "PixelConversion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "zepcore/ResultCodes.h"

namespace PT {

namespace {

using zepmediatypes::ColorModel;
using zepmediatypes::PixelFormat;
using zepmediatypes::PixelFormatTraits;

enum class Layout { kBGRA8, kBGRA16, kBGRA32f, kVUYA8, kVUYA32f, kNone };

Layout LayoutOf(const PixelFormat& f) {
  if (!zepmediatypes::IsKnownPixelFormat(f)) return Layout::kNone;
  const std::uint32_t c = f.mFourCC;
  if (c == zepmediatypes::kPixelFormat_BGRA_4444_8u.mFourCC) return Layout::kBGRA8;
  if (c == zepmediatypes::kPixelFormat_BGRA_4444_16u.mFourCC) return Layout::kBGRA16;
  if (c == zepmediatypes::kPixelFormat_BGRA_4444_32f.mFourCC) return Layout::kBGRA32f;
  if (c == zepmediatypes::kPixelFormat_VUYA_4444_8u.mFourCC) return Layout::kVUYA8;
  return Layout::kVUYA32f;
}

bool IsYUV(Layout l) { return l == Layout::kVUYA8 || l == Layout::kVUYA32f; }

// Luma weights of red and blue.
struct Matrix {
  float mKr, mKb;
};
Matrix MatrixOf(const PixelFormat& f) {
  return zepmediatypes::UsesBT709(f) ? Matrix{0.2126f, 0.0722f} : Matrix{0.299f, 0.114f};
}

// 8-bit video range: luma 16-235, chroma 16-240.
constexpr float kLumaScale = 219.0f, kChromaScale = 224.0f;

inline std::uint8_t ToByte(float v) {
  v = v * 255.0f + 0.5f;
  return static_cast<std::uint8_t>(v <= 0.0f ? 0.0f : (v >= 255.0f ? 255.0f : v));
}
inline std::uint8_t ClampByte(float v) {
  v += 0.5f;
  return static_cast<std::uint8_t>(v <= 0.0f ? 0.0f : (v >= 255.0f ? 255.0f : v));
}
inline std::uint16_t ToWord(float v) {
  v = v * 65535.0f + 0.5f;
  return static_cast<std::uint16_t>(v <= 0.0f ? 0.0f : (v >= 65535.0f ? 65535.0f : v));
}

// count pixels starting at pixel x of a row into out (4 floats a pixel).
void UnpackRow(Layout l, const char* row, int x, int count, float* out) {
  switch (l) {
    case Layout::kBGRA8: {
      const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(row) + 4 * x;
      for (int i = 0; i < 4 * count; ++i) out[i] = p[i] * (1.0f / 255.0f);
      break;
    }
    case Layout::kBGRA16: {
      const std::uint16_t* p = reinterpret_cast<const std::uint16_t*>(row) + 4 * x;
      for (int i = 0; i < 4 * count; ++i) out[i] = p[i] * (1.0f / 65535.0f);
      break;
    }
    case Layout::kBGRA32f:
    case Layout::kVUYA32f:
      std::memcpy(out, row + 16 * size_t(x), 16 * size_t(count));
      break;
    case Layout::kVUYA8: {
      const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(row) + 4 * x;
      for (int i = 0; i < count; ++i) {
        out[4 * i + 0] = (p[4 * i + 0] - 128.0f) * (1.0f / kChromaScale);
        out[4 * i + 1] = (p[4 * i + 1] - 128.0f) * (1.0f / kChromaScale);
        out[4 * i + 2] = (p[4 * i + 2] - 16.0f) * (1.0f / kLumaScale);
        out[4 * i + 3] = p[4 * i + 3] * (1.0f / 255.0f);
      }
      break;
    }
    case Layout::kNone:
      break;
  }
}

void PackRow(Layout l, const float* in, int count, char* row) {
  switch (l) {
    case Layout::kBGRA8: {
      std::uint8_t* p = reinterpret_cast<std::uint8_t*>(row);
      for (int i = 0; i < 4 * count; ++i) p[i] = ToByte(in[i]);
      break;
    }
    case Layout::kBGRA16: {
      std::uint16_t* p = reinterpret_cast<std::uint16_t*>(row);
      for (int i = 0; i < 4 * count; ++i) p[i] = ToWord(in[i]);
      break;
    }
    case Layout::kBGRA32f:
    case Layout::kVUYA32f:
      std::memcpy(row, in, 16 * size_t(count));
      break;
    case Layout::kVUYA8: {
      std::uint8_t* p = reinterpret_cast<std::uint8_t*>(row);
      for (int i = 0; i < count; ++i) {
        p[4 * i + 0] = ClampByte(128.0f + in[4 * i + 0] * kChromaScale);
        p[4 * i + 1] = ClampByte(128.0f + in[4 * i + 1] * kChromaScale);
        p[4 * i + 2] = ClampByte(16.0f + in[4 * i + 2] * kLumaScale);
        p[4 * i + 3] = ToByte(in[4 * i + 3]);
      }
      break;
    }
    case Layout::kNone:
      break;
  }
}

// B, G, R, A -> V, U, Y, A in place.
void RGBToYUV(float* px, int count, Matrix m) {
  const float kg = 1.0f - m.mKr - m.mKb, su = 0.5f / (1.0f - m.mKb), sv = 0.5f / (1.0f - m.mKr);
  for (int i = 0; i < count; ++i, px += 4) {
    const float b = px[0], g = px[1], r = px[2];
    const float y = m.mKr * r + kg * g + m.mKb * b;
    px[0] = (r - y) * sv;
    px[1] = (b - y) * su;
    px[2] = y;
  }
}

// V, U, Y, A -> B, G, R, A in place.
void YUVToRGB(float* px, int count, Matrix m) {
  const float kg = 1.0f - m.mKr - m.mKb, cv = 2.0f * (1.0f - m.mKr), cu = 2.0f * (1.0f - m.mKb);
  const float gv = -m.mKr * cv / kg, gu = -m.mKb * cu / kg;
  for (int i = 0; i < count; ++i, px += 4) {
    const float v = px[0], u = px[1], y = px[2];
    px[0] = y + cu * u;
    px[1] = y + gu * u + gv * v;
    px[2] = y + cv * v;
  }
}

// The change of colour model from the source's to the destination's.
void ConvertModel(float* px, int count, Layout from, const PixelFormat& fromFormat, Layout to,
                  const PixelFormat& toFormat) {
  const bool fromYUV = IsYUV(from), toYUV = IsYUV(to);
  if (!fromYUV && !toYUV) return;
  const Matrix mf = MatrixOf(fromFormat), mt = MatrixOf(toFormat);
  if (fromYUV && toYUV) {
    if (mf.mKr == mt.mKr && mf.mKb == mt.mKb) return;
    YUVToRGB(px, count, mf);
    RGBToYUV(px, count, mt);
  } else if (fromYUV) {
    YUVToRGB(px, count, mf);
  } else {
    RGBToYUV(px, count, mt);
  }
}

// Fixed-point 8-bit BGRA <-> VUYA, 16 fraction bits.
constexpr int kShift = 16;
constexpr std::int32_t kHalf = 1 << (kShift - 1);
inline std::int32_t Fix(double v) { return static_cast<std::int32_t>(std::lround(v * (1 << kShift))); }
inline std::uint8_t ClampFix(std::int32_t v) {
  v >>= kShift;
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

void BGRA8ToVUYA8(const std::uint8_t* s, std::uint8_t* d, int count, Matrix m) {
  const double kg = 1.0 - m.mKr - m.mKb;
  const double ys = kLumaScale / 255.0, us = kChromaScale / 255.0 * 0.5 / (1.0 - m.mKb),
               vs = kChromaScale / 255.0 * 0.5 / (1.0 - m.mKr);
  const std::int32_t yr = Fix(m.mKr * ys), yg = Fix(kg * ys), yb = Fix(m.mKb * ys);
  const std::int32_t ur = Fix(-m.mKr * us), ug = Fix(-kg * us), ub = Fix((1.0 - m.mKb) * us);
  const std::int32_t vr = Fix((1.0 - m.mKr) * vs), vg = Fix(-kg * vs), vb = Fix(-m.mKb * vs);
  const std::int32_t y0 = (16 << kShift) + kHalf, c0 = (128 << kShift) + kHalf;
  for (int i = 0; i < count; ++i, s += 4, d += 4) {
    const std::int32_t b = s[0], g = s[1], r = s[2];
    d[0] = ClampFix(vr * r + vg * g + vb * b + c0);
    d[1] = ClampFix(ur * r + ug * g + ub * b + c0);
    d[2] = ClampFix(yr * r + yg * g + yb * b + y0);
    d[3] = s[3];
  }
}

void VUYA8ToBGRA8(const std::uint8_t* s, std::uint8_t* d, int count, Matrix m) {
  const double kg = 1.0 - m.mKr - m.mKb, cv = 2.0 * (1.0 - m.mKr), cu = 2.0 * (1.0 - m.mKb);
  const double ys = 255.0 / kLumaScale, cs = 255.0 / kChromaScale;
  const std::int32_t fy = Fix(ys), rv = Fix(cv * cs), bu = Fix(cu * cs);
  const std::int32_t gu = Fix(-m.mKb * cu / kg * cs), gv = Fix(-m.mKr * cv / kg * cs);
  for (int i = 0; i < count; ++i, s += 4, d += 4) {
    const std::int32_t v = s[0] - 128, u = s[1] - 128, y = fy * (s[2] - 16) + kHalf;
    d[0] = ClampFix(y + bu * u);
    d[1] = ClampFix(y + gu * u + gv * v);
    d[2] = ClampFix(y + rv * v);
    d[3] = s[3];
  }
}

// Source pixels and weights for each destination pixel along one direction.
struct Taps {
  int mMaxTaps = 1;
  std::vector<int> mFirst;      // first source index (relative to the rectangle) per destination index
  std::vector<int> mCount;
  std::vector<float> mWeights;  // mMaxTaps per destination index

  void Build(int srcLen, int dstLen, bool filter) {
    mFirst.assign(dstLen, 0);
    mCount.assign(dstLen, 1);
    const double scale = double(srcLen) / dstLen;
    if (srcLen == dstLen || !filter) {
      mMaxTaps = 1;
      mWeights.assign(dstLen, 1.0f);
      for (int d = 0; d < dstLen; ++d)
        mFirst[d] = srcLen == dstLen ? d : std::min(srcLen - 1, int(std::floor((d + 0.5) * scale)));
      return;
    }
    if (dstLen > srcLen) {  // bilinear
      mMaxTaps = 2;
      mWeights.assign(2 * size_t(dstLen), 0.0f);
      for (int d = 0; d < dstLen; ++d) {
        const double c = std::clamp((d + 0.5) * scale - 0.5, 0.0, double(srcLen - 1));
        const int i0 = std::min(int(c), srcLen - 2 < 0 ? 0 : srcLen - 2);
        const float f = float(c - i0);
        mFirst[d] = i0;
        mCount[d] = srcLen > 1 ? 2 : 1;
        mWeights[2 * d] = srcLen > 1 ? 1.0f - f : 1.0f;
        mWeights[2 * d + 1] = f;
      }
      return;
    }
    // Area average: each destination pixel covers [d, d + 1) x scale of the source.
    mMaxTaps = int(std::ceil(scale)) + 1;
    mWeights.assign(size_t(mMaxTaps) * dstLen, 0.0f);
    for (int d = 0; d < dstLen; ++d) {
      const double lo = d * scale, hi = std::min(double(srcLen), (d + 1) * scale);
      const int first = int(std::floor(lo));
      int n = 0;
      for (int s = first; s < srcLen && s < hi; ++s, ++n)
        mWeights[size_t(mMaxTaps) * d + n] = float((std::min(hi, s + 1.0) - std::max(lo, double(s))) / scale);
      mFirst[d] = first;
      mCount[d] = n;
    }
  }
};

// The unpacked source rows most recently asked for.
class RowCache {
 public:
  RowCache(const PixelView& view, const PixelRect& rect, Layout layout, int slots)
      : mView(view), mRect(rect), mLayout(layout), mRows(slots, -1), mData(size_t(slots) * 4 * rect.mWidth) {}

  const float* Row(int y) {
    for (size_t i = 0; i < mRows.size(); ++i)
      if (mRows[i] == y) return &mData[i * 4 * mRect.mWidth];
    const size_t slot = mNext;
    mNext = (mNext + 1) % mRows.size();
    mRows[slot] = y;
    float* out = &mData[slot * 4 * mRect.mWidth];
    UnpackRow(mLayout, mView.mPixels + std::ptrdiff_t(mRect.mTop + y) * mView.mRowBytes, mRect.mLeft, mRect.mWidth, out);
    return out;
  }

 private:
  const PixelView& mView;
  const PixelRect& mRect;
  Layout mLayout;
  std::vector<int> mRows;
  std::vector<float> mData;
  size_t mNext = 0;
};

char* RowAt(const PixelView& v, int y, int x, int bpp) {
  return v.mPixels + std::ptrdiff_t(y) * v.mRowBytes + std::ptrdiff_t(x) * bpp;
}

}  // namespace

std::int32_t ConvertPixels(const PixelView& source, const PixelRect& sr, const PixelView& destination,
                           const PixelRect& dr, zepmediatypes::RenderQuality quality) {
  const bool sameSize = sr.mWidth == dr.mWidth && sr.mHeight == dr.mHeight;
  const PixelFormatTraits st = zepmediatypes::GetPixelFormatTraits(source.mFormat);
  const PixelFormatTraits dt = zepmediatypes::GetPixelFormatTraits(destination.mFormat);

  if (source.mFormat == destination.mFormat && sameSize) {
    // Custom formats have no known pixel size: they need matching row bytes and are copied whole.
    if (st.mBytesPerPixel == 0) {
      if (sr.mLeft != 0 || dr.mLeft != 0 || source.mRowBytes != destination.mRowBytes) return zepcore::kResult_Failure;
      const size_t bytes = size_t(source.mRowBytes) * sr.mHeight;
      std::memmove(RowAt(destination, dr.mTop, 0, 0), RowAt(source, sr.mTop, 0, 0), bytes);
      return zepcore::kResult_Success;
    }
    const int bpp = st.mBytesPerPixel;
    const size_t rowBytes = size_t(sr.mWidth) * bpp;
    if (source.mRowBytes == destination.mRowBytes && size_t(source.mRowBytes) == rowBytes) {
      std::memmove(RowAt(destination, dr.mTop, dr.mLeft, bpp), RowAt(source, sr.mTop, sr.mLeft, bpp),
                   rowBytes * sr.mHeight);
      return zepcore::kResult_Success;
    }
    for (int y = 0; y < sr.mHeight; ++y)
      std::memmove(RowAt(destination, dr.mTop + y, dr.mLeft, bpp), RowAt(source, sr.mTop + y, sr.mLeft, bpp), rowBytes);
    return zepcore::kResult_Success;
  }

  const Layout sl = LayoutOf(source.mFormat), dl = LayoutOf(destination.mFormat);
  if (sl == Layout::kNone || dl == Layout::kNone) return zepcore::kResult_Failure;

  if (sameSize && ((sl == Layout::kBGRA8 && dl == Layout::kVUYA8) || (sl == Layout::kVUYA8 && dl == Layout::kBGRA8))) {
    const Matrix m = MatrixOf(sl == Layout::kVUYA8 ? source.mFormat : destination.mFormat);
    for (int y = 0; y < sr.mHeight; ++y) {
      const auto* s = reinterpret_cast<const std::uint8_t*>(RowAt(source, sr.mTop + y, sr.mLeft, 4));
      auto* d = reinterpret_cast<std::uint8_t*>(RowAt(destination, dr.mTop + y, dr.mLeft, 4));
      if (sl == Layout::kBGRA8)
        BGRA8ToVUYA8(s, d, sr.mWidth, m);
      else
        VUYA8ToBGRA8(s, d, sr.mWidth, m);
    }
    return zepcore::kResult_Success;
  }

  try {
    const bool filter = quality >= zepmediatypes::kRenderQuality_High;
    Taps h, v;
    h.Build(sr.mWidth, dr.mWidth, filter);
    v.Build(sr.mHeight, dr.mHeight, filter);
    RowCache rows(source, sr, sl, v.mMaxTaps + 1);
    const bool hIdentity = sr.mWidth == dr.mWidth;
    std::vector<float> blended(4 * size_t(sr.mWidth));
    std::vector<float> out(4 * size_t(dr.mWidth));
    for (int dy = 0; dy < dr.mHeight; ++dy) {
      const float* line;
      if (v.mCount[dy] == 1 && v.mWeights[size_t(v.mMaxTaps) * dy] == 1.0f) {
        line = rows.Row(v.mFirst[dy]);
      } else {
        std::fill(blended.begin(), blended.end(), 0.0f);
        for (int k = 0; k < v.mCount[dy]; ++k) {
          const float w = v.mWeights[size_t(v.mMaxTaps) * dy + k];
          const float* r = rows.Row(v.mFirst[dy] + k);
          for (size_t i = 0; i < blended.size(); ++i) blended[i] += w * r[i];
        }
        line = blended.data();
      }
      if (hIdentity) {
        std::memcpy(out.data(), line, out.size() * sizeof(float));
      } else {
        for (int dx = 0; dx < dr.mWidth; ++dx) {
          float acc[4] = {0, 0, 0, 0};
          const float* w = &h.mWeights[size_t(h.mMaxTaps) * dx];
          const float* p = line + 4 * size_t(h.mFirst[dx]);
          for (int k = 0; k < h.mCount[dx]; ++k, p += 4)
            for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
          std::memcpy(&out[4 * size_t(dx)], acc, sizeof acc);
        }
      }
      ConvertModel(out.data(), dr.mWidth, sl, source.mFormat, dl, destination.mFormat);
      PackRow(dl, out.data(), dr.mWidth, RowAt(destination, dr.mTop + dy, dr.mLeft, dt.mBytesPerPixel));
    }
  } catch (const std::bad_alloc&) {
    return zepcore::kResult_OutOfMemory;
  }
  return zepcore::kResult_Success;
}

}  // namespace PT
