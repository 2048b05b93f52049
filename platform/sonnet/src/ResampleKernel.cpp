#include "ResampleKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <tuple>

#include "sonnet/KernelBuildObserver.h"

namespace SN::detail {
namespace {

// Above this many floats a table of exact phases gives way to the interpolated fine grid.
constexpr uint64_t kMaxExactTableFloats = uint64_t{1} << 20;
constexpr int kFineRows = 512;

double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  const double q = x * x / 4.0;
  for (int k = 1; k < 200; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

struct Design {
  int half;
  double cutoff;  // cycles per input frame
  double beta;
};

Design MakeDesign(const RateRatio& r, const ResampleRecipe& recipe) {
  if (r.step == r.den) return {4, 0.5, 0.0};
  const double lowNyquist = 0.5 * std::min(1.0, static_cast<double>(r.den) / static_cast<double>(r.step));
  const double pass = recipe.passEdge * lowNyquist;
  const double stop = recipe.stopEdge * lowNyquist;
  const double a = recipe.attenuationDb;
  // Kaiser's length estimate, rounded so that the taps are a multiple of 8.
  const double length = (a - 7.95) / (14.36 * (stop - pass)) + 1.0;
  int half = static_cast<int>(std::ceil(length / 2.0));
  half = (half + 3) / 4 * 4;
  return {half, 0.5 * (pass + stop), 0.1102 * (a - 8.7)};
}

// The prototype at t input frames from the output position.
double Prototype(const Design& d, double t) {
  const double u = t / d.half;
  if (u <= -1.0 || u >= 1.0) return 0.0;
  const double x = 2.0 * d.cutoff * t;
  const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
  return 2.0 * d.cutoff * sinc * BesselI0(d.beta * std::sqrt(1.0 - u * u)) / BesselI0(d.beta);
}

void FillRow(const Design& d, double phase, int taps, float* row) {
  if (d.beta == 0.0) {  // equal rates: a copy
    std::fill(row, row + taps, 0.0f);
    row[d.half - 1] = 1.0f;
    return;
  }
  std::vector<double> v(static_cast<size_t>(taps));
  double sum = 0.0;
  for (int k = 0; k < taps; ++k) sum += v[static_cast<size_t>(k)] = Prototype(d, phase + d.half - 1 - k);
  // Every phase passes DC at exactly unity.
  for (int k = 0; k < taps; ++k) row[k] = static_cast<float>(v[static_cast<size_t>(k)] / sum);
}

}  // namespace

RateRatio MakeRateRatio(int64_t inSourceTicksPerFrame, int64_t inTargetTicksPerFrame) {
  if (inSourceTicksPerFrame <= 0 || inTargetTicksPerFrame <= 0) return {0, 1};
  const uint64_t s = static_cast<uint64_t>(inSourceTicksPerFrame);
  const uint64_t t = static_cast<uint64_t>(inTargetTicksPerFrame);
  // Input frames per output frame: source rate / target rate = target ticks / source ticks.
  const uint64_t g = std::gcd(s, t);
  return {t / g, s / g};
}

int KernelHalfLength(const RateRatio& inRatio, const ResampleRecipe& inRecipe) {
  return MakeDesign(inRatio, inRecipe).half;
}

bool KernelHasExactPhases(const RateRatio& inRatio, const ResampleRecipe& inRecipe) {
  const uint64_t taps = 2 * static_cast<uint64_t>(KernelHalfLength(inRatio, inRecipe));
  return inRatio.den <= kMaxExactTableFloats / taps;
}

namespace {

std::shared_ptr<const ResampleKernel> BuildKernel(const RateRatio& inRatio, const ResampleRecipe& inRecipe) {
  auto kernel = std::make_shared<ResampleKernel>();
  const Design d = MakeDesign(inRatio, inRecipe);
  kernel->ratio = inRatio;
  kernel->half = d.half;
  kernel->taps = 2 * d.half;
  kernel->exact = KernelHasExactPhases(inRatio, inRecipe);
  kernel->fineRows = kernel->exact ? 0 : kFineRows;
  const uint64_t rowCount = kernel->exact ? inRatio.den : kFineRows + 3;
  const size_t taps = static_cast<size_t>(kernel->taps);
  kernel->storage.assign(rowCount * taps + 8, 0.0f);
  float* base = kernel->storage.data();
  while (reinterpret_cast<uintptr_t>(base) % 32 != 0) ++base;
  kernel->rows = base;
  for (uint64_t r = 0; r < rowCount; ++r) {
    // Exact rows: phase r / den. Fine rows: phase (r - 1) / fineRows, one spare row at each end.
    const double phase = kernel->exact ? static_cast<double>(r) / static_cast<double>(inRatio.den)
                                       : (static_cast<double>(r) - 1.0) / kFineRows;
    FillRow(d, phase, kernel->taps, base + r * taps);
  }
  return kernel;
}

using KernelKey = std::tuple<uint64_t, uint64_t, double, double, double>;
using KernelFuture = std::shared_future<std::shared_ptr<const ResampleKernel>>;

// Kernels in use, and the builds under way. A build can take seconds (a large ratio's fine grid), so
// it runs outside the lock: a converter of another kernel is not held up, and one of the same
// kernel waits for that build instead of starting its own.
struct KernelCache {
  std::mutex mMutex;
  std::map<KernelKey, std::weak_ptr<const ResampleKernel>> mKernels;  // guarded by mMutex
  std::map<KernelKey, KernelFuture> mBuilding;                          // guarded by mMutex
  KernelBuildObserver::Hook mHook;                                       // guarded by mMutex
};

KernelCache& Kernels() {
  static KernelCache* sCache = new KernelCache;  // never destroyed: converters outlive statics
  return *sCache;
}

}  // namespace

std::shared_ptr<const ResampleKernel> GetResampleKernel(const RateRatio& inRatio, const ResampleRecipe& inRecipe) {
  KernelCache& cache = Kernels();
  const KernelKey key = std::make_tuple(inRatio.step, inRatio.den, inRecipe.attenuationDb, inRecipe.passEdge,
                                        inRecipe.stopEdge);
  std::promise<std::shared_ptr<const ResampleKernel>> promise;
  KernelFuture other;
  KernelBuildObserver::Hook hook;
  {
    std::lock_guard<std::mutex> lock(cache.mMutex);
    hook = cache.mHook;
    auto known = cache.mKernels.find(key);
    if (known != cache.mKernels.end()) {
      if (auto found = known->second.lock()) return found;
      cache.mKernels.erase(known);
    }
    auto building = cache.mBuilding.find(key);
    if (building != cache.mBuilding.end())
      other = building->second;
    else
      cache.mBuilding.emplace(key, promise.get_future().share());
  }
  if (other.valid()) {
    if (hook) hook(KernelBuildEvent::kWaiting, inRatio.step, inRatio.den);
    return other.get();
  }
  if (hook) hook(KernelBuildEvent::kBuilding, inRatio.step, inRatio.den);
  std::shared_ptr<const ResampleKernel> kernel;
  try {
    kernel = BuildKernel(inRatio, inRecipe);
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(cache.mMutex);
      cache.mBuilding.erase(key);
    }
    promise.set_exception(std::current_exception());
    throw;
  }
  {
    std::lock_guard<std::mutex> lock(cache.mMutex);
    cache.mKernels[key] = kernel;
    cache.mBuilding.erase(key);
  }
  promise.set_value(kernel);
  return kernel;
}

namespace {

typedef float Vec8 __attribute__((vector_size(32)));

// The lanes are added in a fixed order, so an output depends only on its inputs and phase: a seek
// reproduces the stream bit for bit. Taps are a multiple of 8. Written with 8-lane vectors so that
// each clone below uses the widest registers its target has.
#define SN_DOT(result, rowPtr, xPtr, taps)                        \
  do {                                                            \
    const float* r_ = (rowPtr);                                   \
    const float* x_ = (xPtr);                                     \
    Vec8 a0_ = {}, a1_ = {}, r0_, r1_, x0_, x1_;                  \
    int i_ = 0;                                                   \
    for (; i_ + 16 <= (taps); i_ += 16) {                         \
      std::memcpy(&r0_, r_ + i_, 32);                             \
      std::memcpy(&x0_, x_ + i_, 32);                             \
      std::memcpy(&r1_, r_ + i_ + 8, 32);                         \
      std::memcpy(&x1_, x_ + i_ + 8, 32);                         \
      a0_ += r0_ * x0_;                                           \
      a1_ += r1_ * x1_;                                           \
    }                                                             \
    if (i_ < (taps)) {                                            \
      std::memcpy(&r0_, r_ + i_, 32);                             \
      std::memcpy(&x0_, x_ + i_, 32);                             \
      a0_ += r0_ * x0_;                                           \
    }                                                             \
    a0_ += a1_;                                                   \
    (result) = ((a0_[0] + a0_[4]) + (a0_[1] + a0_[5])) + ((a0_[2] + a0_[6]) + (a0_[3] + a0_[7])); \
  } while (0)

// One clone per instruction set, picked once when the library loads, so every call of a process
// computes the same way. Not under ThreadSanitizer: its instrumented resolver would run before the
// sanitizer starts.
#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define SN_CLONES __attribute__((target_clones("default", "avx2")))
#else
#define SN_CLONES
#endif

// Writes n outputs of one channel; x points at the first tap of the first output.
SN_CLONES void RunExact(const ResampleKernel& k, const float* x, float* out, int64_t n, uint64_t phase) {
  const uint64_t whole = k.ratio.step / k.ratio.den;
  const uint64_t frac = k.ratio.step % k.ratio.den;
  const uint64_t den = k.ratio.den;
  const int taps = k.taps;
  for (int64_t o = 0; o < n; ++o) {
    SN_DOT(out[o], k.Row(phase), x, taps);
    x += whole;
    phase += frac;
    if (phase >= den) {
      phase -= den;
      ++x;
    }
  }
}

SN_CLONES void RunFine(const ResampleKernel& k, const float* x, float* out, int64_t n, uint64_t phase) {
  const uint64_t whole = k.ratio.step / k.ratio.den;
  const uint64_t frac = k.ratio.step % k.ratio.den;
  const uint64_t den = k.ratio.den;
  const int taps = k.taps;
  const unsigned __int128 rows = static_cast<unsigned>(k.fineRows);
  for (int64_t o = 0; o < n; ++o) {
    // Nearest fine row m and the offset d from it, in rows; quadratic interpolation over m-1, m, m+1.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(phase) * rows;
    const uint64_t m = static_cast<uint64_t>((2 * scaled + den) / (2 * static_cast<unsigned __int128>(den)));
    const double d = static_cast<double>(static_cast<__int128>(scaled) - static_cast<__int128>(m) * den) /
                     static_cast<double>(den);
    float ym, y0, yp;
    SN_DOT(ym, k.Row(m), x, taps);
    SN_DOT(y0, k.Row(m + 1), x, taps);
    SN_DOT(yp, k.Row(m + 2), x, taps);
    out[o] = static_cast<float>(0.5 * d * (d - 1.0)) * ym + static_cast<float>(1.0 - d * d) * y0 +
             static_cast<float>(0.5 * d * (d + 1.0)) * yp;
    x += whole;
    phase += frac;
    if (phase >= den) {
      phase -= den;
      ++x;
    }
  }
}

int64_t FloorDiv(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return static_cast<int64_t>(q);
}

}  // namespace

void ResampleState::Setup(std::shared_ptr<const ResampleKernel> inKernel, uint32_t inChannels) {
  mKernel = std::move(inKernel);
  mChannels = inChannels;
  SetOutputPosition(0);
}

void ResampleState::SetOutputPosition(int64_t inOutputFrame) {
  const RateRatio& r = mKernel->ratio;
  const __int128 x = static_cast<__int128>(inOutputFrame) * r.step;
  mPos = FloorDiv(x, r.den);
  mPhase = static_cast<uint64_t>(x - static_cast<__int128>(mPos) * r.den);
  // The frames before the first input count as silence.
  mHistoryFill = mKernel->half - 1;
  mHistoryBase = mPos - mHistoryFill;
  for (uint32_t c = 0; c < mChannels; ++c) mHistory[c].assign(static_cast<size_t>(mHistoryFill), 0.0f);
}

int64_t ResampleState::InputNeeded(int64_t inOutputFrames) const {
  if (inOutputFrames <= 0) return 0;
  const RateRatio& r = mKernel->ratio;
  const __int128 lastPos =
      mPos + FloorDiv(static_cast<__int128>(mPhase) + static_cast<__int128>(inOutputFrames - 1) * r.step, r.den);
  const __int128 need = lastPos + mKernel->half + 1 - (mHistoryBase + mHistoryFill);
  return need > 0 ? static_cast<int64_t>(need) : 0;
}

int64_t ResampleState::Process(const AudioBuffer& inInput, AudioBuffer& ioOutput, int64_t inInputFrames,
                               int64_t inOutputFrames) {
  const int64_t inFrames = std::max<int64_t>(inInputFrames, 0);
  const int64_t outFrames = std::max<int64_t>(inOutputFrames, 0);
  if ((inFrames > 0 && (inInput.GetNumChannels() < mChannels || inInput.GetNumFrames() < inFrames)) ||
      (outFrames > 0 && (ioOutput.GetNumChannels() < mChannels || ioOutput.GetNumFrames() < outFrames)))
    throw std::invalid_argument("SN resampler: buffer too small");

  for (uint32_t c = 0; c < mChannels && inFrames > 0; ++c) {
    std::vector<float>& h = mHistory[c];
    h.resize(static_cast<size_t>(mHistoryFill + inFrames));
    std::memcpy(h.data() + mHistoryFill, inInput.GetChannel(c), static_cast<size_t>(inFrames) * sizeof(float));
  }
  mHistoryFill += inFrames;

  // Outputs whose last tap is at hand: floor((phase + (m - 1) * step) / den) <= room.
  const ResampleKernel& k = *mKernel;
  const RateRatio& r = k.ratio;
  const int64_t room = mHistoryBase + mHistoryFill - k.half - 1 - mPos;
  int64_t count = 0;
  if (room >= 0) {
    const __int128 limit = (static_cast<__int128>(room) + 1) * r.den - mPhase;  // > 0
    const __int128 m = (limit + r.step - 1) / r.step;
    count = static_cast<int64_t>(std::min<__int128>(m, outFrames));
  }
  const int64_t firstTap = mPos - k.half + 1 - mHistoryBase;
  for (uint32_t c = 0; c < mChannels; ++c) {
    float* out = ioOutput.GetChannel(c);
    if (count > 0) {
      const float* x = mHistory[c].data() + firstTap;
      if (k.exact)
        RunExact(k, x, out, count, mPhase);
      else
        RunFine(k, x, out, count, mPhase);
    }
    if (outFrames > count) std::memset(out + count, 0, static_cast<size_t>(outFrames - count) * sizeof(float));
  }

  const __int128 advanced = static_cast<__int128>(mPhase) + static_cast<__int128>(count) * r.step;
  mPos += static_cast<int64_t>(advanced / r.den);
  mPhase = static_cast<uint64_t>(advanced % r.den);

  // Keep only what the next output can reach.
  const int64_t drop = std::min(mPos - k.half + 1 - mHistoryBase, mHistoryFill);
  if (drop > 0) {
    for (uint32_t c = 0; c < mChannels; ++c) {
      std::vector<float>& h = mHistory[c];
      std::memmove(h.data(), h.data() + drop, static_cast<size_t>(mHistoryFill - drop) * sizeof(float));
      h.resize(static_cast<size_t>(mHistoryFill - drop));
    }
    mHistoryBase += drop;
    mHistoryFill -= drop;
  }
  return count;
}

}  // namespace SN::detail

namespace SN {

void KernelBuildObserver::Set(Hook inHook) {
  detail::KernelCache& cache = detail::Kernels();
  std::lock_guard<std::mutex> lock(cache.mMutex);
  cache.mHook = std::move(inHook);
}

}  // namespace SN
