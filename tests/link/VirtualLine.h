#pragma once
// The link engine and the real device port on virtual time: the port's driver runs on an
// in-memory device, the link's timers on a VirtualClock, and the line is played by the test (or
// by the simulated module) with arrivals scheduled on the same clock. Everything happens on the
// test's thread when the clock is advanced: exact, fast and independent of the machine's load.
#include "LinkTestSupport.h"

#include "platform/ExceptionBox.h"
#include "platform/VirtualClock.h"
#include "simulator/Q24Module.h"
#include "tests/common/MemorySerialDevice.h"

#include <QStringList>

#include <map>

namespace linktest {

class VirtualLine {
public:
    struct Write {
        int64_t at;
        Bytes bytes;
    };

    explicit VirtualLine(int timeOutMs = 300)
        : line_(std::make_shared<testline::MemorySerialDevice::Line>()),
          port(nullptr, std::make_unique<testline::MemorySerialDevice>(line_)), link(nullptr, clock),
          delivery_(clock.createTimer([this] { DeliverDue(); }))
    {
        line_->onWrite = [this](const uint8_t *data, size_t count) { Written(Bytes(data, data + count)); };
        OpenAsTheWindowDoes(port, link, QStringLiteral("/dev/memory-line"), timeOutMs);
        RecordEvents(link, events);
    }
    ~VirtualLine()
    {
        link.BreakTransmit();
        port.SetOpen(false);
    }

    // ---- the line ----
    // Bytes put on the line by the device side, `delay` ms from now; arrivals due at the same
    // instant come in the order they were scheduled, as one arrival.
    void ArriveAfter(int64_t delay, Bytes bytes)
    {
        const int64_t due = clock.now() + std::max<int64_t>(0, delay);
        pending_.emplace(std::make_pair(due, sequence_++), std::move(bytes));
        ArmDelivery();
    }
    // A simulated module on the line: it gets every byte written and its answers (echo included)
    // arrive when it says. The line's own echo is then off: the module makes it.
    void Attach(q24sim::SimulatedModule &module)
    {
        module_ = &module;
        echo = false;
    }

    // Advances virtual time until `done` holds (true) or `limit` ms pass (false).
    bool Run(const std::function<bool()> &done, int64_t limit = 120000) { return clock.advanceUntil(done, limit); }
    void Advance(int64_t ms) { clock.advance(ms); }
    bool Events(std::size_t n, int64_t limit = 120000)
    {
        return Run([&] { return events.size() >= n; }, limit);
    }
    std::size_t Count(const std::string &kind) const { return CountEvents(events, kind); }
    // The writes that are frames (not the wake-up byte).
    std::vector<Write> Frames() const
    {
        std::vector<Write> frames;
        for (const Write &w : writes)
            if (!(w.bytes.size() == 1 && w.bytes[0] == 0x00))
                frames.push_back(w);
        return frames;
    }

    // The line returns every byte written at once, unless a module is attached or a test turns it
    // off; `onWrite` sees every write (after the echo was scheduled).
    bool echo = true;
    std::function<void(const Bytes &)> onWrite;

    platform::VirtualClock clock;
    // What the standard exception box would have shown (a modal box would stop the test).
    QStringList shown;
    platform::ScopedExceptionReporter capture{[this](const QString &m) { shown << m; }};

private:
    std::shared_ptr<testline::MemorySerialDevice::Line> line_;

public:
    TNewDevCom port;
    TVorEzoKV_6x6 link;
    std::vector<LinkEvent> events;
    std::vector<Write> writes;

private:
    void Written(Bytes bytes)
    {
        writes.push_back({clock.now(), bytes});
        if (echo)
            ArriveAfter(0, bytes);
        if (module_) {
            for (q24sim::Transmission &t :
                 module_->Feed(bytes, q24sim::Millis(clock.now())))
                ArriveAfter(t.delay.count(), std::move(t.bytes));
        }
        if (onWrite) {
            const auto hook = onWrite; // the hook may replace itself
            hook(bytes);
        }
    }

    void ArmDelivery()
    {
        if (pending_.empty())
            return;
        const int64_t due = pending_.begin()->first.first;
        if (!delivery_->isActive() || due < armedFor_) {
            armedFor_ = due;
            delivery_->start(static_cast<int>(due - clock.now()));
        }
    }

    // Hands the bytes due now to the driver, the way its event thread does: one batch of events
    // handled on this thread.
    void DeliverDue()
    {
        Bytes batch;
        while (!pending_.empty() && pending_.begin()->first.first <= clock.now()) {
            const Bytes &b = pending_.begin()->second;
            batch.insert(batch.end(), b.begin(), b.end());
            pending_.erase(pending_.begin());
        }
        if (!batch.empty()) {
            line_->input.insert(line_->input.end(), batch.begin(), batch.end());
            port.Comm()->HandleEvents(TDeviceEvents{deChar});
        }
        ArmDelivery();
    }

    q24sim::SimulatedModule *module_ = nullptr;
    std::map<std::pair<int64_t, uint64_t>, Bytes> pending_;
    uint64_t sequence_ = 0;
    int64_t armedFor_ = 0;
    std::unique_ptr<platform::Timer> delivery_;
};

} // namespace linktest
