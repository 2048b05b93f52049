// Conversion quality of our resamplers, measured side by side with libsoxr's very-high-quality recipe.
#include <gtest/gtest.h>
#include <soxr.h>

#include <cmath>
#include <cstdio>

#include "ResamplerTestSupport.h"

namespace {

using sntest::Rate;

struct Fit {
  double amplitude;
  double residualRms;
};

// Least squares of a*sin + b*cos + c at the known frequency over [first, last).
Fit FitSine(const std::vector<float>& y, double hz, double rate, size_t first, size_t last) {
  double m[3][3] = {}, v[3] = {};
  for (size_t i = first; i < last; ++i) {
    const double w = 2.0 * M_PI * hz * static_cast<double>(i) / rate;
    // The constant term takes up any DC offset, so an offset does not count towards the residual.
    const double b[3] = {std::sin(w), std::cos(w), 1.0};
    for (int r = 0; r < 3; ++r) {
      v[r] += b[r] * y[i];
      for (int c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
    }
  }
  // Gaussian elimination; the system is well conditioned for tones away from 0 and Nyquist.
  double x[3];
  // Clears the entries below the diagonal without exchanging rows, so each pivot must be nonzero
  // when its column is reached.
  for (int col = 0; col < 3; ++col)
    for (int r = col + 1; r < 3; ++r) {
      const double f = m[r][col] / m[col][col];
      for (int c = col; c < 3; ++c) m[r][c] -= f * m[col][c];
      v[r] -= f * v[col];
    }
  // Back substitution starts with the last unknown, because each row needs the solutions of the
  // rows below it.
  for (int r = 2; r >= 0; --r) {
    double s = v[r];
    for (int c = r + 1; c < 3; ++c) s -= m[r][c] * x[c];
    x[r] = s / m[r][r];
  }
  double err = 0.0;
  for (size_t i = first; i < last; ++i) {
    const double w = 2.0 * M_PI * hz * static_cast<double>(i) / rate;
    const double e = y[i] - (x[0] * std::sin(w) + x[1] * std::cos(w) + x[2]);
    err += e * e;
  }
  // The hypotenuse of the sine and cosine weights makes the amplitude independent of phase:
  // weights 0.54 and 0.72 give 0.9.
  return {std::hypot(x[0], x[1]), std::sqrt(err / static_cast<double>(last - first))};
}

// For amplitude ratios, so 0.001 is -60 dB. A ratio of 0 gives minus infinity, which still meets
// an upper limit.
double Db(double ratio) { return 20.0 * std::log10(ratio); }

struct Converted {
  std::vector<float> ours;
  std::vector<float> soxr;    // very high quality
  std::vector<float> soxrHq;  // high quality
};

constexpr double kAmplitude = 0.9;
constexpr double kSeconds = 0.25;

// Converts the same tone with our resampler and with two soxr recipes, so all results share one
// input and one length. A quarter second from 44100 to 48000 is 11025 frames in and 12000 out.
Converted ConvertTone(zepmediatypes::FrameRate fromRate, zepmediatypes::FrameRate toRate, double hz,
                      zepmediatypes::RenderQuality q) {
  const double from = fromRate.GetValue(), to = toRate.GetValue();
  const int64_t inFrames = static_cast<int64_t>(kSeconds * from);
  const int64_t outFrames = static_cast<int64_t>(kSeconds * to);
  const auto input = sntest::Sine(hz, from, inFrames, kAmplitude);
  Converted result;
  auto r = SN::AudioResamplerFactory::CreateAudioResampler(q);
  EXPECT_EQ(r->Initialize(fromRate, toRate, 1, false), 0);
  result.ours = sntest::ConvertInOneCall(*r, {input}, outFrames)[0];

  // Each recipe is paired with a pointer to its destination, so one loop body fills both vectors.
  for (auto [recipe, out] : {std::pair{SOXR_VHQ, &result.soxr}, std::pair{SOXR_HQ, &result.soxrHq}}) {
    out->resize(static_cast<size_t>(outFrames));
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
    size_t done = 0;
    // The whole signal goes through in a single call. The check on done below confirms that soxr
    // filled the output, as a short result would leave zeros at its end.
    const soxr_error_t error = soxr_oneshot(from, to, 1, input.data(),
                                            input.size(), nullptr, out->data(), out->size(), &done, &io, &quality,
                                            nullptr);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(done, out->size());
  }
  return result;
}

// The part of the output away from both ends, where the filters have full input.
constexpr size_t kEdge = 2000;

struct Measure {
  double thdN;      // residual after the fitted fundamental, relative to it
  double snr;       // against the analytic sine at the output rate
  double gainDb;    // fitted amplitude against the input's
};

// y must hold more than 2 * kEdge samples, because the unsigned subtraction below would otherwise
// wrap or leave an empty range.
Measure MeasureTone(const std::vector<float>& y, double hz, double rate) {
  const size_t last = y.size() - kEdge;
  const Fit fit = FitSine(y, hz, rate, kEdge, last);
  double err = 0.0;
  for (size_t i = kEdge; i < last; ++i) {
    // The reference has phase zero and the input's amplitude, so a delay or a gain error lowers
    // the SNR. The fit adapts to both, and thdN therefore does not see them.
    const double e = y[i] - kAmplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate);
    err += e * e;
  }
  const double errRms = std::sqrt(err / static_cast<double>(last - kEdge));
  // Dividing an amplitude by the square root of 2 gives the RMS of a sine, so RMS is compared with
  // RMS in the first two figures.
  return {Db(fit.residualRms / (fit.amplitude / std::sqrt(2.0))), Db((kAmplitude / std::sqrt(2.0)) / errRms),
          Db(fit.amplitude / kAmplitude)};
}

// Level of everything left in the output, relative to the RMS of the input tone. A tone passed
// unchanged reads 0 dB, and nothing is fitted or subtracted.
double RmsDb(const std::vector<float>& y) {
  double s = 0.0;
  for (size_t i = kEdge; i < y.size() - kEdge; ++i) s += static_cast<double>(y[i]) * y[i];
  return Db(std::sqrt(s / static_cast<double>(y.size() - 2 * kEdge)) / (kAmplitude / std::sqrt(2.0)));
}

struct Pair {
  int64_t from, to;
};
const Pair kPairs[] = {{44100, 48000}, {48000, 44100}, {48000, 96000}, {96000, 48000}};

// The lower of the two rates limits the usable band: 44100 to 48000 gives 22050 Hz.
double LowNyquist(const Pair& p) { return 0.5 * static_cast<double>(std::min(p.from, p.to)); }

Converted ConvertTone(int64_t from, int64_t to, double hz, zepmediatypes::RenderQuality q) {
  return ConvertTone(Rate(from), Rate(to), hz, q);
}

// 1 kHz and 19 kHz sines: distortion plus noise (images and aliases included) and the error
// against the exact sine, at least 120 dB down at high quality.
TEST(ResamplerQualityTest, SinesAreCleanAtHighQuality) {
  for (const Pair& p : kPairs)
    for (double hz : {1000.0, 19000.0}) {
      SCOPED_TRACE(::testing::Message() << p.from << " -> " << p.to << " at " << hz << " Hz");
      const Converted c = ConvertTone(p.from, p.to, hz, zepmediatypes::kRenderQuality_Best);
      const Measure ours = MeasureTone(c.ours, hz, static_cast<double>(p.to));
      const Measure soxr = MeasureTone(c.soxr, hz, static_cast<double>(p.to));
      std::printf("[quality] %6lld -> %6lld  %5.0f Hz  THD+N ours %7.1f dB  soxr-vhq %7.1f dB   SNR ours %6.1f dB  soxr-vhq %6.1f dB\n",
                  static_cast<long long>(p.from), static_cast<long long>(p.to), hz, ours.thdN, soxr.thdN, ours.snr, soxr.snr);
      EXPECT_LE(ours.thdN, -120.0);
      EXPECT_GE(ours.snr, 120.0);
    }
}

// A ratio with large terms (44.1 kHz to 48 kHz/1.001) interpolates between phases and stays as clean.
TEST(ResamplerQualityTest, InterpolatedPhasesAreCleanAtHighQuality) {
  // Create takes ticks per frame. Multiplying by 1001 before dividing by 48000000 keeps the
  // precision that a separate division by the rate would drop.
  const auto to = zepmediatypes::FrameRate::Create(zepmediatypes::kTicksPerSecond * 1001 / 48000000);
  for (double hz : {1000.0, 19000.0}) {
    const Converted c = ConvertTone(Rate(44100), to, hz, zepmediatypes::kRenderQuality_Best);
    // The fit uses the rate the object really holds instead of a rounded 47952.05, since a
    // frequency mismatch would appear as residual.
    const Measure ours = MeasureTone(c.ours, hz, to.GetValue());
    const Measure soxr = MeasureTone(c.soxr, hz, to.GetValue());
    std::printf("[quality]  44100 -> 47952.05  %5.0f Hz  THD+N ours %7.1f dB  soxr-vhq %7.1f dB   SNR ours %6.1f dB\n", hz,
                ours.thdN, soxr.thdN, ours.snr);
    EXPECT_LE(ours.thdN, -120.0) << hz;
    EXPECT_GE(ours.snr, 120.0) << hz;
  }
}

// Gain up to 0.91 of the lower Nyquist frequency stays within 0.01 dB.
TEST(ResamplerQualityTest, PassbandIsFlatToAHundredthOfADecibel) {
  for (const Pair& p : kPairs) {
    double worstOurs = 0.0, worstSoxr = 0.0;
    for (int i = 1; i <= 8; ++i) {
      // Eight evenly spaced tones. With a lower Nyquist of 22050 Hz they run from about 2508 Hz to
      // 20065.5 Hz.
      const double hz = 0.91 * LowNyquist(p) * i / 8.0;
      const Converted c = ConvertTone(p.from, p.to, hz, zepmediatypes::kRenderQuality_Best);
      // The absolute value makes a boost count as much as a loss.
      worstOurs = std::max(worstOurs, std::abs(MeasureTone(c.ours, hz, static_cast<double>(p.to)).gainDb));
      worstSoxr = std::max(worstSoxr, std::abs(MeasureTone(c.soxr, hz, static_cast<double>(p.to)).gainDb));
    }
    std::printf("[quality] %6lld -> %6lld  passband ripple to 0.91 Nyquist  ours %.6f dB  soxr-vhq %.6f dB\n",
                static_cast<long long>(p.from), static_cast<long long>(p.to), worstOurs, worstSoxr);
    EXPECT_LE(worstOurs, 0.01) << p.from << " -> " << p.to;
  }
}

// Tones above the output's Nyquist frequency are rejected by at least 120 dB (60 dB for draft).
TEST(ResamplerQualityTest, TonesAboveTheTargetNyquistAreRejected) {
  // The tones lie below the input's Nyquist frequency but above the output's. Unfiltered they
  // would fold into the audible band: 23000 Hz at 44100 lands on 21100 Hz, and 47000 Hz at 48000
  // lands on 1000 Hz.
  const struct {
    Pair pair;
    double hz;
  } cases[] = {{{48000, 44100}, 23000.0}, {{96000, 48000}, 24500.0}, {{96000, 48000}, 30000.0},
               {{96000, 48000}, 47000.0}};
  for (const auto& t : cases) {
    const Converted best = ConvertTone(t.pair.from, t.pair.to, t.hz, zepmediatypes::kRenderQuality_Best);
    const Converted draft = ConvertTone(t.pair.from, t.pair.to, t.hz, zepmediatypes::kRenderQuality_Draft);
    std::printf("[quality] %6lld -> %6lld  %5.0f Hz tone  left ours %7.1f dB  draft %6.1f dB  soxr-vhq %7.1f dB  soxr-hq %7.1f dB\n",
                static_cast<long long>(t.pair.from), static_cast<long long>(t.pair.to), t.hz, RmsDb(best.ours),
                RmsDb(draft.ours), RmsDb(best.soxr), RmsDb(best.soxrHq));
    // Nothing of the tone belongs in the output, so the total level is the right measure here and
    // a sine fit is not needed.
    EXPECT_LE(RmsDb(best.ours), -120.0) << t.hz;
    EXPECT_LE(RmsDb(draft.ours), -60.0) << t.hz;
  }
}

// The short kernel still keeps a 1 kHz sine 60 dB clean.
TEST(ResamplerQualityTest, DraftQualityReachesSixtyDecibels) {
  for (const Pair& p : kPairs) {
    const Converted c = ConvertTone(p.from, p.to, 1000.0, zepmediatypes::kRenderQuality_Draft);
    const Measure m = MeasureTone(c.ours, 1000.0, static_cast<double>(p.to));
    std::printf("[quality] %6lld -> %6lld  draft 1 kHz THD+N %.1f dB\n", static_cast<long long>(p.from),
                static_cast<long long>(p.to), m.thdN);
    EXPECT_LE(m.thdN, -60.0);
  }
}

}  // namespace
