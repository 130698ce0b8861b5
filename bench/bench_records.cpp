// Time to keep a verification in the records, and to open the history over many of them.
//
// record_ms: one verification record (a three-column run: verdicts, every judged point, the log
// as text and as RTF) converted and written into the SQLite file in its own transaction (WAL),
// median over --samples. history_open_s: with --verifications records in the file (10,000 by
// default, written beforehand as real verification records), the time from opening the store to
// the history window painted with its list (after a first window was shown, as in the program). Also printed:
// the file's size per record and the time to open one verification (read, decode, verdicts, charts, log).
//
// Usage: bench_records [--samples N] [--verifications N] [--keep DIR]
#include "app/HistoryWindow.h"
#include "app/RtfWriter.h"
#include "bench/BenchSupport.h"
#include "records/RecordStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

records::Verification ThreeColumnRun()
{
    bench::ThreeColumnFindings findings = bench::RunThreeColumnVerification();
    records::Verification v;
    v.model = std::move(findings.model);
    v.serial = v.model.serial;
    v.sensorVersion = v.model.versionText;
    v.moduleText = v.model.moduleText;
    for (const report::ColumnVerdict &c : v.model.columnVerdicts)
        v.columns << c.label;
    v.referencePoints = bench::ThreeReferencePoints();
    TRtfWriter rtf;
    QStringList lines;
    for (const metrology::LogLine &line : findings.log) {
        lines << line.text;
        rtf.AddLine(line.text, Qt::black, 10);
    }
    v.logText = lines.join('\n');
    v.logRtf = rtf.Document();
    return v;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const int samples = std::max(1, bench::ArgValue(argc, argv, "--samples", 200));
    const int verifications = std::max(1, bench::ArgValue(argc, argv, "--verifications", 10000));
    QString keep;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--keep") == 0)
            keep = QString::fromLocal8Bit(argv[i + 1]);
    QTemporaryDir temporary;
    const QString folder = keep.isEmpty() ? temporary.path() : keep;

    const records::Verification run = ThreeColumnRun();

    // ---- one record, as the window writes it when a run finishes
    {
        records::RecordStore store(
            {records::ConnectionSettings::SqliteFile(folder + "/record.sqlite"), std::nullopt});
        store.Open();
        std::vector<double> ms;
        for (int i = 0; i < samples; ++i) {
            QElapsedTimer t;
            t.start();
            const records::StoredRecord r = records::ToStored(records::NewMeta("bench"), run);
            if (store.Write(r) != records::RecordStore::Where::Local) {
                std::fprintf(stderr, "write failed: %s\n", qPrintable(store.LastError()));
                return 1;
            }
            ms.push_back(t.nsecsElapsed() / 1e6);
        }
        std::printf("record_max_ms %.3f\n", *std::max_element(ms.begin(), ms.end()));
        std::printf("record_bytes %lld\n", QFileInfo(folder + "/record.sqlite").size() / samples);
        std::printf("record_ms %.3f\n", bench::Median(ms));
    }

    // ---- the history over many verifications
    const QString path = folder + "/history.sqlite";
    {
        auto db = records::RecordDatabase::Open(records::ConnectionSettings::SqliteFile(path));
        if (!db)
            return 1;
        const int have = static_cast<int>(db->Verifications().size());
        for (int i = have; i < verifications; ++i) {
            records::Verification v = run;
            v.serial = v.model.serial = QStringLiteral("0%1").arg(1000 + i % 700); // 700 modules
            db->Insert(records::ToStored(records::NewMeta("bench"), v));
        }
    }
    std::printf("history_file_mb %.1f\n", QFileInfo(path).size() / 1e6);
    {
        // The program has shown its window long before the history opens: fonts, style and the
        // platform's first-window costs are paid here, on an empty store, not in the figure.
        records::RecordStore empty(
            {records::ConnectionSettings::SqliteFile(folder + "/empty.sqlite"), std::nullopt});
        empty.Open();
        HistoryWindow warm(empty);
        warm.show();
        QApplication::processEvents();
        warm.grab();
    }
    double openOne = 0;
    QElapsedTimer t;
    t.start();
    {
        records::RecordStore store({records::ConnectionSettings::SqliteFile(path), std::nullopt});
        store.Open();
        HistoryWindow window(store);
        window.show();
        QApplication::processEvents();
        window.grab(); // painted with its list
        const double opened = t.nsecsElapsed() / 1e9;
        if (window.Rows().rowCount() != verifications) {
            std::fprintf(stderr, "listed %d of %d\n", window.Rows().rowCount(), verifications);
            return 1;
        }
        QElapsedTimer one;
        one.start();
        window.Open(verifications / 2);
        window.grab();
        openOne = one.nsecsElapsed() / 1e6;
        std::printf("history_open_one_ms %.1f\n", openOne);
        std::printf("history_open_s %.3f\n", opened);
    }
    return 0;
}
