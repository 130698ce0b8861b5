// The link engine over the real device port, with a pseudo-terminal peer playing the device byte
// by byte: echo, reply stages, time-out and repetition, break, wake-up preamble, guards.
#include "LinkTestSupport.h"

#include "platform/ExceptionBox.h"

#include <gtest/gtest.h>

using namespace linktest;
using vorezo::BuildDataReply;

namespace {

const Bytes kReadRam64 = {0xC9, 0x04, 0x10, 0x00, 0x12, 0x40, 0xF0, 0x1F, 0x02};

Bytes Pattern(std::size_t n, uint8_t first = 0x30)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(first + i);
    return b;
}

class LinkEngine : public ::testing::Test {
protected:
    // The next frame the link sent, past a wake-up byte if one came first.
    Bytes Frame(std::size_t length)
    {
        Bytes first = peer.Read(1);
        if (!first.empty() && first[0] == 0x00)
            first = peer.Read(1);
        const Bytes rest = peer.Read(length - 1);
        return Concat({first, rest});
    }

    // Records the size of every block the port hands to the link from now on.
    void WatchBlocks()
    {
        TReceivePacketEvent inner = rig.port.OnReceivePacket;
        rig.port.OnReceivePacket = [this, inner](uint8_t *Packet) {
            blocks.push_back(rig.port.GetLengthPacket());
            inner(Packet);
        };
    }

    // Writes bytes as the device would, in arrivals of `chunk` bytes (0: all at once).
    void Answer(const Bytes &bytes, std::size_t chunk = 0)
    {
        if (chunk == 0) {
            peer.Write(bytes);
            return;
        }
        for (std::size_t i = 0; i < bytes.size(); i += chunk) {
            peer.Write(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                             bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), i + chunk))));
            Pump(2);
        }
    }

    PtyPeer peer;
    LinkRig rig{peer.Path()};
    TVorEzoKV_6x6 &link = rig.link;
    std::vector<int> blocks;
};

TEST_F(LinkEngine, RamReadIsCollectedAsEchoHeaderAndBodyInAnyArrivals)
{
    const Bytes data = Pattern(64);
    link.SetTimeOut(5000); // a reply dribbling in byte by byte takes a while
    for (std::size_t chunk : {0u, 1u, 5u}) {
        SCOPED_TRACE(chunk);
        rig.events.clear();
        blocks.clear();
        link.ReadRAM(0x1200, 64);
        WatchBlocks();
        ASSERT_EQ(Frame(9), kReadRam64);
        Answer(Concat({kReadRam64, BuildDataReply(240, data)}), chunk);
        ASSERT_TRUE(rig.WaitForEvents(1));
        EXPECT_EQ(blocks, (std::vector<int>{9, 2, 67}));
        EXPECT_EQ(rig.events, (std::vector<LinkEvent>{{"exec", 64, data}}));
    }
}

TEST_F(LinkEngine, WithoutEchoTheHeaderComesFirst)
{
    link.SetReceiving_back(false);
    const Bytes data = Pattern(64);
    link.ReadRAM(0x1200, 64);
    WatchBlocks();
    ASSERT_EQ(Frame(9), kReadRam64);
    Answer(BuildDataReply(240, data));
    ASSERT_TRUE(rig.WaitForEvents(1));
    EXPECT_EQ(blocks, (std::vector<int>{2, 67}));
    EXPECT_EQ(rig.events, (std::vector<LinkEvent>{{"exec", 64, data}}));
}

TEST_F(LinkEngine, AnEchoThatIsNotOurFrameEndsInTimeOutAndRepetition)
{
    const Bytes data = Pattern(64);
    link.ReadRAM(0x1200, 64);
    ASSERT_EQ(Frame(9), kReadRam64);
    Bytes wrongEcho = kReadRam64;
    wrongEcho[0] = 0xC8;
    Answer(Concat({wrongEcho, BuildDataReply(240, data)}));
    ASSERT_TRUE(rig.WaitForEvents(1, 2000));
    EXPECT_EQ(rig.events, (std::vector<LinkEvent>{{"rep", 1, {}}}));
    EXPECT_EQ(link.RepetitionCounter, 1);
    // The same frame again, and this time a proper answer.
    ASSERT_EQ(Frame(9), kReadRam64);
    Answer(Concat({kReadRam64, BuildDataReply(240, data)}));
    ASSERT_TRUE(rig.WaitForEvents(2));
    EXPECT_EQ(rig.events.back(), (LinkEvent{"exec", 64, data}));
}

TEST_F(LinkEngine, HeadersNotForUsAreSkippedTwoBytesAtATime)
{
    const Bytes data = Pattern(8);
    link.ReadRAM(0x1200, 8);
    WatchBlocks();
    const Bytes frame = Frame(9);
    // Another master's header, then a header announcing more than a reply can carry.
    Answer(Concat({frame, {0xF1, 0x08}, {0xF0, 0xFD}, BuildDataReply(240, data)}));
    ASSERT_TRUE(rig.WaitForEvents(1));
    EXPECT_EQ(blocks, (std::vector<int>{9, 2, 2, 2, 11}));
    EXPECT_EQ(rig.events, (std::vector<LinkEvent>{{"exec", 8, data}}));
}

TEST_F(LinkEngine, WrongChecksumFiresFalseCrcThenRepetitionAndSendsTheSameFrame)
{
    const Bytes data = Pattern(64);
    link.RepetitionCounter = 5;
    link.ReadRAM(0x1200, 64);
    ASSERT_EQ(Frame(9), kReadRam64);
    Bytes spoilt = BuildDataReply(240, data);
    spoilt[10] ^= 0x01;
    Answer(Concat({kReadRam64, spoilt}));
    ASSERT_TRUE(rig.WaitForEvents(2));
    EXPECT_EQ(rig.events, (std::vector<LinkEvent>{{"crc", 0, {}}, {"rep", 6, {}}}));
    EXPECT_EQ(Frame(9), kReadRam64);
    Answer(Concat({kReadRam64, BuildDataReply(240, data)}));
    ASSERT_TRUE(rig.WaitForEvents(3));
    EXPECT_EQ(rig.events.back(), (LinkEvent{"exec", 64, data}));
}

TEST_F(LinkEngine, WithRepetitionOffFailuresAreReportedOnceAndNothingIsResent)
{
    link.SetRepetition(false);
    link.ReadRAM(0x1200, 64);
    ASSERT_EQ(Frame(9), kReadRam64);
    // Silence: one OnTimeOut, no repetition, nothing more on the line.
    EXPECT_TRUE(peer.ReadAll(1000).empty());
    EXPECT_EQ(rig.events, (std::vector<LinkEvent>{{"timeout", 0, {}}}));

    rig.events.clear();
    link.ReadRAM(0x1200, 64);
    ASSERT_EQ(Frame(9), kReadRam64);
    Bytes spoilt = BuildDataReply(240, Pattern(64));
    spoilt.back() ^= 0x01;
    Answer(Concat({kReadRam64, spoilt}));
    EXPECT_TRUE(peer.ReadAll(1000).empty());
    EXPECT_EQ(rig.events, (std::vector<LinkEvent>{{"crc", 0, {}}}));
    EXPECT_EQ(link.RepetitionCounter, 0);
}

TEST_F(LinkEngine, BreakTransmitWhileWaitingSilencesTheRequestAndTheNextOneGoesOut)
{
    link.ReadRAM(0x1200, 64);
    ASSERT_EQ(Frame(9), kReadRam64);
    link.BreakTransmit();
    // The reply still comes: it is not delivered, and no time-out or repetition follows.
    Answer(Concat({kReadRam64, BuildDataReply(240, Pattern(64))}));
    EXPECT_TRUE(peer.ReadAll(1000).empty());
    EXPECT_TRUE(rig.events.empty());

    const Bytes data = Pattern(16, 0x90);
    link.ReadRAM(0x1200, 16);
    const Bytes frame = Frame(9);
    EXPECT_EQ(frame[5], 16);
    Answer(Concat({frame, BuildDataReply(240, data)}));
    ASSERT_TRUE(rig.WaitForEvents(1));
    EXPECT_EQ(rig.events, (std::vector<LinkEvent>{{"exec", 16, data}}));
}

TEST_F(LinkEngine, AReplyToARequestSinceReplacedIsNeverDelivered)
{
    const Bytes oldData = Pattern(64, 0x00);
    const Bytes newData = Pattern(64, 0x80);
    link.ReadRAM(0x1200, 64);
    ASSERT_EQ(Frame(9), kReadRam64);
    link.ReadRAM(0x1240, 64);
    const Bytes newFrame = Frame(9);
    ASSERT_EQ(newFrame[4], 0x12);
    ASSERT_EQ(newFrame[3], 0x40);
    // The old exchange completes on the line after the new frame went out.
    Answer(Concat({kReadRam64, BuildDataReply(240, oldData)}));
    ASSERT_TRUE(rig.WaitForEvents(1, 2000));
    EXPECT_EQ(rig.events.front(), (LinkEvent{"rep", 1, {}}));
    ASSERT_EQ(Frame(9), newFrame);
    Answer(Concat({newFrame, BuildDataReply(240, newData)}));
    ASSERT_TRUE(rig.WaitForEvents(2));
    EXPECT_EQ(rig.events.back(), (LinkEvent{"exec", 64, newData}));
    // A second copy of a reply already delivered is dropped.
    Answer(BuildDataReply(240, oldData));
    Pump(200);
    EXPECT_EQ(rig.Count("exec"), 1u);
}

TEST_F(LinkEngine, WakeUpPrecedesTheFirstFrameAndFramesAfterSilence)
{
    EXPECT_TRUE(link.IdleTimer()->isActive());
    EXPECT_EQ(link.IdleTimer()->interval(), 3000);
    const Bytes data = Pattern(4);
    auto exchange = [&](bool expectWakeUp) {
        rig.events.clear();
        link.ReadRAM(0x1200, 4);
        const Bytes first = peer.Read(1);
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0] == 0x00, expectWakeUp);
        const qint64 firstAt = peer.ArrivalTimes().back();
        const Bytes rest = peer.Read(expectWakeUp ? 9 : 8);
        if (expectWakeUp) {
            ASSERT_EQ(rest.size(), 9u);
            const std::size_t n = peer.ArrivalTimes().size();
            // The pause before the frame (measured at the peer, which reads a few ms late).
            EXPECT_GE(peer.ArrivalTimes()[n - 9] - firstAt, 80);
        }
        const Bytes frame = expectWakeUp ? rest : Concat({first, rest});
        ASSERT_EQ(frame.size(), 9u);
        Answer(Concat({frame, BuildDataReply(240, data)}));
        ASSERT_TRUE(rig.WaitForEvents(1));
        EXPECT_EQ(rig.events, (std::vector<LinkEvent>{{"exec", 4, data}}));
    };
    exchange(true);  // the first frame after creation
    exchange(false); // right after another
    Pump(3200);
    exchange(true);  // after more than 3 s of silence
    link.SetWorkType(wtIrDA);
    link.TNullByte(); // the idle timer firing: no wake-up on an IrDA line
    exchange(false);
}

TEST_F(LinkEngine, AddressWritesOutsideTheirRangesAreIgnored)
{
    struct Case {
        bool master;
        int value;
        int expected;
    };
    const Case cases[] = {
        {true, 0, 240},   {true, 255, 240}, {true, 1, 1},     {true, 254, 254},
        {false, 0, 201},  {false, 239, 201}, {false, 255, 201}, {false, 1, 1}, {false, 238, 238},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        link.SetMasterNetAddress(240);
        link.SetSlaveNetAddress(201);
        if (c.master) {
            link.SetMasterNetAddress(static_cast<uint8_t>(c.value));
            EXPECT_EQ(link.GetMasterNetAddress(), c.expected);
        } else {
            link.SetSlaveNetAddress(static_cast<uint8_t>(c.value));
            EXPECT_EQ(link.GetSlaveNetAddress(), c.expected);
        }
    }
    TVorEzoKV fresh;
    EXPECT_EQ(fresh.GetMasterNetAddress(), 240);
    EXPECT_EQ(fresh.GetSlaveNetAddress(), 7);
    EXPECT_EQ(fresh.GetTimeOut(), 1000);
    EXPECT_EQ(fresh.GetTimePackage(), 1);
    EXPECT_TRUE(fresh.GetRepetition());
    EXPECT_FALSE(fresh.GetReceiving_back());
    EXPECT_EQ(fresh.GetWorkType(), wtNet4800);
}

TEST_F(LinkEngine, InitializationSetsUpOnlyAClosedPort)
{
    link.SetWorkType(wtIrDA);
    ASSERT_TRUE(rig.port.GetOpen());
    EXPECT_FALSE(link.Initialization());
    EXPECT_EQ(rig.port.GetBaudRate(), br4800);
    EXPECT_FALSE(rig.port.GetIrda());

    rig.port.SetOpen(false);
    struct Case {
        TWorkType type;
        TBaudRate baud;
        bool irda;
    };
    for (const Case c : {Case{wtNet4800, br4800, false}, Case{wtNet115200, br115200, false},
                         Case{wtIrDA, br115200, true}, Case{wtNet9600, br9600, false}, Case{wtModem, br4800, false}}) {
        SCOPED_TRACE(c.type);
        rig.port.SetIrda(!c.irda);
        link.SetWorkType(c.type);
        EXPECT_TRUE(link.Initialization());
        EXPECT_EQ(rig.port.GetBaudRate(), c.baud);
        EXPECT_EQ(rig.port.GetIrda(), c.irda);
    }
    // The modem set-up hands whole arrivals to OnModemCommand.
    EXPECT_EQ(rig.port.GetReceiveType(), rtAll);
    Bytes got;
    link.OnModemCommand = [&](void *Buf, int Size) { got.assign(static_cast<uint8_t *>(Buf), static_cast<uint8_t *>(Buf) + Size); };
    link.Initialization();
    ASSERT_TRUE(rig.port.OnAllReceive);
    uint8_t text[] = {'O', 'K'};
    rig.port.OnAllReceive(text, 2);
    EXPECT_EQ(got, (Bytes{'O', 'K'}));
}

TEST_F(LinkEngine, AcknowledgementsAreDeliveredAsOneByte)
{
    const Bytes block = Pattern(96);
    for (uint8_t ack : {uint8_t(0xFF), uint8_t(0x00), uint8_t(0x7E)}) {
        SCOPED_TRACE(int(ack));
        rig.events.clear();
        blocks.clear();
        link.WriteFlashLarge(4708, 96, block.data());
        WatchBlocks();
        const Bytes frame = Frame(107);
        ASSERT_EQ(frame.size(), 107u);
        Answer(Concat({frame, {ack}}));
        ASSERT_TRUE(rig.WaitForEvents(1));
        EXPECT_EQ(blocks, (std::vector<int>{107, 1}));
        EXPECT_EQ(rig.events, (std::vector<LinkEvent>{{"exec", 1, {ack}}}));
    }
}

TEST_F(LinkEngine, IdentificationIsCheckedAndForeignRepliesAreIgnored)
{
    std::array<uint8_t, 15> record{};
    vorezo::PutU16(record.data(), 0x1400);
    vorezo::PutU32(record.data() + 8, 24011703);
    const Bytes good = vorezo::BuildIdentificationReply(240, record);
    Bytes foreign = vorezo::BuildIdentificationReply(241, record); // checksum right, address not ours
    Bytes spoilt = good;
    spoilt[5] ^= 0x10;

    link.GetDeviceID();
    WatchBlocks();
    const Bytes frame = Frame(6);
    EXPECT_EQ(frame, (Bytes{0xC9, 0x01, 0x0F, 0xF0, 0xC9, 0x01}));
    Answer(Concat({frame, foreign}));
    ASSERT_TRUE(rig.WaitForEvents(1, 2000));
    EXPECT_EQ(rig.events.back(), (LinkEvent{"rep", 1, {}}));
    EXPECT_EQ(Frame(6), frame);
    Answer(Concat({frame, spoilt}));
    ASSERT_TRUE(rig.WaitForEvents(3));
    EXPECT_EQ(rig.events[1], (LinkEvent{"crc", 0, {}}));
    EXPECT_EQ(rig.events[2], (LinkEvent{"rep", 2, {}}));
    EXPECT_EQ(Frame(6), frame);
    SIDDevice seen{};
    link.OnReceivedIDDevice = [&](SIDDevice *Id) { seen = *Id; };
    Answer(Concat({frame, good}));
    ASSERT_TRUE(PumpUntil([&] { return seen.SerialNumber() != 0; }));
    EXPECT_EQ(seen.SerialNumber(), 24011703u);
    EXPECT_EQ(seen.DeviceType(), 0x1400);
    EXPECT_EQ(blocks.front(), 6);
    EXPECT_EQ(blocks.back(), 19);
}

TEST_F(LinkEngine, ModuleCounterOnlyForMultiChannelFamilies)
{
    link.GetModuleCounter(0x0800);
    EXPECT_EQ(rig.events, (std::vector<LinkEvent>{{"mc", 0, {}}}));
    EXPECT_TRUE(peer.ReadAll(100).empty());

    rig.events.clear();
    link.GetModuleCounter(0x1400);
    const Bytes frame = Frame(6);
    EXPECT_EQ(frame, (Bytes{0xC9, 0x01, 0x08, 0xF0, 0xC2, 0x01}));
    Answer(Concat({frame, vorezo::BuildModuleCounterReply(240, -2)}));
    ASSERT_TRUE(rig.WaitForEvents(1));
    EXPECT_EQ(rig.events, (std::vector<LinkEvent>{{"mc", -2, {}}}));
}

TEST_F(LinkEngine, SendFailureIsReportedAndEndsTheAttemptQuietly)
{
    QStringList shown;
    platform::ScopedExceptionReporter capture([&](const QString &m) { shown << m; });
    rig.port.SetOpen(false);
    link.ReadRAM(0x1200, 64);
    Pump(1000);
    EXPECT_EQ(shown, QStringList{"Device not opened."});
    EXPECT_TRUE(rig.events.empty()); // no time-out, no repetition
    EXPECT_FALSE(link.AnswerTimer()->isActive());
}

TEST_F(LinkEngine, RequestsThatCannotBeFramedOrSentRaise)
{
    const Bytes big(245, 0x11);
    EXPECT_THROW(link.WriteFlashLarge(0, 245, big.data()), vorezo::EFrameTooLong);
    EXPECT_THROW(link.WriteRAM(0, 247, big.data()), vorezo::EFrameTooLong);
    EXPECT_TRUE(peer.ReadAll(200).empty());
    TVorEzoKV unbound;
    EXPECT_THROW(unbound.ReadRAM(0, 1), ELinkError);
}

TEST(LinkLookups, FamilyAndConditionTexts)
{
    EXPECT_EQ(TVorEzoKV::GetDeviceTypeStr(0x0000), "Не определен.");
    EXPECT_EQ(TVorEzoKV::GetDeviceTypeStr(0x13FF), "Не определен.");
    EXPECT_EQ(TVorEzoKV::GetDeviceTypeStr(5376), "Не определенный тип.");
    EXPECT_NE(TVorEzoKV::GetDeviceTypeStr(0x1400), "Не определен.");
    EXPECT_EQ(TVorEzoKV::GetDeviceConditionStr(0x0000), "OK");
    EXPECT_EQ(TVorEzoKV::GetDeviceConditionStr(0x03FF), "Stopped");
    EXPECT_EQ(TVorEzoKV::GetDeviceConditionStr(0x0400), "Не определенное состояние.");
    EXPECT_TRUE(TVorEzoKV::IncludeDevices(0x0812));
    EXPECT_FALSE(TVorEzoKV::IncludeDevices(0x0912));
    for (int family = 0; family < 256; ++family)
        EXPECT_EQ(TVorEzoKV::Multic(static_cast<uint16_t>(family << 8)), family == 11 || family == 16 || family == 20);
}

} // namespace
