// Wall time of a full verification run with three columns, driven through the main window as
// the operator drives it: "Рассчитать погрешности" starts the run, Timer3 (1 ms, precise) ticks
// it, each tick evaluating pairs and appending to the shown log panel for about 3 ms in all. Once
// without detail lines, once with ViewAll (a detail line for every evaluated point), and the
// longest single tick (handler and log panel included) of both.
#include "app/Main_calorvexq24.h"
#include "platform/Application.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

struct Result {
    double seconds = 0, maxTickMs = 0;
    int lines = 0;
    std::vector<double> ticksMs;
    double Percentile(double p) const
    {
        if (ticksMs.empty())
            return 0;
        std::vector<double> sorted = ticksMs;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(p * sorted.size()))];
    }
};

Result RunOnce(bool viewAll)
{
    QTemporaryDir settings;
    TTEST window(nullptr, settings.path());
    window.show();
    auto &ui = window.Controls();
    // Three thermometers with errors of a few hundredths of a degree (e = 0.0004 t, 0.0002 t, 0).
    const char *const columns[3][6] = {
        {"1000,0000", "3,970000E-3", "-5,775000E-7", "1000,0000", "3,971589E-3", "-5,779623E-7"},
        {"1000,0000", "3,970000E-3", "-5,775000E-7", "1000,0000", "3,970794E-3", "-5,777311E-7"},
        {"1000,0000", "3,970000E-3", "-5,775000E-7", "1000,0000", "3,970000E-3", "-5,775000E-7"},
    };
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 6; ++row)
            window.CoefficientField(10 * c + row + 1)->setText(columns[c][row]);
    ui.SerialMain->setText("01234");
    ui.ViewAll->setChecked(viewAll);

    // Each tick timed as a whole: the window's own connection is replaced by a timed call.
    auto *timer = window.findChild<QTimer *>("Timer3");
    QObject::disconnect(timer, &QTimer::timeout, &window, nullptr);
    Result result;
    QEventLoop loop;
    QObject::connect(timer, &QTimer::timeout, &window, [&] {
        QElapsedTimer tick;
        tick.start();
        window.Timer3Timer();
        result.ticksMs.push_back(tick.nsecsElapsed() / 1e6);
        result.maxTickMs = std::max(result.maxTickMs, result.ticksMs.back());
        if (!window.Verification().Running())
            loop.quit();
    });

    QElapsedTimer wall;
    wall.start();
    window.BitBtn36Click();
    loop.exec();
    result.seconds = wall.nsecsElapsed() / 1e9;
    result.lines = ui.RichEdit1->document()->blockCount();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    platform::Application app(argc, argv); // the program's own, with its memory settings
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));

    const Result plain = RunOnce(false);
    const Result detail = RunOnce(true);
    std::fprintf(stderr, "log lines: %d without details, %d with\n", plain.lines, detail.lines);
    for (const auto &[name, r] : {std::pair{"plain", &plain}, std::pair{"detail", &detail}})
        std::fprintf(stderr, "%s: %zu ticks, median %.2f ms, 99th percentile %.2f ms, longest %.2f ms\n", name,
                     r->ticksMs.size(), r->Percentile(0.5), r->Percentile(0.99), r->maxTickMs);
    std::printf("plain_s %.3f\n", plain.seconds);
    std::printf("detail_s %.3f\n", detail.seconds);
    std::printf("max_tick_ms %.2f\n", std::max(plain.maxTickMs, detail.maxTickMs));
    return 0;
}
