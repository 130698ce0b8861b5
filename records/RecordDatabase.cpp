/*
 * Stores records in SQLite or PostgreSQL through Qt SQL. Open makes a uniquely named connection,
 * Connect opens it and Migrate brings the schema up to CurrentSchemaVersion, one transaction per
 * step, before the object is handed out. Each record is one row of `records`; a verification also
 * gets a row in the `verifications` index in the same transaction, and the history listing reads
 * only that index. Texts go through StoredText before binding and LoadedText after reading, times
 * through TimeText and TimeFrom, and channel lists through StoredChannels and LoadedChannels, so
 * each pair must stay exact inverses. Failures leave a message in lastError_.
 */
#include "records/RecordDatabase.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

Q_LOGGING_CATEGORY(lcRecords, "calorvex.records")

namespace records
{

namespace
{

// A fixed width of 24 characters in UTC with milliseconds, so text order equals time order; the
// ORDER BY clauses on recorded_utc rely on this.
const QString TimeFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"); // sorts as text

QString TimeText(const QDateTime &utc)
{
    return utc.toUTC().toString(TimeFormat);
}

// The fixed layout of TimeFormat read field by field: parsing with a format string costs tens of
// microseconds a value, which a history of thousands of rows would feel.
QDateTime TimeFrom(const QString &text)
{
    // Any other length, such as a value without milliseconds, goes through Qt's ISO parser
    // instead. The fixed layout has year at 0, month at 5, day at 8, hour at 11, minute at 14,
    // second at 17 and milliseconds at 20; the trailing 'Z' is not read.
    if (text.size() != 24)
        return QDateTime::fromString(text, Qt::ISODateWithMs).toUTC();
    auto number = [&](int from, int length) { return QStringView(text).mid(from, length).toInt(); };
    return QDateTime(QDate(number(0, 4), number(5, 2), number(8, 2)),
                     QTime(number(11, 2), number(14, 2), number(17, 2), number(20, 3)), Qt::UTC);
}

QString NextConnectionName()
{
    // QSqlDatabase connections are keyed by name, so each database object gets its own name from
    // one counter for the whole process.
    static QAtomicInteger<int> counter;
    return QStringLiteral("calorvex-records-%1").arg(counter.fetchAndAddRelaxed(1));
}

// LIKE pattern that matches `text` anywhere; '!' escapes the pattern characters.
QString ContainsPattern(const QString &text)
{
    QString p = text;
    // '!' is doubled first, so the escapes added afterwards are not escaped again. Example: "a_1%"
    // becomes "a!_1!%", and the pattern is "%a!_1!%%".
    p.replace(QLatin1String("!"), QLatin1String("!!"))
        .replace(QLatin1String("%"), QLatin1String("!%"))
        .replace(QLatin1String("_"), QLatin1String("!_"));
    return QLatin1Char('%') + p + QLatin1Char('%');
}

} // namespace

namespace
{
// A character of Unicode's private use area, serving as the escape character of the stored text
// form.
const QChar Escape(0xE000);
} // namespace

// Doubles each Escape character and writes a NUL as Escape followed by '0'; LoadedText undoes
// both. Texts containing neither come back unchanged, so stored serials mostly equal the
// originals, and a search filter encoded the same way matches them. Example: "a", NUL, "b" is
// stored as "a", Escape, "0", "b".
QString RecordDatabase::StoredText(const QString &text)
{
    if (text.isNull())
        return QStringLiteral(""); // a null text would be bound as SQL NULL
    if (!text.contains(Escape) && !text.contains(QChar(0)))
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        if (c == Escape)
            out += QString(2, Escape);
        else if (c.unicode() == 0)
            out += Escape + QLatin1Char('0');
        else
            out += c;
    }
    return out;
}

QString RecordDatabase::LoadedText(const QString &stored)
{
    if (!stored.contains(Escape))
        return stored;
    QString out;
    out.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const QChar c = stored.at(i);
        // Escape followed by '0' gives NUL, followed by anything else gives that character, so a
        // doubled Escape yields one. A lone Escape at the very end is kept as it is.
        if (c == Escape && i + 1 < stored.size()) {
            const QChar next = stored.at(++i);
            out += next == QLatin1Char('0') ? QChar(0) : next;
        } else {
            out += c;
        }
    }
    return out;
}

RecordDatabase::RecordDatabase(ConnectionSettings settings, QString connectionName)
    : settings_(std::move(settings)), connectionName_(std::move(connectionName))
{
}

// The handle is dropped before removeDatabase because Qt expects no QSqlDatabase object to refer
// to a connection when it is removed. This also runs for an object that failed to open.
RecordDatabase::~RecordDatabase()
{
    if (db_.isValid())
        db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName_);
}

// Returns null when connecting or migrating fails, with the message in *error when `error` is
// given; the half-made object is destroyed and its connection removed.
std::unique_ptr<RecordDatabase> RecordDatabase::Open(const ConnectionSettings &settings, QString *error)
{
    std::unique_ptr<RecordDatabase> db(new RecordDatabase(settings, NextConnectionName()));
    if (!db->Connect() || !db->Migrate()) {
        if (error)
            *error = db->lastError_;
        return nullptr;
    }
    return db;
}

bool RecordDatabase::Fail(const QString &what, const QSqlError &error)
{
    // Always returns false, so callers can end with return Fail(...). The message is also logged.
    lastError_ = what + QStringLiteral(": ") + error.text();
    qCWarning(lcRecords) << lastError_;
    return false;
}

bool RecordDatabase::Connect()
{
    const bool sqlite = settings_.driver == ConnectionSettings::Driver::SQLite;
    db_ = QSqlDatabase::addDatabase(sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"),
                                    connectionName_);
    // An unavailable driver gives an invalid connection rather than an error from open().
    if (!db_.isValid()) {
        lastError_ = QStringLiteral("Qt SQL driver missing: ") + (sqlite ? "QSQLITE" : "QPSQL");
        return false;
    }
    if (sqlite) {
        const QFileInfo file(settings_.path);
        // The folder holding the database file is created first, since SQLite creates only the
        // file itself.
        if (!QDir().mkpath(file.absolutePath())) {
            lastError_ = QStringLiteral("cannot create folder ") + file.absolutePath();
            return false;
        }
        db_.setDatabaseName(settings_.path);
        // SQLite waits up to 5000 ms for a lock held by another connection before failing.
        db_.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    } else {
        db_.setHostName(settings_.host);
        db_.setPort(settings_.port);
        db_.setDatabaseName(settings_.database);
        db_.setUserName(settings_.user);
        // PostgreSQL's connect_timeout is given in seconds.
        db_.setConnectOptions(QStringLiteral("connect_timeout=%1").arg(settings_.connectTimeoutSeconds));
    }
    if (!db_.open())
        return Fail(QStringLiteral("open"), db_.lastError());
    if (sqlite) {
        // WAL: a killed program leaves every committed record readable; NORMAL syncs at
        // checkpoints, which keeps a record in the millisecond range.
        for (const char *pragma :
             {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
            QSqlQuery q(db_);
            if (!q.exec(QString::fromLatin1(pragma)))
                return Fail(QString::fromLatin1(pragma), q.lastError());
        }
    }
    return true;
}

bool RecordDatabase::Alive()
{
    QSqlQuery q(db_);
    return q.prepare(QStringLiteral("SELECT 1")) && q.exec() && q.next();
}

// ---------------------------------------------------------------- schema

int RecordDatabase::SchemaVersion() const
{
    // A database without the schema_version table counts as version 0, so Migrate runs every step
    // from 1.
    if (!db_.tables().contains(QStringLiteral("schema_version")))
        return 0;
    QSqlQuery q(db_);
    if (!q.prepare(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !q.exec() || !q.next())
        return 0;
    return q.value(0).toInt();
}

bool RecordDatabase::Migrate()
{
    static_assert(CurrentSchemaVersion == 4, "a new schema version needs its step below");
    const int stored = SchemaVersion();
    // A schema newer than this program is refused, leaving the database untouched.
    if (stored > CurrentSchemaVersion) {
        lastError_ = QStringLiteral("the records schema %1 is newer than this program's %2")
                         .arg(stored)
                         .arg(CurrentSchemaVersion);
        return false;
    }
    // Each step runs in its own transaction together with its version update. Example: stored
    // version 2 runs steps 3 and 4; if step 4 fails, only it is rolled back, and the database
    // stays at version 3 for the next open.
    for (int version = stored + 1; version <= CurrentSchemaVersion; ++version) {
        if (!db_.transaction())
            return Fail(QStringLiteral("begin migration"), db_.lastError());
        bool ok = false;
        switch (version) {
        case 1:
            ok = MigrateTo1();
            break;
        case 2:
            ok = MigrateTo2();
            break;
        case 3:
            ok = MigrateTo3();
            break;
        case 4:
            ok = MigrateTo4();
            break;
        }
        if (ok) {
            QSqlQuery q(db_);
            // Updates the single row that MigrateTo1 inserts with version 0.
            ok = q.prepare(QStringLiteral("UPDATE schema_version SET version = ?")) &&
                 (q.addBindValue(version), q.exec());
            if (!ok)
                Fail(QStringLiteral("schema version"), q.lastError());
        }
        // A failing step or version update already has its message; only a failed commit needs its
        // own before the rollback.
        if (!ok || !db_.commit()) {
            if (ok)
                Fail(QStringLiteral("commit migration"), db_.lastError());
            db_.rollback();
            return false;
        }
        qCDebug(lcRecords) << "records schema migrated to" << version;
    }
    return true;
}

namespace
{
// Schema statements carry no values, and PostgreSQL cannot prepare them: they run as they are.
bool Exec(QSqlDatabase &db, const QString &sql, QString *error)
{
    QSqlQuery q(db);
    // Writes into the caller's error slot, here lastError_, with the first 60 characters of the
    // statement; unlike Fail it does not log.
    if (q.exec(sql))
        return true;
    *error = sql.left(60) + QStringLiteral(": ") + q.lastError().text();
    return false;
}
} // namespace

bool RecordDatabase::MigrateTo1()
{
    // schema_version starts at 0; Migrate sets it to 1 once this step succeeds.
    return Exec(db_, QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"), &lastError_) &&
           Exec(db_, QStringLiteral("INSERT INTO schema_version (version) VALUES (0)"), &lastError_) &&
           Exec(db_,
                QStringLiteral("CREATE TABLE records (uuid TEXT PRIMARY KEY, kind TEXT NOT NULL, "
                               "recorded_utc TEXT NOT NULL, operator TEXT NOT NULL, host TEXT NOT NULL, "
                               "program_version TEXT NOT NULL, serial TEXT NOT NULL, payload TEXT NOT NULL)"),
                &lastError_);
}

// The verification index: the history lists verifications without reading their payloads.
bool RecordDatabase::MigrateTo2()
{
    if (!Exec(db_,
              QStringLiteral("CREATE TABLE verifications (uuid TEXT PRIMARY KEY REFERENCES records(uuid), "
                             "serial TEXT NOT NULL, recorded_utc TEXT NOT NULL, passed INTEGER NOT NULL, "
                             "sensor_version TEXT NOT NULL, operator TEXT NOT NULL)"),
              &lastError_) ||
        !Exec(db_,
              QStringLiteral("CREATE INDEX verifications_by_serial ON verifications (serial, recorded_utc)"),
              &lastError_))
        return false;
    // Verifications stored before the index existed are indexed from their payloads.
    QSqlQuery q(db_);
    // Back-fills the index from the verification records already stored.
    if (!q.prepare(QStringLiteral(
            "SELECT uuid, serial, recorded_utc, payload, operator FROM records WHERE kind = ?")))
        return Fail(QStringLiteral("index verifications"), q.lastError());
    q.addBindValue(KindName(RecordKind::Verification));
    if (!q.exec())
        return Fail(QStringLiteral("index verifications"), q.lastError());
    QSqlQuery insert(db_);
    if (!insert.prepare(QStringLiteral("INSERT INTO verifications (uuid, serial, recorded_utc, passed, "
                                       "sensor_version, operator) VALUES (?, ?, ?, ?, ?, ?)")))
        return Fail(QStringLiteral("index verifications"), insert.lastError());
    while (q.next()) {
        StoredRecord s;
        s.kind = RecordKind::Verification;
        // An unreadable payload decodes to an empty object; when AsVerification yields nothing,
        // the row is indexed as failed with an empty sensor version.
        s.payload = QJsonDocument::fromJson(LoadedText(q.value(3).toString()).toUtf8()).object();
        const std::optional<Verification> v = AsVerification(s);
        // The uuid, serial, time and operator are copied in their stored form, so they are neither
        // decoded nor encoded again.
        insert.addBindValue(q.value(0).toString());
        insert.addBindValue(q.value(1).toString());
        insert.addBindValue(q.value(2).toString());
        insert.addBindValue(v && v->model.Passed() ? 1 : 0);
        insert.addBindValue(StoredText(v ? v->sensorVersion : QString()));
        insert.addBindValue(q.value(4).toString());
        if (!insert.exec())
            return Fail(QStringLiteral("index verifications"), insert.lastError());
    }
    return true;
}

QString RecordDatabase::BinaryType() const
{
    // Binary column type: BLOB for SQLite, BYTEA for PostgreSQL.
    return settings_.driver == ConnectionSettings::Driver::SQLite ? QStringLiteral("BLOB")
                                                                  : QStringLiteral("BYTEA");
}

// When a record was sent to the server (empty for records of the server itself), and the
// binary detail that keeps a verification's points and log out of the JSON payload.
bool RecordDatabase::MigrateTo3()
{
    // Existing rows get a NULL sent_utc, so after this step Unsent returns all of them.
    return Exec(db_, QStringLiteral("ALTER TABLE records ADD COLUMN sent_utc TEXT"), &lastError_) &&
           Exec(db_, QStringLiteral("ALTER TABLE records ADD COLUMN detail ") + BinaryType(), &lastError_) &&
           Exec(db_, QStringLiteral("CREATE INDEX records_by_time ON records (recorded_utc)"), &lastError_);
}

// The thermometers that were unstable when a reference point was accepted anyway. Records stored
// before have none: NULL reads back as an empty list.
bool RecordDatabase::MigrateTo4()
{
    return Exec(db_, QStringLiteral("ALTER TABLE records ADD COLUMN unstable_channels TEXT"), &lastError_);
}

QVariant RecordDatabase::StoredChannels(const std::vector<int> &channels)
{
    // An empty list is bound as SQL NULL, which LoadedChannels reads back as an empty list.
    // Example: {3, 7} is stored as "3,7".
    if (channels.empty())
        return QVariant(QMetaType(QMetaType::QString));
    QStringList numbers;
    for (int channel : channels)
        numbers << QString::number(channel);
    return numbers.join(QLatin1Char(','));
}

std::vector<int> RecordDatabase::LoadedChannels(const QVariant &stored)
{
    std::vector<int> out;
    if (stored.isNull())
        return out;
    // Empty parts and parts that are not integers are skipped.
    for (const QString &part : stored.toString().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int channel = part.trimmed().toInt(&ok);
        if (ok)
            out.push_back(channel);
    }
    return out;
}

// ---------------------------------------------------------------- records

bool RecordDatabase::Insert(const StoredRecord &r)
{
    // One transaction covers the record and its index row, so both are stored or neither.
    if (!db_.transaction())
        return Fail(QStringLiteral("begin"), db_.lastError());
    QSqlQuery q(db_);
    // With ON CONFLICT DO NOTHING, inserting a uuid that is already stored leaves the existing row
    // in place and still succeeds.
    bool ok = q.prepare(
        QStringLiteral("INSERT INTO records (uuid, kind, recorded_utc, operator, host, "
                       "program_version, serial, payload, detail, unstable_channels) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                       "ON CONFLICT (uuid) DO NOTHING"));
    if (ok) {
        q.addBindValue(r.meta.uuid);
        q.addBindValue(KindName(r.kind));
        q.addBindValue(TimeText(r.meta.utc));
        q.addBindValue(StoredText(r.meta.operatorName));
        q.addBindValue(StoredText(r.meta.host));
        q.addBindValue(StoredText(r.meta.programVersion));
        q.addBindValue(StoredText(r.serial));
        q.addBindValue(
            StoredText(QString::fromUtf8(QJsonDocument(r.payload).toJson(QJsonDocument::Compact))));
        // An empty detail is bound as a null byte array, which is stored as NULL.
        q.addBindValue(r.detail.isEmpty() ? QVariant(QMetaType(QMetaType::QByteArray)) : QVariant(r.detail));
        q.addBindValue(StoredChannels(r.unstableChannels));
        ok = q.exec();
    }
    if (!ok)
        Fail(QStringLiteral("insert record"), q.lastError());
    if (ok && r.kind == RecordKind::Verification) {
        QSqlQuery v(db_);
        ok = v.prepare(QStringLiteral("INSERT INTO verifications (uuid, serial, recorded_utc, passed, "
                                      "sensor_version, operator) VALUES (?, ?, ?, ?, ?, ?) "
                                      "ON CONFLICT (uuid) DO NOTHING"));
        if (ok) {
            v.addBindValue(r.meta.uuid);
            v.addBindValue(StoredText(r.serial));
            v.addBindValue(TimeText(r.meta.utc));
            // A verification without a pass result is indexed as failed.
            v.addBindValue(r.passed.value_or(false) ? 1 : 0);
            v.addBindValue(StoredText(r.sensorVersion));
            v.addBindValue(StoredText(r.meta.operatorName));
            ok = v.exec();
        }
        if (!ok)
            Fail(QStringLiteral("insert verification"), v.lastError());
    }
    if (ok && !db_.commit())
        ok = Fail(QStringLiteral("commit"), db_.lastError());
    // Rolls back on any failure, including a failed commit.
    if (!ok)
        db_.rollback();
    return ok;
}

std::vector<StoredRecord> RecordDatabase::Select(const QString &where, const QVariantList &values)
{
    std::vector<StoredRecord> out;
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    // `where` is appended after the join, so it may hold a WHERE and an ORDER BY clause; `values`
    // are bound in placeholder order. The LEFT JOIN gives NULL passed and sensor_version for
    // records that are not verifications.
    if (!q.prepare(
            QStringLiteral("SELECT r.uuid, r.kind, r.recorded_utc, r.operator, r.host, r.program_version, "
                           "r.serial, r.payload, v.passed, v.sensor_version, r.detail, r.unstable_channels "
                           "FROM records r "
                           "LEFT JOIN verifications v ON v.uuid = r.uuid ") +
            where)) {
        Fail(QStringLiteral("select"), q.lastError());
        return out;
    }
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        Fail(QStringLiteral("select"), q.lastError());
        return out;
    }
    while (q.next()) {
        StoredRecord s;
        s.meta.uuid = q.value(0).toString();
        const std::optional<RecordKind> kind = KindFromName(q.value(1).toString());
        if (!kind)
            continue; // a kind of a newer program
        s.kind = *kind;
        s.meta.utc = TimeFrom(q.value(2).toString());
        s.meta.operatorName = LoadedText(q.value(3).toString());
        s.meta.host = LoadedText(q.value(4).toString());
        s.meta.programVersion = LoadedText(q.value(5).toString());
        s.serial = LoadedText(q.value(6).toString());
        s.payload = QJsonDocument::fromJson(LoadedText(q.value(7).toString()).toUtf8()).object();
        s.detail = q.value(10).toByteArray();
        s.unstableChannels = LoadedChannels(q.value(11));
        // passed and sensorVersion are set only when the record has an index row.
        if (!q.value(8).isNull()) {
            s.passed = q.value(8).toInt() != 0;
            s.sensorVersion = LoadedText(q.value(9).toString());
        }
        out.push_back(std::move(s));
    }
    return out;
}

std::optional<StoredRecord> RecordDatabase::Read(const QString &uuid)
{
    std::vector<StoredRecord> found = Select(QStringLiteral("WHERE r.uuid = ?"), {uuid});
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

std::vector<StoredRecord> RecordDatabase::All()
{
    // The uuid breaks ties between equal times, so the order is the same on every read.
    return Select(QStringLiteral("ORDER BY r.recorded_utc, r.uuid"), {});
}

std::vector<StoredRecord> RecordDatabase::Unsent()
{
    return Select(QStringLiteral("WHERE r.sent_utc IS NULL ORDER BY r.recorded_utc, r.uuid"), {});
}

bool RecordDatabase::MarkSent(const QString &uuid, const QDateTime &utc)
{
    QSqlQuery q(db_);
    if (!q.prepare(QStringLiteral("UPDATE records SET sent_utc = ? WHERE uuid = ?")))
        return Fail(QStringLiteral("mark sent"), q.lastError());
    q.addBindValue(TimeText(utc));
    q.addBindValue(uuid);
    // Succeeds even when no row has that uuid, since the update itself does not fail.
    return q.exec() || Fail(QStringLiteral("mark sent"), q.lastError());
}

std::vector<VerificationSummary> RecordDatabase::Verifications(const HistoryFilter &filter)
{
    std::vector<VerificationSummary> out;
    // The index alone: listing never touches the records and their bulky payloads.
    QString sql =
        QStringLiteral("SELECT v.uuid, v.serial, v.recorded_utc, v.passed, v.sensor_version, v.operator "
                       "FROM verifications v WHERE 1 = 1");
    QVariantList values;
    if (!filter.serialContains.isEmpty()) {
        sql += QStringLiteral(" AND v.serial LIKE ? ESCAPE '!'");
        // The filter goes through StoredText first, so it matches the stored form of the serials,
        // and is then escaped for LIKE.
        values << ContainsPattern(StoredText(filter.serialContains));
    }
    if (filter.passed) {
        sql += QStringLiteral(" AND v.passed = ?");
        values << (*filter.passed ? 1 : 0);
    }
    // Grouped by serial, newest verification first within each serial, with the uuid breaking
    // ties.
    sql += QStringLiteral(" ORDER BY v.serial, v.recorded_utc DESC, v.uuid");
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        Fail(QStringLiteral("history"), q.lastError());
        return out;
    }
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        Fail(QStringLiteral("history"), q.lastError());
        return out;
    }
    while (q.next())
        out.push_back({q.value(0).toString(), LoadedText(q.value(1).toString()),
                       TimeFrom(q.value(2).toString()), q.value(3).toInt() != 0,
                       LoadedText(q.value(4).toString()), LoadedText(q.value(5).toString())});
    return out;
}

} // namespace records
