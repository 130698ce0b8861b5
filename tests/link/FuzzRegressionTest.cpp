// Replays the kept fuzz inputs (fuzz/regressions) through the same harness as the fuzz target:
// the real device port on a pseudo-terminal, then the link's reply handlers. A broken invariant
// aborts the program; memory errors show in the sanitizer builds.
#include "fuzz/LinkReplyHarness.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

TEST(LinkFuzzRegressions, EveryKeptInputRunsClean)
{
    const QDir dir(QStringLiteral(CALORVEX_FUZZ_REGRESSIONS));
    const QStringList inputs = dir.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(inputs.isEmpty()) << dir.path().toStdString();
    linkfuzz::LinkReplyHarness harness;
    for (const QString &name : inputs) {
        SCOPED_TRACE(name.toStdString());
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        harness.Run(reinterpret_cast<const uint8_t *>(bytes.constData()), static_cast<size_t>(bytes.size()));
    }
}
