/*
 * Runs the module's end of a pseudo-terminal on a thread of its own. Start opens the master, opens
 * and raw-configures the slave, creates the stop eventfd and records the epoch before launching
 * Serve, so the thread finds every descriptor ready. Serve reads what the PC sent, hands it to the
 * module, and keeps the module's output in a time-ordered queue that a LinePacer releases byte by
 * byte when pacing is on. Stop signals the eventfd, joins the thread and only then closes the
 * descriptors the thread was polling.
 */
#include "simulator/PtyModuleServer.h"
#include "simulator/LinePacer.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <queue>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace q24sim {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno when called, so callers build the message before anything else, such as close, can
// overwrite it.
std::string OsError(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Bytes due on the line at a time; `seq` keeps the order of equal times.
struct Pending {
    // Compared with std::greater, this makes the queue a min-heap: the earliest due time leaves
    // first, and on a tie the lower seq, so an echo queued before its reply stays ahead of it.
    Clock::time_point due;
    long long seq;
    std::vector<std::uint8_t> bytes;
    // Bytes of this item already written; an item that is only partly written is pushed back with
    // the rest.
    std::size_t sent = 0;
    bool operator>(const Pending &o) const { return due != o.due ? due > o.due : seq > o.seq; }
};

// Resetting to -1 lets Stop run more than once, or after a failed Start, without closing a
// descriptor twice.
void CloseFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

PtyModuleServer::PtyModuleServer(SimulatedModule &module, ServerOptions options) : module_(module), options_(options) {}

PtyModuleServer::~PtyModuleServer()
{
    Stop();
}

void PtyModuleServer::Start()
{
    if (Running())
        return;
    // Non-blocking, so a full slave queue gives EAGAIN to the serving loop instead of stalling it.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0)
        throw EServerError(OsError("posix_openpt"));
    char name[128];
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0) {
        const std::string error = OsError("pseudo-terminal set-up");
        CloseFd(master_);
        throw EServerError(error);
    }
    devicePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    if (slave_ < 0 || ::tcgetattr(slave_, &tio) != 0) {
        const std::string error = OsError(name);
        CloseFd(slave_);
        CloseFd(master_);
        throw EServerError(error);
    }
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    // Stop writes to this counter; the counter then becomes readable and wakes ppoll.
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_ < 0) {
        const std::string error = OsError("eventfd");
        CloseFd(slave_);
        CloseFd(master_);
        throw EServerError(error);
    }
    // Set before the thread starts, and thread creation orders it before Serve reads it.
    epoch_ = Clock::now();
    thread_ = std::thread([this] { Serve(); });
}

void PtyModuleServer::Stop()
{
    // With no thread (never started, or already stopped) only the closes run, and those skip
    // descriptors that are already -1.
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
        thread_.join();
    }
    CloseFd(stop_);
    CloseFd(slave_);
    CloseFd(master_);
}

void PtyModuleServer::Serve()
{
    const Clock::time_point start = epoch_;
    LinePacer line(options_.paceBaud, start);
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> queue;
    long long seq = 0;
    std::uint8_t buffer[4096];

    for (;;) {
        // Put on the line whatever has arrived by now; with pacing, one byte at a time.
        Clock::time_point now = Clock::now();
        // Example at paceBaud 9600: a byte takes about 1.04 ms; if the wire is busy until 0.5 ms
        // after the head item is due, the byte goes out 1.54 ms after that due time.
        while (!queue.empty() && line.ArrivesAt(queue.top().due) <= now) {
            Pending item = queue.top();
            queue.pop();
            // Paced lines write one byte per pass and push the item back with its due time
            // unchanged, so the next byte is timed from the end of this one on the wire.
            const std::size_t chunk = line.Paced() ? 1 : item.bytes.size() - item.sent;
            const ssize_t n = ::write(master_, item.bytes.data() + item.sent, chunk);
            if (n < 0 && errno == EAGAIN) {
                // The slave's queue is full (nobody reads): try again shortly.
                item.due = now + std::chrono::milliseconds(1);
                queue.push(std::move(item));
                break;
            }
            if (n > 0) {
                sent_ += n;
                // Moves the wire's free time forward from the byte's scheduled arrival, not from
                // when this write actually happened.
                line.Sent(item.due);
                item.sent += static_cast<std::size_t>(n);
            } else {
                item.sent = item.bytes.size(); // the line is gone: drop the bytes
            }
            if (item.sent < item.bytes.size())
                queue.push(std::move(item));
            now = Clock::now();
        }

        timespec timeout{};
        timespec *timeoutPtr = nullptr;
        // An empty queue leaves the timeout null, so ppoll waits for input or stop. Example: the
        // next byte is 2.5 ms away, giving tv_sec 0 and tv_nsec 2500000; a time already past is
        // clamped to zero.
        if (!queue.empty()) {
            const Clock::time_point next = line.ArrivesAt(queue.top().due);
            const auto wait = std::max(Clock::duration::zero(), next - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            timeout.tv_sec = ns / 1000000000;
            timeout.tv_nsec = ns % 1000000000;
            timeoutPtr = &timeout;
        }
        pollfd fds[2] = {{master_, POLLIN, 0}, {stop_, POLLIN, 0}};
        const int ready = ::ppoll(fds, 2, timeoutPtr, nullptr);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Stop is checked before input, so it wins even when data is waiting.
        if (fds[1].revents)
            return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            // Cannot happen while our own slave descriptor is open; never spin if it does.
            ::usleep(10000);
            continue;
        }
        // A timeout lands here; the loop then goes back to the top and sends whatever has become
        // due.
        if (!(fds[0].revents & POLLIN))
            continue;
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        received_ += n;
        const Clock::time_point arrival = Clock::now();
        const auto at = std::chrono::duration_cast<Millis>(arrival - start);
        // On a paced line the module has the PC's bytes only once they have crossed the wire: its
        // replies are due that much later. The echo is the wire itself and starts at once.
        const Clock::duration crossing = line.WireTime(static_cast<std::size_t>(n));
        // Only the first transmission can be the echo. Example at 9600 baud with 10 bytes read:
        // the crossing is about 10.4 ms, so a reply with a 20 ms delay is due 30.4 ms after
        // arrival.
        bool echo = module_.Settings().lineEcho;
        for (Transmission &t : module_.Feed(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)), at)) {
            const Clock::time_point due = arrival + t.delay + (echo ? Clock::duration::zero() : crossing);
            echo = false;
            if (!t.bytes.empty())
                queue.push({due, seq++, std::move(t.bytes)});
        }
    }
}

DeviceLink::DeviceLink(const std::string &linkPath, const std::string &target)
{
    struct stat st{};
    // lstat checks the link itself rather than its target; a stale link whose target is gone is
    // still found and replaced.
    if (::lstat(linkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            throw EServerError(linkPath + ": exists and is not a symbolic link");
        if (::unlink(linkPath.c_str()) != 0)
            throw EServerError(OsError(linkPath.c_str()));
    }
    if (::symlink(target.c_str(), linkPath.c_str()) != 0)
        throw EServerError(OsError(linkPath.c_str()));
    // Set only after the link exists; if the constructor throws, the destructor does not run and
    // nothing is unlinked.
    path_ = linkPath;
}

DeviceLink::~DeviceLink()
{
    ::unlink(path_.c_str());
}

} // namespace q24sim
