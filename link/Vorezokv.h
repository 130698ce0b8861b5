#pragma once
// TVorEzoKV: the master's side of the link to one addressed device. It frames a request, arms the
// device port for the reply, sends the frame from its packet timer (after a wake-up byte when the
// line has been idle), consumes the line echo of its own frame, checks the reply and reports it
// through an event, or repeats the frame when no good reply comes within TimeOut.
//
// One request is outstanding at a time: every request method replaces the one before.
//
// Threads: everything runs on the GUI thread: the request methods, the three timers, and the reply
// handlers, which the device port calls from its packet stage on the GUI thread (the serial driver
// hands each arrival over to it). Time comes from a platform::Clock (the system clock in the
// program, a virtual one in tests), in milliseconds.
//
// Stale replies. The frames carry no sequence number, so a reply is told apart by its place in
// the line's order: the device answers the frames it gets one after another, possibly late. The
// component keeps a queue of the attempts sent and not yet answered; after the echo of the current
// frame the replies that come are matched to that queue in order, and a reply whose attempt belongs
// to an earlier request (replaced, broken off or answered by another attempt) is read whole and
// dropped. A reply to an earlier attempt of the current request is the same answer and is taken.
// An attempt leaves the queue only for a reply that proves itself (a good checksum, or the bare
// byte of an acknowledgement): a block that fails its checksum may have been anything on the
// line. An attempt that was never answered leaves the queue after LateReplyLimit; until then it
// can only cost a repetition, never a wrong answer. Bytes that arrive while no attempt is on the line
// are dropped, and every attempt first drops what waits in the input. A data reply to a memory read
// must carry the number of bytes asked for.
//
// The echo: the echo of the frame is searched for in the incoming bytes (after a late wake-up
// echo or the tail of an earlier reply), so the link falls back into step at the next attempt.
//
// The wake-up pause: the frame follows the 0x00 byte no sooner than WakeUpPause ms after the byte
// has left the port (its wire time added), checked against the clock whenever the packet timer
// fires, so neither the order nor the lateness of timers can shorten it.
//
// Buffers: event pointers point into the component's reply buffer and are valid only during the
// call. Request data is copied into the frame at once; the caller's buffer need not outlive the call.
//
// Errors: a frame longer than 255 bytes raises vorezo::EFrameTooLong from the request method; a
// request without a device port raises ELinkError; a send failure of the device port (for example
// a closed port) is shown by the standard exception box and ends that attempt without time-out or
// repetition.
#include "link/Linkframe.h"
#include "link/RingQueue.h"
#include "platform/Clock.h"
#include "serial/Newdevcom.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

enum TWorkType { wtNet4800, wtNet115200, wtIrDA, wtModem, wtNet9600 };

// The identification record: the 15 bytes of the identification reply between its length byte
// and its checksum. Only the serial number has a meaning this program relies on.
struct SIDDevice {
    uint8_t Bytes[vorezo::kIdentificationRecordLength];

    uint16_t DeviceType() const { return vorezo::GetU16(Bytes); }
    uint16_t Condition() const { return vorezo::GetU16(Bytes + 2); }
    uint32_t SerialNumber() const { return vorezo::GetU32(Bytes + 8); }
};
static_assert(sizeof(SIDDevice) == vorezo::kIdentificationRecordLength);

// The device's clock record, sent unchanged by SetTime.
struct SNextTime {
    uint8_t Bytes[20];
};
static_assert(sizeof(SNextTime) == 20);

// Raised by a request when the link cannot send at all (no device port).
class ELinkError : public platform::Exception {
public:
    using platform::Exception::Exception;
};

using TReceiveExecutedEvent = std::function<void(int16_t Length, char *Buffer)>;
using TReceivedIDDeviceEvent = std::function<void(SIDDevice *IDDevice)>;
using TIntegerEvent = std::function<void(int Data)>;
using TNotifyEvent = std::function<void(QObject *Sender)>;
using TModemCommandEvent = std::function<void(void *Buf, int Size)>;

class TVorEzoKV : public QObject {
public:
    // Receive states of a transaction.
    enum { rsEcho = 0, rsFirstStage = 1, rsBody = 2 };
    static constexpr int IdleInterval = 3000;   // ms of silence after which the next frame wakes the line
    static constexpr int WakeUpPause = 100;     // ms between the wake-up byte and the frame
    static constexpr int BufferSize = 1000;
    // An attempt not answered within this many answer time-outs is taken as never answered.
    static constexpr int LateReplyTimeOuts = 4;

    explicit TVorEzoKV(QObject *AOwner = nullptr, platform::Clock &Clock = platform::SystemClock());
    ~TVorEzoKV() override;

    // ---- published properties ----
    TNewDevCom *GetDeviceComm() const { return deviceComm_; }
    void SetDeviceComm(TNewDevCom *Value); // also copies OnModemConnect/OnModemDisconnect to the port
    uint8_t GetMasterNetAddress() const { return masterNetAddress_; }
    void SetMasterNetAddress(uint8_t Value); // 1..254, other values ignored
    uint8_t GetSlaveNetAddress() const { return slaveNetAddress_; }
    void SetSlaveNetAddress(uint8_t Value);  // 1..238, other values ignored
    TWorkType GetWorkType() const { return workType_; }
    void SetWorkType(TWorkType Value) { workType_ = Value; }
    bool GetReceiving_back() const { return receivingBack_; }
    void SetReceiving_back(bool Value) { receivingBack_ = Value; }
    int GetTimeOut() const { return timeOut_; } // ms
    void SetTimeOut(int Value);
    int GetTimePackage() const { return timePackage_; } // ms
    void SetTimePackage(int Value);
    bool GetRepetition() const { return repetition_; }
    void SetRepetition(bool Value) { repetition_ = Value; }

    // Repetitions made so far; only ever incremented here. A caller wanting a count per request
    // writes 0 before the request.
    int RepetitionCounter = 0;

    // ---- events (called only when assigned) ----
    TIntegerEvent OnRepetition;
    TNotifyEvent OnTimeOut;
    TReceiveExecutedEvent OnReceiveExecuted;
    TReceiveExecutedEvent OnVarReceiveExecuted;
    TReceivedIDDeviceEvent OnReceivedIDDevice;
    TIntegerEvent OnReceiveModuleCounter;
    TNotifyEvent OnFalseCRC;
    TNotifyEvent OnModemConnect;
    TNotifyEvent OnModemDisconnect;
    TModemCommandEvent OnModemCommand;

    // ---- generic services (each returns at once; the result comes through an event) ----
    void GetDeviceID();
    void ReadRAM(uint16_t Address, uint8_t Count);
    void WriteRAM(uint16_t Address, uint8_t Count, const void *Data);
    void ReadFlash(uint16_t Address, uint8_t Count);
    void WriteFlash(uint16_t Address, uint8_t Count, const void *Data);
    void ReadFlashLarge(uint32_t Address, uint8_t Count);
    void WriteFlashLarge(uint32_t Address, uint8_t Count, const void *Data);
    void ClearFlashF149();
    void WriteFlashF149(uint16_t Address, uint8_t Count, const void *Data); // always to address 202
    void SetPassword(uint32_t Value);
    void IDCOMAND(uint32_t Value);
    void SetTime(const SNextTime *Time);
    void KeyPress(uint8_t Key);
    void GetDisplayData();
    void GetCtrSUM(uint16_t Value);
    // Sends nothing and reports 0 at once unless DeviceType is a multi-channel family.
    void GetModuleCounter(uint16_t DeviceType);
    // Sends Count bytes as they are (no header, no checksum) and expects an acknowledgement.
    void Transmitpackage(uint8_t Count, const void *Data);

    // ---- look-ups ----
    static QString GetDeviceTypeStr(uint16_t Type);
    static QString GetDeviceConditionStr(uint16_t State);
    static bool IncludeDevices(uint16_t Type);
    static bool Multic(uint16_t Type);

    // ---- line control ----
    // Sets the closed port up for WorkType; false (and nothing changed) when the port is open.
    bool Initialization();
    // Cancels a pending transmission or repetition; a reply still coming is not delivered.
    void BreakTransmit();
    void ModemCommand(const QString &Text);
    uint16_t CRC(const uint8_t *Data, uint8_t Count) const { return vorezo::FrameChecksum(Data, Count); }

    // ---- reply handlers: the device port calls them with each completed block ----
    void ReceivedData(uint8_t *Block);
    void VarReceivedData(uint8_t *Block);
    void OnlyTransmit(uint8_t *Block);
    void ReceivedIDDevice(uint8_t *Block);
    void ReciveMC(uint8_t *Block);

    // ---- timer handlers ----
    void TOut();      // answer timer
    void TPackage();  // packet timer: sends the frame
    void TNullByte(); // idle timer: the next frame wakes the line

    // ---- state, for inspection ----
    int ReceiveState() const { return receiveState_; }
    bool AwaitingReply() const { return onLine_; }
    platform::Timer *AnswerTimer() const { return answerTimer_.get(); }
    platform::Timer *PacketTimer() const { return packetTimer_.get(); }
    platform::Timer *IdleTimer() const { return idleTimer_.get(); }
    // Attempts sent whose replies may still come (the current one included).
    int UnansweredAttempts() const { return static_cast<int>(unanswered_.size()); }
    // ms after which an unanswered attempt is forgotten: LateReplyTimeOuts answer time-outs.
    int LateReplyLimit() const { return LateReplyTimeOuts * timeOut_; }
    platform::Clock &Clock() const { return clock_; }
    const uint8_t *TransmitBuffer() const { return txBuffer_; }
    uint8_t TransmitLength() const { return txLength_; }

protected:
    // The reply handler a request selects.
    enum class TReplyHandler { ReceivedData, VarReceivedData, OnlyTransmit, ReceivedIDDevice, ReciveMC };

    // The common tail of every request: frame into the transmit buffer, arm the port for the echo
    // or the first stage, select the reply handler and start the packet timer.
    void Issue(const vorezo::RequestFrame &Frame, vorezo::ReplyKind Reply);
    // DataLength: the data bytes the reply must carry, or -1 when the request does not fix it.
    void IssueRaw(const uint8_t *Data, uint8_t Length, TReplyHandler Handler, uint8_t FirstStage,
                  int DataLength = -1);

    // Called before a request replaces the current one, and when a transaction is given up
    // (BreakTransmit; time-out or checksum failure with Repetition off). Composed requests of a
    // derived class use it to put the caller's handler back.
    virtual void BeforeRequest() {}
    virtual void TransactionAbandoned() {}

    vorezo::LinkAddresses Addresses() const { return {slaveNetAddress_, masterNetAddress_}; }

private:
    // The shape of the reply an attempt waits for, kept for as long as that reply may still come.
    struct Attempt {
        unsigned request;       // request_ of the request it belongs to
        vorezo::ReplyKind kind;
        int dataLength;         // data bytes of a data reply, -1: not fixed by the request
        int64_t sentAt;         // clock ms
    };

    TNewDevCom &Port();
    void ArmForAttempt();            // state 0 or 1 with the matching packet length
    void FailAttempt(bool checksum); // checksum failure or time-out: OnFalseCRC / repetition / OnTimeOut
    void ReceiveVariable(uint8_t *Block, const TReceiveExecutedEvent &Deliver);
    // Feeds a block to the search for the echo of the current frame; true once it is complete,
    // after which the port is armed for the first reply.
    bool TakeEcho(const uint8_t *Block);
    void PrepareEchoSearch();
    // After the echo: forgets attempts past LateReplyLimit and arms the port for the first stage of
    // the reply that comes next in line (a late one of an earlier request, or ours).
    void ArmForNextReply();
    void ForgetExpiredAttempts();
    // Settles unanswered attempts with the whole late replies found among bytes that were dropped.
    void CountLateRepliesIn(const uint8_t *Data, int Count);
    bool NextReplyIsLate() const;
    // The length of a whole reply the attempt can have had, from the length byte that follows the
    // master's address, and the bytes its checksum covers; false when no reply of the attempt
    // carries that length byte (or, for a bare acknowledgement, any).
    struct ReplyShape {
        int total;
        int covered;
    };
    static bool ShapeOfReply(const Attempt &A, uint8_t LengthByte, ReplyShape &Shape);
    // Collects the bytes that come while a reply of an earlier request is owed, until they make a
    // whole reply with a good checksum; only such a reply settles an attempt. Bytes that cannot
    // begin one are passed over one at a time.
    void SkipLateReply(const uint8_t *Block);
    // The late bytes collected hold the whole reply of the queue's attempt At: the attempts before
    // it were never answered. Drops a late reply; hands one of the current request to its handler.
    // False when the reply went to the handler (which may have issued a new request).
    bool SettleLateReply(std::size_t At, int Total);
    void ConsumeLateBytes(int Count);
    // A reply of the current request is complete and the attempt ends. Answered: the reply is
    // good, so the request is done (otherwise it is repeated). Proven: the block showed itself to
    // be a reply (its checksum, or an acknowledgement's bare byte), so its attempt leaves the
    // queue of unanswered ones.
    void EndAttemptWithReply(bool Answered, bool Proven);
    void Dispatch(uint8_t *Block); // the port's OnReceivePacket: to the selected reply handler
    int WakeUpPauseNeeded() const; // ms from the wake-up byte's write to the frame
    // Runs an event; false when it issued a new request or broke this one off, so the caller
    // must not touch the transaction any more.
    template <class Fn>
    bool StillCurrent(Fn &&fire);

    QPointer<TNewDevCom> deviceComm_; // the port may be destroyed first
    uint8_t masterNetAddress_ = 240;
    uint8_t slaveNetAddress_ = 7;
    TWorkType workType_ = wtNet4800;
    bool receivingBack_ = false;
    int timeOut_ = 1000;
    int timePackage_ = 1;
    bool repetition_ = true;

    platform::Clock &clock_;
    std::unique_ptr<platform::Timer> answerTimer_;
    std::unique_ptr<platform::Timer> packetTimer_;
    std::unique_ptr<platform::Timer> idleTimer_;

    uint8_t txBuffer_[BufferSize] = {};
    uint8_t txLength_ = 0;
    uint8_t echoLength_ = 0;
    uint8_t firstStageLength_ = 0;
    uint8_t remainingLength_ = 0;
    vorezo::ReplyKind replyKind_ = vorezo::ReplyKind::Acknowledge;
    int dataLength_ = -1;          // data bytes the current request's reply must carry, -1: any
    bool discardBody_ = false;     // the body being read belongs to a reply that is not ours
    bool skippingLate_ = false;    // the reply being read is a late one of an earlier request
    int receiveState_ = rsFirstStage;
    TReplyHandler replyHandler_ = TReplyHandler::OnlyTransmit;
    uint8_t rxBuffer_[BufferSize] = {};

    bool wakeUp_ = true;
    bool break_ = false;
    bool onLine_ = false;          // the current frame is on the line and its reply is wanted
    bool pausePending_ = false;    // the wake-up byte went out; the frame waits for the pause
    int64_t wakeUpSentAt_ = 0;     // clock ms when the wake-up byte was written
    unsigned transaction_ = 0;     // changes with every request and break: detects replacement
    unsigned request_ = 0;         // the request replies are wanted for; changes also once answered
    uint8_t echoMatched_ = 0;      // bytes of the frame's echo found so far
    uint8_t echoFallback_[256] = {}; // where a partial echo match resumes after a mismatch
    bool echoFallbackReady_ = false; // echoFallback_ is made for the frame in txBuffer_
    vorezo::RingQueue<Attempt> unanswered_; // no allocation per attempt once grown
    uint8_t lineBytes_[BufferSize] = {}; // bytes dropped before an attempt, then those before its echo
    int lineBytesCount_ = 0;
    uint8_t lateBytes_[BufferSize] = {}; // bytes of a late reply collected so far
    int lateCount_ = 0;
};
