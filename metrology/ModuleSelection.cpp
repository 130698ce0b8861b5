/*
 * Decides which thermometers the three coefficient columns show when an entry of the module list
 * is chosen, by reading the module's memory image, and prints each wired channel's module
 * coefficients. ModuleImageView reads bytes and low-byte-first words at fixed offsets and returns
 * 0 for any offset outside the image. SelectModuleEntry empties the three columns and logs the
 * choice. It then takes the channel map from a regular record or from the six-channel block and
 * calls View_SensorData kind 0 for every byte that names a thermometer.
 */
#include "metrology/ModuleSelection.h"

#include <algorithm>

namespace metrology {

namespace {

constexpr int CountOffset = 35;
// Record r begins at 36 + 50·r. Example: record 2 has its variant word at 152..153 and its channel
// map at 167..169.
constexpr int FirstRecord = 36, RecordSize = 50, RegularRecords = 6;
constexpr int VariantOffset = 16, ChannelMapOffset = 31;
constexpr int SixChannelVariantOffset = 352, SixChannelMapOffset = 362;

bool IsThermometer(std::uint8_t t) { return t < ChannelCount; }

} // namespace

std::uint8_t ModuleImageView::Byte(int offset) const
{
    // Reading 0 outside the image makes a short image report a module count of 0, which sends
    // every entry to the six-channel branch.
    return offset >= 0 && static_cast<std::size_t>(offset) < image_.size() ? image_[offset] : 0;
}

// The count byte is capped at six records, however large it is.
int ModuleImageView::ModuleCount() const { return std::min<int>(Byte(CountOffset), RegularRecords); }

std::uint16_t ModuleImageView::RecordVariant(int record) const
{
    const int at = FirstRecord + RecordSize * record + VariantOffset;
    return static_cast<std::uint16_t>(Byte(at) | (Byte(at + 1) << 8));
}

std::uint8_t ModuleImageView::RecordChannel(int record, int channel) const
{
    return Byte(FirstRecord + RecordSize * record + ChannelMapOffset + channel);
}

std::uint16_t ModuleImageView::SixChannelVariant() const
{
    return static_cast<std::uint16_t>(Byte(SixChannelVariantOffset) | (Byte(SixChannelVariantOffset + 1) << 8));
}

std::uint8_t ModuleImageView::SixChannel(int channel) const { return Byte(SixChannelMapOffset + channel); }

std::optional<ModuleSelectionResult> SelectModuleEntry(std::span<const std::uint8_t> image,
                                                       const std::array<std::int32_t, ModuleEntryCount> &entryKinds,
                                                       int index, const QString &entryText,
                                                       CoefficientDetermination &report, RichLog &log,
                                                       const ReportContext &ctx)
{
    // An index outside the list returns before any field is emptied or anything is logged.
    if (index < 0 || index >= ModuleEntryCount)
        return std::nullopt;

    // The column index is passed as the channel; kind 2 empties the fields without looking at the
    // channel.
    for (int column = 0; column < 3; ++column)
        report.View_SensorData(column, column, 2, ctx);
    log.Reset();
    log.Write(QStringLiteral("Выбран ") + entryText);
    log.Write(QStringLiteral("Данные:"));

    ModuleSelectionResult result;
    const ModuleImageView view(image);
    std::array<std::uint8_t, 3> wired{};
    // The list holds one entry per regular record first; every entry after them belongs to the
    // six-channel sub-module, whatever the variant word at that record slot holds.
    if (index < view.ModuleCount()) {
        const std::uint16_t v = view.RecordVariant(index);
        // These four variant values turn off every difference line for the run.
        if (v == 1 || v == 2 || v == 3 || v == 6)
            result.deltaDetailLines = 0;
        for (int c = 0; c < 3; ++c)
            wired[c] = view.RecordChannel(index, c);
    } else {
        if (view.SixChannelVariant() == SixChannelEntryKind)
            result.deltaDetailLines = 0;
        // Only six-channel entries can select the continuation, which takes the map bytes for
        // channels 3..5 instead of 0..2.
        if (entryKinds[index] == ContinuationEntryKind)
            result.continuationSelected = 1;
        const int first = result.continuationSelected == 1 ? 3 : 0;
        for (int c = 0; c < 3; ++c)
            wired[c] = view.SixChannel(first + c);
    }

    // The copy carries the new continuation flag, so the kind-0 reports use the D-F labels while
    // the caller's ctx stays unchanged.
    ReportContext shown = ctx;
    shown.continuationSelected = result.continuationSelected;
    for (int column = 0; column < 3; ++column) {
        // A byte that names no thermometer (0xFF, or beyond the six) leaves the column empty.
        if (!IsThermometer(wired[column]))
            continue;
        result.selected[column] = wired[column];
        report.View_SensorData(wired[column], column, 0, shown);
    }
    return result;
}

} // namespace metrology
