// The device port over a real pseudo-terminal: bytes the peer writes cross the POSIX device, the
// event thread and the hand-over to the GUI thread before they are cut into packets.
#include "serial/Newdevcom.h"
#include "SerialTestSupport.h"
#include "tests/common/AsOrdinaryUser.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <sys/stat.h>

using namespace serialtest;

namespace {

// One packet as the handler saw it: its bytes at the packet length of that moment, the received
// count then, and whether it ran on the application's main thread.
struct Delivery {
    QByteArray bytes;
    int32_t receivedCountAtCall;
    bool onGuiThread;
};

// Opens the port on the pty slave at 4800 baud before each test, then installs a handler that
// records every packet. onPacket, when set, runs after the record, so a test can act from inside
// the handler.
class DevicePortOnPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        port.SetCommNet(pty.SlavePath());
        port.SetBaudRate(br4800);
        port.SetOpen(true);
        ASSERT_TRUE(port.GetOpen());
        port.OnReceivePacket = [this](uint8_t *packet) {
            deliveries.push_back({QByteArray(reinterpret_cast<const char *>(packet), port.GetLengthPacket()),
                                  port.GetReceivedCount(), QThread::currentThread() == qApp->thread()});
            if (onPacket)
                onPacket();
        };
    }

    // Sets the length before switching to packet mode.
    void UsePackets(int32_t length)
    {
        port.SetLengthPacket(length);
        port.SetReceiveType(rtPacket);
    }

    // Declared before port, so the port is destroyed, and closed, before the pty goes away.
    PtyPair pty;
    TNewDevCom port;
    std::vector<Delivery> deliveries;
    std::function<void()> onPacket;
};

TEST_F(DevicePortOnPty, OpensInRawModeWithExclusiveAccess)
{
    // Received bytes must not be echoed back by the tty's line discipline.
    pty.Write("abc");
    // Nothing may come back on the peer end; an echo of "abc" would show up here.
    EXPECT_TRUE(pty.Read(1, 100).isEmpty());
    // A second opener of the same device is refused.
    TNewDevCom other;
    other.SetCommNet(pty.SlavePath());
    other.SetOpen(true);
    EXPECT_FALSE(other.GetOpen());
}

TEST_F(DevicePortOnPty, PacketCompletedBySecondArrival)
{
    UsePackets(6);
    pty.Write(Sequence(1, 4));
    // Four of six bytes collected: write position 4 and nothing delivered yet.
    ASSERT_TRUE(PumpUntil([&] { return port.GetWritePos() == 4; }));
    EXPECT_TRUE(deliveries.empty());
    pty.Write(Sequence(5, 2));
    ASSERT_TRUE(PumpUntil([&] { return deliveries.size() == 1; }));
    EXPECT_EQ(deliveries[0].bytes, Sequence(1, 6));
    EXPECT_TRUE(deliveries[0].onGuiThread);
    // A delivered packet resets the write position to 0.
    EXPECT_EQ(port.GetWritePos(), 0);
}

TEST_F(DevicePortOnPty, TwoPacketsFromOneArrivalAndTheStartOfAThird)
{
    UsePackets(6);
    pty.Write(Sequence(1, 13));
    ASSERT_TRUE(PumpUntil([&] { return deliveries.size() == 2; }));
    EXPECT_EQ(deliveries[0].bytes, Sequence(1, 6));
    EXPECT_EQ(deliveries[1].bytes, Sequence(7, 6));
    // Both came out of the same arrival: 7, then 1 announced byte still undelivered.
    EXPECT_EQ(deliveries[0].receivedCountAtCall, 7);
    EXPECT_EQ(deliveries[1].receivedCountAtCall, 1);
    // 13 bytes in packets of 6 give two packets and one leftover byte at position 1.
    EXPECT_EQ(port.GetWritePos(), 1);
    pty.Write(Sequence(14, 5));
    ASSERT_TRUE(PumpUntil([&] { return deliveries.size() == 3; }));
    // The leftover 13, followed by 14 through 18, fills the third packet exactly.
    EXPECT_EQ(deliveries[2].bytes, Sequence(13, 6));
}

TEST_F(DevicePortOnPty, LengthChangedInsideTheHandlerAppliesToTheSameArrival)
{
    UsePackets(6);
    // Raises the length after the first packet; the rest of the same 20-byte arrival is cut at 10.
    onPacket = [&] {
        if (deliveries.size() == 1)
            port.SetLengthPacket(10);
    };
    pty.Write(Sequence(1, 20));
    ASSERT_TRUE(PumpUntil([&] { return deliveries.size() == 2; }));
    EXPECT_EQ(deliveries[0].bytes, Sequence(1, 6));
    EXPECT_EQ(deliveries[1].bytes, Sequence(7, 10));
    // 20 bytes split into 6, then 10, leaving 4 bytes collected, counted as received but not
    // delivered.
    EXPECT_EQ(port.GetWritePos(), 4);
    EXPECT_EQ(port.GetReceivedCount(), 4);
}

TEST_F(DevicePortOnPty, LengthZeroBecomesOneByteAPacket)
{
    // A length of 0 is clamped to 1.
    UsePackets(0);
    EXPECT_EQ(port.GetLengthPacket(), 1);
    pty.Write(Bytes({0x41, 0x42, 0x43}));
    ASSERT_TRUE(PumpUntil([&] { return deliveries.size() == 3; }));
    EXPECT_EQ(deliveries[0].bytes, "A");
    EXPECT_EQ(deliveries[1].bytes, "B");
    EXPECT_EQ(deliveries[2].bytes, "C");
}

TEST_F(DevicePortOnPty, TransmitPackedDropsAHalfCollectedPacket)
{
    UsePackets(6);
    pty.Write(Sequence(1, 4));
    ASSERT_TRUE(PumpUntil([&] { return port.GetWritePos() == 4; }));
    const QByteArray request = "REQ";
    // Sending drops the four bytes already gathered instead of merging them with the next arrival.
    port.Transmit_Packed(request.constData(), static_cast<uint8_t>(request.size()));
    EXPECT_EQ(pty.Read(3), request);
    EXPECT_EQ(port.GetWritePos(), 0);
    pty.Write(Sequence(0x20, 6));
    ASSERT_TRUE(PumpUntil([&] { return deliveries.size() == 1; }));
    // The next six bytes form a packet on their own.
    EXPECT_EQ(deliveries[0].bytes, Sequence(0x20, 6));
}

TEST_F(DevicePortOnPty, TypedSendsGoLeastSignificantByteFirst)
{
    port.Transmit_Byte(0xA5);
    EXPECT_EQ(pty.Read(1), Bytes({0xA5}));
    port.Transmit_Short(4660);
    // 4660 is 0x1234, sent low byte first.
    EXPECT_EQ(pty.Read(2), Bytes({0x34, 0x12}));
    port.Transmit_Long(0x12345678u);
    EXPECT_EQ(pty.Read(4), Bytes({0x78, 0x56, 0x34, 0x12}));
    port.Transmit_Float(1.0f);
    // 1.0f is the IEEE 754 single 0x3F800000, so its little-endian bytes are 00 00 80 3F.
    EXPECT_EQ(pty.Read(4), Bytes({0x00, 0x00, 0x80, 0x3F}));
}

TEST_F(DevicePortOnPty, TypedReceiveCutsValues)
{
    std::vector<int16_t> shorts;
    port.OnReceiveShort = [&](int16_t v) { shorts.push_back(v); };
    port.SetReceiveType(rtShort);
    EXPECT_EQ(port.GetElementSize(), 2u);
    // 0x34 0x12 gives 0x1234. The lone 0xFF waits at position 1 until the second 0xFF completes
    // 0xFFFF, which reads as signed -1.
    pty.Write(Bytes({0x34, 0x12, 0xFF}));
    ASSERT_TRUE(PumpUntil([&] { return port.GetWritePos() == 1; }));
    pty.Write(Bytes({0xFF}));
    ASSERT_TRUE(PumpUntil([&] { return shorts.size() == 2; }));
    EXPECT_EQ(shorts[0], 0x1234);
    EXPECT_EQ(shorts[1], -1);

    std::vector<float> floats;
    port.OnReceiveFloat = [&](float v) { floats.push_back(v); };
    port.SetReceiveType(rtFloat);
    pty.Write(Bytes({0x00, 0x00, 0x80, 0x3F}));
    ASSERT_TRUE(PumpUntil([&] { return floats.size() == 1; }));
    EXPECT_EQ(floats[0], 1.0f);
}

TEST_F(DevicePortOnPty, ReceiveAllLeavesBytesQueuedWithoutAHandler)
{
    port.SetReceiveType(rtAll);
    pty.Write("hello");
    ASSERT_TRUE(PumpUntil([&] { return port.Comm()->GetCount(0) == 5; }));
    // The extra pumping shows that, with no OnAllReceive handler, the five bytes stay in the
    // driver's queue.
    Pump(50);
    EXPECT_EQ(port.Comm()->GetCount(0), 5u);

    QByteArray all;
    port.OnAllReceive = [&](uint8_t *data, int32_t count) {
        // Reads data[count], so the buffer handed over holds one more byte past the count, a zero.
        EXPECT_EQ(data[count], 0); // terminated
        all.append(reinterpret_cast<const char *>(data), count);
    };
    pty.Write("!");
    // The queued "hello" is delivered only once a new byte arrives after the handler is installed.
    ASSERT_TRUE(PumpUntil([&] { return all == "hello!"; }));
}

TEST_F(DevicePortOnPty, ModemCommandSendsTheLineWithACarriageReturn)
{
    port.ModemCommand("ATZ");
    // Sending a modem command also switches the receive type to rtAll.
    EXPECT_EQ(port.GetReceiveType(), rtAll);
    EXPECT_EQ(pty.Read(4), "ATZ\r");
    // An empty command still sends the carriage return.
    port.ModemCommand("");
    EXPECT_EQ(pty.Read(1), "\r");
}

TEST_F(DevicePortOnPty, ClearBufDiscardsWaitingBytes)
{
    port.Comm()->Buffers()->SetInputTimeout(50);
    port.SetReceiveType(rtAll); // no handler: the bytes stay queued
    pty.Write(Sequence(1, 10));
    ASSERT_TRUE(PumpUntil([&] { return port.Comm()->GetCount(0) == 10; }));
    // Empties both the driver's queue and the packet being collected.
    port.ClearBuf();
    EXPECT_EQ(port.Comm()->GetCount(0), 0u);
    EXPECT_EQ(port.GetWritePos(), 0);
}

TEST_F(DevicePortOnPty, LinesFollowRequestsAndCloseDropsThem)
{
    // A pseudo-terminal refuses line changes; the flags hold the request all the same.
    port.SetDTR(true);
    port.SetRTS(true);
    EXPECT_TRUE(port.GetDTR());
    EXPECT_TRUE(port.GetRTS());
    port.SetOpen(false);
    EXPECT_FALSE(port.GetOpen());
    EXPECT_FALSE(port.GetDTR());
    EXPECT_FALSE(port.GetRTS());
    // While closed, a line request is not kept.
    port.SetDTR(true); // closed: stays false
    EXPECT_FALSE(port.GetDTR());
    // Sending on a closed port throws.
    EXPECT_THROW(port.Transmit_Byte(1), EDeviceError);
}

// ---- opening failures ------------------------------------------------------------------------

struct OpenFailureCase {
    const char *kind;
    // The errno that SystemError carries and that GetPortError keeps afterwards.
    int error; // what the device port keeps as the reason
};

class OpenFailure : public ::testing::TestWithParam<OpenFailureCase> {};

// Each run builds every failure source: a missing path, a regular file (not a tty), a pty already
// held by another port, and a pty slave with mode 0.
TEST_P(OpenFailure, IsCode65535SwallowedByTheDevicePortWithItsReasonKept)
{
    QTemporaryDir dir;
    QFile regular(dir.filePath("regular"));
    ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
    regular.close();
    PtyPair pty;
    TNewDevCom holder;
    PtyPair forbidden;
    // Mode 0 takes away read and write access for anyone without superuser rights.
    ASSERT_EQ(::chmod(forbidden.SlavePath().toLocal8Bit().constData(), 0), 0);

    const QString kind = GetParam().kind;
    if (kind == "held") {
        holder.SetCommNet(pty.SlavePath());
        holder.SetOpen(true);
        ASSERT_TRUE(holder.GetOpen());
    }
    const QString name = kind == "missing"     ? dir.filePath("missing")
                         : kind == "regular"   ? regular.fileName()
                         : kind == "forbidden" ? forbidden.SlavePath()
                                               : pty.SlavePath();
    // A superuser passes every permission check: the forbidden opening runs as an ordinary user.
    std::optional<AsOrdinaryUser> user;
    if (kind == "forbidden") {
        user.emplace();
        if (!user->Effective())
            GTEST_SKIP() << "this process cannot give up its superuser's file access";
    }
    TNewDevCom port;
    port.SetCommNet(name);
    try {
        // Calls the driver directly to see the exception, which the port's SetOpen swallows.
        port.Comm()->OpenDevice();
        FAIL() << "opened " << name.toStdString();
    } catch (const EDeviceError &e) {
        EXPECT_EQ(e.ErrorCode(), 65535);
        EXPECT_EQ(e.Message(), "Cannot open device " + name);
        EXPECT_EQ(e.SystemError(), GetParam().error);
    }
    // The port's own opening does not throw. It stays closed, DTR off, and keeps the errno as its
    // port error.
    EXPECT_NO_THROW(port.SetOpen(true));
    EXPECT_FALSE(port.GetOpen());
    EXPECT_FALSE(port.GetDTR());
    EXPECT_EQ(port.GetPortError(), GetParam().error);
}

// Each instance is named after its kind.
INSTANTIATE_TEST_SUITE_P(Serial, OpenFailure,
                         ::testing::Values(OpenFailureCase{"missing", ENOENT}, OpenFailureCase{"regular", ENOTTY},
                                           OpenFailureCase{"held", EBUSY}, OpenFailureCase{"forbidden", EACCES}),
                         [](const auto &info) { return std::string(info.param.kind); });

TEST_F(DevicePortOnPty, ASuccessfulOpeningForgetsTheReasonOfTheLastFailure)
{
    // Closes first, so the next SetOpen really opens under the new name.
    port.SetOpen(false);
    port.SetCommNet(pty.SlavePath() + "-missing");
    port.SetOpen(true);
    EXPECT_EQ(port.GetPortError(), ENOENT);
    port.SetCommNet(pty.SlavePath());
    port.SetOpen(true);
    ASSERT_TRUE(port.GetOpen());
    // A successful opening resets the kept error to 0.
    EXPECT_EQ(port.GetPortError(), 0);
}

} // namespace
