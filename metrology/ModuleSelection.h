#pragma once
// Choice of the module entry whose thermometers fill the three coefficient columns.
//
// The entries of the module list are, in this order: one per regular sub-module record, then the
// six-channel sub-module's entry for its channels TS/A..TS/C, then its continuation entry for
// TS/D..TS/F. The sub-module table (ModuleImage) says which thermometer is wired to which channel.
#include "metrology/CoefficientDetermination.h"

#include <QString>
#include <array>
#include <cstdint>
#include <span>

namespace metrology {

inline constexpr int ModuleImageSize = 392;
inline constexpr int ModuleEntryCount = 8; // six regular records, the six-channel entry, its continuation
inline constexpr std::int32_t SixChannelEntryKind = 11;
inline constexpr std::int32_t ContinuationEntryKind = 25;

// Fields of the sub-module table this program interprets (little-endian).
class ModuleImageView {
public:
    explicit ModuleImageView(std::span<const std::uint8_t> image) : image_(image) {}

    // ModuleCount, bounded to the six records the image has room for.
    int ModuleCount() const;
    std::uint16_t RecordVariant(int record) const;
    // Thermometer (0-based) on channel TS/A, TS/B, TS/C of a regular record; 0xFF = not wired.
    std::uint8_t RecordChannel(int record, int channel) const;
    std::uint16_t SixChannelVariant() const;
    // Thermometer on TS/A..TS/F (channel 0..5) of the six-channel sub-module.
    std::uint8_t SixChannel(int channel) const;

private:
    std::uint8_t Byte(int offset) const;
    std::span<const std::uint8_t> image_;
};

// What a selection leaves in the calibration data.
struct ModuleSelectionResult {
    ColumnChannels selected{NoChannel, NoChannel, NoChannel}; // SelectedChannel
    int deltaDetailLines = 1;
    int continuationSelected = 0;
};

// SelectModuleChange for entry `index` with the text `entryText`: empties the three columns,
// logs the choice and reports the module coefficients of each wired thermometer in its column.
// Returns nothing, and changes nothing, when the index selects no entry (typed-over text).
std::optional<ModuleSelectionResult> SelectModuleEntry(std::span<const std::uint8_t> image,
                                                       const std::array<std::int32_t, ModuleEntryCount> &entryKinds,
                                                       int index, const QString &entryText,
                                                       CoefficientDetermination &report, RichLog &log,
                                                       const ReportContext &ctx);

} // namespace metrology
