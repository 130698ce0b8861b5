/*
 * Drives the module over the link with a sequencer: an operator action sets data_.SequencerState
 * and calls Transf, which sends the request of that state; the link's reply comes back to
 * ReceiveExecuted (or ReceivedIDDevice), which stores or shows it, moves the state on and calls
 * Transf again, so one chain runs until a state that sends nothing. Connect's chain goes identify,
 * installed count, the module image in chunks, the module list, six channel blocks and the
 * reference block, then idle. Measure and Accept are one-request chains. OnTakeOver,
 * OnLinkTrouble, OnMeasurementShown and ConfirmAccept let an observer end or veto work. data_ and
 * the image cursor fields are shared by every step.
 */
#include "dialogue/ModuleDialogue.h"

#include "dialogue/ModuleList.h"
#include "dialogue/PortProblem.h"
#include "platform/Conversions.h"

#include <QLoggingCategory>

#include <cstring>

// QtInfoMsg is the lowest level enabled by default, so the qCDebug reply trace stays silent unless
// the category is switched on.
Q_LOGGING_CATEGORY(lcDialogue, "calorvex.dialogue", QtInfoMsg)

using Tone = TDialogueView::TStatusTone;

namespace {

// ---- texts the operator sees ----
const char *const kPortOpen = " Порт открыт";
const char *const kPortClosed = " Ошибка - Порт закрыт";
const char *const kPortNotOpen = " порт не открыт !!!!!!!!!!!!!!!!!!!!! ";
const char *const kConnected = "Подключен Q24 №0";
// Followed by the repetition count in Repetition.
const char *const kRepetition = " Повтор сетевого запроса  = ";
const char *const kCountRead = "кол. установленных термометров прочитано";
const char *const kCoefficientsRead = "Коффициенты термометров прочитаны ";
const char *const kReadDone = " Чтение выполнено";
const char *const kMeasuring = "Обновление данных АЦП";
const char *const kMeasured = "Обновление данных АЦП - выполнено";
// Replaces the status after a measurement whose first resistance equals
// CalibrationData::NotInVerificationMode.
const char *const kNotInVerification = "!!! Внимание, Q24 не находится в режиме поверки.";
// Shown when Measure is called while the state is still ssMeasure.
const char *const kMeasureRefused = "Внимание, повторный запуск обновления данных отклонен.";
const char *const kWriteDone = " Запись данных выполнена ";
const char *const kWriteFailed = " Ошибка записи";
const char *const kNoModulePrompt = "Выберите номер модуля";

// The log line of an installed count of 1..6 (other counts have none).
const char *const kInstalledLines[7] = {
    nullptr,
    " Подключен 1 датчик температуры",
    " Подключено 2 датчика температуры",
    " Подключено 3 датчика температуры",
    " Подключено 4 датчика температуры",
    " Подключено 5 датчиков температуры",
    " Подключено 6 датчиков температуры",
};

// The current-measurement fields of T1..T6.
const char *const kTemperatureFields[6] = {"TN1", "TN2", "TN3", "TN4", "TND1", "TND2"};
// Accept copies these into the chosen reference point's fields; Connect sets them to zero.
const char *const kResistanceFields[6] = {"TNI1", "TNI2", "TNI3", "TNI4", "TNDI1", "TNDI2"};

// The reference points: temperature field and the resistance fields of T1..T6.
const char *const kPointTemperatureFields[3] = {"T0_Etalon", "T1_Etalon", "T2_Etalon"};
// Indexed [point][thermometer], the point coming from ReferencePointFor.
const char *const kPointResistanceFields[3][6] = {
    {"DataT01", "DATAT02", "DATAT03", "DATAT04", "DATAT05", "DATAT06"},
    {"DataT11", "DataT12", "DataT13", "DataT14", "DataT15", "DataT16"},
    {"DataT21", "DataT22", "DataT23", "DataT24", "DataT25", "DataT26"},
};

// Compared with the first reply byte of a write; any other value shows the failure text.
constexpr std::uint8_t kAcknowledged = 0xFF;
// A code of 1000000 shows as 100.0000 ohm.
constexpr double kResistanceUnit = 0.0001; // ohm per resistance code
constexpr int kTemperatureDecimals = 3;
constexpr int kResistanceDecimals = 4;

QString Temperature(double t) { return platform::FloatToStrFixed(t, kTemperatureDecimals); }
QString Resistance(double r) { return platform::FloatToStrFixed(r, kResistanceDecimals); }

} // namespace

// Only stores the references; nothing is sent until an operator action.
TModuleDialogue::TModuleDialogue(CalibrationData &Data, TVorEzoKV_6x6 &Link, TNewDevCom &Port, TDialogueView &View)
    : data_(Data), link_(Link), port_(Port), view_(&View)
{
}

// Tone first, then text, as the view's status line expects.
void TModuleDialogue::Status(Tone Colour, const QString &Text)
{
    view_->SetStatusTone(Colour);
    view_->SetStatusText(Text);
}

// Keeps whatever tone was set last.
void TModuleDialogue::Status(const QString &Text) { view_->SetStatusText(Text); }

// ---- operator actions ---------------------------------------------------------------------------

void TModuleDialogue::OpenNamedPort()
{
    // Addresses and the port name are set while the port is closed, before the link is initialised
    // and the port reopened.
    link_.SetMasterNetAddress(MasterAddress);
    link_.SetSlaveNetAddress(SlaveAddress);
    if (port_.GetOpen())
        port_.SetOpen(false);
    port_.SetCommNet(view_->PortName());
    link_.Initialization();
    port_.SetOpen(true);
    port_.SetDTR(true);
    // The port error is passed only when opening failed; an open port gives 0.
    view_->SetStatusDetail(TPortProblem::OpenFailed(view_->PortName(), port_.GetOpen() ? 0 : port_.GetPortError()));
}

// The observer is told first, so a running series ends before its pending request is broken off.
void TModuleDialogue::PortChange()
{
    if (OnTakeOver)
        OnTakeOver(TTakeOver::PortChange);
    link_.BreakTransmit();
    OpenNamedPort();
    // A bad time-out text stops here: the port stays open, the old time-out stays in force and
    // the status line is not updated.
    link_.SetTimeOut(platform::StrToInt(view_->TimeOutText()));
    // Reached only when the time-out text parsed.
    Status(QString::fromUtf8(port_.GetOpen() ? kPortOpen : kPortClosed));
}

// Gives up the request in flight, shows the port as closed with a detail for the lost port, and
// lets the observer end its work.
void TModuleDialogue::LineLost()
{
    link_.BreakTransmit();
    Status(QString::fromUtf8(kPortClosed));
    view_->SetStatusDetail(TPortProblem::LineLost(port_.GetCommNet()));
    if (OnLinkTrouble)
        OnLinkTrouble();
}

// Clears the serial, the module list, the thermometer buttons and the resistance fields before
// identifying; the rest of the chain runs from the replies.
void TModuleDialogue::Connect()
{
    if (OnTakeOver)
        OnTakeOver(TTakeOver::Connect);
    link_.BreakTransmit();
    // After an unplug the port was closed: the device may be back under the same name.
    if (!port_.GetOpen())
        OpenNamedPort();
    data_.SequencerState = ssIdentify;
    view_->SetFieldText("SerialMain", QString());
    view_->SetModuleListEnabled(false);
    for (int k = 0; k < CalibrationData::ThermometerCount; ++k)
        view_->SetThermometerDown(k, false);
    // Zero with one decimal.
    const QString zero = platform::FloatToStrFixed(0.0, 1);
    for (const char *field : kResistanceFields)
        view_->SetFieldText(field, zero);
    Transf();
}

// A second press while measuring is refused; otherwise any pending request, e.g. a reference read,
// is broken off for the ADC request.
void TModuleDialogue::Measure()
{
    if (data_.SequencerState == ssMeasure) {
        Status(QString::fromUtf8(kMeasureRefused));
        return;
    }
    link_.BreakTransmit();
    data_.SequencerState = ssMeasure;
    Transf();
}

// 39.9 gives 0, 40 and 119.9 give 1, 120 gives 2; a NaN fails all three comparisons and gives -1.
int TModuleDialogue::ReferencePointFor(float t)
{
    if (t < 40.0f)
        return 0;
    if (t < 120.0f)
        return 1;
    if (t >= 120.0f)
        return 2;
    return -1;
}

// ConfirmAccept may veto before anything changes; the observer is then told with Write, which ends
// a series without clearing its figures.
void TModuleDialogue::Accept()
{
    if (ConfirmAccept && !ConfirmAccept())
        return;
    if (OnTakeOver)
        OnTakeOver(TTakeOver::Write);
    // No request is broken off here: the write replaces the one still waiting for its answer.
    const int point = ReferencePointFor(data_.AdcTemperature(0));
    // The point is chosen by thermometer 0's temperature; with -1 no field is copied, but the
    // write below still goes out, built from the fields as they stand.
    if (point >= 0)
        for (int k = 0; k < CalibrationData::ThermometerCount; ++k)
            view_->SetFieldText(kPointResistanceFields[point][k], view_->FieldText(kResistanceFields[k]));
    data_.SequencerState = ssWriteReference;
    Transf();
}

// ---- the sequencer ------------------------------------------------------------------------------

void TModuleDialogue::Transf()
{
    // Nothing is sent and the state stays as it was, so a later call retries the same request.
    if (!port_.GetOpen()) {
        Status(QString::fromUtf8(kPortNotOpen));
        if (OnLinkTrouble)
            OnLinkTrouble();
        return;
    }
    // The status line counts the repetitions of the request about to go out.
    link_.RepetitionCounter = 0;
    switch (data_.SequencerState) {
    case ssIdentify:
        link_.GetDeviceID();
        break;
    case ssInstalledCount:
        link_.ReadFlashLarge(InstalledCountAddress, 1);
        break;
    // Resets the image cursor and falls through to send the first chunk; the state becomes
    // ssTableRead so each later reply is taken as a piece.
    case ssTableStart:
        imageOffset_ = 0;
        imageAddress_ = ModuleImageAddress;
        imageRemaining_ = CalibrationData::ModuleImageSize;
        imageChunk_ = ModuleImageChunk;
        [[fallthrough]];
    case ssTableRead:
        link_.ReadRAM(imageAddress_, static_cast<std::uint8_t>(imageChunk_));
        data_.SequencerState = ssTableRead;
        break;
    // The module list is shown once, then the first channel block is asked for in the same call.
    case ssTableComplete:
        ShowModuleList();
        data_.SequencerState = ssChannelBlock;
        [[fallthrough]];
    case ssChannelBlock:
    case ssChannelBlock + 1:
    case ssChannelBlock + 2:
    case ssChannelBlock + 3:
    case ssChannelBlock + 4:
    case ssLastChannelBlock: {
        // k runs 0..5; each record address comes from the link's FlashAddress table, offset to its
        // coefficient block and cut to 16 bits.
        const int k = data_.SequencerState - ssChannelBlock;
        const std::uint32_t record = TVorEzoKV_6x6::FlashAddress[static_cast<std::size_t>(ChannelRecordPosition + k)];
        link_.ReadRAM(static_cast<std::uint16_t>(record + CoefficientBlockOffset),
                      static_cast<std::uint8_t>(CalibrationData::ChannelBlockSize));
        break;
    }
    case ssMeasure:
        Status(Tone::Progress, QString::fromUtf8(kMeasuring));
        link_.GetADCData();
        break;
    case ssWriteReference:
        try {
            BuildReferenceBlock();
        } catch (...) {
            // Nothing is written. The request still waiting for its answer is given up too: its
            // reply would otherwise be taken for the answer to this write.
            link_.BreakTransmit();
            // The exception reaches the caller with the state left at ssWriteReference.
            throw;
        }
        link_.WriteFlashLarge(ReferenceBlockAddress, static_cast<std::uint8_t>(CalibrationData::ReferenceBlockSize),
                              data_.ReferenceBlock.data());
        break;
    case ssReadReference:
        link_.ReadFlashLarge(ReferenceBlockAddress, static_cast<std::uint8_t>(CalibrationData::ReferenceBlockSize));
        break;
    // ssIdle sends nothing, which ends a chain.
    default:
        break;
    }
}

// Reads each point's temperature and six resistances from the fields; points stored before an
// exception from parsing stay in data_.
void TModuleDialogue::BuildReferenceBlock()
{
    for (int p = 0; p < CalibrationData::ReferencePoints; ++p) {
        const float t = static_cast<float>(platform::StrToFloat(view_->FieldText(kPointTemperatureFields[p])));
        std::array<float, CalibrationData::ThermometerCount> r{};
        for (int k = 0; k < CalibrationData::ThermometerCount; ++k)
            r[static_cast<std::size_t>(k)] =
                static_cast<float>(platform::StrToFloat(view_->FieldText(kPointResistanceFields[p][k])));
        data_.SetReferencePoint(p, t, r);
    }
}

// ---- replies ------------------------------------------------------------------------------------

void TModuleDialogue::ReceivedIDDevice(const SIDDevice &Record)
{
    // The serial goes into SerialMain with a leading "0"; the chain moves on to the installed
    // count.
    const QString serial = QString::number(Record.SerialNumber());
    Status(Tone::Completion, QString::fromUtf8(kConnected) + serial);
    view_->SetFieldText("SerialMain", QStringLiteral("0") + serial);
    view_->AddPlainLine(QString::fromUtf8(kConnected) + serial);
    data_.SequencerState = ssInstalledCount;
    Transf();
}

// Every repetition is reported to the observer, so a series ends on the first one.
void TModuleDialogue::Repetition(int Count)
{
    Status(Tone::Progress, QString::fromUtf8(kRepetition) + QString::number(Count));
    if (OnLinkTrouble)
        OnLinkTrouble();
}

// Each state copies the number of bytes it asked for; Length is not looked at. The link's reply
// buffers are larger than any of these reads, so the copies stay inside them.
void TModuleDialogue::ReceiveExecuted(int16_t Length, const char *Buffer)
{
    const auto *reply = reinterpret_cast<const std::uint8_t *>(Buffer);
    // Taken before the handlers move the state, and used for the channel index.
    const int state = data_.SequencerState;
    qCDebug(lcDialogue) << "reply in state" << state << "length" << Length;
    switch (state) {
    case ssInstalledCount:
        StoreInstalledCount(reply);
        data_.SequencerState = ssTableStart;
        break;
    case ssTableRead:
        StoreImagePiece(reply);
        // Stays in ssTableRead until all bytes have come; Transf sends the next chunk from the
        // advanced address.
        if (imageRemaining_ == 0)
            data_.SequencerState = ssTableComplete;
        break;
    case ssChannelBlock:
    case ssChannelBlock + 1:
    case ssChannelBlock + 2:
    case ssChannelBlock + 3:
    case ssChannelBlock + 4:
        StoreChannelBlock(state - ssChannelBlock, reply);
        data_.SequencerState = state + 1;
        break;
    case ssLastChannelBlock:
        StoreChannelBlock(state - ssChannelBlock, reply);
        // The six decoded blocks become the coefficients in use only here, after the last one
        // arrived.
        data_.SequencerState = ssReadReference;
        data_.CommitStagedCoefficients();
        Status(Tone::Completion, QString::fromUtf8(kCoefficientsRead));
        view_->AddPlainLine(QString::fromUtf8(kCoefficientsRead));
        view_->SetModuleListEnabled(true);
        break;
    case ssReadReference:
        if (!ShowReferenceBlock(reply))
            return; // erased or invalid: ignored, and the chain stops here
        data_.SequencerState = ssIdle;
        break;
    case ssMeasure:
        ShowMeasurement(reply);
        // Set idle before the hook runs, so it and anything it calls see the measurement finished.
        data_.SequencerState = ssIdle;
        if (OnMeasurementShown)
            OnMeasurementShown(); // starts nothing itself: Transf below runs for the idle state
        break;
    case ssWriteReference:
        ShowWriteResult(reply);
        data_.SequencerState = ssIdle;
        break;
    default:
        break; // not stored; the request of the unchanged state goes out again
    }
    // Runs after every reply, including unhandled states, which resend their request.
    Transf();
}

void TModuleDialogue::StoreInstalledCount(const std::uint8_t *Reply)
{
    // The count is the first reply byte: 3 presses buttons 0..2; 9 presses all six but enables
    // nothing and logs no line; 0 presses none.
    data_.InstalledCount = Reply[0];
    const int count = data_.InstalledCount;
    for (int k = 0; k < CalibrationData::ThermometerCount; ++k)
        view_->SetThermometerDown(k, false);
    for (int k = 0; k < CalibrationData::ThermometerCount; ++k)
        if (count >= k + 1)
            view_->SetThermometerDown(k, true);
    // Only counts 1..6 have a log line in kInstalledLines.
    const bool sound = count >= 1 && count <= CalibrationData::ThermometerCount;
    if (sound)
        view_->EnableMeasurement(); // never disabled here
    view_->RepaintDataGroup();
    Status(Tone::Completion, QString::fromUtf8(kCountRead));
    if (sound)
        view_->AddPlainLine(QString::fromUtf8(kInstalledLines[count]));
}

// With 100 bytes left and chunks of 32, three pieces leave 4 and the chunk shrinks to 4, so the
// last read stops at the image end.
void TModuleDialogue::StoreImagePiece(const std::uint8_t *Reply)
{
    std::memcpy(data_.ModuleImage.data() + imageOffset_, Reply, imageChunk_);
    imageAddress_ = static_cast<std::uint16_t>(imageAddress_ + imageChunk_);
    imageOffset_ = static_cast<std::uint16_t>(imageOffset_ + imageChunk_);
    imageRemaining_ = static_cast<std::uint16_t>(imageRemaining_ - imageChunk_);
    if (imageChunk_ > imageRemaining_)
        imageChunk_ = imageRemaining_;
}

void TModuleDialogue::ShowModuleList()
{
    // Built from the image just read.
    const TModuleList list = BuildModuleList(data_);
    view_->ClearModuleList(QString::fromUtf8(kNoModulePrompt));
    // The log lines and the entries are separate outputs; each keeps its own order.
    for (const QString &line : list.LogLines)
        view_->AddPlainLine(line);
    for (const QString &entry : list.Entries)
        view_->AddModuleEntry(entry);
}

void TModuleDialogue::StoreChannelBlock(int Thermometer, const std::uint8_t *Reply)
{
    // ChannelBlock is reused for each thermometer; its decoded form goes into that thermometer's
    // staged slot.
    std::memcpy(data_.ChannelBlock.data(), Reply, CalibrationData::ChannelBlockSize);
    data_.StagedCoefficients[static_cast<std::size_t>(Thermometer)] = CalibrationData::DecodeChannelBlock(data_.ChannelBlock);
}

bool TModuleDialogue::ShowReferenceBlock(const std::uint8_t *Reply)
{
    // The block is copied before the check, so an unusable block still replaces
    // data_.ReferenceBlock while the fields stay as they were.
    std::memcpy(data_.ReferenceBlock.data(), Reply, CalibrationData::ReferenceBlockSize);
    if (!data_.ReferenceBlockUsable())
        return false;
    for (int p = 0; p < CalibrationData::ReferencePoints; ++p)
        view_->SetFieldText(kPointTemperatureFields[p], Temperature(data_.PointTemperature(p)));
    for (int p = 0; p < CalibrationData::ReferencePoints; ++p)
        for (int k = 0; k < CalibrationData::ThermometerCount; ++k)
            view_->SetFieldText(kPointResistanceFields[p][k], Resistance(data_.PointResistance(p, k)));
    Status(Tone::Completion, QString::fromUtf8(kReadDone));
    return true;
}

void TModuleDialogue::ShowMeasurement(const std::uint8_t *Reply)
{
    // The installed mask is read from the buttons when the reply arrives; channels not pressed
    // keep their old field text.
    std::array<bool, CalibrationData::ThermometerCount> installed{};
    for (int k = 0; k < CalibrationData::ThermometerCount; ++k)
        installed[static_cast<std::size_t>(k)] = view_->ThermometerDown(k);
    data_.StoreAdcReply(Reply, CalibrationData::AdcReplySize, installed);
    Status(Tone::Completion, QString::fromUtf8(kMeasured));
    // First all the temperatures, then all the resistances.
    for (int k = 0; k < CalibrationData::ThermometerCount; ++k)
        if (installed[static_cast<std::size_t>(k)])
            view_->SetFieldText(kTemperatureFields[k], Temperature(data_.AdcTemperature(k)));
    for (int k = 0; k < CalibrationData::ThermometerCount; ++k)
        if (installed[static_cast<std::size_t>(k)])
            view_->SetFieldText(kResistanceFields[k], Resistance(data_.AdcResistance(k) * kResistanceUnit));
    // Only thermometer 0's resistance is checked; the warning keeps the completion tone set above.
    if (data_.AdcResistance(0) == CalibrationData::NotInVerificationMode)
        Status(QString::fromUtf8(kNotInVerification));
}

void TModuleDialogue::ShowWriteResult(const std::uint8_t *Reply)
{
    // The write's outcome is decided by the first reply byte alone.
    Status(QString::fromUtf8(Reply[0] == kAcknowledged ? kWriteDone : kWriteFailed));
}
