#pragma once
// A Hayes modem played on the in-memory serial stand-in: every command line the driver writes is
// answered at once (echo, then the script's reply) into the stand-in's input queue, and the script
// may change the modem lines (DSR, CD, RING) that a pseudo-terminal does not have.
#include "FakeSerialDevice.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <memory>
#include <mutex>

namespace serialtest {

// A verbose result or information line as a modem sends it.
inline QByteArray Verbose(const QByteArray &text) { return "\r\n" + text + "\r\n"; }

class ScriptedModemDevice final : public platform::SerialDevice {
public:
    struct Script {
        std::mutex mutex;
        bool echo = true;
        // The reply to a command line (given without its carriage return; "+++" for the escape
        // sequence). May change the lines through the control. Unset: every line gets "OK".
        std::function<QByteArray(const QByteArray &line, FakeSerialDevice::Control &control)> reply;
        QList<QByteArray> lines; // the command lines received, in order

        QList<QByteArray> Lines()
        {
            std::lock_guard lock(mutex);
            return lines;
        }
    };

    ScriptedModemDevice(std::shared_ptr<FakeSerialDevice::Control> control, std::shared_ptr<Script> script)
        : fake_(control), control_(std::move(control)), script_(std::move(script))
    {
    }

    int Open(const QString &path) override { return fake_.Open(path); }
    void Close() override { fake_.Close(); }
    int Handle() const override { return fake_.Handle(); }
    bool GetState(platform::Dcb &dcb) override { return fake_.GetState(dcb); }
    bool SetState(const platform::Dcb &dcb) override { return fake_.SetState(dcb); }
    bool SetQueueSizes(uint32_t in, uint32_t out) override { return fake_.SetQueueSizes(in, out); }
    bool SetTimeouts(const platform::CommTimeouts &t) override { return fake_.SetTimeouts(t); }
    bool GetProperties(platform::CommProperties &p) override { return fake_.GetProperties(p); }
    bool Purge(unsigned flags) override { return fake_.Purge(flags); }
    bool GetStatus(platform::ComStat &s) override { return fake_.GetStatus(s); }
    bool Escape(platform::EscapeFunction f) override { return fake_.Escape(f); }
    bool GetModemStatus(uint32_t &lines) override { return fake_.GetModemStatus(lines); }
    long Read(void *buffer, size_t count) override { return fake_.Read(buffer, count); }
    platform::WaitResult Wait(platform::WaitFor what, const platform::StopSignal &stop, int timeoutMs) override
    {
        return fake_.Wait(what, stop, timeoutMs);
    }

    long Write(const void *buffer, size_t count) override
    {
        const long n = fake_.Write(buffer, count);
        if (n <= 0)
            return n;
        pending_.append(static_cast<const char *>(buffer), n);
        if (pending_ == "+++") {
            pending_.clear();
            Answer("+++", false);
        }
        for (qsizetype cr = pending_.indexOf('\r'); cr >= 0; cr = pending_.indexOf('\r')) {
            QByteArray line = pending_.left(cr);
            pending_.remove(0, cr + 1);
            while (!line.isEmpty() && static_cast<unsigned char>(line[0]) < 32)
                line.remove(0, 1); // an abort character left from before
            Answer(line, true);
        }
        return n;
    }

private:
    void Answer(const QByteArray &line, bool echoed)
    {
        std::function<QByteArray(const QByteArray &, FakeSerialDevice::Control &)> reply;
        bool echo;
        {
            std::lock_guard lock(script_->mutex);
            script_->lines.append(line);
            reply = script_->reply;
            echo = script_->echo && echoed;
        }
        QByteArray out = echo ? line + "\r" : QByteArray();
        out += reply ? reply(line, *control_) : Verbose("OK");
        if (!out.isEmpty())
            control_->Receive(out);
    }

    FakeSerialDevice fake_;
    std::shared_ptr<FakeSerialDevice::Control> control_;
    std::shared_ptr<Script> script_;
    QByteArray pending_;
};

} // namespace serialtest
