// The whole connect, as the operator sees it: from the click on "Подключить Q24" to " Чтение
// выполнено" on the status line, in the real window over the real driver, device port and link,
// against a simulated module on a pseudo-terminal that answers at once.
//
// The least such a run can take is set by the protocol, not the line: the first frame after a
// silence is preceded by a wake-up byte and a 100 ms pause, and every request waits one packet
// time (1 ms) before it goes out. A connect makes 16 requests (identity, installed count, seven
// pieces of the sub-module table, six coefficient blocks, the reference block), so the floor is
// 116 ms. The headline figure is the median run time divided by that floor.
//
// Every sample uses a new window, whose link starts with the wake-up due, as after start-up.
// Usage: bench_connect [--samples N]
#include "app/Main_calorvexq24.h"
#include "simulator/PtyModuleServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRequests = 16;
constexpr double kFloorMs = TVorEzoKV::WakeUpPause + kRequests * 1.0;
const QString kReadDone = QStringLiteral(" Чтение выполнено");

// Notes the moment the read is reported complete.
class CompletionClock final : public TDialogueViewDecorator {
public:
    using TDialogueViewDecorator::TDialogueViewDecorator;
    void SetStatusText(const QString &text) override
    {
        TDialogueViewDecorator::SetStatusText(text);
        if (text == kReadDone && !done)
            doneAt = Clock::now(), done = true;
    }
    Clock::time_point doneAt;
    bool done = false;
};

int ArgValue(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return fallback;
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
    const int samples = std::max(1, ArgValue(argc, argv, "--samples", 15));

    q24sim::ModuleSettings settings;
    settings.replyLatency = std::chrono::milliseconds(0);
    q24sim::SimulatedModule module(settings);
    q24sim::PtyModuleServer server(module);
    server.Start();

    QTemporaryDir dir;
    QFile ini(dir.filePath(TTEST::SettingsFileName));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write(QStringLiteral("[MainForm_v.1.02]\nPort=%1\n").arg(QString::fromStdString(server.DevicePath())).toUtf8());
    ini.close();

    std::vector<double> times;
    for (int i = 0; i < samples; ++i) {
        TTEST window(nullptr, dir.path());
        CompletionClock clock(window.ModuleDialogue().View());
        window.ModuleDialogue().SetView(clock);
        window.show();
        QCoreApplication::processEvents();

        const Clock::time_point start = Clock::now();
        window.Controls().BitBtn8->click();
        QElapsedTimer limit;
        limit.start();
        while (!clock.done && limit.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (!clock.done) {
            std::printf("run %d did not complete: %s\n", i + 1, window.StatusText().toUtf8().constData());
            return 1;
        }
        const double ms = std::chrono::duration<double, std::milli>(clock.doneAt - start).count();
        times.push_back(ms);
        std::printf("run %2d  %.1f ms\n", i + 1, ms);
    }

    const double median = Median(times);
    std::printf("floor (wake-up pause + %d packet delays) %.1f ms\n", kRequests, kFloorMs);
    std::printf("median %.1f ms, min %.1f ms, max %.1f ms\n", median, *std::min_element(times.begin(), times.end()),
                *std::max_element(times.begin(), times.end()));
    std::printf("ratio %.3f\n", median / kFloorMs);
    return 0;
}
