// Choice of a module entry: which thermometers fill the coefficient columns, and the flags the
// reports read.
#include "MetrologyTestSupport.h"
#include "metrology/ModuleSelection.h"

#include <gtest/gtest.h>

namespace metrology {
namespace {

using testing::Black;

// A sub-module table with the fields the selection reads.
struct Image {
    // Image bytes start at zero; only the fields written by the methods below are set.
    std::array<std::uint8_t, ModuleImageSize> bytes{};

    // Starts every regular record and the six-channel record with all wiring bytes at 0xFF, which
    // the tests expect to come out as NoChannel, so a test wires only the channels it sets.
    Image()
    {
        for (int i = 0; i < 6; ++i)
            Record(i, 0, {0xFF, 0xFF, 0xFF});
        SixChannel(0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    }
    void Count(int n) { bytes[35] = static_cast<std::uint8_t>(n); }
    void Record(int i, std::uint16_t variant, std::array<std::uint8_t, 3> channels)
    {
        // Records are 50 bytes apart from offset 36. For example, record 1 starts at 86, its
        // variant goes to bytes 102 and 103, and its three wiring bytes go to 117..119.
        const int at = 36 + 50 * i;
        // The variant is stored low byte first.
        bytes[at + 16] = variant & 0xFF;
        bytes[at + 17] = variant >> 8;
        for (int c = 0; c < 3; ++c)
            bytes[at + 31 + c] = channels[c];
    }
    void SixChannel(std::uint16_t variant, std::array<std::uint8_t, 6> channels)
    {
        // The six-channel record keeps its variant at 352..353 and six wiring bytes at 362..367,
        // apart from the regular records.
        bytes[352] = variant & 0xFF;
        bytes[353] = variant >> 8;
        for (int c = 0; c < 6; ++c)
            bytes[362 + c] = channels[c];
    }
};

// Every field is built in declaration order, so the panel and sink exist before the log and report
// that take them.
struct SelectionFixture {
    CoefficientPanelData panel;
    MemoryLog sink;
    RichLog log{sink, panel};
    StatusLineData status;
    CoefficientDetermination report{log, panel, status};
    ReportContext ctx;
    Image image;
    // One kind value per module entry, indexed like the entry passed to Select.
    std::array<std::int32_t, ModuleEntryCount> kinds{};

    SelectionFixture()
    {
        for (int t = 0; t < ChannelCount; ++t)
            ctx.module[t] = {10.0f + t, 10, 10}; // thermometer t shows R0 = 1000 + 100 t
        ctx.versionText = "TS исп. S";
        // Filling the texts with "old" lets a test see which cells a selection overwrote or
        // emptied.
        for (auto &column : panel.texts)
            column.fill("old");
    }
    std::optional<ModuleSelectionResult> Select(int index, const QString &text = "Модуль")
    {
        return SelectModuleEntry(image.bytes, kinds, index, text, report, log, ctx);
    }
    QString ModuleR0(int column) const { return panel.texts[column][0]; }
};

TEST(ModuleSelection, RegularEntryWithTsBUnwiredLeavesColumnBEmpty)
{
    SelectionFixture f;
    f.image.Count(2);
    f.image.Record(0, 5, {2, 0xFF, 4});
    f.image.Record(1, 6, {0, 1, 3});
    f.kinds = {5, 6, 0, 0, 0, 0, 0, 0};

    const auto r = f.Select(0, "1: исп.5 T3 - T5");
    ASSERT_TRUE(r);
    // Wiring byte 0xFF in the middle leaves column B as NoChannel.
    EXPECT_EQ(r->selected, (ColumnChannels{2, NoChannel, 4}));
    EXPECT_EQ(r->deltaDetailLines, 1);
    EXPECT_EQ(r->continuationSelected, 0);
    EXPECT_EQ(f.panel.texts[0], (testing::Texts{"1200,0000", "3,308333E-3", "-4,812500E-7", "", "", ""}));
    // The wiring bytes name thermometers 2 and 4, which the log shows as T3 and T5.
    EXPECT_EQ(f.panel.texts[1], testing::Texts{}); // emptied, nothing wired
    EXPECT_EQ(f.ModuleR0(2), "1400,0000");

    const std::vector<LogLine> expected{
        Black("Выбран 1: исп.5 T3 - T5"), Black("Данные:"),
        Black("---------------------------"), Black("№T3 = TS исп. S"), Black("TS/A: R0 ( Q24 ) = 1200,0000, Ом"),
        Black("TS/A: A ( Q24 ) = 3,308333E-3"), Black("TS/A: B ( Q24 ) = -4,812500E-7"),
        Black("---------------------------"), Black("№T5 = TS исп. S"), Black("TS/C: R0 ( Q24 ) = 1400,0000, Ом"),
        Black("TS/C: A ( Q24 ) = 2,835714E-3"), Black("TS/C: B ( Q24 ) = -4,125000E-7"),
    };
    testing::ExpectSameLog(expected, f.sink.lines);
}

TEST(ModuleSelection, VariantDecidesTheDifferenceDetailLines)
{
    SelectionFixture f;
    f.image.Count(6);
    const std::uint16_t variants[] = {6, 4, 1, 2, 3, 10};
    for (int i = 0; i < 6; ++i)
        f.image.Record(i, variants[i], {0, 1, 2});
    // Variants 4 and 10 give one detail line, and the others give none.
    const int expected[] = {0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(f.Select(i)->deltaDetailLines, expected[i]) << "variant " << variants[i];
    // Variant 6, then variant 4: back to 1.
    EXPECT_EQ(f.Select(0)->deltaDetailLines, 0);
    EXPECT_EQ(f.Select(1)->deltaDetailLines, 1);
}

TEST(ModuleSelection, ContinuationEntryShowsChannelsDToFAndBack)
{
    SelectionFixture f;
    f.image.Count(1);
    f.image.Record(0, 5, {0, 0xFF, 0xFF});
    f.image.SixChannel(11, {5, 4, 3, 2, 1, 0xFF});
    f.kinds = {5, 11, 25, 0, 0, 0, 0, 0};

    // Entry kind 25 is the continuation. It takes the six-channel record's last three wiring bytes
    // {2, 1, 0xFF}, shown as TS/D..TS/F.
    const auto continuation = f.Select(2);
    EXPECT_EQ(continuation->continuationSelected, 1);
    EXPECT_EQ(continuation->deltaDetailLines, 0); // six-channel sub-module of variant 11
    EXPECT_EQ(continuation->selected, (ColumnChannels{2, 1, NoChannel}));
    EXPECT_EQ(f.sink.lines[4].text, "TS/D: R0 ( Q24 ) = 1200,0000, Ом");
    EXPECT_EQ(f.sink.lines[9].text, "TS/E: R0 ( Q24 ) = 1100,0000, Ом");
    // Column C's wiring is 0xFF, so its R0 cell is emptied, not left "old".
    EXPECT_EQ(f.ModuleR0(2), "");

    // Entry kind 11 takes the first three wiring bytes {5, 4, 3}.
    const auto first = f.Select(1);
    EXPECT_EQ(first->continuationSelected, 0);
    EXPECT_EQ(first->selected, (ColumnChannels{5, 4, 3}));
    EXPECT_EQ(f.ModuleR0(0), "1500,0000");
    EXPECT_EQ(f.sink.lines.back().text, "TS/C: B ( Q24 ) = -4,442308E-7");
}

TEST(ModuleSelection, EntriesAfterSixRegularRecordsBelongToTheSixChannelModule)
{
    // The six-channel entry's index falls on the six-channel record's own slot (variant 11):
    // it is still the six-channel entry, not a seventh regular record.
    SelectionFixture f;
    f.image.Count(6);
    for (int i = 0; i < 6; ++i)
        f.image.Record(i, 5, {0, 1, 2});
    f.image.SixChannel(11, {3, 4, 5, 0, 1, 0xFF});
    f.kinds = {5, 5, 5, 5, 5, 5, 11, 25};
    // Index 6 is the first entry after six regular records, so it reads the six-channel record.
    EXPECT_EQ(f.Select(6)->selected, (ColumnChannels{3, 4, 5}));
    const auto continuation = f.Select(7);
    EXPECT_EQ(continuation->selected, (ColumnChannels{0, 1, NoChannel}));
    EXPECT_EQ(continuation->continuationSelected, 1);

    // A count beyond the six records the table holds is bounded to six.
    f.image.Count(9);
    // With a count of 9, entry 6 still maps to the six-channel record, matching six regular
    // records.
    EXPECT_EQ(f.Select(6)->selected, (ColumnChannels{3, 4, 5}));
}

TEST(ModuleSelection, NoEntryChangesNothing)
{
    SelectionFixture f;
    f.image.Count(1);
    f.image.Record(0, 5, {0, 1, 2});
    // Both indexes lie outside the entry table. The selection returns nothing, writes no log line
    // and leaves the panel texts as they were.
    for (int index : {-1, ModuleEntryCount}) {
        EXPECT_FALSE(f.Select(index));
        EXPECT_TRUE(f.sink.lines.empty());
        EXPECT_EQ(f.ModuleR0(0), "old");
    }
    // A wiring byte that names no thermometer leaves its column empty.
    f.image.Record(0, 5, {0, 7, 2});
    // Only the middle column is dropped; columns A and C keep thermometers 0 and 2.
    EXPECT_EQ(f.Select(0)->selected, (ColumnChannels{0, NoChannel, 2}));
}

} // namespace
} // namespace metrology
