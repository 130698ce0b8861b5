/*
 * Drives one serial port for blocking use and for event reporting. OpenDevice opens the device,
 * marks the port open, starts a per-port event thread, and then applies the control block, queue
 * sizes and time-outs. The event thread waits for input, hang-up or modem-line changes and hands
 * each batch of events to HandleEvents, on the GUI thread when the port is synchronized. Every
 * device call made under DeviceUse counts as a user. CloseDevice refuses new users, signals the
 * closing signal, stops the thread, waits for the count of users to reach zero, and only then
 * closes the descriptor. Settings getters read the live control block while the port is open and
 * the stored values otherwise; setters store the value and reapply it when ApplyNow allows.
 */
#include "serial/Xcomdrv.h"
#include "platform/SerialHandOver.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <optional>
#include <system_error>
#include <thread>

using platform::Dcb;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds since start, for the time-out checks of the blocking transfers.
uint32_t ElapsedMs(Clock::time_point start)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Clamped so that a very long run saturates at UINT32_MAX instead of wrapping to a small
    // value.
    return static_cast<uint32_t>(std::min<long long>(ms, UINT32_MAX));
}

// Poll time-out that takes a transfer just past its time-out (which must be exceeded).
int RemainingMs(uint32_t timeout, uint32_t elapsed)
{
    // For example, a time-out of 100 with 40 elapsed gives a 61 ms wait, so the next check sees
    // elapsed above 100. Callers break first when elapsed already exceeds the time-out, so the
    // result is at least 1.
    return static_cast<int>(std::min<long long>(static_cast<long long>(timeout) - elapsed + 1, INT_MAX));
}

// Option flags of the device control block that do not take part in telling the handshake mode.
constexpr uint32_t OptionFlags = Dcb::fParity | Dcb::fDsrSensitivity | Dcb::fTXContinueOnXoff |
                                 Dcb::fErrorChar | Dcb::fNull | Dcb::fAbortOnError;

// How long the event thread sleeps before it looks again at bytes that a dispatch left unread
// (they must not wake it at once, or it would spin), and at the modem lines where they exist.
constexpr int UnreadRecheckMs = 10;
// Modem lines have no wake-up of their own in this loop, so they are polled this often whenever
// their state could be read at opening.
constexpr int LinePollMs = 20;

} // namespace

// ---- the event thread ------------------------------------------------------------------------

// One per open port. Its state is shared with the running thread, so that a port closed from
// inside a dispatch on this very thread can let the thread finish on its own.
class TCommEventThread {
public:
    // Raises the driver's open failure when the thread cannot be had: without its stop signal
    // (and its hand-over) nothing could ever end it, and closing the port would hang.
    explicit TCommEventThread(TCustomComm *Port) : shared_(std::make_shared<Shared>())
    {
        // One message serves all three failures below, each with the error of the part that
        // failed.
        const QString cannotOpen = QString::fromLatin1(DeviceError::CannotOpenText).arg(Port->GetDeviceName());
        if (!shared_->stop.Valid())
            XCommError(cannotOpen, DeviceError::CannotOpen, shared_->stop.Error());
        if (!shared_->handOver.Valid())
            XCommError(cannotOpen, DeviceError::CannotOpen, shared_->handOver.Error());
        // Set before the thread starts: Loop reads it once at entry and stops at once when it is
        // null.
        shared_->port = Port;
        // The line state at opening, taken here so that a change right after opening is an event.
        shared_->linesKnown = Port->Device().GetModemStatus(shared_->lines);
        try {
            // The thread gets its own copy of shared_, so Shared outlives this object when the
            // thread is detached.
            thread_ = std::thread(&TCommEventThread::Run, shared_);
        } catch (const std::system_error &e) {
            // The code of the std::system_error becomes the driver error number.
            XCommError(cannotOpen, DeviceError::CannotOpen, e.code().value());
        }
    }

    // Stops the signal first, so that a wait inside Loop returns Stopped. Clearing port then makes
    // the loop's next check end it, even after a timed-out wait.
    ~TCommEventThread()
    {
        shared_->stop.Signal();
        shared_->port = nullptr;
        // A thread joining itself raises std::system_error, so a close made from inside a dispatch
        // on this thread must detach instead.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach(); // closed by a handler running on this thread: it ends after the handler
        else if (thread_.joinable())
            thread_.join();
    }

    // Becomes false once Loop has ended: by stop, by line loss, or by an exception out of a
    // dispatch.
    bool Running() const { return shared_->running; }

private:
    // Owned jointly by this object and the running thread. Only the atomics change after the
    // thread has started.
    struct Shared {
        std::atomic<TCustomComm *> port{nullptr};
        platform::StopSignal stop;
        platform::SerialHandOver handOver;
        std::atomic<uint32_t> eventMask{0}; // the events of the last wait
        std::atomic<bool> running{true};
        uint32_t lines = 0; // modem lines at opening (written before the thread starts)
        // When false, the loop never polls the modem lines, and it waits without a time-out while
        // no unread bytes are pending.
        bool linesKnown = false;
    };

    // Takes the shared_ptr by value, so a detached thread keeps Shared alive until it returns.
    static void Run(std::shared_ptr<Shared> s)
    {
        try {
            Loop(*s);
        } catch (...) {
            // An exception out of a dispatch ends the thread: no further events until reopened.
        }
        s->running = false;
    }

    // Bytes in the input queue; a failed status read counts as none.
    static uint32_t Waiting(TCustomComm &port)
    {
        platform::ComStat status;
        return port.Device().GetStatus(status) ? status.InQueue : 0;
    }

    // Each pass waits, collects the events, dispatches them, and then decides whether the bytes
    // left in the queue count as new. Ends on stop, on a failed wait, or when port is cleared.
    static void Loop(Shared &s)
    {
        // Null when the destructor has already run before the thread got here.
        TCustomComm *port = s.port;
        if (!port)
            return;
        // Only this thread updates its copy of the line state, so it needs no lock.
        uint32_t lines = s.lines;
        const bool linesKnown = s.linesKnown;
        uint32_t unread = 0; // bytes a dispatch left in the queue; wake only when more arrive
        bool failed = false;

        // Reread on every pass: the destructor clears port, and that ends the loop.
        while ((port = s.port) != nullptr) {
            // A time-out of -1 waits with no limit.
            int timeout = -1;
            // With unread bytes and known lines the time-out is min(10, 20) = 10. With known lines
            // alone it is 20. With neither it stays -1.
            if (unread > 0)
                timeout = UnreadRecheckMs;
            if (linesKnown)
                timeout = timeout < 0 ? LinePollMs : std::min(timeout, LinePollMs);
            // Bytes already waiting would make an input wait return at once, so only a hang-up is
            // waited for. New bytes are then found by comparing counts after the time-out.
            const auto what = unread > 0 ? platform::WaitFor::Hangup : platform::WaitFor::Input;
            const platform::WaitResult result = port->Device().Wait(what, s.stop, timeout);
            // Stopped means the port is closing.
            if (result == platform::WaitResult::Stopped)
                break;
            // A failed wait is treated as a lost line and is handled after the loop.
            if (result == platform::WaitResult::Failed) {
                failed = true;
                break;
            }

            TDeviceEvents events;
            const uint32_t waiting = Waiting(*port);
            // A ready wait always offers the queue as input.
            if (result == platform::WaitResult::Ready) {
                events.Include(deChar);
            } else if (unread > 0) {
                if (waiting > unread)
                    events.Include(deChar);
                else
                    unread = waiting; // someone else read from the queue
            }
            // Line changes are checked on every pass, whatever woke the wait.
            if (linesKnown) {
                uint32_t now = lines;
                if (port->Device().GetModemStatus(now) && now != lines) {
                    // XOR marks the lines that changed either way, so CTS, DSR and RLSD report
                    // both rising and falling edges.
                    const uint32_t changed = now ^ lines;
                    if (changed & platform::ModemCtsOn)
                        events.Include(deCTS);
                    if (changed & platform::ModemDsrOn)
                        events.Include(deDSR);
                    if (changed & platform::ModemRlsdOn)
                        events.Include(deRLSD);
                    // Ring reports only the edge where it turns on.
                    if ((now & platform::ModemRingOn) && !(lines & platform::ModemRingOn))
                        events.Include(deRing);
                    lines = now;
                }
            }
            // Nothing to report: wait again without dispatching.
            if (events.Empty())
                continue;

            s.eventMask = events.Bits();
            // Reads through the driver raise received_, so a change across the dispatch shows that
            // the handler read bytes.
            const uint32_t consumedBefore = port->received_;
            // A synchronized port runs the dispatch on the GUI thread and blocks until it has run.
            // Stopped means closing began meanwhile.
            if (port->GetSynchronize()) {
                const auto outcome =
                    s.handOver.Run([port, events] { port->HandleEvents(events); }, s.stop);
                if (outcome == platform::SerialHandOver::Outcome::Stopped)
                    break;
            } else {
                port->HandleEvents(events);
            }

            // The dispatch may have closed the port; the destructor then cleared port.
            if ((port = s.port) == nullptr)
                break;
            // Bytes left after a dispatch that was offered them and read nothing would wake the
            // wait at once, for ever: wait for more to arrive instead. After a reading dispatch,
            // or one for line changes alone (bytes arriving meanwhile), they are new.
            const uint32_t left = Waiting(*port);
            // For example, a deChar dispatch that read nothing and left 12 bytes sets unread to
            // 12. The next pass waits for a hang-up with a 10 ms recheck.
            const bool consumed = port->received_ != consumedBefore;
            unread = (left > 0 && !consumed && events.Contains(deChar)) ? left : 0;
        }

        // A failed wait (the line hung up): empty the queues of the port that is still open,
        // then tell its owner, who will usually close it.
        if (failed && (port = s.port) != nullptr) {
            try {
                // PurgeIn adds the discarded bytes to received_ before dropping them. Both purges
                // raise once the port is closed, which the catch absorbs.
                port->PurgeIn();
                port->PurgeOut();
            } catch (...) {
                // closed meanwhile
            }
            s.running = false; // the owner told of the loss sees a port without events
            // Line loss reaches the owner the same way a dispatch does: through the GUI thread
            // when the port is synchronized.
            if (port->GetSynchronize())
                s.handOver.Run([port] { port->LineLost(); }, s.stop);
            else
                port->LineLost();
        }
    }

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// ---- device use ------------------------------------------------------------------------------

class TCustomComm::DeviceUse {
public:
    // Takes a user slot only while the port is open; testing it as a bool tells whether the device
    // may be touched.
    explicit DeviceUse(const TCustomComm &Comm) : comm_(Comm), ok_(Comm.AcquireDevice()) {}
    ~DeviceUse()
    {
        if (ok_)
            comm_.ReleaseDevice();
    }
    DeviceUse(const DeviceUse &) = delete;
    DeviceUse &operator=(const DeviceUse &) = delete;
    // False when the port was closed at construction; the destructor then releases nothing.
    explicit operator bool() const { return ok_; }

private:
    const TCustomComm &comm_;
    bool ok_;
};

// Refuses once opened_ is false. CloseDevice clears opened_ under the same mutex, so no user can
// be added after it starts waiting for zero.
bool TCustomComm::AcquireDevice() const
{
    std::lock_guard lock(useMutex_);
    if (!opened_)
        return false;
    ++users_;
    return true;
}

// The last user to leave wakes CloseDevice, which waits on useDone_ for users_ to reach 0.
void TCustomComm::ReleaseDevice() const
{
    std::lock_guard lock(useMutex_);
    if (--users_ == 0)
        useDone_.notify_all();
}

// ---- construction ----------------------------------------------------------------------------

TCustomComm::TCustomComm(QObject *AOwner) : TCustomComm(AOwner, platform::CreatePosixSerialDevice()) {}

// closing_ is created here; OpenDevice replaces it only when it is not valid.
TCustomComm::TCustomComm(QObject *AOwner, std::unique_ptr<platform::SerialDevice> Device)
    : QObject(AOwner),
      buffers_(std::make_unique<TCommBuffers>(this)),
      dataControl_(std::make_unique<TCommDataControl>(this)),
      eventChars_(std::make_unique<TCommEventChars>(this)),
      device_(std::move(Device)),
      closing_(std::make_unique<platform::StopSignal>())
{
}

// Set first so that HandleEvents and LineLost ignore anything that arrives while the port is
// closed below.
TCustomComm::~TCustomComm()
{
    destroying_ = true;
    if (GetOpened()) {
        try {
            // The qualified call runs this class's CloseDevice, without virtual dispatch.
            TCustomComm::CloseDevice();
        } catch (...) {
            // a destructor never raises
        }
    }
}

// ---- settings --------------------------------------------------------------------------------

bool TCustomComm::ReadDeviceState(Dcb &Dcb) const
{
    // False when the port is closed or the state cannot be read. Every getter then falls back to
    // its stored field.
    DeviceUse use(*this);
    return use && device_->GetState(Dcb);
}

TBaudRate TCustomComm::GetBaudRate() const
{
    Dcb dcb;
    if (!ReadDeviceState(dcb))
        return baudRate_;
    // The device rate is looked up in BaudRateTable; a rate that matches no entry reads as
    // brCustom.
    for (int i = 0; i < brCustom; ++i)
        if (BaudRateTable[i] == dcb.BaudRate)
            return static_cast<TBaudRate>(i);
    return brCustom;
}

void TCustomComm::SetBaudRate(TBaudRate Value)
{
    if (Value == baudRate_)
        return;
    baudRate_ = Value;
    // brCustom keeps the previous baudValue_, so switching to custom does not change the rate by
    // itself.
    if (Value != brCustom)
        baudValue_ = BaudRateTable[Value];
    ApplyDcbIfOpen();
}

uint32_t TCustomComm::GetBaudValue() const
{
    Dcb dcb;
    return ReadDeviceState(dcb) ? dcb.BaudRate : baudValue_;
}

void TCustomComm::SetBaudValue(uint32_t Value)
{
    // Ignored unless the rate is brCustom: the other rates take their value from the table.
    if (baudRate_ != brCustom || Value == baudValue_)
        return;
    baudValue_ = Value;
    ApplyDcbIfOpen();
}

TFlowSettings TCustomComm::GetCTSSettings() const
{
    Dcb dcb;
    // The CTS setting is read from the control block's RTS control field, the field BuildDcb
    // writes it to.
    return ReadDeviceState(dcb) ? static_cast<TFlowSettings>(dcb.RtsControl()) : ctsSettings_;
}

void TCustomComm::SetCTSSettings(TFlowSettings Value)
{
    // Only fcCustom uses these settings. SetFlowControl overwrites them for every other mode.
    if (flowControl_ != fcCustom || Value == ctsSettings_)
        return;
    ctsSettings_ = Value;
    ApplyDcbIfOpen();
}

TFlowSettings TCustomComm::GetDTRSettings() const
{
    Dcb dcb;
    return ReadDeviceState(dcb) ? static_cast<TFlowSettings>(dcb.DtrControl()) : dtrSettings_;
}

void TCustomComm::SetDTRSettings(TFlowSettings Value)
{
    if (flowControl_ != fcCustom || Value == dtrSettings_)
        return;
    dtrSettings_ = Value;
    ApplyDcbIfOpen();
}

void TCustomComm::SetDeviceName(const QString &Value)
{
    // The name cannot change while the port is open.
    if (!GetOpened() && Value != deviceName_)
        deviceName_ = Value;
}

TFlowControl TCustomComm::GetFlowControl() const
{
    Dcb dcb;
    if (!ReadDeviceState(dcb))
        return flowControl_;
    // The option flags are masked out, and the rest must match one mode's pattern exactly; any
    // other combination reads as fcCustom.
    switch (dcb.Flags & ~OptionFlags) {
    case 0x1: return fcNone;
    case 0x3005: return fcCTS;
    case 0x39: return fcDTR;
    case 0x301: return fcSoftware;
    default: return fcCustom;
    }
}

void TCustomComm::SetFlowControl(TFlowControl Value)
{
    if (Value == flowControl_)
        return;
    flowControl_ = Value;
    // The preset modes fix both line settings. fcCustom keeps whatever was set last.
    switch (Value) {
    case fcNone:
    case fcSoftware:
        ctsSettings_ = fsDisable;
        dtrSettings_ = fsDisable;
        break;
    case fcCTS:
        ctsSettings_ = fsToggle;
        dtrSettings_ = fsDisable;
        break;
    case fcDTR:
        ctsSettings_ = fsDisable;
        dtrSettings_ = fsToggle;
        break;
    case fcCustom:
        break;
    }
    ApplyDcbIfOpen();
}

int TCustomComm::GetHandle() const
{
    DeviceUse use(*this);
    // -1 while the port is closed.
    return use ? device_->Handle() : -1;
}

TCommOptions TCustomComm::GetOptions() const
{
    Dcb dcb;
    if (!ReadDeviceState(dcb))
        return options_;
    TCommOptions o;
    // Leaving DTR open is read from the low bit of the DTR control field; BuildDcb sets that bit.
    if (dcb.DtrControl() & 1)
        o.Include(coLeaveDTROpen);
    if (dcb.Flags & Dcb::fParity)
        o.Include(coParityCheck);
    if (dcb.Flags & Dcb::fDsrSensitivity)
        o.Include(coDSRSensitivity);
    if (dcb.Flags & Dcb::fErrorChar)
        o.Include(coErrorChar);
    if (dcb.Flags & Dcb::fNull)
        o.Include(coDiscardNull);
    if (dcb.Flags & Dcb::fAbortOnError)
        o.Include(coAbortOnError);
    if (dcb.Flags & Dcb::fTXContinueOnXoff)
        o.Include(coTXContinueOnXOff);
    return o;
}

void TCustomComm::SetCommOptions(TCommOptions Value)
{
    if (Value == options_)
        return;
    options_ = Value;
    ApplyDcbIfOpen();
}

void TCustomComm::ApplyDcbIfOpen()
{
    // UpdateDCB runs only when ApplyNow permits, and it raises when the device refuses the state.
    if (ApplyNow())
        UpdateDCB();
}

// ---- settings objects ------------------------------------------------------------------------

TDataBits TCommDataControl::GetDataBits() const
{
    Dcb dcb;
    // ByteSize minus 4, clamped to 0..4. For example, 8 data bits read as 4, and an odd ByteSize
    // of 3 reads as 0.
    return comm_->ReadDeviceState(dcb) ? static_cast<TDataBits>(std::clamp<int>(dcb.ByteSize - 4, 0, 4)) : dataBits_;
}

void TCommDataControl::SetDataBits(TDataBits Value)
{
    if (Value == dataBits_)
        return;
    dataBits_ = Value;
    comm_->ApplyDcbIfOpen();
}

TParity TCommDataControl::GetParity() const
{
    Dcb dcb;
    // A parity value beyond paSpace reads as paSpace.
    return comm_->ReadDeviceState(dcb) ? static_cast<TParity>(std::min<int>(dcb.Parity, paSpace)) : parity_;
}

void TCommDataControl::SetParity(TParity Value)
{
    if (Value == parity_)
        return;
    parity_ = Value;
    comm_->ApplyDcbIfOpen();
}

TStopBits TCommDataControl::GetStopBits() const
{
    Dcb dcb;
    // A stop-bits value beyond sb2 reads as sb2.
    return comm_->ReadDeviceState(dcb) ? static_cast<TStopBits>(std::min<int>(dcb.StopBits, sb2)) : stopBits_;
}

void TCommDataControl::SetStopBits(TStopBits Value)
{
    if (Value == stopBits_)
        return;
    stopBits_ = Value;
    comm_->ApplyDcbIfOpen();
}

void TCommDataControl::Assign(const TCommDataControl &Source)
{
    // Uses the source's getters, so an open source passes on its live device values rather than
    // its stored ones.
    dataBits_ = Source.GetDataBits();
    parity_ = Source.GetParity();
    stopBits_ = Source.GetStopBits();
    comm_->ApplyDcbIfOpen();
}

uint16_t TCommBuffers::GetSize(int Index) const
{
    platform::CommProperties properties;
    if (comm_->GetOpened()) {
        TCustomComm::DeviceUse use(*comm_);
        if (use && comm_->Device().GetProperties(properties))
            return static_cast<uint16_t>(Index == 0 ? properties.CurrentRxQueue : properties.CurrentTxQueue);
    }
    return StoredSize(Index);
}

void TCommBuffers::SetSize(int Index, uint16_t Value)
{
    // Clamped before the comparison, so a value outside MinSize..MaxSize that clamps to the stored
    // size changes nothing.
    Value = std::clamp(Value, MinSize, MaxSize);
    uint16_t &size = Index == 0 ? inputSize_ : outputSize_;
    if (Value == size)
        return;
    size = Value;
    if (comm_->ApplyNow())
        comm_->UpdateBuffers();
}

void TCommBuffers::Assign(const TCommBuffers &Source)
{
    // Sizes are clamped like SetSize; the time-outs are copied as they are.
    inputSize_ = std::clamp(Source.GetInputSize(), MinSize, MaxSize);
    outputSize_ = std::clamp(Source.GetOutputSize(), MinSize, MaxSize);
    inputTimeout_ = Source.inputTimeout_;
    outputTimeout_ = Source.outputTimeout_;
    if (comm_->ApplyNow())
        comm_->UpdateBuffers();
}

char TCommEventChars::StoredChar(int Index) const
{
    // The indexes 0 to 4 are the XON, XOFF, EOF, error and event characters, the same order
    // GetChar and SetChar use.
    switch (Index) {
    case 0: return xonChar_;
    case 1: return xoffChar_;
    case 2: return eofChar_;
    case 3: return errorChar_;
    case 4: return eventChar_;
    default: return 0;
    }
}

char TCommEventChars::GetChar(int Index) const
{
    Dcb dcb;
    if (!comm_->ReadDeviceState(dcb))
        return StoredChar(Index);
    switch (Index) {
    case 0: return dcb.XonChar;
    case 1: return dcb.XoffChar;
    case 2: return dcb.EofChar;
    case 3: return dcb.ErrorChar;
    case 4: return dcb.EvtChar;
    default: return 0;
    }
}

void TCommEventChars::SetChar(int Index, char Value)
{
    char *field = nullptr;
    switch (Index) {
    case 0: field = &xonChar_; break;
    case 1: field = &xoffChar_; break;
    case 2: field = &eofChar_; break;
    case 3: field = &errorChar_; break;
    case 4: field = &eventChar_; break;
    // An unknown index is ignored.
    default: return;
    }
    if (*field == Value)
        return;
    *field = Value;
    comm_->ApplyDcbIfOpen();
}

void TCommEventChars::Assign(const TCommEventChars &Source)
{
    // Like the other Assign methods, copies live values when the source's port is open.
    xonChar_ = Source.GetXonChar();
    xoffChar_ = Source.GetXoffChar();
    eofChar_ = Source.GetEofChar();
    errorChar_ = Source.GetErrorChar();
    eventChar_ = Source.GetEventChar();
    comm_->ApplyDcbIfOpen();
}

// ---- device ----------------------------------------------------------------------------------

bool TCustomComm::GetLocked() const { return !GetOpened() || busy_; }

// Order matters: open, closing signal, opened_, event thread, then state, queues and time-outs.
// Each failure before the state step closes the device again.
void TCustomComm::OpenDevice()
{
    if (GetOpened())
        XCommError(DeviceError::AlreadyOpenedText, DeviceError::AlreadyOpened);
    updating_ = false;
    const QString cannotOpen = QString::fromLatin1(DeviceError::CannotOpenText).arg(deviceName_);
    // A non-zero result from Open is the system error number.
    if (const int error = device_->Open(platform::SerialPortPath(deviceName_)); error != 0)
        XCommError(cannotOpen, DeviceError::CannotOpen, error);
    // The closing signal wakes transfers and the event thread; a port that cannot have it could
    // never be closed, so the opening fails instead (at the descriptor limit it may be missing).
    if (!closing_->Valid())
        closing_ = std::make_unique<platform::StopSignal>();
    if (!closing_->Valid()) {
        device_->Close();
        XCommError(cannotOpen, DeviceError::CannotOpen, closing_->Error());
    }
    // Clears the signal left by the previous close; otherwise every wait on it would end at once.
    closing_->Reset();
    {
        // Set before UpdateDCB and UpdateBuffers below, which go through DeviceUse and would
        // refuse a port not marked open.
        std::lock_guard lock(useMutex_);
        opened_ = true;
    }
    try {
        // A failed event thread rolls the opening back: the port is marked closed and the device
        // is closed before the error goes on.
        eventThread_ = std::make_unique<TCommEventThread>(this);
    } catch (...) {
        {
            std::lock_guard lock(useMutex_);
            opened_ = false;
        }
        device_->Close();
        throw;
    }
    UpdateDCB();
    // UpdateBuffers also purges both queues, so anything received before this point is dropped.
    UpdateBuffers();
    platform::CommTimeouts timeouts;
    timeouts.ReadIntervalTimeout = UINT32_MAX; // reads return at once with what is waiting
    // These are the values TCommAsyncDevice reports as its write time-out: 10 bytes on a serial
    // port allow 11500 ms, and a parallel port allows 1 ms in all.
    if (deviceName_.left(3).toUpper() == QLatin1String("LPT")) {
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = 1;
    } else {
        timeouts.WriteTotalTimeoutMultiplier = 1000;
        timeouts.WriteTotalTimeoutConstant = 1500;
    }
    device_->SetTimeouts(timeouts);
    // Clears the wait and busy marks, so the new opening starts unlocked.
    waiting_ = false;
    busy_ = false;
}

// Destroying the event thread joins it, or detaches it when called from that thread itself.
void TCustomComm::StopEventThread() { eventThread_.reset(); }

void TCustomComm::LineLost()
{
    // Silent while destroying or already closed; the event thread may report a loss after a close
    // has begun.
    if (!destroying_ && GetOpened() && OnLineLost)
        OnLineLost(this);
}

bool TCustomComm::GetEventThreadActive() const { return eventThread_ && eventThread_->Running(); }

// opened_ goes false first, so that no new DeviceUse succeeds. The closing signal ends device
// waits on other threads, and the event thread is stopped. Only after the last user leaves is the
// descriptor closed, so no thread uses a closed or reused descriptor.
void TCustomComm::CloseDevice()
{
    if (!GetOpened())
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    {
        std::lock_guard lock(useMutex_);
        opened_ = false;
    }
    closing_->Signal(); // wakes transfers waiting on other threads
    DetachAsync();
    StopEventThread();
    {
        std::unique_lock lock(useMutex_);
        // Waits for every DeviceUse held on other threads, such as a blocking send's wait, to end.
        useDone_.wait(lock, [this] { return users_ == 0; });
    }
    device_->Close();
    // The counters restart at zero for the next opening.
    received_ = 0;
    sent_ = 0;
}

// Built from the stored settings only, never from the device; the settings getters do the reverse.
Dcb TCustomComm::BuildDcb() const
{
    Dcb dcb;
    dcb.Flags = Dcb::fBinary;
    switch (flowControl_) {
    case fcNone: break;
    case fcCTS: dcb.Flags |= Dcb::fOutxCtsFlow | (3u << Dcb::fRtsControlShift); break;
    case fcDTR: dcb.Flags |= Dcb::fOutxDsrFlow | (3u << Dcb::fDtrControlShift); break;
    case fcSoftware: dcb.Flags |= Dcb::fOutX | Dcb::fInX; break;
    case fcCustom:
        if (ctsSettings_ != fsDisable)
            dcb.Flags |= Dcb::fOutxCtsFlow;
        if (dtrSettings_ != fsDisable)
            dcb.Flags |= Dcb::fOutxDsrFlow;
        // Custom flow puts the raw CTS and DTR settings into the RTS and DTR control fields.
        dcb.Flags |= (static_cast<uint32_t>(ctsSettings_) << Dcb::fRtsControlShift) |
                     (static_cast<uint32_t>(dtrSettings_) << Dcb::fDtrControlShift);
        break;
    }
    // A quarter of the stored input queue size: 4096 gives 1024 for both limits.
    dcb.XonLim = dcb.XoffLim = buffers_->StoredSize(0) / 4;
    dcb.BaudRate = baudValue_;
    // Adds 4 back, the inverse of GetDataBits.
    dcb.ByteSize = static_cast<uint8_t>(dataControl_->dataBits_ + 4);
    dcb.Parity = static_cast<uint8_t>(dataControl_->parity_);
    dcb.StopBits = static_cast<uint8_t>(dataControl_->stopBits_);
    dcb.XonChar = eventChars_->xonChar_;
    dcb.XoffChar = eventChars_->xoffChar_;
    dcb.ErrorChar = eventChars_->errorChar_;
    dcb.EofChar = eventChars_->eofChar_;
    dcb.EvtChar = eventChars_->eventChar_;
    // Leaving DTR open sets only the low bit of the DTR control field, and only when it is not
    // already set.
    if (options_.Contains(coLeaveDTROpen) && !(dcb.DtrControl() & 1))
        dcb.Flags |= 1u << Dcb::fDtrControlShift;
    if (options_.Contains(coParityCheck))
        dcb.Flags |= Dcb::fParity;
    if (options_.Contains(coDSRSensitivity))
        dcb.Flags |= Dcb::fDsrSensitivity;
    if (options_.Contains(coErrorChar))
        dcb.Flags |= Dcb::fErrorChar;
    if (options_.Contains(coDiscardNull))
        dcb.Flags |= Dcb::fNull;
    if (options_.Contains(coAbortOnError))
        dcb.Flags |= Dcb::fAbortOnError;
    if (options_.Contains(coTXContinueOnXOff))
        dcb.Flags |= Dcb::fTXContinueOnXoff;
    return dcb;
}

bool TCustomComm::UpdateDCB()
{
    DeviceUse use(*this);
    if (!use)
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    if (!device_->SetState(BuildDcb()))
        XCommError(DeviceError::UpdateDcbText, DeviceError::UpdateDcb);
    return true;
}

// Both queues are aborted and cleared before resizing, so pending input and output are lost.
bool TCustomComm::UpdateBuffers()
{
    DeviceUse use(*this);
    if (!use)
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    device_->Purge(platform::PurgeTxAbort | platform::PurgeRxAbort | platform::PurgeTxClear |
                   platform::PurgeRxClear);
    if (!device_->SetQueueSizes(buffers_->StoredSize(0), buffers_->StoredSize(1)))
        XCommError(DeviceError::UpdateBuffersText, DeviceError::UpdateBuffers);
    return true;
}

void TCustomComm::BeginUpdate()
{
    if (!GetOpened())
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    updating_ = true;
}

bool TCustomComm::EndUpdate()
{
    if (!GetOpened())
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    // Without a BeginUpdate first, nothing is applied and false is returned.
    if (!updating_)
        return false;
    updating_ = false;
    return UpdateDCB() && UpdateBuffers();
}

bool TCustomComm::PurgeIn()
{
    DeviceUse use(*this);
    if (!use)
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    platform::ComStat status;
    if (device_->GetStatus(status))
        received_ += status.InQueue;
    return device_->Purge(platform::PurgeRxAbort | platform::PurgeRxClear);
}

bool TCustomComm::PurgeOut()
{
    DeviceUse use(*this);
    if (!use)
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    return device_->Purge(platform::PurgeTxAbort | platform::PurgeTxClear);
}

uint32_t TCustomComm::GetCount(int Which)
{
    DeviceUse use(*this);
    if (!use)
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    platform::ComStat status;
    if (!device_->GetStatus(status))
        return 0;
    // Which 0 is the input queue, 1 the output queue, anything else 0.
    return Which == 0 ? status.InQueue : Which == 1 ? status.OutQueue : 0;
}

uint32_t TCustomComm::GetTotalReceived()
{
    DeviceUse use(*this);
    // Returns 0 instead of raising when the port is closed.
    if (!use)
        return 0;
    platform::ComStat status;
    // Bytes received so far plus those still waiting to be read.
    return received_ + (device_->GetStatus(status) ? status.InQueue : 0);
}

TCommStatus TCustomComm::GetCommStatus()
{
    DeviceUse use(*this);
    if (!use)
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    platform::ComStat status;
    if (!device_->GetStatus(status))
        return {};
    // Only the low seven status bits are passed on.
    return TCommStatus::FromBits(status.StatusBits & 0x7Fu);
}

TBaudRate TCustomComm::GetMaxBaud()
{
    DeviceUse use(*this);
    if (!use)
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    platform::CommProperties properties;
    if (!device_->GetProperties(properties))
        return br110;
    // The device maximum maps to its enum, or to the next lower one: 1800 gives br1200 and 7200
    // gives br4800. Unknown values give br110.
    switch (properties.MaxBaud) {
    case platform::Baud300: return br300;
    case platform::Baud600: return br600;
    case platform::Baud1200:
    case platform::Baud1800: return br1200;
    case platform::Baud2400: return br2400;
    case platform::Baud4800:
    case platform::Baud7200: return br4800;
    case platform::Baud9600: return br9600;
    case platform::Baud14400: return br14400;
    case platform::Baud19200: return br19200;
    case platform::Baud38400: return br38400;
    case platform::Baud56K: return br56000;
    case platform::Baud57600: return br57600;
    case platform::Baud115200: return br115200;
    case platform::Baud128K: return br128000;
    case platform::BaudUser: return brCustom;
    default: return br110;
    }
}

bool TCustomComm::ReadModemStatus(uint32_t &Lines) const
{
    DeviceUse use(*this);
    return use && device_->GetModemStatus(Lines);
}

namespace {
void Escape(platform::SerialDevice &device, bool set, platform::EscapeFunction onSet,
            platform::EscapeFunction onClear)
{
    device.Escape(set ? onSet : onClear); // the result is not examined: a pty refuses line changes
}
} // namespace

void TCustomComm::ToggleBreak(TBreakStatus Status)
{
    DeviceUse use(*this);
    if (!use)
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    Escape(*device_, Status == brSet, platform::EscapeFunction::SetBreak, platform::EscapeFunction::ClrBreak);
}

void TCustomComm::ToggleDTR(TBreakStatus Status)
{
    DeviceUse use(*this);
    if (!use)
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    Escape(*device_, Status == brSet, platform::EscapeFunction::SetDtr, platform::EscapeFunction::ClrDtr);
}

void TCustomComm::ToggleRTS(TBreakStatus Status)
{
    DeviceUse use(*this);
    if (!use)
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    Escape(*device_, Status == brSet, platform::EscapeFunction::SetRts, platform::EscapeFunction::ClrRts);
}

void TCustomComm::ToggleXonXoff(TBreakStatus Status)
{
    DeviceUse use(*this);
    if (!use)
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    // brSet sends the XON escape; any other status sends XOFF.
    Escape(*device_, Status == brSet, platform::EscapeFunction::SetXon, platform::EscapeFunction::SetXoff);
}

// ---- transfers -------------------------------------------------------------------------------

namespace {
// Runs an OnSend/OnRead handler with the port marked busy (locked), also when it raises.
void RunBusy(std::atomic<bool> &busy, const TCommNotifyEvent &handler, QObject *sender)
{
    // While set, GetLocked is true, so a send or read made from inside the handler raises its
    // locked error.
    busy = true;
    struct Clear {
        std::atomic<bool> &flag;
        ~Clear() { flag = false; }
    } clear{busy};
    if (handler)
        handler(sender);
}
} // namespace

// Each pass writes only as much as fits in the output queue, counts it, and calls OnSend. When
// nothing fits it waits for room until the time-out has passed. Returns the bytes written, which
// is short of Count on time-out or close.
uint32_t TCustomComm::SendDataEx(const void *Buffer, uint32_t Count, uint32_t Timeout)
{
    if (!GetOpened())
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    if (GetLocked())
        XCommError(DeviceError::SendLockedText, DeviceError::SendLocked);
    if (Count == 0)
        return 0;
    const auto *data = static_cast<const uint8_t *>(Buffer);
    const auto start = Clock::now();
    uint32_t result = 0;
    while (result < Count) {
        long written = 0;
        bool hadRoom = false;
        {
            DeviceUse use(*this);
            if (!use)
                break; // closed by another thread
            platform::ComStat status;
            const uint32_t queued = device_->GetStatus(status) ? status.OutQueue : 0;
            // Room is the stored output size minus what is queued: 4096 with 4000 queued leaves
            // 96. A failed status read counts the queue as empty.
            const long room = static_cast<long>(buffers_->StoredSize(1)) - static_cast<long>(queued);
            if (room > 0) {
                hadRoom = true;
                written = device_->Write(data + result, std::min<long>(room, Count - result));
                if (written < 0)
                    XCommWin32Error(DeviceError::WriteFailedText, DeviceError::WriteFailed);
            }
        }
        // Reported after DeviceUse has ended, so handlers run without holding a user slot.
        if (hadRoom)
            HandleEvents(TDeviceEvents{deOutEmpty});
        if (written > 0) {
            sent_ += static_cast<uint32_t>(written);
            result += static_cast<uint32_t>(written);
            RunBusy(busy_, OnSend, this);
            continue;
        }
        const uint32_t elapsed = ElapsedMs(start);
        // The time-out must be exceeded. A pass that wrote resets nothing: the time-out runs from
        // the start of the whole send.
        if (elapsed > Timeout)
            break;
        DeviceUse use(*this);
        if (!use)
            break;
        // A failed wait (a hung-up line) sleeps on the closing signal for at most 10 ms, so the
        // loop does not spin and a close still wakes it.
        if (device_->Wait(platform::WaitFor::Output, *closing_, RemainingMs(Timeout, elapsed)) ==
            platform::WaitResult::Failed)
            closing_->WaitFor(std::min(RemainingMs(Timeout, elapsed), UnreadRecheckMs));
    }
    return result;
}

uint32_t TCustomComm::SendData(const void *Buffer, uint32_t Count)
{
    return SendDataEx(Buffer, Count, buffers_->GetOutputTimeout());
}

bool TCustomComm::SendByte(uint8_t Value) { return SendData(&Value, 1) == 1; }

bool TCustomComm::SendString(const QByteArray &Text)
{
    return SendData(Text.constData(), static_cast<uint32_t>(Text.size())) == static_cast<uint32_t>(Text.size());
}

// With RaiseIfClosed false, a closed port yields 0 instead of raising; WaitForString relies on
// this.
uint32_t TCustomComm::TransferRead(void *Buffer, uint32_t Count, uint32_t Timeout, bool RaiseIfClosed)
{
    if (!GetOpened()) {
        if (RaiseIfClosed)
            XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
        return 0;
    }
    if (GetLocked())
        XCommError(DeviceError::ReadLockedText, DeviceError::ReadLocked);
    if (Count == 0)
        return 0;
    auto *data = static_cast<uint8_t *>(Buffer);
    // The time-out runs from the first wait: a read whose bytes are waiting (most of them) never
    // asks the clock.
    std::optional<Clock::time_point> start;
    uint32_t result = 0;
    while (result < Count) {
        long got = 0;
        {
            DeviceUse use(*this);
            if (!use)
                break;
            platform::ComStat status;
            // Only bytes already queued are read, so Read returns without waiting.
            const uint32_t waiting = device_->GetStatus(status) ? status.InQueue : 0;
            if (waiting > 0) {
                got = device_->Read(data + result, std::min(waiting, Count - result));
                if (got < 0)
                    XCommWin32Error(DeviceError::ReadFailedText, DeviceError::ReadFailed);
            }
        }
        if (got > 0) {
            received_ += static_cast<uint32_t>(got);
            result += static_cast<uint32_t>(got);
            RunBusy(busy_, OnRead, this);
            continue;
        }
        if (!start)
            start = Clock::now();
        const uint32_t elapsed = ElapsedMs(*start);
        // With a time-out of 0, the first empty pass sees 0 elapsed, waits RemainingMs(0, 0) = 1
        // ms, and the next empty pass breaks.
        if (elapsed > Timeout)
            break;
        DeviceUse use(*this);
        if (!use)
            break;
        if (device_->Wait(platform::WaitFor::Input, *closing_, RemainingMs(Timeout, elapsed)) ==
            platform::WaitResult::Failed)
            closing_->WaitFor(std::min(RemainingMs(Timeout, elapsed), UnreadRecheckMs)); // hung up: no spin
    }
    return result;
}

uint32_t TCustomComm::ReadDataEx(void *Buffer, uint32_t Count, uint32_t Timeout)
{
    return TransferRead(Buffer, Count, Timeout, true);
}

uint32_t TCustomComm::ReadData(void *Buffer, uint32_t Count)
{
    return ReadDataEx(Buffer, Count, buffers_->GetInputTimeout());
}

bool TCustomComm::ReadByte(uint8_t &Value) { return ReadData(&Value, 1) == 1; }

bool TCustomComm::ReadString(QByteArray &Text)
{
    // Sizes the text to the queue count, reads, and cuts it to what arrived. False when nothing
    // was read.
    Text.resize(static_cast<qsizetype>(GetCount(0)));
    const uint32_t got = ReadData(Text.data(), static_cast<uint32_t>(Text.size()));
    Text.resize(static_cast<qsizetype>(got));
    return got > 0;
}

bool TCustomComm::ReadString(QByteArray &Text, int Count)
{
    // Reads nothing and returns false unless at least Count bytes are already queued.
    if (Count < 1 || GetCount(0) < static_cast<uint32_t>(Count))
        return false;
    Text.resize(Count);
    const uint32_t got = ReadData(Text.data(), static_cast<uint32_t>(Count));
    Text.resize(static_cast<qsizetype>(got));
    return got == static_cast<uint32_t>(Count);
}

bool TCustomComm::WaitForString(const QList<QByteArray> &Strings, int HighIndex, uint32_t Timeout)
{
    if (!GetOpened())
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
    if (GetLocked())
        XCommError(DeviceError::ReadLockedText, DeviceError::ReadLocked);
    // Strings past HighIndex are not tested. An empty list gives -1, so no string can match.
    const int last = std::min<int>(HighIndex, static_cast<int>(Strings.size()) - 1);
    // While set, HandleEvents and ReceiveData do nothing, so event handlers cannot take bytes this
    // loop is matching.
    waiting_ = true;
    struct Clear {
        std::atomic<bool> &flag;
        ~Clear() { flag = false; }
    } clear{waiting_};

    const auto start = Clock::now();
    QByteArray text;
    bool matched = false;
    do {
        uint8_t byte = 0;
        // Time-out 0 gives each read about a millisecond of waiting, so the loop also checks for
        // shutdown and close.
        if (TransferRead(&byte, 1, 0, false) == 1) {
            text.append(static_cast<char>(byte));
            // Tested after every byte, so a match can only end at the newest one.
            for (int i = 0; i <= last && !matched; ++i)
                matched = text.endsWith(Strings[i]);
        }
        // A time-out of 0 means no limit: only a match, application shutdown or a closed port ends
        // the wait.
        if (Timeout != 0 && ElapsedMs(start) >= Timeout)
            break;
    } while (!matched && !QCoreApplication::closingDown() && GetOpened());
    return matched;
}

// ---- event dispatch --------------------------------------------------------------------------

void TCustomComm::HandleEvents(TDeviceEvents Events)
{
    // No dispatch while closed, while destroying, or while WaitForString is consuming input.
    if (!GetOpened() || destroying_ || waiting_)
        return;
    // Input events report the current input count through OnData.
    if (Events.Contains(deChar) || Events.Contains(deFlag))
        ReceiveData(GetCount(0));
    if (OnCommEvent) {
        // Only events in monitorEvents_ reach OnCommEvent, and only when at least one remains.
        const TDeviceEvents masked = Events & monitorEvents_;
        if (!masked.Empty())
            OnCommEvent(this, masked);
    }
}

void TCustomComm::ReceiveData(uint32_t Count)
{
    if (!waiting_ && OnData)
        OnData(this, Count);
}

// ---- conversions -----------------------------------------------------------------------------

namespace {
// Raises platform::EConvertError with the text put into the format.
[[noreturn]] void ConvertError(const char *format, const QString &text)
{
    throw platform::EConvertError(QString::fromLatin1(format).arg(text));
}

// Indexed by the enum values; fcCustom has no name.
const char *const ParityNames[] = {"None", "Odd", "Even", "Mark", "Space"};
const char *const FlowControlNames[] = {"None", "CTS/RTS", "DTR/DSR", "XOn/XOff"};
} // namespace

QString BaudRateToStr(TBaudRate BaudRate)
{
    // brCustom and values out of range give an empty string.
    return BaudRate >= br110 && BaudRate < brCustom ? QString::number(BaudRateTable[BaudRate]) : QString();
}

TBaudRate StrToBaudRate(const QString &Text)
{
    for (int i = 0; i < brCustom; ++i)
        if (Text == QString::number(BaudRateTable[i]))
            return static_cast<TBaudRate>(i);
    // Any other all-digit text is a custom rate: "250000" gives brCustom, while "12a" or an empty
    // text raises.
    const bool digits = !Text.isEmpty() && std::all_of(Text.begin(), Text.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    if (!digits)
        ConvertError("'%1' is not a valid baud rate value.", Text);
    return brCustom;
}

// The index plus '4': index 4 gives '8'.
char DataBitsToChar(TDataBits DataBits) { return static_cast<char>('4' + DataBits); }

TDataBits CharToDataBits(char Character)
{
    if (Character < '4' || Character > '8')
        ConvertError("'%1' is not a valid data bits value.", QString(QLatin1Char(Character)));
    return static_cast<TDataBits>(Character - '4');
}

QString StopBitsToStr(TStopBits StopBits)
{
    switch (StopBits) {
    case sb1: return QStringLiteral("1");
    case sb1p5: return QStringLiteral("1.5");
    case sb2: return QStringLiteral("2");
    }
    // A value outside the enum gives an empty string.
    return QString();
}

TStopBits StrToStopBits(const QString &Text)
{
    if (Text == QLatin1String("1"))
        return sb1;
    if (Text == QLatin1String("1.5"))
        return sb1p5;
    if (Text == QLatin1String("2"))
        return sb2;
    ConvertError("'%1' is not a valid stop bits value.", Text);
}

QString ParityToStr(TParity Parity)
{
    return Parity >= paNone && Parity <= paSpace ? QString::fromLatin1(ParityNames[Parity]) : QString();
}

TParity StrToParity(const QString &Text)
{
    // Compared without regard to case, so "even" gives paEven.
    for (int i = paNone; i <= paSpace; ++i)
        if (Text.compare(QLatin1String(ParityNames[i]), Qt::CaseInsensitive) == 0)
            return static_cast<TParity>(i);
    ConvertError("'%1' is not a valid parity value.", Text);
}

QString FlowControlToStr(TFlowControl FlowControl)
{
    return FlowControl >= fcNone && FlowControl < fcCustom ? QString::fromLatin1(FlowControlNames[FlowControl])
                                                           : QString();
}

TFlowControl StrToFlowControl(const QString &Text)
{
    // Only the four named modes can be parsed; fcCustom has no text.
    for (int i = fcNone; i < fcCustom; ++i)
        if (Text.compare(QLatin1String(FlowControlNames[i]), Qt::CaseInsensitive) == 0)
            return static_cast<TFlowControl>(i);
    ConvertError("'%1' is not a valid flow control value.", Text);
}

uint32_t GetRXTimeout(uint32_t Baud, uint32_t Count)
{
    if (Baud == 0)
        return UINT32_MAX; // nothing ever arrives at no speed
    // count * 10000 / baud, to the nearest integer with halves to even (the default rounding mode).
    const double ms = std::nearbyint(static_cast<double>(Count) * 10000.0 / Baud);
    // Clamped to UINT32_MAX - 1 before adding 1, so the result never wraps. A count of 0 still
    // gives 1.
    return static_cast<uint32_t>(std::min(ms, static_cast<double>(UINT32_MAX - 1))) + 1;
}
