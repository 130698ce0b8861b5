#pragma once
// The serial device behind the serial port driver: one narrow table of operations, shaped like the
// communications calls the driver was designed around (device control block, queue sizes, purge,
// error/status fetch, escape functions, modem lines, non-blocking transfers, an event wait), so the
// driver keeps its own rules and only this file's implementations know the operating system.
//
// Principles of operation
// - Reads and writes never block: Read returns what is waiting now, Write takes what fits now.
//   Blocking is done by Wait, which sleeps in poll() on the device and on a StopSignal together,
//   so every wait can be cancelled by another thread.
// - Failures return false / -1 and leave errno set to the operating system's error number; the
//   driver turns them into its own exceptions.
// - Threads: one thread opens and closes the device; between Open and Close any thread may call
//   the other operations at the same time (the driver guarantees that Close waits for them).
//   An in-memory stand-in for tests implements the same table.
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// A cancellation descriptor (an eventfd): signalled once by the closing thread, polled by waits.
// At the process's descriptor limit no eventfd can be made: the signal is then not Valid(),
// Error() holds the errno, and it can neither be signalled nor waited for. Whoever needs it to
// stop a thread must check Valid() first, or that thread could never be stopped.
class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;

    bool Valid() const { return fd_ >= 0; }
    int Error() const { return error_; }
    void Signal();
    void Reset();
    bool IsSignalled() const;
    int Fd() const { return fd_; }
    // Sleeps up to timeoutMs (negative: without limit); true if the signal fired. An invalid
    // signal never fires and returns false at once.
    bool WaitFor(int timeoutMs) const;

private:
    int fd_;
    int error_;
};

// The line settings record (the layout of the classic device control block).
struct Dcb {
    // Bits of Flags, in the order of the classic record.
    static constexpr uint32_t fBinary = 0x0001;
    static constexpr uint32_t fParity = 0x0002;
    static constexpr uint32_t fOutxCtsFlow = 0x0004;
    static constexpr uint32_t fOutxDsrFlow = 0x0008;
    static constexpr uint32_t fDtrControlShift = 4; // two bits
    static constexpr uint32_t fDsrSensitivity = 0x0040;
    static constexpr uint32_t fTXContinueOnXoff = 0x0080;
    static constexpr uint32_t fOutX = 0x0100;
    static constexpr uint32_t fInX = 0x0200;
    static constexpr uint32_t fErrorChar = 0x0400;
    static constexpr uint32_t fNull = 0x0800;
    static constexpr uint32_t fRtsControlShift = 12; // two bits
    static constexpr uint32_t fAbortOnError = 0x4000;

    uint32_t BaudRate = 0; // bits per second
    uint32_t Flags = 0;
    uint16_t XonLim = 0;
    uint16_t XoffLim = 0;
    uint8_t ByteSize = 8;   // 4..8
    uint8_t Parity = 0;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t StopBits = 0;   // 0 one, 1 one and a half, 2 two
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;

    uint32_t DtrControl() const { return (Flags >> fDtrControlShift) & 3u; }
    uint32_t RtsControl() const { return (Flags >> fRtsControlShift) & 3u; }
    bool operator==(const Dcb &) const = default;
};

// Time-outs of the device in milliseconds (the classic five). On POSIX transfers never block, so
// they are stored and reported back; the driver's own loops enforce its time-outs.
struct CommTimeouts {
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;
    bool operator==(const CommTimeouts &) const = default;
};

// Status fetched (and error state cleared) in one call.
struct ComStat {
    uint32_t StatusBits = 0; // bit 0 CTS hold .. bit 6 waiting to transmit
    uint32_t InQueue = 0;    // bytes waiting to be read
    uint32_t OutQueue = 0;   // bytes not yet sent
};

struct CommProperties {
    uint32_t MaxBaud = 0; // one of the Baud* masks below
    uint32_t CurrentRxQueue = 0;
    uint32_t CurrentTxQueue = 0;
};

// Maximum-speed masks reported by CommProperties::MaxBaud.
enum : uint32_t {
    Baud075 = 0x1, Baud110 = 0x2, Baud150 = 0x4, Baud300 = 0x8, Baud600 = 0x10, Baud1200 = 0x20,
    Baud1800 = 0x40, Baud2400 = 0x80, Baud4800 = 0x100, Baud7200 = 0x200, Baud9600 = 0x400,
    Baud14400 = 0x800, Baud19200 = 0x1000, Baud38400 = 0x2000, Baud56K = 0x8000, Baud128K = 0x10000,
    Baud115200 = 0x20000, Baud57600 = 0x40000, BaudUser = 0x10000000
};

// Purge flags (may be combined).
enum : unsigned {
    PurgeTxAbort = 0x1, PurgeRxAbort = 0x2, PurgeTxClear = 0x4, PurgeRxClear = 0x8
};

// Modem-line bits of GetModemStatus.
enum : uint32_t { ModemCtsOn = 0x10, ModemDsrOn = 0x20, ModemRingOn = 0x40, ModemRlsdOn = 0x80 };

enum class EscapeFunction { SetXoff, SetXon, SetRts, ClrRts, SetDtr, ClrDtr, SetBreak, ClrBreak };

// What a Wait sleeps for. Hangup wakes only on a hang-up/error of the line (and on the stop signal).
enum class WaitFor { Input, Output, Hangup };
enum class WaitResult { Ready, Stopped, TimedOut, Failed };

class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // Opens the device at `path` exclusively for reading and writing in raw mode. Returns 0 or
    // the errno of the failure (ENOTTY for something that is not a terminal).
    virtual int Open(const QString &path) = 0;
    // Restores the settings found at opening and releases the device. Safe when closed.
    virtual void Close() = 0;
    // The descriptor while open, -1 while closed.
    virtual int Handle() const = 0;

    virtual bool GetState(Dcb &dcb) = 0;
    virtual bool SetState(const Dcb &dcb) = 0;
    virtual bool SetQueueSizes(uint32_t inputSize, uint32_t outputSize) = 0;
    virtual bool SetTimeouts(const CommTimeouts &timeouts) = 0;
    virtual bool GetProperties(CommProperties &properties) = 0;
    virtual bool Purge(unsigned flags) = 0;
    virtual bool GetStatus(ComStat &status) = 0;
    virtual bool Escape(EscapeFunction function) = 0;
    virtual bool GetModemStatus(uint32_t &lines) = 0;

    // Non-blocking transfers: bytes moved (0 when nothing is waiting / nothing fits), -1 on failure.
    virtual long Read(void *buffer, size_t count) = 0;
    virtual long Write(const void *buffer, size_t count) = 0;

    // Sleeps until the device is ready for `what`, `stop` fires, or timeoutMs passes (negative:
    // without limit). A hang-up or line error is Failed for every `what` (never a busy wake-up).
    virtual WaitResult Wait(WaitFor what, const StopSignal &stop, int timeoutMs) = 0;
};

// The POSIX implementation (termios and ioctl on a tty).
std::unique_ptr<SerialDevice> CreatePosixSerialDevice();

// The operating system's text for an error number.
QString SystemErrorText(int error);

// Port names: an absolute path is used as it is; "COMn" (n >= 1) is /dev/ttyS<n-1>; any other
// name is looked up under /dev/.
QString SerialPortPath(const QString &name);

// Serial devices present on the machine, for the port box: /dev/serial/by-id entries, then
// /dev/ttyUSB* and /dev/ttyACM*, each group sorted.
QStringList SerialDevicesPresent();

} // namespace platform
