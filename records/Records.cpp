/*
 * Converts each kind of calibration event to a StoredRecord and back, and supplies record metadata
 * and kind names. The ToStored overloads put small values into a JSON payload. For a verification,
 * they put the verdict model and log into a binary detail blob. The As functions check the kind
 * and the shape of the payload and blob before rebuilding the value, returning nothing on a
 * mismatch. Doubles pass through Number and NumberFrom so that non-finite values survive JSON.
 * Coefficient sets pass through Sets and SetsFrom in the order r0, a, b.
 */
#include "records/Records.h"

#include "records/VerdictCodec.h"
#include "report/Export.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QUuid>
#include <cmath>

namespace records
{

namespace
{

// JSON has no NaN or infinity, and an erased module hands over NaN coefficients: such values are
// kept as their name so they come back as they were.
QJsonValue Number(double v)
{
    // Finite values stay JSON numbers; NaN becomes "nan" and negative infinity "-inf".
    if (std::isfinite(v))
        return v;
    if (std::isnan(v))
        return QStringLiteral("nan");
    return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
}

// Any non-number other than "inf" or "-inf" reads as NaN, so "nan" gives NaN, and so does a
// missing or malformed value.
double NumberFrom(const QJsonValue &v)
{
    if (v.isDouble())
        return v.toDouble();
    const QString name = v.toString();
    if (name == QLatin1String("inf"))
        return INFINITY;
    if (name == QLatin1String("-inf"))
        return -INFINITY;
    return NAN;
}

// Takes any container of QString, such as the fixed arrays or a QStringList.
QJsonArray Texts(const auto &texts)
{
    QJsonArray out;
    for (const QString &t : texts)
        out.append(t);
    return out;
}

template <std::size_t N> bool TextsFrom(const QJsonValue &v, std::array<QString, N> &out)
{
    const QJsonArray a = v.toArray();
    // The length must match exactly: a stored list of 17 resistances for an 18-element array
    // rejects the record. A non-text element becomes an empty string.
    if (a.size() != static_cast<qsizetype>(N))
        return false;
    for (std::size_t i = 0; i < N; ++i)
        out[i] = a.at(static_cast<qsizetype>(i)).toString();
    return true;
}

// No length check: a missing or non-array value gives an empty list.
QStringList TextListFrom(const QJsonValue &v)
{
    QStringList out;
    for (const QJsonValue &t : v.toArray())
        out << t.toString();
    return out;
}

QJsonArray Sets(const std::array<StoredCoefficients, 6> &sets)
{
    QJsonArray out;
    for (const StoredCoefficients &s : sets)
        out.append(QJsonArray{Number(s.r0), Number(s.a), Number(s.b)});
    return out;
}

bool SetsFrom(const QJsonValue &v, std::array<StoredCoefficients, 6> &out)
{
    const QJsonArray a = v.toArray();
    // Requires exactly six sets of exactly three numbers each. On a later mismatch, out may
    // already hold the earlier sets, but the caller then discards it.
    if (a.size() != 6)
        return false;
    for (int k = 0; k < 6; ++k) {
        const QJsonArray s = a.at(k).toArray();
        if (s.size() != 3)
            return false;
        out[k] = {NumberFrom(s.at(0)), NumberFrom(s.at(1)), NumberFrom(s.at(2))};
    }
    return true;
}

// Written first in the detail blob and checked by AsVerification to recognise that layout.
constexpr quint32 DetailMagic = 0x43564431; // "CVD1"

StoredRecord Base(const RecordMeta &meta, RecordKind kind, const QString &serial)
{
    StoredRecord s;
    s.meta = meta;
    s.kind = kind;
    s.serial = serial;
    return s;
}

} // namespace

RecordMeta NewMeta(const QString &operatorName)
{
    RecordMeta m;
    m.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Built from the millisecond count with Qt::UTC, so the time is UTC at millisecond resolution
    // as RecordMeta states.
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    m.utc = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    m.operatorName = operatorName;
    m.host = QSysInfo::machineHostName();
    m.programVersion = QCoreApplication::applicationVersion();
    return m;
}

QString KindName(RecordKind kind)
{
    switch (kind) {
    case RecordKind::ModuleIdentified:
        return QStringLiteral("module");
    case RecordKind::ReferencePointsWritten:
        return QStringLiteral("reference");
    case RecordKind::CoefficientsDetermined:
        return QStringLiteral("coefficients");
    case RecordKind::Verification:
        return QStringLiteral("verification");
    case RecordKind::FileSaved:
        return QStringLiteral("file");
    }
    // Reached only for a value outside the enumerators; the empty name matches no kind in
    // KindFromName.
    return {};
}

std::optional<RecordKind> KindFromName(const QString &name)
{
    // Searching through KindName keeps the two mappings consistent: a kind renamed there is found
    // by its new name.
    for (RecordKind k : {RecordKind::ModuleIdentified, RecordKind::ReferencePointsWritten,
                         RecordKind::CoefficientsDetermined, RecordKind::Verification, RecordKind::FileSaved})
        if (KindName(k) == name)
            return k;
    return std::nullopt;
}

bool SameVerification(const Verification &a, const Verification &b)
{
    // Reference points are compared field by field and in order; the verdict models count as equal
    // when their report::ToJson output is equal.
    if (a.referencePoints.size() != b.referencePoints.size())
        return false;
    for (std::size_t i = 0; i < a.referencePoints.size(); ++i)
        if (a.referencePoints[i].temperature != b.referencePoints[i].temperature ||
            a.referencePoints[i].resistances != b.referencePoints[i].resistances)
            return false;
    return a.serial == b.serial && a.sensorVersion == b.sensorVersion && a.moduleText == b.moduleText &&
           a.columns == b.columns && a.logText == b.logText && a.logRtf == b.logRtf &&
           report::ToJson(a.model) == report::ToJson(b.model);
}

// ---------------------------------------------------------------- to the payload

StoredRecord ToStored(const RecordMeta &meta, const ModuleIdentified &r)
{
    StoredRecord s = Base(meta, RecordKind::ModuleIdentified, r.serial);
    // The identity bytes go in as hex text, which AsModuleIdentified turns back with fromHex.
    s.payload = {{"serial", r.serial},
                 {"identity", QString::fromLatin1(r.identity.toHex())},
                 {"modules", Texts(r.modules)},
                 {"coefficients", Sets(r.coefficients)}};
    return s;
}

StoredRecord ToStored(const RecordMeta &meta, const ReferencePointsWritten &r)
{
    StoredRecord s = Base(meta, RecordKind::ReferencePointsWritten, r.serial);
    s.payload = {{"serial", r.serial},
                 {"index", r.index},
                 {"temperatures", Texts(r.temperatures)},
                 {"resistances", Texts(r.resistances)},
                 {"accepted", r.accepted}};
    // The unstable channels live in a field of the record, not in the payload;
    // AsReferencePointsWritten reads them back from there.
    s.unstableChannels = r.unstableChannels;
    return s;
}

StoredRecord ToStored(const RecordMeta &meta, const CoefficientsDetermined &r)
{
    StoredRecord s = Base(meta, RecordKind::CoefficientsDetermined, r.serial);
    s.payload = {{"serial", r.serial},
                 {"method", r.method},
                 {"temperatures", Texts(r.temperatures)},
                 {"resistances", Texts(r.resistances)},
                 {"module", Sets(r.module)},
                 {"results", Sets(r.results)},
                 {"status", r.status}};
    return s;
}

StoredRecord ToStored(const RecordMeta &meta, const Verification &r)
{
    StoredRecord s = Base(meta, RecordKind::Verification, r.serial);
    QJsonArray points;
    for (const report::ReferencePoint &p : r.referencePoints)
        points.append(QJsonObject{{"temperature", p.temperature}, {"resistances", Texts(p.resistances)}});
    s.payload = {{"serial", r.serial},
                 {"sensorVersion", r.sensorVersion},
                 {"moduleText", r.moduleText},
                 {"columns", Texts(r.columns)},
                 {"referencePoints", points}};
    // The points and the log are most of a verification: binary, outside the JSON.
    QDataStream out(&s.detail, QIODevice::WriteOnly);
    // The fixed stream version and the order magic, verdicts, log text, log RTF must match the
    // reader in AsVerification.
    out.setVersion(QDataStream::Qt_6_0);
    out << DetailMagic << EncodeVerdictModel(r.model) << r.logText << r.logRtf;
    // The verdict and sensor version are copied into the record's own fields so that lists need
    // not decode the detail.
    s.passed = r.model.Passed();
    s.sensorVersion = r.sensorVersion;
    return s;
}

StoredRecord ToStored(const RecordMeta &meta, const FileSaved &r)
{
    StoredRecord s = Base(meta, RecordKind::FileSaved, r.serial);
    s.payload = {{"serial", r.serial}, {"kind", r.kind}, {"path", r.path}};
    return s;
}

// ---------------------------------------------------------------- from the payload

std::optional<ModuleIdentified> AsModuleIdentified(const StoredRecord &s)
{
    if (s.kind != RecordKind::ModuleIdentified)
        return std::nullopt;
    ModuleIdentified r;
    // Missing keys read as empty text; only the coefficient sets below can reject the record.
    r.serial = s.payload.value("serial").toString();
    r.identity = QByteArray::fromHex(s.payload.value("identity").toString().toLatin1());
    r.modules = TextListFrom(s.payload.value("modules"));
    if (!SetsFrom(s.payload.value("coefficients"), r.coefficients))
        return std::nullopt;
    return r;
}

std::optional<ReferencePointsWritten> AsReferencePointsWritten(const StoredRecord &s)
{
    if (s.kind != RecordKind::ReferencePointsWritten)
        return std::nullopt;
    ReferencePointsWritten r;
    r.serial = s.payload.value("serial").toString();
    // A missing index reads as 0 and a missing accepted flag as false.
    r.index = s.payload.value("index").toInt();
    r.accepted = s.payload.value("accepted").toBool();
    r.unstableChannels = s.unstableChannels;
    if (!TextsFrom(s.payload.value("temperatures"), r.temperatures) ||
        !TextsFrom(s.payload.value("resistances"), r.resistances))
        return std::nullopt;
    return r;
}

std::optional<CoefficientsDetermined> AsCoefficientsDetermined(const StoredRecord &s)
{
    if (s.kind != RecordKind::CoefficientsDetermined)
        return std::nullopt;
    CoefficientsDetermined r;
    r.serial = s.payload.value("serial").toString();
    r.method = s.payload.value("method").toString();
    r.status = s.payload.value("status").toString();
    if (!TextsFrom(s.payload.value("temperatures"), r.temperatures) ||
        !TextsFrom(s.payload.value("resistances"), r.resistances) ||
        !SetsFrom(s.payload.value("module"), r.module) || !SetsFrom(s.payload.value("results"), r.results))
        return std::nullopt;
    return r;
}

std::optional<Verification> AsVerification(const StoredRecord &s)
{
    if (s.kind != RecordKind::Verification)
        return std::nullopt;
    Verification r;
    r.serial = s.payload.value("serial").toString();
    r.sensorVersion = s.payload.value("sensorVersion").toString();
    r.moduleText = s.payload.value("moduleText").toString();
    r.columns = TextListFrom(s.payload.value("columns"));
    // Point entries are not checked: a non-object entry yields a point with an empty temperature
    // and no resistances.
    for (const QJsonValue &p : s.payload.value("referencePoints").toArray())
        r.referencePoints.push_back(
            {p.toObject().value("temperature").toString(), TextListFrom(p.toObject().value("resistances"))});
    QByteArray verdicts;
    // A non-empty detail is the binary layout ToStored writes; an empty one means the older layout
    // with everything in the payload.
    if (!s.detail.isEmpty()) {
        QDataStream in(s.detail);
        in.setVersion(QDataStream::Qt_6_0);
        quint32 magic = 0;
        in >> magic >> verdicts >> r.logText >> r.logRtf;
        // A wrong magic or a short or damaged stream rejects the record instead of handing back
        // partial logs.
        if (magic != DetailMagic || in.status() != QDataStream::Ok)
            return std::nullopt;
    } else {
        // Records of the first schema keep everything in the payload.
        verdicts = QByteArray::fromBase64(s.payload.value("verdicts").toString().toLatin1());
        r.logText = s.payload.value("logText").toString();
        r.logRtf = QByteArray::fromBase64(s.payload.value("logRtf").toString().toLatin1());
    }
    auto model = DecodeVerdictModel(verdicts);
    // Verdicts that do not decode reject the whole verification, whichever layout they came from.
    if (!model)
        return std::nullopt;
    r.model = std::move(*model);
    return r;
}

std::optional<FileSaved> AsFileSaved(const StoredRecord &s)
{
    if (s.kind != RecordKind::FileSaved)
        return std::nullopt;
    // No shape check here: a record of this kind always converts, with empty texts for missing
    // keys.
    return FileSaved{s.payload.value("serial").toString(), s.payload.value("kind").toString(),
                     s.payload.value("path").toString()};
}

report::ProtocolInput ProtocolOf(const RecordMeta &meta, const Verification &v)
{
    report::ProtocolInput in;
    in.serial = v.serial;
    in.sensorVersion = v.sensorVersion;
    // The stored UTC time is shown in the local time zone; the log's RTF and the columns do not go
    // into the protocol input.
    in.dateTime = meta.utc.toLocalTime();
    in.operatorName = meta.operatorName;
    in.programVersion = meta.programVersion;
    in.moduleText = v.moduleText;
    in.referencePoints = v.referencePoints;
    in.verdicts = v.model;
    in.logText = v.logText;
    return in;
}

} // namespace records
