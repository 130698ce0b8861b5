#pragma once
// Judging and reporting of one scan point: a column's absolute error against the limit of the
// sensor version, and the error of a temperature difference for the pairs A-B and A-C. Keeps the
// out-of-limit runs (consecutive failing points), the worst point of each column and pair, and
// writes the detail, range and maximum lines to the log.
#include "metrology/ResistanceModel.h"
#include "metrology/RichLog.h"
#include "metrology/RunObserver.h"
#include "metrology/SensorVersion.h"

#include <QString>
#include <array>
#include <optional>

namespace metrology {

// Switches read while a run goes on.
struct ReportSettings {
    bool viewAll = false;     // ViewAll: a detail line for every evaluated point
    int deltaDetailLines = 1; // 0: no difference line of any kind is written
};

// "S/A", "S/B", "S/C" (or "S/D", "S/E", "S/F" for the continuation channels); "???" outside 0..2.
QString ColumnLabel(int column, int continuationSelected);

class DeltaReports {
public:
    explicit DeltaReports(RichLog &log) : log_(log) {}

    // Version and labels of the run that starts.
    void Configure(SensorVersion version, int continuationSelected);
    // Receives every judged point from now on; nullptr for none. Not owned.
    void SetObserver(RunObserver *observer) { observer_ = observer; }
    // Run counts, sums and run maxima of every column, and both pair maxima.
    void ClearRuns();
    // Every maximum line: a verdict of an earlier run is never printed as part of a new run.
    void ClearMaximumLines();
    // The magnitudes a column's maximum line must exceed go back to 0.
    void ResetMaximumLevels();

    // Called before each pair evaluation: no difference run has closed yet in it.
    void BeginPair();
    // View_AbsDelta: judges a column's error at p.t (R, t' and error from Calc_AbsDelta).
    void View_AbsDelta(int column, const PointResult &p, const ReportSettings &s);
    // Steps 6 to 8 of a pair evaluation: judges d = eA - eSecond for tA and tSecond.
    void JudgePair(Pair pair, const PointResult &a, const PointResult &second, const std::optional<double> &d,
                   const ReportSettings &s);
    // The summary of the finish: the pair maximum lines (when difference lines are on) and the
    // columns' maximum-error lines, each in its attributes.
    void WriteSummary(const ReportSettings &s);

    bool HasColumnMaximum(int column) const { return columns_.at(column).maximum.set; }
    bool HasPairMaximum(Pair pair) const { return pairs_.at(static_cast<int>(pair)).line.set; }
    QString ColumnMaximumLine(int column) const;
    QString PairMaximumLine(Pair pair) const;

private:
    struct ColumnMaximum {
        bool set = false;
        double t = 0, limit = 0;
        std::optional<double> error;
    };
    struct ColumnState {
        double runStart = 0, runEnd = 0, runSum = 0;
        int runCount = 0;
        std::optional<double> runMax = 0.0;
        ColumnMaximum maximum;
        double level = 0; // magnitude of the error the maximum line reports
        QString pending;
    };
    struct PairMaximum {
        bool set = false;
        double tA = 0, tSecond = 0, limit = 0;
        std::optional<double> d;
    };
    struct PairState {
        double startA = 0, startSecond = 0, endA = 0, endSecond = 0, runSum = 0;
        int runCount = 0;
        bool closed = false;
        std::optional<double> maximum = 0.0; // largest difference error of the whole run so far
        PairMaximum line;
        QString pending;
    };

    QString Label(int column) const { return ColumnLabel(column, continuation_); }
    QString View_Range(int column) const;
    QString RangeDeltaLine(Pair pair) const; // View_RangeDelta / View_RangeDelta2
    QString DetailLine(Pair pair, const PointResult &a, const PointResult &second, const std::optional<double> &d,
                       double limit) const;

    RichLog &log_;
    SensorVersion version_;
    int continuation_ = 0;
    RunObserver *observer_ = nullptr;
    std::array<ColumnState, VerificationTable::Columns> columns_{};
    std::array<PairState, 2> pairs_{};
};

} // namespace metrology
