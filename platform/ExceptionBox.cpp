#include "platform/ExceptionBox.h"
#include "platform/Exceptions.h"

#include <QApplication>
#include <QMessageBox>

namespace platform {

namespace {

void ShowMessageBox(const QString &message)
{
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), message);
}

ExceptionReporter &CurrentReporter()
{
    static ExceptionReporter reporter = ShowMessageBox;
    return reporter;
}

} // namespace

ExceptionReporter SetExceptionReporter(ExceptionReporter reporter)
{
    if (!reporter)
        reporter = ShowMessageBox;
    return std::exchange(CurrentReporter(), std::move(reporter));
}

QString ExceptionMessage(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Exception &e) {
        return e.Message();
    } catch (...) {
    }
    return QString();
}

void ShowException(const std::exception_ptr &error)
{
    const QString message = ExceptionMessage(error);
    try {
        // Copied: a reporter may replace itself while it runs.
        const ExceptionReporter reporter = CurrentReporter();
        reporter(message);
    } catch (...) {
        // The box itself failed (out of memory at worst): nothing better is left to do.
    }
}

void ShowCurrentException() { ShowException(std::current_exception()); }

} // namespace platform
