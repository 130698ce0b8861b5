#pragma once
// The device port: a serial driver with a simple open/close switch, DTR/RTS control, a receive
// stage that cuts the incoming bytes into fixed-size packets (or single typed values, or whole
// arrivals) for an owner's handler, a transmit stage, the IrDA-adapter set-up sequence run before
// the first transmission, and the sending of a modem command line.
//
// Threads: everything here runs on the GUI thread. The driver keeps Synchronize on, so the receive
// handlers (and OnReceivePacket and the other receive events) run on the GUI thread, and a
// LengthPacket change made inside OnReceivePacket applies at once to the rest of the same arrival.
//
// Failures: opening, closing and line control swallow driver failures and report only through
// Open, DTR and RTS; why an opening failed is kept (PortError) for the operator. A line that hangs
// up (adapter pulled, peer gone) closes the port and fires OnLineLost. Send failures
// (EDeviceError) reach the caller of the Transmit functions.
#include "serial/Xmodem.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

enum TReceiveType { rtChar, rtShort, rtLong, rtFloat, rtPacket, rtAll };

// Receive events. Pointers are valid only during the call.
using TReceivePacketEvent = std::function<void(uint8_t *Packet)>;
using TReceiveCharEvent = std::function<void(char Value)>;
using TReceiveShortEvent = std::function<void(int16_t Value)>;
using TReceiveLongEvent = std::function<void(int32_t Value)>;
using TReceiveFloatEvent = std::function<void(float Value)>;
using TAllReceiveEvent = std::function<void(uint8_t *Data, int32_t Count)>;

class TNewDevCom : public QObject {
public:
    static constexpr int RxBufferSize = 1000;

    explicit TNewDevCom(QObject *AOwner = nullptr);
    // With a given serial device for the driver (tests pass an in-memory stand-in).
    TNewDevCom(QObject *AOwner, std::unique_ptr<platform::SerialDevice> Device);
    ~TNewDevCom() override;

    // ---- published properties ----
    QString GetCommNet() const;
    void SetCommNet(const QString &Name); // ignored while the port is open
    QString GetPortName() const { return GetCommNet(); }
    void SetPortName(const QString &Name) { SetCommNet(Name); }
    TBaudRate GetBaudRate() const;
    void SetBaudRate(TBaudRate Value);
    uint32_t GetBaudValue() const;
    void SetBaudValue(uint32_t Value);
    bool GetDTR() const { return dtr_; }
    void SetDTR(bool Value);
    bool GetRTS() const { return rts_; }
    void SetRTS(bool Value);
    bool GetOpen() const;
    void SetOpen(bool Value);
    // Why the port is closed, as an errno: the system error of the last failed opening (EMFILE
    // at the descriptor limit, EACCES, EBUSY, ENOTTY, ENOENT, ...), EIO after the line hung up;
    // 0 after a successful opening and after an ordinary close.
    int GetPortError() const { return portError_; }
    bool GetIrda() const { return irda_; }
    void SetIrda(bool Value) { irda_ = Value; }
    TReceiveType GetReceiveType() const { return receiveType_; }
    void SetReceiveType(TReceiveType Value);
    int32_t GetLengthPacket() const { return lengthPacket_; }
    void SetLengthPacket(int32_t Value) { lengthPacket_ = Value; }

    // ---- events (called only when assigned) ----
    TReceiveCharEvent OnReceiveChar;
    TReceiveShortEvent OnReceiveShort;
    TReceiveLongEvent OnReceiveLong;
    TReceiveFloatEvent OnReceiveFloat;
    TReceivePacketEvent OnReceivePacket;
    TAllReceiveEvent OnAllReceive;
    // Carrier-detect events of the modem driver (rise and fall of carrier detect).
    TCommNotifyEvent OnModemConnect;
    TCommNotifyEvent OnModemDisconnect;
    // The line hung up and the port has been closed (GUI thread; the sender is this port).
    TCommNotifyEvent OnLineLost;

    // ---- transmission ----
    // Drops a partly collected packet, then sends TxData/TxLength (after the IrDA set-up when
    // IrDA is on and the adapter is not ready yet). Also the handler of TransmitTimer.
    void Transmit(QObject *Sender = nullptr);
    // Sends Length bytes of Data, which must stay unchanged until sent (the IrDA set-up defers it).
    void Transmit_Packed(const void *Data, uint8_t Length);
    // Single values, least significant byte first.
    void Transmit_Byte(uint8_t Value);
    void Transmit_Short(uint16_t Value);
    void Transmit_Long(uint32_t Value);
    void Transmit_Float(float Value);
    // Switches to rtAll and sends Text followed by a carriage return.
    void ModemCommand(const QString &Text);

    // ---- reception ----
    // Forgets collected bytes, then reads and discards up to 400 waiting bytes (waits up to the
    // driver's input time-out unless 400 arrive first).
    void ClearBuf();
    // Forgets collected bytes and empties the driver's input queue at once, without waiting:
    // what arrived before a new transmission is stale to the protocol. The bytes taken from the
    // driver's queue are copied to Out (up to Capacity; the rest is purged) so that the caller
    // can account for them; returns how many were copied. Nothing is read from a closed port.
    int DropInput(uint8_t *Out = nullptr, int Capacity = 0);
    // The driver's OnData handlers; Count is the number of bytes waiting.
    void ReceivePacket(QObject *Sender, uint32_t Count);
    void ReceiveChar(QObject *Sender, uint32_t Count);
    void ReceiveShort(QObject *Sender, uint32_t Count);
    void ReceiveLong(QObject *Sender, uint32_t Count);
    void ReceiveFloat(QObject *Sender, uint32_t Count);
    void ReceiveAll(QObject *Sender, uint32_t Count);

    // ---- state, for inspection ----
    TCustomComm *Comm() const { return comm_.get(); }
    TXModem *Modem() const { return comm_.get(); }
    QTimer *TransmitTimer() const { return transmitTimer_; }
    uint32_t GetIrdaStep() const { return irdaStep_; }
    bool GetIrdaReady() const { return irdaReady_; }
    uint32_t GetElementSize() const { return elementSize_; }
    int32_t GetReceivedCount() const { return receivedCount_; }
    int32_t GetWritePos() const { return writePos_; }

private:
    enum class TimerHandler { Transmit, IrdaSetup };
    void TransmitTimerTick();
    void IrdaSetup();
    void StartTimer(int IntervalMs);
    // Reads Count bytes into RxBuffer at WritePos (bounded by the buffer) and advances WritePos
    // by Count, as the driver announced them.
    void CollectBytes(int32_t Count);
    // The cutting shared by the packet and typed modes; `size` is read anew for every element.
    template <typename SizeOf, typename Deliver>
    void CutElements(uint32_t Count, SizeOf size, Deliver deliver);
    void ReceiveTyped(uint32_t Count, const std::function<void()> &deliver);
    void SendPending(const void *Data, uint8_t Length);
    void LineLost();

    QTimer *transmitTimer_;
    TimerHandler timerHandler_ = TimerHandler::Transmit;
    bool rts_ = false;
    bool dtr_ = false;
    bool irda_ = false;
    uint32_t irdaStep_ = 0;
    bool irdaReady_ = false;
    int portError_ = 0;
    TReceiveType receiveType_ = rtChar;
    // The reception handler of receiveType_; OnData calls it through `this` alone, which keeps the
    // driver's callback small enough to be stored without a heap allocation on every request.
    void (TNewDevCom::*receiveHandler_)(QObject *, uint32_t) = &TNewDevCom::ReceiveChar;
    uint32_t elementSize_ = 0;
    int32_t receivedCount_ = 0;
    int32_t lengthPacket_ = 0;
    int32_t writePos_ = 0;
    const uint8_t *txData_ = nullptr;
    uint8_t txLength_ = 0;
    uint8_t txValue_[4] = {}; // the bytes of a single value, kept while the IrDA set-up runs
    std::unique_ptr<TXModem> comm_;
    uint8_t rxBuffer_[RxBufferSize] = {};
};
