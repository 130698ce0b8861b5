/*
 * Turns the reference-point texts of the data page into experimental coefficient sets per channel
 * and reports them beside the module's own sets. Primary fits a quadratic through three
 * (temperature, resistance) points; Periodic fits two points and keeps the module's quadratic
 * coefficient. Both skip channels that HasData rejects and store results in experimental_. Both
 * then set periodic_ and have ReportColumns call View_SensorData kind 1 for every column that
 * names a channel. ExperimentalRatio reads experimental_ and periodic_ back, so every report shows
 * the outcome of the last determination that got past its input checks.
 */
#include "metrology/CoefficientDetermination.h"

#include "metrology/NumberFormats.h"
#include "platform/Conversions.h"

#include <cmath>
#include <limits>

namespace metrology {

namespace {

// Separator written before each channel's block in View_SensorData, for kinds 0 and 1.
const QString Dashes27 = QStringLiteral("---------------------------");

QString ReportLabel(int column, int continuationSelected)
{
    static const char *const first[] = {"TS/A:", "TS/B:", "TS/C:"};
    static const char *const continuation[] = {"TS/D:", "TS/E:", "TS/F:"};
    if (column < 0 || column > 2)
        return QStringLiteral("????");
    return QString::fromLatin1(continuationSelected == 1 ? continuation[column] : first[column]);
}

// True only for 0..5, so a column holding NoChannel (0xFF) is skipped by ReportColumns, and
// View_SensorData shows nothing for it.
bool IsChannel(int channel) { return channel >= 0 && channel < ChannelCount; }

// Stores a value computed in higher precision as a 32-bit float; nothing when it does not fit.
std::optional<float> ToSingle(double v)
{
    // isfinite rejects NaN and infinity. The magnitude test catches finite doubles above the float
    // range, which the cast would otherwise turn into infinity. Example: 1e39 gives nullopt.
    if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max())
        return std::nullopt;
    return static_cast<float>(v);
}

// Narrowing after parsing makes Primary work from single-precision operands. Whatever StrToFloat
// raises on text that is not a number reaches the caller.
float ReadSingle(const QString &text) { return static_cast<float>(platform::StrToFloat(text)); }

} // namespace

// Emptiness is tested first, so an empty text is never parsed. Texts that parse to zero, such as
// "0" or "0.0", also give Periodic, while "20.5" gives Primary.
DeterminationMethod ChooseMethod(const QString &t2Text)
{
    if (t2Text.isEmpty() || platform::StrToFloat(t2Text) == 0)
        return DeterminationMethod::Periodic;
    return DeterminationMethod::Primary;
}

// current is taken by value, and each column whose button is down is overwritten with its own
// index. Example: current {NoChannel, 4, NoChannel} with buttons {down, up, down} gives {0, 4, 2}.
ColumnChannels ChannelsFromButtons(ColumnChannels current, const std::array<bool, 3> &buttonDown)
{
    for (int column = 0; column < 3; ++column)
        if (buttonDown[column])
            current[column] = static_cast<std::uint8_t>(column);
    return current;
}

// Only the first point's text is compared with ZeroFieldText(); the other two points of an
// accepted channel are parsed whatever they hold.
bool CoefficientDetermination::HasData(const ReferenceTexts &in, int channel) const
{
    // Channel 1 is always computed; the others only once their point-1 field left its start text.
    return channel == 0 || in.resistance[0][channel] != ZeroFieldText();
}

void CoefficientDetermination::Primary(const ReferenceTexts &in, const ColumnChannels &columns,
                                       const ReportContext &ctx)
{
    // This check runs before log_.Reset, so an empty temperature leaves the log and every stored
    // coefficient as they were.
    for (const QString &t : in.temperature) {
        if (t.isEmpty()) {
            status_.ShowStatus(QStringLiteral(" Ошибка!!! Недостаточно данных !"), LogColour::Red);
            return;
        }
    }
    log_.Reset();
    log_.Write(QStringLiteral("Выполняется расчет - Первичная поверка"));

    float t0 = ReadSingle(in.temperature[0]);
    const float t1 = ReadSingle(in.temperature[1]);
    const float t2 = ReadSingle(in.temperature[2]);
    // A first temperature of exactly 0 is replaced by 0.0001 before any product is formed; the D
    // test below sees the replaced value.
    if (t0 == 0)
        t0 = 0.0001f;

    // Every named quantity is rounded to single precision when stored; the expressions are
    // evaluated in double from the single-precision operands.
    const double T0 = t0, T1 = t1, T2 = t2;
    // D equals (T1-T0)(T2-T0)(T2-T1), the determinant of the rows (1, T, T²), and is zero when any
    // two temperatures coincide. It is rounded to float before the test. Example: T = 1, 2, 3
    // gives D = 2.
    const float D = static_cast<float>(T1 * T2 * (T2 - T1) - T2 * T0 * (T2 - T0) + T1 * T0 * (T1 - T0));
    if (D == 0) {
        RefuseEqualTemperatures();
        return;
    }

    // A channel skipped here, or one whose result does not fit below, keeps the experimental set
    // from an earlier determination.
    for (int channel = 0; channel < ChannelCount; ++channel) {
        if (!HasData(in, channel))
            continue;
        const double R0pt = ReadSingle(in.resistance[0][channel]);
        const double R1pt = ReadSingle(in.resistance[1][channel]);
        const double R2pt = ReadSingle(in.resistance[2][channel]);
        // N0, N1 and N2 are Cramer numerators of R = c0 + c1·T + c2·T² for the constant, linear
        // and quadratic terms. Example: T = 1, 2, 3 with R = 11, 12, 13 gives N0 = 20, N1 = 2, N2
        // = 0. With D = 2 that gives r0 = 10, a = 1/A_nom_single and b = 0.
        const float N0 = static_cast<float>(R0pt * T1 * T2 * (T2 - T1) - R1pt * T0 * T2 * (T2 - T0) +
                                            R2pt * T0 * T1 * (T1 - T0));
        const float N1 = static_cast<float>(R0pt * (T1 * T1 - T2 * T2) + R1pt * (T2 * T2 - T0 * T0) +
                                            R2pt * (T0 * T0 - T1 * T1));
        const float N2 = static_cast<float>((T2 - T1) * R0pt - (T2 - T0) * R1pt + (T1 - T0) * R2pt);
        const double d = D;
        const auto r0 = ToSingle(static_cast<double>(N0) / d);
        const auto a = ToSingle(static_cast<double>(N1) / (d * static_cast<double>(A_nom_single)));
        const auto b = ToSingle(static_cast<double>(N2) / (d * static_cast<double>(B_nom_single)));
        // If any of the three quotients is out of float range, the whole channel keeps its old
        // set; the sets are never updated in part.
        if (!r0 || !a || !b) {
            ReportUncomputedChannel(channel);
            continue;
        }
        experimental_[channel] = {*r0, *a, *b};
    }
    // Assigned only on this path, so the early returns above leave the mode of the previous
    // determination in force for ExperimentalRatio.
    periodic_ = false;
    ReportColumns(columns, ctx);
}

void CoefficientDetermination::Periodic(const ReferenceTexts &in, const ColumnChannels &columns,
                                        const ReportContext &ctx)
{
    // Periodic needs only the first two temperatures; the third text is neither checked nor read.
    if (in.temperature[0].isEmpty() || in.temperature[1].isEmpty()) {
        status_.ShowStatus(QStringLiteral(" Ошибка!!! Недостаточно данных !"), LogColour::Red);
        return;
    }
    log_.Reset();
    log_.Write(QStringLiteral("Выполняется расчет - Периодическая поверка"));

    // Unlike Primary, the values stay in double here and are narrowed only by ToSingle at the end.
    double t0 = platform::StrToFloat(in.temperature[0]);
    const double t1 = platform::StrToFloat(in.temperature[1]);
    if (t0 == 0)
        t0 = 0.0001;
    // This is an exact comparison made after t0 has been replaced when it was 0.
    if (t0 == t1) {
        RefuseEqualTemperatures();
        return;
    }

    for (int channel = 0; channel < ChannelCount; ++channel) {
        if (!HasData(in, channel))
            continue;
        const double R0pt = platform::StrToFloat(in.resistance[0][channel]);
        const double R1pt = platform::StrToFloat(in.resistance[1][channel]);
        // The quadratic coefficient stays the module's.
        const double Bf = ModuleResistanceScale * static_cast<double>(ctx.module[channel].b);
        // k is the module's quadratic coefficient in resistance units. Subtracting the two
        // equations R_i = R0 + A_nom·Ap·t_i + k·t_i² eliminates R0 and gives Ap. Averaging the two
        // equations then gives R0. Example: t = 10, 20 with R = 110, 120 and k = 0 gives Ap =
        // 1/A_nom and R0 = 100.
        const double k = Bf * B_nom;
        const double Ap = (R0pt - R1pt - (t0 * t0 - t1 * t1) * k) / ((t0 - t1) * A_nom);
        const double R0 = (R0pt + R1pt - A_nom * Ap * (t0 + t1) - k * (t0 * t0 + t1 * t1)) * 0.5;
        const auto r0 = ToSingle(R0), a = ToSingle(Ap), b = ToSingle(Bf);
        if (!r0 || !a || !b) {
            ReportUncomputedChannel(channel);
            continue;
        }
        experimental_[channel] = {*r0, *a, *b};
    }
    periodic_ = true;
    ReportColumns(columns, ctx);
}

void CoefficientDetermination::RefuseEqualTemperatures()
{
    // With two equal reference temperatures the equations have no solution; no coefficient
    // changes.
    log_.Write(QStringLiteral("Ошибка!!! Образцовые температуры совпадают - расчет невозможен !"));
    status_.ShowStatus(QStringLiteral(" Ошибка!!! Образцовые температуры совпадают !"), LogColour::Red);
}

void CoefficientDetermination::ReportUncomputedChannel(int channel)
{
    // The reset erases everything logged earlier, including the calculation header and the message
    // of any earlier failed channel, so only the last such message remains.
    log_.Reset();
    log_.Write(QStringLiteral("Ошибка!!! №T") + QString::number(channel + 1) +
               QStringLiteral(": расчет невозможен, коэффициенты не изменены !"));
}

void CoefficientDetermination::ReportColumns(const ColumnChannels &columns, const ReportContext &ctx)
{
    // A channel named by two columns is reported in both of them.
    for (int column = 0; column < 3; ++column)
        if (IsChannel(columns[column]))
            View_SensorData(columns[column], column, 1, ctx);
}

std::optional<RatioSet> CoefficientDetermination::ExperimentalRatio(int channel, const ModuleSets &module) const
{
    // at() throws std::out_of_range for a channel outside 0..5.
    const ScaledSet &e = experimental_.at(channel);
    // An r0 that is exactly 0 is treated as never computed, even when a determination produced it.
    if (e.r0 == 0) // a channel that was never computed
        return std::nullopt;
    const double r0 = e.r0;
    // A and B become ratios to r0 scaled by the nominals; in periodic mode B is overwritten below.
    RatioSet set{Calc_dRt(e.b, e.a, r0, 0), e.a * A_nom / r0, e.b * B_nom / r0};
    // In periodic mode the B shown is the module's own, as the determination kept it.
    if (periodic_) {
        // When the module set cannot be converted, the experimental B ratio stays.
        if (const auto m = ModuleSetToRatio(module.at(channel)))
            set.B = m->B;
    }
    if (!std::isfinite(set.R0) || !std::isfinite(set.A) || !std::isfinite(set.B))
        return std::nullopt;
    return set;
}

void CoefficientDetermination::View_SensorData(int channel, int column, int kind, const ReportContext &ctx)
{
    // SetRichEdit is called before the kind is examined, so every kind, even an unknown one,
    // changes the log attributes.
    const QString label = ReportLabel(column, ctx.continuationSelected);
    log_.SetRichEdit(column, 0, 0, 0);
    const bool hasFields = column >= 0 && column < CoefColumnCount;
    auto setField = [&](CoefField f, const QString &text) {
        if (hasFields)
            panel_.SetText(column, f, text);
    };

    // Kind 2 only empties fields and runs before the channel check, so any channel value works for
    // it; SelectModuleEntry passes the column index.
    if (kind == 2) {
        for (int f = 0; f < CoefFieldCount; ++f)
            setField(static_cast<CoefField>(f), QString());
        return;
    }
    if (!IsChannel(channel))
        return;

    if (kind == 0) {
        // A channel without module data (stored R0 of 0) is shown as zeros, which the
        // verification run then treats as absent.
        const RatioSet set = ModuleSetToRatio(ctx.module[channel]).value_or(RatioSet{});
        const QString r0 = FormatResistance(set.R0), a = FormatCoefficient(set.A), b = FormatCoefficient(set.B);
        log_.Write(Dashes27);
        log_.Write(QStringLiteral("№T") + QString::number(channel + 1) + QStringLiteral(" = ") + ctx.versionText);
        log_.Write(label + QStringLiteral(" R0 ( Q24 ) = ") + r0 + QStringLiteral(", Ом"));
        log_.Write(label + QStringLiteral(" A ( Q24 ) = ") + a);
        log_.Write(label + QStringLiteral(" B ( Q24 ) = ") + b);
        setField(CoefField::ModuleA, a);
        setField(CoefField::ModuleB, b);
        setField(CoefField::ModuleR0, r0);
        return;
    }

    // Any kind other than 0, 1 or 2 ends here with nothing written.
    if (kind == 1) {
        log_.Write(Dashes27);
        const auto set = ExperimentalRatio(channel, ctx.module);
        if (!set) {
            // Nothing to show: the fields stay empty so that no run verifies against them.
            log_.Write(label + QStringLiteral(" Нет экспериментальных данных"));
            log_.Write(QStringLiteral(" "));
            setField(CoefField::TestA, QString());
            setField(CoefField::TestB, QString());
            setField(CoefField::TestR0, QString());
            return;
        }
        const QString r0 = FormatResistance(set->R0), a = FormatCoefficient(set->A), b = FormatCoefficient(set->B);
        log_.Write(label + QStringLiteral(" R0 ( Эксперимент ) = ") + r0 + QStringLiteral(", Ом"));
        log_.Write(label + QStringLiteral(" A ( Эксперимент ) = ") + a);
        log_.Write(label + QStringLiteral(" B ( Эксперимент ) = ") + b);
        log_.Write(QStringLiteral(" "));
        setField(CoefField::TestA, a);
        setField(CoefField::TestB, b);
        setField(CoefField::TestR0, r0);
    }
}

} // namespace metrology
