// Time to build the protocol PDF of a three-column verification (charts, tables and the log
// appendix), and of the CSV and JSON exports of the same run. The run itself is done once,
// without a window, and its findings collected as the program collects them.
//
// Usage: bench_protocol [--samples N] [--write PATH]   prints pdf_bytes, csv_s, json_s, then
// protocol_s (the median over N builds of the PDF) last; --write also keeps the PDF at PATH, to
// look at.
#include "metrology/RichLog.h"
#include "metrology/VerificationRun.h"
#include "metrology/WindowFields.h"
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
    metrology::CoefficientPanelData panel;
    metrology::MemoryLog sink;
    metrology::RichLog log(sink, panel);
    metrology::StatusLineData status;
    metrology::VerificationRun run(log, panel, status);
    report::VerdictCollector collector;
    run.SetObserver(&collector);
    const std::array<QString, 3> nominal{"1000,0000", "3,970000E-3", "-5,775000E-7"};
    const std::array<QString, 3> experimental[] = {
        {"1,00000000000000E+03", "3,97357621859674E-03", "-5,78540905010887E-07"},
        {"1000,0000", "3,970000E-3", "-5,775000E-7"},
        {"1,00000000000000E+03", "3,97079415883177E-03", "-5,77731069318485E-07"}};
    for (int c = 0; c < 3; ++c)
        panel.SetColumn(c, {nominal[0], nominal[1], nominal[2], experimental[c][0], experimental[c][1],
                            experimental[c][2]});
    run.Start({"01234", "Модуль 1", "TS исп. S", 0, 0});
    while (run.Running())
        run.Tick({});

    report::ProtocolInput in;
    in.verdicts = collector.Model();
    in.serial = in.verdicts.serial;
    in.sensorVersion = in.verdicts.versionText;
    in.moduleText = in.verdicts.moduleText;
    in.dateTime = QDateTime::currentDateTime();
    in.operatorName = "operator";
    in.programVersion = "bench";
    in.referencePoints = {{"-0,012", {"999,9520", "999,9530", "999,9510"}},
                          {"99,987", {"1385,0100", "1385,0200", "1385,0000"}},
                          {"159,993", {"1601,3000", "1601,3100", "1601,2900"}}};
    QStringList lines;
    for (const metrology::LogLine &line : sink.lines)
        lines << line.text;
    in.logText = lines.join('\n');
    return in;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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
    std::printf("csv_s %.4f\n", Median(csv));
    std::printf("json_s %.4f\n", Median(json));
    std::printf("protocol_s %.4f\n", Median(pdf));
    return bytes.startsWith("%PDF") ? 0 : 1;
}
