// The whole connect, as the operator sees it: from the click on "Подключить Q24" to " Чтение
// выполнено" on the status line, in the real window over the real driver, device port and link,
// against a simulated module on a pseudo-terminal.
//
// Two runs. First an instant line (a pseudo-terminal carries bytes at once), where the least a
// connect can take is set by the protocol: the first frame after a silence is preceded by a
// wake-up byte and a 100 ms pause, and every request waits one packet time (1 ms) before it goes
// out. A connect makes 16 requests (identity, installed count, seven pieces of the sub-module
// table, six coefficient blocks, the reference block), so that floor is 116 ms; `ratio` is the
// median run time over it.
//
// Then a paced line: the module puts every byte on the line at 4800 baud, ten bits a byte
// (2.083 ms), the echo of the PC's bytes included, as a two-wire line carries them, and answers
// once a request has crossed the wire. Its floor adds the wire time of every byte of the connect
// (the wake-up byte, the 16 frames and the 16 replies) to the 116 ms; `paced_ratio` (last line)
// is the median run time over that floor.
//
// Every sample uses a new window, whose link starts with the wake-up due, as after start-up. The
// wait for completion sleeps in the event loop, so that the program, the driver's event thread
// and the module's thread get the processors they need.
// Usage: bench_connect [--samples N] [--paced-samples N]
#include "app/Main_calorvexq24.h"
#include "bench/BenchSupport.h"
#include "simulator/PtyModuleServer.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRequests = 16;
constexpr double kProtocolFloorMs = TVorEzoKV::WakeUpPause + kRequests * 1.0;
constexpr int kPacedBaud = 4800;
constexpr double kByteMs = 10.0 * 1000.0 / kPacedBaud;
const QString kReadDone = QStringLiteral(" Чтение выполнено");

// Notes the moment the read is reported complete and wakes the waiting loop.
class CompletionClock final : public TDialogueViewDecorator {
public:
    using TDialogueViewDecorator::TDialogueViewDecorator;
    void SetStatusText(const QString &text) override
    {
        TDialogueViewDecorator::SetStatusText(text);
        if (text == kReadDone && !done) {
            doneAt = Clock::now();
            done = true;
            if (onDone)
                onDone();
        }
    }
    Clock::time_point doneAt;
    bool done = false;
    std::function<void()> onDone;
};


struct Sample {
    double ms = 0;
    double firstFrameMs = 0; // when the module took the first frame, from the click (1 ms steps)
    double lastFrameMs = 0;  // and the last
    long long lineBytes = 0; // bytes the module put on the line: echo and replies
    size_t requests = 0;     // frames the module took (16 without a repetition)
};

// One connect in a new window; nothing when it did not complete within 10 s.
std::optional<Sample> Connect(const QString &settingsDir, q24sim::SimulatedModule &module,
                              q24sim::PtyModuleServer &server)
{
    TTEST window(nullptr, settingsDir);
    CompletionClock clock(window.ModuleDialogue().View());
    window.ModuleDialogue().SetView(clock);
    window.show();
    QCoreApplication::processEvents();

    QEventLoop loop;
    clock.onDone = [&loop] { loop.quit(); };
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    module.ClearRequests();
    const long long bytesBefore = server.BytesSent();
    const Clock::time_point start = Clock::now();
    window.Controls().BitBtn8->click();
    if (!clock.done)
        loop.exec();
    if (!clock.done) {
        std::printf("the connect did not complete: %s\n", window.StatusText().toUtf8().constData());
        return std::nullopt;
    }
    Sample s;
    s.ms = std::chrono::duration<double, std::milli>(clock.doneAt - start).count();
    s.lineBytes = server.BytesSent() - bytesBefore;
    const std::vector<q24sim::RequestRecord> requests = module.Requests();
    s.requests = requests.size();
    if (!requests.empty()) {
        // The module's times count from its start; the click came `clickAt` after that.
        const double clickAt = std::chrono::duration<double, std::milli>(start - server.Epoch()).count();
        s.firstFrameMs = static_cast<double>(requests.front().at.count()) - clickAt;
        s.lastFrameMs = static_cast<double>(requests.back().at.count()) - clickAt;
    }
    return s;
}

struct Line {
    QTemporaryDir dir;
    q24sim::SimulatedModule module;
    q24sim::PtyModuleServer server;

    explicit Line(int paceBaud) : module(Settings()), server(module, q24sim::ServerOptions{paceBaud})
    {
        server.Start();
        QFile ini(dir.filePath(TTEST::SettingsFileName));
        if (!ini.open(QIODevice::WriteOnly))
            std::exit(1);
        ini.write(QStringLiteral("[MainForm_v.1.02]\nPort=%1\n").arg(QString::fromStdString(server.DevicePath())).toUtf8());
    }
    static q24sim::ModuleSettings Settings()
    {
        q24sim::ModuleSettings settings;
        settings.replyLatency = std::chrono::milliseconds(0);
        return settings;
    }
};

std::vector<Sample> RunSamples(const char *title, int paceBaud, int samples)
{
    Line line(paceBaud);
    std::vector<Sample> out;
    std::printf("%s\n", title);
    for (int i = 0; i < samples; ++i) {
        const std::optional<Sample> s = Connect(line.dir.path(), line.module, line.server);
        if (!s)
            std::exit(1);
        out.push_back(*s);
        std::printf("run %2d  %7.1f ms  (first frame %5.0f ms, last frame %6.0f ms)  %4lld line bytes  %2zu requests%s\n",
                    i + 1, s->ms, s->firstFrameMs, s->lastFrameMs, s->lineBytes, s->requests,
                    s->requests != kRequests ? "  (repeated)" : "");
    }
    return out;
}

std::vector<double> Times(const std::vector<Sample> &samples)
{
    std::vector<double> t;
    for (const Sample &s : samples)
        t.push_back(s.ms);
    return t;
}

void PrintSpread(const std::vector<double> &t)
{
    std::printf("median %.1f ms, min %.1f ms, max %.1f ms\n", bench::Median(t), *std::min_element(t.begin(), t.end()),
                *std::max_element(t.begin(), t.end()));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int samples = std::max(1, bench::ArgValue(argc, argv, "--samples", 15));
    const int pacedSamples = std::max(1, bench::ArgValue(argc, argv, "--paced-samples", 7));

    const std::vector<double> instant = Times(RunSamples("instant line", 0, samples));
    std::printf("floor (wake-up pause + %d packet delays) %.1f ms\n", kRequests, kProtocolFloorMs);
    PrintSpread(instant);
    std::printf("ratio %.3f\n", bench::Median(instant) / kProtocolFloorMs);

    const std::vector<Sample> paced = RunSamples("line paced at 4800 baud", kPacedBaud, pacedSamples);
    // The wire time of a connect without repetitions: every byte on the line once (the module's
    // count holds the echo of the PC's bytes and its own replies).
    long long lineBytes = 0;
    for (const Sample &s : paced)
        if (s.requests == kRequests && (lineBytes == 0 || s.lineBytes < lineBytes))
            lineBytes = s.lineBytes;
    if (lineBytes == 0) {
        std::printf("every paced connect repeated a request: no floor\n");
        return 1;
    }
    const double floorMs = lineBytes * kByteMs + kProtocolFloorMs;
    std::printf("paced floor (%lld bytes x %.3f ms + %.0f ms) %.1f ms\n", lineBytes, kByteMs, kProtocolFloorMs, floorMs);
    const std::vector<double> t = Times(paced);
    PrintSpread(t);
    std::printf("paced_ratio %.3f\n", bench::Median(t) / floorMs);
    return 0;
}
