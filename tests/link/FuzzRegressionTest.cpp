// Replays the kept fuzz inputs through the same harnesses as the fuzz targets. A broken invariant
// aborts the program; memory errors show in the sanitizer builds.
//  - fuzz/regressions: the real device port on a pseudo-terminal, then the link's reply handlers;
//  - fuzz/corpus-memory and fuzz/regressions-memory: the port and the link in memory on a virtual
//    clock, time let pass where the input says, every read checked against the simulated
//    module's memory.
#include "fuzz/LinkMemoryHarness.h"
#include "fuzz/LinkReplyHarness.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

template <class Harness>
void ReplayFolder(Harness &harness, const QString &folder, bool mayBeEmpty = false)
{
    const QDir dir(folder);
    const QStringList inputs = dir.entryList(QDir::Files, QDir::Name);
    if (!mayBeEmpty) {
        ASSERT_FALSE(inputs.isEmpty()) << dir.path().toStdString();
    }
    for (const QString &name : inputs) {
        SCOPED_TRACE(name.toStdString());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        harness.Run(reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<size_t>(bytes.size()));
    }
}

} // namespace

TEST(LinkFuzzRegressions, EveryKeptInputRunsClean)
{
    linkfuzz::LinkReplyHarness harness;
    ReplayFolder(harness, QStringLiteral(CALORVEX_FUZZ_DIR "/regressions"));
}

TEST(LinkFuzzRegressions, EveryKeptInMemoryInputRunsClean)
{
    linkfuzz::LinkMemoryHarness harness;
    ReplayFolder(harness, QStringLiteral(CALORVEX_FUZZ_DIR "/corpus-memory"));
    ReplayFolder(harness, QStringLiteral(CALORVEX_FUZZ_DIR "/regressions-memory"), true);
}

// The corpus starts with one undisturbed exchange per kind of request (a composed request runs
// all its steps): each ends in exactly one delivery, and a plain read in the module's bytes.
// So do the seeds in which a reply to an earlier attempt or request arrives before the answer.
TEST(LinkFuzzRegressions, UndisturbedExchangesOfTheCorpusDeliverOnce)
{
    struct Seed {
        const char *name;
        bool read; // a plain read, checked against the module's memory
    };
    const Seed seeds[] = {
        {"read-ram-table", true},   {"read-ram-channel", true},   {"read-flash-large", true},
        {"read-flash", true},       {"read-ram-bytewise", true},  {"read-ram-bad-checksum", true},
        {"device-id", false},       {"module-counter", false},    {"write-flash-large", false},
        {"write-ram", false},       {"start-term-calculation", false}, {"adc-data", false},
        {"pointer-ram", false},     {"all-sums", false},          {"archive-header", false},
        {"control-sum", false},     {"clear-day-sums", false},
        // A repetition whose first attempt is answered late, and a read replaced by another after
        // its frame went out: the stale reply is passed over and only the request's own delivered.
        {"read-ram-late-reply", true}, {"replaced-request", true},
    };
    linkfuzz::LinkMemoryHarness harness;
    for (const Seed &seed : seeds) {
        SCOPED_TRACE(seed.name);
        QFile file(QStringLiteral(CALORVEX_FUZZ_DIR "/corpus-memory/") + QLatin1String(seed.name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const long delivered = harness.Deliveries();
        const long checked = harness.CheckedReads();
        harness.Run(reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<size_t>(bytes.size()));
        EXPECT_EQ(harness.Deliveries() - delivered, 1);
        EXPECT_EQ(harness.CheckedReads() - checked, seed.read ? 1 : 0);
    }
}
