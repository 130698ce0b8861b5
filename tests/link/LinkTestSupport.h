#pragma once
// Helpers of the real-time link tests: a pseudo-terminal peer that plays the device byte by byte,
// a rig of the real device port and link component opened on it, and a recorder of the link's
// events. They wait on the event loop without spinning (tests/common/WaitFor.h).
#include "link/Vorezokv_6x6.h"
#include "serial/Newdevcom.h"
#include "tests/common/WaitFor.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace linktest {

using Bytes = std::vector<uint8_t>;

// Runs the GUI event loop until `done` holds or `timeoutMs` passes; returns done().
inline bool PumpUntil(const std::function<bool()> &done, int timeoutMs = 3000)
{
    return WaitFor(done, timeoutMs);
}

inline void Pump(int ms)
{
    WaitMs(ms);
}

inline Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The device's end of a pseudo-terminal. Reads never block the GUI loop for long: they pump it
// while they wait, since the link sends from its timers.
class PtyPeer {
public:
    PtyPeer()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        char name[128];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0)
            throw std::runtime_error("no pseudo-terminal");
        path_ = name;
    }
    ~PtyPeer() { ::close(master_); }
    PtyPeer(const PtyPeer &) = delete;
    PtyPeer &operator=(const PtyPeer &) = delete;

    const std::string &Path() const { return path_; }

    void Write(const Bytes &bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (errno != EINTR && errno != EAGAIN)
                throw std::runtime_error("peer write failed");
        }
    }

    // Bytes the link sent, pumping the event loop until `count` came or `timeoutMs` passed.
    Bytes Read(std::size_t count, int timeoutMs = 2000)
    {
        PumpUntil(
            [&] {
                Drain();
                return pending_.size() >= count;
            },
            timeoutMs);
        const std::size_t n = std::min(count, pending_.size());
        Bytes out(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
        return out;
    }

    // Everything the link sent within `ms`.
    Bytes ReadAll(int ms)
    {
        Pump(ms);
        Drain();
        Bytes out;
        out.swap(pending_);
        return out;
    }

    // Milliseconds since the peer last received a byte (for the wake-up pause).
    qint64 SinceLastByte() const { return lastByte_.isValid() ? lastByte_.elapsed() : -1; }
    const std::vector<qint64> &ArrivalTimes() const { return arrivals_; }

private:
    void Drain()
    {
        uint8_t buffer[1024];
        for (;;) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                return;
            if (!clock_.isValid())
                clock_.start();
            for (ssize_t i = 0; i < n; ++i)
                arrivals_.push_back(clock_.elapsed());
            lastByte_.start();
            pending_.insert(pending_.end(), buffer, buffer + n);
        }
    }

    int master_ = -1;
    std::string path_;
    Bytes pending_;
    QElapsedTimer clock_;
    QElapsedTimer lastByte_;
    std::vector<qint64> arrivals_;
};

// What the link reported, in order.
struct LinkEvent {
    std::string kind; // "exec", "var", "id", "mc", "rep", "timeout", "crc"
    int value = 0;    // Length, counter or repetition count
    Bytes data;
    bool operator==(const LinkEvent &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const LinkEvent &e)
{
    out << e.kind << "(" << e.value;
    for (uint8_t b : e.data)
        out << " " << std::hex << int(b) << std::dec;
    return out << ")";
}

// Wires every event of `link` into `events`.
inline void RecordEvents(TVorEzoKV &link, std::vector<LinkEvent> &events)
{
    link.OnReceiveExecuted = [&events](int16_t Length, char *Buffer) {
        events.push_back({"exec", Length, Bytes(Buffer, Buffer + std::max<int>(Length, 0))});
    };
    link.OnVarReceiveExecuted = [&events](int16_t Length, char *Buffer) {
        events.push_back({"var", Length, Bytes(Buffer, Buffer + std::max<int>(Length, 0))});
    };
    link.OnReceivedIDDevice = [&events](SIDDevice *Id) {
        events.push_back({"id", 15, Bytes(Id->Bytes, Id->Bytes + sizeof Id->Bytes)});
    };
    link.OnReceiveModuleCounter = [&events](int Data) { events.push_back({"mc", Data, {}}); };
    link.OnRepetition = [&events](int Data) { events.push_back({"rep", Data, {}}); };
    link.OnTimeOut = [&events](QObject *) { events.push_back({"timeout", 0, {}}); };
    link.OnFalseCRC = [&events](QObject *) { events.push_back({"crc", 0, {}}); };
}

inline std::size_t CountEvents(const std::vector<LinkEvent> &events, const std::string &kind)
{
    std::size_t n = 0;
    for (const LinkEvent &e : events)
        n += e.kind == kind;
    return n;
}

// Opens the port on a device path and sets the link on it up as the main window does (master
// 240, slave 201, echo on, 1 ms packet delay).
inline void OpenAsTheWindowDoes(TNewDevCom &port, TVorEzoKV &link, const QString &device, int timeOutMs)
{
    port.SetCommNet(device);
    port.SetBaudRate(br4800);
    port.SetOpen(true);
    link.SetDeviceComm(&port);
    link.SetMasterNetAddress(240);
    link.SetSlaveNetAddress(201);
    link.SetReceiving_back(true);
    link.SetTimeOut(timeOutMs);
    link.SetTimePackage(1);
}

// The real device port opened on a device path, and the link component on it, configured as
// the main window configures them.
class LinkRig {
public:
    explicit LinkRig(const std::string &device, int timeOutMs = 300)
    {
        OpenAsTheWindowDoes(port, link, QString::fromStdString(device), timeOutMs);
        Record();
    }
    ~LinkRig() { port.SetOpen(false); }

    void Record() { RecordEvents(link, events); }

    std::size_t Count(const std::string &kind) const { return CountEvents(events, kind); }

    bool WaitForEvents(std::size_t count, int timeoutMs = 3000)
    {
        return PumpUntil([&] { return events.size() >= count; }, timeoutMs);
    }

    TNewDevCom port;
    TVorEzoKV_6x6 link;
    std::vector<LinkEvent> events;
};

} // namespace linktest
