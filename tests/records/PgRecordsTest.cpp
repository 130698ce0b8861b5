// The records layer on a real PostgreSQL server: the shared contract, and a server that stops in
// the middle of a session. scripts/test starts the server in a temporary folder and passes
// CALORVEX_PG_SOCKET (its socket folder), CALORVEX_PG_USER and CALORVEX_PG_CONTROL (a command
// taking "stop" or "start" and the socket folder); without the socket folder every test here is skipped.
#include "RecordSamples.h"
#include "RecordsBackend.h"
#include "records/RecordStore.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

namespace records::testing
{

namespace
{

// Only whether this variable is empty decides if the PostgreSQL tests run. Its value becomes the
// connection host, and a host that is a folder path makes the PostgreSQL client connect through
// the Unix socket in that folder instead of TCP.
const char *const SocketVariable = "CALORVEX_PG_SOCKET";

// The port falls back to 5432 when the port variable is unset or not a number, because
// qEnvironmentVariableIntValue returns 0 in both cases. Over a socket the port still matters: it
// names the socket file in the folder. The user also falls back to a fixed name.
ConnectionSettings ServerDatabase(const QString &database)
{
    ConnectionSettings s;
    s.driver = ConnectionSettings::Driver::PostgreSQL;
    s.host = qEnvironmentVariable(SocketVariable);
    s.port = qEnvironmentVariableIntValue("CALORVEX_PG_PORT");
    if (s.port == 0)
        s.port = 5432;
    s.user = qEnvironmentVariable("CALORVEX_PG_USER", QStringLiteral("calorvex"));
    s.database = database;
    return s;
}

// Runs statements on the server's maintenance database (CREATE DATABASE cannot be prepared
// inside a transaction; the names are made here, never typed).
bool Maintenance(const QStringList &statements, QString *error)
{
    bool ok = true;
    {
        // It connects to the "postgres" database because a database cannot be created or dropped
        // over a connection to itself.
        const ConnectionSettings s = ServerDatabase(QStringLiteral("postgres"));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("maintenance"));
        db.setHostName(s.host);
        db.setPort(s.port);
        db.setUserName(s.user);
        db.setDatabaseName(s.database);
        // If the open fails, ok stays false, so the loop below breaks on its first pass and no
        // statement runs.
        ok = db.open();
        if (!ok && error)
            *error = db.lastError().text();
        // Statements run in order and the first failure stops the rest, so *error describes only
        // that statement. An empty list just opens and closes, and the result says whether the
        // server was reachable.
        for (const QString &sql : statements) {
            if (!ok)
                break;
            QSqlQuery q(db);
            ok = q.exec(sql);
            if (!ok && error)
                *error = sql + QStringLiteral(": ") + q.lastError().text();
        }
        db.close();
    }
    // The block above destroys the QSqlDatabase and QSqlQuery objects first. Qt warns if a
    // connection is removed while handles to it still exist.
    QSqlDatabase::removeDatabase(QStringLiteral("maintenance"));
    return ok;
}

// Gives every call of Fresh a database of its own on the server and drops all of them when the
// backend is destroyed, so tests never see each other's records.
class PgBackend : public Backend
{
public:
    // WITH (FORCE) ends sessions still connected to a database so the drop can proceed. Errors are
    // ignored because no error pointer is passed.
    ~PgBackend() override
    {
        QStringList drops;
        for (const QString &name : created_)
            drops << QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name);
        Maintenance(drops, nullptr);
    }
    QString Name() const override { return QStringLiteral("PostgreSQL"); }
    ConnectionSettings Fresh() override
    {
        // Id128 gives 32 hex digits with no braces or dashes. The first 16 are appended to
        // "records_", giving a 24-character name that is a valid unquoted identifier and can be
        // put into the statement without quoting.
        const QString name = QStringLiteral("records_") + QUuid::createUuid().toString(QUuid::Id128).left(16);
        QString error;
        // EXPECT is used here because ASSERT cannot be used in a function that returns a value. If
        // creation fails, the test goes on with settings for a missing database, and its later
        // opens fail.
        EXPECT_TRUE(Maintenance({QStringLiteral("CREATE DATABASE %1").arg(name)}, &error))
            << error.toStdString();
        // The name is kept even if creation failed; DROP DATABASE IF EXISTS in the destructor
        // accepts a name that was never created.
        created_ << name;
        return ServerDatabase(name);
    }
    bool Load(const ConnectionSettings &database, const QString &sqlFile, QString *error) override
    {
        bool ok = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("fixture"));
            db.setHostName(database.host);
            db.setPort(database.port);
            db.setUserName(database.user);
            db.setDatabaseName(database.database);
            // RunSqlFile runs only if the open succeeded, thanks to the short-circuit of &&. The
            // separate "fixture" connection leaves any connection held by the code under test
            // untouched.
            ok = db.open() && RunSqlFile(db, sqlFile, error);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
        return ok;
    }

private:
    QStringList created_;
};

} // namespace

// Both the contract fixture and the server-stop test call this. A null result makes them skip,
// with *why as the reason shown.
std::unique_ptr<Backend> MakeBackend(QString *why)
{
    if (qEnvironmentVariableIsEmpty(SocketVariable)) {
        *why = QStringLiteral("CALORVEX_PG_SOCKET is not set: no PostgreSQL server to test against "
                              "(scripts/test starts one and sets it)");
        return nullptr;
    }
    return std::make_unique<PgBackend>();
}

namespace
{

// Stops the test server and starts it again when the test ends, whatever happens in between.
class ServerControl
{
public:
    // Only checks that the control command is named; the test skips without it.
    static bool Available() { return !qEnvironmentVariableIsEmpty("CALORVEX_PG_CONTROL"); }
    // The assignment inside the && yields true, so the result is Run's. Because && short-circuits,
    // stopped_ is set only when the stop command succeeded.
    bool Stop() { return Run(QStringLiteral("stop")) && (stopped_ = true); }
    // After a failed start stopped_ stays true, so the destructor tries once more.
    bool Start()
    {
        const bool ok = Run(QStringLiteral("start"));
        stopped_ = !ok;
        return ok;
    }
    // This runs even when an ASSERT leaves the test early, so later tests in the same run find the
    // server up again.
    ~ServerControl()
    {
        if (stopped_)
            Run(QStringLiteral("start"));
    }

private:
    // Success needs the command to finish within 120 seconds, exit normally and return code 0. A
    // command that cannot start makes waitForFinished return false. Its output goes straight to
    // the test's console.
    static bool Run(const QString &action)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(qEnvironmentVariable("CALORVEX_PG_CONTROL"), {action, qEnvironmentVariable(SocketVariable)});
        return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    bool stopped_ = false;
};

TEST(PgRecordStore, StoppedServerSendsRecordsLocallyAndSyncMovesEachOnce)
{
    QString why;
    std::unique_ptr<Backend> backend = MakeBackend(&why);
    if (!backend)
        GTEST_SKIP() << why.toStdString();
    if (!ServerControl::Available())
        GTEST_SKIP() << "CALORVEX_PG_CONTROL is not set: the server cannot be stopped from here";

    QTemporaryDir dir;
    StoreSettings settings;
    settings.local = ConnectionSettings::SqliteFile(dir.filePath(QStringLiteral("local.sqlite")));
    settings.server = backend->Fresh();
    // The store reads time only through the lambda below. Moving `now` forward makes time pass for
    // the store without the test sleeping.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    RecordStore store(settings, [&] { return now; });
    std::vector<RecordStore::ServerState> told;
    // Each state change the store announces is recorded: Online at open, Offline once the server
    // is gone, Online again after the sync.
    store.OnServerState = [&](RecordStore::ServerState s) { told.push_back(s); };
    store.Open();
    ASSERT_EQ(store.State(), RecordStore::ServerState::Online) << store.LastError().toStdString();

    const StoredRecord before = ToStored(SampleMeta(), SampleModule());
    // This record reaches the server directly; it is the "+ 1" in the counts below.
    ASSERT_EQ(store.Write(before), RecordStore::Where::Server);

    ServerControl server;
    ASSERT_TRUE(server.Stop());
    std::vector<StoredRecord> during;
    // The second serial carries a quote, a semicolon and a comment marker through the send path.
    // With the rejected reference point this makes three records written while the server is down.
    for (const QString &serial : {QStringLiteral("04711"), QStringLiteral("0'4711; --")})
        during.push_back(ToStored(SampleMeta(), SampleVerification(serial)));
    during.push_back(ToStored(SampleMeta(), SampleReference(false)));
    for (const StoredRecord &r : during) {
        now += std::chrono::seconds(40);
        EXPECT_EQ(store.Write(r), RecordStore::Where::Local);
    }
    EXPECT_EQ(store.State(), RecordStore::ServerState::Offline);
    // All three are waiting in the local file as unsent.
    EXPECT_EQ(store.Local()->Unsent().size(), during.size());

    ASSERT_TRUE(server.Start());
    // The sync after the restart must send all three and leave none.
    const RecordStore::SyncResult first = store.Sync();
    EXPECT_TRUE(first.serverReached);
    EXPECT_EQ(first.sent, static_cast<int>(during.size()));
    EXPECT_EQ(first.left, 0);
    EXPECT_EQ(store.State(), RecordStore::ServerState::Online);
    EXPECT_EQ(told, (std::vector<RecordStore::ServerState>{RecordStore::ServerState::Online,
                                                           RecordStore::ServerState::Offline,
                                                           RecordStore::ServerState::Online}));
    // A second sync finds nothing to send; the server holds each record once.
    EXPECT_EQ(store.Sync().sent, 0);
    // Opens the server database directly, bypassing the store, to check what actually arrived.
    auto check = RecordDatabase::Open(*settings.server);
    ASSERT_TRUE(check);
    const std::vector<StoredRecord> all = check->All();
    // Three sent by the sync plus the one written while online gives four.
    ASSERT_EQ(all.size(), during.size() + 1);
    for (const StoredRecord &r : during) {
        const std::optional<StoredRecord> s = check->Read(r.meta.uuid);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->meta, r.meta);
        EXPECT_EQ(s->serial, r.serial);
    }
    // Only the two verifications in `during` count here; the module and reference records are of
    // other kinds.
    EXPECT_EQ(check->Verifications().size(), 2u);

    // Marks lost locally (a crash between insert and mark): sending again changes nothing.
    auto local = RecordDatabase::Open(settings.local);
    ASSERT_TRUE(local);
    for (const StoredRecord &r : local->All())
        ASSERT_TRUE(check->Insert(r));
    EXPECT_EQ(check->All().size(), during.size() + 1);
}

} // namespace
} // namespace records::testing
