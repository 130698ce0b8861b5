// POSIX serial device: every termios/ioctl call of the serial layer lives here (the line speed in
// SerialLineSpeed.cpp). Settings that termios has are applied and read back from the tty; those it
// lacks (DTR/RTS control modes, XON/XOFF limits, error/EOF/event characters, a few option flags)
// are kept and read back as stored.
#include "platform/SerialDevice.h"
#include "platform/SerialLineSpeed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

// Repeats a system call that a signal interrupted.
template <typename Call>
auto RetryOnInterrupt(Call call)
{
    // The result type follows the call: int for poll, ssize_t for read and write. The loop repeats
    // only on EINTR and stops on success or any other error, with errno left as the call set it.
    decltype(call()) r;
    do
        r = call();
    while (r < 0 && errno == EINTR);
    return r;
}

} // namespace

// ---- StopSignal ------------------------------------------------------------------------------

StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), error_(fd_ < 0 ? errno : 0) {}

// A negative fd_ means eventfd failed at construction and error_ holds its errno, so there is
// nothing to close.
StopSignal::~StopSignal()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Adds 1 to the eventfd counter. The counter stays nonzero, so every later poll on it reports
// POLLIN until Reset drains it; the write's result is ignored.
void StopSignal::Signal()
{
    if (fd_ < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

// Without EFD_SEMAPHORE one read returns the whole counter and sets it to zero, so one Reset
// undoes any number of Signal calls. On an unsignalled descriptor the non-blocking read fails with
// EAGAIN, which is ignored.
void StopSignal::Reset()
{
    if (fd_ < 0)
        return;
    uint64_t value = 0;
    [[maybe_unused]] ssize_t n = ::read(fd_, &value, sizeof value);
}

// A zero timeout makes poll return at once, so this only tests the counter.
bool StopSignal::IsSignalled() const { return WaitFor(0); }

bool StopSignal::WaitFor(int timeoutMs) const
{
    if (fd_ < 0)
        return false;
    pollfd p{fd_, POLLIN, 0};
    // After an EINTR the poll starts again with the full timeoutMs, so signals can stretch the
    // wait.
    const int r = RetryOnInterrupt([&] { return ::poll(&p, 1, timeoutMs); });
    return r > 0 && (p.revents & POLLIN);
}

// ---- helpers ---------------------------------------------------------------------------------

QString SystemErrorText(int error)
{
    char buffer[256];
    // GNU strerror_r returns the text (possibly not in buffer).
    const char *text = strerror_r(error, buffer, sizeof buffer);
    // The text follows the locale's encoding, hence fromLocal8Bit.
    return QString::fromLocal8Bit(text);
}

// Examples: "COM3" gives "/dev/ttyS2"; "COM03" parses to 3 but "03" differs from "3", so it gives
// "/dev/COM03"; "COM0" and "COM" also fall through to the /dev/ prefix.
QString SerialPortPath(const QString &name)
{
    if (name.startsWith(QLatin1Char('/')))
        return name;
    if (name.size() > 3 && name.startsWith(QLatin1String("COM"))) {
        bool ok = false;
        const int n = name.mid(3).toInt(&ok);
        if (ok && n >= 1 && name.mid(3) == QString::number(n))
            return QStringLiteral("/dev/ttyS%1").arg(n - 1);
    }
    return QStringLiteral("/dev/") + name;
}

QStringList SerialDevicesPresent()
{
    QStringList found;
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    // QDir::System is needed for device nodes to be listed. absoluteFilePath keeps the by-id name
    // rather than its target, so one adapter can appear both here and as /dev/ttyUSB0.
    for (const QFileInfo &entry : byId.entryInfoList(QDir::Files | QDir::System, QDir::Name))
        found << entry.absoluteFilePath();
    const QDir dev(QStringLiteral("/dev"));
    for (const char *pattern : {"ttyUSB*", "ttyACM*"}) {
        QStringList names = dev.entryList({QString::fromLatin1(pattern)}, QDir::System | QDir::Files);
        // Shorter names sort first and equal lengths sort as text: "ttyUSB2" (7 characters) before
        // "ttyUSB10" (8).
        std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
            // ttyUSB2 before ttyUSB10
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        for (const QString &n : names)
            found << QStringLiteral("/dev/") + n;
    }
    return found;
}

namespace {

int RetryPoll(pollfd *fds, nfds_t n, int timeoutMs)
{
    return RetryOnInterrupt([&] { return ::poll(fds, n, timeoutMs); });
}

// Any size other than 5, 6 or 7 maps to CS8. SetState passes only 5..8.
tcflag_t DataBitsFlag(uint8_t byteSize)
{
    switch (byteSize) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
    }
}

// The inverse of DataBitsFlag, read from the CSIZE field alone.
uint8_t ByteSizeOf(tcflag_t cflag)
{
    switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
    }
}

// ---- the device ------------------------------------------------------------------------------

class PosixSerialDevice final : public SerialDevice {
public:
    // Closing here restores the tty and releases the locks when the device object is destroyed
    // while open.
    ~PosixSerialDevice() override { Close(); }

    // Errors are returned as errno values rather than set in errno. O_NONBLOCK keeps open from
    // waiting for carrier and makes every later read and write return at once. O_NOCTTY keeps the
    // tty from becoming the controlling terminal.
    int Open(const QString &path) override
    {
        std::lock_guard lock(mutex_);
        if (fd_ >= 0)
            return EBUSY;
        const QByteArray native = QFile::encodeName(path);
        const int fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return errno;
        // Closing the descriptor also drops the flock taken on it.
        auto fail = [fd](int error) {
            ::close(fd);
            return error;
        };
        if (!isatty(fd))
            return fail(ENOTTY);
        // Not shared: flock is what other serial tools honour, TIOCEXCL stops plain opens.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0)
            return fail(errno == EWOULDBLOCK ? EBUSY : errno);
        // After TIOCEXCL, further opens of the tty fail with EBUSY. Every failure after this point
        // clears the mark before closing.
        if (ioctl(fd, TIOCEXCL) != 0)
            return fail(errno);
        termios original{};
        if (tcgetattr(fd, &original) != 0) {
            const int error = errno;
            ioctl(fd, TIOCNXCL);
            return fail(error);
        }
        // Raw at once: a new tty echoes what it receives until told otherwise.
        termios raw = original;
        cfmakeraw(&raw);
        // CLOCAL ignores the modem control lines and CREAD enables the receiver. VMIN and VTIME of
        // 0 make read return at once with whatever is waiting.
        raw.c_cflag |= CLOCAL | CREAD;
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        if (tcsetattr(fd, TCSANOW, &raw) != 0) {
            const int error = errno;
            ioctl(fd, TIOCNXCL);
            return fail(error);
        }
        // Members change only after every step succeeded, so a failed Open leaves the object
        // closed. Stored settings, queue sizes and time-outs are reset so nothing carries over
        // from an earlier session.
        fd_ = fd;
        original_ = original;
        stored_ = Dcb{};
        queueIn_ = queueOut_ = 0;
        timeouts_ = CommTimeouts{};
        return 0;
    }

    void Close() override
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0)
            return;
        // Leave the tty as we found it; the exclusive mark of a pty outlives our close otherwise.
        tcsetattr(fd_, TCSANOW, &original_);
        ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
    }

    // The operations from Purge on take the descriptor through here and make their system call
    // without holding the lock.
    int Handle() const override
    {
        std::lock_guard lock(mutex_);
        return fd_;
    }

    bool GetState(Dcb &dcb) override
    {
        std::lock_guard lock(mutex_);
        termios tio{};
        // A closed device and a failing tcgetattr both report EBADF.
        if (fd_ < 0 || tcgetattr(fd_, &tio) != 0)
            return Failed(EBADF);
        // Starts from the last accepted record, so fields termios lacks come back as stored, then
        // overwrites what the tty reports. The speed stays as stored if GetLineSpeed fails.
        dcb = stored_;
        unsigned speed = 0;
        if (GetLineSpeed(fd_, speed))
            dcb.BaudRate = speed;
        dcb.ByteSize = ByteSizeOf(tio.c_cflag);
        if (stored_.ByteSize == 4 && dcb.ByteSize == 5)
            dcb.ByteSize = 4;
        // CMSPAR turns odd into mark (3) and even into space (4); without PARENB the parity is
        // none.
        if (!(tio.c_cflag & PARENB))
            dcb.Parity = 0;
        else if (tio.c_cflag & CMSPAR)
            dcb.Parity = (tio.c_cflag & PARODD) ? 3 : 4;
        else
            dcb.Parity = (tio.c_cflag & PARODD) ? 1 : 2;
        if (!(tio.c_cflag & CSTOPB))
            dcb.StopBits = 0;
        else
            dcb.StopBits = stored_.StopBits == 1 ? 1 : 2; // one and a half is CSTOPB on the wire
        SetFlag(dcb.Flags, Dcb::fOutxCtsFlow, tio.c_cflag & CRTSCTS);
        SetFlag(dcb.Flags, Dcb::fOutX, tio.c_iflag & IXON);
        SetFlag(dcb.Flags, Dcb::fInX, tio.c_iflag & IXOFF);
        SetFlag(dcb.Flags, Dcb::fParity, tio.c_iflag & INPCK);
        dcb.XonChar = static_cast<char>(tio.c_cc[VSTART]);
        dcb.XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
        return true;
    }

    bool SetState(const Dcb &dcb) override
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0)
            return Failed(EBADF);
        // Example: ByteSize 9 or Parity 5 fails with EINVAL before the tty is touched.
        if (dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.Parity > 4 ||
            dcb.StopBits > 2)
            return Failed(EINVAL);
        termios tio{};
        if (tcgetattr(fd_, &tio) != 0)
            return false;
        // Every bit this method manages is cleared first so earlier settings cannot linger; IXANY
        // is cleared and never set.
        tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
        tio.c_cflag |= DataBitsFlag(dcb.ByteSize) | CLOCAL | CREAD;
        switch (dcb.Parity) {
        case 1: tio.c_cflag |= PARENB | PARODD; break;
        case 2: tio.c_cflag |= PARENB; break;
        case 3: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case 4: tio.c_cflag |= PARENB | CMSPAR; break;
        default: break;
        }
        if (dcb.StopBits != 0)
            tio.c_cflag |= CSTOPB;
        if (dcb.Flags & Dcb::fOutxCtsFlow)
            tio.c_cflag |= CRTSCTS;
        tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
        if (dcb.Flags & Dcb::fOutX)
            tio.c_iflag |= IXON;
        if (dcb.Flags & Dcb::fInX)
            tio.c_iflag |= IXOFF;
        if (dcb.Flags & Dcb::fParity)
            tio.c_iflag |= INPCK;
        tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
        tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
        // stored_ is replaced only after both tcsetattr and SetLineSpeed succeed.
        if (tcsetattr(fd_, TCSANOW, &tio) != 0)
            return false;
        if (!SetLineSpeed(fd_, dcb.BaudRate))
            return false;
        stored_ = dcb;
        return true;
    }

    bool SetQueueSizes(uint32_t inputSize, uint32_t outputSize) override
    {
        // The kernel's tty buffers are fixed; the sizes are the driver's own accounting.
        std::lock_guard lock(mutex_);
        if (fd_ < 0)
            return Failed(EBADF);
        queueIn_ = inputSize;
        queueOut_ = outputSize;
        return true;
    }

    bool SetTimeouts(const CommTimeouts &timeouts) override
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0)
            return Failed(EBADF);
        timeouts_ = timeouts;
        return true;
    }

    bool GetProperties(CommProperties &properties) override
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0)
            return Failed(EBADF);
        // MaxBaud is BaudUser on every open device; the queue sizes are those given to
        // SetQueueSizes.
        properties.MaxBaud = BaudUser; // termios2 takes any speed
        properties.CurrentRxQueue = queueIn_;
        properties.CurrentTxQueue = queueOut_;
        return true;
    }

    bool Purge(unsigned flags) override
    {
        const int fd = Handle();
        if (fd < 0)
            return Failed(EBADF);
        // Abort and clear act alike. Example: PurgeRxClear | PurgeTxAbort (0x9) flushes both
        // directions with TCIOFLUSH; flags of 0 return true without a call.
        const bool rx = flags & (PurgeRxAbort | PurgeRxClear);
        const bool tx = flags & (PurgeTxAbort | PurgeTxClear);
        if (!rx && !tx)
            return true;
        return tcflush(fd, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) == 0;
    }

    bool GetStatus(ComStat &status) override
    {
        const int fd = Handle();
        if (fd < 0)
            return Failed(EBADF);
        int in = 0, out = 0;
        if (ioctl(fd, FIONREAD, &in) != 0)
            return false;
        if (ioctl(fd, TIOCOUTQ, &out) != 0)
            out = 0; // a pseudo-terminal has no output count
        // 0x40 is bit 6; every other status bit is always 0 here.
        status.StatusBits = out > 0 ? 0x40u : 0u; // waiting to transmit
        // std::max keeps a negative count from turning into a huge unsigned value.
        status.InQueue = static_cast<uint32_t>(std::max(in, 0));
        status.OutQueue = static_cast<uint32_t>(std::max(out, 0));
        return true;
    }

    bool Escape(EscapeFunction function) override
    {
        const int fd = Handle();
        if (fd < 0)
            return Failed(EBADF);
        int bits = 0;
        switch (function) {
        case EscapeFunction::SetDtr: bits = TIOCM_DTR; return ioctl(fd, TIOCMBIS, &bits) == 0;
        case EscapeFunction::ClrDtr: bits = TIOCM_DTR; return ioctl(fd, TIOCMBIC, &bits) == 0;
        case EscapeFunction::SetRts: bits = TIOCM_RTS; return ioctl(fd, TIOCMBIS, &bits) == 0;
        case EscapeFunction::ClrRts: bits = TIOCM_RTS; return ioctl(fd, TIOCMBIC, &bits) == 0;
        case EscapeFunction::SetBreak: return ioctl(fd, TIOCSBRK) == 0;
        case EscapeFunction::ClrBreak: return ioctl(fd, TIOCCBRK) == 0;
        // TCOOFF suspends output and TCOON resumes it; both act on this side's output only.
        case EscapeFunction::SetXoff: return tcflow(fd, TCOOFF) == 0;
        case EscapeFunction::SetXon: return tcflow(fd, TCOON) == 0;
        }
        // Reached only for a value outside the enumeration, with errno not set.
        return false;
    }

    bool GetModemStatus(uint32_t &lines) override
    {
        const int fd = Handle();
        if (fd < 0)
            return Failed(EBADF);
        int bits = 0;
        if (ioctl(fd, TIOCMGET, &bits) != 0)
            return false;
        // lines is changed only after TIOCMGET succeeds. DTR and RTS are not reported.
        lines = 0;
        if (bits & TIOCM_CTS)
            lines |= ModemCtsOn;
        if (bits & TIOCM_DSR)
            lines |= ModemDsrOn;
        if (bits & TIOCM_RI)
            lines |= ModemRingOn;
        if (bits & TIOCM_CD)
            lines |= ModemRlsdOn;
        return true;
    }

    long Read(void *buffer, size_t count) override
    {
        return Transfer(count, [&](int fd) { return ::read(fd, buffer, count); });
    }

    long Write(const void *buffer, size_t count) override
    {
        return Transfer(count, [&](int fd) { return ::write(fd, buffer, count); });
    }

    WaitResult Wait(WaitFor what, const StopSignal &stop, int timeoutMs) override
    {
        const int fd = Handle();
        if (fd < 0)
            return Failed(EBADF), WaitResult::Failed;
        // Hangup asks for no events: poll reports POLLHUP, POLLERR and POLLNVAL whatever is
        // requested.
        const short events = what == WaitFor::Input ? POLLIN : what == WaitFor::Output ? POLLOUT : 0;
        // poll ignores an entry with a negative descriptor, so an invalid StopSignal never ends
        // the wait.
        pollfd fds[2] = {{fd, events, 0}, {stop.Fd(), POLLIN, 0}};
        const int r = RetryPoll(fds, 2, timeoutMs);
        if (r < 0)
            return WaitResult::Failed;
        // The stop is tested before readiness, so it wins when both fire. It is not reset here, so
        // later waits return Stopped at once until Reset.
        if (fds[1].revents & POLLIN)
            return WaitResult::Stopped;
        if (r == 0)
            return WaitResult::TimedOut;
        // A hang-up also reports POLLIN with nothing to read: it must end the wait, not repeat it.
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            errno = EIO;
            return WaitResult::Failed;
        }
        return WaitResult::Ready;
    }

private:
    // Always returns false. The comma forms `Failed(EBADF), -1` reuse it where another return
    // value is needed.
    static bool Failed(int error)
    {
        errno = error;
        return false;
    }
    // One read or write on the open descriptor: -1 with errno on failure, 0 when the line has
    // nothing to give or take right now (the descriptor is non-blocking), else the byte count.
    template <typename Io>
    long Transfer(size_t count, Io io) const
    {
        const int fd = Handle();
        if (fd < 0)
            return Failed(EBADF), -1;
        // A zero count returns without a system call, so 0 cannot come from the device here.
        if (count == 0)
            return 0;
        const ssize_t n = RetryOnInterrupt([&] { return io(fd); });
        // On the non-blocking descriptor EAGAIN means nothing to read or no room to write, so it
        // maps to 0 rather than a failure.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return static_cast<long>(n);
    }
    static void SetFlag(uint32_t &flags, uint32_t bit, bool on)
    {
        flags = on ? (flags | bit) : (flags & ~bit);
    }

    // Mutable so the const Handle can lock it.
    mutable std::mutex mutex_;
    int fd_ = -1;
    // Saved by Open and restored by Close.
    termios original_{};
    // The last record SetState accepted; GetState takes from it the fields termios cannot hold.
    Dcb stored_;
    uint32_t queueIn_ = 0;
    uint32_t queueOut_ = 0;
    CommTimeouts timeouts_;
};

} // namespace

// The device starts closed; Open must succeed before any other operation.
std::unique_ptr<SerialDevice> CreatePosixSerialDevice() { return std::make_unique<PosixSerialDevice>(); }

} // namespace platform
