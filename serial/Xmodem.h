#pragma once
// The modem form of the serial driver (part of the driver's module, kept in a file of its own):
// control of a Hayes-compatible modem on the same port — probing for it, sending AT commands and
// collecting their responses, S-registers, dialling, answering, waiting for a call, hanging up —
// and connect/disconnect events from the carrier-detect line.
//
// As the device port's driver no modem operation is ever started: received data then pass straight
// through to OnData, and the modem adds only the carrier-detect and ring events and its own hang-up
// on closing while a connection is up.
//
// Threads
// - Operations (commands, waits, registers, Connect, Disconnect) run on the GUI thread; the waits
//   keep it responsive by handling its events while they poll.
// - Responses arrive through ReceiveData and HandleAT on the thread the driver dispatches on (the
//   GUI thread with Synchronize on). The state marks and flags are atomic; the exchange records
//   are guarded by a mutex. Event handlers run on the dispatching thread.
//
// Texts are the bytes on the line (8-bit). Time-outs are in milliseconds; 0 means without limit.
#include "serial/Xcomdrv.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

enum TDialType { dtPulse, dtTone };
enum TConnectType { ctDial, ctDirect, ctWait };
// The modem lines, in the order of their status bits.
enum TLineStatusFlag { lsCTS, lsDSR, lsRing, lsCD };
using TLineStatus = TSet<TLineStatusFlag>;
enum TModemStateFlag {
    msInstalled, msConnected, msCommandState, msATSent, msConnecting, msWaitingCall, msDisconnecting
};
using TModemState = TSet<TModemStateFlag>;

// Result codes of an exchange beyond the table positions 0..7.
namespace ModemResult {
inline constexpr int32_t None = -1;      // no recognised result
inline constexpr int32_t Awaited = -2;   // a WaitForAT is waiting for it
inline constexpr int32_t Unknown = 65535;
} // namespace ModemResult

// One AT exchange.
struct THayesAT {
    QByteArray Command;    // the command as echoed, or the last command sent
    QByteArray Response;   // the information lines, a line feed after every carriage return
    QByteArray ResultText; // the final result line
    int32_t ResultCode = ModemResult::None;
};

using THayesATEvent = std::function<void(QObject *Sender, const THayesAT &AT)>;
using TConnectingEvent = std::function<void(QObject *Sender, TConnectType ConnectType)>;

class TModemSettings {
public:
    QByteArray GetInitString() const { return initString_; }
    void SetInitString(const QByteArray &Value) { initString_ = Value; }
    QByteArray GetResetString() const { return resetString_; }
    void SetResetString(const QByteArray &Value) { resetString_ = Value; }
    QByteArray GetDialNumber() const { return dialNumber_; }
    void SetDialNumber(const QByteArray &Value) { dialNumber_ = Value; }
    int32_t GetSpeed() const { return speed_; }
    // Only the modem speeds (and 0: leave the modulation alone) are taken; others are ignored.
    void SetSpeed(int32_t Value);
    TDialType GetDialType() const { return dialType_; }
    void SetDialType(TDialType Value) { dialType_ = Value; }
    TConnectType GetConnectType() const { return connectType_; }
    void SetConnectType(TConnectType Value) { connectType_ = Value; }
    uint8_t GetWaitRings() const { return waitRings_; }
    void SetWaitRings(uint8_t Value) { waitRings_ = Value; }
    void Assign(const TModemSettings &Source) { *this = Source; }

private:
    QByteArray initString_ = "ATX&C1&D2&K3M0";
    QByteArray resetString_ = "ATZ";
    QByteArray dialNumber_;
    int32_t speed_ = 33600;
    TDialType dialType_ = dtTone;
    TConnectType connectType_ = ctDial;
    uint8_t waitRings_ = 2;
};

// ---- result texts ----
// A decimal (short-form) result becomes its long text ("UNKNOWN" for numbers without one): true.
// Any other text is left alone: false.
bool ATShortToLong(QByteArray &Text);
// The code of a result line: its table position, 65535 for "UNKNOWN", -1 for no result.
int32_t ATResultToME(const QByteArray &Text);

// ---- command recognition ----
// The line without blanks, extended-command names and the dial string.
QByteArray NormalizeATLine(const QByteArray &Line);
// Whether the line holds the command Code (e.g. "Q1", "D", "A", "O0").
bool HoldsATCommand(const QByteArray &Line, const QByteArray &Code);
bool IsSRegisterAssignment(const QByteArray &Line);
bool IsAnswerLine(const QByteArray &Line);
bool IsDialLine(const QByteArray &Line);

class TCustomModem : public TCustomComm {
public:
    explicit TCustomModem(QObject *AOwner = nullptr);
    TCustomModem(QObject *AOwner, std::unique_ptr<platform::SerialDevice> Device);
    ~TCustomModem() override;

    TModemSettings *ModemSettings() const { return settings_.get(); }
    void SetModemSettings(const TModemSettings &Value) { settings_->Assign(Value); }

    // ---- events (called only when assigned) ----
    THayesATEvent OnHayesAT; // a response nobody waited for (or one that ends connecting)
    TCommNotifyEvent OnConnect;
    TCommNotifyEvent OnDisconnect;
    TCommNotifyEvent OnRing;
    TConnectingEvent OnConnecting;
    TCommNotifyEvent OnDisconnecting;
    TCommNotifyEvent OnChangeCmdState;

    // ---- line and state ----
    TLineStatus GetLineStatus() const; // raises "Device not opened." on a closed port
    bool GetInstalled() const { return GetLineStatus().Contains(lsDSR); }
    bool GetConnected() const { return GetLineStatus().Contains(lsCD); }
    // Empty while DSR is off; otherwise the stored marks plus msInstalled.
    TModemState GetModemState() const;
    bool GetLocked() const override;
    uint8_t GetEscapeChar() const { return escapeChar_; }
    bool GetCommandLock() const { return commandLock_; }
    bool GetRegisterAccess() const { return registerAccess_; }
    QByteArray GetLastCommand() const;
    QByteArray GetPartialResponse() const;
    // The escape sequence: EscapeChar three times.
    QByteArray GetEnterCmd() const;

    // ---- operations (open port; "Device not opened." code 1 otherwise) ----
    bool IsModemInstalled();
    bool EnterCommandState();
    bool ExitCommandState();
    bool SendCommand(const QByteArray &Text);
    bool InitCommand(const QByteArray &Text);
    void WaitForAT(uint32_t Timeout, THayesAT &AT);
    bool SetRegisterValue(int Register, int Value);
    bool GetRegisterValue(int Register, int &Value);
    bool ResetModem();
    bool InitModem();
    bool Connect(bool Wait);
    void Disconnect();
    void LowerDTR();

    void OpenDevice() override;
    void CloseDevice() override;
    void HandleEvents(TDeviceEvents Events) override;
    void ReceiveData(uint32_t Count) override;

protected:
    virtual void DoConnect();
    virtual void DoDisconnect();
    virtual void DoConnecting(TConnectType ConnectType);
    virtual void DoDisconnecting();
    virtual void DoChangeCmdState();
    virtual void HandleAT(const THayesAT &AT);

private:
    bool Has(TModemStateFlag Flag) const { return (marks_.load() >> Flag) & 1u; }
    void Add(TModemStateFlag Flag) { marks_.fetch_or(static_cast<uint8_t>(1u << Flag)); }
    void Remove(TModemStateFlag Flag) { marks_.fetch_and(static_cast<uint8_t>(~(1u << Flag))); }
    void SetOnly(TModemStateFlag Flag) { marks_ = static_cast<uint8_t>(1u << Flag); }
    // The line state without raising: empty when the port is closed or the lines unreadable.
    TLineStatus Lines() const;
    bool LineOn(TLineStatusFlag Line) const { return Lines().Contains(Line); }
    void RequireOpen() const;
    void RequireCommandState() const;
    int32_t CurrentCode() const;
    // True when bytes are waiting within Ms milliseconds.
    bool InputWithin(uint32_t Ms);
    // Sends with the command lock off, as commands must pass a port locked in command state.
    bool SendUnlocked(const QByteArray &Text);

    std::atomic<uint8_t> marks_{0};
    std::unique_ptr<TModemSettings> settings_;
    mutable std::mutex textMutex_; // partial_, lastCommand_, current_
    QByteArray partial_;
    QByteArray lastCommand_;
    std::atomic<uint8_t> escapeChar_{0};
    std::atomic<bool> commandLock_{false};
    THayesAT current_;
    std::atomic<bool> registerAccess_{false};
    std::atomic<bool> commandStateAtConnect_{false};
};

// The published form of the modem driver.
class TXModem : public TCustomModem {
public:
    using TCustomModem::TCustomModem;
};
