#pragma once
// One connection to a records database, SQLite file or PostgreSQL server, through Qt SQL. The
// schema is the same on both: a version table, the records (one row each, the payload as JSON)
// and a verification index the history lists from. Opening walks the numbered forward
// migrations from the stored version to the current one, each step in a transaction of its own.
//
// Every value reaches the database as a bound parameter of a prepared statement. Texts are stored
// verbatim except for NUL, which PostgreSQL refuses in text: it is written as U+E000 followed by
// "0", and a U+E000 of the text itself is doubled (a private-use character, so the texts this
// program meets are stored unchanged and both databases hold the same rows).
//
// A record is written in one transaction, and writing a UUID that is already there changes
// nothing, so copying records from one database to another can be repeated safely.
//
// The object belongs to the thread that opened it (Qt SQL connections are per thread).
#include "records/Records.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

namespace records
{

struct ConnectionSettings {
    enum class Driver { SQLite, PostgreSQL };
    Driver driver = Driver::SQLite;
    QString path; // SQLite: the database file (its folder is created)
    QString host; // PostgreSQL: host name, or the folder of its Unix socket
    int port = 5432;
    QString database;
    QString user; // the password comes from PGPASSWORD or ~/.pgpass, through libpq
    int connectTimeoutSeconds = 3;

    static ConnectionSettings SqliteFile(const QString &path)
    {
        ConnectionSettings s;
        s.path = path;
        return s;
    }
};

// A verification as the history lists it.
struct VerificationSummary {
    QString uuid;
    QString serial;
    QDateTime utc;
    bool passed = false;
    QString sensorVersion;
    QString operatorName;
};

struct HistoryFilter {
    QString serialContains;     // empty: every serial
    std::optional<bool> passed; // empty: either verdict
};

class RecordDatabase
{
public:
    static constexpr int CurrentSchemaVersion = 4;

    ~RecordDatabase();
    RecordDatabase(const RecordDatabase &) = delete;
    RecordDatabase &operator=(const RecordDatabase &) = delete;

    // Connects and brings the schema up to date. Nothing, with the reason in *error, when the
    // database cannot be reached or its schema is newer than this program knows.
    static std::unique_ptr<RecordDatabase> Open(const ConnectionSettings &settings, QString *error = nullptr);

    int SchemaVersion() const;
    const ConnectionSettings &Settings() const { return settings_; }
    QString LastError() const { return lastError_; }

    // Writes one record in one transaction; true also when its UUID was already stored.
    bool Insert(const StoredRecord &record);
    std::optional<StoredRecord> Read(const QString &uuid);
    // Every record, oldest first (ties by UUID).
    std::vector<StoredRecord> All();

    // Verifications by serial, newest first within a serial.
    std::vector<VerificationSummary> Verifications(const HistoryFilter &filter = {});

    // Records not yet sent to a server, oldest first, and marking them sent.
    std::vector<StoredRecord> Unsent();
    bool MarkSent(const QString &uuid, const QDateTime &utc);

    // Whether the connection still answers (a trivial query).
    bool Alive();

    // How texts are kept in the database and read back.
    static QString StoredText(const QString &text);
    static QString LoadedText(const QString &stored);
    // Channel numbers as the unstable_channels column keeps them: "2,5", and NULL for none.
    static QVariant StoredChannels(const std::vector<int> &channels);
    static std::vector<int> LoadedChannels(const QVariant &stored);

private:
    RecordDatabase(ConnectionSettings settings, QString connectionName);
    bool Connect();
    bool Migrate();
    bool MigrateTo1();
    bool MigrateTo2();
    bool MigrateTo3();
    bool MigrateTo4();
    QString BinaryType() const;
    std::vector<StoredRecord> Select(const QString &where, const QVariantList &values);
    bool Fail(const QString &what, const class QSqlError &error);

    ConnectionSettings settings_;
    QString connectionName_;
    QSqlDatabase db_;
    QString lastError_;
};

} // namespace records
