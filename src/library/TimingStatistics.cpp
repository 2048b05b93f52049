/*
 * Collects tick counts in one list and, on request, splits them around their mean into kept, low
 * and high samples. RemoveOutliers pools all three lists before it splits, so it can be repeated
 * with another ratio or after more samples arrive. Until it first runs, every sample counts as
 * kept. Means and extremes are computed from the lists at each call, with nothing cached but the
 * tick frequency.
 */
#include "library/TimingStatistics.h"

#include <algorithm>
#include <numeric>

#include "zepcore/Contract.h"
#include "zepcore/HighPrecisionTime.h"

namespace Ost {

double TimingStatistics::GetFrequency() {
  static const double sFrequency = static_cast<double>(zepcore::utility::HighPrecisionTime::TicksPerSecond());
  return sFrequency;
}

void TimingStatistics::Reserve(size_t inCount) {
  mMostSamples = std::max(mMostSamples, inCount);
  mKept.reserve(mMostSamples);
}

void TimingStatistics::Clear() {
  // Counted before the lists are emptied, and over all three, because RemoveOutliers can gather
  // every sample into mKept.
  mMostSamples = std::max(mMostSamples, mKept.size() + mLow.size() + mHigh.size());
  mKept.clear();
  mLow.clear();
  mHigh.clear();
  mKept.reserve(mMostSamples);
}

double TimingStatistics::MeanSeconds(const std::vector<int64_t>& inSamples) {
  const int64_t sum = std::accumulate(inSamples.begin(), inSamples.end(), int64_t{0});
  const int64_t count = std::max<int64_t>(static_cast<int64_t>(inSamples.size()), 1);
  // The division is in whole ticks, so a fraction is dropped: 7 ticks over 2 samples give 3. An
  // empty list gives 0.
  return static_cast<double>(sum / count) / GetFrequency();
}

int64_t TimingStatistics::GetMinimum() const {
  // The split puts only samples below every kept one here, so mKept need not be searched.
  if (!mLow.empty()) return *std::min_element(mLow.begin(), mLow.end());
  if (!mKept.empty()) return *std::min_element(mKept.begin(), mKept.end());
  return 0;
}

int64_t TimingStatistics::GetMaximum() const {
  if (!mHigh.empty()) return *std::max_element(mHigh.begin(), mHigh.end());
  if (!mKept.empty()) return *std::max_element(mKept.begin(), mKept.end());
  return 0;
}

void TimingStatistics::RemoveOutliers(double inRatio) {
  ZEP_INPUT_CONTRACT(inRatio > 0);
  ZEP_INPUT_CONTRACT(inRatio <= 1);
  mKept.insert(mKept.end(), mLow.begin(), mLow.end());
  mKept.insert(mKept.end(), mHigh.begin(), mHigh.end());
  mLow.clear();
  mHigh.clear();
  // Without samples the mean below would divide by zero.
  if (mKept.empty()) return;
  const int64_t mean = std::accumulate(mKept.begin(), mKept.end(), int64_t{0}) / static_cast<int64_t>(mKept.size());
  // For 2, 10, 12 and 40 with ratio 0.5 the mean is 16 and the bounds are 8 and 32: 2 goes low, 40
  // high. A sample equal to a bound is kept.
  const auto low = static_cast<int64_t>(static_cast<double>(mean) * inRatio);
  const auto high = static_cast<int64_t>(static_cast<double>(mean) / inRatio);
  // From the last sample to the first; the kept ones keep their order.
  std::vector<int64_t> kept;
  // This vector replaces mKept, so it takes over the room that was reserved there.
  kept.reserve(mKept.capacity());
  for (size_t i = mKept.size(); i-- > 0;) {
    const int64_t sample = mKept[i];
    if (sample < low)
      mLow.push_back(sample);
    else if (sample > high)
      mHigh.push_back(sample);
    else
      kept.push_back(sample);
  }
  std::reverse(kept.begin(), kept.end());
  mKept = std::move(kept);
}

void TimingStatistics::Report(std::ostream& ioOut) const {
  const double frequency = GetFrequency();
  ioOut << "The average time without outliers was " << GetMeanSeconds() << "\n";
  ioOut << "The high average time was " << GetHighMeanSeconds() << "\n";
  ioOut << "The low average time was " << GetLowMeanSeconds() << "\n";
  ioOut << "The max time was " << static_cast<double>(GetMaximum()) / frequency << "\n";
  // Unlike the means, the extremes keep their fractions of a second exact to the tick.
  ioOut << "The min time was " << static_cast<double>(GetMinimum()) / frequency << "\n";
  ioOut << "The count without outliers was " << mKept.size() << "\n";
  ioOut << "The high count was " << mHigh.size() << "\n";
  ioOut << "The low count was " << mLow.size() << "\n";
}

}  // namespace Ost
