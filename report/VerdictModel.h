#pragma once
// The findings of one verification run as data: every judged point with its limit, and the
// verdicts drawn from them. Built by the run itself (VerdictCollector observes it), so nothing is
// read back from log texts; a model loaded from storage gives the same verdicts through Judge().
//
// Units: temperatures in degrees C, errors and limits in degrees C. Plain values, copyable; no
// thread affinity of their own.
#include "metrology/ResistanceModel.h"
#include "metrology/RunObserver.h"
#include "metrology/SensorVersion.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace report {

// A judged absolute error of one column at t.
struct ColumnPoint {
    double t = 0;
    double R = 0;                 // the module set's R(t), ohm
    std::optional<double> tCalc;  // t' of the experimental set; empty where undefined
    std::optional<double> error;  // t - t'; empty where undefined
    double limit = 0;
};

// A judged difference error of a pair at (tA, tSecond).
struct PairPoint {
    double tA = 0, tSecond = 0;
    std::optional<double> d; // eA - eSecond; empty where either error is undefined
    double limit = 0;
    double Distance() const { return tA > tSecond ? tA - tSecond : tSecond - tA; }
};

// The verdict on one column: its largest absolute error (the first point of largest magnitude,
// as the log's maximum line names it), where, the limit there, and whether every point kept
// within its own limit.
struct ColumnVerdict {
    int column = 0;                // 0..2
    QString label;                 // "TS/A" .. "TS/F"
    std::optional<double> maxError; // empty when the largest is an undefined point
    double maxAt = 0;              // t of that point
    double limitAtMax = 0;
    int pointCount = 0;
    int failedCount = 0;           // points outside their limit, undefined ones included
    int undefinedCount = 0;        // points whose t' does not exist
    std::optional<double> firstFailAt, lastFailAt;
    bool pass = false;
    QString reason;                // why it failed, empty when it passed
};

// The verdict on one pair: the largest difference error (the last point of largest magnitude,
// as the log's maximum line names it), at which temperatures, the limit there, and whether
// every judged point kept within its limit.
struct PairVerdict {
    metrology::Pair pair = metrology::Pair::AB;
    QString label;                 // "TS/A - TS/B", "TS/A - TS/C"
    std::optional<double> maxDifference;
    double maxTA = 0, maxTSecond = 0;
    double limitAtMax = 0;
    int pointCount = 0;
    int failedCount = 0;
    int undefinedCount = 0;
    bool pass = false;
    QString reason;
};

struct ColumnFindings {
    int column = 0;
    std::vector<ColumnPoint> points; // in the order judged: by t from -30 (or 0) to 170
};

struct PairFindings {
    metrology::Pair pair = metrology::Pair::AB;
    std::vector<PairPoint> points; // in the order judged
};

class VerdictModel {
public:
    // Number of absolute-error points of a column that took part in a whole scan from -30.
    static constexpr int FullColumnPoints = 201;

    QString serial, moduleText, versionText;
    int versionIndex = 0;
    int continuationSelected = 0;
    bool finished = false;          // the scan reached its end
    metrology::VerificationTable table; // the coefficient sets the run verified

    std::vector<ColumnFindings> columns; // the columns that took part, A first
    std::vector<PairFindings> pairs;     // the pairs that were judged at least once

    std::vector<ColumnVerdict> columnVerdicts; // filled by Judge()
    std::vector<PairVerdict> pairVerdicts;

    // Draws the verdicts from the points. A model of an unfinished run fails every verdict.
    void Judge();
    // Every verdict passed (and there is at least one).
    bool Passed() const;
    bool Empty() const { return columns.empty(); }

    const ColumnFindings *Column(int column) const;
    const PairFindings *PairOf(metrology::Pair pair) const;
};

// "TS/A" .. "TS/C", or "TS/D" .. "TS/F" for the continuation channels.
QString ColumnName(int column, int continuationSelected);
QString PairName(metrology::Pair pair);

// Collects a run's points into a model; the model is judged when the run finishes. Attach with
// VerificationRun::SetObserver. GUI thread, like the run.
class VerdictCollector : public metrology::RunObserver {
public:
    void RunStarted(const metrology::RunStartInfo &info) override;
    void ColumnJudged(const metrology::JudgedColumnPoint &point) override;
    void PairJudged(const metrology::JudgedPairPoint &point) override;
    void RunFinished() override;

    const VerdictModel &Model() const { return model_; }
    bool HasResult() const { return model_.finished; }
    // Called after the model of a finished run is judged.
    std::function<void(const VerdictModel &)> OnFinished;

private:
    ColumnFindings &ColumnSlot(int column);
    PairFindings &PairSlot(metrology::Pair pair);
    VerdictModel model_;
};

} // namespace report
