// Continuous measurement: CPU the program spends while a series runs, with the real window, port,
// link and timers against the simulated module on a pseudo-terminal (in this process).
// - cycle_ms: from a cycle's start to its values in the window (median);
// - cycle_cpu_ms: process CPU time per cycle, everything included (median);
// - total_cpu_pct: process CPU over the whole run, as a share of one core;
// - idle_cpu_pct (headline): process CPU between cycles, from 100 ms after a cycle's values are
//   shown to 200 ms before the next cycle is due, as a share of one core.
// Usage: bench_continuous [--cycles N] [--period-seconds S]
#include "app/ContinuousPanel.h"
#include "app/Main_calorvexq24.h"
#include "bench/BenchSupport.h"
#include "simulator/PtyModuleServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

double ProcessCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}


} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int cycles = std::max(2, bench::ArgValue(argc, argv, "--cycles", 6));
    const int periodMs = std::max(1, bench::ArgValue(argc, argv, "--period-seconds", 10)) * 1000;

    q24sim::SimulatedModule module;
    q24sim::PtyModuleServer server(module);
    server.Start();
    QTemporaryDir dir;
    QFile ini(dir.filePath(TTEST::SettingsFileName));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write(QStringLiteral("[MainForm_v.1.02]\nPort=%1\n").arg(QString::fromStdString(server.DevicePath())).toUtf8());
    ini.close();

    TTEST window(nullptr, dir.path());
    window.show();
    auto *panel = window.findChild<ContinuousPanel *>(QStringLiteral("ContinuousPanel"));
    TContinuousMeasurement &series = panel->Continuous();
    series.SetPeriodMs(periodMs);

    // Connect first; the series starts once the stored points are read.
    QElapsedTimer wall;
    std::vector<double> cycleMs, cycleCpuMs;
    double idleCpu = 0, idleWall = 0;
    double cycleStartedAt = 0, cpuAtStart = 0;
    QTimer poll; // waits for the connect without spinning: one look every 50 ms
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (window.StatusText() != QStringLiteral(" Чтение выполнено"))
            return;
        poll.stop();
        wall.start();
        cycleStartedAt = 0;
        cpuAtStart = ProcessCpuMs();
        series.Start();
    });
    const auto shown = series.OnFiguresChanged;
    series.OnFiguresChanged = [&] {
        shown();
        if (!series.Running() || series.Cycles() == 0)
            return;
        const double now = static_cast<double>(wall.elapsed());
        cycleMs.push_back(now - cycleStartedAt);
        cycleCpuMs.push_back(ProcessCpuMs() - cpuAtStart);
        if (series.Cycles() >= cycles) {
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
            return;
        }
        // The quiet stretch until the next cycle, measured without touching it.
        const double nextDue = cycleStartedAt + periodMs;
        cycleStartedAt = nextDue;
        const int from = 100, to = static_cast<int>(nextDue - now) - 200;
        if (to > from) {
            auto cpu0 = std::make_shared<double>(0);
            QTimer::singleShot(from, &app, [&, cpu0] { *cpu0 = ProcessCpuMs(); });
            QTimer::singleShot(to, &app, [&, cpu0, from, to] {
                idleCpu += ProcessCpuMs() - *cpu0;
                idleWall += to - from;
                cpuAtStart = ProcessCpuMs();
            });
        } else {
            cpuAtStart = ProcessCpuMs();
        }
    };
    const double cpuBefore = ProcessCpuMs();
    QElapsedTimer total;
    total.start();
    QMetaObject::invokeMethod(&window, [&] { window.BitBtn8Click(); }, Qt::QueuedConnection);
    poll.start();
    QTimer::singleShot(cycles * periodMs + 60000, &app, [] {
        std::fprintf(stderr, "series did not complete\n");
        std::exit(1);
    });
    app.exec();
    const double totalCpu = ProcessCpuMs() - cpuBefore;
    const double totalWall = static_cast<double>(total.elapsed());
    series.Stop();

    std::printf("cycles %d\n", series.Cycles());
    std::printf("period_s %d\n", periodMs / 1000);
    std::printf("cycle_ms %.1f\n", bench::Median(cycleMs));
    std::printf("cycle_cpu_ms %.2f\n", bench::Median(cycleCpuMs));
    std::printf("total_cpu_pct %.4f\n", 100.0 * totalCpu / totalWall);
    std::printf("idle_cpu_pct %.4f\n", idleWall > 0 ? 100.0 * idleCpu / idleWall : 0.0);
    return 0;
}
