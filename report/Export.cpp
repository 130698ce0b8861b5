/*
 * Turns a verdict model into two CSV tables and an indented JSON document, reads that JSON back
 * into a model, and writes bytes to disk atomically. ColumnsCsv merges all columns into one row
 * per temperature, and PairsCsv writes one row per pair point; both use CRLF row ends and RFC 4180
 * quoting. ToJson tags the document with a format name and version that FromJson requires.
 * FromJson rebuilds only the ratio sets and points and calls Judge, so the verdict objects ToJson
 * writes are recomputed rather than read back.
 */
#include "report/Export.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSaveFile>
#include <cmath>
#include <map>

namespace report {

namespace {

// Shortest digits that read back to the same double, with a dot whatever the locale.
QString Number(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }
// An empty or non-finite value gives an empty field.
QString Number(const std::optional<double> &v) { return v && std::isfinite(*v) ? Number(*v) : QString(); }

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled.
QString Field(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n')) &&
        !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Each field is quoted as needed, joined by commas and ended with CRLF.
void Row(QString &out, const QStringList &fields)
{
    QStringList escaped;
    for (const QString &f : fields)
        escaped << Field(f);
    out += escaped.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

// JSON has no NaN or infinity, so missing and non-finite values become null; Optional turns null,
// a missing key or any non-number back into empty.
QJsonValue Json(const std::optional<double> &v) { return v && std::isfinite(*v) ? QJsonValue(*v) : QJsonValue(); }
std::optional<double> Optional(const QJsonValue &v)
{
    if (v.isDouble())
        return v.toDouble();
    return std::nullopt;
}

QJsonObject RatioJson(const metrology::RatioSet &s) { return {{"R0", s.R0}, {"A", s.A}, {"B", s.B}}; }
// Missing keys read as 0.
metrology::RatioSet RatioFrom(const QJsonObject &o)
{
    return {o.value("R0").toDouble(), o.value("A").toDouble(), o.value("B").toDouble()};
}

// Written into every document; FromJson rejects a different name or version.
const char *const Format = "calorvex-verification";
constexpr int FormatVersion = 1;

} // namespace

QByteArray ColumnsCsv(const VerdictModel &model)
{
    QString out;
    // Header: t, one entry per column in model order, then limit.
    QStringList header{QStringLiteral("t")};
    for (const ColumnFindings &f : model.columns)
        header << ColumnName(f.column, model.continuationSelected);
    header << QStringLiteral("limit");
    Row(out, header);

    // One row per temperature judged in any column; columns without a point there stay empty.
    struct RowData {
        std::map<int, std::optional<double>> errors;
        double limit = 0;
    };
    // Keyed by the exact double t, so rows come out in rising t and only identical temperatures
    // share a row; when several columns have a point at one t, the last column's limit is kept.
    std::map<double, RowData> rows;
    for (const ColumnFindings &f : model.columns)
        for (const ColumnPoint &p : f.points) {
            RowData &r = rows[p.t];
            r.errors[f.column] = p.error;
            r.limit = p.limit;
        }
    for (const auto &[t, r] : rows) {
        QStringList fields{Number(t)};
        for (const ColumnFindings &f : model.columns) {
            const auto it = r.errors.find(f.column);
            // Empty when this column has no point at this t or the point's error is empty.
            fields << (it == r.errors.end() ? QString() : Number(it->second));
        }
        fields << Number(r.limit);
        Row(out, fields);
    }
    return out.toUtf8();
}

QByteArray PairsCsv(const VerdictModel &model)
{
    QString out;
    Row(out, {QStringLiteral("pair"), QStringLiteral("tA"), QStringLiteral("t2"), QStringLiteral("d"),
              QStringLiteral("error"), QStringLiteral("limit")});
    for (const PairFindings &f : model.pairs)
        for (const PairPoint &p : f.points)
            Row(out, {PairName(f.pair), Number(p.tA), Number(p.tSecond), Number(p.Distance()), Number(p.d),
                      Number(p.limit)});
    return out.toUtf8();
}

QByteArray ToJson(const VerdictModel &model)
{
    // passed is computed from the model at export time.
    QJsonObject root{{"format", Format},
                     {"formatVersion", FormatVersion},
                     {"serial", model.serial},
                     {"module", model.moduleText},
                     {"sensorVersion", model.versionText},
                     {"sensorVersionIndex", model.versionIndex},
                     {"continuationSelected", model.continuationSelected},
                     {"finished", model.finished},
                     {"passed", model.Passed()}};
    QJsonArray columns;
    for (const ColumnFindings &f : model.columns) {
        QJsonObject c{{"column", f.column},
                      {"label", ColumnName(f.column, model.continuationSelected)},
                      {"module", RatioJson(model.table[f.column].module)},
                      {"experimental", RatioJson(model.table[f.column].experimental)}};
        // A verdict object is added only when a verdict for this column exists.
        for (const ColumnVerdict &v : model.columnVerdicts)
            if (v.column == f.column)
                c.insert("verdict", QJsonObject{{"pass", v.pass},
                                                {"maxError", Json(v.maxError)},
                                                {"at", v.maxAt},
                                                {"limit", v.limitAtMax},
                                                {"failedPoints", v.failedCount},
                                                {"undefinedPoints", v.undefinedCount},
                                                {"reason", v.reason}});
        QJsonArray points;
        for (const ColumnPoint &p : f.points)
            points.append(QJsonObject{
                {"t", p.t}, {"R", p.R}, {"tCalc", Json(p.tCalc)}, {"error", Json(p.error)}, {"limit", p.limit}});
        c.insert("points", points);
        columns.append(c);
    }
    root.insert("columns", columns);
    QJsonArray pairs;
    for (const PairFindings &f : model.pairs) {
        // The pair is stored as A-B or A-C; FromJson reads it back.
        QJsonObject o{{"pair", f.pair == metrology::Pair::AB ? "A-B" : "A-C"}, {"label", PairName(f.pair)}};
        for (const PairVerdict &v : model.pairVerdicts)
            if (v.pair == f.pair)
                o.insert("verdict", QJsonObject{{"pass", v.pass},
                                                {"maxDifference", Json(v.maxDifference)},
                                                {"tA", v.maxTA},
                                                {"t2", v.maxTSecond},
                                                {"limit", v.limitAtMax},
                                                {"failedPoints", v.failedCount},
                                                {"undefinedPoints", v.undefinedCount},
                                                {"reason", v.reason}});
        QJsonArray points;
        for (const PairPoint &p : f.points)
            points.append(QJsonObject{{"tA", p.tA}, {"t2", p.tSecond}, {"d", Json(p.d)}, {"limit", p.limit}});
        o.insert("points", points);
        pairs.append(o);
    }
    root.insert("pairs", pairs);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<VerdictModel> FromJson(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Nothing on a parse error or when the top level is not an object.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();
    if (root.value("format").toString() != QLatin1String(Format) || root.value("formatVersion").toInt() != FormatVersion)
        return std::nullopt;
    VerdictModel m;
    m.serial = root.value("serial").toString();
    m.moduleText = root.value("module").toString();
    m.versionText = root.value("sensorVersion").toString();
    // Missing header keys read as empty text, 0 or false.
    m.versionIndex = root.value("sensorVersionIndex").toInt();
    m.continuationSelected = root.value("continuationSelected").toInt();
    m.finished = root.value("finished").toBool();
    m.table.Clear();
    for (const QJsonValue &cv : root.value("columns").toArray()) {
        const QJsonObject c = cv.toObject();
        // A column number outside 0..2, or missing (read as -1), rejects the whole document.
        const int column = c.value("column").toInt(-1);
        if (column < 0 || column > 2)
            return std::nullopt;
        m.table[column].module = RatioFrom(c.value("module").toObject());
        m.table[column].experimental = RatioFrom(c.value("experimental").toObject());
        ColumnFindings f{column, {}};
        for (const QJsonValue &pv : c.value("points").toArray()) {
            const QJsonObject p = pv.toObject();
            f.points.push_back({p.value("t").toDouble(), p.value("R").toDouble(), Optional(p.value("tCalc")),
                                Optional(p.value("error")), p.value("limit").toDouble()});
        }
        m.columns.push_back(std::move(f));
    }
    for (const QJsonValue &pv : root.value("pairs").toArray()) {
        const QJsonObject o = pv.toObject();
        // Any pair text other than A-C is read as AB.
        PairFindings f{o.value("pair").toString() == QLatin1String("A-C") ? metrology::Pair::AC : metrology::Pair::AB,
                       {}};
        for (const QJsonValue &v : o.value("points").toArray()) {
            const QJsonObject p = v.toObject();
            f.points.push_back(
                {p.value("tA").toDouble(), p.value("t2").toDouble(), Optional(p.value("d")), p.value("limit").toDouble()});
        }
        m.pairs.push_back(std::move(f));
    }
    // Verdicts are recomputed from the rebuilt findings.
    m.Judge();
    return m;
}

QString PairsCsvPath(const QString &columnsPath)
{
    const QFileInfo info(columnsPath);
    const QString suffix = info.suffix();
    // For run.csv this gives run_pairs.csv; a path without a suffix, such as run, gives
    // run_pairs.csv as well.
    const QString base = suffix.isEmpty() ? columnsPath : columnsPath.left(columnsPath.size() - suffix.size() - 1);
    return base + QStringLiteral("_pairs.") + (suffix.isEmpty() ? QStringLiteral("csv") : suffix);
}

bool WriteFileAtomically(const QString &path, const QByteArray &data, QString *error)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // leaves any existing file as it was.
    QSaveFile file(path);
    // Unbuffered, so a write the disk cannot take fails here instead of being lost in a flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(data) != data.size() || !file.commit()) {
        // error is optional; when given it receives the file's error text.
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace report
