// Every conversion goes through rows of four floats per pixel in the source's colour model and
// channel order (B, G, R, A or V, U, Y, A): unpack, filter, change model, pack. Same-format copies
// and 8-bit BGRA/VUYA without scaling have their own kernels.
#include "PixelConversion.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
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

// The matrix bits play no part here. A known format that matches none of the four codes is taken
// as float VUYA, so a further known format needs its own test before the last return.
Layout LayoutOf(const PixelFormat& f) {
  if (!zepmediatypes::IsKnownPixelFormat(f)) return Layout::kNone;
  const std::uint32_t c = f.mFourCC;
  if (c == zepmediatypes::kPixelFormat_BGRA_4444_8u.mFourCC) return Layout::kBGRA8;
  if (c == zepmediatypes::kPixelFormat_BGRA_4444_16u.mFourCC) return Layout::kBGRA16;
  if (c == zepmediatypes::kPixelFormat_BGRA_4444_32f.mFourCC) return Layout::kBGRA32f;
  if (c == zepmediatypes::kPixelFormat_VUYA_4444_8u.mFourCC) return Layout::kVUYA8;
  return Layout::kVUYA32f;
}

// Both colour models store four channels per pixel, so this test alone decides whether
// ConvertModel has work to do.
bool IsYUV(Layout l) { return l == Layout::kVUYA8 || l == Layout::kVUYA32f; }

// Luma weights of red and blue.
struct Matrix {
  // Green's weight is not stored: each user derives it as 1 - mKr - mKb, so the three sum to 1 and
  // grey keeps its value as luma.
  float mKr, mKb;
};
Matrix MatrixOf(const PixelFormat& f) {
  return zepmediatypes::UsesBT709(f) ? Matrix{0.2126f, 0.0722f} : Matrix{0.299f, 0.114f};
}

// 8-bit video range: luma 16-235, chroma 16-240.
constexpr float kLumaScale = 219.0f, kChromaScale = 224.0f;

// Float pixels may hold anything, NaN included: it becomes 0, as a cast of it is undefined.
inline float Clamp(float v, float top) { return v > 0.0f ? (v < top ? v : top) : 0.0f; }
inline std::uint8_t ToByte(float v) { return static_cast<std::uint8_t>(Clamp(v * 255.0f + 0.5f, 255.0f)); }
// Unlike ToByte, this takes a value already on the 0 to 255 scale, as the video range offsets
// leave it.
inline std::uint8_t ClampByte(float v) { return static_cast<std::uint8_t>(Clamp(v + 0.5f, 255.0f)); }
inline std::uint16_t ToWord(float v) { return static_cast<std::uint16_t>(Clamp(v * 65535.0f + 0.5f, 65535.0f)); }

// count pixels starting at pixel x of a row into out (4 floats a pixel).
void UnpackRow(Layout l, const char* row, int x, int count, float* out) {
  switch (l) {
    case Layout::kBGRA8: {
      const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(row) + 4 * x;
      // Works on channels, not pixels, as B, G, R and A share one scale: 255 becomes 1.0.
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
      // Float pixels are taken as they are, so values below 0 or above 1 survive into filtering
      // and into float destinations.
      std::memcpy(out, row + 16 * size_t(x), 16 * size_t(count));
      break;
    case Layout::kVUYA8: {
      const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>(row) + 4 * x;
      for (int i = 0; i < count; ++i) {
        // Chroma is centred on 0: 128 gives 0, 240 gives 0.5 and 16 gives -0.5. Luma 16 gives 0
        // and 235 gives 1. Codes outside the video range are not clamped here, so luma 0 becomes
        // about -0.073 and PackRow can turn it back into 0.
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

// The inverse of UnpackRow, except that row already points at the first pixel to write, so there
// is no x offset. The layout must be that of the destination, after ConvertModel has run.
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
        // The clamp is to the byte range, not the video range: luma 1.0 gives 16 + 219 = 235,
        // while a brighter 1.05 still fits as 246.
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
  // su and sv scale the colour differences so that chroma spans -0.5 to 0.5. Pure red under BT.709
  // has y = 0.2126, so V = 0.7874 * 0.5 / 0.7874 = 0.5.
  const float kg = 1.0f - m.mKr - m.mKb, su = 0.5f / (1.0f - m.mKb), sv = 0.5f / (1.0f - m.mKr);
  for (int i = 0; i < count; ++i, px += 4) {
    // All three inputs are read before the first write, because the results land in the same four
    // floats. Alpha at px[3] is left alone.
    const float b = px[0], g = px[1], r = px[2];
    const float y = m.mKr * r + kg * g + m.mKb * b;
    px[0] = (r - y) * sv;
    px[1] = (b - y) * su;
    px[2] = y;
  }
}

// V, U, Y, A -> B, G, R, A in place.
void YUVToRGB(float* px, int count, Matrix m) {
  // cv and cu undo the scales of RGBToYUV, which gives red and blue directly. Green comes from
  // solving the luma sum for it, hence gv and gu with their division by kg. Both calls must use
  // the same matrix to cancel out.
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
  // RGB to RGB needs nothing even when the matrix bits differ, since those only matter for YUV.
  if (!fromYUV && !toYUV) return;
  const Matrix mf = MatrixOf(fromFormat), mt = MatrixOf(toFormat);
  if (fromYUV && toYUV) {
    // An exact float comparison is enough, because both matrices come from the same literals in
    // MatrixOf. With different matrices the same V, U, Y means another colour, so the pixels pass
    // through RGB.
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
// Half of one output step, added before the shift in ClampFix so that it rounds to nearest instead
// of down.
constexpr std::int32_t kHalf = 1 << (kShift - 1);
inline std::int32_t Fix(double v) { return static_cast<std::int32_t>(std::lround(v * (1 << kShift))); }
inline std::uint8_t ClampFix(std::int32_t v) {
  // The shift comes before the clamp, so sums outside the byte range, negative ones included, are
  // still visible to it.
  v >>= kShift;
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Gives what the float path would, up to rounding, in integers only. The video range scales and
// offsets are folded into the factors: for white the luma factors add up to about 219 / 255, so Y
// comes to 219 + 16 = 235.
void BGRA8ToVUYA8(const std::uint8_t* s, std::uint8_t* d, int count, Matrix m) {
  const double kg = 1.0 - m.mKr - m.mKb;
  const double ys = kLumaScale / 255.0, us = kChromaScale / 255.0 * 0.5 / (1.0 - m.mKb),
               vs = kChromaScale / 255.0 * 0.5 / (1.0 - m.mKr);
  const std::int32_t yr = Fix(m.mKr * ys), yg = Fix(kg * ys), yb = Fix(m.mKb * ys);
  // The three factors of each chroma channel cancel out but for rounding, so grey pixels land on
  // 128.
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

// The reverse of BGRA8ToVUYA8. kHalf is added once, in y, and so rounds all three channels. Luma
// 235 with neutral chroma gives 219 * 255 / 219 = 255; luma below 16 goes negative and is clamped
// to 0.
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
  // Also the stride of mWeights: the weights of destination index d start at mMaxTaps * d, and
  // only the first mCount[d] of them count.
  int mMaxTaps = 1;
  std::vector<int> mFirst;      // first source index (relative to the rectangle) per destination index
  std::vector<int> mCount;
  std::vector<float> mWeights;  // mMaxTaps per destination index

  // Equal lengths map one to one. Without filtering, the source pixel under each destination
  // centre is taken: 4 to 2 picks pixels 1 and 3.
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
        // Pixel centres are lined up, then held inside the source so that edges repeat. For 2 to 4
        // the positions are 0, 0.25, 0.75 and 1.
        const double c = std::clamp((d + 0.5) * scale - 0.5, 0.0, double(srcLen - 1));
        // Keeps i0 + 1 a valid index: at the last source pixel the pair starts one earlier and f
        // is 1. A source of one pixel uses a single tap.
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
    // The extra tap is for a span that starts inside a pixel. For 5 to 2 the scale is 2.5: index 0
    // weighs pixels 0 to 2 by 0.4, 0.4, 0.2 and index 1 weighs pixels 2 to 4 by 0.2, 0.4, 0.4.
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

constexpr int kMaxCachedRows = 4;

// The unpacked source rows most recently asked for.
class RowCache {
 public:
  RowCache(const PixelView& view, const PixelRect& rect, Layout layout, int slots)
      : mView(view), mRect(rect), mLayout(layout), mRows(slots, -1), mData(size_t(slots) * 4 * rect.mWidth) {}

  // y counts from the top of the rectangle. The pointer holds only until a later call reuses its
  // slot, so callers finish with a row before asking for the next. Slots are refilled in turn, the
  // one loaded longest ago first.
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
  // View and rectangle are held by reference and must outlive the cache.
  const PixelView& mView;
  const PixelRect& mRect;
  Layout mLayout;
  // The row held by each slot, or -1 while it is empty.
  std::vector<int> mRows;
  std::vector<float> mData;
  size_t mNext = 0;
};

// Offsets are widened before multiplying, so large frames do not overflow 32 bits. With a bpp of 0
// (custom formats) x has no effect.
char* RowAt(const PixelView& v, int y, int x, int bpp) {
  return v.mPixels + std::ptrdiff_t(y) * v.mRowBytes + std::ptrdiff_t(x) * bpp;
}

// The bytes a rectangle spans, rows of rowBytes bytes from its left edge; rows may run upwards.
struct Span {
  const char* mLow;
  const char* mHigh;
};
// With negative row bytes the last row has the lowest address, hence the min and max. mHigh is one
// past the last byte.
Span SpanOf(const PixelView& v, const PixelRect& r, int bpp, size_t rowBytes) {
  const char* first = RowAt(v, r.mTop, r.mLeft, bpp);
  const char* last = RowAt(v, r.mTop + r.mHeight - 1, r.mLeft, bpp);
  return {std::min(first, last), std::max(first, last) + rowBytes};
}

// Rows of rowBytes bytes, one by one; when the two rectangles share memory, in the order that reads
// every source row before it is overwritten.
void CopyRows(const PixelView& s, const PixelRect& sr, const PixelView& d, const PixelRect& dr, int bpp,
              size_t rowBytes) {
  const char* from = RowAt(s, sr.mTop, sr.mLeft, bpp);
  const char* to = RowAt(d, dr.mTop, dr.mLeft, bpp);
  // Same row bytes: a destination row lies at the same distance from its source row for every row.
  const bool lastRowFirst = to > from ? s.mRowBytes > 0 : s.mRowBytes < 0;
  for (int i = 0; i < sr.mHeight; ++i) {
    const int y = lastRowFirst ? sr.mHeight - 1 - i : i;
    std::memmove(RowAt(d, dr.mTop + y, dr.mLeft, bpp), RowAt(s, sr.mTop + y, sr.mLeft, bpp), rowBytes);
  }
}

}  // namespace

// Tries the cheapest way first: plain copy, then the 8-bit kernels, then the float path. Memory
// shared by both rectangles is settled before any conversion, so the later steps can write while
// they read.
std::int32_t ConvertPixels(const PixelView& source, const PixelRect& sr, const PixelView& destination,
                           const PixelRect& dr, zepmediatypes::RenderQuality quality) {
  const bool sameSize = sr.mWidth == dr.mWidth && sr.mHeight == dr.mHeight;
  const PixelFormatTraits st = zepmediatypes::GetPixelFormatTraits(source.mFormat);
  const PixelFormatTraits dt = zepmediatypes::GetPixelFormatTraits(destination.mFormat);

  const int sbpp = st.mBytesPerPixel;
  // Custom formats have no known pixel size: whole rows of their row bytes.
  const size_t sourceRowBytes = sbpp ? size_t(sr.mWidth) * sbpp : size_t(std::abs(std::int64_t(source.mRowBytes)));
  const Span from = SpanOf(source, sr, sbpp, sourceRowBytes);
  const Span to = SpanOf(destination, dr, dt.mBytesPerPixel,
                         dt.mBytesPerPixel ? size_t(dr.mWidth) * dt.mBytesPerPixel
                                           : size_t(std::abs(std::int64_t(destination.mRowBytes))));
  // Compares whole spans, so rectangles side by side in one frame count as overlapping though they
  // share no pixel. That costs a copy at worst.
  const bool overlap = from.mLow < to.mHigh && to.mLow < from.mHigh;

  if (source.mFormat == destination.mFormat && sameSize) {
    // Custom formats need matching row bytes and are copied whole.
    if (sbpp == 0 && (sr.mLeft != 0 || dr.mLeft != 0 || source.mRowBytes != destination.mRowBytes))
      return zepcore::kResult_Failure;
    // The rows fill their row bytes with no gap, so the rectangle is one block, and memmove copes
    // with overlap.
    if (source.mRowBytes == destination.mRowBytes && source.mRowBytes > 0 && size_t(source.mRowBytes) == sourceRowBytes) {
      std::memmove(RowAt(destination, dr.mTop, dr.mLeft, sbpp), RowAt(source, sr.mTop, sr.mLeft, sbpp),
                   sourceRowBytes * sr.mHeight);
      return zepcore::kResult_Success;
    }
    // Overlapping rectangles with different row bytes have no row order that CopyRows could rely
    // on; they go on to the temporary copy below.
    if (!overlap || source.mRowBytes == destination.mRowBytes) {
      CopyRows(source, sr, destination, dr, sbpp, sourceRowBytes);
      return zepcore::kResult_Success;
    }
  }

  const Layout sl = LayoutOf(source.mFormat), dl = LayoutOf(destination.mFormat);
  if (sl == Layout::kNone || dl == Layout::kNone) return zepcore::kResult_Failure;

  // A rectangle into memory it shares (a frame into itself): from a copy of the source.
  if (overlap) {
    try {
      std::vector<char> copy(sourceRowBytes * sr.mHeight);
      const PixelView packed{copy.data(), std::int32_t(sourceRowBytes), sr.mWidth, sr.mHeight, source.mFormat};
      CopyRows(source, sr, packed, {0, 0, sr.mWidth, sr.mHeight}, sbpp, sourceRowBytes);
      // The packed copy shares no memory with the destination, so this recursion goes one level
      // deep.
      return ConvertPixels(packed, {0, 0, sr.mWidth, sr.mHeight}, destination, dr, quality);
    } catch (const std::bad_alloc&) {
      return zepcore::kResult_OutOfMemory;
    }
  }

  if (sameSize && ((sl == Layout::kBGRA8 && dl == Layout::kVUYA8) || (sl == Layout::kVUYA8 && dl == Layout::kBGRA8))) {
    // The matrix belongs to the YUV side, whichever that is.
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
    // Rows are asked for in order and each at most for two destination rows running, so a few slots
    // serve any reduction.
    RowCache rows(source, sr, sl, std::min(v.mMaxTaps + 1, kMaxCachedRows));
    const bool hIdentity = sr.mWidth == dr.mWidth;
    // As wide as the source: rows are blended vertically first, then narrowed or widened into out.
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
        // Copied because line may point into the row cache and ConvertModel works in place; a
        // changed cached row would spoil later destination rows.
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
      // Runs after filtering, so scaling happens in the source's colour model and only the
      // destination's pixels are converted.
      ConvertModel(out.data(), dr.mWidth, sl, source.mFormat, dl, destination.mFormat);
      PackRow(dl, out.data(), dr.mWidth, RowAt(destination, dr.mTop + dy, dr.mLeft, dt.mBytesPerPixel));
    }
  } catch (const std::bad_alloc&) {
    // Every buffer is allocated before the row loop, so running out of memory leaves the
    // destination untouched.
    return zepcore::kResult_OutOfMemory;
  }
  return zepcore::kResult_Success;
}

}  // namespace PT
