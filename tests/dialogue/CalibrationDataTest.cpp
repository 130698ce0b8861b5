/*
 * Checks how CalibrationData turns raw module bytes into record variants and channel maps, decodes
 * channel blocks into coefficients that reach the module tables only on commit, stores ADC replies
 * for the slots selected by a mask, and round-trips the reference block. The helpers write values
 * least significant byte first, as the module lays them out. The fixture builds a module image
 * with two regular records and one six-channel record, and each test reads it back through the
 * accessors, including indices outside the layout.
 */
#include "dialogue/CalibrationData.h"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Low byte first: 0x0106 is written as 06 01 and decodes as 1 × 256 + 6 = 262.
void PutU16(std::uint8_t *p, std::uint16_t v)
{
    p[0] = v & 0xFF;
    p[1] = v >> 8;
}
void PutFloat(std::uint8_t *p, float f)
{
    // The float's IEEE bit pattern is written least significant byte first, so 10.0f (0x41200000)
    // puts 0x41 in the last byte.
    const auto v = std::bit_cast<std::uint32_t>(f);
    for (int i = 0; i < 4; ++i)
        p[i] = (v >> (8 * i)) & 0xFF;
}

// Two regular records and a six-channel record, laid out as the module sends them.
class ModuleImageFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto &img = data.ModuleImage;
        img.fill(0);
        // The module count sits at byte 35; regular records follow from byte 36, 50 bytes apart,
        // each with its variant at +16 and its three channel map bytes at +31..+33.
        img[35] = 2;
        PutU16(&img[36 + 16], 4);             // record 0: variant 4
        img[36 + 31] = 0;                     //   TS/A = T1
        img[36 + 32] = 0xFF;                  //   TS/B not wired
        img[36 + 33] = 2;                     //   TS/C = T3
        PutU16(&img[86 + 16], 0x0106);        // record 1: variant 262 (both bytes matter)
        img[86 + 31] = 3;
        img[86 + 32] = 4;
        img[86 + 33] = 5;
        // The variant word at 352 identifies the six-channel record, whose six map bytes start at
        // 362; a later test shows that 10 there instead of 11 makes HasSixChannelRecord false.
        PutU16(&img[352], 11);                // six-channel record
        const std::uint8_t six[6] = {5, 0xFF, 1, 2, 0xFF, 0};
        std::copy(std::begin(six), std::end(six), &img[362]);
    }
    CalibrationData data;
};

TEST_F(ModuleImageFixture, RegularRecordsDecodeLittleEndian)
{
    EXPECT_EQ(data.ModuleCount(), 2);
    EXPECT_EQ(data.RecordVariant(0), 4);
    EXPECT_EQ(data.RecordVariant(1), 262);
    // With a count of 2, slot 2 is beyond the records sent and reads as 0, even though the bytes
    // exist in the image.
    EXPECT_EQ(data.RecordVariant(2), 0) << "slots beyond the count read as empty";
    const std::uint8_t expected[2][3] = {{0, 0xFF, 2}, {3, 4, 5}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(data.ChannelMap(r, c), expected[r][c]) << r << "," << c;
}

TEST_F(ModuleImageFixture, SixChannelRecordAndUnwiredChannels)
{
    EXPECT_TRUE(data.HasSixChannelRecord());
    EXPECT_EQ(data.RecordVariant(6), 11) << "slot 6 is the six-channel record";
    const std::uint8_t expected[6] = {5, 0xFF, 1, 2, 0xFF, 0};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(data.SixChannelMap(c), expected[c]) << c;

    data.ModuleImage[352] = 10;
    EXPECT_FALSE(data.HasSixChannelRecord());
}

TEST_F(ModuleImageFixture, OutOfLayoutIndicesReadAsEmptyNotPastTheImage)
{
    // The count is capped at 6 for decoding (255 gives 6), while ModuleCountAsSent keeps the raw
    // byte.
    for (std::uint8_t count : {6, 7, 9, 255}) {
        data.ModuleImage[35] = count;
        EXPECT_EQ(data.ModuleCount(), std::min<int>(count, 6));
        EXPECT_EQ(data.ModuleCountAsSent(), count);
    }
    // The continuation entry of a full table has index 7: beyond the image's records.
    EXPECT_EQ(data.RecordVariant(7), 0);
    EXPECT_EQ(data.RecordVariant(-1), 0);
    EXPECT_EQ(data.ChannelMap(6, 0), CalibrationData::NotWired);
    EXPECT_EQ(data.ChannelMap(0, 3), CalibrationData::NotWired);
    EXPECT_EQ(data.SixChannelMap(6), CalibrationData::NotWired);
    // Every entry index a bounded count can produce fits EntryKinds.
    EXPECT_LE(data.ModuleCount() + 2, static_cast<int>(data.EntryKinds.size()));
}

TEST(CalibrationData, ChannelBlocksBecomeModuleCoefficientsTogether)
{
    CalibrationData data;
    std::array<std::uint8_t, CalibrationData::ChannelBlockSize> block{};
    // Filling with 0xEE shows that bytes 0..9 do not affect the decode; R0, A and B are the floats
    // at offsets 10, 14 and 18.
    block.fill(0xEE); // bytes 0..9 are carried, not interpreted
    PutFloat(&block[10], 10.0f);
    PutFloat(&block[14], 3.9083e-3f);
    PutFloat(&block[18], -5.775e-7f);
    EXPECT_EQ(block[13], 0x41) << "10.0f is 00 00 20 41 on the line";
    const ChannelCoefficients c = CalibrationData::DecodeChannelBlock(block);
    EXPECT_EQ(c.R0, 10.0f);
    EXPECT_EQ(c.A, 3.9083e-3f);
    EXPECT_EQ(c.B, -5.775e-7f);

    // Slot k is staged as {k, 10 + k, 20 + k}, so after the commit ModuleR0[5] is 5, ModuleA[0] is
    // 10 and ModuleB[3] is 23.
    for (int k = 0; k < 6; ++k)
        data.StagedCoefficients[k] = {float(k), float(10 + k), float(20 + k)};
    EXPECT_EQ(data.ModuleR0[5], 0.0f) << "nothing reaches the tables before the commit";
    data.CommitStagedCoefficients();
    EXPECT_EQ(data.ModuleR0[5], 5.0f);
    EXPECT_EQ(data.ModuleA[0], 10.0f);
    EXPECT_EQ(data.ModuleB[3], 23.0f);
}

TEST(CalibrationData, MeasurementKeepsInstalledSlotsOnly)
{
    std::uint8_t reply[64];
    // Temperatures are eight floats at bytes 0..31, and resistance codes are eight 32-bit words at
    // 32..63; slot k gets 20.5 + k and 1000000 + k.
    for (int k = 0; k < 8; ++k) {
        PutFloat(reply + 4 * k, 20.5f + k);
        const std::uint32_t code = 1000000u + k;
        for (int i = 0; i < 4; ++i)
            reply[32 + 4 * k + i] = (code >> (8 * i)) & 0xFF;
    }
    for (int i = 0; i < 4; ++i)
        reply[32 + i] = 0xFF; // slot 1: not in verification mode

    CalibrationData data;
    // Only slots whose flag is true are stored; unflagged slots and slots 6 and 7, which the six
    // flags do not cover, read as 0.
    data.StoreAdcReply(reply, sizeof reply, {true, false, true, false, false, true});
    EXPECT_EQ(data.AdcTemperature(0), 20.5f);
    EXPECT_EQ(data.AdcResistance(0), CalibrationData::NotInVerificationMode);
    EXPECT_EQ(data.AdcTemperature(1), 0.0f);
    EXPECT_EQ(data.AdcResistance(1), 0u);
    EXPECT_EQ(data.AdcTemperature(2), 22.5f);
    EXPECT_EQ(data.AdcResistance(2), 1000002u);
    EXPECT_EQ(data.AdcResistance(5), 1000005u);
    for (int slot : {6, 7}) {
        EXPECT_EQ(data.AdcTemperature(slot), 0.0f);
        EXPECT_EQ(data.AdcResistance(slot), 0u);
    }
    EXPECT_EQ(data.AdcTemperature(8), 0.0f) << "no slot 9";

    // Ten bytes hold slot 0's and slot 1's temperatures in full but only half of slot 2's, so slot
    // 1 is stored and slot 2 stays 0.
    data.StoreAdcReply(reply, 10, {true, true, true, true, true, true}); // a short reply
    EXPECT_EQ(data.AdcTemperature(1), 21.5f);
    EXPECT_EQ(data.AdcTemperature(2), 0.0f);
}

TEST(CalibrationData, ReferenceBlockRoundTripsAndErasedFlashIsRefused)
{
    CalibrationData data;
    // The 0xAB fill shows that SetReferencePoint writes the marker as 0 rather than keeping the
    // old bytes.
    data.ReferenceBlock.fill(0xAB); // the marker is rewritten as 0
    data.SetReferencePoint(0, 0.01f, {100.1f, 100.2f, 100.3f, 100.4f, 100.5f, 100.6f});
    data.SetReferencePoint(1, 50.0f, {119.4f, 0, 0, 0, 0, 0});
    data.SetReferencePoint(2, 150.0f, {157.3f, 0, 0, 0, 0, 0});
    data.SetReferencePoint(3, 1.0f, {}); // no fourth point: ignored
    EXPECT_EQ(data.PointMarker(0), 0u);
    EXPECT_EQ(data.PointTemperature(1), 50.0f);
    EXPECT_EQ(data.PointResistance(0, 5), 100.6f);
    EXPECT_EQ(data.PointResistance(2, 0), 157.3f);
    EXPECT_EQ(data.ReferenceBlock[32 + 4 + 3], 0x42) << "50.0f is 00 00 48 42, little-endian";
    EXPECT_TRUE(data.ReferenceBlockUsable());

    // An all-0xFF block is refused, and it stays refused after three points are set when one of
    // the temperatures is 4294967296.0f.
    data.ReferenceBlock.fill(0xFF); // erased flash
    EXPECT_FALSE(data.ReferenceBlockUsable());
    data.SetReferencePoint(0, 20.0f, {});
    data.SetReferencePoint(1, 50.0f, {});
    data.SetReferencePoint(2, 4294967296.0f, {});
    EXPECT_FALSE(data.ReferenceBlockUsable());
}

TEST(CalibrationData, StartValues)
{
    CalibrationData data;
    data.SelectedChannel = {1, 2, 3};
    data.ColumnEdited = {1, 1, 1};
    data.DeltaDetailLines = 0;
    data.ContinuationSelected = 1;
    // ResetView sets the selected channels to 0xFF, clears ColumnEdited and sets DeltaDetailLines
    // to 1, but leaves ContinuationSelected unchanged.
    data.ResetView();
    EXPECT_EQ(data.SelectedChannel, (std::array<std::uint8_t, 3>{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(data.ColumnEdited, (std::array<std::int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(data.DeltaDetailLines, 1);
    EXPECT_EQ(data.ContinuationSelected, 1) << "only a module selection changes it";
    EXPECT_EQ(CalibrationData().SequencerState, 0);
}

} // namespace
