// Opening, closing and losing the line while bytes flow: no deadlock, no spin, no stale delivery.
#include "serial/Newdevcom.h"
#include "platform/ExceptionBox.h"
#include "platform/SerialHandOver.h"
#include "FakeSerialDevice.h"
#include "SerialTestSupport.h"
#include "tests/common/DescriptorLimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

using namespace serialtest;

namespace {

double ProcessCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Writes bytes to the peer end for as long as it lives, whether or not anyone listens.
class Streamer {
public:
    explicit Streamer(int fd) : thread_([this, fd] {
        const char block[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        while (!stop_) {
            [[maybe_unused]] ssize_t n = ::write(fd, block, sizeof block);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }) {}
    ~Streamer()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(SerialHandOver, RunsTheWorkOnTheGuiThreadAndCarriesItsExceptionBack)
{
    platform::SerialHandOver handOver;
    platform::StopSignal stop;
    std::atomic<bool> ranOnGui{false};
    std::atomic<int> outcome{-1};
    std::thread eventThread([&] {
        outcome = static_cast<int>(handOver.Run([&] { ranOnGui = QThread::currentThread() == qApp->thread(); }, stop));
    });
    ASSERT_TRUE(PumpUntil([&] { return outcome != -1; }));
    eventThread.join();
    EXPECT_EQ(outcome, static_cast<int>(platform::SerialHandOver::Outcome::Handled));
    EXPECT_TRUE(ranOnGui);

    std::atomic<bool> caught{false};
    std::thread failing([&] {
        try {
            handOver.Run([] { throw EDeviceError("from the handler", 42); }, stop);
        } catch (const EDeviceError &e) {
            caught = e.ErrorCode() == 42;
        }
    });
    PumpUntil([&] { return caught.load(); }, 1000);
    failing.join();
    EXPECT_TRUE(caught.load());
}

TEST(SerialHandOver, WorkArrivingAfterTheStopDoesNothing)
{
    platform::SerialHandOver handOver;
    platform::StopSignal stop;
    std::atomic<bool> ran{false};
    std::atomic<int> outcome{-1};
    std::thread eventThread([&] { outcome = static_cast<int>(handOver.Run([&] { ran = true; }, stop)); });
    // The GUI thread is busy (runs no events) and stops the thread instead.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.Signal();
    eventThread.join();
    EXPECT_EQ(outcome, static_cast<int>(platform::SerialHandOver::Outcome::Stopped));
    Pump(20); // the queued work gets its turn now
    EXPECT_FALSE(ran);
}

TEST(DevicePortLifecycle, OpenAndClose1000TimesWhileThePeerStreams)
{
    PtyPair pty;
    TNewDevCom port;
    port.SetCommNet(pty.SlavePath());
    port.SetLengthPacket(6);
    port.SetReceiveType(rtPacket);
    std::atomic<int> packets{0};
    bool deliveredWhileClosed = false;
    port.OnReceivePacket = [&](uint8_t *) {
        if (!port.GetOpen())
            deliveredWhileClosed = true;
        ++packets;
    };
    Streamer streamer(pty.Master());
    for (int i = 0; i < 1000; ++i) {
        port.SetOpen(true);
        ASSERT_TRUE(port.GetOpen()) << "iteration " << i;
        // Mostly busy: events are handled only now and then, so hand-overs are pending at close.
        if (i % 50 == 0) {
            const int before = packets;
            PumpUntil([&] { return packets > before; }, 200);
        } else if (i % 10 == 0)
            QCoreApplication::processEvents();
        else if (i % 7 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        port.SetOpen(false);
        ASSERT_FALSE(port.GetOpen());
    }
    Pump(50); // stale hand-overs run now and must do nothing
    EXPECT_FALSE(deliveredWhileClosed);
    EXPECT_GT(packets.load(), 0);
}

TEST(DevicePortLifecycle, AHandlerThatClosesThePortEndsTheArrival)
{
    PtyPair pty;
    TNewDevCom port;
    port.SetCommNet(pty.SlavePath());
    port.SetOpen(true);
    port.SetLengthPacket(2);
    port.SetReceiveType(rtPacket);
    int packets = 0;
    port.OnReceivePacket = [&](uint8_t *) {
        ++packets;
        port.SetOpen(false);
    };
    pty.Write("abcdef");
    ASSERT_TRUE(PumpUntil([&] { return !port.GetOpen(); }));
    Pump(30);
    EXPECT_EQ(packets, 1);
    port.SetOpen(true);
    EXPECT_TRUE(port.GetOpen());
}

TEST(DevicePortLifecycle, APeerHangUpClosesThePortWithoutSpinningAndReopeningWorks)
{
    QTemporaryDir dir;
    const QString link = dir.filePath("q24");
    auto pty = std::make_unique<PtyPair>();
    ASSERT_TRUE(QFile::link(pty->SlavePath(), link));

    TNewDevCom port;
    port.SetCommNet(link);
    port.SetLengthPacket(3);
    port.SetReceiveType(rtPacket);
    QByteArray received;
    port.OnReceivePacket = [&](uint8_t *p) { received.append(reinterpret_cast<const char *>(p), 3); };
    int lost = 0;
    bool closedWhenTold = false;
    port.OnLineLost = [&](QObject *sender) {
        ++lost;
        closedWhenTold = !port.GetOpen() && sender == &port;
    };
    port.SetOpen(true);
    ASSERT_TRUE(port.GetOpen());
    port.SetDTR(true);
    pty->Write("one");
    ASSERT_TRUE(PumpUntil([&] { return received == "one"; }));

    pty->CloseMaster();
    ASSERT_TRUE(PumpUntil([&] { return lost > 0; }));
    EXPECT_TRUE(closedWhenTold) << "the port is closed before its owner hears of the loss";
    EXPECT_FALSE(port.GetOpen());
    EXPECT_FALSE(port.GetDTR());
    EXPECT_EQ(port.GetPortError(), EIO);
    try {
        port.Transmit_Byte(1);
        ADD_FAILURE() << "sent on a lost line";
    } catch (const EDeviceError &e) {
        EXPECT_EQ(e.ErrorCode(), 1) << "Device not opened.";
    }

    const double cpuBefore = ProcessCpuMs();
    Pump(1000);
    const double cpuMs = ProcessCpuMs() - cpuBefore;
    EXPECT_LT(cpuMs, 150.0) << "CPU time over one second after the hang-up";

    // The peer is back under the same name.
    pty = std::make_unique<PtyPair>();
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(pty->SlavePath(), link));
    port.SetOpen(true);
    ASSERT_TRUE(port.GetOpen());
    EXPECT_EQ(port.GetPortError(), 0);
    EXPECT_TRUE(port.Comm()->GetEventThreadActive());
    pty->Write("two");
    ASSERT_TRUE(PumpUntil([&] { return received == "onetwo"; }));
    EXPECT_EQ(lost, 1);
}

// ---- the descriptor limit ----------------------------------------------------------------------

// Ends the process with a message when a step does not finish in time: a hang here would
// otherwise only show as the test runner's time-out.
class HangGuard {
public:
    explicit HangGuard(const char *what, int seconds = 60) : thread_([this, what, seconds] {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, std::chrono::seconds(seconds), [this] { return finished_; })) {
            std::fprintf(stderr, "hung: %s\n", what);
            std::abort();
        }
    }) {}
    ~HangGuard()
    {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

// An opening needs the tty and the descriptors of its event thread (a stop signal and the
// hand-over's two). With fewer left it must fail as any failed opening does, give back what it
// took, and leave nothing behind that closing would wait for; with enough it works as usual.
TEST(DevicePortLifecycle, AtTheDescriptorLimitOpeningFailsCleanlyAndClosingNeverHangs)
{
    PtyPair pty;
    for (int left = 0; left <= 5; ++left) {
        SCOPED_TRACE(left);
        TNewDevCom port;
        port.SetCommNet(pty.SlavePath());
        port.SetLengthPacket(1);
        port.SetReceiveType(rtPacket);
        bool opened = false;
        int error = 0;
        int freeAfter = -1;
        {
            const HangGuard guard("opening and closing at the descriptor limit");
            const DescriptorLimit limit(left);
            port.SetOpen(true);
            opened = port.GetOpen();
            error = port.GetPortError();
            if (!opened)
                freeAfter = DescriptorLimit::Free();
            port.SetOpen(false);
        }
        if (left < 4) {
            EXPECT_FALSE(opened);
            EXPECT_EQ(error, EMFILE);
            EXPECT_EQ(freeAfter, left) << "a failed opening gives back every descriptor it took";
        } else {
            ASSERT_TRUE(opened);
            EXPECT_EQ(error, 0);
        }
        // The limit gone, the same port opens and works.
        std::atomic<int> packets{0};
        port.OnReceivePacket = [&](uint8_t *) { ++packets; };
        port.SetOpen(true);
        ASSERT_TRUE(port.GetOpen());
        pty.Write("x");
        EXPECT_TRUE(PumpUntil([&] { return packets > 0; }));
        port.SetOpen(false);
    }
}

// A driver made at the limit has no closing signal: its opening makes one (or fails), so that
// closing still ends a transfer that waits on another thread at once, not after its time-out.
TEST(DevicePortLifecycle, ADriverMadeAtTheDescriptorLimitStillEndsWaitingTransfersOnClose)
{
    PtyPair pty;
    std::unique_ptr<TXComm> comm;
    {
        const DescriptorLimit limit(0);
        comm = std::make_unique<TXComm>();
    }
    comm->SetDeviceName(pty.SlavePath());
    comm->OpenDevice();
    std::atomic<bool> readOne{false};
    comm->OnRead = [&](QObject *) { readOne = true; };
    std::thread reader([&] {
        char buffer[2];
        try {
            comm->ReadDataEx(buffer, 2, 50000); // gets one byte, then waits for the second
        } catch (const EDeviceError &) {
        }
    });
    pty.Write("a");
    ASSERT_TRUE(PumpUntil([&] { return readOne.load(); }));
    {
        const HangGuard guard("closing while a read waits", 20);
        comm->CloseDevice();
        reader.join();
    }
}

} // namespace
