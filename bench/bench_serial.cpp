// Serial transport figures over a pseudo-terminal:
// - latency from a byte written by the peer to OnReceivePacket on the GUI thread (through the
//   POSIX device, the event thread and the hand-over), median and 99th percentile;
// - CPU time of the whole process while a port is open and idle, as a share of one core.
// Usage: bench_serial [--samples N] [--idle-seconds S]
#include "serial/Newdevcom.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <stdlib.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double Percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

int ArgValue(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return fallback;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int samples = ArgValue(argc, argv, "--samples", 2000);
    const int idleSeconds = ArgValue(argc, argv, "--idle-seconds", 10);
    const int warmUp = 50;

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char slave[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, slave, sizeof slave) != 0) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }

    TNewDevCom port;
    port.SetCommNet(QString::fromLocal8Bit(slave));
    port.SetBaudRate(br4800);
    port.SetOpen(true);
    if (!port.GetOpen()) {
        std::fprintf(stderr, "cannot open %s\n", slave);
        return 1;
    }
    port.SetLengthPacket(1);
    port.SetReceiveType(rtPacket);

    std::mutex mutex;
    std::condition_variable arrived;
    Clock::time_point receivedAt;
    int received = 0;
    port.OnReceivePacket = [&](uint8_t *) {
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        receivedAt = now;
        ++received;
        arrived.notify_one();
    };

    // The peer writes one byte at a time and waits for its delivery, with a random pause between.
    std::vector<double> latencies;
    std::thread peer([&] {
        std::mt19937 random(12345);
        std::uniform_int_distribution<int> pauseUs(500, 2000);
        for (int i = 0; i < warmUp + samples; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
            const char byte = static_cast<char>(i);
            std::unique_lock lock(mutex);
            const int before = received;
            const auto sentAt = Clock::now();
            if (::write(master, &byte, 1) != 1)
                break;
            if (!arrived.wait_for(lock, std::chrono::seconds(2), [&] { return received > before; }))
                break;
            if (i >= warmUp)
                latencies.push_back(std::chrono::duration<double, std::milli>(receivedAt - sentAt).count());
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    peer.join();
    if (latencies.size() != static_cast<size_t>(samples)) {
        std::fprintf(stderr, "only %zu of %d bytes delivered\n", latencies.size(), samples);
        return 1;
    }

    // Idle: the port stays open, nothing arrives, the event loop runs.
    const double cpuBefore = ProcessCpuSeconds();
    const auto wallBefore = Clock::now();
    QTimer::singleShot(idleSeconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();

    port.SetOpen(false);
    ::close(master);

    std::printf("samples %d\n", samples);
    std::printf("latency_median_ms %.4f\n", Percentile(latencies, 0.5));
    std::printf("latency_p99_ms %.4f\n", Percentile(latencies, 0.99));
    std::printf("latency_max_ms %.4f\n", Percentile(latencies, 1.0));
    std::printf("idle_cpu_pct %.4f\n", 100.0 * cpu / wall);
    return 0;
}
