#pragma once
// Test helper for the few real-time tests (a pseudo-terminal and the serial event thread): waits
// on the GUI event loop until a condition holds, without spinning.
//
// The loop sleeps until an event comes (an arrival handed over by the event thread, a timer) and
// re-checks the condition after each batch; a slow heartbeat re-checks conditions that other
// threads change without posting an event. Returns whether the condition held before `timeoutMs`.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

inline bool WaitFor(const std::function<bool()> &condition, int timeoutMs = 20000)
{
    if (condition())
        return true;
    QDeadlineTimer deadline(timeoutMs);
    QTimer heartbeat;
    heartbeat.setInterval(10);
    heartbeat.start();
    QEventLoop loop;
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Lets real time pass while the event loop runs (for "nothing more happens" checks), without
// spinning.
inline void WaitMs(int ms)
{
    WaitFor([] { return false; }, ms);
}
