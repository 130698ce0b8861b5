#include "platform/SerialHandOver.h"
#include "platform/SerialDevice.h"

#include <QCoreApplication>
#include <QThread>

#include <cerrno>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

// The GUI thread tells the waiting event thread "done" through an eventfd, so the event thread can
// poll it together with the stop signal.
struct SerialHandOver::DoneSignal {
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~DoneSignal()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void Signal() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
    }
    void Drain() const
    {
        uint64_t value = 0;
        [[maybe_unused]] ssize_t n = ::read(fd, &value, sizeof value);
    }
};

// One hand-over, shared by the waiting event thread and the queued GUI call; whichever outlives the
// other keeps it alive.
struct SerialHandOver::Batch {
    enum class State { Pending, Running, Done, Abandoned };
    std::mutex mutex;
    State state = State::Pending;
    std::function<void()> work;
    std::exception_ptr error;
    std::shared_ptr<DoneSignal> done;
};

SerialHandOver::SerialHandOver() : done_(std::make_shared<DoneSignal>()) {}
SerialHandOver::~SerialHandOver() = default;

SerialHandOver::Outcome SerialHandOver::Run(const std::function<void()> &work, const StopSignal &stop)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        work();
        return Outcome::Handled;
    }

    done_->Drain();
    auto batch = std::make_shared<Batch>();
    batch->work = work;
    batch->done = done_;
    QMetaObject::invokeMethod(
        app,
        [batch] {
            {
                std::lock_guard lock(batch->mutex);
                if (batch->state != Batch::State::Pending)
                    return; // abandoned: the port was closed meanwhile
                batch->state = Batch::State::Running;
            }
            std::exception_ptr error;
            try {
                batch->work();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(batch->mutex);
            batch->error = error;
            if (batch->state == Batch::State::Running)
                batch->state = Batch::State::Done;
            batch->work = nullptr; // release what the work captured on the GUI thread
            batch->done->Signal();
        },
        Qt::QueuedConnection);

    pollfd fds[2] = {{done_->fd, POLLIN, 0}, {stop.Fd(), POLLIN, 0}};
    for (;;) {
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        std::lock_guard lock(batch->mutex);
        if (batch->state == Batch::State::Done) {
            if (batch->error)
                std::rethrow_exception(batch->error);
            return Outcome::Handled;
        }
        if (r < 0 || (fds[1].revents & POLLIN)) {
            // Stopped: a pending batch will do nothing; a running one belongs to the GUI thread,
            // which is closing the port itself and must not be waited for.
            batch->state = Batch::State::Abandoned;
            return Outcome::Stopped;
        }
        done_->Drain(); // a stale wake-up; wait again
    }
}

} // namespace platform
