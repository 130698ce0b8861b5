/*
 * Implements the platform serial device over a Control block that the test and the device share.
 * Each override takes the Control mutex, reads or records fields there, and succeeds unless the
 * test has set one of the refuse or errno fields. Receive, SetLines and HangUp change state and
 * then write to the eventfd, so a thread blocked in Wait looks at the state again. Read and Write
 * move bytes between the input and output buffers. Purge with the receive-clear flag empties
 * input.
 */
#pragma once
// An in-memory stand-in for the serial device: it has the modem lines, line-control escapes and
// failure modes that a pseudo-terminal lacks. Thread-safe like the real one; its Wait sleeps in
// poll() on an eventfd rung by every change, together with the stop signal.
#include "platform/SerialDevice.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace serialtest {

class FakeSerialDevice final : public platform::SerialDevice {
public:
    // What the test sees and steers; shared with the device, which the driver owns.
    struct Control {
        // Guards every field below. Each override and each helper holds it for all of its work, so
        // Output and Escapes return a consistent copy.
        std::mutex mutex;
        // Nonblocking counter that Wait polls. Several Wake calls before one poll collapse into a
        // single wakeup, because Wait drains the whole count with one read.
        int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // When nonzero, Open returns this value and leaves open and openedPath unchanged.
        int openError = 0;
        QString openedPath;
        bool open = false;
        // When set, SetState still counts the call but keeps the old dcb and reports failure.
        bool refuseState = false;
        bool refuseQueueSizes = false;
        // When nonzero, Read sets errno to this value and returns -1 without touching input.
        // writeErrno does the same for Write and leaves output unchanged.
        int readErrno = 0;
        int writeErrno = 0;
        // Once set, every Wait fails at once with EIO, whatever it waits for. Nothing here clears
        // it.
        bool hungUp = false;
        uint32_t lines = 0;
        uint32_t maxBaud = platform::BaudUser;
        uint32_t statusBits = 0;
        // Reported by GetStatus as OutQueue. InQueue, by contrast, is always the live size of
        // input.
        uint32_t outQueue = 0;
        QByteArray input;  // bytes waiting to be read
        QByteArray output; // bytes written
        platform::Dcb dcb;
        int setStateCalls = 0;
        uint32_t queueIn = 0, queueOut = 0;
        // The OR of every flag set passed to Purge, so a test sees which purges happened but not
        // how often.
        unsigned purges = 0;
        platform::CommTimeouts timeouts;
        // Every escape function in call order, duplicates included.
        std::vector<platform::EscapeFunction> escapes;

        ~Control() { ::close(wakeFd); }
        // Changes fields under the lock (those the event thread reads).
        template <typename F>
        void With(F change)
        {
            std::lock_guard lock(mutex);
            change();
        }
        // Adds one to the eventfd counter. The write result is deliberately ignored.
        void Wake()
        {
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
        }
        // The lock is released before Wake, so the woken Wait can take it at once.
        void Receive(const QByteArray &bytes)
        {
            {
                std::lock_guard lock(mutex);
                input.append(bytes);
            }
            Wake();
        }
        void SetLines(uint32_t value)
        {
            {
                std::lock_guard lock(mutex);
                lines = value;
            }
            Wake();
        }
        void HangUp()
        {
            {
                std::lock_guard lock(mutex);
                hungUp = true;
            }
            Wake();
        }
        // Returns a copy made under the lock; later writes by the driver's threads do not change
        // it.
        QByteArray Output()
        {
            std::lock_guard lock(mutex);
            return output;
        }
        std::vector<platform::EscapeFunction> Escapes()
        {
            std::lock_guard lock(mutex);
            return escapes;
        }
    };

    // Shares ownership of the Control, so it stays alive while the driver holds the device even if
    // the test drops its pointer.
    explicit FakeSerialDevice(std::shared_ptr<Control> control) : c_(std::move(control)) {}

    int Open(const QString &path) override
    {
        std::lock_guard lock(c_->mutex);
        if (c_->openError)
            return c_->openError;
        c_->open = true;
        c_->openedPath = path;
        return 0;
    }
    void Close() override
    {
        std::lock_guard lock(c_->mutex);
        c_->open = false;
    }
    // Returns a fixed value while open and -1 when closed. The value is not the descriptor of any
    // file.
    int Handle() const override
    {
        std::lock_guard lock(c_->mutex);
        return c_->open ? 100 : -1;
    }
    // Copies the stored dcb even when closed, but reports success only while open.
    bool GetState(platform::Dcb &dcb) override
    {
        std::lock_guard lock(c_->mutex);
        dcb = c_->dcb;
        return c_->open;
    }
    bool SetState(const platform::Dcb &dcb) override
    {
        std::lock_guard lock(c_->mutex);
        ++c_->setStateCalls;
        if (c_->refuseState)
            return false;
        c_->dcb = dcb;
        return true;
    }
    bool SetQueueSizes(uint32_t in, uint32_t out) override
    {
        std::lock_guard lock(c_->mutex);
        if (c_->refuseQueueSizes)
            return false;
        c_->queueIn = in;
        c_->queueOut = out;
        return true;
    }
    bool SetTimeouts(const platform::CommTimeouts &timeouts) override
    {
        std::lock_guard lock(c_->mutex);
        c_->timeouts = timeouts;
        return true;
    }
    bool GetProperties(platform::CommProperties &p) override
    {
        std::lock_guard lock(c_->mutex);
        p.MaxBaud = c_->maxBaud;
        p.CurrentRxQueue = c_->queueIn;
        p.CurrentTxQueue = c_->queueOut;
        return true;
    }
    bool Purge(unsigned flags) override
    {
        std::lock_guard lock(c_->mutex);
        c_->purges |= flags;
        // Only the receive-clear flag has an effect on data. Other flags are merely recorded.
        if (flags & platform::PurgeRxClear)
            c_->input.clear();
        return true;
    }
    bool GetStatus(platform::ComStat &s) override
    {
        std::lock_guard lock(c_->mutex);
        s.StatusBits = c_->statusBits;
        s.InQueue = static_cast<uint32_t>(c_->input.size());
        s.OutQueue = c_->outQueue;
        return true;
    }
    bool Escape(platform::EscapeFunction f) override
    {
        std::lock_guard lock(c_->mutex);
        c_->escapes.push_back(f);
        return true;
    }
    bool GetModemStatus(uint32_t &lines) override
    {
        std::lock_guard lock(c_->mutex);
        lines = c_->lines;
        return true;
    }
    // Takes up to count bytes from the front of input and never blocks: empty input returns 0.
    // Example: input "abcdef" with count 4 returns 4 and leaves "ef".
    long Read(void *buffer, size_t count) override
    {
        std::lock_guard lock(c_->mutex);
        if (c_->readErrno) {
            errno = c_->readErrno;
            return -1;
        }
        const size_t n = std::min<size_t>(count, static_cast<size_t>(c_->input.size()));
        std::memcpy(buffer, c_->input.constData(), n);
        c_->input.remove(0, static_cast<qsizetype>(n));
        return static_cast<long>(n);
    }
    long Write(const void *buffer, size_t count) override
    {
        std::lock_guard lock(c_->mutex);
        if (c_->writeErrno) {
            errno = c_->writeErrno;
            return -1;
        }
        c_->output.append(static_cast<const char *>(buffer), static_cast<qsizetype>(count));
        return static_cast<long>(count);
    }
    // Checks state under the lock, then polls outside it on the wake fd and the stop fd. A hang-up
    // wins over waiting input, and output is always Ready. After a wake, an input wait rechecks;
    // any other kind ends as TimedOut. timeoutMs restarts on each pass, so wakes that bring no
    // input stretch the total wait.
    platform::WaitResult Wait(platform::WaitFor what, const platform::StopSignal &stop, int timeoutMs) override
    {
        for (;;) {
            {
                std::lock_guard lock(c_->mutex);
                if (c_->hungUp) {
                    errno = EIO;
                    return platform::WaitResult::Failed;
                }
                if (what == platform::WaitFor::Input && !c_->input.isEmpty())
                    return platform::WaitResult::Ready;
                if (what == platform::WaitFor::Output)
                    return platform::WaitResult::Ready;
            }
            pollfd fds[2] = {{c_->wakeFd, POLLIN, 0}, {stop.Fd(), POLLIN, 0}};
            const int r = ::poll(fds, 2, timeoutMs);
            // Checked before the poll result, so a stop arriving together with a wake returns
            // Stopped.
            if (fds[1].revents & POLLIN)
                return platform::WaitResult::Stopped;
            if (r == 0)
                return platform::WaitResult::TimedOut;
            uint64_t v;
            // A poll error also reaches here. The nonblocking read then just fails, and an input
            // wait goes round again.
            [[maybe_unused]] ssize_t n = ::read(c_->wakeFd, &v, sizeof v);
            // Line changes are found by the driver's own polling of the modem status.
            if (what != platform::WaitFor::Input)
                return platform::WaitResult::TimedOut;
        }
    }

private:
    std::shared_ptr<Control> c_;
};

} // namespace serialtest
