// Wall time of a full verification run with three columns, driven like the window drives it: a
// 1 ms precise timer whose every tick evaluates pairs for up to 8 ms, the lines going into a
// shown rich-text panel. Once without detail lines, once with ViewAll (a detail line for every
// evaluated point), and the longest single tick of both.
#include "metrology/RichLog.h"
#include "metrology/VerificationRun.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <vector>
#include <cstdio>

namespace {

using namespace metrology;

// Appends each line as a paragraph in its colour and size, as the log panel does. Lines are
// gathered and inserted 64 at a time in one edit block (the panel lays itself out once per block
// instead of once per line); gathering inside the tick keeps the panel's cost inside the tick's
// time budget, and the tick's last lines are inserted when it ends.
class TextEditSink : public LogSink {
public:
    explicit TextEditSink(QTextEdit &edit) : edit_(edit) {}
    void AppendLine(const LogLine &line) override
    {
        pending_.push_back(line);
        if (pending_.size() >= 64)
            Flush();
    }
    void Flush()
    {
        if (pending_.empty())
            return;
        static const QColor colours[] = {Qt::black, Qt::red, QColor(0, 0, 128), QColor(0, 128, 128)};
        QTextCursor cursor(edit_.document());
        cursor.movePosition(QTextCursor::End);
        cursor.beginEditBlock();
        for (const LogLine &line : pending_) {
            QTextCharFormat format;
            format.setForeground(colours[static_cast<int>(line.colour)]);
            format.setFontPointSize(line.pointSize);
            if (!edit_.document()->isEmpty())
                cursor.insertBlock(QTextBlockFormat(), format);
            cursor.insertText(line.text, format);
        }
        cursor.endEditBlock();
        pending_.clear();
    }

private:
    QTextEdit &edit_;
    std::vector<LogLine> pending_;
};

struct Result {
    double seconds = 0, maxTickMs = 0;
    size_t lines = 0;
};

Result RunOnce(bool viewAll)
{
    QTextEdit edit;
    edit.setReadOnly(true);
    edit.resize(680, 300);
    edit.show();
    TextEditSink sink(edit);
    CoefficientPanelData panel;
    // Three thermometers with errors of a few hundredths of a degree (e = 0.0004 t, e = 0.0002 t).
    const std::array<QString, 6> a{"1000,0000", "3,970000E-3", "-5,775000E-7", "1000,0000", "3,971589E-3",
                                   "-5,779623E-7"};
    const std::array<QString, 6> b{"1000,0000", "3,970000E-3", "-5,775000E-7", "1000,0000", "3,970794E-3",
                                   "-5,777311E-7"};
    const std::array<QString, 6> c{"1000,0000", "3,970000E-3", "-5,775000E-7", "1000,0000", "3,970000E-3",
                                   "-5,775000E-7"};
    panel.SetColumn(0, a);
    panel.SetColumn(1, b);
    panel.SetColumn(2, c);
    RichLog log(sink, panel);
    StatusLineData status;
    VerificationRun run(log, panel, status);
    const ReportSettings settings{viewAll, 1};

    Result result;
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QElapsedTimer tick;
        tick.start();
        run.Tick(settings);
        sink.Flush();
        result.maxTickMs = std::max(result.maxTickMs, tick.nsecsElapsed() / 1e6);
        if (!run.Running()) {
            timer.stop();
            loop.quit();
        }
    });
    QElapsedTimer wall;
    wall.start();
    run.Start({"01234", "Модуль 1", "TS исп. S", 0, 0});
    sink.Flush();
    timer.start();
    loop.exec();
    result.seconds = wall.nsecsElapsed() / 1e9;
    result.lines = static_cast<size_t>(edit.document()->blockCount());
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));

    const Result plain = RunOnce(false);
    const Result detail = RunOnce(true);
    std::fprintf(stderr, "log lines: %zu without details, %zu with\n", plain.lines, detail.lines);
    std::printf("plain_s %.3f\n", plain.seconds);
    std::printf("detail_s %.3f\n", detail.seconds);
    std::printf("max_tick_ms %.2f\n", std::max(plain.maxTickMs, detail.maxTickMs));
    return 0;
}
