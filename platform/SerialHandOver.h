#pragma once
// The cancellable hand-over from a serial event thread to the GUI thread.
//
// The event thread gives a piece of work to the GUI thread and sleeps until the GUI thread has run
// it or the port's stop signal fires. It never blocks the GUI thread: when the GUI thread closes
// the port (possibly from inside a handler) it signals the stop and joins the event thread, which
// wakes up and leaves at once. Work still pending when the stop fired is abandoned: when the GUI
// thread gets to it, it does nothing, so a hand-over that arrives after closing is harmless.
// (A blocking queued connection would deadlock here: the GUI thread would wait for the event
// thread while the event thread waits for the GUI thread.)
//
// The GUI thread is woken through an eventfd watched by a socket notifier, and the work itself
// passes under a std::mutex: nothing the two threads share travels through Qt's event queue.
#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

class StopSignal;

class SerialHandOver {
public:
    enum class Outcome { Handled, Stopped };

    // Construct on the GUI thread (the thread whose event loop runs the work). May be destroyed
    // on any thread.
    SerialHandOver();
    ~SerialHandOver();
    SerialHandOver(const SerialHandOver &) = delete;
    SerialHandOver &operator=(const SerialHandOver &) = delete;

    // False when its descriptors could not be made (the process is at its descriptor limit):
    // it can then hand nothing over, and Run returns Stopped without running the work.
    bool Valid() const;
    int Error() const; // the errno of the failure when not Valid(), else 0

    // Called on the event thread (one caller at a time). Runs `work` on the GUI thread and waits.
    // An exception thrown by `work` is carried back and rethrown here. When there is no GUI event
    // loop to hand over to (no application object at construction), or when called on the GUI
    // thread itself, `work` runs directly. A stop signal that is not valid cannot end the wait,
    // so it is refused: Run returns Stopped at once.
    Outcome Run(const std::function<void()> &work, const StopSignal &stop);

private:
    struct Batch;
    struct Shared;
    static void RunPending(Shared &shared);
    std::shared_ptr<Shared> shared_;
    QSocketNotifier *notifier_ = nullptr;
};

} // namespace platform
