// The module layout table of the measuring-module command set.
#include "link/Vorezokv_6x6.h"

#include <gtest/gtest.h>

namespace {

class LayoutTable : public ::testing::Test {
protected:
    // Without this restore, a layout set by one test would stay in the table and break the
    // defaults test that runs after it.
    void TearDown() override { link.SetFlashAddressDefault(); } // the table is shared
    TVorEzoKV_6x6 link;
    // The table is static, so tests read and check it through this reference rather than through
    // the link instance.
    TVorEzoKV_6x6::TFlashAddressTable &table = TVorEzoKV_6x6::FlashAddress;
};

// Sums such as 768 + 5 * 512 give the sixth record of a group that starts at 768 with a 512-byte
// stride.
TEST_F(LayoutTable, DefaultsHoldTheModulesAddresses)
{
    struct Case {
        int position;
        uint32_t value;
    };
    const Case cases[] = {
        {0, 0},           {2, 16},          {3, 256},         {4, 768},         {9, 768 + 5 * 512},
        {10, 3840},       {16, 3840 + 6 * 32}, {19, 4608},     {20, 5120},       {25, 5120 + 5 * 512},
        {26, 8192},       {29, 10496},      {30, 10752},      {36, 17424 + 5 * 2376}, {37, 31680},
        {90, 247104 + 5 * 4488}, {96, 272976 + 5 * 1320}, {150, 394944 + 5 * 2376}, {152, 409728 + 4488},
        {154, 418704 + 2376}, {155, 423456}, {156, 427936}, {164, 430312 + 7 * 2376}, {172, 449320 + 7 * 2376},
        {173, 468328},    {174, 476248},
    };
    for (const Case &c : cases)
        EXPECT_EQ(table[static_cast<std::size_t>(c.position)], c.value) << "position " << c.position;
}

// With every field zero, each checked group position is just its index times the group's stride,
// e.g. table[33] = 2 * 2376 = 4752, while positions 173 and 174 keep fixed offsets.
TEST_F(LayoutTable, ZeroLayoutGivesTheStridesAndTheFixedAreaOffsets)
{
    SDevQ24 zero{};
    link.SetFlashAddress(&zero);
    EXPECT_EQ(table[3], 0u);
    for (int j = 0; j < 6; ++j) {
        EXPECT_EQ(table[31 + j], 2376u * j);
        EXPECT_EQ(table[37 + j], 4488u * j);
        EXPECT_EQ(table[85 + j], 4488u * j);
        EXPECT_EQ(table[91 + j], 1320u * j);
        EXPECT_EQ(table[145 + j], 2376u * j);
    }
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(table[157 + j], 2376u * j);
        EXPECT_EQ(table[165 + j], 2376u * j);
    }
    EXPECT_EQ(table[151 + 1], 4488u);
    EXPECT_EQ(table[153 + 1], 2376u);
    EXPECT_EQ(table[155], 0u);
    EXPECT_EQ(table[156], 0u);
    EXPECT_EQ(table[173], 1248u);
    EXPECT_EQ(table[174], 8528u);
    // Positions outside the record keep their values.
    const auto defaults = TVorEzoKV_6x6::DefaultFlashAddress();
    for (int p : {0, 1, 2, 4, 19, 20, 25, 29, 30})
        EXPECT_EQ(table[static_cast<std::size_t>(p)], defaults[static_cast<std::size_t>(p)]) << p;
}

// Field[26] works as a base: table[3] holds it, and each checked entry is base + field + index *
// stride, e.g. table[33] = 7 + 200000 + 2 * 2376 = 204759.
TEST_F(LayoutTable, FieldsLandInTheirGroupsAndDefaultsComeBack)
{
    SDevQ24 layout{};
    for (int k = 0; k < 26; ++k)
        layout.Field[k] = 100000u * (k + 1);
    layout.Field[26] = 7;
    link.SetFlashAddress(&layout);
    EXPECT_EQ(table[3], 7u);
    EXPECT_EQ(table[155], 7u + 100000u * 1);           // field 0
    EXPECT_EQ(table[31 + 2], 7u + 100000u * 2 + 2 * 2376u); // field 1
    EXPECT_EQ(table[61 + 5], 7u + 100000u * 7 + 5 * 4488u); // field 6
    EXPECT_EQ(table[157 + 7], 7u + 100000u * 12 + 7 * 2376u); // field 11
    EXPECT_EQ(table[151 + 1], 7u + 100000u * 13 + 4488u);  // field 12
    EXPECT_EQ(table[156], 7u + 100000u * 14);             // field 13
    EXPECT_EQ(table[91 + 3], 7u + 100000u * 15 + 3 * 1320u); // field 14
    EXPECT_EQ(table[165], 7u + 100000u * 25);             // field 24
    EXPECT_EQ(table[153 + 1], 7u + 100000u * 26 + 2376u);  // field 25
    EXPECT_EQ(table[173], 7u + 1248u);

    // Restoring the defaults must bring back the whole table exactly, not only the positions
    // changed above.
    link.SetFlashAddressDefault();
    EXPECT_EQ(table, TVorEzoKV_6x6::DefaultFlashAddress());
    // Every instance sees the one table.
    TVorEzoKV_6x6 other;
    // A second instance's call changes the same static table the first one reads.
    other.SetFlashAddress(&layout);
    EXPECT_EQ(TVorEzoKV_6x6::FlashAddress[3], 7u);
}

// A newly built link must hand out a block of ZeroBlockSize zero bytes and have no composed
// request running.
TEST(MeasuringModule, ZeroBlockIsAThousandZeroBytes)
{
    TVorEzoKV_6x6 link;
    const uint8_t *zeros = link.ZeroBlock();
    EXPECT_TRUE(std::all_of(zeros, zeros + TVorEzoKV_6x6::ZeroBlockSize, [](uint8_t b) { return b == 0; }));
    EXPECT_FALSE(link.ComposedRunning());
}

} // namespace
