#pragma once
// Stability of a thermometer's readings: over a window of the latest readings, their mean, their
// experimental standard deviation and their drift (least-squares slope), judged against two
// thresholds. A reference point should be taken only when both are small: a bath that is still
// settling shows either scatter or a trend.
//
// Plain arithmetic on numbers: times in seconds (any origin), temperatures in degrees Celsius,
// drift in degrees Celsius per minute. Not thread-safe; one owner.
#include <cstddef>
#include <deque>
#include <span>

namespace metrology {

struct Reading {
    double seconds = 0; // when the reading was taken
    double value = 0;   // degrees Celsius
};

struct WindowStatistics {
    std::size_t count = 0;
    double mean = 0;
    // Experimental standard deviation (divisor n - 1) about the mean; 0 for fewer than two readings.
    double deviation = 0;
    // Least-squares slope of value over time, per minute; 0 when the times do not spread.
    double driftPerMinute = 0;
};

// Mean, deviation and drift of the readings. The sums are taken about the means, so that changes of
// a few millikelvin on a bath at 400 degrees keep their digits.
WindowStatistics StatisticsOf(std::span<const Reading> readings);

struct StabilityThresholds {
    double maxDeviation = 0.01;      // degrees Celsius
    double maxDriftPerMinute = 0.02; // degrees Celsius per minute, absolute
};

enum class StabilityVerdict {
    Settling, // the window is not full yet: too few readings to judge
    Stable,   // deviation and absolute drift both under their thresholds
    Unstable,
};

// Judges full windows only; `required` is the window size.
StabilityVerdict Judge(const WindowStatistics &statistics, std::size_t required, const StabilityThresholds &limits);

// The latest `capacity` readings of one channel.
class ReadingWindow {
public:
    explicit ReadingWindow(std::size_t capacity = 10);

    std::size_t Capacity() const { return capacity_; }
    // A smaller capacity drops the oldest readings at once. At least 2.
    void SetCapacity(std::size_t capacity);

    void Add(Reading reading);
    void Clear() { readings_.clear(); }
    std::size_t Size() const { return readings_.size(); }
    bool Full() const { return readings_.size() == capacity_; }
    const std::deque<Reading> &Readings() const { return readings_; }

    WindowStatistics Statistics() const;
    StabilityVerdict Verdict(const StabilityThresholds &limits) const;

    static constexpr std::size_t MinimumCapacity = 2;

private:
    std::size_t capacity_;
    std::deque<Reading> readings_;
};

} // namespace metrology
