// Pixel conversion and copy throughput beside memcpy of the same bytes, and the cost of a shared
// cache hit and of an insert that evicts. Throughput counts the bytes read plus the bytes written.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "pictor/SharedVideoFrameCache.h"
#include "pictor/VideoFrameManipulators.h"

namespace {

using namespace zepmediatypes;
using FrameRef = Kiln::InterfaceRef<CL::IVideoFrame>;

constexpr int kWidth = 1920, kHeight = 1080;

FrameRef Frame(const PixelFormat& format, int w = kWidth, int h = kHeight, bool clear = true) {
  FrameRef f;
  PT::CreateVideoFrame(f, format, w, h, kPixelAspectRatio_Square, clear, false);
  return f;
}

size_t Bytes(const FrameRef& f) {
  Kiln::InterfaceRef<PT::IVideoFrameMemoryLayout> layout(f);
  return size_t(layout->GetRowBytes()) * f->GetBounds().Height();
}

void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = size_t(kWidth) * kHeight * state.range(0);
  std::vector<char> a(bytes, 1), b(bytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * bytes);
}
BENCHMARK(BM_Memcpy)->ArgName("bpp")->Arg(4)->Arg(16)->UseRealTime();

const PixelFormat kFormats[] = {kPixelFormat_BGRA_4444_8u, kPixelFormat_BGRA_4444_16u, kPixelFormat_BGRA_4444_32f,
                                kPixelFormat_VUYA_4444_8u, kPixelFormat_VUYA_4444_32f};

// Arguments: source and destination index into kFormats, destination width and height, quality.
void BM_CopyRect(benchmark::State& state) {
  FrameRef src = Frame(kFormats[state.range(0)]);
  FrameRef dst = Frame(kFormats[state.range(1)], int(state.range(2)), int(state.range(3)));
  const auto quality = RenderQuality(state.range(4));
  const PT::FrameRect sr = src->GetBounds(), dr = dst->GetBounds();
  for (auto _ : state) {
    if (PT::VideoFrameManipulators::CopyRect(src, sr, dst, dr, quality) < 0) state.SkipWithError("copy failed");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Bytes(src) + Bytes(dst)));
}
BENCHMARK(BM_CopyRect)
    ->ArgNames({"src", "dst", "w", "h", "q"})
    ->Args({0, 0, kWidth, kHeight, 4})  // same format, BGRA 8-bit
    ->Args({2, 2, kWidth, kHeight, 4})  // same format, BGRA float
    ->Args({0, 3, kWidth, kHeight, 4})  // BGRA -> VUYA 8-bit
    ->Args({3, 0, kWidth, kHeight, 4})  // VUYA -> BGRA 8-bit
    ->Args({0, 2, kWidth, kHeight, 4})  // BGRA 8-bit -> float
    ->Args({2, 0, kWidth, kHeight, 4})  // float -> BGRA 8-bit
    ->Args({3, 4, kWidth, kHeight, 4})  // VUYA 8-bit -> float
    ->Args({1, 3, kWidth, kHeight, 4})  // BGRA 16-bit -> VUYA 8-bit
    ->Args({0, 0, 1280, 720, 1})        // scaled, nearest
    ->Args({0, 0, 1280, 720, 4})        // scaled, area average
    ->Args({0, 0, 3840, 2160, 4})       // scaled up, bilinear
    ->UseRealTime();

void BM_CreateVideoFrame(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Frame(kPixelFormat_BGRA_4444_8u, kWidth, kHeight, false).Get());
}
BENCHMARK(BM_CreateVideoFrame);

constexpr int kCachedFrames = 256;
std::vector<Kiln::Guid>& CachedKeys() {
  static std::vector<Kiln::Guid> keys = [] {
    std::vector<Kiln::Guid> k(kCachedFrames);
    for (Kiln::Guid& g : k) {
      g = Kiln::Guid::CreateUnique();
      PT::SharedVideoFrameCache::InsertIntoCache(Frame(kPixelFormat_BGRA_4444_8u, 64, 64), g, 10);
    }
    return k;
  }();
  return keys;
}

void BM_CacheHit(benchmark::State& state) {
  const std::vector<Kiln::Guid>& keys = CachedKeys();
  size_t i = size_t(state.thread_index()) * 97;
  for (auto _ : state) {
    FrameRef f = PT::SharedVideoFrameCache::RetrieveFromCache(keys[i++ % kCachedFrames]);
    benchmark::DoNotOptimize(f.Get());
  }
}
BENCHMARK(BM_CacheHit)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// A full cache of `entries` one-pixel frames (64 bytes each): every insert of a new key evicts the
// least recently used.
void BM_EvictingInsert(benchmark::State& state) {
  using Cache = PT::SharedVideoFrameCache;
  const Kiln::UInt64 entries = Kiln::UInt64(state.range(0));
  const Kiln::UInt64 budget = Cache::GetByteBudget();
  Cache::ExpireAllFramesFromCache();
  const FrameRef frame = Frame(kPixelFormat_BGRA_4444_8u, 1, 1);
  Kiln::InterfaceRef<PT::IVideoFrameMemoryLayout> layout(frame);
  Cache::SetByteBudget(entries * Kiln::UInt64(layout->GetRowBytes()));
  std::uint8_t bytes[16] = {};
  Kiln::UInt64 next = 0;
  auto key = [&] {
    ++next;
    std::memcpy(bytes, &next, sizeof next);
    return Kiln::Guid::FromBytes(bytes);
  };
  for (Kiln::UInt64 i = 0; i < entries; ++i) Cache::InsertIntoCache(frame, key(), int(i % 3));
  Cache::ResetCounters();
  for (auto _ : state) Cache::InsertIntoCache(frame, key(), 10);
  const Cache::Counters c = Cache::GetCounters();
  if (c.mFrames != entries || c.mEvictions < Kiln::UInt64(state.iterations())) state.SkipWithError("no eviction");
  Cache::ExpireAllFramesFromCache();
  Cache::SetByteBudget(budget);
}
BENCHMARK(BM_EvictingInsert)->Arg(1000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace
