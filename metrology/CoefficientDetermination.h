#pragma once
// Determination of experimental coefficients from the reference points: primary verification
// from three points (single precision, all three coefficients free) and periodic verification
// from two points (double precision, the quadratic coefficient kept from the module). Also the
// coefficient report of one channel in one coefficient column (View_SensorData).
#include "metrology/ResistanceModel.h"
#include "metrology/RichLog.h"
#include "metrology/WindowFields.h"

#include <QString>
#include <array>
#include <cstdint>

namespace metrology {

inline constexpr int ChannelCount = 6;
inline constexpr std::uint8_t NoChannel = 0xFF;

// ModuleR0, ModuleA, ModuleB by thermometer, in the module's scaled form (units of 100 ohm).
using ModuleSets = std::array<ScaledSet, ChannelCount>;
// SelectedChannel: the thermometer (0..5) each coefficient column shows, NoChannel for none.
using ColumnChannels = std::array<std::uint8_t, 3>;

// Texts of the data page the determination reads.
struct ReferenceTexts {
    std::array<QString, 3> temperature; // T0_Etalon, T1_Etalon, T2_Etalon
    // [point][channel]: DataT01..DATAT06, DataT11..DataT16, DataT21..DataT26
    std::array<std::array<QString, ChannelCount>, 3> resistance;
};

// What the determination and the coefficient report read from the window's calibration data.
struct ReportContext {
    ModuleSets module{};          // the coefficients read from the module
    int continuationSelected = 0; // the columns show TS/D, TS/E, TS/F
    QString versionText;          // text of ComboBox5
};

enum class DeterminationMethod { Primary, Periodic };

// Method choice of "Расчитать коэффициенты ": periodic when T2_Etalon is empty or reads 0.
// A text that is not a number raises platform::EConvertError.
DeterminationMethod ChooseMethod(const QString &t2Text);

// Columns shown when no module entry is selected: column c shows channel c when thermometer
// button c+1 is down; a column whose button is up keeps its channel.
ColumnChannels ChannelsFromButtons(ColumnChannels current, const std::array<bool, 3> &buttonDown);

class CoefficientDetermination {
public:
    CoefficientDetermination(RichLog &log, CoefficientPanel &panel, StatusLine &status)
        : log_(log), panel_(panel), status_(status) {}

    // BitBtn33Click. Conversion errors of the texts propagate; channels before the faulty one
    // are updated by then.
    void Primary(const ReferenceTexts &in, const ColumnChannels &columns, const ReportContext &ctx);
    // BitBtn32Click.
    void Periodic(const ReferenceTexts &in, const ColumnChannels &columns, const ReportContext &ctx);

    // Coefficient report: kind 0 module set, 1 experimental set, 2 empties the column's fields.
    void View_SensorData(int channel, int column, int kind, const ReportContext &ctx);

    const ScaledSet &Experimental(int channel) const { return experimental_.at(channel); }
    bool PeriodicFlag() const { return periodic_; }

private:
    bool HasData(const ReferenceTexts &in, int channel) const;
    void ReportColumns(const ColumnChannels &columns, const ReportContext &ctx);
    void RefuseEqualTemperatures();
    void ReportUncomputedChannel(int channel);
    // The experimental set in ratio form; nothing when it holds no usable data.
    std::optional<RatioSet> ExperimentalRatio(int channel, const ModuleSets &module) const;

    RichLog &log_;
    CoefficientPanel &panel_;
    StatusLine &status_;
    std::array<ScaledSet, ChannelCount> experimental_{};
    bool periodic_ = false;
};

} // namespace metrology
