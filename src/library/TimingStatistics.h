#pragma once
// Durations of repeated work, in performance-counter ticks: the samples kept, and those set aside as
// low or high outliers.
#include <cstdint>
#include <ostream>
#include <vector>

namespace Ost {

class TimingStatistics {
 public:
  // Ticks of the performance counter per second, read once.
  static double GetFrequency();

  void Reserve(size_t inCount);
  void AddSample(int64_t inTicks) { mKept.push_back(inTicks); }
  // Empties all three lists; the room for the most samples seen stays.
  void Clear();

  // Means in seconds: the sum divided by the count in whole ticks (a count of 0 counts as 1).
  double GetMeanSeconds() const { return MeanSeconds(mKept); }
  double GetLowMeanSeconds() const { return MeanSeconds(mLow); }
  double GetHighMeanSeconds() const { return MeanSeconds(mHigh); }
  // In ticks; outliers first, then the kept samples, else 0.
  int64_t GetMinimum() const;
  int64_t GetMaximum() const;
  size_t GetKeptCount() const { return mKept.size(); }
  size_t GetLowCount() const { return mLow.size(); }
  size_t GetHighCount() const { return mHigh.size(); }

  // Samples below trunc(mean x ratio) become low outliers, those above trunc(mean / ratio) high
  // ones, the mean taken over all samples; inRatio in (0, 1].
  void RemoveOutliers(double inRatio);
  // Eight lines: the means, the extremes in seconds and the three counts.
  void Report(std::ostream& ioOut) const;

 private:
  static double MeanSeconds(const std::vector<int64_t>& inSamples);

  std::vector<int64_t> mKept;
  std::vector<int64_t> mLow;
  std::vector<int64_t> mHigh;
  size_t mMostSamples = 0;
};

}  // namespace Ost
