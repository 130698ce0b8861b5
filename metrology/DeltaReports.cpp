/*
 * Judges each scan point. View_AbsDelta tests one column's error against the version's absolute
 * limit, and JudgePair tests a pair's difference error against the version's difference limit.
 * Consecutive failing points form a run kept in columns_ or pairs_. A run closes on the next
 * passing point or once the scan reaches ScanEnd, and is then logged as a range line. The worst
 * point since the last clear is kept for WriteSummary. BeginPair must precede each pair
 * evaluation, because a closed flag stays set, and its pending line is rewritten on every later
 * JudgePair call, until BeginPair clears it.
 */
#include "metrology/DeltaReports.h"

#include "metrology/NumberFormats.h"

#include <cmath>

namespace metrology {

namespace {

// A failing point at or past this temperature closes any open run, so that a run still open at the
// end of the scan is printed.
constexpr double ScanEnd = 170;
// Inclusive bounds on the distance between the two temperatures of a pair. Outside them JudgePair
// reports nothing to the observer, leaves the run unchanged and keeps the maximum, though the
// end-of-scan check still runs.
constexpr double MinDifference = 3, MaxDifference = 150;

// Log column of a pair's second member: 1 for AB, 2 for AC.
int SecondColumn(Pair pair) { return pair == Pair::AB ? 1 : 2; }

// One member of a difference range: its start, and its end only when it moved.
QString RangeMember(double start, double end)
{
    QString s = FormatScanTemperature(start);
    // A run that began and ended at the same temperature is shown as that one temperature.
    if (start != end)
        s += QStringLiteral(" `C .. ") + FormatScanTemperature(end);
    return s + QStringLiteral(" `C )");
}

} // namespace

QString ColumnLabel(int column, int continuationSelected)
{
    static const char *const first[] = {"S/A", "S/B", "S/C"};
    static const char *const continuation[] = {"S/D", "S/E", "S/F"};
    if (column < 0 || column > 2)
        return QStringLiteral("???");
    return QString::fromLatin1(continuationSelected == 1 ? continuation[column] : first[column]);
}

void DeltaReports::Configure(SensorVersion version, int continuationSelected)
{
    version_ = version;
    continuation_ = continuationSelected;
}

void DeltaReports::ClearRuns()
{
    // Column maxima and their levels survive this call; the pair maxima are cleared with the runs,
    // because p.maximum is also the value RangeDeltaLine prints.
    for (ColumnState &c : columns_) {
        c.runCount = 0;
        c.runSum = 0;
        c.runMax = 0.0;
    }
    for (PairState &p : pairs_) {
        p.runCount = 0;
        p.runSum = 0;
        p.maximum = 0.0;
    }
}

void DeltaReports::ClearMaximumLines()
{
    // Only the set flags and stored lines are cleared. Unless ResetMaximumLevels is also called, a
    // new column maximum must still exceed the old level.
    for (ColumnState &c : columns_)
        c.maximum = {};
    for (PairState &p : pairs_)
        p.line = {};
}

void DeltaReports::ResetMaximumLevels()
{
    for (ColumnState &c : columns_)
        c.level = 0;
}

void DeltaReports::BeginPair()
{
    for (PairState &p : pairs_)
        p.closed = false;
}

void DeltaReports::View_AbsDelta(int column, const PointResult &p, const ReportSettings &s)
{
    ColumnState &c = columns_.at(column);
    const double t = p.t;
    // The limit may carry a sign; comparisons use its absolute value.
    const double limit = version_.AbsoluteLimit(t);
    // The version header is written only while column 0 is judged, ahead of that point's lines.
    if (column == 0) {
        if (const auto header = version_.AbsoluteHeader(t))
            log_.Write(*header); // with whatever attributes the last line left
    }

    if (observer_)
        observer_->ColumnJudged({column, p, limit});

    bool closed = false;
    const double magnitude = Magnitude(p.error);
    // Strictly greater: an error whose magnitude equals the absolute limit counts as within.
    if (magnitude > std::fabs(limit)) {
        if (c.runCount == 0)
            c.runStart = t;
        ++c.runCount;
        c.runEnd = t;
        // An absent error extends the run but adds nothing to its sum.
        if (p.error)
            c.runSum += *p.error;
        if (magnitude > Magnitude(c.runMax))
            c.runMax = p.error;
    } else {
        // The range text is built from the run state before the counters are cleared just below.
        if (c.runCount >= 1) {
            c.pending = View_Range(column);
            closed = true;
        }
        c.runCount = 0;
        c.runSum = 0;
        c.runMax = 0.0;
    }

    // A later point of equal magnitude does not replace the maximum.
    if (magnitude > c.level) {
        c.maximum = {true, t, limit, p.error};
        c.level = magnitude;
    }

    if (s.viewAll) {
        log_.SetRichEdit(column, 0, 1, 0);
        log_.Write(QStringLiteral("T") + Label(column) + QStringLiteral("( ") + FormatScanTemperature(t) +
                   QStringLiteral(" `C  R(t) = ") + FormatResistance(p.R) + QStringLiteral(" ) Tрасч. ") +
                   FormatComputedTemperature(p.tCalc) + QStringLiteral(" `C ) Погр. = ") + FormatError(p.error) +
                   QStringLiteral("  ( Предел погр. = ") + FormatLimit(limit) + QStringLiteral(" )"));
    }

    // The run counters are not cleared at this point, so the run stays open after it is printed.
    if (t >= ScanEnd && c.runCount > 0) {
        c.pending = View_Range(column);
        closed = true;
    }
    if (closed) {
        // Reset comes before the range line, so that line is written with default attributes.
        log_.Reset();
        log_.Write(c.pending);
    }
}

void DeltaReports::JudgePair(Pair pair, const PointResult &a, const PointResult &second,
                             const std::optional<double> &d, const ReportSettings &s)
{
    PairState &p = pairs_.at(static_cast<int>(pair));
    const int secondColumn = SecondColumn(pair);
    const double tA = a.t, tSecond = second.t;
    const double distance = std::fabs(tA - tSecond);

    if (distance >= MinDifference && distance <= MaxDifference) {
        const double limit = version_.DifferenceLimit(pair, distance);
        if (observer_)
            observer_->PairJudged({pair, tA, tSecond, d, limit});
        const double magnitude = Magnitude(d);
        if (magnitude > std::fabs(limit)) {
            if (p.runCount == 0) {
                p.startA = tA;
                p.startSecond = tSecond;
            }
            ++p.runCount;
            p.endA = tA;
            p.endSecond = tSecond;
            if (d)
                p.runSum += *d;
        } else {
            // closed stays true until BeginPair, so the pending line is written again by every
            // later call until then.
            if (p.runCount >= 1) {
                p.pending = RangeDeltaLine(pair);
                p.closed = true;
            }
            p.runCount = 0;
            p.runSum = 0;
        }
        // A later point of equal magnitude replaces the maximum.
        if (magnitude >= Magnitude(p.maximum)) {
            p.line = {true, tA, tSecond, limit, d};
            p.maximum = d;
        }
        if (s.viewAll) {
            // The attributes are switched even when deltaDetailLines turns the detail line off.
            log_.SetRichEdit(secondColumn, 1, 1, 0);
            if (s.deltaDetailLines == 1)
                log_.Write(DetailLine(pair, a, second, d, limit));
        }
    }

    if (tA >= ScanEnd && tSecond >= ScanEnd && p.runCount > 0) {
        // With difference lines off, pending keeps older text, but the write below is suppressed
        // for the same reason.
        if (s.deltaDetailLines == 1)
            p.pending = RangeDeltaLine(pair);
        p.closed = true;
    }
    if (p.closed) {
        log_.SetRichEdit(secondColumn, 1, 0, 0);
        if (s.deltaDetailLines == 1)
            log_.Write(p.pending);
    }
}

void DeltaReports::WriteSummary(const ReportSettings &s)
{
    // Pair lines come before the column lines, and each is preceded by switching to its second
    // column's attributes.
    for (Pair pair : {Pair::AB, Pair::AC}) {
        if (!HasPairMaximum(pair))
            continue;
        log_.SetRichEdit(SecondColumn(pair), 1, 0, 0);
        if (s.deltaDetailLines == 1)
            log_.Write(PairMaximumLine(pair));
    }
    for (int column = 0; column < 3; ++column) {
        if (!HasColumnMaximum(column))
            continue;
        log_.SetRichEdit(column, 0, 0, 0);
        log_.Write(ColumnMaximumLine(column));
    }
}

QString DeltaReports::ColumnMaximumLine(int column) const
{
    const ColumnMaximum &m = columns_.at(column).maximum;
    // An empty string when no maximum was recorded since ClearMaximumLines.
    if (!m.set)
        return {};
    return QStringLiteral("Максимальная абсолютная погрешность: T") + Label(column) + QStringLiteral(" ( ") +
           FormatScanTemperature(m.t) + QStringLiteral(" `C ) Погр. = ") + FormatError(m.error) +
           QStringLiteral("  ( Предел погр. = ") + FormatLimit(m.limit) + QStringLiteral(" )");
}

QString DeltaReports::PairMaximumLine(Pair pair) const
{
    const PairMaximum &m = pairs_.at(static_cast<int>(pair)).line;
    if (!m.set)
        return {};
    const QString members = pair == Pair::AB ? QStringLiteral("TS/A ( ") : QStringLiteral("TS/A( ");
    const QString second = pair == Pair::AB ? QStringLiteral(" `C ) - TS/B ( ") : QStringLiteral(" `C ) - TS/C ( ");
    return QStringLiteral("Максимальная погрешность разности температур: ") + members +
           FormatScanTemperature(m.tA) + second + FormatScanTemperature(m.tSecond) +
           QStringLiteral(" `C ) Погр. = ") + FormatError(m.d) + QStringLiteral("  ( Предел погр. = ") +
           FormatLimit(m.limit) + QStringLiteral(" )");
}

QString DeltaReports::View_Range(int column) const
{
    const ColumnState &c = columns_.at(column);
    return QStringLiteral("Погрешность измерения температуры: T") + Label(column) + QStringLiteral(" ( ") +
           FormatScanTemperature(c.runStart) + QStringLiteral(" `C .. ") + FormatScanTemperature(c.runEnd) +
           QStringLiteral("`C ) Погр. max = ") + FormatError(c.runMax);
}

QString DeltaReports::RangeDeltaLine(Pair pair) const
{
    const PairState &p = pairs_.at(static_cast<int>(pair));
    // The difference texts name the first three columns whatever the continuation shows.
    const QString second = pair == Pair::AB ? QStringLiteral("S/B") : QStringLiteral("S/C");
    return QStringLiteral("Погрешность разницы температур: TS/A ( ") + RangeMember(p.startA, p.endA) +
           QStringLiteral(" - T") + second + QStringLiteral(" ( ") + RangeMember(p.startSecond, p.endSecond) +
           QStringLiteral(" Погр. max = ") + FormatError(p.maximum);
}

QString DeltaReports::DetailLine(Pair pair, const PointResult &a, const PointResult &second,
                                 const std::optional<double> &d, double limit) const
{
    // The AB and AC lines differ in spacing and in the word before the limit.
    const QString secondHead = pair == Pair::AB ? QStringLiteral("TS/Bпров.( ") : QStringLiteral("TS/Cпров. ( ");
    const QString secondCalc = pair == Pair::AB ? QStringLiteral(" ) TS/Bрасч. ") : QStringLiteral(" ) TS/Cрасч. ");
    const QString limitHead = pair == Pair::AB ? QStringLiteral("  ( Предел погр. = ") : QStringLiteral("  ( Лимит погр. = ");
    return QStringLiteral("TS/Aпров. ( ") + FormatScanTemperature(a.t) + QStringLiteral(" `C  R(t) = ") +
           FormatResistance(a.R) + QStringLiteral(" ) TS/Aрасч. ") + FormatComputedTemperature(a.tCalc) +
           QStringLiteral(" `C ) ") + secondHead + FormatScanTemperature(second.t) + QStringLiteral(" `C  R(t) = ") +
           FormatResistance(second.R) + secondCalc + FormatComputedTemperature(second.tCalc) +
           QStringLiteral(" `C ) Погр. = ") + FormatError(d) + limitHead + FormatLimit(limit) + QStringLiteral(" )");
}

} // namespace metrology
