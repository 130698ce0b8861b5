#pragma once
// The standard exception box and the guard that keeps exceptions out of Qt's machinery.
//
// An exception that escapes a handler is reported here and the program goes on. The box shows
// the exception's Message() when it derives from platform::Exception and an empty message for
// anything else (std::bad_alloc, a thrown int, ...).
//
// Every handler connected to a Qt signal or called from an event override goes through
// Guarded()/RunGuarded(): an exception crossing a slot is undefined behaviour in Qt.
//
// GUI thread only: the reporter shows a modal box. Worker threads catch on their own and hand
// the message over to the GUI thread.
#include <QString>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace platform {

// Shows one message to the operator. The default is a modal critical message box captioned
// with the application's name; tests install one that records the message instead.
using ExceptionReporter = std::function<void(const QString &message)>;

// Installs `reporter` (an empty function restores the message box) and returns the one before.
ExceptionReporter SetExceptionReporter(ExceptionReporter reporter);

// The text the box shows for `error`: Message() of a platform::Exception, empty otherwise.
QString ExceptionMessage(const std::exception_ptr &error);

// Shows `error` through the current reporter.
void ShowException(const std::exception_ptr &error);

// Shows the exception being handled; call it only inside a catch block.
void ShowCurrentException();

// Runs `fn()` now; an exception is shown and swallowed. Returns false when one was shown.
template <class Fn>
bool RunGuarded(Fn &&fn) noexcept
{
    try {
        std::forward<Fn>(fn)();
        return true;
    } catch (...) {
        ShowCurrentException();
        return false;
    }
}

// A callable for QObject::connect and event callbacks that calls `fn` with the arguments it
// receives (or with none, when `fn` takes none: a clicked(bool) may go to a handler without
// parameters) and shows any exception instead of letting it escape. Returns void.
namespace detail {
// Calls `fn` with `args`, or with none when it takes none. A function template of its own, so
// that both calls depend on its parameters: inside the generic lambda below the call without
// arguments would not, and clang checks it (and fails) even where the branch is discarded.
template <class Fn, class... Args>
void CallWithOrWithoutArguments(Fn &fn, Args &&...args)
{
    if constexpr (std::is_invocable_v<Fn &, Args...>)
        fn(std::forward<Args>(args)...);
    else
        fn();
}
} // namespace detail

template <class Fn>
auto Guarded(Fn fn)
{
    return [fn = std::move(fn)](auto &&...args) mutable noexcept {
        try {
            detail::CallWithOrWithoutArguments(fn, std::forward<decltype(args)>(args)...);
        } catch (...) {
            ShowCurrentException();
        }
    };
}

// Captures reported messages for its lifetime (tests), restoring the previous reporter after.
class ScopedExceptionReporter {
public:
    explicit ScopedExceptionReporter(ExceptionReporter reporter) : previous_(SetExceptionReporter(std::move(reporter))) {}
    ~ScopedExceptionReporter() { SetExceptionReporter(std::move(previous_)); }
    ScopedExceptionReporter(const ScopedExceptionReporter &) = delete;
    ScopedExceptionReporter &operator=(const ScopedExceptionReporter &) = delete;

private:
    ExceptionReporter previous_;
};

} // namespace platform
