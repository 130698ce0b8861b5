/*
 * Keeps all virtual time in a Core shared by the clock and every timer it creates, so either can
 * be destroyed first without leaving the other a dangling pointer. Each timer adds itself to
 * Core::timers when made and removes itself when destroyed. Starting a timer fixes its due time as
 * Core::now plus the interval and any lateness, and stamps it with a rising start number.
 * advanceTo and advanceUntil repeatedly ask Core::NextDue for the earliest active timer within a
 * bound, set now to its due time and fire it, so timers started by a handler join the same scan.
 */
#include "platform/VirtualClock.h"

#include "platform/ExceptionBox.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace platform {
namespace {
class VirtualTimer;
}

struct VirtualClock::Core {
    int64_t now = 0;
    // Raised on every Arm, so a restarted timer gets a larger number than any earlier start;
    // NextDue compares these only between timers due at the same instant.
    uint64_t starts = 0; // start sequence: orders timers due at the same instant
    TieOrder tieOrder = TieOrder::StartedFirst;
    std::function<int64_t(int)> lateness;
    std::vector<VirtualTimer *> timers;

    VirtualTimer *NextDue(int64_t until) const;
};

namespace {

class VirtualTimer final : public Timer {
public:
    VirtualTimer(std::shared_ptr<VirtualClock::Core> core, Clock::Handler handler, TimerMode mode)
        : core_(std::move(core)), handler_(std::make_shared<const Clock::Handler>(std::move(handler))), mode_(mode)
    {
        core_->timers.push_back(this);
    }

    // Removing itself here means NextDue and runningTimers never reach a destroyed timer.
    ~VirtualTimer() override { std::erase(core_->timers, this); }

    void start(int ms) override
    {
        // A negative interval counts as 0, which makes the timer due at the current instant.
        interval_ = std::max(0, ms);
        Arm();
    }
    void stop() override { active_ = false; }
    bool isActive() const override { return active_; }
    int interval() const override { return interval_; }
    // Does not re-arm: the new interval takes effect at the next start, or at the next repeat of a
    // repeating timer.
    void setInterval(int ms) override { interval_ = std::max(0, ms); }

    int64_t due() const { return due_; }
    uint64_t startedAs() const { return started_; }

    // Fires the timer at its due time; the clock already shows that time.
    void Fire()
    {
        // A repeating timer is re-armed before its handler runs, from the clock already set to
        // this due time, so a stop() or start() inside the handler overrides the repeat. A
        // single-shot timer is made inactive first, so its handler may start it again.
        if (mode_ == TimerMode::Repeating)
            Arm();
        else
            active_ = false;
        const auto handler = handler_; // the handler may destroy this timer
        RunGuarded(*handler);
    }

private:
    void Arm()
    {
        int64_t delay = interval_;
        if (core_->lateness)
            delay += std::max<int64_t>(0, core_->lateness(interval_));
        due_ = core_->now + delay;
        started_ = ++core_->starts;
        active_ = true;
    }

    std::shared_ptr<VirtualClock::Core> core_;
    std::shared_ptr<const Clock::Handler> handler_;
    TimerMode mode_;
    int interval_ = 0;
    bool active_ = false;
    int64_t due_ = 0;
    uint64_t started_ = 0;
};

} // namespace

VirtualTimer *VirtualClock::Core::NextDue(int64_t until) const
{
    VirtualTimer *best = nullptr;
    for (VirtualTimer *t : timers) {
        // Timers due after `until` are left for a later call, so advanceTo never fires beyond its
        // target.
        if (!t->isActive() || t->due() > until)
            continue;
        if (!best || t->due() < best->due()) {
            best = t;
        } else if (t->due() == best->due()) {
            const bool earlier = t->startedAs() < best->startedAs();
            // Example: A started as 3 and B as 5, both due at 200. With StartedFirst, A wins
            // whichever of the two is met first; with StartedLast, B wins.
            if (earlier == (tieOrder == TieOrder::StartedFirst))
                best = t;
        }
    }
    return best;
}

VirtualClock::VirtualClock(int64_t start) : core_(std::make_shared<Core>())
{
    core_->now = start;
}

VirtualClock::~VirtualClock() = default;

int64_t VirtualClock::now() const
{
    return core_->now;
}

// The precise flag is ignored: virtual timers are exact apart from any lateness.
std::unique_ptr<Timer> VirtualClock::createTimer(Handler handler, TimerMode mode, bool)
{
    return std::make_unique<VirtualTimer>(core_, std::move(handler), mode);
}

void VirtualClock::advance(int64_t ms)
{
    advanceTo(core_->now + std::max<int64_t>(0, ms));
}

void VirtualClock::advanceTo(int64_t time)
{
    // A repeating 0 ms timer would hold time still for ever; a program that does that is broken.
    constexpr int kMaxFiringsAtOneInstant = 1'000'000;
    int firingsHere = 0;
    int64_t instant = core_->now;
    while (VirtualTimer *t = core_->NextDue(time)) {
        // The max keeps time from ever moving backwards.
        core_->now = std::max(core_->now, t->due());
        // Only firings at one and the same instant are counted; any step of time resets the count.
        if (core_->now != instant) {
            instant = core_->now;
            firingsHere = 0;
        } else if (++firingsHere > kMaxFiringsAtOneInstant) {
            throw std::logic_error("virtual clock: timers keep firing without time passing");
        }
        t->Fire();
    }
    // Time reaches the target even when no timer falls due there; a target earlier than now leaves
    // now unchanged.
    core_->now = std::max(core_->now, time);
}

bool VirtualClock::advanceUntil(const std::function<bool()> &done, int64_t limit)
{
    const int64_t deadline = core_->now + std::max<int64_t>(0, limit);
    while (!done()) {
        VirtualTimer *t = core_->NextDue(deadline);
        if (!t) {
            // With nothing due before the deadline, time jumps to the deadline and done() is asked
            // once more.
            core_->now = deadline;
            return done();
        }
        // One timer at a time, so that time stops where done() becomes true.
        core_->now = std::max(core_->now, t->due());
        t->Fire();
    }
    return true;
}

std::optional<int64_t> VirtualClock::nextDue() const
{
    VirtualTimer *t = core_->NextDue(INT64_MAX);
    if (!t)
        return std::nullopt;
    return t->due();
}

int VirtualClock::runningTimers() const
{
    return static_cast<int>(std::count_if(core_->timers.begin(), core_->timers.end(),
                                          [](const VirtualTimer *t) { return t->isActive(); }));
}

void VirtualClock::setTieOrder(TieOrder order)
{
    core_->tieOrder = order;
}

void VirtualClock::setLateness(std::function<int64_t(int interval)> lateness)
{
    core_->lateness = std::move(lateness);
}

} // namespace platform
