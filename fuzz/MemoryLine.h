#pragma once
// A serial device made of two byte queues, for driving the driver, the device port and the link
// in memory: no descriptor, no system call per byte.
//
// The driver still starts its event thread when the port opens; this device parks that thread in
// Wait until the port closes (it never reports input), so the thread touches nothing while the
// owner feeds arrivals itself through TCustomComm::HandleEvents, the very dispatch the event
// thread would hand to the GUI thread. Everything else runs on the owner's thread, hence no lock.
//
// Reads and writes never block. A failed write (errno EIO) can be switched on to reach the
// driver's send-failure path.
#include "platform/Clock.h"
#include "platform/SerialDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace linkfuzz {

class MemoryLine final : public platform::SerialDevice {
public:
    // What the line carries, steered by the owner.
    struct Queues {
        std::vector<uint8_t> input;  // bytes for the driver; those before readPos are taken
        size_t readPos = 0;
        std::vector<uint8_t> output; // bytes the driver wrote
        std::vector<size_t> writeEnds; // where in output each write ended
        std::vector<int64_t> writeTimes; // when each write was made, by `clock`
        const platform::Clock *clock = nullptr;
        bool refuseWrites = false;

        size_t Waiting() const { return input.size() - readPos; }
        void Reserve(size_t bytes)
        {
            input.reserve(bytes);
            output.reserve(bytes);
            writeEnds.reserve(bytes / 8);
            writeTimes.reserve(bytes / 8);
        }
        void Clear()
        {
            input.clear();
            readPos = 0;
            output.clear();
            writeEnds.clear();
            writeTimes.clear();
        }
    };

    explicit MemoryLine(Queues &queues) : q_(queues) {}

    int Open(const QString &) override
    {
        open_ = true;
        return 0;
    }
    void Close() override { open_ = false; }
    int Handle() const override { return open_ ? 100 : -1; }

    bool GetState(platform::Dcb &dcb) override
    {
        dcb = dcb_;
        return open_;
    }
    bool SetState(const platform::Dcb &dcb) override
    {
        dcb_ = dcb;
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
        if (flags & platform::PurgeRxClear)
            q_.input.clear(), q_.readPos = 0;
        return true;
    }
    bool GetStatus(platform::ComStat &s) override
    {
        s = {};
        s.InQueue = static_cast<uint32_t>(q_.Waiting());
        return true;
    }
    bool Escape(platform::EscapeFunction) override { return true; }
    bool GetModemStatus(uint32_t &) override { return false; } // no modem lines: the event thread never polls them

    long Read(void *buffer, size_t count) override
    {
        const size_t n = std::min(count, q_.Waiting());
        std::memcpy(buffer, q_.input.data() + q_.readPos, n);
        q_.readPos += n;
        if (q_.readPos == q_.input.size()) // all taken: start the queue over, keeping its storage
            q_.input.clear(), q_.readPos = 0;
        return static_cast<long>(n);
    }
    long Write(const void *buffer, size_t count) override
    {
        if (q_.refuseWrites) {
            errno = EIO;
            return -1;
        }
        const auto *bytes = static_cast<const uint8_t *>(buffer);
        q_.output.insert(q_.output.end(), bytes, bytes + count);
        q_.writeEnds.push_back(q_.output.size());
        q_.writeTimes.push_back(q_.clock ? q_.clock->now() : 0);
        return static_cast<long>(count);
    }

    platform::WaitResult Wait(platform::WaitFor what, const platform::StopSignal &stop, int timeoutMs) override
    {
        if (what == platform::WaitFor::Output)
            return platform::WaitResult::Ready; // writes always fit
        // Input never becomes ready by itself: the owner delivers every arrival.
        return stop.WaitFor(timeoutMs) ? platform::WaitResult::Stopped : platform::WaitResult::TimedOut;
    }

private:
    Queues &q_;
    bool open_ = false;
    platform::Dcb dcb_;
};

} // namespace linkfuzz
