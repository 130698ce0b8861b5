#pragma once
// The time source of the protocol layers: "now" in milliseconds and timers that call a handler.
//
// The program runs on SystemClock() (a monotonic clock and QTimer). Tests of protocol and timer
// logic run on a VirtualClock (platform/VirtualClock.h) that they advance explicitly, so the
// outcome does not depend on how busy the machine is and nothing sleeps.
//
// Threads: a timer belongs to the thread that created it and its handler runs on that thread
// (the GUI thread for everything in the link and the dialogue). now() may be called anywhere.
//
// Handlers: a handler may start, stop or destroy any timer, its own included. An exception that
// leaves a handler of a system timer is shown by the standard exception box and goes no further.
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

enum class TimerMode {
    SingleShot, // fires once per start
    Repeating,  // fires every interval until stopped
};

class Timer {
public:
    virtual ~Timer() = default;
    // (Re)starts the timer: the handler is due `ms` milliseconds from now (0: as soon as possible).
    // A running timer is restarted from now. The interval is kept for start() without argument.
    virtual void start(int ms) = 0;
    void start() { start(interval()); }
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    // The interval in ms; changing it does not restart a running timer.
    virtual int interval() const = 0;
    virtual void setInterval(int ms) = 0;
};

class Clock {
public:
    using Handler = std::function<void()>;

    virtual ~Clock() = default;
    // Milliseconds on a monotonic clock; only differences mean something.
    virtual int64_t now() const = 0;
    // A stopped timer calling `handler` on its time-out. A precise timer is for the short (few ms)
    // intervals of the line, where the coarse timers of the toolkit may be 5 % late.
    virtual std::unique_ptr<Timer> createTimer(Handler handler, TimerMode mode = TimerMode::SingleShot,
                                               bool precise = true) = 0;
};

// The program's clock: steady_clock and QTimer. Lives for the whole process.
Clock &SystemClock();

} // namespace platform
