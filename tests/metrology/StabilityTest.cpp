// Window statistics and the stability verdict on series whose figures are known by hand.
#include "metrology/Stability.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace metrology {
namespace {

// `n` readings `step` seconds apart, value(i) for the i-th.
std::vector<Reading> Series(int n, double step, const std::function<double(int)> &value)
{
    std::vector<Reading> out;
    for (int i = 0; i < n; ++i)
        out.push_back({1000.0 + i * step, value(i)});
    return out;
}

const StabilityThresholds kDefaults{};

TEST(Stability, KnownSeries)
{
    struct Case {
        const char *name;
        std::vector<Reading> readings;
        double mean, deviation, drift;
        StabilityVerdict verdict;
    } cases[] = {
        {"constant", Series(10, 10, [](int) { return 20.0; }), 20.0, 0.0, 0.0, StabilityVerdict::Stable},
        // A slow linear drift of 0.01 C/min over 90 s: deviation = slope * sd(t) = 0.01/60 * 30.277 s.
        {"slow drift", Series(10, 10, [](int i) { return 20.0 + 0.01 * i * 10 / 60; }), 20.0075,
         0.01 / 60 * std::sqrt(8250.0 / 9), 0.01, StabilityVerdict::Stable},
        // 0.05 C/min: both figures over their limits.
        {"ramp", Series(10, 10, [](int i) { return 20.0 + 0.05 * i * 10 / 60; }), 20.0375,
         0.05 / 60 * std::sqrt(8250.0 / 9), 0.05, StabilityVerdict::Unstable},
        // 0.03 C/min read every 5 s: the scatter stays under 0.01 (0.0076), the drift alone fails.
        {"drift over a short window", Series(10, 5, [](int i) { return 80.0 - 0.03 * i * 5 / 60; }), 80.0 - 0.01125,
         0.03 / 60 * std::sqrt(2062.5 / 9), -0.03, StabilityVerdict::Unstable},
        // Noise of +-a in a pattern symmetric about the middle: no slope, deviation a*sqrt(8/7).
        {"symmetric noise under the limit", Series(8, 10, [](int i) { return 150.0 + ((i + 1) / 2 % 2 ? -0.008 : 0.008); }),
         150.0, 0.008 * std::sqrt(8.0 / 7), 0.0, StabilityVerdict::Stable},
        {"symmetric noise over the limit", Series(8, 10, [](int i) { return 150.0 + ((i + 1) / 2 % 2 ? -0.01 : 0.01); }),
         150.0, 0.01 * std::sqrt(8.0 / 7), 0.0, StabilityVerdict::Unstable},
        // A step of 0.1 halfway: mean in the middle, deviation 0.05*sqrt(10/9), slope 1.25/82.5 per 10 s.
        {"step", Series(10, 10, [](int i) { return i < 5 ? 20.0 : 20.1; }), 20.05, 0.05 * std::sqrt(10.0 / 9),
         1.25 / 82.5 * 6, StabilityVerdict::Unstable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const WindowStatistics s = StatisticsOf(c.readings);
        EXPECT_EQ(s.count, c.readings.size());
        EXPECT_NEAR(s.mean, c.mean, 1e-9);
        EXPECT_NEAR(s.deviation, c.deviation, 1e-9);
        EXPECT_NEAR(s.driftPerMinute, c.drift, 1e-9);
        EXPECT_EQ(Judge(s, c.readings.size(), kDefaults), c.verdict);
    }
}

TEST(Stability, GaussianNoiseShowsItsDeviationAndNoDrift)
{
    std::mt19937_64 random(15);
    std::normal_distribution<double> noise(0.0, 0.004);
    const auto readings = Series(20000, 1, [&](int) { return 400.0 + noise(random); });
    const WindowStatistics s = StatisticsOf(readings);
    EXPECT_NEAR(s.mean, 400.0, 1e-4);
    EXPECT_NEAR(s.deviation, 0.004, 0.004 * 0.03);
    // Over 5.5 hours random noise leaves no trend worth a thousandth of a degree per hour.
    EXPECT_NEAR(s.driftPerMinute, 0.0, 1e-6);
}

TEST(Stability, JudgeNeedsAFullWindowAndBothFiguresStrictlyUnderTheLimits)
{
    struct Case {
        WindowStatistics s;
        std::size_t required;
        StabilityVerdict verdict;
    } cases[] = {
        {{9, 20, 0, 0}, 10, StabilityVerdict::Settling},
        {{1, 20, 0, 0}, 1, StabilityVerdict::Settling}, // one reading never shows a trend
        {{10, 20, 0.0099, 0.0199}, 10, StabilityVerdict::Stable},
        {{10, 20, 0.0099, -0.0199}, 10, StabilityVerdict::Stable},
        {{10, 20, 0.01, 0}, 10, StabilityVerdict::Unstable},
        {{10, 20, 0, 0.02}, 10, StabilityVerdict::Unstable},
        {{10, 20, 0, -0.02}, 10, StabilityVerdict::Unstable},
        {{10, std::nan(""), 0, 0}, 10, StabilityVerdict::Unstable},
        {{10, 20, std::nan(""), 0}, 10, StabilityVerdict::Unstable},
        {{10, 20, 0, std::numeric_limits<double>::infinity()}, 10, StabilityVerdict::Unstable},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Judge(c.s, c.required, kDefaults), c.verdict)
            << c.s.count << ' ' << c.s.deviation << ' ' << c.s.driftPerMinute << ' ' << c.s.mean;
    EXPECT_EQ(Judge({10, 20, 0.03, 0.1}, 10, {0.05, 0.2}), StabilityVerdict::Stable);
}

TEST(Stability, WindowForgetsAStepOnceItHasSlidPastIt)
{
    ReadingWindow window(10);
    double t = 0;
    auto add = [&](double v) { window.Add({t += 10, v}); };
    for (int i = 0; i < 9; ++i)
        add(20.0);
    EXPECT_EQ(window.Verdict(kDefaults), StabilityVerdict::Settling);
    add(20.0);
    EXPECT_EQ(window.Verdict(kDefaults), StabilityVerdict::Stable);
    for (int i = 0; i < 5; ++i)
        add(20.1);
    EXPECT_EQ(window.Size(), 10u);
    EXPECT_NEAR(window.Statistics().mean, 20.05, 1e-9);
    EXPECT_EQ(window.Verdict(kDefaults), StabilityVerdict::Unstable);
    for (int i = 0; i < 5; ++i)
        add(20.1);
    EXPECT_NEAR(window.Statistics().mean, 20.1, 1e-9);
    EXPECT_EQ(window.Verdict(kDefaults), StabilityVerdict::Stable);

    // Shrinking keeps the newest readings; growing waits for new ones before judging again.
    window.SetCapacity(4);
    EXPECT_EQ(window.Size(), 4u);
    EXPECT_EQ(window.Readings().back().seconds, t);
    window.SetCapacity(0);
    EXPECT_EQ(window.Capacity(), ReadingWindow::MinimumCapacity);
    window.SetCapacity(12);
    EXPECT_EQ(window.Verdict(kDefaults), StabilityVerdict::Settling);
}

TEST(Stability, SmallChangesOnAHotBathKeepTheirDigits)
{
    // A 1 mK step at 400 C over ten readings: naive sums of squares lose it.
    const auto readings = Series(10, 10, [](int i) { return i < 5 ? 400.000 : 400.001; });
    EXPECT_NEAR(StatisticsOf(readings).deviation, 0.0005 * std::sqrt(10.0 / 9), 1e-12);
}

} // namespace
} // namespace metrology
