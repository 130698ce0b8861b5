/*
 * Raises EDeviceError for the serial driver. The second helper adds errno and its system text to
 * the message.
 */
#include "serial/Xcomerr.h"
#include "platform/SerialDevice.h"

#include <cerrno>

void XCommError(const QString &Message, int Code, int SystemError)
{
    throw EDeviceError(Message, Code, SystemError);
}

void XCommWin32Error(const QString &Message, int Code)
{
    // errno is captured first, before the message is built.
    const int error = errno;
    throw EDeviceError(QStringLiteral("%1 (System error %2: %3)")
                           .arg(Message)
                           .arg(error)
                           .arg(platform::SystemErrorText(error)),
                       Code, error);
}
