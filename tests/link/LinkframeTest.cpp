// The pure frame helpers: checksum, request encodings, request parsing, reply building.
#include "link/Linkframe.h"

#include <gtest/gtest.h>

using namespace vorezo;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Slave address first, master second: every frame below starts with 201 (0xC9) and carries 240
// (0xF0) as its source just before the two checksum bytes.
constexpr LinkAddresses kAddr{201, 240};

struct FrameCase {
    const char *name;
    RequestFrame frame;
    Bytes expected;
};

// Each request is destination, length byte (the code plus its parameters), code, little-endian
// parameters, source, then the byte sum of everything before it, low byte first; for GetDeviceID,
// 0xC9 + 0x01 + 0x0F + 0xF0 = 457 = 0x01C9, hence C9 01.
TEST(Linkframe, WorkedFramesOfTheRequests)
{
    const std::uint8_t key = 0x31;
    // Flash-large reads carry a four-byte address, so 289 = 0x121 goes out as 21 01 00 00 and the
    // length byte is 6; RAM and analog reads carry two address bytes and have length 4.
    const FrameCase cases[] = {
        {"GetDeviceID", CommandFrame(kAddr, 0x0F), {0xC9, 0x01, 0x0F, 0xF0, 0xC9, 0x01}},
        {"ReadRAM(0x1200, 64)", MemoryReadFrame(kAddr, MemorySpace::RAM, 0x1200, 64),
         {0xC9, 0x04, 0x10, 0x00, 0x12, 0x40, 0xF0, 0x1F, 0x02}},
        {"ReadFlashLarge(289, 1)", MemoryReadFrame(kAddr, MemorySpace::FlashLarge, 289, 1),
         {0xC9, 0x06, 0x31, 0x21, 0x01, 0x00, 0x00, 0x01, 0xF0, 0x13, 0x02}},
        {"ReadFlashLarge(16, 34)", MemoryReadFrame(kAddr, MemorySpace::FlashLarge, 16, 34),
         {0xC9, 0x06, 0x31, 0x10, 0x00, 0x00, 0x00, 0x22, 0xF0, 0x22, 0x02}},
        {"StartTermCalculation", CommandFrame(kAddr, 0x85), {0xC9, 0x01, 0x85, 0xF0, 0x3F, 0x02}},
        {"KeyPress", CommandFrameU8(kAddr, 0x53, key), {0xC9, 0x02, 0x53, 0x31, 0xF0, 0x3F, 0x02}},
        {"GetCtrSUM(0x1234)", CommandFrameU16(kAddr, 0x07, 0x1234),
         {0xC9, 0x03, 0x07, 0x34, 0x12, 0xF0, 0x09, 0x02}},
        {"SetPassword(0x01020304)", CommandFrameU32(kAddr, 0x50, 0x01020304),
         {0xC9, 0x05, 0x50, 0x04, 0x03, 0x02, 0x01, 0xF0, 0x18, 0x02}},
        {"AnalogRead(0x0102, 8)", MemoryReadFrame(kAddr, MemorySpace::Analog, 0x0102, 8),
         {0xC9, 0x04, 0x82, 0x02, 0x01, 0x08, 0xF0, 0x4A, 0x02}},
    };
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.frame.ToVector(), c.expected);
        ParsedRequest parsed;
        // Every encoded request must also parse back.
        EXPECT_TRUE(ParseRequest(c.frame.View(), parsed));
    }
}

TEST(Linkframe, WriteFramesCarryTheirDataAndTheRightLength)
{
    Bytes data(96);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(0xA0 + i);
    const RequestFrame w = MemoryWriteFrame(kAddr, MemorySpace::FlashLarge, 4708, 96, data.data());
    // 107 = destination, length, code, four address bytes and the count, then 96 data bytes,
    // source and two checksum bytes; the length byte counts code, address, count and data.
    ASSERT_EQ(w.length, 107);
    EXPECT_EQ(w.bytes[1], 96 + 6);
    EXPECT_EQ(w.bytes[2], 0x41);
    EXPECT_EQ(GetU32(w.bytes.data() + 3), 4708u);
    EXPECT_EQ(w.bytes[7], 96);
    EXPECT_EQ(Bytes(w.bytes.begin() + 8, w.bytes.begin() + 104), data);
    EXPECT_EQ(w.bytes[104], 240);
    EXPECT_TRUE(ChecksumMatches(w.bytes.data(), 105));

    // The controller-flash write goes to 202 whatever the slave, with the count before the address.
    const RequestFrame f = WriteFlashF149Frame({17, 240}, 0x1234, 3, data.data());
    // Length 7 counts code, count, two address bytes and three data bytes; the bytes before the
    // checksum sum to 1095 = 0x0447.
    EXPECT_EQ(f.ToVector(), (Bytes{202, 7, 0x5A, 3, 0x34, 0x12, 0xA0, 0xA1, 0xA2, 240, 0x47, 0x04}));
    EXPECT_TRUE(ChecksumMatches(f.bytes.data(), f.length - 2));

    // A write of no data is still a well-formed frame.
    EXPECT_EQ(MemoryWriteFrame(kAddr, MemorySpace::RAM, 0, 0, nullptr).length, 9);
}

TEST(Linkframe, FramesBeyondTheLinkLimitAreRefusedBeforeSending)
{
    // A frame may be at most 255 bytes: a flash-large write has 11 bytes around its data, so 244
    // fit; RAM and F149 writes have 9, so 246 fit; one byte more throws.
    Bytes data(255, 0x55);
    EXPECT_EQ(MemoryWriteFrame(kAddr, MemorySpace::FlashLarge, 0, 244, data.data()).length, 255);
    EXPECT_THROW(MemoryWriteFrame(kAddr, MemorySpace::FlashLarge, 0, 245, data.data()), EFrameTooLong);
    EXPECT_EQ(MemoryWriteFrame(kAddr, MemorySpace::RAM, 0, 246, data.data()).length, 255);
    EXPECT_THROW(MemoryWriteFrame(kAddr, MemorySpace::Flash, 0, 247, data.data()), EFrameTooLong);
    EXPECT_EQ(WriteFlashF149Frame(kAddr, 0, 246, data.data()).length, 255);
    EXPECT_THROW(WriteFlashF149Frame(kAddr, 0, 247, data.data()), EFrameTooLong);
}

TEST(Linkframe, ChecksumIsTheByteSumModulo65536)
{
    Bytes ones(300, 0xFF);
    EXPECT_EQ(FrameChecksum(ones), (300 * 255) % 65536);
    // 0x10000 / 0xFF + 2 = 259 bytes sum to 66045, which wraps to 509.
    Bytes many(0x10000 / 0xFF + 2, 0xFF); // wraps past 65535
    EXPECT_EQ(FrameChecksum(many), (many.size() * 255) % 65536);
    EXPECT_EQ(FrameChecksum(nullptr, 0), 0);
}

TEST(Linkframe, ParseRejectsBrokenFrames)
{
    const RequestFrame good = MemoryReadFrame(kAddr, MemorySpace::RAM, 0x1200, 64);
    ParsedRequest p;
    ASSERT_TRUE(ParseRequest(good.View(), p));
    EXPECT_EQ(p.dest, 201);
    EXPECT_EQ(p.code, 0x10);
    EXPECT_EQ(p.source, 240);
    // The parameters hold neither the code nor the source, only the two address bytes and the
    // count.
    EXPECT_EQ(Bytes(p.params.begin(), p.params.end()), (Bytes{0x00, 0x12, 0x40}));

    Bytes spoilt = good.ToVector();
    // Flipping a parameter bit breaks the checksum; dropping the last byte leaves the checksum one
    // byte short.
    spoilt[4] ^= 1;
    EXPECT_FALSE(ParseRequest(spoilt, p));
    Bytes shorter = good.ToVector();
    shorter.pop_back();
    EXPECT_FALSE(ParseRequest(shorter, p));
    EXPECT_FALSE(ParseRequest(Bytes{0xC9, 0x00, 0xC9, 0x00, 0x00}, p)); // no command code
}

TEST(Linkframe, RepliesAsADeviceBuildsThem)
{
    const Bytes data{0x06};
    // The reply to ReadFlashLarge(289, 1): six bytes with length byte 1.
    const Bytes r = BuildDataReply(240, data);
    // A reply to a read of n bytes is n + 5 long: address, length byte, the data and three more
    // bytes, the last two being the checksum.
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0], 240);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(r[2], 6);
    EXPECT_TRUE(ChecksumMatches(r.data(), 4));

    std::array<std::uint8_t, kIdentificationRecordLength> record{};
    PutU32(record.data() + 8, 4000000001u);
    const Bytes id = BuildIdentificationReply(240, record);
    // Two header bytes, the 15-byte record, then the checksum: offset 8 of the record is offset 10
    // of the reply.
    ASSERT_EQ(id.size(), 19u);
    EXPECT_EQ(GetU32(id.data() + 10), 4000000001u);
    EXPECT_TRUE(ChecksumMatches(id.data(), 17));

    const Bytes mc = BuildModuleCounterReply(240, -2);
    ASSERT_EQ(mc.size(), 6u);
    // The counter travels as one signed byte at offset 2.
    EXPECT_EQ(static_cast<std::int8_t>(mc[2]), -2);
}

TEST(Linkframe, CommandTableAgreesWithReplyShapes)
{
    for (const CommandInfo &c : CommandTable()) {
        SCOPED_TRACE(c.method);
        // The stored first-stage length must follow from the reply kind, and the lookup must
        // return this very entry, so two entries sharing a code would fail here.
        EXPECT_EQ(c.firstStage, FirstStageLength(c.reply));
        EXPECT_EQ(FindCommand(c.code), &c);
    }
    EXPECT_EQ(FindCommand(0x0F)->reply, ReplyKind::Identification);
    EXPECT_EQ(FindCommand(0x08)->reply, ReplyKind::ModuleCounter);
    EXPECT_EQ(FindCommand(0x31)->reply, ReplyKind::Data);
    EXPECT_EQ(FindCommand(0x41)->reply, ReplyKind::Acknowledge);
    EXPECT_EQ(FindCommand(0x00), nullptr);
}

} // namespace
