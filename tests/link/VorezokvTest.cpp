// The link engine over the real device port on virtual time, the test playing the line: echo,
// reply stages, time-out and repetition, break, wake-up preamble, guards.
#include "VirtualLine.h"

#include "platform/ExceptionBox.h"

#include <gtest/gtest.h>

using namespace linktest;
using vorezo::BuildDataReply;

namespace {

// ReadRAM(0x1200, 64) as it goes out: slave 0xC9, length 4, code 0x10, address 00 12, count 0x40,
// master 0xF0, then checksum 0x021F, low byte first.
const Bytes kReadRam64 = {0xC9, 0x04, 0x10, 0x00, 0x12, 0x40, 0xF0, 0x1F, 0x02};

// Counts up from `first`, wrapping within the byte, so Pattern(4, 0xA0) is A0 A1 A2 A3; distinct
// payloads show when a reply meant for another request is delivered.
Bytes Pattern(std::size_t n, uint8_t first = 0x30)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(first + i);
    return b;
}

class LinkEngine : public ::testing::Test {
protected:
    LinkEngine()
    {
        // The first frame after creation waits for the wake-up pause: tests start after it.
        line.link.ReadRAM(0, 1);
        // 200 ms covers the wake-up byte, its pause and the frame, so the preamble owed to the
        // first frame is spent before any test runs.
        line.Advance(200);
        line.link.BreakTransmit();
        line.writes.clear();
        line.events.clear();
        // Waiting out LateReplyLimit keeps the broken-off attempt from being owed a reply when the
        // test begins, so a test's first reply is not taken as that attempt's and dropped.
        line.Advance(line.link.LateReplyLimit());
    }

    // Records the size of every block the port hands to the link from now on.
    void WatchBlocks()
    {
        // The wrapper records the block size and then passes the block on, so the link still sees
        // every block. Tests call this after issuing the request, once per request in the loops;
        // the expected sizes there hold only if each request installs the link's handler afresh,
        // replacing an earlier wrapper.
        TReceivePacketEvent inner = line.port.OnReceivePacket;
        line.port.OnReceivePacket = [this, inner](uint8_t *Packet) {
            blocks.push_back(line.port.GetLengthPacket());
            inner(Packet);
        };
    }

    // Answers the next frame `delay` ms after it went out, in arrivals of `chunk` bytes (0: all).
    void AnswerNext(Bytes reply, int64_t delay = 5, std::size_t chunk = 0)
    {
        // The hook clears itself on the first frame, so only one frame is answered; a repeat goes
        // unanswered unless the test calls this again. Clearing it inside is possible because the
        // line calls a copy of the hook.
        line.onWrite = [this, reply, delay, chunk](const Bytes &written) {
            if (written == Bytes{0x00})
                return; // the wake-up byte: the frame follows
            line.onWrite = nullptr;
            if (chunk == 0) {
                line.ArriveAfter(delay, reply);
                return;
            }
            // Each chunk lands 1 ms after the one before: a 69-byte reply in chunks of 5 gives 14
            // arrivals, at 5 to 18 ms.
            for (std::size_t i = 0; i < reply.size(); i += chunk)
                line.ArriveAfter(delay + static_cast<int64_t>(i / chunk),
                                 Bytes(reply.begin() + static_cast<std::ptrdiff_t>(i),
                                       reply.begin() + static_cast<std::ptrdiff_t>(std::min(reply.size(), i + chunk))));
        };
    }

    Bytes LastFrame() const
    {
        const auto frames = line.Frames();
        // The last write that is not the wake-up byte, or nothing if none was made.
        return frames.empty() ? Bytes{} : frames.back().bytes;
    }

    // Nothing may have gone to the exception box unless a test expected it (and cleared it).
    void TearDown() override { EXPECT_TRUE(line.shown.isEmpty()) << line.shown.join('|').toStdString(); }

    // A 300 ms answer time-out; the time-out and repetition timings below are measured against it.
    VirtualLine line{300};
    TVorEzoKV_6x6 &link = line.link;
    std::vector<int> blocks;
};

TEST_F(LinkEngine, RamReadIsCollectedAsEchoHeaderAndBodyInAnyArrivals)
{
    const Bytes data = Pattern(64);
    for (std::size_t chunk : {0u, 1u, 5u}) {
        SCOPED_TRACE(chunk);
        line.events.clear();
        blocks.clear();
        link.ReadRAM(0x1200, 64);
        WatchBlocks();
        AnswerNext(BuildDataReply(240, data), 5, chunk);
        ASSERT_TRUE(line.Events(1));
        EXPECT_EQ(LastFrame(), kReadRam64);
        // Whatever the arrivals, the port hands over the 9-byte echo, then the 2-byte header, then
        // a 67-byte body: 64 data bytes and 3 more.
        EXPECT_EQ(blocks, (std::vector<int>{9, 2, 67}));
        EXPECT_EQ(line.events, (std::vector<LinkEvent>{{"exec", 64, data}}));
    }
}

TEST_F(LinkEngine, WithoutEchoTheHeaderComesFirst)
{
    // Both sides turn the echo off, so the link expects no echo and reads the header first.
    line.echo = false;
    link.SetReceiving_back(false);
    const Bytes data = Pattern(64);
    link.ReadRAM(0x1200, 64);
    WatchBlocks();
    AnswerNext(BuildDataReply(240, data));
    ASSERT_TRUE(line.Events(1));
    EXPECT_EQ(blocks, (std::vector<int>{2, 67}));
    EXPECT_EQ(line.events, (std::vector<LinkEvent>{{"exec", 64, data}}));
}

TEST_F(LinkEngine, WithoutItsEchoAReplyIsNeverTakenAndTheFrameIsRepeated)
{
    line.echo = false;
    const Bytes data = Pattern(64);
    link.ReadRAM(0x1200, 64);
    Bytes wrongEcho = kReadRam64;
    // With the line's echo off, the test supplies the echo itself; a wrong first byte means the
    // attempt is never answered, so the reply behind it is not taken either.
    wrongEcho[0] = 0xC8;
    AnswerNext(Concat({wrongEcho, BuildDataReply(240, data)}));
    ASSERT_TRUE(line.Events(1));
    EXPECT_EQ(line.events, (std::vector<LinkEvent>{{"rep", 1, {}}}));
    EXPECT_EQ(link.RepetitionCounter, 1);
    // The repetition is reported exactly when the answer time-out runs out, 300 ms after the
    // frame.
    EXPECT_EQ(line.clock.now() - line.Frames().back().at, 300); // the answer time-out
    // The same frame again, and this time a proper answer.
    AnswerNext(Concat({kReadRam64, BuildDataReply(240, data)}));
    ASSERT_TRUE(line.Events(2));
    EXPECT_EQ(LastFrame(), kReadRam64);
    EXPECT_EQ(line.events.back(), (LinkEvent{"exec", 64, data}));
}

TEST_F(LinkEngine, HeadersNotForUsAndRepliesOfAnotherLengthAreSkipped)
{
    const Bytes data = Pattern(8);
    link.ReadRAM(0x1200, 8);
    WatchBlocks();
    // Another master's header, a header announcing more than a reply can carry, then a whole
    // well-formed reply of 4 bytes where the read asked for 8: none of them is the answer.
    AnswerNext(Concat({{0xF1, 0x08}, {0xF0, 0xFD}, BuildDataReply(240, Pattern(4, 0xA0)), BuildDataReply(240, data)}));
    ASSERT_TRUE(line.Events(1));
    // The echo is 9 bytes; F1 08 is a header for another master, skipped as 2 bytes without its
    // body; F0 FD announces 253 bytes, too many, and is skipped; F0 04 comes with a 7-byte body
    // but the length is wrong; F0 08 and its 11-byte body are the answer.
    EXPECT_EQ(blocks, (std::vector<int>{9, 2, 2, 2, 7, 2, 11}));
    EXPECT_EQ(line.events, (std::vector<LinkEvent>{{"exec", 8, data}}));
}

TEST_F(LinkEngine, WrongChecksumFiresFalseCrcThenRepetitionAndSendsTheSameFrame)
{
    const Bytes data = Pattern(64);
    // The counter goes on from its current value, so the failure below reports 6.
    link.RepetitionCounter = 5;
    link.ReadRAM(0x1200, 64);
    Bytes spoilt = BuildDataReply(240, data);
    // Offset 10 is data byte 8, so the checksum no longer matches.
    spoilt[10] ^= 0x01;
    AnswerNext(spoilt);
    ASSERT_TRUE(line.Events(2));
    EXPECT_EQ(line.events, (std::vector<LinkEvent>{{"crc", 0, {}}, {"rep", 6, {}}}));
    const int64_t failedAt = line.clock.now();
    AnswerNext(BuildDataReply(240, data));
    ASSERT_TRUE(line.Events(3));
    ASSERT_EQ(line.Frames().size(), 2u);
    EXPECT_EQ(line.Frames()[1].bytes, kReadRam64);
    // The repeat goes out one TimePackage (1 ms) after the failure was reported, not after a
    // further time-out.
    EXPECT_EQ(line.Frames()[1].at - failedAt, 1); // after the packet delay
    EXPECT_EQ(line.events.back(), (LinkEvent{"exec", 64, data}));
}

TEST_F(LinkEngine, WithRepetitionOffFailuresAreReportedOnceAndNothingIsResent)
{
    // With repetition off, a failure is reported once and the counter stays where it was.
    link.SetRepetition(false);
    link.ReadRAM(0x1200, 64);
    line.Advance(5000);
    EXPECT_EQ(line.Frames().size(), 1u);
    EXPECT_EQ(line.events, (std::vector<LinkEvent>{{"timeout", 0, {}}}));

    // Long after: the silent attempt is forgotten and the next reply is taken (and found spoilt).
    line.events.clear();
    link.ReadRAM(0x1200, 64);
    Bytes spoilt = BuildDataReply(240, Pattern(64));
    // Only the high checksum byte is spoilt, so the data arrive whole but fail the check.
    spoilt.back() ^= 0x01;
    AnswerNext(spoilt);
    line.Advance(5000);
    EXPECT_EQ(line.Frames().size(), 2u);
    EXPECT_EQ(line.events, (std::vector<LinkEvent>{{"crc", 0, {}}}));
    EXPECT_EQ(link.RepetitionCounter, 0);
}

TEST_F(LinkEngine, BreakTransmitWhileWaitingSilencesTheRequestAndTheNextOneGoesOut)
{
    link.ReadRAM(0x1200, 64);
    line.Advance(50);
    // Broken off 50 ms into the wait; the reply arriving at 60 ms is dropped, and no time-out
    // fires later.
    link.BreakTransmit();
    // The reply still comes: it is not delivered, and no time-out or repetition follows.
    line.ArriveAfter(10, BuildDataReply(240, Pattern(64)));
    line.Advance(2000);
    EXPECT_EQ(line.Frames().size(), 1u);
    EXPECT_TRUE(line.events.empty());

    const Bytes data = Pattern(16, 0x90);
    link.ReadRAM(0x1200, 16);
    AnswerNext(BuildDataReply(240, data));
    ASSERT_TRUE(line.Events(1));
    // Byte 5 is the count, so the frame sent is the new 16-byte read.
    EXPECT_EQ(LastFrame()[5], 16);
    EXPECT_EQ(line.events, (std::vector<LinkEvent>{{"exec", 16, data}}));
}

TEST_F(LinkEngine, AReplyToARequestSinceReplacedIsNeverDelivered)
{
    const Bytes oldData = Pattern(64, 0x00);
    const Bytes newData = Pattern(64, 0x80);
    link.ReadRAM(0x1200, 64);
    line.Advance(20);
    // Replaced before its reply came; the device answers both, in order, after the new echo.
    link.ReadRAM(0x1240, 64);
    line.onWrite = [&](const Bytes &) {
        line.onWrite = nullptr;
        // The replaced attempt is still owed a reply, so the first well-formed reply is taken as
        // its and dropped; the second, 40 ms later, goes to the new read.
        line.ArriveAfter(40, BuildDataReply(240, oldData));
        line.ArriveAfter(80, BuildDataReply(240, newData));
    };
    ASSERT_TRUE(line.Events(1));
    EXPECT_EQ(line.events, (std::vector<LinkEvent>{{"exec", 64, newData}}));
    // Byte 3 is the low address byte of 0x1240.
    EXPECT_EQ(LastFrame()[3], 0x40);
    // A second copy of a reply already delivered is dropped.
    line.ArriveAfter(5, BuildDataReply(240, oldData));
    line.Advance(1000);
    EXPECT_EQ(line.events.size(), 1u);
}

TEST_F(LinkEngine, WakeUpPrecedesTheFirstFrameAndFramesAfterSilence)
{
    EXPECT_TRUE(link.IdleTimer()->isActive());
    // 3000 ms without traffic makes the next frame need a wake-up.
    EXPECT_EQ(link.IdleTimer()->interval(), 3000);
    const Bytes data = Pattern(4);
    // 100 ms after the byte has left: its wire time at 4800 baud rounds up to 3 ms.
    const int pause = TVorEzoKV::WakeUpPause + 3;
    auto exchange = [&](bool expectWakeUp) {
        line.events.clear();
        line.writes.clear();
        link.ReadRAM(0x1200, 4);
        AnswerNext(BuildDataReply(240, data));
        ASSERT_TRUE(line.Events(1));
        EXPECT_EQ(line.events, (std::vector<LinkEvent>{{"exec", 4, data}}));
        ASSERT_EQ(line.writes.size(), expectWakeUp ? 2u : 1u);
        if (expectWakeUp) {
            EXPECT_EQ(line.writes[0].bytes, Bytes{0x00});
            EXPECT_EQ(line.writes[1].at - line.writes[0].at, pause);
        }
    };
    {
        // A separate line with its own clock, for the first frame after a link is created.
        VirtualLine fresh;
        fresh.link.ReadRAM(0x1200, 4);
        fresh.Advance(1000);
        ASSERT_GE(fresh.writes.size(), 2u);
        EXPECT_EQ(fresh.writes[0].bytes, Bytes{0x00}); // the first frame after creation
    }
    line.Advance(3001);
    exchange(true);  // after more than 3 s of silence
    exchange(false); // right after another
    link.SetWorkType(wtIrDA);
    line.Advance(3001);
    exchange(false); // never on an IrDA line
}

TEST_F(LinkEngine, AcknowledgementsAreDeliveredAsOneByte)
{
    const Bytes block = Pattern(96);
    for (uint8_t ack : {uint8_t(0xFF), uint8_t(0x00), uint8_t(0x7E)}) {
        SCOPED_TRACE(int(ack));
        line.events.clear();
        blocks.clear();
        link.WriteFlashLarge(4708, 96, block.data());
        WatchBlocks();
        AnswerNext({ack});
        ASSERT_TRUE(line.Events(1));
        EXPECT_EQ(LastFrame().size(), 107u);
        // The 107-byte echo, then the acknowledgement as a block of one; any value, 0x00 included,
        // is delivered as the data.
        EXPECT_EQ(blocks, (std::vector<int>{107, 1}));
        EXPECT_EQ(line.events, (std::vector<LinkEvent>{{"exec", 1, {ack}}}));
    }
}

TEST_F(LinkEngine, IdentificationIsCheckedAndForeignRepliesAreIgnored)
{
    std::array<uint8_t, 15> record{};
    // The device type goes in bytes 0–1 of the record and the serial number in bytes 8–11.
    vorezo::PutU16(record.data(), 0x1400);
    vorezo::PutU32(record.data() + 8, 24011703);
    const Bytes good = vorezo::BuildIdentificationReply(240, record);
    Bytes foreign = vorezo::BuildIdentificationReply(241, record); // checksum right, address not ours
    Bytes spoilt = good;
    // Byte 5 of the reply is byte 3 of the record: the checksum fails.
    spoilt[5] ^= 0x10;

    link.GetDeviceID();
    WatchBlocks();
    AnswerNext(foreign);
    ASSERT_TRUE(line.Events(1));
    EXPECT_EQ(LastFrame(), (Bytes{0xC9, 0x01, 0x0F, 0xF0, 0xC9, 0x01}));
    // A reply for another master draws no checksum report: it is skipped, and the attempt ends by
    // time-out.
    EXPECT_EQ(line.events.back(), (LinkEvent{"rep", 1, {}}));
    AnswerNext(spoilt);
    ASSERT_TRUE(line.Events(3));
    EXPECT_EQ(line.events[1], (LinkEvent{"crc", 0, {}}));
    EXPECT_EQ(line.events[2], (LinkEvent{"rep", 2, {}}));
    SIDDevice seen{};
    link.OnReceivedIDDevice = [&](SIDDevice *Id) { seen = *Id; };
    AnswerNext(good);
    ASSERT_TRUE(line.Run([&] { return seen.SerialNumber() != 0; }));
    EXPECT_EQ(seen.SerialNumber(), 24011703u);
    EXPECT_EQ(seen.DeviceType(), 0x1400);
    EXPECT_EQ(line.Frames().size(), 3u);
    // 6 is the echo of the GetDeviceID frame; the accepted identification comes as one 19-byte
    // block.
    EXPECT_EQ(blocks.front(), 6);
    EXPECT_EQ(blocks.back(), 19);
}

TEST_F(LinkEngine, ModuleCounterOnlyForMultiChannelFamilies)
{
    // Family 8 is not multi-channel: the counter is reported as 0 at once, and nothing is sent.
    link.GetModuleCounter(0x0800);
    EXPECT_EQ(line.events, (std::vector<LinkEvent>{{"mc", 0, {}}}));
    line.Advance(100);
    EXPECT_TRUE(line.writes.empty());

    line.events.clear();
    link.GetModuleCounter(0x1400);
    AnswerNext(vorezo::BuildModuleCounterReply(240, -2));
    ASSERT_TRUE(line.Events(1));
    // 201 + 1 + 8 + 240 = 450 = 0x01C2.
    EXPECT_EQ(LastFrame(), (Bytes{0xC9, 0x01, 0x08, 0xF0, 0xC2, 0x01}));
    EXPECT_EQ(line.events, (std::vector<LinkEvent>{{"mc", -2, {}}}));
}

TEST_F(LinkEngine, SendFailureIsReportedAndEndsTheAttemptQuietly)
{
    line.port.SetOpen(false);
    link.ReadRAM(0x1200, 64);
    line.Advance(1000);
    EXPECT_EQ(line.shown, QStringList{"Device not opened."});
    // The message goes to the captured exception box; clearing it keeps TearDown from failing.
    line.shown.clear();
    EXPECT_TRUE(line.events.empty()); // no time-out, no repetition
    EXPECT_FALSE(link.AnswerTimer()->isActive());
}

TEST_F(LinkEngine, RequestsThatCannotBeFramedOrSentRaise)
{
    const Bytes big(245, 0x11);
    EXPECT_THROW(link.WriteFlashLarge(0, 245, big.data()), vorezo::EFrameTooLong);
    // 245 bytes of flash-large data and 247 of RAM data exceed 255 bytes of frame; the throw comes
    // before anything is sent.
    EXPECT_THROW(link.WriteRAM(0, 247, big.data()), vorezo::EFrameTooLong);
    line.Advance(200);
    EXPECT_TRUE(line.writes.empty());
    TVorEzoKV unbound;
    // A link with no port refuses to send.
    EXPECT_THROW(unbound.ReadRAM(0, 1), ELinkError);
}

TEST_F(LinkEngine, InitializationSetsUpOnlyAClosedPort)
{
    TNewDevCom &port = line.port;
    link.SetWorkType(wtIrDA);
    ASSERT_TRUE(port.GetOpen());
    // With the port open, Initialization fails and leaves it alone: no switch to 115200 or IrDA.
    EXPECT_FALSE(link.Initialization());
    EXPECT_EQ(port.GetBaudRate(), br4800);
    EXPECT_FALSE(port.GetIrda());

    port.SetOpen(false);
    struct Case {
        TWorkType type;
        TBaudRate baud;
        bool irda;
    };
    for (const Case c : {Case{wtNet4800, br4800, false}, Case{wtNet115200, br115200, false},
                         Case{wtIrDA, br115200, true}, Case{wtNet9600, br9600, false}, Case{wtModem, br4800, false}}) {
        SCOPED_TRACE(c.type);
        // The IrDA flag starts at the opposite of the expected value, so Initialization has to set
        // it either way.
        port.SetIrda(!c.irda);
        link.SetWorkType(c.type);
        EXPECT_TRUE(link.Initialization());
        EXPECT_EQ(port.GetBaudRate(), c.baud);
        EXPECT_EQ(port.GetIrda(), c.irda);
    }
    // The modem set-up hands whole arrivals to OnModemCommand.
    EXPECT_EQ(port.GetReceiveType(), rtAll);
    Bytes got;
    link.OnModemCommand = [&](void *Buf, int Size) { got.assign(static_cast<uint8_t *>(Buf), static_cast<uint8_t *>(Buf) + Size); };
    // Initialization runs again once OnModemCommand is set; the port's whole-arrival handler then
    // passes the two bytes through unchanged.
    link.Initialization();
    ASSERT_TRUE(port.OnAllReceive);
    uint8_t text[] = {'O', 'K'};
    port.OnAllReceive(text, 2);
    EXPECT_EQ(got, (Bytes{'O', 'K'}));
}

TEST(LinkSettings, AddressWritesOutsideTheirRangesAreIgnored)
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
    TVorEzoKV link;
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
    // A fresh link uses slave 7; the rig and VirtualLine set 201 instead.
    EXPECT_EQ(fresh.GetSlaveNetAddress(), 7);
    EXPECT_EQ(fresh.GetTimeOut(), 1000);
    EXPECT_EQ(fresh.GetTimePackage(), 1);
    EXPECT_TRUE(fresh.GetRepetition());
    EXPECT_FALSE(fresh.GetReceiving_back());
    EXPECT_EQ(fresh.GetWorkType(), wtNet4800);
}

TEST(LinkLookups, FamilyAndConditionTexts)
{
    EXPECT_EQ(TVorEzoKV::GetDeviceTypeStr(0x0000), "Не определен.");
    // 0x0000 and 0x13FF give one text and 0x1500 gives another, while 0x1400 gives one different
    // from that of 0x0000.
    EXPECT_EQ(TVorEzoKV::GetDeviceTypeStr(0x13FF), "Не определен.");
    EXPECT_EQ(TVorEzoKV::GetDeviceTypeStr(5376), "Не определенный тип.");
    EXPECT_NE(TVorEzoKV::GetDeviceTypeStr(0x1400), "Не определен.");
    EXPECT_EQ(TVorEzoKV::GetDeviceConditionStr(0x0000), "OK");
    EXPECT_EQ(TVorEzoKV::GetDeviceConditionStr(0x03FF), "Stopped");
    EXPECT_EQ(TVorEzoKV::GetDeviceConditionStr(0x0400), "Не определенное состояние.");
    EXPECT_TRUE(TVorEzoKV::IncludeDevices(0x0812));
    EXPECT_FALSE(TVorEzoKV::IncludeDevices(0x0912));
    // The family is the high byte; with a low byte of 0, only 11, 16 and 20 count as
    // multi-channel.
    for (int family = 0; family < 256; ++family)
        EXPECT_EQ(TVorEzoKV::Multic(static_cast<uint16_t>(family << 8)), family == 11 || family == 16 || family == 20);
}

} // namespace
