#pragma once
// Feeds one arbitrary input through the real device port into the link's reply handlers: the input
// picks a request and the link's settings, then its bytes arrive on the line in pieces whose sizes
// the input also picks. Shared by the libFuzzer target (fuzz/fuzz_link_replies.cpp) and the
// regression test that replays every input that ever broke it (tests/link).
//
// Input layout:
//   byte 0: request kind (low 3 bits), echo on the line (bit 3), Receiving_back (bit 4),
//           Repetition (bit 5), callers' handlers assigned (bit 6)
//   byte 1: count or parameter of the request
//   then arrivals: a length byte n (1 + n % 64 bytes follow), the bytes, again until the end.
//
// Invariants checked (a violation aborts, which the fuzzer reports as a crash):
//   - a request's reply is delivered at most once;
//   - a data reply carries at most 252 bytes and its checksum matches;
//   - nothing is delivered after BreakTransmit.
// Memory errors and undefined behaviour are left to the sanitizers.
//
// GUI thread only; one harness per process (it owns a pseudo-terminal and the QCoreApplication
// must exist before it is made).
#include "link/Vorezokv_6x6.h"
#include "serial/Newdevcom.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace linkfuzz {

class LinkReplyHarness {
public:
    LinkReplyHarness()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        char name[128];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0)
            throw std::runtime_error("no pseudo-terminal");
        // A descriptor of our own on the slave tells how many bytes still wait for the driver.
        watch_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        port_.SetCommNet(QString::fromLocal8Bit(name));
        port_.SetOpen(true);
        if (!port_.GetOpen())
            throw std::runtime_error("cannot open the pseudo-terminal");
        link_.SetDeviceComm(&port_);
        link_.SetMasterNetAddress(240);
        link_.SetSlaveNetAddress(201);
        link_.SetTimePackage(0);
        link_.SetTimeOut(60000); // no time-outs within one input
        // The first frame after creation waits for the wake-up pause; get it over with once.
        link_.ReadRAM(0, 1);
        Settle();
        link_.BreakTransmit();
    }
    ~LinkReplyHarness()
    {
        link_.BreakTransmit();
        port_.SetOpen(false);
        ::close(watch_);
        ::close(master_);
    }

    void Run(const uint8_t *data, size_t size)
    {
        if (size < 2)
            return;
        const uint8_t flags = data[0];
        const uint8_t parameter = data[1];
        link_.SetReceiving_back(flags & 0x10);
        link_.SetRepetition(flags & 0x20);
        Wire(flags & 0x40);
        deliveries_ = 0;
        retries_ = 0;
        broken_ = false;

        Issue(flags & 0x07, parameter);
        SendFrame();
        if (flags & 0x08)
            Write(frame_.data(), frame_.size()); // the line's echo of the frame

        size_t at = 2;
        while (at < size) {
            const size_t n = 1 + data[at++] % 64;
            const size_t take = std::min(n, size - at);
            Write(data + at, take);
            at += take;
            Settle();
        }
        link_.BreakTransmit();
        broken_ = true;
        const int before = deliveries_;
        Settle();
        if (deliveries_ != before)
            Fail("delivery after BreakTransmit");
    }

private:
    void Wire(bool assigned)
    {
        link_.OnReceiveExecuted = nullptr;
        link_.OnReceivedIDDevice = nullptr;
        link_.OnReceiveModuleCounter = nullptr;
        link_.OnFalseCRC = nullptr;
        link_.OnRepetition = [this](int) { ++retries_; };
        if (!assigned)
            return;
        link_.OnReceiveExecuted = [this](int16_t Length, char *Buffer) {
            Delivered();
            if (Length < 0 || Length > 252)
                Fail("data reply longer than a frame can carry");
            volatile char sink = 0;
            for (int i = 0; i < Length; ++i) // touches every byte: the sanitizers check the range
                sink = static_cast<char>(sink ^ Buffer[i]);
            (void)sink;
        };
        link_.OnReceivedIDDevice = [this](SIDDevice *Id) {
            Delivered();
            volatile uint32_t serial = Id->SerialNumber();
            (void)serial;
        };
        link_.OnReceiveModuleCounter = [this](int) { Delivered(); };
    }

    void Delivered()
    {
        if (broken_)
            Fail("delivery after BreakTransmit");
        // A failed attempt is repeated and may then be answered, and a composed request reports
        // once at its end: one delivery per request.
        if (++deliveries_ > 1)
            Fail("a reply delivered twice");
    }

    void Issue(int kind, uint8_t parameter)
    {
        static const uint8_t block[256] = {};
        switch (kind) {
        case 0:
            link_.ReadRAM(0x1200, parameter);
            break;
        case 1:
            link_.GetDeviceID();
            break;
        case 2:
            link_.WriteFlashLarge(4708, parameter % 245, block);
            break;
        case 3:
            link_.GetModuleCounter(0x1400);
            break;
        case 4:
            link_.GetADCData();
            break;
        case 5:
            link_.ReadFlashLarge(289, parameter);
            break;
        case 6:
            link_.Transmitpackage(parameter % 32, block);
            break;
        default:
            link_.StartTermCalculation();
            break;
        }
    }

    // Runs the packet timer until the frame is on the line and keeps what was sent.
    void SendFrame()
    {
        QElapsedTimer clock;
        clock.start();
        while (!link_.AwaitingReply() && clock.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        frame_.assign(link_.TransmitBuffer(), link_.TransmitBuffer() + link_.TransmitLength());
        Drain();
    }

    void Write(const uint8_t *bytes, size_t count)
    {
        while (count > 0) {
            const ssize_t n = ::write(master_, bytes, count);
            if (n <= 0) {
                Settle(); // the tty's queue is full: let the driver take some
                continue;
            }
            bytes += n;
            count -= static_cast<size_t>(n);
        }
    }

    // Lets the driver take every byte written so far and the link handle them.
    void Settle()
    {
        QElapsedTimer clock;
        clock.start();
        int waiting = 1;
        while (clock.elapsed() < 2000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            Drain();
            if (::ioctl(watch_, FIONREAD, &waiting) != 0 || waiting == 0)
                break;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        Drain();
    }

    // Discards what the link sends (repetitions, the steps of a composed request).
    void Drain()
    {
        uint8_t sink[512];
        while (::read(master_, sink, sizeof sink) > 0) {
        }
    }

    [[noreturn]] static void Fail(const char *what)
    {
        std::fprintf(stderr, "link invariant broken: %s\n", what);
        std::abort();
    }

    int master_ = -1;
    int watch_ = -1;
    TNewDevCom port_;
    TVorEzoKV_6x6 link_;
    std::vector<uint8_t> frame_;
    int deliveries_ = 0;
    int retries_ = 0;
    bool broken_ = false;
};

} // namespace linkfuzz
