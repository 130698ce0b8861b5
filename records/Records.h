#pragma once
// What the program keeps of a calibration session: each event of the conversation with the module
// and of the verification as one record with its own identity (UUID), the UTC time it happened,
// who did it, on which workstation and with which program version.
//
// Plain values; conversion to and from the stored JSON payload is lossless for every text (NUL,
// quotes and any length included) and for every number (doubles are written so that they read
// back as the same double). No thread affinity.
#include "report/Protocol.h"
#include "report/VerdictModel.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

namespace records
{

// Who, when, where: filled by NewMeta() and kept unchanged when a record is copied to a server.
struct RecordMeta {
    QString uuid;  // without braces, lower case
    QDateTime utc; // millisecond resolution, UTC
    QString operatorName;
    QString host;
    QString programVersion;
    bool operator==(const RecordMeta &) const = default;
};

// A new identity and the current UTC time (to the millisecond) for the given operator; host and
// program version are this machine's and this program's.
RecordMeta NewMeta(const QString &operatorName);

// The module's coefficients of one thermometer as stored in the module (scaled form, 100 ohm).
struct StoredCoefficients {
    double r0 = 0, a = 0, b = 0;
    bool operator==(const StoredCoefficients &) const = default;
};

// Identification and everything read after it.
struct ModuleIdentified {
    QString serial;                                   // as SerialMain shows it
    QByteArray identity;                              // the 15-byte identification record
    QStringList modules;                              // the module list entries
    std::array<StoredCoefficients, 6> coefficients{}; // T1..T6 as read
    bool operator==(const ModuleIdentified &) const = default;
};

// The three reference points as written into the module's flash, and the module's answer.
struct ReferencePointsWritten {
    QString serial;
    int index = 0;                       // the point (0..2) the accepted measurement went to
    std::array<QString, 3> temperatures; // T0_Etalon .. T2_Etalon, as texts
    std::array<QString, 18> resistances; // point-major: DataT01..DATAT06, DataT11.., DataT21..
    bool accepted = false;               // the module confirmed the write
    // Thermometers (1..6) still unstable when the operator accepted the point anyway; empty when
    // the point was accepted with every thermometer stable or outside a continuous series.
    std::vector<int> unstableChannels;
    bool operator==(const ReferencePointsWritten &) const = default;
};

// Experimental coefficients computed from the reference points.
struct CoefficientsDetermined {
    QString serial;
    QString method;                      // "primary" (three points) or "periodic" (two)
    std::array<QString, 3> temperatures; // the inputs, as texts
    std::array<QString, 18> resistances;
    std::array<StoredCoefficients, 6> module{};  // the module's sets the determination started from
    std::array<StoredCoefficients, 6> results{}; // the experimental sets, scaled form
    QString status;                              // the status line after the determination
    bool operator==(const CoefficientsDetermined &) const = default;
};

// A finished verification run with everything its protocol needs.
struct Verification {
    QString serial;
    QString sensorVersion;
    QString moduleText;
    QStringList columns; // "TS/A", ... the columns that took part
    std::vector<report::ReferencePoint> referencePoints;
    report::VerdictModel model; // judged
    QString logText;            // the log panel as plain text
    QByteArray logRtf;          // and as the RTF file "Запись" writes
};
bool SameVerification(const Verification &a, const Verification &b);

// A file the program wrote for the operator.
struct FileSaved {
    QString serial;
    QString kind; // "results", "protocol", "csv", "json"
    QString path;
    bool operator==(const FileSaved &) const = default;
};

enum class RecordKind {
    ModuleIdentified,
    ReferencePointsWritten,
    CoefficientsDetermined,
    Verification,
    FileSaved
};
QString KindName(RecordKind kind);
std::optional<RecordKind> KindFromName(const QString &name);

// One record as stored: its meta data, its kind, the module serial it belongs to, the payload
// (small values, JSON) and the detail (bulky values in binary: a verification's points and log).
struct StoredRecord {
    RecordMeta meta;
    RecordKind kind = RecordKind::FileSaved;
    QString serial;
    QJsonObject payload;
    QByteArray detail;
    // Set for a verification: the verdict, so lists need not read the payload.
    std::optional<bool> passed;
    QString sensorVersion;
    // Set for reference points accepted while unstable: the thermometers (1..6), in a column of
    // their own so that such records can be found without reading payloads.
    std::vector<int> unstableChannels;
};

StoredRecord ToStored(const RecordMeta &meta, const ModuleIdentified &r);
StoredRecord ToStored(const RecordMeta &meta, const ReferencePointsWritten &r);
StoredRecord ToStored(const RecordMeta &meta, const CoefficientsDetermined &r);
StoredRecord ToStored(const RecordMeta &meta, const Verification &r);
StoredRecord ToStored(const RecordMeta &meta, const FileSaved &r);

// Nothing when the record is of another kind or its payload is not one this program wrote.
std::optional<ModuleIdentified> AsModuleIdentified(const StoredRecord &s);
std::optional<ReferencePointsWritten> AsReferencePointsWritten(const StoredRecord &s);
std::optional<CoefficientsDetermined> AsCoefficientsDetermined(const StoredRecord &s);
std::optional<Verification> AsVerification(const StoredRecord &s);
std::optional<FileSaved> AsFileSaved(const StoredRecord &s);

// The protocol of a stored verification, as the results page would have made it then.
report::ProtocolInput ProtocolOf(const RecordMeta &meta, const Verification &v);

} // namespace records
