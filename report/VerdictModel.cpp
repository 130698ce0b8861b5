/*
 * Turns collected points into verdicts. VerdictCollector receives the run's start, each judged
 * column and pair point, and the finish, and fills a VerdictModel from them. At the finish the
 * model judges every column and pair and is handed to OnFinished. A verdict passes only when no
 * reason was found against it, and Passed combines all verdicts into one result.
 */
#include "report/VerdictModel.h"

#include <QCoreApplication>
#include <cmath>

namespace report {

namespace {

QString Tr(const char *text) { return QCoreApplication::translate("report::VerdictModel", text); }

// Column C is judged only from 0 °C, where the pair A-C is.
int ExpectedPoints(int column) { return column == 2 ? 171 : VerdictModel::FullColumnPoints; }

bool Fails(const std::optional<double> &value, double limit)
{
    // A value exactly at the limit passes, and the sign of the limit is ignored.
    return metrology::Magnitude(value) > std::fabs(limit);
}

ColumnVerdict JudgeColumn(const ColumnFindings &f, int continuation, bool finished)
{
    ColumnVerdict v;
    v.column = f.column;
    v.label = ColumnName(f.column, continuation);
    v.pointCount = static_cast<int>(f.points.size());
    // Starting below zero lets the first point set the maximum even when its magnitude is 0.
    double level = -1;
    for (const ColumnPoint &p : f.points) {
        const double magnitude = metrology::Magnitude(p.error);
        if (magnitude > level) { // the first point of the largest magnitude, as the log names it
            level = magnitude;
            v.maxError = p.error;
            v.maxAt = p.t;
            v.limitAtMax = p.limit;
        }
        if (!p.error)
            ++v.undefinedCount;
        if (Fails(p.error, p.limit)) {
            ++v.failedCount;
            if (!v.firstFailAt)
                v.firstFailAt = p.t;
            v.lastFailAt = p.t;
        }
    }
    // Only one reason is kept, in this order: undefined points, then points out of limit, then no
    // points at all, then an unfinished run or fewer points than the column expects. Example: 3
    // undefined and 2 failing points give only the undefined reason.
    if (v.undefinedCount > 0)
        v.reason = Tr("температура не определена в точках: %1").arg(v.undefinedCount);
    else if (v.failedCount > 0)
        v.reason = Tr("погрешность вне предела в точках: %1").arg(v.failedCount);
    else if (v.pointCount == 0)
        v.reason = Tr("не проверялся");
    else if (!finished || v.pointCount < ExpectedPoints(f.column))
        v.reason = Tr("проверка не завершена");
    v.pass = v.reason.isEmpty();
    return v;
}

PairVerdict JudgePair(const PairFindings &f, bool finished)
{
    PairVerdict v;
    v.pair = f.pair;
    v.label = PairName(f.pair);
    v.pointCount = static_cast<int>(f.points.size());
    double level = -1;
    for (const PairPoint &p : f.points) {
        const double magnitude = metrology::Magnitude(p.d);
        if (magnitude >= level) { // the last point of the largest magnitude, as the log names it
            level = magnitude;
            v.maxDifference = p.d;
            v.maxTA = p.tA;
            v.maxTSecond = p.tSecond;
            v.limitAtMax = p.limit;
        }
        if (!p.d)
            ++v.undefinedCount;
        if (Fails(p.d, p.limit))
            ++v.failedCount;
    }
    // Unlike a column, a pair is not checked against an expected point count, so a pair with no
    // points in a finished run passes.
    if (v.undefinedCount > 0)
        v.reason = Tr("разность не определена в точках: %1").arg(v.undefinedCount);
    else if (v.failedCount > 0)
        v.reason = Tr("погрешность вне предела в точках: %1").arg(v.failedCount);
    else if (!finished)
        v.reason = Tr("проверка не завершена");
    v.pass = v.reason.isEmpty();
    return v;
}

} // namespace

QString ColumnName(int column, int continuationSelected)
{
    static const char *const first[] = {"TS/A", "TS/B", "TS/C"};
    static const char *const continuation[] = {"TS/D", "TS/E", "TS/F"};
    if (column < 0 || column > 2)
        return QStringLiteral("???");
    return QString::fromLatin1(continuationSelected == 1 ? continuation[column] : first[column]);
}

QString PairName(metrology::Pair pair)
{
    // The difference texts name the first three columns whatever the continuation shows.
    return pair == metrology::Pair::AB ? QStringLiteral("TS/A - TS/B") : QStringLiteral("TS/A - TS/C");
}

void VerdictModel::Judge()
{
    // Clearing first lets Judge run again without duplicating verdicts.
    columnVerdicts.clear();
    pairVerdicts.clear();
    for (const ColumnFindings &f : columns)
        columnVerdicts.push_back(JudgeColumn(f, continuationSelected, finished));
    for (const PairFindings &f : pairs)
        pairVerdicts.push_back(JudgePair(f, finished));
}

bool VerdictModel::Passed() const
{
    // A model with no column verdicts counts as failed.
    if (columnVerdicts.empty())
        return false;
    for (const ColumnVerdict &v : columnVerdicts)
        if (!v.pass)
            return false;
    for (const PairVerdict &v : pairVerdicts)
        if (!v.pass)
            return false;
    return true;
}

const ColumnFindings *VerdictModel::Column(int column) const
{
    // Linear search. The returned pointer points into columns and stays valid only until that
    // vector grows.
    for (const ColumnFindings &f : columns)
        if (f.column == column)
            return &f;
    return nullptr;
}

const PairFindings *VerdictModel::PairOf(metrology::Pair pair) const
{
    for (const PairFindings &f : pairs)
        if (f.pair == pair)
            return &f;
    return nullptr;
}

// ---------------------------------------------------------------- collector

void VerdictCollector::RunStarted(const metrology::RunStartInfo &info)
{
    // Resetting the model discards the previous run, so RunStarted must come before that run's
    // points.
    model_ = {};
    model_.serial = info.serial;
    model_.moduleText = info.moduleText;
    model_.versionText = info.versionText;
    model_.versionIndex = info.versionIndex;
    model_.continuationSelected = info.continuationSelected;
    model_.table = info.table;
    // Every column with module data takes part, so one that the scan never reaches still gets a
    // verdict instead of silently missing from the summary.
    for (int column = 0; column < 3; ++column)
        if (column == 0 || info.table.Present(column))
            ColumnSlot(column);
}

void VerdictCollector::ColumnJudged(const metrology::JudgedColumnPoint &point)
{
    const metrology::PointResult &p = point.point;
    // ColumnSlot adds a column on its first point when RunStarted did not create it. Such a column
    // is then judged too, after the ones created at the start.
    ColumnSlot(point.column).points.push_back({p.t, p.R, p.tCalc, p.error, point.limit});
}

void VerdictCollector::PairJudged(const metrology::JudgedPairPoint &point)
{
    PairSlot(point.pair).points.push_back({point.tA, point.tSecond, point.d, point.limit});
}

void VerdictCollector::RunFinished()
{
    // finished is set before Judge so that the run is not reported as unfinished. OnFinished
    // receives the judged model and is skipped when unset.
    model_.finished = true;
    model_.Judge();
    if (OnFinished)
        OnFinished(model_);
}

ColumnFindings &VerdictCollector::ColumnSlot(int column)
{
    for (ColumnFindings &f : model_.columns)
        if (f.column == column)
            return f;
    // The returned reference stays valid only until the next slot is added, since push_back may
    // move the vector's elements.
    model_.columns.push_back({column, {}});
    return model_.columns.back();
}

PairFindings &VerdictCollector::PairSlot(metrology::Pair pair)
{
    for (PairFindings &f : model_.pairs)
        if (f.pair == pair)
            return f;
    model_.pairs.push_back({pair, {}});
    return model_.pairs.back();
}

} // namespace report
