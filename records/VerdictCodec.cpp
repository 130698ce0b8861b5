/*
 * Encodes a judged verdict model into a fixed QDataStream byte layout and decodes it back. The
 * header fields, the module and experimental ratio sets of every table column, and every column
 * point are written in full. Pair points are written as segments: a run of evenly stepping index
 * pairs into column 0 and the pair's second column, or a whole point with its own values. Encoding
 * keeps an index only when recomputing d and limit from those column points gives the stored bits,
 * and decoding recomputes them the same way, so both sides agree. Decoding checks the magic, every
 * count and every run index against the decoded columns, then judges the model again.
 */
#include "records/VerdictCodec.h"

#include "metrology/SensorVersion.h"

#include <QDataStream>
#include <QIODevice>
#include <algorithm>
#include <bit>

namespace records
{

namespace
{

// Written first. DecodeVerdictModel rejects any bytes that do not start with it, before reading
// anything else.
constexpr quint32 Magic = 0x43564d31; // "CVM1"

// Stored as one byte ahead of each pair segment; the decoder rejects any other value.
enum Segment : quint8 { Run = 0, Whole = 1 };

// Always writes a flag byte and a double (0.0 when empty), so every optional takes nine bytes and
// the layout never depends on the value.
void PutOptional(QDataStream &out, const std::optional<double> &v)
{
    out << static_cast<quint8>(v.has_value()) << (v ? *v : 0.0);
}

// Reads the same nine bytes: the double is consumed even when the flag is zero, and any nonzero
// flag counts as present.
std::optional<double> GetOptional(QDataStream &in)
{
    quint8 has = 0;
    double v = 0;
    in >> has >> v;
    return has ? std::optional<double>(v) : std::nullopt;
}

// Compares raw bit patterns rather than values, so 0.0 and -0.0 differ and a NaN matches a NaN
// with the same bits, which is what exact reproduction needs.
bool SameBits(double a, double b)
{
    return std::bit_cast<quint64>(a) == std::bit_cast<quint64>(b);
}
// Two empty optionals match; an empty one never matches a present one.
bool SameBits(const std::optional<double> &a, const std::optional<double> &b)
{
    return a.has_value() == b.has_value() && (!a || SameBits(*a, *b));
}

// Index of the column compared with column 0: AB uses column 1, any other pair column 2.
int SecondColumn(metrology::Pair pair)
{
    return pair == metrology::Pair::AB ? 1 : 2;
}

// The pair's d is the first column's error minus the second's, empty when either error is missing;
// encoder and decoder both call this so their results are identical.
std::optional<double> PredictedD(const report::ColumnPoint &a, const report::ColumnPoint &b)
{
    if (!a.error || !b.error)
        return std::nullopt;
    return *a.error - *b.error;
}

// The distance is absolute, so tA 20.0 with t2 35.5 and the reverse both give 15.5, and the limit
// comes from the model's sensor version.
double PredictedLimit(const report::VerdictModel &m, metrology::Pair pair, const report::ColumnPoint &a,
                      const report::ColumnPoint &b)
{
    const double distance = a.t > b.t ? a.t - b.t : b.t - a.t;
    return metrology::SensorVersion(m.versionIndex).DifferenceLimit(pair, distance);
}

// Positions of one pair point in the two columns' point lists; a stays -1 for a point that must be
// written whole, and only a is tested later.
struct Indexed {
    int a = -1, b = -1;
};

// Finds the column point at exactly t: first next to the last one found (pair points walk the
// columns in order), else by bisection (column points are judged in rising t). -1 when none.
class PointFinder
{
public:
    // A null column makes every Find return -1, so every point of that pair is written whole.
    explicit PointFinder(const report::ColumnFindings *f) : f_(f) {}
    int Find(double t)
    {
        if (!f_)
            return -1;
        const auto &p = f_->points;
        const int n = static_cast<int>(p.size());
        // Tries the last hit, then its neighbours; when pair points advance one column point at a
        // time each lookup costs nothing. The assignment in the return moves the hint.
        for (int i : {hint_, hint_ + 1, hint_ - 1})
            if (i >= 0 && i < n && SameBits(p[i].t, t))
                return hint_ = i;
        // Bisection assumes points sorted by rising t; if it misses, the point is only written
        // whole, so the encoding stays exact.
        const auto at = std::lower_bound(p.begin(), p.end(), t,
                                         [](const report::ColumnPoint &c, double v) { return c.t < v; });
        // A merely close t does not count; the bits must be equal.
        if (at == p.end() || !SameBits(at->t, t))
            return -1;
        return hint_ = static_cast<int>(at - p.begin());
    }

private:
    const report::ColumnFindings *f_;
    int hint_ = 0;
};

} // namespace

// Fixing the stream version and double precision keeps the byte layout independent of Qt defaults;
// the decoder sets the same two.
QByteArray EncodeVerdictModel(const report::VerdictModel &m)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out.setFloatingPointPrecision(QDataStream::DoublePrecision);
    // The header order here is the order DecodeVerdictModel reads.
    out << Magic << m.serial << m.moduleText << m.versionText << qint32(m.versionIndex)
        << qint32(m.continuationSelected) << static_cast<quint8>(m.finished);
    for (int c = 0; c < metrology::VerificationTable::Columns; ++c) {
        const metrology::ColumnSets &s = m.table[c];
        out << s.module.R0 << s.module.A << s.module.B << s.experimental.R0 << s.experimental.A
            << s.experimental.B;
    }
    // Each list is preceded by its count so the decoder knows how many entries follow and can cap
    // them.
    out << quint32(m.columns.size());
    for (const report::ColumnFindings &f : m.columns) {
        out << qint32(f.column) << quint32(f.points.size());
        for (const report::ColumnPoint &p : f.points) {
            out << p.t << p.R;
            PutOptional(out, p.tCalc);
            PutOptional(out, p.error);
            out << p.limit;
        }
    }
    out << quint32(m.pairs.size());
    for (const report::PairFindings &f : m.pairs) {
        out << qint32(f.pair) << quint32(f.points.size());
        // Looked up once per pair; the decoder uses the same two columns to rebuild runs.
        const report::ColumnFindings *first = m.Column(0);
        const report::ColumnFindings *second = m.Column(SecondColumn(f.pair));
        PointFinder atA(first), atB(second);
        std::vector<Indexed> index(f.points.size());
        for (std::size_t k = 0; k < f.points.size(); ++k) {
            const report::PairPoint &p = f.points[k];
            // Called in pair-point order, which is what makes the finders' hints hit.
            const int a = atA.Find(p.tA), b = atB.Find(p.tSecond);
            if (a < 0 || b < 0)
                continue;
            const report::ColumnPoint &ca = first->points[a], &cb = second->points[b];
            // Only points whose d and limit come out bit for bit from the found column points get
            // an index; all others keep -1 and go out whole.
            if (SameBits(PredictedD(ca, cb), p.d) && SameBits(PredictedLimit(m, f.pair, ca, cb), p.limit))
                index[k] = {a, b};
        }
        // Segments: runs of reproducible points whose indices step evenly, and whole points.
        std::size_t k = 0;
        while (k < f.points.size()) {
            if (index[k].a < 0) {
                const report::PairPoint &p = f.points[k];
                out << quint8(Whole) << p.tA << p.tSecond;
                PutOptional(out, p.d);
                out << p.limit;
                ++k;
                continue;
            }
            // The step is taken from the first two indexed points. For indices
            // (3,4),(4,5),(5,6),(7,7) the steps are 1,1, a run of 3 ends at (7,7), which starts a
            // new run. A lone indexed point gets steps 0 and length 1.
            qint32 stepA = 0, stepB = 0;
            if (k + 1 < f.points.size() && index[k + 1].a >= 0) {
                stepA = index[k + 1].a - index[k].a;
                stepB = index[k + 1].b - index[k].b;
            }
            std::size_t end = k + 1;
            while (end < f.points.size() && index[end].a >= 0 && index[end].a == index[end - 1].a + stepA &&
                   index[end].b == index[end - 1].b + stepB)
                ++end;
            // A run record carries the first indices, both steps and the length; the decoder
            // regenerates length points from it.
            out << quint8(Run) << qint32(index[k].a) << qint32(index[k].b) << stepA << stepB
                << quint32(end - k);
            k = end;
        }
    }
    return bytes;
}

// Reads past the end are not checked field by field; QDataStream then yields zeros and flags its
// status, which the loops and the final check test.
std::optional<report::VerdictModel> DecodeVerdictModel(const QByteArray &bytes)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    in.setFloatingPointPrecision(QDataStream::DoublePrecision);
    quint32 magic = 0;
    in >> magic;
    if (magic != Magic)
        return std::nullopt;
    report::VerdictModel m;
    qint32 versionIndex = 0, continuation = 0;
    quint8 finished = 0;
    in >> m.serial >> m.moduleText >> m.versionText >> versionIndex >> continuation >> finished;
    m.versionIndex = versionIndex;
    m.continuationSelected = continuation;
    m.finished = finished != 0;
    for (int c = 0; c < metrology::VerificationTable::Columns; ++c) {
        metrology::ColumnSets &s = m.table[c];
        in >> s.module.R0 >> s.module.A >> s.module.B >> s.experimental.R0 >> s.experimental.A >>
            s.experimental.B;
    }
    quint32 columns = 0;
    in >> columns;
    // Counts are capped before any allocation so corrupt bytes cannot request huge vectors: 6
    // columns, 100000 points each, 10000000 pair points.
    if (columns > 6)
        return std::nullopt;
    // Stops early once the stream fails; the status check at the end then rejects the model.
    for (quint32 c = 0; c < columns && in.status() == QDataStream::Ok; ++c) {
        report::ColumnFindings f;
        qint32 column = 0;
        quint32 count = 0;
        in >> column >> count;
        if (column < 0 || column > 5 || count > 100000)
            return std::nullopt;
        f.column = column;
        f.points.resize(count);
        for (report::ColumnPoint &p : f.points) {
            in >> p.t >> p.R;
            p.tCalc = GetOptional(in);
            p.error = GetOptional(in);
            in >> p.limit;
        }
        m.columns.push_back(std::move(f));
    }
    quint32 pairs = 0;
    in >> pairs;
    if (pairs > 2)
        return std::nullopt;
    for (quint32 n = 0; n < pairs && in.status() == QDataStream::Ok; ++n) {
        report::PairFindings f;
        qint32 pair = 0;
        quint32 count = 0;
        in >> pair >> count;
        if ((pair != qint32(metrology::Pair::AB) && pair != qint32(metrology::Pair::AC)) || count > 10000000)
            return std::nullopt;
        f.pair = static_cast<metrology::Pair>(pair);
        // Runs index into columns already decoded above, so columns must precede pairs in the
        // stream, as the encoder writes them.
        const report::ColumnFindings *first = m.Column(0);
        const report::ColumnFindings *second = m.Column(SecondColumn(f.pair));
        f.points.reserve(count);
        // Each segment adds one point or a whole run until the declared count is reached.
        while (f.points.size() < count && in.status() == QDataStream::Ok) {
            quint8 segment = 0;
            in >> segment;
            if (segment == Whole) {
                report::PairPoint p;
                in >> p.tA >> p.tSecond;
                p.d = GetOptional(in);
                in >> p.limit;
                f.points.push_back(p);
            } else if (segment == Run) {
                qint32 a = 0, b = 0, stepA = 0, stepB = 0;
                quint32 length = 0;
                in >> a >> b >> stepA >> stepB >> length;
                // A run needs both columns present and may not add more points than the count
                // still allows.
                if (!first || !second || length > count - f.points.size())
                    return std::nullopt;
                for (quint32 i = 0; i < length; ++i, a += stepA, b += stepB) {
                    // Each index is checked against the column sizes at every step, so a negative
                    // step or a long run cannot read outside the column points.
                    if (a < 0 || b < 0 || a >= qint32(first->points.size()) ||
                        b >= qint32(second->points.size()))
                        return std::nullopt;
                    const report::ColumnPoint &ca = first->points[a], &cb = second->points[b];
                    // The rebuilt point takes t from the columns and recomputes d and limit,
                    // giving the same bits the encoder checked.
                    f.points.push_back({ca.t, cb.t, PredictedD(ca, cb), PredictedLimit(m, f.pair, ca, cb)});
                }
            } else {
                return std::nullopt;
            }
        }
        m.pairs.push_back(std::move(f));
    }
    // Any failed read anywhere rejects the whole model rather than returning part of it.
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    // Verdicts are not stored, so they are recomputed from the decoded findings.
    m.Judge();
    return m;
}

} // namespace records
