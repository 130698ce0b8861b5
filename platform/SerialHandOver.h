#pragma once
// The cancellable hand-over from a serial event thread to the GUI thread.
//
// The event thread posts a piece of work to the GUI thread and sleeps until the GUI thread has run
// it or the port's stop signal fires. It never blocks the GUI thread: when the GUI thread closes
// the port (possibly from inside a handler) it signals the stop and joins the event thread, which
// wakes up and leaves at once. Work still queued when the stop fired is abandoned: when its turn
// on the GUI thread comes, it does nothing, so a hand-over that arrives after closing is harmless.
// (A blocking queued connection would deadlock here: the GUI thread would wait for the event
// thread while the event thread waits for the GUI thread.)
#include <exception>
#include <functional>
#include <memory>

namespace platform {

class StopSignal;

class SerialHandOver {
public:
    enum class Outcome { Handled, Stopped };

    SerialHandOver();
    ~SerialHandOver();
    SerialHandOver(const SerialHandOver &) = delete;
    SerialHandOver &operator=(const SerialHandOver &) = delete;

    // Called on the event thread (one caller at a time). Runs `work` on the GUI thread and waits.
    // An exception thrown by `work` is carried back and rethrown here. Without a running
    // application object, or when called on the GUI thread itself, `work` runs directly.
    Outcome Run(const std::function<void()> &work, const StopSignal &stop);

private:
    struct Batch;
    struct DoneSignal;
    std::shared_ptr<DoneSignal> done_;
};

} // namespace platform
