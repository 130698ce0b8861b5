// What every records database must do, SQLite file or PostgreSQL server alike; each test
// program provides its backend through MakeBackend().
#include "RecordSamples.h"
#include "RecordsBackend.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace records::testing
{

// Reads the file as UTF-8 and removes every line that starts with "--" at column 0. It then splits
// at ";" followed by a newline and runs each trimmed piece in order, stopping at the first
// failure. For example, "CREATE TABLE a(x);\n-- note\nINSERT INTO a VALUES(1);\n" runs two
// statements, and a last statement without ";\n" after it still runs as the remainder.
bool RunSqlFile(QSqlDatabase &db, const QString &sqlFile, QString *error)
{
    QFile file(sqlFile);
    // *error is written without a check, so callers must pass a valid pointer.
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    lines.removeIf([](const QString &line) { return line.startsWith(QLatin1String("--")); });
    const QString text = lines.join(QLatin1Char('\n'));
    // A ";" inside a line does not split, so a statement may span lines or hold semicolons that
    // are not at a line end.
    for (const QString &statement : text.split(QStringLiteral(";\n"), Qt::SkipEmptyParts)) {
        const QString sql = statement.trimmed();
        // SkipEmptyParts only drops pieces that are fully empty; this catches pieces made only of
        // whitespace.
        if (sql.isEmpty())
            continue;
        QSqlQuery q(db);
        if (!q.exec(sql)) {
            *error = sql.left(80) + QStringLiteral(": ") + q.lastError().text();
            return false;
        }
    }
    return true;
}

namespace
{

// Each test gets its backend in SetUp; when MakeBackend returns null, GTEST_SKIP there skips the
// test body. settings_ remembers the last fresh database so that Reopen opens the same one.
class RecordsContract : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        backend_ = MakeBackend(&why);
        if (!backend_)
            GTEST_SKIP() << why.toStdString();
    }

    std::unique_ptr<RecordDatabase> OpenFresh()
    {
        settings_ = backend_->Fresh();
        // The new settings are stored before opening, so later Reopen calls reach this same
        // database.
        return Reopen();
    }
    // Opens a new RecordDatabase on settings_ and returns null on failure. It uses EXPECT, so the
    // caller must ASSERT on the result.
    std::unique_ptr<RecordDatabase> Reopen()
    {
        QString error;
        auto db = RecordDatabase::Open(settings_, &error);
        EXPECT_TRUE(db) << error.toStdString();
        return db;
    }

    std::unique_ptr<Backend> backend_;
    ConnectionSettings settings_;
};

TEST_F(RecordsContract, EachKindIsReadBackEqual)
{
    auto db = OpenFresh();
    ASSERT_TRUE(db);
    // Six separate metadata values give six records, each with its own uuid to read back by.
    const RecordMeta m1 = SampleMeta(), m2 = SampleMeta(), m3 = SampleMeta(), m4 = SampleMeta(),
                     m5 = SampleMeta(), m6 = SampleMeta();
    ASSERT_TRUE(db->Insert(ToStored(m1, SampleModule()))) << db->LastError().toStdString();
    ASSERT_TRUE(db->Insert(ToStored(m2, SampleReference(true, {2, 5}))));
    ASSERT_TRUE(db->Insert(ToStored(m3, SampleReference(false))));
    ASSERT_TRUE(db->Insert(ToStored(m4, SampleCoefficients())));
    ASSERT_TRUE(db->Insert(ToStored(m5, SampleVerification()))) << db->LastError().toStdString();
    ASSERT_TRUE(db->Insert(ToStored(m6, SampleFile())));

    // The old object is destroyed before the new one opens, so the read goes through a new
    // connection.
    db.reset(); // read through a new connection: nothing comes from a cache
    db = Reopen();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->All().size(), 6u);

    // Returns an empty StoredRecord when the uuid is missing, so the checks below fail instead of
    // dereferencing an empty optional.
    auto read = [&](const RecordMeta &m) {
        std::optional<StoredRecord> s = db->Read(m.uuid);
        EXPECT_TRUE(s) << m.uuid.toStdString();
        if (s) {
            EXPECT_EQ(s->meta, m);
        }
        return s.value_or(StoredRecord{});
    };
    // NaN never equals itself: the erased thermometer is compared by its kind of value.
    const std::optional<ModuleIdentified> module = AsModuleIdentified(read(m1));
    ASSERT_TRUE(module);
    ModuleIdentified expected = SampleModule();
    // The three special values of slot 5 are checked one by one. Slot 5 is then blanked on both
    // sides so the equality below covers the other five slots and every other field.
    EXPECT_TRUE(std::isnan(module->coefficients[5].r0));
    EXPECT_EQ(module->coefficients[5].a, INFINITY);
    EXPECT_EQ(module->coefficients[5].b, -INFINITY);
    ModuleIdentified comparable = *module;
    comparable.coefficients[5] = expected.coefficients[5] = {};
    EXPECT_EQ(comparable, expected);

    EXPECT_EQ(AsReferencePointsWritten(read(m2)), SampleReference(true, {2, 5}));
    EXPECT_EQ(AsReferencePointsWritten(read(m3)), SampleReference(false));
    EXPECT_EQ(AsCoefficientsDetermined(read(m4)), SampleCoefficients());
    const StoredRecord stored = read(m5);
    const std::optional<Verification> verification = AsVerification(stored);
    ASSERT_TRUE(verification);
    EXPECT_TRUE(SameVerification(*verification, SampleVerification()));
    EXPECT_EQ(verification->model.Passed(), SampleModel().Passed());
    // stored.passed is the verdict kept beside the payload for the history, and it must agree with
    // the model's own verdict.
    EXPECT_EQ(stored.passed, SampleModel().Passed());
    EXPECT_EQ(AsFileSaved(read(m6)), SampleFile());
    // A record is of one kind only.
    EXPECT_FALSE(AsVerification(read(m1)));
    EXPECT_FALSE(AsModuleIdentified(read(m6)));
}

TEST_F(RecordsContract, HostileTextsAreStoredAndFoundVerbatim)
{
    auto db = OpenFresh();
    ASSERT_TRUE(db);
    const QStringList texts = HostileTexts();
    std::vector<RecordMeta> metas;
    // Each text becomes a verification (serial, log and operator) and a module record (serial and
    // module name), so the eight texts give sixteen records.
    for (const QString &text : texts) {
        Verification v = SampleVerification(text);
        v.logText = text;
        RecordMeta meta = SampleMeta(text);
        metas.push_back(meta);
        ASSERT_TRUE(db->Insert(ToStored(meta, v))) << db->LastError().toStdString();
        ModuleIdentified module = SampleModule();
        module.serial = text;
        module.modules = {text};
        ASSERT_TRUE(db->Insert(ToStored(SampleMeta(text), module))) << db->LastError().toStdString();
    }
    db = Reopen();
    ASSERT_TRUE(db);
    for (int i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i].left(60).toStdString());
        const std::optional<StoredRecord> s = db->Read(metas[i].uuid);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->meta.operatorName, texts[i]);
        EXPECT_EQ(s->serial, texts[i]);
        const std::optional<Verification> v = AsVerification(*s);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->serial, texts[i]);
        EXPECT_EQ(v->logText, texts[i]);
        // An empty serial filter applies no serial condition (see the history test's case with
        // QString()), so the empty text cannot be found by its serial.
        if (texts[i].isEmpty())
            continue;
        // The history finds it by its own serial, and the pattern signs in it match only themselves.
        bool found = false;
        // Other records whose serial contains this text may match too, so the loop looks for this
        // record's uuid among the results.
        for (const VerificationSummary &summary : db->Verifications({texts[i], std::nullopt}))
            if (summary.uuid == metas[i].uuid) {
                found = true;
                EXPECT_EQ(summary.serial, texts[i]);
                EXPECT_EQ(summary.operatorName, texts[i]);
            }
        EXPECT_TRUE(found);
    }
    // The tables are all still there after the "DROP TABLE" serial.
    EXPECT_EQ(db->All().size(), static_cast<std::size_t>(2 * texts.size()));
    // As a search text "%_!" must match only those literal characters, and only the text at index
    // 4 contains them. If the signs worked as wildcards, more serials would match and the size
    // check would fail.
    const std::vector<VerificationSummary> pattern = db->Verifications({QStringLiteral("%_!"), std::nullopt});
    ASSERT_EQ(pattern.size(), 1u);
    EXPECT_EQ(pattern.front().serial, texts[4]);
}

TEST_F(RecordsContract, SameUuidTwiceKeepsOneRecord)
{
    auto db = OpenFresh();
    ASSERT_TRUE(db);
    const StoredRecord r = ToStored(SampleMeta(), SampleVerification());
    ASSERT_TRUE(db->Insert(r));
    StoredRecord changed = r;
    changed.serial = QStringLiteral("99999");
    // A second insert with the same uuid still reports success. The check below shows that the
    // first row is kept and not updated.
    ASSERT_TRUE(db->Insert(changed));
    ASSERT_EQ(db->All().size(), 1u);
    EXPECT_EQ(db->All().front().serial, r.serial);
    EXPECT_EQ(db->Verifications().size(), 1u);
}

TEST_F(RecordsContract, HistoryFiltersBySerialAndVerdict)
{
    auto db = OpenFresh();
    ASSERT_TRUE(db);
    struct Stored {
        QString serial;
        bool passed;
        QString uuid;
    };
    std::vector<Stored> rows{
        {"04711", false, {}}, {"04711", true, {}}, {"04712", true, {}}, {"14711", false, {}}};
    for (Stored &row : rows) {
        StoredRecord r = ToStored(SampleMeta(), SampleVerification(row.serial));
        // The verdict is set directly on the record, apart from the payload, so the filter is
        // tested on the index column.
        r.passed = row.passed; // the verdict the index keeps, whatever the sample's
        row.uuid = r.meta.uuid;
        ASSERT_TRUE(db->Insert(r));
    }
    auto uuids = [&](const HistoryFilter &f) {
        QStringList out;
        for (const VerificationSummary &s : db->Verifications(f))
            out << s.uuid;
        out.sort();
        return out;
    };
    // Both sides are sorted, so these cases check membership only; order is checked after the
    // loop.
    auto of = [&](std::initializer_list<int> indices) {
        QStringList out;
        for (int i : indices)
            out << rows[i].uuid;
        out.sort();
        return out;
    };
    const struct {
        HistoryFilter filter;
        QStringList expected;
    } cases[] = {
        {{}, of({0, 1, 2, 3})},
        {{QStringLiteral("4711"), std::nullopt}, of({0, 1, 3})},
        {{QStringLiteral("04712"), std::nullopt}, of({2})},
        {{QString(), true}, of({1, 2})},
        {{QStringLiteral("4711"), false}, of({0, 3})},
        {{QStringLiteral("0471_"), std::nullopt}, {}},
        {{QStringLiteral("5"), std::nullopt}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter.serialContains.toStdString());
        EXPECT_EQ(uuids(c.filter), c.expected);
    }
    // Newest first within a serial.
    const std::vector<VerificationSummary> all = db->Verifications();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].serial, "04711");
    // Of the two rows compared here, the first must not be older than the second.
    EXPECT_GE(all[0].utc, all[1].utc);
}

TEST_F(RecordsContract, EmptyDatabaseIsMigratedOnceToTheCurrentSchema)
{
    auto db = OpenFresh();
    ASSERT_TRUE(db);
    // A database opened fresh is created at the current version straight away.
    EXPECT_EQ(db->SchemaVersion(), RecordDatabase::CurrentSchemaVersion);
    ASSERT_TRUE(db->Insert(ToStored(SampleMeta(), SampleFile())));
    // Reopening a database already at the current version must keep its record.
    db = Reopen(); // nothing to migrate: the record stays
    ASSERT_TRUE(db);
    EXPECT_EQ(db->SchemaVersion(), RecordDatabase::CurrentSchemaVersion);
    EXPECT_EQ(db->All().size(), 1u);
}

TEST_F(RecordsContract, FirstSchemaIsMigratedWithItsRecords)
{
    // The database is only created, not opened, so the fixture builds the old schema on an empty
    // database. Reopen then migrates it.
    settings_ = backend_->Fresh();
    QString error;
    ASSERT_TRUE(backend_->Load(settings_, QStringLiteral(CALORVEX_RECORDS_FIXTURES "/schema_v1.sql"), &error))
        << error.toStdString();
    auto db = Reopen();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->SchemaVersion(), RecordDatabase::CurrentSchemaVersion);
    const std::vector<StoredRecord> all = db->All();
    // The fixture holds three records, two of them verifications.
    ASSERT_EQ(all.size(), 3u);
    // The verifications of the old schema are in the history with the verdicts of their payloads.
    const std::vector<VerificationSummary> history = db->Verifications();
    ASSERT_EQ(history.size(), 2u);
    for (const VerificationSummary &s : history) {
        const std::optional<Verification> v = AsVerification(*db->Read(s.uuid));
        ASSERT_TRUE(v);
        // The migration fills the history columns from each verification's payload.
        EXPECT_EQ(s.passed, v->model.Passed());
        EXPECT_EQ(s.serial, v->serial);
        EXPECT_EQ(s.sensorVersion, v->sensorVersion);
    }
    // One verification passed and one failed, so a migration that wrote the same verdict for every
    // row would fail here.
    EXPECT_NE(history[0].passed, history[1].passed);
    // Nothing of the old file was sent anywhere yet.
    EXPECT_EQ(db->Unsent().size(), 3u);
}

// A reference point stored before the stability column existed reads back as accepted with every
// thermometer stable, and the migrated database keeps the unstable ones of new records.
TEST_F(RecordsContract, ThirdSchemaIsMigratedWithItsReferencePoints)
{
    settings_ = backend_->Fresh();
    QString error;
    ASSERT_TRUE(backend_->Load(settings_, QStringLiteral(CALORVEX_RECORDS_FIXTURES "/schema_v3.sql"), &error))
        << error.toStdString();
    auto db = Reopen();
    ASSERT_TRUE(db);
    EXPECT_EQ(db->SchemaVersion(), RecordDatabase::CurrentSchemaVersion);
    // This uuid is the reference record stored by the fixture file.
    const std::optional<StoredRecord> old = db->Read(QStringLiteral("5b0e8a52-0d7c-4c55-9d0e-2f6f1d3c9a10"));
    ASSERT_TRUE(old);
    const std::optional<ReferencePointsWritten> reference = AsReferencePointsWritten(*old);
    ASSERT_TRUE(reference);
    EXPECT_EQ(*reference, SampleReference(true));
    EXPECT_TRUE(reference->unstableChannels.empty());

    const RecordMeta meta = SampleMeta();
    // The migrated database must keep the unstable thermometers of a record written after the
    // migration.
    ASSERT_TRUE(db->Insert(ToStored(meta, SampleReference(true, {1, 6})))) << db->LastError().toStdString();
    db = Reopen();
    ASSERT_TRUE(db);
    EXPECT_EQ(AsReferencePointsWritten(*db->Read(meta.uuid)), SampleReference(true, {1, 6}));
    // The old record and the new one are both unsent.
    EXPECT_EQ(db->Unsent().size(), 2u);
}

TEST_F(RecordsContract, NewerSchemaIsRefused)
{
    auto db = OpenFresh();
    ASSERT_TRUE(db);
    // The database object is closed before its schema table is changed through a raw connection.
    db.reset();
    {
        // For SQLite the host, port and user are set too; the SQLite driver ignores them.
        QSqlDatabase raw = QSqlDatabase::addDatabase(
            settings_.driver == ConnectionSettings::Driver::SQLite ? "QSQLITE" : "QPSQL", "newer-schema");
        raw.setDatabaseName(settings_.driver == ConnectionSettings::Driver::SQLite ? settings_.path
                                                                                   : settings_.database);
        raw.setHostName(settings_.host);
        raw.setPort(settings_.port);
        raw.setUserName(settings_.user);
        ASSERT_TRUE(raw.open());
        QSqlQuery q(raw);
        // 99 is above any current version, which Open must refuse.
        ASSERT_TRUE(q.exec("UPDATE schema_version SET version = 99"));
        raw.close();
    }
    QSqlDatabase::removeDatabase("newer-schema");
    QString error;
    EXPECT_FALSE(RecordDatabase::Open(settings_, &error));
    // The error must name the version that was found.
    EXPECT_TRUE(error.contains("99")) << error.toStdString();
}

} // namespace
} // namespace records::testing
