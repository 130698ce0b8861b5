// Replays the kept fuzz inputs through the same harnesses as the fuzz targets. A broken invariant
// aborts the program; memory errors show in the sanitizer builds.
//  - fuzz/regressions: the real device port on a pseudo-terminal, then the link's reply handlers;
//  - fuzz/corpus-memory and fuzz/regressions-memory: the port and the link in memory, timers fired
//    in the order the input gives, every read checked against the simulated module's memory.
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
    if (!mayBeEmpty)
        ASSERT_FALSE(inputs.isEmpty()) << dir.path().toStdString();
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
    // The corpus holds whole exchanges of every request kind: most end in a delivery, and the
    // plain reads among them (five kinds, one late and one byte by byte) in checked data.
    EXPECT_GE(harness.Deliveries(), 15);
    EXPECT_GE(harness.CheckedReads(), 7);
}
