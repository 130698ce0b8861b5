// Opening, closing and losing the line while bytes flow: no deadlock, no spin, no stale delivery.
#include "serial/Newdevcom.h"
#include "platform/ExceptionBox.h"
#include "platform/SerialHandOver.h"
#include "FakeSerialDevice.h"
#include "SerialTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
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

TEST(DevicePortLifecycle, APeerHangUpEndsTheEventThreadWithoutSpinningAndReopeningWorks)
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
    port.SetOpen(true);
    ASSERT_TRUE(port.GetOpen());
    pty->Write("one");
    ASSERT_TRUE(PumpUntil([&] { return received == "one"; }));

    pty->CloseMaster();
    ASSERT_TRUE(PumpUntil([&] { return !port.Comm()->GetEventThreadActive(); }));
    EXPECT_TRUE(port.GetOpen()) << "the port stays open until closed";
    EXPECT_THROW(port.Transmit_Byte(1), EDeviceError);

    const double cpuBefore = ProcessCpuMs();
    Pump(1000);
    const double cpuMs = ProcessCpuMs() - cpuBefore;
    EXPECT_LT(cpuMs, 150.0) << "CPU time over one second after the hang-up";

    // The peer is back under the same name.
    pty = std::make_unique<PtyPair>();
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(pty->SlavePath(), link));
    port.SetOpen(false);
    port.SetOpen(true);
    ASSERT_TRUE(port.GetOpen());
    EXPECT_TRUE(port.Comm()->GetEventThreadActive());
    pty->Write("two");
    ASSERT_TRUE(PumpUntil([&] { return received == "onetwo"; }));
}

// ---- the IrDA adapter set-up -----------------------------------------------------------------

TEST(DevicePortIrda, SendsByte16ThenTheBlockAbout254MsAfterTheRequest)
{
    PtyPair pty;
    TNewDevCom port;
    port.SetCommNet(pty.SlavePath());
    port.SetOpen(true);
    port.SetIrda(true);
    const QByteArray block = "BLOCK";
    QByteArray seen;
    std::vector<long long> arrivalMs;
    const auto start = std::chrono::steady_clock::now();
    port.Transmit_Packed(block.constData(), static_cast<uint8_t>(block.size()));
    EXPECT_FALSE(port.GetIrdaReady());
    PumpUntil([&] {
        const QByteArray got = pty.Read(1, 0);
        for (char c : got) {
            seen.append(c);
            arrivalMs.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start).count());
        }
        return seen.size() >= 1 + block.size();
    }, 3000);
    ASSERT_EQ(seen, QByteArray("\x10") + block);
    EXPECT_GE(arrivalMs[1], 250);
    EXPECT_LT(arrivalMs[1], 1500) << "timer slack";
    EXPECT_LT(arrivalMs[0], arrivalMs[1] - 15) << "the mode byte goes out well before the block";
    EXPECT_TRUE(port.GetIrdaReady());
    EXPECT_EQ(port.GetBaudRate(), br115200);

    // Once ready, the next block goes out at once; a new opening runs the set-up again.
    port.Transmit_Byte(7);
    EXPECT_EQ(pty.Read(1, 100), QByteArray("\x07"));
    port.SetOpen(false);
    port.SetOpen(true);
    EXPECT_FALSE(port.GetIrdaReady());
}

TEST(DevicePortIrda, LineSequenceOfTheSetUp)
{
    using F = platform::EscapeFunction;
    auto control = std::make_shared<FakeSerialDevice::Control>();
    TNewDevCom port(nullptr, std::make_unique<FakeSerialDevice>(control));
    port.SetOpen(true);
    ASSERT_TRUE(port.GetOpen());
    port.SetIrda(true);
    port.Transmit_Byte(0x55);
    ASSERT_TRUE(PumpUntil([&] { return control->Output().size() == 2; }));
    EXPECT_EQ(control->Output(), QByteArray("\x10\x55"));
    EXPECT_EQ(control->Escapes(), (std::vector<F>{F::ClrRts, F::ClrDtr, F::SetRts, F::SetRts, F::SetDtr,
                                                  F::ClrDtr, F::SetRts, F::ClrRts, F::SetDtr, F::SetDtr}));
    EXPECT_TRUE(port.GetDTR());
    EXPECT_FALSE(port.GetRTS());
    EXPECT_EQ(control->dcb.BaudRate, 115200u);
}

TEST(DevicePortLines, OnAClosedPortNoLineIsTouched)
{
    auto control = std::make_shared<FakeSerialDevice::Control>();
    TNewDevCom port(nullptr, std::make_unique<FakeSerialDevice>(control));
    port.SetDTR(true);
    port.SetRTS(true);
    EXPECT_FALSE(port.GetDTR());
    EXPECT_FALSE(port.GetRTS());
    EXPECT_TRUE(control->Escapes().empty());
    port.SetOpen(true);
    port.SetDTR(true);
    EXPECT_TRUE(port.GetDTR());
    EXPECT_EQ(control->Escapes(), std::vector<platform::EscapeFunction>{platform::EscapeFunction::SetDtr});
}

TEST(DevicePortIrda, AFailedDeferredSendReachesTheExceptionBox)
{
    QStringList shown;
    platform::ScopedExceptionReporter reporter([&](const QString &message) { shown << message; });
    auto control = std::make_shared<FakeSerialDevice::Control>();
    TNewDevCom port(nullptr, std::make_unique<FakeSerialDevice>(control));
    port.SetOpen(true);
    port.SetIrda(true);
    port.Transmit_Byte(0x55);
    control->With([&] { control->writeErrno = EIO; });
    ASSERT_TRUE(PumpUntil([&] { return !shown.isEmpty(); }));
    EXPECT_TRUE(shown[0].startsWith("Unable to write to port.")) << shown[0].toStdString();
}

} // namespace
