/*
 * Computes the mean, sample deviation and least-squares drift of readings and judges them against
 * thresholds. ReadingWindow keeps the newest readings up to its capacity. Verdict passes that
 * capacity to Judge as the required count, so only a full window is judged.
 */
#include "metrology/Stability.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace metrology {

WindowStatistics StatisticsOf(std::span<const Reading> readings)
{
    WindowStatistics s;
    s.count = readings.size();
    // An empty span returns zeros with count 0, which Judge treats as settling, and nothing is
    // divided by n = 0.
    if (readings.empty())
        return s;
    const double n = static_cast<double>(readings.size());
    double sumT = 0, sumV = 0;
    for (const Reading &r : readings) {
        sumT += r.seconds;
        sumV += r.value;
    }
    const double meanT = sumT / n;
    s.mean = sumV / n;
    double stt = 0, svv = 0, stv = 0;
    for (const Reading &r : readings) {
        const double dt = r.seconds - meanT;
        const double dv = r.value - s.mean;
        stt += dt * dt;
        svv += dv * dv;
        stv += dt * dv;
    }
    // With one reading, deviation stays 0 rather than dividing by n - 1 = 0.
    if (readings.size() >= 2)
        s.deviation = std::sqrt(svv / (n - 1));
    // The slope stv/stt is in degrees per second, and 60 makes it per minute. Example: values
    // rising 0.1 every 30 s give 0.1/30 * 60 = 0.2. Identical times give stt = 0, and drift stays
    // 0.
    if (stt > 0)
        s.driftPerMinute = stv / stt * 60.0;
    return s;
}

StabilityVerdict Judge(const WindowStatistics &statistics, std::size_t required, const StabilityThresholds &limits)
{
    // At least MinimumCapacity readings are required, even if a smaller count is passed.
    if (statistics.count < std::max(required, ReadingWindow::MinimumCapacity))
        return StabilityVerdict::Settling;
    // Written so that a value that is not a number is never taken for stable.
    const bool quiet = statistics.deviation < limits.maxDeviation &&
                       std::abs(statistics.driftPerMinute) < limits.maxDriftPerMinute && std::isfinite(statistics.mean);
    return quiet ? StabilityVerdict::Stable : StabilityVerdict::Unstable;
}

ReadingWindow::ReadingWindow(std::size_t capacity) : capacity_(std::max(capacity, MinimumCapacity)) {}

void ReadingWindow::SetCapacity(std::size_t capacity)
{
    capacity_ = std::max(capacity, MinimumCapacity);
    while (readings_.size() > capacity_)
        readings_.pop_front();
}

void ReadingWindow::Add(Reading reading)
{
    readings_.push_back(reading);
    while (readings_.size() > capacity_)
        readings_.pop_front();
}

WindowStatistics ReadingWindow::Statistics() const
{
    // Copied because a deque is not contiguous and StatisticsOf takes a span.
    const std::vector<Reading> copy(readings_.begin(), readings_.end());
    return StatisticsOf(copy);
}

StabilityVerdict ReadingWindow::Verdict(const StabilityThresholds &limits) const
{
    return Judge(Statistics(), capacity_, limits);
}

} // namespace metrology
