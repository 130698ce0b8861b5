// The pacing of the simulated module's line, on given times: no clock, no sleeping.
#include "simulator/LinePacer.h"

#include <gtest/gtest.h>

#include <vector>

using q24sim::LinePacer;
using Clock = LinePacer::Clock;
using std::chrono::microseconds;

namespace {

// 4800 baud, ten bits a byte.
constexpr microseconds kByte{2083};

Clock::time_point At(microseconds t) { return Clock::time_point{} + t; }
double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Sends bytes due at the given times and returns when each arrived. The pacer is told only when
// a byte was due, never when it was written, so a late writer cannot stretch the line.
std::vector<Clock::time_point> Play(LinePacer &line, const std::vector<microseconds> &due)
{
    std::vector<Clock::time_point> arrived;
    for (microseconds d : due) {
        arrived.push_back(line.ArrivesAt(At(d)));
        line.Sent(At(d));
    }
    return arrived;
}

} // namespace

TEST(LinePacer, AByteArrivesAfterItsTenBitTimesAndOnlyOneCrossesAtATime)
{
    struct Case {
        const char *what;
        std::vector<microseconds> due;
        std::vector<microseconds> arrives;
    };
    const Case cases[] = {
        {"a burst: one byte after the other", {microseconds{0}, microseconds{0}, microseconds{0}},
         {kByte, 2 * kByte, 3 * kByte}},
        {"a byte due while the line is busy waits for it", {microseconds{0}, microseconds{1000}},
         {kByte, 2 * kByte}},
        {"a byte due after a silence starts when due", {microseconds{0}, microseconds{10000}},
         {kByte, microseconds{10000} + kByte}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LinePacer line(4800);
        const std::vector<Clock::time_point> got = Play(line, c.due);
        ASSERT_EQ(got.size(), c.arrives.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(Micros(got[i] - At(c.arrives[i])), 0.0, 1.0)
                << "byte " << i;
    }
}

TEST(LinePacer, AnUnpacedLineDeliversWhenDueAndTakesNoTime)
{
    LinePacer line(0);
    EXPECT_FALSE(line.Paced());
    line.Sent(At(microseconds{5}));
    EXPECT_EQ(line.ArrivesAt(At(microseconds{3})), At(microseconds{3}));
    EXPECT_EQ(line.WireTime(100), Clock::duration::zero());
}

TEST(LinePacer, WireTimeIsTenBitsPerByte)
{
    const LinePacer line(4800);
    EXPECT_NEAR(Micros(line.WireTime(861)), 861 * 10000.0 / 4.8, 10.0);
}
