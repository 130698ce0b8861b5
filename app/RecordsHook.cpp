/*
 * Records the session's events by sitting in front of three of the window's channels. A
 * DialogueWatcher decorates the module dialogue's view. The link's identity callback is wrapped so
 * the last identity bytes are kept. The hook takes the window's run-observer slot and forwards
 * every callback to the observer it displaced. Each event becomes one records type, converted with
 * ToStored and passed to Write, which fills in the program version and goes through Store; the
 * store is opened on first use and shared with the history button and window. A file-wide pointer
 * routes saved-file notices to the live hook.
 */
#include "app/RecordsHook.h"

#include "app/ContinuousPanel.h"
#include "app/HistoryWindow.h"
#include "app/Main_calorvexq24.h"
#include "app/ProtocolPanel.h"
#include "app/RichEditFile.h"
#include "app/RtfWriter.h"
#include "metrology/NumberFormats.h"
#include "platform/ExceptionBox.h"
#include "records/RecordsSettings.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <utility>

#ifndef CALORVEX_VERSION
// Lets the file build without a version definition; Write then leaves an empty program version
// empty.
#define CALORVEX_VERSION ""
#endif

namespace
{

const char *const CoefficientsReadText = "Коффициенты термометров прочитаны ";
const char *const WriteDoneText = " Запись данных выполнена ";
const char *const WriteFailedText = " Ошибка записи";

// Names of the dialogue view's fields for the three reference points: for point p, one temperature
// field and six resistance fields, one per thermometer k, read by the same p and k loops in each
// record method.
const char *const TemperatureFields[3] = {"T0_Etalon", "T1_Etalon", "T2_Etalon"};
const char *const ResistanceFields[3][6] = {
    {"DataT01", "DATAT02", "DATAT03", "DATAT04", "DATAT05", "DATAT06"},
    {"DataT11", "DataT12", "DataT13", "DataT14", "DataT15", "DataT16"},
    {"DataT21", "DataT22", "DataT23", "DataT24", "DataT25", "DataT26"}};

// The constructor sets this and the destructor clears it only while it still points at itself, so
// destroying an older hook cannot unhook a newer one.
RecordsHook *currentHook = nullptr; // the hook told of saved files

} // namespace

// Sits in front of the window's dialogue view and passes everything on unchanged; it only
// notices the moments worth a record.
class RecordsHook::DialogueWatcher : public TDialogueViewDecorator
{
public:
    DialogueWatcher(TDialogueView &inner, RecordsHook &hook) : TDialogueViewDecorator(inner), hook_(hook) {}

    void ClearModuleList(const QString &prompt) override
    {
        // Each clear starts a new list, so the modules recorded on identification are only those
        // added since the last prompt.
        modules_.clear();
        inner_.ClearModuleList(prompt);
    }
    void AddModuleEntry(const QString &text) override
    {
        modules_ << text;
        inner_.AddModuleEntry(text);
    }
    // The list is enabled once the six coefficient blocks are in: the module is read.
    void SetModuleListEnabled(bool enabled) override
    {
        inner_.SetModuleListEnabled(enabled);
        // Only the enabling call records; disabling passes through silently. The inner view is
        // told first, so the operator's list is enabled before any record is attempted.
        if (enabled)
            platform::RunGuarded([this] { hook_.RecordModuleIdentified(); });
    }
    void SetStatusText(const QString &text) override
    {
        inner_.SetStatusText(text);
        // The texts are matched exactly, spaces included; any other wording records nothing. The
        // done text gives accepted true, the failure text false.
        if (text == QString::fromUtf8(WriteDoneText) || text == QString::fromUtf8(WriteFailedText)) {
            const bool accepted = text == QString::fromUtf8(WriteDoneText);
            platform::RunGuarded([this, accepted] { hook_.RecordReferenceWritten(accepted); });
        }
    }

    const QStringList &Modules() const { return modules_; }

private:
    RecordsHook &hook_;
    QStringList modules_;
};

// The hook is parented to the window, which owns it; the database path is left empty, so
// records::DefaultDatabasePath() is used.
RecordsHook *AttachRecordsHook(TTEST &window, const QString &settingsFolder)
{
    return new RecordsHook(window, settingsFolder);
}

RecordsHook::RecordsHook(TTEST &window, const QString &settingsFolder, const QString &databasePath)
    : QObject(&window), window_(window)
{
    setObjectName(QStringLiteral("RecordsHook"));
    // Store settings come from the records section of the window's settings file in the given
    // folder.
    const platform::TIniFile ini(QDir(settingsFolder).filePath(QString::fromLatin1(TTEST::SettingsFileName)));
    settings_ = records::ReadStoreSettings(ini, databasePath.isEmpty() ? records::DefaultDatabasePath()
                                                                       : databasePath);

    // The dialogue's view, the link's identity event and the run's observer each get a watcher
    // in front that passes everything on first.
    watcher_ = std::make_unique<DialogueWatcher>(window_.ModuleDialogue().View(), *this);
    // watcher_ owns the decorator the dialogue now points at, so it lives as long as the hook.
    window_.ModuleDialogue().SetView(*watcher_);
    // Without the link object no identity is captured, and module records carry an empty identity.
    if (window_.VorEzoKV_R381) {
        // The handler already installed is kept and called after the bytes are copied, so wrappers
        // stack instead of replacing each other.
        auto previous = window_.VorEzoKV_R381->OnReceivedIDDevice;
        window_.VorEzoKV_R381->OnReceivedIDDevice = [this, previous](SIDDevice *record) {
            // Copies the whole fixed-size Bytes array; a null record leaves the previous identity
            // in place.
            if (record)
                identity_ = QByteArray(reinterpret_cast<const char *>(record->Bytes), sizeof(record->Bytes));
            if (previous)
                previous(record);
        };
    }
    // The displaced observer, possibly null, is remembered so each run callback reaches it before
    // the collector.
    next_ = window_.Verification().Observer();
    window_.Verification().SetObserver(this);
    WatchAccepts();

    Ui::TTEST &ui = window_.Controls();
    // "Расчитать коэффициенты ": the window's handler runs inside this one, so that a
    // determination that raised (a reference text that is not a number) leaves no record of a
    // result it never reached. What the operator sees is the same: the handler, then its error
    // in the exception box.
    QObject::disconnect(ui.BitBtn11, &QAbstractButton::clicked, &window_, nullptr);
    // The window's clicked connections from BitBtn11 were removed just above; without that the
    // handler would run twice per click.
    connect(ui.BitBtn11, &QAbstractButton::clicked, this, platform::Guarded([this] {
                window_.BitBtn11Click();
                RecordCoefficientsDetermined();
            }));
    currentHook = this;
    // The listener holds no hook of its own and reads currentHook at each save, so a destroyed
    // hook is not called.
    SetFileSavedListener([](const QString &path) {
        if (currentHook)
            platform::RunGuarded([&] { currentHook->RecordFileSaved(path); });
    });
    AddHistoryButton();
}

RecordsHook::~RecordsHook()
{
    if (currentHook == this) {
        currentHook = nullptr;
        // Clearing only while this hook is current leaves a newer hook's listener in place.
        SetFileSavedListener({});
    }
}

QString RecordsHook::ServerLostText()
{
    return tr(" Сервер записей недоступен - записи сохраняются на этом компьютере");
}

QString RecordsHook::ServerBackText()
{
    return tr(" Сервер записей доступен");
}

records::RecordStore &RecordsHook::Store()
{
    // Opened on the first record or history request, not at construction; the server-state handler
    // is set before Open, so a state reported while opening already reaches the status line.
    if (!store_) {
        store_ = std::make_unique<records::RecordStore>(settings_);
        store_->OnServerState = [this](records::RecordStore::ServerState state) {
            // Black for either state; Online shows ServerBackText, any other state ServerLostText.
            window_.SetStatusColor(WindowColours::Black);
            window_.SetStatusText(state == records::RecordStore::ServerState::Online ? ServerBackText()
                                                                                     : ServerLostText());
        };
        store_->Open();
    }
    return *store_;
}

QString RecordsHook::OperatorName() const
{
    // Looked up by object name at each call, so a field added after construction is found; an
    // empty field is returned as is, and only a missing field falls back to the login name.
    if (const auto *field = window_.findChild<QLineEdit *>(QStringLiteral("OperatorName")))
        return field->text();
    return ProtocolPanel::LoginName();
}

QString RecordsHook::Serial() const
{
    return window_.Controls().SerialMain->text();
}

void RecordsHook::Write(const records::StoredRecord &record)
{
    // A copy, so the version can be filled in without touching the caller's record; a version the
    // record already carries is kept.
    records::StoredRecord r = record;
    if (r.meta.programVersion.isEmpty())
        r.meta.programVersion = QStringLiteral(CALORVEX_VERSION);
    // lastWrite_ keeps where this write went, for LastWrite().
    lastWrite_ = Store().Write(r);
}

namespace
{
records::RecordMeta Meta(const RecordsHook &hook)
{
    return records::NewMeta(hook.OperatorName());
}

// Thermometer k gets ModuleR0[k], ModuleA[k] and ModuleB[k], in that order.
std::array<records::StoredCoefficients, 6> ModuleSets(const CalibrationData &data)
{
    std::array<records::StoredCoefficients, 6> out{};
    for (int k = 0; k < 6; ++k)
        out[k] = {data.ModuleR0[k], data.ModuleA[k], data.ModuleB[k]};
    return out;
}
} // namespace

void RecordsHook::RecordModuleIdentified()
{
    // Combines the serial field, the identity bytes last received (empty if none came), the module
    // list gathered since the last clear, and the module's coefficients as they stand when the
    // list is enabled.
    records::ModuleIdentified r;
    r.serial = Serial();
    r.identity = identity_;
    r.modules = watcher_->Modules();
    r.coefficients = ModuleSets(window_.Data());
    Write(records::ToStored(Meta(*this), r));
}

// "Принять" decides first, then the write starts: each accept forgets what the one before it
// left, and one made while thermometers are unstable leaves them for the write's record.
void RecordsHook::WatchAccepts()
{
    TModuleDialogue &dialogue = window_.ModuleDialogue();
    auto confirm = dialogue.ConfirmAccept;
    dialogue.ConfirmAccept = [this, confirm] {
        // Cleared before the original confirmation runs, so a refused accept also forgets earlier
        // unstable channels.
        acceptedUnstable_.clear();
        // With no confirmation installed the accept goes ahead.
        return confirm ? confirm() : true;
    };
    auto *panel = window_.findChild<ContinuousPanel *>(QStringLiteral("ContinuousPanel"));
    // Without the continuous panel no unstable channels are ever collected, and every write record
    // has an empty list.
    if (!panel)
        return;
    TContinuousMeasurement &continuous = panel->Continuous();
    auto previous = continuous.OnAcceptedUnstable;
    continuous.OnAcceptedUnstable = [this, previous](const std::vector<int> &unstable) {
        acceptedUnstable_.clear();
        // The measurement numbers channels from 0, the record numbers thermometers 1 to 6: channel
        // 2 is stored as 3.
        for (int k : unstable)
            acceptedUnstable_.push_back(k + 1);
        if (previous)
            previous(unstable);
    };
}

void RecordsHook::RecordReferenceWritten(bool accepted)
{
    records::ReferencePointsWritten r;
    r.serial = Serial();
    // The point the accepted measurement went to, by T1's temperature as the accept chose it.
    r.index = std::max(0, TModuleDialogue::ReferencePointFor(window_.Data().AdcTemperature(0)));
    for (int p = 0; p < 3; ++p) {
        r.temperatures[p] = window_.ModuleDialogue().View().FieldText(TemperatureFields[p]);
        // Flattened point by point: point p, thermometer k goes to 6*p+k, so point 1, thermometer
        // 2 is index 8.
        for (int k = 0; k < 6; ++k)
            r.resistances[6 * p + k] = window_.ModuleDialogue().View().FieldText(ResistanceFields[p][k]);
    }
    r.accepted = accepted;
    // std::exchange hands the list over and empties it, so a second write without a new accept
    // records none.
    r.unstableChannels = std::exchange(acceptedUnstable_, {});
    Write(records::ToStored(Meta(*this), r));
}

void RecordsHook::RecordCoefficientsDetermined()
{
    records::CoefficientsDetermined r;
    r.serial = Serial();
    const metrology::CoefficientDetermination &d = window_.Determination();
    // Anything the periodic flag does not mark is recorded as primary.
    r.method = d.PeriodicFlag() ? QStringLiteral("periodic") : QStringLiteral("primary");
    for (int p = 0; p < 3; ++p) {
        r.temperatures[p] = window_.ModuleDialogue().View().FieldText(TemperatureFields[p]);
        for (int k = 0; k < 6; ++k)
            r.resistances[6 * p + k] = window_.ModuleDialogue().View().FieldText(ResistanceFields[p][k]);
    }
    r.module = ModuleSets(window_.Data());
    // Each thermometer's experimental r0, a and b from the determination are stored beside the
    // module's current coefficients.
    for (int k = 0; k < 6; ++k)
        r.results[k] = {d.Experimental(k).r0, d.Experimental(k).a, d.Experimental(k).b};
    r.status = window_.StatusText(); // a refusal ("Недостаточно данных") is said there
    Write(records::ToStored(Meta(*this), r));
}

void RecordsHook::RecordVerification()
{
    // A run that produced no result records nothing.
    if (!collector_.HasResult())
        return;
    records::Verification v;
    v.model = collector_.Model();
    v.serial = v.model.serial;
    v.sensorVersion = v.model.versionText;
    v.moduleText = v.model.moduleText;
    for (const report::ColumnVerdict &c : v.model.columnVerdicts)
        v.columns << c.label;
    // A resistance field still showing this zero text is stored empty, so an untouched field is
    // not recorded as a measured value.
    const QString zero = metrology::ZeroFieldText();
    for (int p = 0; p < 3; ++p) {
        report::ReferencePoint point;
        point.temperature = window_.ModuleDialogue().View().FieldText(TemperatureFields[p]);
        for (int k = 0; k < 6; ++k) {
            const QString text = window_.ModuleDialogue().View().FieldText(ResistanceFields[p][k]);
            point.resistances << (text != zero ? text : QString());
        }
        v.referencePoints.push_back(point);
    }
    // The log is kept as plain text and as RTF, built as SaveRichEditToFile builds it but with
    // TRtfWriter's default font and 10-point default size.
    const QTextDocument &log = *window_.Controls().RichEdit1->document();
    v.logText = log.toPlainText();
    TRtfWriter rtf;
    for (RtfParagraph &p : TRtfWriter::ParagraphsOf(log))
        rtf.AddParagraph(std::move(p));
    v.logRtf = rtf.Document();
    Write(records::ToStored(Meta(*this), v));
}

void RecordsHook::RecordFileSaved(const QString &path)
{
    // The kind is chosen by the lower-cased suffix: report.PDF gives protocol, data.csv gives csv,
    // and any other suffix, or none, gives results.
    const QString suffix = QFileInfo(path).suffix().toLower();
    records::FileSaved r;
    r.serial = Serial();
    r.kind = suffix == QLatin1String("pdf")    ? QStringLiteral("protocol")
             : suffix == QLatin1String("csv")  ? QStringLiteral("csv")
             : suffix == QLatin1String("json") ? QStringLiteral("json")
                                               : QStringLiteral("results");
    // Stored absolute, since the listener receives the path as the saving caller gave it.
    r.path = QFileInfo(path).absoluteFilePath();
    Write(records::ToStored(Meta(*this), r));
}

// ---------------------------------------------------------------- the run

void RecordsHook::RunStarted(const metrology::RunStartInfo &info)
{
    // Forwarding first keeps the displaced observer's view of the run as it would be without the
    // hook.
    if (next_)
        next_->RunStarted(info);
    collector_.RunStarted(info);
}

void RecordsHook::ColumnJudged(const metrology::JudgedColumnPoint &point)
{
    if (next_)
        next_->ColumnJudged(point);
    collector_.ColumnJudged(point);
}

void RecordsHook::PairJudged(const metrology::JudgedPairPoint &point)
{
    if (next_)
        next_->PairJudged(point);
    collector_.PairJudged(point);
}

void RecordsHook::RunFinished()
{
    if (next_)
        next_->RunFinished();
    // The verification record follows on a zero-delay timer owned by this hook, which is dropped
    // if the hook is destroyed first.
    collector_.RunFinished();
    // The run's last log lines reach the panel when the tick's handler returns: the record,
    // which keeps the log, is written just after.
    QTimer::singleShot(0, this, platform::Guarded([this] { RecordVerification(); }));
}

// ---------------------------------------------------------------- history

void RecordsHook::AddHistoryButton()
{
    // The button goes after the protocol button when that shares BitBtn39's parent, otherwise
    // after BitBtn39.
    QWidget *const anchor = window_.Controls().BitBtn39;
    historyButton_ = new QPushButton(tr("История"), anchor->parentWidget());
    historyButton_->setObjectName(QStringLiteral("BitBtnHistory"));
    historyButton_->setToolTip(tr("История поверок: результаты, графики, протоколы"));
    connect(historyButton_, &QPushButton::clicked, this, platform::Guarded([this] { ShowHistory(); }));
    QWidget *protocol = window_.findChild<QWidget *>(QStringLiteral("BitBtnProtocol"));
    QWidget *after = protocol && protocol->parentWidget() == anchor->parentWidget() ? protocol : anchor;
    QLayout *layout = anchor->parentWidget()->layout();
    // Searches the parent's layout tree depth first for the box layout that directly holds
    // `after`, entering nested layouts through their items.
    std::function<QBoxLayout *(QLayout *)> holding = [&](QLayout *l) -> QBoxLayout * {
        if (!l)
            return nullptr;
        if (l->indexOf(after) >= 0)
            return qobject_cast<QBoxLayout *>(l);
        for (int i = 0; i < l->count(); ++i)
            if (QBoxLayout *found = holding(l->itemAt(i)->layout()))
                return found;
        return nullptr;
    };
    // Without such a box the button is placed by hand, at `after`'s geometry moved its width plus
    // 6 pixels to the right.
    if (QBoxLayout *row = holding(layout))
        row->insertWidget(row->indexOf(after) + 1, historyButton_);
    else
        historyButton_->setGeometry(after->geometry().translated(after->width() + 6, 0));
}

HistoryWindow *RecordsHook::ShowHistory()
{
    // One history window at a time: it deletes itself on close and the QPointer turns null, so the
    // next call builds a new one, while an open one is refreshed.
    if (!history_) {
        history_ = new HistoryWindow(Store(), &window_);
        history_->setAttribute(Qt::WA_DeleteOnClose);
        history_->OnSync = [this] { Sync(); };
    } else {
        history_->Refresh();
    }
    history_->show();
    history_->raise();
    return history_;
}

void RecordsHook::Sync()
{
    // Teal with the counts when the server was reached, for example sent 12 and left 0 gives
    // "переданы на сервер: 12, осталось: 0"; otherwise the lost text in black.
    const records::RecordStore::SyncResult result = Store().Sync();
    window_.SetStatusColor(result.serverReached ? WindowColours::Teal : WindowColours::Black);
    window_.SetStatusText(
        result.serverReached
            ? tr(" Записи переданы на сервер: %1, осталось: %2").arg(result.sent).arg(result.left)
            : ServerLostText());
}
