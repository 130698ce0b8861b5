#include "serial/Newdevcom.h"
#include "platform/ExceptionBox.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <exception>
#include <functional>

Q_LOGGING_CATEGORY(lcSerial, "calorvex.serial", QtInfoMsg)

namespace {

// Byte 16 tells the IrDA adapter to switch to its IrDA mode during the set-up sequence.
constexpr uint8_t IrdaModeByte = 0x10;
constexpr int ClearBufBytes = 400;

void StoreLittleEndian(uint8_t *out, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t LoadLittleEndian(const uint8_t *in, int size)
{
    uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= static_cast<uint32_t>(in[i]) << (8 * i);
    return value;
}

} // namespace

TNewDevCom::TNewDevCom(QObject *AOwner) : TNewDevCom(AOwner, platform::CreatePosixSerialDevice()) {}

TNewDevCom::TNewDevCom(QObject *AOwner, std::unique_ptr<platform::SerialDevice> Device)
    : QObject(AOwner), transmitTimer_(new QTimer(this)), comm_(std::make_unique<TXModem>(nullptr, std::move(Device)))
{
    transmitTimer_->setInterval(1);
    transmitTimer_->setSingleShot(true); // every handler restarts it when it wants another tick
    transmitTimer_->setTimerType(Qt::PreciseTimer);
    // A timer slot is a handler boundary: a failure there (a deferred send) goes to the exception box.
    connect(transmitTimer_, &QTimer::timeout, this, platform::Guarded([this](auto &&...) { TransmitTimerTick(); }));
    // The driver keeps Synchronize on: the receive stage runs on the GUI thread with the protocol.
    comm_->DataControl()->SetStopBits(sb1);
    comm_->DataControl()->SetParity(paNone);
    comm_->DataControl()->SetDataBits(db8);
    // The carrier-detect events reach whatever handlers are assigned at the time they fire.
    comm_->OnConnect = [this](QObject *Sender) {
        if (OnModemConnect)
            OnModemConnect(Sender);
    };
    comm_->OnDisconnect = [this](QObject *Sender) {
        if (OnModemDisconnect)
            OnModemDisconnect(Sender);
    };
    comm_->OnLineLost = [this](QObject *) { LineLost(); };
}

TNewDevCom::~TNewDevCom()
{
    transmitTimer_->stop();
    comm_.reset(); // closes an open port
}

// ---- line and port control -------------------------------------------------------------------

QString TNewDevCom::GetCommNet() const { return comm_->GetDeviceName(); }
void TNewDevCom::SetCommNet(const QString &Name) { comm_->SetDeviceName(Name); }
TBaudRate TNewDevCom::GetBaudRate() const { return comm_->GetBaudRate(); }
void TNewDevCom::SetBaudRate(TBaudRate Value) { comm_->SetBaudRate(Value); }
uint32_t TNewDevCom::GetBaudValue() const { return comm_->GetBaudValue(); }
void TNewDevCom::SetBaudValue(uint32_t Value) { comm_->SetBaudValue(Value); }

bool TNewDevCom::GetOpen() const { return comm_ && comm_->GetOpened(); }

void TNewDevCom::SetOpen(bool Value)
{
    if (Value) {
        if (GetOpen())
            return;
        try {
            comm_->OpenDevice();
            portError_ = 0;
        } catch (const std::exception &e) {
            qCDebug(lcSerial) << "open failed:" << e.what();
            const auto *device = dynamic_cast<const EDeviceError *>(&e);
            portError_ = device && device->SystemError() != 0 ? device->SystemError() : EIO;
            dtr_ = false;
            rts_ = false;
            irdaReady_ = false;
        }
        return;
    }
    portError_ = 0;
    try {
        SetDTR(false);
        SetRTS(false);
        transmitTimer_->stop();
        comm_->CloseDevice();
    } catch (const std::exception &) {
        // closing never raises
    }
    irdaReady_ = false;
    // A set-up sequence broken off by the close starts again from its first step next time.
    irdaStep_ = 0;
    timerHandler_ = TimerHandler::Transmit;
}

// A port whose line is gone delivers nothing and fails every send: it is closed, so that it
// says so (Open reads false) and the same name can be opened again once the device is back.
void TNewDevCom::LineLost()
{
    SetOpen(false);
    portError_ = EIO;
    if (OnLineLost)
        OnLineLost(this);
}

void TNewDevCom::SetDTR(bool Value)
{
    if (!GetOpen()) {
        dtr_ = false;
        return;
    }
    dtr_ = Value;
    try {
        comm_->ToggleDTR(Value ? brSet : brClear);
    } catch (const std::exception &) {
        dtr_ = !Value;
    }
}

void TNewDevCom::SetRTS(bool Value)
{
    if (!GetOpen()) {
        rts_ = false;
        return;
    }
    rts_ = Value;
    try {
        comm_->ToggleRTS(Value ? brSet : brClear);
    } catch (const std::exception &) {
        rts_ = !Value;
    }
}

// ---- transmission ----------------------------------------------------------------------------

void TNewDevCom::Transmit(QObject *)
{
    writePos_ = 0;
    receivedCount_ = 0;
    transmitTimer_->stop();
    if (!irda_ || irdaReady_) {
        comm_->SendData(txData_, txLength_);
        return;
    }
    timerHandler_ = TimerHandler::IrdaSetup;
    StartTimer(1);
}

void TNewDevCom::Transmit_Packed(const void *Data, uint8_t Length)
{
    txData_ = static_cast<const uint8_t *>(Data);
    txLength_ = Length;
    receivedCount_ = 0;
    Transmit(this);
}

void TNewDevCom::Transmit_Byte(uint8_t Value)
{
    txValue_[0] = Value;
    Transmit_Packed(txValue_, 1);
}

void TNewDevCom::Transmit_Short(uint16_t Value)
{
    StoreLittleEndian(txValue_, Value, 2);
    Transmit_Packed(txValue_, 2);
}

void TNewDevCom::Transmit_Long(uint32_t Value)
{
    StoreLittleEndian(txValue_, Value, 4);
    Transmit_Packed(txValue_, 4);
}

void TNewDevCom::Transmit_Float(float Value)
{
    StoreLittleEndian(txValue_, std::bit_cast<uint32_t>(Value), 4);
    Transmit_Packed(txValue_, 4);
}

void TNewDevCom::ModemCommand(const QString &Text)
{
    SetReceiveType(rtAll);
    const QByteArray line = Text.toLatin1() + '\r';
    comm_->SendData(line.constData(), static_cast<uint32_t>(line.size()));
}

void TNewDevCom::StartTimer(int IntervalMs)
{
    transmitTimer_->setInterval(IntervalMs);
    transmitTimer_->start();
}

void TNewDevCom::TransmitTimerTick()
{
    if (timerHandler_ == TimerHandler::IrdaSetup)
        IrdaSetup();
    else
        Transmit(this);
}

void TNewDevCom::IrdaSetup()
{
    int interval = transmitTimer_->interval(); // kept unless the step sets another
    switch (irdaStep_) {
    case 0:
        comm_->DataControl()->SetParity(paNone);
        comm_->DataControl()->SetStopBits(sb1);
        comm_->SetBaudRate(br9600);
        interval = 10;
        break;
    case 1:
        SetRTS(false);
        SetDTR(false);
        break;
    case 2:
        SetRTS(true);
        interval = 100;
        break;
    case 3:
        SetRTS(true);
        interval = 1;
        break;
    case 4:
        SetDTR(true);
        interval = 100;
        break;
    case 5:
        SetDTR(false);
        SetRTS(true);
        interval = 10;
        break;
    case 6:
        comm_->SendByte(IrdaModeByte);
        break;
    case 7:
        SetRTS(false);
        SetDTR(true);
        break;
    case 8:
        comm_->SetBaudRate(br115200);
        SetDTR(true);
        interval = 1;
        break;
    default: // 9: ready; the next tick sends the pending block
        irdaStep_ = 0;
        timerHandler_ = TimerHandler::Transmit;
        irdaReady_ = true;
        StartTimer(interval);
        return;
    }
    ++irdaStep_;
    StartTimer(interval);
}

// ---- reception -------------------------------------------------------------------------------

void TNewDevCom::SetReceiveType(TReceiveType Value)
{
    receiveType_ = Value;
    using Handler = void (TNewDevCom::*)(QObject *, uint32_t);
    Handler handler = &TNewDevCom::ReceiveChar;
    switch (Value) {
    case rtChar: handler = &TNewDevCom::ReceiveChar; elementSize_ = 1; break;
    case rtShort: handler = &TNewDevCom::ReceiveShort; elementSize_ = 2; break;
    case rtLong: handler = &TNewDevCom::ReceiveLong; elementSize_ = 4; break;
    case rtFloat: handler = &TNewDevCom::ReceiveFloat; elementSize_ = 4; break;
    case rtPacket:
        handler = &TNewDevCom::ReceivePacket;
        if (lengthPacket_ <= 0)
            lengthPacket_ = 1;
        break;
    case rtAll: handler = &TNewDevCom::ReceiveAll; elementSize_ = 0; break;
    }
    receiveHandler_ = handler;
    comm_->OnData = [this](QObject *Sender, uint32_t Count) { std::invoke(receiveHandler_, this, Sender, Count); };
}

void TNewDevCom::ClearBuf()
{
    receivedCount_ = 0;
    writePos_ = 0;
    uint8_t discard[ClearBufBytes];
    comm_->ReadData(discard, ClearBufBytes);
}

int TNewDevCom::DropInput(uint8_t *Out, int Capacity)
{
    // The partly collected packet is dropped unseen: it may hold fewer true bytes than counted.
    int copied = 0;
    receivedCount_ = 0;
    writePos_ = 0;
    if (!GetOpen())
        return copied;
    if (Out && copied < Capacity) {
        const uint32_t waiting = comm_->GetCount(0);
        const auto n = std::min<uint32_t>(waiting, static_cast<uint32_t>(Capacity - copied));
        if (n > 0)
            copied += static_cast<int>(comm_->ReadDataEx(Out + copied, n, 0));
    }
    comm_->PurgeIn();
    return copied;
}

void TNewDevCom::CollectBytes(int32_t Count)
{
    if (Count <= 0)
        return;
    // Never past the end of RxBuffer: bytes that do not fit are taken from the queue and dropped,
    // so that the counts stay true to what the driver announced.
    const int32_t fit = std::clamp<int32_t>(RxBufferSize - writePos_, 0, Count);
    if (fit > 0)
        comm_->ReadData(rxBuffer_ + writePos_, static_cast<uint32_t>(fit));
    for (int32_t rest = Count - fit; rest > 0;) {
        uint8_t discard[64];
        const auto n = static_cast<uint32_t>(std::min<int32_t>(rest, sizeof discard));
        comm_->ReadData(discard, n);
        rest -= static_cast<int32_t>(n);
    }
    writePos_ = std::min<int32_t>(writePos_ + Count, RxBufferSize);
}

template <typename SizeOf, typename Deliver>
void TNewDevCom::CutElements(uint32_t Count, SizeOf size, Deliver deliver)
{
    receivedCount_ += static_cast<int32_t>(Count);
    if (receivedCount_ < size()) {
        CollectBytes(static_cast<int32_t>(Count));
        return;
    }
    // The size is taken anew each time: a handler may change it for the bytes that follow.
    for (int32_t n = size(); receivedCount_ >= n; n = size()) {
        CollectBytes(n - writePos_);
        receivedCount_ -= n;
        const int32_t surplus = writePos_ - n; // collected beyond this element (size lowered meanwhile)
        deliver();
        if (surplus > 0 && receivedCount_ > 0) {
            std::memmove(rxBuffer_, rxBuffer_ + n, static_cast<size_t>(surplus));
            writePos_ = surplus;
        } else {
            writePos_ = 0;
        }
    }
    if (receivedCount_ > writePos_)
        CollectBytes(receivedCount_ - writePos_);
}

void TNewDevCom::ReceivePacket(QObject *, uint32_t Count)
{
    if (Count == 0)
        return;
    // A size below 1 would deliver empty packets for ever.
    CutElements(
        Count, [this] { return std::max<int32_t>(lengthPacket_, 1); },
        [this] {
            if (OnReceivePacket)
                OnReceivePacket(rxBuffer_);
        });
}

void TNewDevCom::ReceiveTyped(uint32_t Count, const std::function<void()> &deliver)
{
    CutElements(Count, [this] { return static_cast<int32_t>(std::max<uint32_t>(elementSize_, 1)); }, deliver);
}

void TNewDevCom::ReceiveChar(QObject *, uint32_t Count)
{
    ReceiveTyped(Count, [this] {
        if (OnReceiveChar)
            OnReceiveChar(static_cast<char>(rxBuffer_[0]));
    });
}

void TNewDevCom::ReceiveShort(QObject *, uint32_t Count)
{
    ReceiveTyped(Count, [this] {
        if (OnReceiveShort)
            OnReceiveShort(static_cast<int16_t>(LoadLittleEndian(rxBuffer_, 2)));
    });
}

void TNewDevCom::ReceiveLong(QObject *, uint32_t Count)
{
    ReceiveTyped(Count, [this] {
        if (OnReceiveLong)
            OnReceiveLong(static_cast<int32_t>(LoadLittleEndian(rxBuffer_, 4)));
    });
}

void TNewDevCom::ReceiveFloat(QObject *, uint32_t Count)
{
    ReceiveTyped(Count, [this] {
        if (OnReceiveFloat)
            OnReceiveFloat(std::bit_cast<float>(LoadLittleEndian(rxBuffer_, 4)));
    });
}

void TNewDevCom::ReceiveAll(QObject *, uint32_t Count)
{
    if (!OnAllReceive)
        return; // the bytes stay in the driver's queue
    // One delivery per buffer-full, each followed by a 0 byte.
    while (Count > 0) {
        const uint32_t chunk = std::min<uint32_t>(Count, RxBufferSize - 1);
        const uint32_t got = comm_->ReadData(rxBuffer_, chunk);
        rxBuffer_[got] = 0;
        OnAllReceive(rxBuffer_, static_cast<int32_t>(got));
        Count -= chunk;
        if (got < chunk)
            break;
    }
}
