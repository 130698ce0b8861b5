#pragma once
// A clock whose time moves only when told: protocol and timer logic runs on it in tests exactly
// as on the system clock, in virtual milliseconds, without sleeping and whatever the load.
//
// advance()/advanceTo() fire every timer that falls due on the way, in time order, each with the
// clock set to its due time; a timer started or restarted from a handler fires in the same call
// when it falls due before the target. Timers due at the same instant fire in the order they
// were started (or the reverse, see setTieOrder). A handler's exception is shown by the standard
// exception box, as on the system clock.
//
// Threads: one thread (the test's). Timers and the clock may be destroyed in either order.
#include "platform/Clock.h"

#include <optional>

namespace platform {

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(int64_t start = 0);
    ~VirtualClock() override;
    VirtualClock(const VirtualClock &) = delete;
    VirtualClock &operator=(const VirtualClock &) = delete;

    int64_t now() const override;
    std::unique_ptr<Timer> createTimer(Handler handler, TimerMode mode = TimerMode::SingleShot,
                                       bool precise = true) override;

    // Moves time forward by `ms` (to `time`), firing the timers due on the way.
    void advance(int64_t ms);
    void advanceTo(int64_t time);
    // Advances from one due timer to the next until `done()` holds or `limit` ms have passed;
    // returns done(). Time stops at the instant done() became true.
    bool advanceUntil(const std::function<bool()> &done, int64_t limit);
    // When the next running timer is due; nothing when no timer runs.
    std::optional<int64_t> nextDue() const;
    int runningTimers() const;

    // Order among timers due at the same instant: a program must not depend on it, and a test
    // shows that by running both ways.
    enum class TieOrder { StartedFirst, StartedLast };
    void setTieOrder(TieOrder order);
    // Extra delay added to every start from now on, as a busy machine fires timers late
    // (`lateness(interval)` in ms, >= 0). Empty: timers are exact.
    void setLateness(std::function<int64_t(int interval)> lateness);

    struct Core; // shared with the timers so that either may go first

private:
    std::shared_ptr<Core> core_;
};

} // namespace platform
