// The records layer on a real SQLite file: the shared contract, the WAL journal, a writer killed
// in the middle of its work, and the store falling back to the local file when the configured
// server cannot be reached.
#include "RecordSamples.h"
#include "RecordsBackend.h"
#include "records/RecordStore.h"
#include "records/RecordsSettings.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

namespace records::testing
{

namespace
{

// Every Fresh gives a path in its own numbered subfolder of one temporary folder
// (db1/records.sqlite, db2/…). The folder is only named here; Open or Load creates it, and the
// whole tree goes away with the backend.
class SqliteBackend : public Backend
{
public:
    QString Name() const override { return QStringLiteral("SQLite"); }
    ConnectionSettings Fresh() override
    {
        ConnectionSettings s;
        s.driver = ConnectionSettings::Driver::SQLite;
        s.path = dir_.filePath(QStringLiteral("db%1/records.sqlite").arg(++count_));
        return s;
    }
    bool Load(const ConnectionSettings &database, const QString &sqlFile, QString *error) override
    {
        // The fixture connection opens the file directly, and SQLite does not create missing
        // folders.
        QDir().mkpath(QFileInfo(database.path).absolutePath());
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
            db.setDatabaseName(database.path);
            ok = db.open() && RunSqlFile(db, sqlFile, error);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
        return ok;
    }

private:
    QTemporaryDir dir_;
    int count_ = 0;
};

} // namespace

// SQLite needs no server, so this always returns a backend and never sets a reason.
std::unique_ptr<Backend> MakeBackend(QString *)
{
    return std::make_unique<SqliteBackend>();
}

namespace
{

TEST(SqliteRecords, FileIsInWalModeInItsDataFolder)
{
    QTemporaryDir dir;
    // Neither folder exists yet; Open must create them.
    const QString path = dir.filePath(QStringLiteral("deep/er/records.sqlite"));
    auto db = RecordDatabase::Open(ConnectionSettings::SqliteFile(path));
    ASSERT_TRUE(db);
    // The insert makes sure the file has really been written before it is inspected.
    ASSERT_TRUE(db->Insert(ToStored(SampleMeta(), SampleFile())));
    QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("wal-check"));
    raw.setDatabaseName(path);
    ASSERT_TRUE(raw.open());
    {
        QSqlQuery q(raw);
        // WAL mode is stored in the database file, so a separate new connection also reports
        // "wal".
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("wal"));
    }
    raw.close();
    // The handle is emptied before removeDatabase, since Qt warns when a connection is removed
    // while a handle to it is still alive.
    raw = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("wal-check"));
}

TEST(SqliteRecords, DefaultPathFollowsXdgDataHome)
{
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/srv/lab/data");
    // An absolute XDG_DATA_HOME is used as the data folder.
    EXPECT_EQ(DefaultDatabasePath(), QStringLiteral("/srv/lab/data/CalorvexQ24/records.sqlite"));
    // A relative value is ignored, so the path falls back to the home folder's .local/share.
    qputenv("XDG_DATA_HOME", "relative/not/used");
    EXPECT_EQ(DefaultDatabasePath(),
              QDir::homePath() + QStringLiteral("/.local/share/CalorvexQ24/records.sqlite"));
    // EXPECT does not leave the test, so the saved value is restored even when a check fails.
    qputenv("XDG_DATA_HOME", saved);
}

TEST(SqliteRecords, SettingsSectionChoosesTheServer)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("DUzozidQ24.ini"));
    platform::TIniFile file(ini);
    // An empty ini file gives no server, and the local path is the default passed in.
    const StoreSettings none = ReadStoreSettings(file, QStringLiteral("/x/records.sqlite"));
    EXPECT_FALSE(none.server);
    EXPECT_EQ(none.local.path, QStringLiteral("/x/records.sqlite"));

    file.WriteString(RecordsSection, QStringLiteral("Driver"), QStringLiteral("QPSQL"));
    file.WriteString(RecordsSection, QStringLiteral("Host"), QStringLiteral("db.lab"));
    // The port is stored as text and read back as the number 6543.
    file.WriteString(RecordsSection, QStringLiteral("Port"), QStringLiteral("6543"));
    file.WriteString(RecordsSection, QStringLiteral("Database"), QStringLiteral("q24"));
    file.WriteString(RecordsSection, QStringLiteral("User"), QStringLiteral("metrolog"));
    file.WriteString(RecordsSection, QStringLiteral("Password"), QStringLiteral("never-read"));
    const StoreSettings pg = ReadStoreSettings(file, QStringLiteral("/x/records.sqlite"));
    ASSERT_TRUE(pg.server);
    EXPECT_EQ(pg.server->driver, ConnectionSettings::Driver::PostgreSQL);
    EXPECT_EQ(pg.server->host, QStringLiteral("db.lab"));
    EXPECT_EQ(pg.server->port, 6543);
    EXPECT_EQ(pg.server->database, QStringLiteral("q24"));
    EXPECT_EQ(pg.server->user, QStringLiteral("metrolog"));
}

// A writer process commits records one by one and names each after its commit; killed with
// SIGKILL in the middle, it leaves a file that passes the integrity check and holds every record
// it named.
TEST(SqliteRecords, KilledWriterLeavesEveryCommittedRecord)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("records.sqlite"));
    QProcess writer;
    writer.setProgram(QStringLiteral(CALORVEX_RECORDS_WRITER));
    writer.setArguments({path});
    // Only standard error goes to the console; standard output stays readable here for the printed
    // uuids.
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start();
    ASSERT_TRUE(writer.waitForStarted(30000));
    QStringList committed;
    QByteArray pending;
    // Each line is a uuid the writer printed after its commit. The loop waits until at least 25
    // have arrived, allowing 60 seconds for each read.
    while (committed.size() < 25) {
        ASSERT_TRUE(writer.waitForReadyRead(60000)) << "the writer stopped early";
        pending += writer.readAllStandardOutput();
        // Only complete lines are taken; a partial line stays in pending until its newline comes.
        while (pending.contains('\n')) {
            const qsizetype end = pending.indexOf('\n');
            committed << QString::fromLatin1(pending.left(end));
            pending.remove(0, end + 1);
        }
    }
    ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
    ASSERT_TRUE(writer.waitForFinished(30000));
    EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);
    // An empty remainder trims to an empty string, and the length check below skips it too.
    committed << QString::fromLatin1(pending.trimmed()); // a name cut short is no record: skipped below
    {
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("integrity"));
        raw.setDatabaseName(path);
        ASSERT_TRUE(raw.open());
        QSqlQuery q(raw);
        // The integrity check returns a single row reading "ok" when the file is sound.
        ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("ok"));
        // The statement is released before the connection closes.
        q.finish();
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("integrity"));

    auto db = RecordDatabase::Open(ConnectionSettings::SqliteFile(path));
    ASSERT_TRUE(db);
    for (const QString &uuid : committed) {
        // A uuid in text form is 36 characters (32 hex digits and four dashes), so anything
        // shorter was cut by the kill.
        if (uuid.size() != 36)
            continue;
        const std::optional<StoredRecord> s = db->Read(uuid);
        ASSERT_TRUE(s) << uuid.toStdString();
        EXPECT_TRUE(AsVerification(*s));
    }
    // There may be more than 25, since the writer can commit again after the last read and before
    // the kill.
    EXPECT_GE(db->Verifications().size(), 25u);
}

// ---------------------------------------------------------------- the store

struct FakeClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    // The lambda captures this, so the FakeClock must outlive the store that holds the lambda.
    // Changing now changes what the store sees.
    RecordStore::Clock Get()
    {
        return [this] { return now; };
    }
};

StoreSettings UnreachableServer(const QTemporaryDir &dir)
{
    StoreSettings s;
    s.local = ConnectionSettings::SqliteFile(dir.filePath(QStringLiteral("local.sqlite")));
    ConnectionSettings server;
    server.driver = ConnectionSettings::Driver::PostgreSQL;
    // With a folder path as host the client looks for a socket file in that folder, and none
    // exists there. So the connection fails without touching the network.
    server.host = dir.filePath(QStringLiteral("no-server-here")); // a socket folder with no socket
    server.database = QStringLiteral("calorvex");
    server.user = QStringLiteral("nobody");
    s.server = server;
    return s;
}

TEST(RecordStore, WithoutServerWritesTheLocalFile)
{
    QTemporaryDir dir;
    // Without a server the store reports NotConfigured, writes go to the local file, and Sync has
    // nothing to send.
    RecordStore store(
        {ConnectionSettings::SqliteFile(dir.filePath(QStringLiteral("r.sqlite"))), std::nullopt});
    store.Open();
    EXPECT_EQ(store.State(), RecordStore::ServerState::NotConfigured);
    EXPECT_EQ(store.Write(ToStored(SampleMeta(), SampleVerification())), RecordStore::Where::Local);
    EXPECT_EQ(store.HistoryDatabase()->Verifications().size(), 1u);
    EXPECT_EQ(store.Sync().sent, 0);
}

TEST(RecordStore, UnreachableServerFallsBackToTheLocalFileAndSaysSo)
{
    QTemporaryDir dir;
    FakeClock clock;
    RecordStore store(UnreachableServer(dir), clock.Get());
    std::vector<RecordStore::ServerState> told;
    store.OnServerState = [&](RecordStore::ServerState s) { told.push_back(s); };
    store.Open();
    // Open already finds the server unreachable, announces Offline once and keeps the reason in
    // LastError.
    EXPECT_EQ(store.State(), RecordStore::ServerState::Offline);
    EXPECT_EQ(told, std::vector<RecordStore::ServerState>{RecordStore::ServerState::Offline});
    EXPECT_FALSE(store.LastError().isEmpty());

    for (int i = 0; i < 3; ++i) {
        clock.now += std::chrono::seconds(40); // each write may try the server again
        EXPECT_EQ(store.Write(ToStored(SampleMeta(), SampleVerification())), RecordStore::Where::Local);
    }
    // While offline, the history is read from the local file itself.
    EXPECT_EQ(store.HistoryDatabase(), store.Local());
    EXPECT_EQ(store.Local()->Unsent().size(), 3u);
    // The sync cannot reach the server, so all three records stay unsent.
    const RecordStore::SyncResult sync = store.Sync();
    EXPECT_FALSE(sync.serverReached);
    EXPECT_EQ(sync.sent, 0);
    EXPECT_EQ(sync.left, 3);
    EXPECT_EQ(told.size(), 1u); // told once, not at every record
}

TEST(RecordStore, UnwritableLocalFolderIsReportedAsNowhere)
{
    // Permission bits do not stop root, so the test could not fail as intended.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    QTemporaryDir dir;
    // With the folder's write permission removed, the store cannot create "sub" or the file inside
    // it.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    RecordStore store(
        {ConnectionSettings::SqliteFile(dir.filePath(QStringLiteral("sub/r.sqlite"))), std::nullopt});
    store.Open();
    // The write lands nowhere, and the store keeps the reason.
    EXPECT_EQ(store.Write(ToStored(SampleMeta(), SampleFile())), RecordStore::Where::Nowhere);
    EXPECT_FALSE(store.LastError().isEmpty());
    // Write permission is restored so QTemporaryDir can delete the folder; no ASSERT comes before
    // this line, so it is always reached.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace
} // namespace records::testing
