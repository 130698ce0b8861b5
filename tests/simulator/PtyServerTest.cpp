// The simulated module on a real pseudo-terminal, reached the way any serial client reaches it.
#include "link/Linkframe.h"
#include "simulator/PtyModuleServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using namespace q24sim;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

namespace {

// A plain serial client: open, raw mode, write, read with a deadline.
class PlainClient {
public:
    // The terminal is opened non-blocking and without becoming the controlling terminal, then put
    // in raw mode so no line discipline echoes or rewrites bytes such as 0x0D. If open fails, fd_
    // stays negative, setup is skipped and IsOpen reports it.
    explicit PlainClient(const std::string &path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        if (fd_ >= 0) {
            termios tio{};
            ::tcgetattr(fd_, &tio);
            ::cfmakeraw(&tio);
            ::cfsetspeed(&tio, B4800);
            ::tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~PlainClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool IsOpen() const { return fd_ >= 0; }
    // A short write counts as a failure, since the frame must go out in one call; the ASSERT ends
    // only this method, and the test goes on.
    void Write(std::span<const std::uint8_t> bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Reads until `count` bytes have come or `timeout` has passed.
    Bytes Read(std::size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000))
    {
        Bytes got;
        const Clock::time_point end = Clock::now() + timeout;
        // Each pass polls for the time still left and reads no more than the bytes still missing,
        // so at most `count` bytes are returned. A poll timeout or error stops early and returns
        // whatever has arrived, possibly nothing; a read of zero or -1 only loops again.
        while (got.size() < count && Clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0)
                break;
            std::uint8_t buf[512];
            const ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - got.size()));
            if (n > 0)
                got.insert(got.end(), buf, buf + n);
        }
        return got;
    }

private:
    int fd_;
};

// An identification command to device 201 from master 240, six bytes on the wire; each test below
// expects those six echoed before the 19-byte reply.
const vorezo::RequestFrame kIdentify = vorezo::CommandFrame({201, 240}, 0x0F);

TEST(PtyModuleServer, AnswersAPlainClientAndOutlivesItsClose)
{
    SimulatedModule module;
    PtyModuleServer server(module);
    server.Start();
    ASSERT_FALSE(server.DevicePath().empty());
    // A second session on the same device path shows the server keeps serving after the first
    // client has closed.
    for (int session = 0; session < 2; ++session) {
        SCOPED_TRACE(session);
        PlainClient client(server.DevicePath());
        ASSERT_TRUE(client.IsOpen());
        client.Write(kIdentify.View());
        // 25 = the 6-byte echo plus the 19-byte reply, whose first byte is the master address 240
        // and whose serial number starts 10 bytes into it.
        const Bytes got = client.Read(6 + 19);
        ASSERT_EQ(got.size(), 25u);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 6), kIdentify.ToVector());
        EXPECT_EQ(got[6], 240);
        EXPECT_EQ(vorezo::GetU32(got.data() + 6 + 10), module.Settings().serialNumber);
    }
    server.Stop();
    EXPECT_FALSE(server.Running());
}

TEST(PtyModuleServer, PacesItsBytesAtTheLineSpeed)
{
    SimulatedModule module;
    // This server is given a line speed of 4800 baud, so its bytes are held to wire time.
    PtyModuleServer server(module, {4800});
    server.Start();
    PlainClient client(server.DevicePath());
    const Clock::time_point sent = Clock::now();
    client.Write(kIdentify.View());
    EXPECT_EQ(client.Read(25).size(), 25u);
    // 25 bytes of 10 bits at 4800 baud take 52 ms on a wire.
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(50));
}

TEST(PtyModuleServer, FaultsSwitchWhileServing)
{
    SimulatedModule module;
    PtyModuleServer server(module);
    server.Start();
    PlainClient client(server.DevicePath());
    // The fault is switched on the module from the test thread while the server is already
    // running, with no restart.
    module.SetFault(Fault::Silence, true);
    client.Write(kIdentify.View());
    EXPECT_EQ(client.Read(25, std::chrono::milliseconds(300)).size(), 6u); // the echo only
    module.SetFault(Fault::Silence, false);
    client.Write(kIdentify.View());
    EXPECT_EQ(client.Read(25).size(), 25u);
}

QString SimulatorProgram()
{
    return QCoreApplication::applicationDirPath() + "/q24-sim";
}

TEST(Q24SimProgram, ServesThroughItsLinkUntilStopped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath("ttyQ24");
    QProcess sim;
    // The simulator is started with a symbolic link, serial number 777 and split replies; the
    // client still gathers all 25 bytes because Read keeps going until the count is reached.
    sim.start(SimulatorProgram(), {"--link", link, "--serial", "777", "--fault", "split"});
    ASSERT_TRUE(sim.waitForStarted());
    ASSERT_TRUE(sim.waitForReadyRead(5000));
    // The first line the program prints is the pseudo-terminal it serves on, which the link must
    // point to.
    const QString device = QString::fromUtf8(sim.readLine()).trimmed();
    EXPECT_TRUE(device.startsWith("/dev/pts/")) << device.toStdString();
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), device);
    {
        PlainClient client(link.toStdString());
        ASSERT_TRUE(client.IsOpen());
        client.Write(kIdentify.View());
        const Bytes got = client.Read(25);
        ASSERT_EQ(got.size(), 25u);
        EXPECT_EQ(vorezo::GetU32(got.data() + 6 + 10), 777u);
    }
    // A console command switches the fault off at run time.
    sim.write("fault silence on\n");
    sim.waitForBytesWritten();
    // Writing to the pipe does not mean the program has acted on the command, so a pause lets it
    // do so before the next client writes.
    QThread::msleep(200);
    {
        PlainClient client(link.toStdString());
        client.Write(kIdentify.View());
        // With silence on, only the six echoed bytes come back within 300 ms.
        EXPECT_EQ(client.Read(25, std::chrono::milliseconds(300)).size(), 6u);
    }
    // After the terminate signal the program must exit normally with code 0 and remove the link it
    // created.
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(5000));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
}

TEST(Q24SimProgram, DocumentsItsOptionsAndRejectsUnknownOnes)
{
    QProcess help;
    help.start(SimulatorProgram(), {"--help"});
    ASSERT_TRUE(help.waitForFinished(5000));
    EXPECT_EQ(help.exitCode(), 0);
    const QString text = QString::fromUtf8(help.readAllStandardOutput());
    // Each option and fault name must appear in the help text, including the console forms "ramp
    // R" and "noise S".
    for (const char *word : {"--link", "--pace", "--fault", "silence", "refuse-write", "no-verification", "--ramp", "--noise",
                             "ramp R", "noise S"})
        EXPECT_TRUE(text.contains(word)) << word;

    QProcess bad;
    // An option the program does not know makes it exit with code 2, naming that option on
    // standard error.
    bad.start(SimulatorProgram(), {"--baud-rate", "9600"});
    ASSERT_TRUE(bad.waitForFinished(5000));
    EXPECT_EQ(bad.exitCode(), 2);
    EXPECT_TRUE(QString::fromUtf8(bad.readAllStandardError()).contains("--baud-rate"));
}

} // namespace
