#pragma once
// Test helper: a serial device in memory for protocol tests on virtual time. The test owns the
// line: what the driver writes goes to `onWrite`, and bytes the test puts into `input` are
// delivered when the test hands them to the driver (TCustomComm::HandleEvents on its own thread).
// The driver's event thread never wakes for input here, so nothing happens behind the test's back
// and no event loop is needed; it only waits for the port to close.
#include "platform/SerialDevice.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace testline {

class MemorySerialDevice final : public platform::SerialDevice {
public:
    // Shared by the test and the device (which the driver owns).
    struct Line {
        std::mutex mutex; // the event thread calls Handle(); everything else is the test's thread
        bool open = false;
        std::vector<uint8_t> input;
        std::function<void(const uint8_t *data, size_t count)> onWrite;
        int writeErrno = 0;
        unsigned purges = 0;
        platform::Dcb dcb;
    };

    explicit MemorySerialDevice(std::shared_ptr<Line> line) : line_(std::move(line)) {}

    int Open(const QString &) override
    {
        std::lock_guard lock(line_->mutex);
        line_->open = true;
        return 0;
    }
    void Close() override
    {
        std::lock_guard lock(line_->mutex);
        line_->open = false;
    }
    int Handle() const override
    {
        std::lock_guard lock(line_->mutex);
        return line_->open ? 100 : -1;
    }
    bool GetState(platform::Dcb &dcb) override
    {
        dcb = line_->dcb;
        return true;
    }
    bool SetState(const platform::Dcb &dcb) override
    {
        line_->dcb = dcb;
        return true;
    }
    bool SetQueueSizes(uint32_t, uint32_t) override { return true; }
    bool SetTimeouts(const platform::CommTimeouts &) override { return true; }
    bool GetProperties(platform::CommProperties &p) override
    {
        p.MaxBaud = platform::BaudUser;
        return true;
    }
    bool Purge(unsigned flags) override
    {
        if (flags & platform::PurgeRxClear) {
            ++line_->purges;
            line_->input.clear();
        }
        return true;
    }
    bool GetStatus(platform::ComStat &s) override
    {
        s.InQueue = static_cast<uint32_t>(line_->input.size());
        s.OutQueue = 0;
        return true;
    }
    bool Escape(platform::EscapeFunction) override { return true; }
    bool GetModemStatus(uint32_t &) override { return false; } // no modem lines: no line polling
    long Read(void *buffer, size_t count) override
    {
        const size_t n = std::min(count, line_->input.size());
        std::memcpy(buffer, line_->input.data(), n);
        line_->input.erase(line_->input.begin(), line_->input.begin() + static_cast<std::ptrdiff_t>(n));
        return static_cast<long>(n);
    }
    long Write(const void *buffer, size_t count) override
    {
        if (line_->writeErrno) {
            errno = line_->writeErrno;
            return -1;
        }
        if (line_->onWrite)
            line_->onWrite(static_cast<const uint8_t *>(buffer), count);
        return static_cast<long>(count);
    }
    platform::WaitResult Wait(platform::WaitFor what, const platform::StopSignal &stop, int timeoutMs) override
    {
        if (what == platform::WaitFor::Output)
            return platform::WaitResult::Ready;
        return stop.WaitFor(timeoutMs) ? platform::WaitResult::Stopped : platform::WaitResult::TimedOut;
    }

private:
    std::shared_ptr<Line> line_;
};

} // namespace testline
