#include "link/Vorezokv.h"

#include "link/LinkLog.h"
#include "platform/ExceptionBox.h"

#include <QThread>

#include <algorithm>
#include <cstring>

using vorezo::MemorySpace;
using vorezo::ReplyKind;

namespace {

// Device families by the high byte of a device type code. The families that share this link
// are described by what they are; the ones this program does not know read "Не определен.".
const char *const kUndefinedFamily = "Не определен.";
const char *const kFamilyTexts[21] = {
    kUndefinedFamily, kUndefinedFamily, kUndefinedFamily, kUndefinedFamily, kUndefinedFamily,
    kUndefinedFamily, kUndefinedFamily,
    "Теплосчетчик",                         // 7
    "Концентратор сети",                    // 8: a hub with devices behind it
    "Расходомер",                           // 9
    "Регистратор",                          // 10
    "Многоканальный теплосчетчик",          // 11
    kUndefinedFamily, kUndefinedFamily, kUndefinedFamily, kUndefinedFamily,
    "Многоканальный регистратор",           // 16
    "Тепловычислитель",                     // 17
    "Датчик давления",                      // 18
    kUndefinedFamily,
    "Многоканальный измерительный модуль",  // 20
};
const char *const kConditionTexts[4] = {"OK", "Warning", "Error", "Stopped"};

constexpr uint8_t kCodeGetCtrSum = 0x07;
constexpr uint8_t kCodeModuleCounter = 0x08;
constexpr uint8_t kCodeDeviceId = 0x0F;
constexpr uint8_t kCodeSetPassword = 0x50;
constexpr uint8_t kCodeSetTime = 0x51;
constexpr uint8_t kCodeKeyPress = 0x53;
constexpr uint8_t kCodeDisplayData = 0x54;
constexpr uint8_t kCodeClearFlashF149 = 0x55;

// Runs a timer handler; an exception (a send failure of the port) is shown, never let through Qt.
template <class Fn>
void RunTimerHandler(Fn &&fn) noexcept
{
    platform::RunGuarded(std::forward<Fn>(fn));
}

// Calls an event through a copy: a handler may reassign the very event it was called through
// (a composed request installing its next step), which must not destroy the running closure.
template <class Event, class... Args>
void Fire(const Event &event, Args... args)
{
    if (event) {
        Event running = event;
        running(args...);
    }
}

} // namespace

TVorEzoKV::TVorEzoKV(QObject *AOwner, platform::Clock &Clock)
    : QObject(AOwner), clock_(Clock),
      answerTimer_(Clock.createTimer([this] { RunTimerHandler([this] { TOut(); }); })),
      packetTimer_(Clock.createTimer([this] { RunTimerHandler([this] { TPackage(); }); })),
      idleTimer_(Clock.createTimer([this] { RunTimerHandler([this] { TNullByte(); }); }, platform::TimerMode::Repeating))
{
    answerTimer_->setInterval(timeOut_);
    packetTimer_->setInterval(timePackage_);
    idleTimer_->start(IdleInterval);
}

TVorEzoKV::~TVorEzoKV()
{
    answerTimer_.reset();
    packetTimer_.reset();
    idleTimer_.reset();
    // The port may outlive the component: it must not call back into it.
    if (deviceComm_)
        deviceComm_->OnReceivePacket = nullptr;
}

// ---- properties ---------------------------------------------------------------------------------

void TVorEzoKV::SetDeviceComm(TNewDevCom *Value)
{
    if (deviceComm_ && deviceComm_ != Value)
        deviceComm_->OnReceivePacket = nullptr; // the old port must not call back into us
    deviceComm_ = Value;
    if (deviceComm_) {
        deviceComm_->OnModemConnect = OnModemConnect;
        deviceComm_->OnModemDisconnect = OnModemDisconnect;
    }
}

void TVorEzoKV::SetMasterNetAddress(uint8_t Value)
{
    if (Value != 0 && Value != 255)
        masterNetAddress_ = Value;
}

void TVorEzoKV::SetSlaveNetAddress(uint8_t Value)
{
    if (Value != 0 && Value < 239)
        slaveNetAddress_ = Value;
}

void TVorEzoKV::SetTimeOut(int Value)
{
    timeOut_ = std::max(0, Value);
    answerTimer_->setInterval(timeOut_);
}

void TVorEzoKV::SetTimePackage(int Value)
{
    timePackage_ = std::max(0, Value);
    packetTimer_->setInterval(timePackage_);
}

TNewDevCom &TVorEzoKV::Port()
{
    if (!deviceComm_)
        throw ELinkError(QStringLiteral("No device port is assigned to the link"));
    return *deviceComm_;
}

// ---- issuing a request ----------------------------------------------------------------------------

void TVorEzoKV::Issue(const vorezo::RequestFrame &Frame, ReplyKind Reply)
{
    TReplyHandler handler = TReplyHandler::OnlyTransmit;
    switch (Reply) {
    case ReplyKind::Data:
        handler = TReplyHandler::ReceivedData;
        break;
    case ReplyKind::Acknowledge:
        handler = TReplyHandler::OnlyTransmit;
        break;
    case ReplyKind::Identification:
        handler = TReplyHandler::ReceivedIDDevice;
        break;
    case ReplyKind::ModuleCounter:
        handler = TReplyHandler::ReciveMC;
        break;
    }
    const int dataLength = Reply == ReplyKind::Data ? vorezo::RequestedDataLength(Frame.View()) : -1;
    IssueRaw(Frame.bytes.data(), Frame.length, handler, vorezo::FirstStageLength(Reply), dataLength);
}

void TVorEzoKV::IssueRaw(const uint8_t *Data, uint8_t Length, TReplyHandler Handler, uint8_t FirstStage,
                         int DataLength)
{
    TNewDevCom &port = Port();
    BeforeRequest();
    ++transaction_;
    ++request_;
    // The request replaces the one before: its reply, if still coming, is not wanted, and its
    // answer timer must not cut the new one short.
    onLine_ = false;
    answerTimer_->stop();

    std::memcpy(txBuffer_, Data, Length);
    txLength_ = Length;
    echoLength_ = Length;
    firstStageLength_ = FirstStage;
    replyHandler_ = Handler;
    switch (Handler) {
    case TReplyHandler::ReceivedData:
    case TReplyHandler::VarReceivedData:
        replyKind_ = ReplyKind::Data;
        break;
    case TReplyHandler::OnlyTransmit:
        replyKind_ = ReplyKind::Acknowledge;
        break;
    case TReplyHandler::ReceivedIDDevice:
        replyKind_ = ReplyKind::Identification;
        break;
    case TReplyHandler::ReciveMC:
        replyKind_ = ReplyKind::ModuleCounter;
        break;
    }
    dataLength_ = DataLength;
    echoMatched_ = 0;
    echoFallbackReady_ = false; // made when a partial match first breaks off (seldom)
    port.OnReceivePacket = [this](uint8_t *Block) { Dispatch(Block); };
    ArmForAttempt();
    port.SetReceiveType(rtPacket);
    packetTimer_->start(timePackage_);
    qCDebug(lcLink) << "request" << vorezo::HexDump(txBuffer_, txLength_);
}

void TVorEzoKV::ArmForAttempt()
{
    if (receivingBack_ && echoLength_ > 0) {
        receiveState_ = rsEcho;
        echoMatched_ = 0;
        lineBytesCount_ = 0;
        skippingLate_ = false;
        Port().SetLengthPacket(echoLength_);
    } else {
        ArmForNextReply();
    }
}

void TVorEzoKV::PrepareEchoSearch()
{
    // Where a partial match of the frame resumes after a byte that does not continue it: the
    // longest proper prefix of the frame that is also a suffix of the part matched so far.
    echoFallback_[0] = 0;
    for (int i = 1, k = 0; i < echoLength_; ++i) {
        while (k > 0 && txBuffer_[i] != txBuffer_[k])
            k = echoFallback_[k - 1];
        if (txBuffer_[i] == txBuffer_[k])
            ++k;
        echoFallback_[i] = static_cast<uint8_t>(k);
    }
    echoFallbackReady_ = true;
}

void TVorEzoKV::ForgetExpiredAttempts()
{
    const int64_t now = clock_.now();
    while (!unanswered_.empty() && now - unanswered_.front().sentAt >= LateReplyLimit())
        unanswered_.pop_front();
}

bool TVorEzoKV::NextReplyIsLate() const
{
    return !unanswered_.empty() && unanswered_.front().request != request_;
}

void TVorEzoKV::ArmForNextReply()
{
    ForgetExpiredAttempts();
    receiveState_ = rsFirstStage;
    discardBody_ = false;
    skippingLate_ = NextReplyIsLate();
    lateCount_ = 0;
    if (skippingLate_)
        Port().SetLengthPacket(unanswered_.front().kind == ReplyKind::Acknowledge ? 1 : 2);
    else
        Port().SetLengthPacket(firstStageLength_);
}

int TVorEzoKV::WakeUpPauseNeeded() const
{
    // The pause runs from the moment the byte has left the port, not from its write: add its wire
    // time (10 bits: start, 8 data, stop).
    const uint32_t baud = deviceComm_ ? deviceComm_->GetBaudValue() : 0;
    const int wire = baud > 0 ? static_cast<int>((10'000 + baud - 1) / baud) : 0;
    return WakeUpPause + wire;
}

// ---- timers -----------------------------------------------------------------------------------------

void TVorEzoKV::TPackage()
{
    break_ = false;
    packetTimer_->stop();
    TNewDevCom &port = Port();
    if (wakeUp_) {
        // After a silence the device may be asleep: a 0x00 byte wakes it, and the frame follows
        // after a pause. The pause is waited out on this timer, not by blocking; whenever the timer
        // fires the clock decides whether it is over, so an early or reordered timer cannot cut
        // it short. A failed send keeps the wake-up for the next attempt.
        idleTimer_->start(IdleInterval);
        port.Transmit_Byte(0x00);
        wakeUp_ = false;
        pausePending_ = true;
        wakeUpSentAt_ = clock_.now();
    }
    if (pausePending_) {
        const int64_t left = WakeUpPauseNeeded() - (clock_.now() - wakeUpSentAt_);
        if (left > 0) {
            packetTimer_->start(static_cast<int>(left));
            return;
        }
        pausePending_ = false;
    }
    idleTimer_->start(IdleInterval);
    // Whatever waits in the input now (the wake-up echo, a reply that came too late) is stale;
    // whole late replies among it still settle their attempts.
    CountLateRepliesIn(lineBytes_, port.DropInput(lineBytes_, BufferSize));
    // Listen for what now comes next in line before the write, which may throw: a failed send
    // must not leave the port waiting for a late reply whose attempt was just settled.
    ArmForNextReply();
    port.Transmit_Packed(txBuffer_, txLength_);
    unanswered_.push_back({request_, replyKind_, dataLength_, clock_.now()});
    ArmForAttempt();
    onLine_ = true;
    answerTimer_->start(timeOut_);
}

void TVorEzoKV::TNullByte()
{
    if (workType_ != wtIrDA)
        wakeUp_ = true;
}

void TVorEzoKV::TOut()
{
    answerTimer_->stop();
    if (!onLine_)
        return; // the attempt ended meanwhile (reply, break, new request)
    onLine_ = false;
    // The attempt stays in the queue of unanswered ones: its reply may still come.
    qCDebug(lcLink) << "time-out";
    FailAttempt(false);
}

void TVorEzoKV::FailAttempt(bool checksum)
{
    if (deviceComm_)
        ArmForAttempt();
    if (checksum && !StillCurrent([this] { Fire(OnFalseCRC, this); }))
        return;
    if (!repetition_) {
        TransactionAbandoned();
        if (!checksum)
            Fire(OnTimeOut, this);
        return;
    }
    ++RepetitionCounter;
    if (!StillCurrent([this] { Fire(OnRepetition, RepetitionCounter); }))
        return;
    if (!break_)
        packetTimer_->start(timePackage_);
}

template <class Fn>
bool TVorEzoKV::StillCurrent(Fn &&fire)
{
    const unsigned before = transaction_;
    fire();
    return transaction_ == before;
}

// ---- reply handlers ---------------------------------------------------------------------------------

void TVorEzoKV::Dispatch(uint8_t *Block)
{
    if (receiveState_ == rsEcho) {
        if (onLine_)
            TakeEcho(Block);
        return;
    }
    // Late replies are read off the line even between attempts, so that they keep their place
    // in the count; nothing else that arrives outside an attempt can be an answer.
    if (skippingLate_) {
        SkipLateReply(Block);
        return;
    }
    if (!onLine_)
        return;
    switch (replyHandler_) {
    case TReplyHandler::ReceivedData:
        ReceivedData(Block);
        break;
    case TReplyHandler::VarReceivedData:
        VarReceivedData(Block);
        break;
    case TReplyHandler::OnlyTransmit:
        OnlyTransmit(Block);
        break;
    case TReplyHandler::ReceivedIDDevice:
        ReceivedIDDevice(Block);
        break;
    case TReplyHandler::ReciveMC:
        ReciveMC(Block);
        break;
    }
}

bool TVorEzoKV::TakeEcho(const uint8_t *Block)
{
    // The block holds exactly the bytes still missing from the echo; a byte that does not continue
    // the match drops back along the frame's own prefixes, so an echo that starts anywhere in the
    // incoming bytes is found. A match can only complete on the block's last byte.
    const int asked = echoLength_ - echoMatched_;
    const int kept = std::min(asked, BufferSize - lineBytesCount_);
    std::memcpy(lineBytes_ + lineBytesCount_, Block, static_cast<size_t>(kept));
    lineBytesCount_ += kept;
    int matched = echoMatched_;
    bool skipped = false;
    for (int i = 0; i < asked; ++i) {
        const uint8_t b = Block[i];
        while (matched > 0 && b != txBuffer_[matched]) {
            if (!echoFallbackReady_)
                PrepareEchoSearch();
            matched = echoFallback_[matched - 1];
            skipped = true;
        }
        if (b == txBuffer_[matched])
            ++matched;
        else
            skipped = true;
    }
    if (skipped)
        qCDebug(lcLink) << "not our echo" << vorezo::HexDump(Block, static_cast<std::size_t>(asked));
    echoMatched_ = static_cast<uint8_t>(matched);
    if (matched < echoLength_) {
        Port().SetLengthPacket(echoLength_ - matched);
        return false;
    }
    // What came before the echo (the tail of an earlier exchange) may hold whole late replies.
    CountLateRepliesIn(lineBytes_, std::max(0, lineBytesCount_ - echoLength_));
    lineBytesCount_ = 0;
    ArmForNextReply();
    return true;
}

bool TVorEzoKV::ShapeOfReply(const Attempt &A, uint8_t LengthByte, ReplyShape &Shape)
{
    switch (A.kind) {
    case ReplyKind::Data:
        if (LengthByte > vorezo::kMaxReplyData || (A.dataLength >= 0 && LengthByte != A.dataLength))
            return false;
        Shape = {LengthByte + 5, LengthByte + 3};
        return true;
    case ReplyKind::ModuleCounter: // a data reply of one byte
        if (LengthByte != 1)
            return false;
        Shape = {int(vorezo::kModuleCounterReplyLength), int(vorezo::kModuleCounterReplyLength) - 2};
        return true;
    case ReplyKind::Identification:
        if (LengthByte != vorezo::kIdentificationRecordLength)
            return false;
        Shape = {int(vorezo::kIdentificationReplyLength), int(vorezo::kIdentificationReplyLength) - 2};
        return true;
    case ReplyKind::Acknowledge: // a bare byte: nothing to tell it by
        break;
    }
    return false;
}

void TVorEzoKV::CountLateRepliesIn(const uint8_t *Data, int Count)
{
    // Only replies that prove themselves by their checksum, in the shape the oldest unanswered
    // attempt waits for, are counted. Anything else leaves the count alone, which at worst costs a
    // repetition later.
    int i = 0;
    while (i + 1 < Count && !unanswered_.empty()) {
        ReplyShape shape{};
        if (Data[i] == masterNetAddress_ && ShapeOfReply(unanswered_.front(), Data[i + 1], shape) &&
            i + shape.total <= Count && vorezo::ChecksumMatches(Data + i, static_cast<std::size_t>(shape.covered))) {
            qCDebug(lcLink) << "late reply dropped before the echo";
            unanswered_.pop_front();
            i += shape.total;
        } else {
            ++i;
        }
    }
}

void TVorEzoKV::ConsumeLateBytes(int Count)
{
    lateCount_ -= Count;
    std::memmove(lateBytes_, lateBytes_ + Count, static_cast<size_t>(lateCount_));
}

void TVorEzoKV::SkipLateReply(const uint8_t *Block)
{
    // The block is as long as the packet length the port was armed with.
    const int kept = std::min(Port().GetLengthPacket(), BufferSize - lateCount_);
    std::memcpy(lateBytes_ + lateCount_, Block, static_cast<size_t>(std::max(0, kept)));
    lateCount_ += std::max(0, kept);
    for (;;) {
        ForgetExpiredAttempts();
        if (!NextReplyIsLate()) {
            // Nothing earlier is owed any more: listen for the current request's reply afresh.
            // Bytes still collected here are lost, which at worst costs a repetition.
            ArmForNextReply();
            return;
        }
        if (unanswered_.front().kind == ReplyKind::Acknowledge) {
            // A bare byte answers it, whichever byte comes.
            if (lateCount_ == 0) {
                Port().SetLengthPacket(1);
                return;
            }
            qCDebug(lcLink) << "late reply dropped";
            unanswered_.pop_front();
            ConsumeLateBytes(1);
            continue;
        }
        // A reply begins with the master's address and its length byte.
        int skip = 0;
        while (skip < lateCount_ && lateBytes_[skip] != masterNetAddress_)
            ++skip;
        ConsumeLateBytes(skip);
        if (lateCount_ < 2) {
            Port().SetLengthPacket(2 - lateCount_);
            return;
        }
        // Whose reply it can be: the first unanswered attempt that waits for this shape. The
        // device answers in order, so the attempts before that one were never answered.
        std::size_t at = 0;
        ReplyShape shape{};
        while (at < unanswered_.size() && !ShapeOfReply(unanswered_[at], lateBytes_[1], shape))
            ++at;
        if (at == unanswered_.size()) {
            ConsumeLateBytes(1);
            continue;
        }
        if (lateCount_ < shape.total) {
            Port().SetLengthPacket(shape.total - lateCount_);
            return;
        }
        if (!vorezo::ChecksumMatches(lateBytes_, static_cast<std::size_t>(shape.covered))) {
            ConsumeLateBytes(1);
            continue;
        }
        if (!SettleLateReply(at, shape.total))
            return;
    }
}

bool TVorEzoKV::SettleLateReply(std::size_t At, int Total)
{
    for (std::size_t i = 0; i < At; ++i) {
        qCDebug(lcLink) << "unanswered attempt forgotten";
        unanswered_.pop_front();
    }
    if (unanswered_.front().request != request_ || !onLine_) {
        // A reply to an earlier request, or the current request's own between its attempts: the
        // attempt is settled and the reply dropped.
        qCDebug(lcLink) << "late reply dropped";
        unanswered_.pop_front();
        ConsumeLateBytes(Total);
        return true;
    }
    // The current request's reply, which came after its earlier attempts were found unanswered:
    // it goes to the reply handler as it would have come from the port (data replies in two stages).
    uint8_t reply[BufferSize];
    std::memcpy(reply, lateBytes_, static_cast<size_t>(Total));
    lateCount_ = 0;
    ArmForNextReply();
    if (replyKind_ == ReplyKind::Data) {
        const unsigned before = transaction_;
        Dispatch(reply);
        if (transaction_ == before && receiveState_ == rsBody)
            Dispatch(reply + 2);
    } else {
        Dispatch(reply);
    }
    return false;
}

void TVorEzoKV::EndAttemptWithReply(bool Answered, bool Proven)
{
    answerTimer_->stop();
    onLine_ = false;
    // A block that does not prove itself may have been anything on the line, and the attempt's
    // true reply may still be coming: the attempt stays owed, so that reply is read off as late
    // and never taken for a later request's. At worst that costs a repetition.
    if (Proven && !unanswered_.empty())
        unanswered_.pop_front();
    if (Answered) {
        // The request has its answer: what its other attempts still bring is late from now on.
        ++request_;
        ArmForNextReply();
    }
}

void TVorEzoKV::ReceivedData(uint8_t *Block)
{
    ReceiveVariable(Block, OnReceiveExecuted);
}

void TVorEzoKV::VarReceivedData(uint8_t *Block)
{
    ReceiveVariable(Block, OnVarReceiveExecuted);
}

void TVorEzoKV::ReceiveVariable(uint8_t *Block, const TReceiveExecutedEvent &Deliver)
{
    if (!onLine_)
        return;
    switch (receiveState_) {
    case rsEcho:
        TakeEcho(Block);
        return;
    case rsFirstStage:
        // A header for another master, or one announcing more data than a reply can carry, is
        // skipped two bytes at a time until a header of ours comes or the answer timer runs out.
        if (Block[0] == masterNetAddress_ && Block[1] <= vorezo::kMaxReplyData) {
            rxBuffer_[0] = Block[0];
            rxBuffer_[1] = Block[1];
            remainingLength_ = static_cast<uint8_t>(Block[1] + 3);
            // A reply of another length than the read asked for answers some other request:
            // read it whole (to stay in step) and drop it.
            discardBody_ = dataLength_ >= 0 && Block[1] != dataLength_;
            Port().SetLengthPacket(remainingLength_);
            receiveState_ = rsBody;
        }
        return;
    default:
        break;
    }
    if (discardBody_) {
        qCDebug(lcLink) << "reply of another length dropped" << int(rxBuffer_[1]);
        ArmForNextReply();
        return;
    }
    std::memcpy(rxBuffer_ + 2, Block, remainingLength_);
    const uint8_t len = rxBuffer_[1];
    const bool intact = vorezo::ChecksumMatches(rxBuffer_, len + 3u);
    if (!Deliver) {
        EndAttemptWithReply(true, intact);
        return;
    }
    if (intact) {
        qCDebug(lcLink) << "reply" << vorezo::HexDump(rxBuffer_, len + 5u);
        EndAttemptWithReply(true, true);
        Fire(Deliver, int16_t(len), reinterpret_cast<char *>(rxBuffer_ + 2));
    } else {
        qCDebug(lcLink) << "checksum failure" << vorezo::HexDump(rxBuffer_, len + 5u);
        EndAttemptWithReply(false, false);
        FailAttempt(true);
    }
}

void TVorEzoKV::OnlyTransmit(uint8_t *Block)
{
    if (!onLine_)
        return;
    if (receiveState_ == rsEcho) {
        TakeEcho(Block);
        return;
    }
    rxBuffer_[0] = Block[0];
    EndAttemptWithReply(true, true); // a bare byte: whichever byte comes is the answer
    Fire(OnReceiveExecuted, int16_t(1), reinterpret_cast<char *>(rxBuffer_));
}

void TVorEzoKV::ReceivedIDDevice(uint8_t *Block)
{
    if (!onLine_)
        return;
    if (receiveState_ == rsEcho) {
        TakeEcho(Block);
        return;
    }
    if (!OnReceivedIDDevice || Block[0] != masterNetAddress_)
        return; // not ours: the answer timer runs on
    std::memcpy(rxBuffer_, Block, vorezo::kIdentificationReplyLength);
    if (vorezo::ChecksumMatches(rxBuffer_, vorezo::kIdentificationReplyLength - 2)) {
        EndAttemptWithReply(true, true);
        Fire(OnReceivedIDDevice, reinterpret_cast<SIDDevice *>(rxBuffer_ + 2));
    } else {
        EndAttemptWithReply(false, false);
        FailAttempt(true);
    }
}

void TVorEzoKV::ReciveMC(uint8_t *Block)
{
    if (!onLine_)
        return;
    if (receiveState_ == rsEcho) {
        TakeEcho(Block);
        return;
    }
    if (Block[0] != masterNetAddress_)
        return;
    const int counter = static_cast<int8_t>(Block[2]);
    // The counter is taken unchecked; only a block in the shape a late counter reply is known by
    // (with its checksum) shows that it was this attempt's reply.
    ReplyShape shape{};
    const bool proven = ShapeOfReply({request_, ReplyKind::ModuleCounter, -1, 0}, Block[1], shape) &&
                        vorezo::ChecksumMatches(Block, static_cast<std::size_t>(shape.covered));
    EndAttemptWithReply(true, proven);
    Fire(OnReceiveModuleCounter, counter);
}

// ---- line control -------------------------------------------------------------------------------------

bool TVorEzoKV::Initialization()
{
    if (!deviceComm_ || deviceComm_->GetOpen())
        return false;
    TNewDevCom &port = *deviceComm_;
    switch (workType_) {
    case wtNet4800:
        port.SetBaudRate(br4800);
        port.SetIrda(false);
        break;
    case wtNet115200:
        port.SetBaudRate(br115200);
        port.SetIrda(false);
        break;
    case wtIrDA:
        port.SetBaudRate(br115200);
        port.SetIrda(true);
        break;
    case wtNet9600:
        port.SetBaudRate(br9600);
        port.SetIrda(false);
        break;
    case wtModem:
        port.SetBaudRate(br4800);
        port.SetIrda(false);
        port.OnModemConnect = OnModemConnect;
        port.OnModemDisconnect = OnModemDisconnect;
        port.SetReceiveType(rtAll);
        if (OnModemCommand) {
            port.OnAllReceive = [command = OnModemCommand](uint8_t *Data, int32_t Count) { command(Data, Count); };
        } else {
            port.OnAllReceive = nullptr;
        }
        break;
    }
    return true;
}

void TVorEzoKV::BreakTransmit()
{
    break_ = true;
    packetTimer_->stop();
    answerTimer_->stop();
    onLine_ = false;
    ++transaction_;
    ++request_;
    // A reply of ours already coming is read on to its end as a late one (same shape, so the
    // port's packet length stays right). One whose echo has not come yet, or a reply being
    // discarded, is left to the next attempt's purge and the expiry of its attempt.
    if (receiveState_ != rsEcho && !discardBody_ && !skippingLate_ && !unanswered_.empty()) {
        // What the port is armed for (the rest of the header or the body) is collected on.
        skippingLate_ = true;
        lateCount_ = 0;
        if (receiveState_ == rsBody) {
            lateBytes_[0] = rxBuffer_[0];
            lateBytes_[1] = rxBuffer_[1];
            lateCount_ = 2;
        }
    }
    TransactionAbandoned();
}

void TVorEzoKV::ModemCommand(const QString &Text)
{
    TNewDevCom &port = Port();
    idleTimer_->start(IdleInterval);
    if (wakeUp_) {
        // The modem takes whole arrivals, so the pause can be a plain wait here.
        wakeUp_ = false;
        port.Transmit_Byte(0x00);
        QThread::msleep(WakeUpPause);
    }
    port.ModemCommand(Text);
}

// ---- generic services -----------------------------------------------------------------------------

void TVorEzoKV::GetDeviceID()
{
    Issue(vorezo::CommandFrame(Addresses(), kCodeDeviceId), ReplyKind::Identification);
}

void TVorEzoKV::ReadRAM(uint16_t Address, uint8_t Count)
{
    Issue(vorezo::MemoryReadFrame(Addresses(), MemorySpace::RAM, Address, Count), ReplyKind::Data);
}

void TVorEzoKV::WriteRAM(uint16_t Address, uint8_t Count, const void *Data)
{
    Issue(vorezo::MemoryWriteFrame(Addresses(), MemorySpace::RAM, Address, Count, Data), ReplyKind::Acknowledge);
}

void TVorEzoKV::ReadFlash(uint16_t Address, uint8_t Count)
{
    Issue(vorezo::MemoryReadFrame(Addresses(), MemorySpace::Flash, Address, Count), ReplyKind::Data);
}

void TVorEzoKV::WriteFlash(uint16_t Address, uint8_t Count, const void *Data)
{
    Issue(vorezo::MemoryWriteFrame(Addresses(), MemorySpace::Flash, Address, Count, Data), ReplyKind::Acknowledge);
}

void TVorEzoKV::ReadFlashLarge(uint32_t Address, uint8_t Count)
{
    Issue(vorezo::MemoryReadFrame(Addresses(), MemorySpace::FlashLarge, Address, Count), ReplyKind::Data);
}

void TVorEzoKV::WriteFlashLarge(uint32_t Address, uint8_t Count, const void *Data)
{
    Issue(vorezo::MemoryWriteFrame(Addresses(), MemorySpace::FlashLarge, Address, Count, Data),
          ReplyKind::Acknowledge);
}

void TVorEzoKV::ClearFlashF149()
{
    Issue(vorezo::CommandFrame(Addresses(), kCodeClearFlashF149), ReplyKind::Acknowledge);
}

void TVorEzoKV::WriteFlashF149(uint16_t Address, uint8_t Count, const void *Data)
{
    Issue(vorezo::WriteFlashF149Frame(Addresses(), Address, Count, Data), ReplyKind::Acknowledge);
}

void TVorEzoKV::SetPassword(uint32_t Value)
{
    Issue(vorezo::CommandFrameU32(Addresses(), kCodeSetPassword, Value), ReplyKind::Acknowledge);
}

void TVorEzoKV::IDCOMAND(uint32_t Value)
{
    SetPassword(Value);
}

void TVorEzoKV::SetTime(const SNextTime *Time)
{
    Issue(vorezo::CommandFrame(Addresses(), kCodeSetTime, std::span<const uint8_t>(Time->Bytes, sizeof Time->Bytes)),
          ReplyKind::Acknowledge);
}

void TVorEzoKV::KeyPress(uint8_t Key)
{
    Issue(vorezo::CommandFrameU8(Addresses(), kCodeKeyPress, Key), ReplyKind::Acknowledge);
}

void TVorEzoKV::GetDisplayData()
{
    Issue(vorezo::CommandFrame(Addresses(), kCodeDisplayData), ReplyKind::Data);
}

void TVorEzoKV::GetCtrSUM(uint16_t Value)
{
    Issue(vorezo::CommandFrameU16(Addresses(), kCodeGetCtrSum, Value), ReplyKind::Data);
}

void TVorEzoKV::GetModuleCounter(uint16_t DeviceType)
{
    if (!Multic(DeviceType)) {
        Fire(OnReceiveModuleCounter, 0);
        return;
    }
    Issue(vorezo::CommandFrame(Addresses(), kCodeModuleCounter), ReplyKind::ModuleCounter);
}

void TVorEzoKV::Transmitpackage(uint8_t Count, const void *Data)
{
    IssueRaw(static_cast<const uint8_t *>(Data), Count, TReplyHandler::OnlyTransmit, 1);
}

// ---- look-ups -----------------------------------------------------------------------------------------

QString TVorEzoKV::GetDeviceTypeStr(uint16_t Type)
{
    const unsigned family = Type >> 8;
    if (family >= std::size(kFamilyTexts))
        return QStringLiteral("Не определенный тип.");
    return QString::fromUtf8(kFamilyTexts[family]);
}

QString TVorEzoKV::GetDeviceConditionStr(uint16_t State)
{
    const unsigned condition = State >> 8;
    if (condition >= std::size(kConditionTexts))
        return QStringLiteral("Не определенное состояние.");
    return QString::fromUtf8(kConditionTexts[condition]);
}

bool TVorEzoKV::IncludeDevices(uint16_t Type)
{
    return (Type >> 8) == 8;
}

bool TVorEzoKV::Multic(uint16_t Type)
{
    const unsigned family = Type >> 8;
    return family == 11 || family == 16 || family == 20;
}
