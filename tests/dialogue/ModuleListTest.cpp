// The parts of the dialogue that are plain computation: the module list of a table that claims
// more records than it holds, and the reference point an accepted measurement goes to.
#include "dialogue/ModuleDialogue.h"
#include "dialogue/ModuleList.h"

#include <gtest/gtest.h>

#include <limits>

void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

namespace {

void PutRecord(CalibrationData &d, int slot, std::uint16_t variant, std::array<std::uint8_t, 3> channels)
{
    std::uint8_t *record = d.ModuleImage.data() + 36 + 50 * slot;
    record[16] = static_cast<std::uint8_t>(variant);
    record[17] = static_cast<std::uint8_t>(variant >> 8);
    std::copy(channels.begin(), channels.end(), record + 31);
}

// A count byte of 9: the log says what the module claims, the list holds the six records the
// image has room for, and the six-channel entry and its continuation still fit EntryKinds.
TEST(ModuleList, CountAboveSixIsReadAsSix)
{
    CalibrationData d;
    d.ModuleImage[35] = 9;
    for (int i = 0; i < 6; ++i)
        PutRecord(d, i, static_cast<std::uint16_t>(i + 1), {static_cast<std::uint8_t>(i), 0xFF, 0xFF});
    PutRecord(d, 6, 11, {0xFF, 0xFF, 0xFF});
    const std::uint8_t six[6] = {0, 1, 2, 3, 4, 5};
    std::copy(std::begin(six), std::end(six), d.ModuleImage.begin() + 362);

    const TModuleList list = BuildModuleList(d);
    EXPECT_EQ(list.LogLines.first(), " Всего модулей: 9");
    ASSERT_EQ(list.Entries.size(), 8);
    EXPECT_EQ(list.Entries[5], " Модуль 6  ( исп. 06 ) T6");
    EXPECT_EQ(list.Entries[6], " Модуль 7  ( исп.11 ) T1 ,T2 ,T3");
    EXPECT_EQ(list.Entries[7], " Модуль 7 прод. ( исп.11 ) T4 ,T5 ,T6");
    EXPECT_EQ(d.EntryKinds, (std::array<std::int32_t, 8>{1, 2, 3, 4, 5, 6, 11, 25}));
}

TEST(ModuleDialogue, ReferencePointByT1sTemperature)
{
    const struct {
        float t;
        int point;
    } cases[] = {
        {-30.0f, 0}, {0.0f, 0},    {39.999f, 0},  {40.0f, 1}, {119.99f, 1},
        {120.0f, 2}, {170.0f, 2}, {std::numeric_limits<float>::quiet_NaN(), -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TModuleDialogue::ReferencePointFor(c.t), c.point) << c.t;
}

} // namespace
