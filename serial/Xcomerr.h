#pragma once
// The serial driver's exception and its two raising helpers.
#include "platform/Exceptions.h"

#include <QString>

// A failure of the serial driver: its fixed text and code (see the codes below), and the
// operating system's error number behind it where there is one (0 otherwise), so that a caller
// can tell a port that is missing from one that is busy or forbidden.
class EDeviceError : public platform::Exception {
public:
    EDeviceError(const QString &Message, int Code, int SystemError = 0)
        : platform::Exception(Message), errorCode_(Code), systemError_(SystemError)
    {
    }
    int ErrorCode() const { return errorCode_; }
    int SystemError() const { return systemError_; }

private:
    int errorCode_;
    int systemError_;
};

// Codes and texts of the driver's failures.
namespace DeviceError {
inline constexpr int NotOpened = 1;
inline constexpr int AlreadyOpened = 2;
inline constexpr int UpdateDcb = 3;
inline constexpr int SendLocked = 4;
inline constexpr int ReadLocked = 5;
inline constexpr int UpdateBuffers = 6;
inline constexpr int ModemCommandState = 7;
inline constexpr int ReadFailed = 10;
inline constexpr int WriteFailed = 11;
inline constexpr int CannotOpen = 65535;

inline const char *const NotOpenedText = "Device not opened.";
inline const char *const AlreadyOpenedText = "Device is allready opened.";
inline const char *const UpdateDcbText = "Unable to update device control block.";
inline const char *const SendLockedText = "Device locked. Cannot perform send operations.";
inline const char *const ReadLockedText = "Device locked. Cannot perform read operations.";
inline const char *const UpdateBuffersText = "Unable to update IO buffers.";
inline const char *const ModemCommandStateText = "Modem command state not present.";
inline const char *const ReadFailedText = "Unable to read from port.";
inline const char *const WriteFailedText = "Unable to write to port.";
inline const char *const CannotOpenText = "Cannot open device %1";
} // namespace DeviceError

// Raises EDeviceError(Message, Code, SystemError).
[[noreturn]] void XCommError(const QString &Message, int Code, int SystemError = 0);

// Raises EDeviceError with Code and the message followed by the calling thread's last operating
// system error: "<message> (System error <n>: <text>)", with <n> as its SystemError. Reads errno,
// so call it right after the failed operation.
[[noreturn]] void XCommWin32Error(const QString &Message, int Code);
