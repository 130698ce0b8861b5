#include "platform/Clock.h"

#include "platform/ExceptionBox.h"

#include <QTimer>

#include <chrono>

namespace platform {
namespace {

class QtTimer final : public Timer {
public:
    QtTimer(Clock::Handler handler, TimerMode mode, bool precise)
        : timer_(new QTimer), handler_(std::make_shared<const Clock::Handler>(std::move(handler)))
    {
        timer_->setSingleShot(mode == TimerMode::SingleShot);
        timer_->setTimerType(precise ? Qt::PreciseTimer : Qt::CoarseTimer);
        QObject::connect(timer_, &QTimer::timeout, timer_, [this] { Fire(); });
    }

    ~QtTimer() override
    {
        timer_->stop();
        QObject::disconnect(timer_, nullptr, nullptr, nullptr);
        // Deleting the QTimer while its own timeout is being emitted is unsafe; leave that case
        // to the event loop.
        if (firing_)
            *firing_ = false, timer_->deleteLater();
        else
            delete timer_;
    }

    void start(int ms) override { timer_->start(ms < 0 ? 0 : ms); }
    void stop() override { timer_->stop(); }
    bool isActive() const override { return timer_->isActive(); }
    int interval() const override { return timer_->interval(); }
    void setInterval(int ms) override { timer_->setInterval(ms < 0 ? 0 : ms); }

private:
    void Fire()
    {
        // `alive` tells whether the handler destroyed this timer; the handler is held by a copy of
        // its pointer so that destroying the timer does not destroy the running closure.
        bool alive = true;
        firing_ = &alive;
        const auto handler = handler_;
        RunGuarded(*handler);
        if (alive)
            firing_ = nullptr;
    }

    QTimer *timer_;
    std::shared_ptr<const Clock::Handler> handler_;
    bool *firing_ = nullptr;
};

class SteadyClock final : public Clock {
public:
    int64_t now() const override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }

    std::unique_ptr<Timer> createTimer(Handler handler, TimerMode mode, bool precise) override
    {
        return std::make_unique<QtTimer>(std::move(handler), mode, precise);
    }
};

} // namespace

Clock &SystemClock()
{
    static SteadyClock clock;
    return clock;
}

} // namespace platform
