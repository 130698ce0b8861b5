#pragma once
// The serial port driver: one device of the operating system, its line settings, queue sizes and
// special characters, blocking transfers with time-outs, and one event thread per open port that
// waits for line events and hands them to the owner as component events.
//
// Threads
// - Settings, open and close belong to the thread that owns the component (the GUI thread).
// - Transfers (Send*/Read*/WaitForString) block the calling thread, sleeping in poll() with the
//   remaining time; OnSend/OnRead run on that thread. A port closed by another thread ends them.
// - The event thread only waits. With Synchronize on (the default) it hands each batch of events
//   to the GUI thread and waits until it was handled or the port is closing (never the other way
//   round, so CloseDevice on the GUI thread cannot deadlock); HandleEvents, ReceiveData, OnData
//   and OnCommEvent then run on the GUI thread. With Synchronize off they run on the event thread.
// - An exception escaping a dispatch ends the event thread: the port stays open but delivers no
//   further events until it is closed and opened again.
// - A line that hangs up (adapter pulled, peer gone) ends the event thread too; OnLineLost then
//   tells the owner, on the GUI thread with Synchronize on, so that it can close the port.
// - Opening fails ("Cannot open device", with the system error) when the port's thread and its
//   stop signal cannot be had (descriptor limit): an open port can always be closed.
//
// Units: time-outs in milliseconds, sizes and counts in bytes, speeds in bits per second.
#include "platform/SerialDevice.h"
#include "serial/TSet.h"
#include "serial/Xasync.h"
#include "serial/Xcomerr.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

enum TBaudRate {
    br110, br300, br600, br1200, br2400, br4800, br9600, br14400, br19200, br38400, br56000,
    br57600, br115200, br128000, br256000, brCustom
};
enum TDataBits { db4, db5, db6, db7, db8 };
enum TParity { paNone, paOdd, paEven, paMark, paSpace };
enum TStopBits { sb1, sb1p5, sb2 };
enum TFlowControl { fcNone, fcCTS, fcDTR, fcSoftware, fcCustom };
enum TFlowSettings { fsDisable, fsEnable, fsHandshake, fsToggle };
enum TCommOption {
    coAbortOnError, coDiscardNull, coDSRSensitivity, coErrorChar, coParityCheck,
    coTXContinueOnXOff, coLeaveDTROpen
};
using TCommOptions = TSet<TCommOption>;
enum TDeviceEvent {
    deChar, deFlag, deOutEmpty, deCTS, deDSR, deRLSD, deBreak, deError, deRing, dePrintError,
    deIn80Full, deProv1, deProv2
};
using TDeviceEvents = TSet<TDeviceEvent>;
enum TBreakStatus { brClear, brSet };
enum TCommStatusFlag { csCTSHold, csDTRHold, csRLSDHold, csXOffHold, csXOffSent, csEofSent, csWaitingTX };
using TCommStatus = TSet<TCommStatusFlag>;

class TCustomComm;

// Events. The sender is the driver.
using TCommEvent = std::function<void(QObject *Sender, TDeviceEvents Events)>;
using TDataEvent = std::function<void(QObject *Sender, uint32_t Received)>;
using TCommNotifyEvent = std::function<void(QObject *Sender)>;

// Speeds of the baud table (index = TBaudRate ordinal; brCustom has none).
inline constexpr uint32_t BaudRateTable[brCustom] = {110,   300,   600,   1200,   2400,   4800,   9600,  14400,
                                                     19200, 38400, 56000, 57600, 115200, 128000, 256000};

// Data bits, parity and stop bits of a port. Read while the port is open, the values are the
// device's current ones.
class TCommDataControl {
public:
    explicit TCommDataControl(TCustomComm *Comm) : comm_(Comm) {}
    TDataBits GetDataBits() const;
    void SetDataBits(TDataBits Value);
    TParity GetParity() const;
    void SetParity(TParity Value);
    TStopBits GetStopBits() const;
    void SetStopBits(TStopBits Value);
    // Copies the values of Source (as Source reads them) and applies them.
    void Assign(const TCommDataControl &Source);

private:
    friend class TCustomComm;
    TDataBits dataBits_ = db8;
    TParity parity_ = paNone;
    TStopBits stopBits_ = sb1;
    TCustomComm *comm_;
};

// Driver queue sizes (kept within 128..8192 bytes) and the default transfer time-outs (ms).
class TCommBuffers {
public:
    static constexpr uint16_t MinSize = 128;
    static constexpr uint16_t MaxSize = 8192;
    explicit TCommBuffers(TCustomComm *Comm) : comm_(Comm) {}
    uint16_t GetInputSize() const { return GetSize(0); }
    void SetInputSize(uint16_t Value) { SetSize(0, Value); }
    uint16_t GetOutputSize() const { return GetSize(1); }
    void SetOutputSize(uint16_t Value) { SetSize(1, Value); }
    uint16_t GetInputTimeout() const { return inputTimeout_; }
    void SetInputTimeout(uint16_t Value) { inputTimeout_ = Value; }
    uint16_t GetOutputTimeout() const { return outputTimeout_; }
    void SetOutputTimeout(uint16_t Value) { outputTimeout_ = Value; }
    // Index 0 input, 1 output. The setter clamps and, if the size changed, applies the sizes
    // (which empties both queues of an open port).
    uint16_t GetSize(int Index) const;
    void SetSize(int Index, uint16_t Value);
    void Assign(const TCommBuffers &Source);
    // The stored sizes (not the device's).
    uint16_t StoredSize(int Index) const { return Index == 0 ? inputSize_ : outputSize_; }

private:
    uint16_t inputSize_ = 2048;
    uint16_t inputTimeout_ = 500;
    uint16_t outputSize_ = 2048;
    uint16_t outputTimeout_ = 500;
    TCustomComm *comm_;
};

// The special characters of the line.
class TCommEventChars {
public:
    explicit TCommEventChars(TCustomComm *Comm) : comm_(Comm) {}
    // Index 0 XonChar, 1 XoffChar, 2 EofChar, 3 ErrorChar, 4 EventChar.
    char GetChar(int Index) const;
    void SetChar(int Index, char Value);
    char GetXonChar() const { return GetChar(0); }
    void SetXonChar(char Value) { SetChar(0, Value); }
    char GetXoffChar() const { return GetChar(1); }
    void SetXoffChar(char Value) { SetChar(1, Value); }
    char GetEofChar() const { return GetChar(2); }
    void SetEofChar(char Value) { SetChar(2, Value); }
    char GetErrorChar() const { return GetChar(3); }
    void SetErrorChar(char Value) { SetChar(3, Value); }
    char GetEventChar() const { return GetChar(4); }
    void SetEventChar(char Value) { SetChar(4, Value); }
    void Assign(const TCommEventChars &Source);
    char StoredChar(int Index) const;

private:
    friend class TCustomComm;
    char xonChar_ = 17;
    char xoffChar_ = 19;
    char errorChar_ = 0;
    char eventChar_ = 10;
    char eofChar_ = 0;
    TCustomComm *comm_;
};

class TCommEventThread;
class TCommAsyncDevice;

class TCustomComm : public QObject {
public:
    // The device is the POSIX serial device unless one is given (tests pass a stand-in).
    explicit TCustomComm(QObject *AOwner = nullptr);
    TCustomComm(QObject *AOwner, std::unique_ptr<platform::SerialDevice> Device);
    ~TCustomComm() override;

    // ---- settings (setters apply at once to an open port unless Updating) ----
    TBaudRate GetBaudRate() const;
    void SetBaudRate(TBaudRate Value);
    uint32_t GetBaudValue() const;
    void SetBaudValue(uint32_t Value);
    TCommBuffers *Buffers() const { return buffers_.get(); }
    void SetBuffers(const TCommBuffers &Value) { buffers_->Assign(Value); }
    TFlowSettings GetCTSSettings() const;
    void SetCTSSettings(TFlowSettings Value);
    TCommDataControl *DataControl() const { return dataControl_.get(); }
    void SetDataControl(const TCommDataControl &Value) { dataControl_->Assign(Value); }
    QString GetDeviceName() const { return deviceName_; }
    void SetDeviceName(const QString &Value);
    TFlowSettings GetDTRSettings() const;
    void SetDTRSettings(TFlowSettings Value);
    TCommEventChars *EventChars() const { return eventChars_.get(); }
    void SetEventChars(const TCommEventChars &Value) { eventChars_->Assign(Value); }
    TDeviceEvents GetMonitorEvents() const { return monitorEvents_; }
    void SetMonitorEvents(TDeviceEvents Value) { monitorEvents_ = Value; }
    TFlowControl GetFlowControl() const;
    void SetFlowControl(TFlowControl Value);
    // The device descriptor, -1 while closed.
    int GetHandle() const;
    TCommOptions GetOptions() const;
    void SetCommOptions(TCommOptions Value);
    // Whether device events are handed to the GUI thread; set it while the port is closed.
    bool GetSynchronize() const { return synchronize_; }
    void SetSynchronize(bool Value) { synchronize_ = Value; }
    bool GetUpdating() const { return updating_; }
    bool GetWaiting() const { return waiting_; }
    bool GetBusy() const { return busy_; }

    // ---- events (called only when assigned) ----
    TCommEvent OnCommEvent;
    TDataEvent OnData;
    TCommNotifyEvent OnRead;
    TCommNotifyEvent OnSend;
    // The line hung up and the event thread has ended; the port is still open.
    TCommNotifyEvent OnLineLost;

    // ---- device ----
    virtual bool GetLocked() const;
    virtual void OpenDevice();
    virtual void CloseDevice();
    bool GetOpened() const { return opened_; }
    // Whether the event thread still dispatches (false while closed, and after a failed wait or
    // an exception out of a dispatch ended it).
    bool GetEventThreadActive() const;
    bool UpdateDCB();
    bool UpdateBuffers();
    void BeginUpdate();
    bool EndUpdate();
    bool PurgeIn();
    bool PurgeOut();
    // Bytes waiting in the input (0) or output (1) queue; any other index gives 0.
    uint32_t GetCount(int Which);
    // Bytes received since opening (read or purged) plus those waiting; 0 while closed.
    uint32_t GetTotalReceived();
    // Bytes sent since opening.
    uint32_t GetTotalSent() const { return sent_; }
    TCommStatus GetCommStatus();
    TBaudRate GetMaxBaud();
    void ToggleBreak(TBreakStatus Status);
    void ToggleDTR(TBreakStatus Status);
    void ToggleRTS(TBreakStatus Status);
    void ToggleXonXoff(TBreakStatus Status);

    // ---- transfers (open port required) ----
    uint32_t SendDataEx(const void *Buffer, uint32_t Count, uint32_t Timeout);
    uint32_t SendData(const void *Buffer, uint32_t Count);
    bool SendByte(uint8_t Value);
    bool SendString(const QByteArray &Text);
    uint32_t ReadDataEx(void *Buffer, uint32_t Count, uint32_t Timeout);
    uint32_t ReadData(void *Buffer, uint32_t Count);
    bool ReadByte(uint8_t &Value);
    bool ReadString(QByteArray &Text);
    bool ReadString(QByteArray &Text, int Count);
    // Collects bytes until one of Strings[0..HighIndex] occurs in them, Timeout passes (0: no
    // limit), the port closes or the application is terminating. Event dispatch is silent meanwhile.
    bool WaitForString(const QList<QByteArray> &Strings, int HighIndex, uint32_t Timeout);

    // ---- event dispatch (overridden by the modem driver) ----
    virtual void HandleEvents(TDeviceEvents Events);
    virtual void ReceiveData(uint32_t Count);

    // ---- asynchronous transfers (Xasync.h; GUI thread, open port required) ----
    // A new record whose completion runs InternalAsyncProc; Callback becomes AsyncCallback.
    HASYNC InitAsync(TAsyncProc Callback, bool CloseOnCompletion);
    // Start a transfer and return the bytes moved at once. Buffers and texts must stay in place
    // and unchanged until the completion.
    int32_t SendAsync(HASYNC Handle, const void *Buffer, uint32_t Count);
    int32_t SendStringAsync(HASYNC Handle, const QByteArray &Text);
    int32_t ReadAsync(HASYNC Handle, void *Buffer, uint32_t Count);
    int32_t ReadStringAsync(HASYNC Handle, QByteArray &Text);
    bool WaitAsync(HASYNC Handle, const TWaitProc &WaitProc);
    bool CloseAsync(HASYNC Handle);
    // The completion of this port's records: counters, OnSend/OnRead, then AsyncCallback.
    void InternalAsyncProc(bool Success, void *Data, int32_t Count);
    const TAsyncProc &GetAsyncCallback() const { return asyncCallback_; }

protected:
    // The modem lines (platform::Modem*On bits); false when closed or unreadable.
    bool ReadModemStatus(uint32_t &Lines) const;
    platform::SerialDevice &Device() const { return *device_; }
    // The live line settings of the open device; false when closed or unreadable.
    bool ReadDeviceState(platform::Dcb &Dcb) const;
    // True when settings must be applied now (open and not updating).
    bool ApplyNow() const { return GetOpened() && !updating_; }

private:
    friend class TCommDataControl;
    friend class TCommBuffers;
    friend class TCommEventChars;
    friend class TCommEventThread;
    friend class TCommAsyncDevice;

    class DeviceUse;
    bool AcquireDevice() const;
    void ReleaseDevice() const;
    void StopEventThread();
    // From the event thread when its wait failed: fires OnLineLost while the port is open.
    void LineLost();
    uint32_t TransferRead(void *Buffer, uint32_t Count, uint32_t Timeout, bool RaiseIfClosed);
    platform::Dcb BuildDcb() const;
    void ApplyDcbIfOpen();
    // Ends the asynchronous transfers of this opening: they fail and complete without callback.
    void DetachAsync();

    TBaudRate baudRate_ = br9600;
    uint32_t baudValue_ = 9600;
    std::unique_ptr<TCommBuffers> buffers_;
    TFlowSettings ctsSettings_ = fsDisable;
    std::unique_ptr<TCommDataControl> dataControl_;
    QString deviceName_ = QStringLiteral("COM2");
    TFlowSettings dtrSettings_ = fsDisable;
    std::unique_ptr<TCommEventChars> eventChars_;
    TDeviceEvents monitorEvents_{deChar, deFlag, deOutEmpty};
    TFlowControl flowControl_ = fcNone;
    TCommOptions options_;
    std::unique_ptr<TCommEventThread> eventThread_;
    std::atomic<uint32_t> received_{0};
    std::atomic<uint32_t> sent_{0};
    std::atomic<bool> updating_{false};
    std::atomic<bool> waiting_{false};
    std::atomic<bool> synchronize_{true};
    std::atomic<bool> busy_{false};
    std::atomic<bool> destroying_{false};
    TAsyncProc asyncCallback_;
    std::shared_ptr<TCommAsyncDevice> asyncDevice_; // of the current opening, made by InitAsync

    std::unique_ptr<platform::SerialDevice> device_;
    // Open state and the number of device calls in progress: CloseDevice waits for them to end
    // before it releases the descriptor, so a transfer on another thread never uses a stale one.
    std::atomic<bool> opened_{false};
    mutable std::mutex useMutex_;
    mutable std::condition_variable useDone_;
    mutable int users_ = 0;
    std::unique_ptr<platform::StopSignal> closing_;
};

// The published form of the driver.
class TXComm : public TCustomComm {
public:
    using TCustomComm::TCustomComm;
};

// ---- conversions of the setting enumerations (raise platform::EConvertError on bad text) ----
QString BaudRateToStr(TBaudRate BaudRate);
TBaudRate StrToBaudRate(const QString &Text);
char DataBitsToChar(TDataBits DataBits);
TDataBits CharToDataBits(char Character);
QString StopBitsToStr(TStopBits StopBits);
TStopBits StrToStopBits(const QString &Text);
QString ParityToStr(TParity Parity);
TParity StrToParity(const QString &Text);
// fcCustom has no name: it gives the empty text (which StrToFlowControl refuses).
QString FlowControlToStr(TFlowControl FlowControl);
TFlowControl StrToFlowControl(const QString &Text);
// Milliseconds to receive Count ten-bit characters at Baud: round(Count / Baud * 10000) + 1,
// halves to even.
uint32_t GetRXTimeout(uint32_t Baud, uint32_t Count);
