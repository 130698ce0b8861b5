// Time to build the protocol PDF of a three-column verification (charts, tables and the log
// appendix), and of the CSV and JSON exports of the same run. The run itself is done once,
// without a window, and its findings collected as the program collects them.
//
// Usage: bench_protocol [--samples N] [--write PATH]   prints pdf_bytes, csv_s, json_s, then
// protocol_s (the median over N builds of the PDF) last; --write also keeps the PDF at PATH, to
// look at.
#include "bench/BenchSupport.h"
#include "report/Export.h"
#include "report/Protocol.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

report::ProtocolInput ThreeColumnRun()
{
    bench::ThreeColumnFindings findings = bench::RunThreeColumnVerification();
    report::ProtocolInput in;
    in.verdicts = std::move(findings.model);
    in.serial = in.verdicts.serial;
    in.sensorVersion = in.verdicts.versionText;
    in.moduleText = in.verdicts.moduleText;
    in.dateTime = QDateTime::currentDateTime();
    in.operatorName = "operator";
    in.programVersion = "bench";
    in.referencePoints = bench::ThreeReferencePoints();
    QStringList lines;
    for (const metrology::LogLine &line : findings.log)
        lines << line.text;
    in.logText = lines.join('\n');
    return in;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    int samples = 5;
    QString keep;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--samples") == 0)
            samples = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--write") == 0)
            keep = QString::fromLocal8Bit(argv[i + 1]);
    }

    const report::ProtocolInput input = ThreeColumnRun();
    const report::ProtocolDocument document(input);
    std::vector<double> pdf, csv, json;
    QByteArray bytes;
    for (int i = 0; i < samples; ++i) {
        QElapsedTimer timer;
        timer.start();
        bytes = document.PdfBytes();
        pdf.push_back(timer.nsecsElapsed() / 1e9);
        timer.restart();
        const QByteArray columns = report::ColumnsCsv(input.verdicts), pairs = report::PairsCsv(input.verdicts);
        csv.push_back(timer.nsecsElapsed() / 1e9);
        timer.restart();
        const QByteArray text = report::ToJson(input.verdicts);
        json.push_back(timer.nsecsElapsed() / 1e9);
        if (columns.isEmpty() || pairs.isEmpty() || text.isEmpty())
            return 1;
    }
    if (!keep.isEmpty() && !report::WriteFileAtomically(keep, bytes))
        return 1;
    std::printf("pdf_bytes %lld\n", static_cast<long long>(bytes.size()));
    std::printf("csv_s %.4f\n", bench::Median(csv));
    std::printf("json_s %.4f\n", bench::Median(json));
    std::printf("protocol_s %.4f\n", bench::Median(pdf));
    return bytes.startsWith("%PDF") ? 0 : 1;
}
