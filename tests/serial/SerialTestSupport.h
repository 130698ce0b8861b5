#pragma once
// Helpers of the serial tests: a pseudo-terminal pair whose master plays the peer, and a wait that
// keeps the GUI event loop running (the event thread hands its events to the GUI thread).
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <stdlib.h>
#include <unistd.h>

namespace serialtest {

class PtyPair {
public:
    PtyPair()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        char name[128];
        if (ptsname_r(master_, name, sizeof name) != 0)
            throw std::runtime_error("no pseudo-terminal name");
        slavePath_ = QString::fromLocal8Bit(name);
    }
    ~PtyPair() { CloseMaster(); }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    const QString &SlavePath() const { return slavePath_; }
    int Master() const { return master_; }

    void Write(const QByteArray &bytes) const
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.constData() + done, bytes.size() - done);
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                throw std::runtime_error("peer write failed");
            if (n > 0)
                done += n;
        }
    }

    // Reads until `count` bytes came or timeoutMs passed.
    QByteArray Read(qsizetype count, int timeoutMs = 2000) const
    {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        do {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs > 0 ? 10 : 0) > 0 && (p.revents & POLLIN)) {
                char buffer[4096];
                const ssize_t n = ::read(master_, buffer, std::min<qsizetype>(sizeof buffer, count - got.size()));
                if (n > 0)
                    got.append(buffer, n);
            }
        } while (got.size() < count && clock.elapsed() < timeoutMs);
        return got;
    }

    void CloseMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    QString slavePath_;
};

// Runs the GUI event loop for ms milliseconds, sleeping while it has nothing to do.
inline void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the GUI event loop until `done` holds or timeoutMs passes; returns `done()`.
inline bool PumpUntil(const std::function<bool()> &done, int timeoutMs = 3000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        Pump(1);
    return done();
}

inline QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(static_cast<char>(v));
    return b;
}

inline QByteArray Sequence(int first, int count)
{
    QByteArray b;
    for (int i = 0; i < count; ++i)
        b.append(static_cast<char>(first + i));
    return b;
}

} // namespace serialtest
