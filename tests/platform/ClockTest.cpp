/*
 * Checks that timers fire at their due instant, in time order, on the virtual clock and on the
 * system clock. The virtual clock's time moves only inside advance and advanceUntil. Each due
 * handler runs with now() set to its own firing instant, so tests can check exact instants and
 * handlers can restart or destroy timers.
 */
#include "platform/VirtualClock.h"
#include "tests/common/WaitFor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::Timer;
using platform::TimerMode;
using platform::VirtualClock;

namespace {

// Stores each event as name@now, so each entry shows the virtual instant its handler ran at.
struct Log {
    VirtualClock &clock;
    std::vector<std::string> entries;
    void Add(const std::string &what) { entries.push_back(what + "@" + std::to_string(clock.now())); }
};

} // namespace

TEST(VirtualClockTest, FiresDueTimersInTimeOrderIncludingOnesStartedFromAHandler)
{
    VirtualClock clock(1000);
    Log log{clock, {}};
    std::unique_ptr<Timer> late;
    auto early = clock.createTimer([&] {
        log.Add("early");
        late->start(5); // due at 1015, before the 1030 timer
    });
    late = clock.createTimer([&] { log.Add("late"); });
    auto last = clock.createTimer([&] { log.Add("last"); });
    last->start(30);
    early->start(10);
    auto outside = clock.createTimer([&] { log.Add("outside"); });
    outside->start(31);

    // Moves time from 1000 to 1030. A timer due exactly at the end still fires, and the one due at
    // 1031 stays pending, which nextDue reports.
    clock.advance(30);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"early@1010", "late@1015", "last@1030"}));
    EXPECT_EQ(clock.now(), 1030);
    EXPECT_TRUE(outside->isActive());
    EXPECT_EQ(clock.nextDue(), 1031);
}

TEST(VirtualClockTest, TimersDueAtOneInstantFireInStartOrderOrItsReverse)
{
    for (auto order : {VirtualClock::TieOrder::StartedFirst, VirtualClock::TieOrder::StartedLast}) {
        VirtualClock clock;
        clock.setTieOrder(order);
        std::string fired;
        auto a = clock.createTimer([&] { fired += "a"; });
        auto b = clock.createTimer([&] { fired += "b"; });
        a->start(5);
        b->start(5);
        clock.advance(5);
        // With equal due instants only the tie order decides, so the same two starts give both
        // sequences.
        EXPECT_EQ(fired, order == VirtualClock::TieOrder::StartedFirst ? "ab" : "ba");
    }
}

TEST(VirtualClockTest, RepeatingRestartAndStop)
{
    VirtualClock clock;
    std::vector<int64_t> ticks;
    auto repeating = clock.createTimer([&] { ticks.push_back(clock.now()); }, TimerMode::Repeating);
    repeating->start(10);
    clock.advance(25);
    repeating->start(); // restarted from 25 with the kept interval
    clock.advance(20);
    repeating->stop();
    clock.advance(100);
    // Ticks come at 10 and 20 before the restart at 25, then at 35 and 45. The tick due exactly at
    // the end of the second advance fires, and after stop nothing does.
    EXPECT_EQ(ticks, (std::vector<int64_t>{10, 20, 35, 45}));
    EXPECT_EQ(clock.runningTimers(), 0);
    EXPECT_FALSE(clock.nextDue().has_value());
}

TEST(VirtualClockTest, AHandlerMayDestroyItsOwnTimerAndTheClockMayGoFirst)
{
    auto clock = std::make_unique<VirtualClock>();
    std::unique_ptr<Timer> self;
    int fired = 0;
    // The timer repeats every unit, yet it fires once in ten units, because resetting its owner
    // inside the handler must end it for good.
    self = clock->createTimer([&] { ++fired, self.reset(); }, TimerMode::Repeating);
    self->start(1);
    clock->advance(10);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(self, nullptr);

    auto survivor = clock->createTimer([] {});
    survivor->start(1);
    // The clock goes first while a timer it made is still alive and armed.
    clock.reset();
    survivor->stop();
    survivor.reset(); // must not touch the destroyed clock
}

TEST(VirtualClockTest, AdvanceUntilStopsWhereTheConditionBecomesTrue)
{
    VirtualClock clock;
    int count = 0;
    auto t = clock.createTimer([&] { ++count; }, TimerMode::Repeating);
    t->start(7);
    EXPECT_TRUE(clock.advanceUntil([&] { return count == 3; }, 1000));
    EXPECT_EQ(clock.now(), 21);
    // The limit counts from the current time, so 21 + 50 = 71. Ticks at 28 through 70 raise the
    // count to 10, and the unmet condition gives false.
    EXPECT_FALSE(clock.advanceUntil([&] { return count == 100; }, 50));
    EXPECT_EQ(clock.now(), 71);
    EXPECT_EQ(count, 10);
}

TEST(VirtualClockTest, LatenessDelaysEveryStart)
{
    VirtualClock clock;
    // For an interval of 100 this adds 100 / 2 + 3 = 53, so the handler runs at 153 instead of
    // 100.
    clock.setLateness([](int interval) { return interval / 2 + 3; });
    int64_t firedAt = -1;
    auto t = clock.createTimer([&] { firedAt = clock.now(); });
    t->start(100);
    clock.advance(1000);
    EXPECT_EQ(firedAt, 153);
}

TEST(SystemClockTest, TimerFiresOnTheEventLoopAndClockMoves)
{
    platform::Clock &clock = platform::SystemClock();
    const int64_t start = clock.now();
    int fired = 0;
    std::unique_ptr<Timer> t;
    t = clock.createTimer([&] { ++fired, t.reset(); }, TimerMode::Repeating);
    t->start(20);
    // Polls the real event loop for up to 10000 ms. The later pause of 50 ms shows no second
    // firing.
    ASSERT_TRUE(WaitFor([&] { return fired > 0; }, 10000));
    EXPECT_EQ(fired, 1); // destroyed in its handler: never again
    EXPECT_GE(clock.now() - start, 19);
    WaitMs(50);
    EXPECT_EQ(fired, 1);
}
