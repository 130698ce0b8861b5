/*
 * Builds chart descriptions from a verdict model. One chart shows each column's absolute error
 * against temperature; one per pair shows the spread of difference errors against the temperature
 * difference. Both are drawn over the sensor version's ± limit band from LimitBand. ProtocolCharts
 * gathers them in the order a protocol prints them.
 */
#include "report/VerdictCharts.h"

#include <QCoreApplication>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace report {

namespace {

QString Tr(const char *text) { return QCoreApplication::translate("report::VerdictCharts", text); }

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();
const QString DegreesC = QStringLiteral("°C");

// A ± band around 0 sampled at every whole degree of [from, to]; where the limit steps (version
// P at 0 °C) both sides of the step are kept, so the band shows it as a step, not a slope.
template <typename Limit>
ChartBand LimitBand(const QString &name, double from, double to, Limit limit)
{
    ChartBand band;
    band.name = name;
    // From -30 to 170 this takes 201 whole-degree samples. The limit is also read just below each
    // x. Where the two readings differ, the value from below is added at the same x first, which
    // gives the band edge a vertical segment there.
    for (double x = from; x <= to; x += 1) {
        const double before = limit(x - 1e-9);
        const double at = limit(x);
        if (x > from && before != at) {
            band.lower.push_back({x, -before});
            band.upper.push_back({x, before});
        }
        band.lower.push_back({x, -at});
        band.upper.push_back({x, at});
    }
    return band;
}

} // namespace

QColor ColumnColour(int column)
{
    static const QColor colours[] = {QColor(0, 70, 200), QColor(220, 110, 0), QColor(140, 0, 160)};
    // A column outside 0..2 takes the nearest colour instead of reading past the table.
    return colours[std::clamp(column, 0, 2)];
}

ChartSpec AbsoluteErrorChart(const VerdictModel &model)
{
    ChartSpec spec;
    spec.title = Tr("Абсолютная погрешность термометров");
    spec.x = {QStringLiteral("t"), DegreesC, AxisKind::Value, -30, 170, false};
    spec.y = {Tr("Погрешность"), DegreesC, AxisKind::Value, 0, 0, true};
    const metrology::SensorVersion version(model.versionIndex);
    // Without a known sensor version there is no limit to draw, so the chart holds only the error
    // curves.
    if (metrology::SensorVersion::IsKnown(model.versionIndex))
        spec.bands.push_back(LimitBand(Tr("Предел ± ") + model.versionText, -30, 170,
                                       [&](double t) { return version.AbsoluteLimit(t); }));
    for (const ColumnFindings &f : model.columns) {
        ChartSeries s;
        s.name = ColumnName(f.column, model.continuationSelected);
        s.colour = ColumnColour(f.column);
        s.style = SeriesStyle::Line;
        s.widthMm = 0.5;
        for (const ColumnPoint &p : f.points)
            s.points.push_back({p.t, p.error ? *p.error : Nan}); // an undefined point breaks the curve
        spec.series.push_back(std::move(s));
    }
    return spec;
}

ChartSpec DifferenceErrorChart(const VerdictModel &model, metrology::Pair pair)
{
    ChartSpec spec;
    spec.title = Tr("Погрешность разности температур ") + PairName(pair);
    spec.x = {Tr("Разность температур"), DegreesC, AxisKind::Value, 3, 150, false};
    spec.y = {Tr("Погрешность"), DegreesC, AxisKind::Value, 0, 0, true};
    const metrology::SensorVersion version(model.versionIndex);
    ChartBand band = LimitBand(Tr("Предел ± ") + model.versionText, 3, 150,
                               [&](double d) { return version.DifferenceLimit(pair, d); });
    spec.bands.push_back(std::move(band));
    // The band at d = 3 is about ten times its height at 150: without a fixed range the curves
    // would be a flat line at the bottom of a tall band.
    double largest = 0;
    struct Extremes {
        double low = std::numeric_limits<double>::infinity(), high = -std::numeric_limits<double>::infinity();
        bool undefined = false;
    };
    // Points are grouped by their temperature difference. The map keeps the differences in
    // ascending order, so both curves run left to right.
    std::map<double, Extremes> byDistance;
    if (const PairFindings *f = model.PairOf(pair)) {
        for (const PairPoint &p : f->points) {
            Extremes &e = byDistance[p.Distance()];
            // One undefined point at a difference blanks both curves there, even when other pairs
            // at that difference were defined.
            if (!p.d) {
                e.undefined = true;
                continue;
            }
            e.low = std::min(e.low, *p.d);
            e.high = std::max(e.high, *p.d);
            largest = std::max(largest, std::fabs(*p.d));
        }
    }
    // The curve takes the colour of the pair's second column: TS/B for A-B, TS/C otherwise.
    const QColor colour = ColumnColour(pair == metrology::Pair::AB ? 1 : 2);
    ChartSeries high{Tr("наибольшая"), colour, SeriesStyle::Line, 0.5, false, {}};
    ChartSeries low{Tr("наименьшая"), colour, SeriesStyle::Line, 0.5, true, {}};
    for (const auto &[d, e] : byDistance) {
        const bool defined = !e.undefined && e.low <= e.high;
        high.points.push_back({d, defined ? e.high : Nan});
        low.points.push_back({d, defined ? e.low : Nan});
    }
    spec.series.push_back(std::move(high));
    spec.series.push_back(std::move(low));
    // Example: a largest error of 0.04 and a limit of 0.01 at 150 give max(0.052, 0.025, 0.05) =
    // 0.052, so the axis runs from -0.052 to 0.052. The 0.05 floor keeps the range open when every
    // error is zero.
    const double shown = std::max({largest * 1.3, version.DifferenceLimit(pair, 150) * 2.5, 0.05});
    spec.y.min = -shown;
    spec.y.max = shown;
    return spec;
}

std::vector<ChartSpec> ProtocolCharts(const VerdictModel &model)
{
    std::vector<ChartSpec> charts{AbsoluteErrorChart(model)};
    for (const PairFindings &f : model.pairs)
        charts.push_back(DifferenceErrorChart(model, f.pair));
    return charts;
}

} // namespace report
