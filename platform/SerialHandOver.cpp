#include "platform/SerialHandOver.h"
#include "platform/SerialDevice.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <exception>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {

void SignalFd(int fd)
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

void DrainFd(int fd)
{
    uint64_t value = 0;
    [[maybe_unused]] ssize_t n = ::read(fd, &value, sizeof value);
}

} // namespace

// One hand-over: its work, its state and what the work threw.
struct SerialHandOver::Batch {
    enum class State { Pending, Running, Done, Abandoned };
    State state = State::Pending;
    std::function<void()> work;
    std::exception_ptr error;
};

// Shared by the hand-over object and the notifier's slot, so whichever outlives the other is safe.
struct SerialHandOver::Shared {
    std::mutex mutex;
    std::shared_ptr<Batch> pending;
    int requestFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); // rung by the event thread
    int doneFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);    // rung by the GUI thread
    int error = requestFd < 0 || doneFd < 0 ? errno : 0;
    QThread *guiThread = nullptr;
    ~Shared()
    {
        if (requestFd >= 0)
            ::close(requestFd);
        if (doneFd >= 0)
            ::close(doneFd);
    }
};

SerialHandOver::SerialHandOver() : shared_(std::make_shared<Shared>())
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !Valid())
        return;
    shared_->guiThread = QThread::currentThread();
    notifier_ = new QSocketNotifier(shared_->requestFd, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_,
                     [shared = shared_] { RunPending(*shared); });
}

SerialHandOver::~SerialHandOver()
{
    if (!notifier_)
        return;
    if (QThread::currentThread() == notifier_->thread())
        delete notifier_;
    else
        notifier_->deleteLater(); // a notifier may only be dismantled on its own thread
}

// On the GUI thread, when the event thread rang.
void SerialHandOver::RunPending(Shared &shared)
{
    DrainFd(shared.requestFd);
    std::shared_ptr<Batch> batch;
    {
        std::lock_guard lock(shared.mutex);
        batch = std::move(shared.pending);
        if (!batch || batch->state != Batch::State::Pending)
            return; // abandoned: the port was closed meanwhile
        batch->state = Batch::State::Running;
    }
    std::exception_ptr error;
    try {
        batch->work();
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard lock(shared.mutex);
        batch->error = std::move(error);
        if (batch->state == Batch::State::Running)
            batch->state = Batch::State::Done;
        batch->work = nullptr; // release what the work captured here, on the GUI thread
    }
    SignalFd(shared.doneFd);
}

bool SerialHandOver::Valid() const { return shared_->requestFd >= 0 && shared_->doneFd >= 0; }
int SerialHandOver::Error() const { return shared_->error; }

SerialHandOver::Outcome SerialHandOver::Run(const std::function<void()> &work, const StopSignal &stop)
{
    if (!Valid() || !stop.Valid())
        return Outcome::Stopped;
    if (!notifier_ || QThread::currentThread() == shared_->guiThread) {
        work();
        return Outcome::Handled;
    }

    auto batch = std::make_shared<Batch>();
    batch->work = work;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->pending = batch;
    }
    DrainFd(shared_->doneFd);
    SignalFd(shared_->requestFd);

    pollfd fds[2] = {{shared_->doneFd, POLLIN, 0}, {stop.Fd(), POLLIN, 0}};
    for (;;) {
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        std::unique_lock lock(shared_->mutex);
        if (batch->state == Batch::State::Done) {
            // Taken out, so that only this thread holds the exception from here on.
            std::exception_ptr error = std::move(batch->error);
            lock.unlock();
            if (error)
                std::rethrow_exception(error);
            return Outcome::Handled;
        }
        if (r < 0 || (fds[1].revents & POLLIN)) {
            // Stopped: a pending batch will do nothing; a running one belongs to the GUI thread,
            // which is closing the port itself and must not be waited for.
            batch->state = Batch::State::Abandoned;
            if (shared_->pending == batch)
                shared_->pending.reset();
            return Outcome::Stopped;
        }
        DrainFd(shared_->doneFd); // not ours yet; wait again
    }
}

} // namespace platform
