/*
 * Adds a protocol menu button and a verdict panel to the main window and passes the verification
 * run's observer calls on to a collector. RunStarted clears the table and disables the button. The
 * judged points go to the collector, and RunFinished fills the table from the collector's model
 * and enables the button. The menu actions build a protocol input from that model, from window
 * fields and from the log text. They save PDF, CSV or JSON through AskSavePath and
 * SaveBytesToFile, print through a preview dialog, or open a chart dialog. Each action runs
 * through platform::Guarded.
 */
#include "app/ProtocolPanel.h"

#include "app/Main_calorvexq24.h"
#include "app/RichEditFile.h"
#include "metrology/NumberFormats.h"
#include "platform/ExceptionBox.h"
#include "report/Export.h"
#include "report/VerdictCharts.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <pwd.h>
#include <unistd.h>

namespace {

// Backgrounds of the verdict cell, light green for a pass and light red for a fail.
const QColor PassFill(200, 240, 200), FailFill(255, 205, 205);

// A push button whose caption keeps a space's width from its menu arrow: the style's own size
// leaves the arrow touching the caption's last letter. The caption is centred in the room left
// of the arrow, so that room grows by two spaces.
class MenuButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    QSize sizeHint() const override { return WithArrowGap(QPushButton::sizeHint()); }
    QSize minimumSizeHint() const override { return WithArrowGap(QPushButton::minimumSizeHint()); }

private:
    // The gap is added only when a menu is set. For example, if a space advances 4 px, an 80 px
    // hint becomes 88 px.
    QSize WithArrowGap(QSize size) const
    {
        if (menu())
            size.rwidth() += 2 * fontMetrics().horizontalAdvance(QLatin1Char(' '));
        return size;
    }
};

// The layout that holds widget directly, searched from the top layout of its parent.
QBoxLayout *BoxHolding(QLayout *layout, QWidget *widget)
{
    // Searches depth first. An item that is a widget or a spacer gives no layout and ends its
    // branch. If the holding layout is not a box layout (a grid, say), the result is null and the
    // search goes no further.
    if (!layout)
        return nullptr;
    if (layout->indexOf(widget) >= 0)
        return qobject_cast<QBoxLayout *>(layout);
    for (int i = 0; i < layout->count(); ++i)
        if (QBoxLayout *found = BoxHolding(layout->itemAt(i)->layout(), widget))
            return found;
    return nullptr;
}

// The direct children are checked one by one, each before its own subtree is searched.
QBoxLayout *BoxHoldingLayout(QLayout *layout, QLayout *child)
{
    if (!layout)
        return nullptr;
    for (int i = 0; i < layout->count(); ++i) {
        if (layout->itemAt(i)->layout() == child)
            return qobject_cast<QBoxLayout *>(layout);
        if (QBoxLayout *found = BoxHoldingLayout(layout->itemAt(i)->layout(), child))
            return found;
    }
    return nullptr;
}

// Returns -1 if child is not a direct item. Example: if row sits at index 2, the panel is inserted
// at 3.
int IndexOfLayout(QLayout *layout, QLayout *child)
{
    for (int i = 0; i < layout->count(); ++i)
        if (layout->itemAt(i)->layout() == child)
            return i;
    return -1;
}

} // namespace

ProtocolPanel *AttachProtocolPanel(TTEST &window) { return new ProtocolPanel(window); }

// The window is the QObject parent, so the panel is deleted with it. The observer is registered
// last, because its callbacks use table_ and button_.
ProtocolPanel::ProtocolPanel(TTEST &window) : QObject(&window), window_(window)
{
    setObjectName(QStringLiteral("ProtocolPanel"));
    // A replaceable member, so saving can be driven without a dialog. By default it asks through a
    // file dialog.
    AskSavePath = [this](const QString &suggested, const QString &filter) {
        return QFileDialog::getSaveFileName(&window_, tr("Сохранить"), suggested, filter);
    };
    CreateControls();
    window_.Verification().SetObserver(this);
}

// The window's metrology objects, the run among them, are gone before its children are deleted:
// there is no run left to detach from.
ProtocolPanel::~ProtocolPanel() = default;

// Uses the account name of the effective user. If there is no entry it falls back to USER, which
// may be empty.
QString ProtocolPanel::LoginName()
{
    if (const passwd *entry = getpwuid(geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

void ProtocolPanel::CreateControls()
{
    Ui::TTEST &ui = window_.Controls();
    QWidget *const anchor = ui.BitBtn39;
    QWidget *const parent = anchor->parentWidget();

    button_ = new MenuButton(tr("Протокол"), parent);
    button_->setObjectName(QStringLiteral("BitBtnProtocol"));
    button_->setToolTip(tr("Протокол поверки: PDF, печать, экспорт данных"));
    // Stays disabled until RunFinished, so the actions never see a run's half-collected model.
    button_->setEnabled(false);
    auto *menu = new QMenu(button_);
    save_ = menu->addAction(tr("Сохранить протокол (PDF)..."));
    save_->setObjectName(QStringLiteral("ProtocolSavePdf"));
    print_ = menu->addAction(tr("Печать протокола..."));
    print_->setObjectName(QStringLiteral("ProtocolPrint"));
    charts_ = menu->addAction(tr("Графики..."));
    charts_->setObjectName(QStringLiteral("ProtocolShowCharts"));
    menu->addSeparator();
    csv_ = menu->addAction(tr("Экспорт в CSV..."));
    csv_->setObjectName(QStringLiteral("ProtocolExportCsv"));
    json_ = menu->addAction(tr("Экспорт в JSON..."));
    json_->setObjectName(QStringLiteral("ProtocolExportJson"));
    button_->setMenu(menu);
    connect(save_, &QAction::triggered, this, platform::Guarded([this] { SaveProtocol(); }));
    connect(print_, &QAction::triggered, this, platform::Guarded([this] { PrintProtocol(); }));
    connect(csv_, &QAction::triggered, this, platform::Guarded([this] { ExportCsv(); }));
    connect(json_, &QAction::triggered, this, platform::Guarded([this] { ExportJson(); }));
    connect(charts_, &QAction::triggered, this, platform::Guarded([this] { ShowCharts(); }));

    // The verdicts of the last run, with the operator who signs the protocol.
    panel_ = new QWidget(parent);
    panel_->setObjectName(QStringLiteral("VerdictPanel"));
    auto *column = new QVBoxLayout(panel_);
    column->setContentsMargins(0, 0, 0, 0);
    auto *operatorRow = new QHBoxLayout;
    auto *operatorLabel = new QLabel(tr("Оператор:"), panel_);
    operator_ = new QLineEdit(LoginName(), panel_);
    operator_->setObjectName(QStringLiteral("OperatorName"));
    operator_->setAccessibleName(tr("Оператор"));
    operatorLabel->setBuddy(operator_);
    operatorRow->addWidget(operatorLabel);
    operatorRow->addWidget(operator_, 1);
    column->addLayout(operatorRow);
    table_ = new QTableWidget(0, 5, panel_);
    table_->setObjectName(QStringLiteral("VerdictTable"));
    table_->setAccessibleName(tr("Результаты поверки"));
    table_->setHorizontalHeaderLabels(
        {tr("Термометр"), tr("Наиб. погр., °C"), tr("Где"), tr("Предел, °C"), tr("Заключение")});
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setWordWrap(false);
    column->addWidget(table_);
    panel_->hide(); // until a run has finished

    // Beside "Запись" in its row, and the verdicts under that row.
    QBoxLayout *row = BoxHolding(parent->layout(), anchor);
    // If the anchor is not in a box layout, both controls are placed by absolute geometry. The
    // button goes 6 px right of the anchor, and the panel goes 6 px below it at 420×160.
    if (row) {
        row->insertWidget(row->indexOf(anchor) + 1, button_);
        QBoxLayout *outer = BoxHoldingLayout(parent->layout(), row);
        // If the row sits in an outer box, the panel goes straight after the row. Otherwise it is
        // appended at the row's end.
        if (outer)
            outer->insertWidget(IndexOfLayout(outer, row) + 1, panel_);
        else
            row->addWidget(panel_);
    } else {
        button_->setGeometry(anchor->geometry().translated(anchor->width() + 6, 0));
        panel_->setGeometry(anchor->x(), anchor->geometry().bottom() + 6, 420, 160);
    }
}

// ---------------------------------------------------------------- the run

void ProtocolPanel::RunStarted(const metrology::RunStartInfo &info)
{
    collector_.RunStarted(info);
    // Earlier verdicts disappear as soon as a new run begins.
    table_->setRowCount(0);
    panel_->hide();
    button_->setEnabled(false);
}

void ProtocolPanel::ColumnJudged(const metrology::JudgedColumnPoint &point) { collector_.ColumnJudged(point); }
void ProtocolPanel::PairJudged(const metrology::JudgedPairPoint &point) { collector_.PairJudged(point); }

void ProtocolPanel::RunFinished()
{
    collector_.RunFinished();
    ShowVerdicts();
    button_->setEnabled(true);
}

void ProtocolPanel::ShowVerdicts()
{
    const report::VerdictModel &m = collector_.Model();
    table_->setRowCount(0);
    auto add = [&](const QString &label, const QString &value, const QString &where, const QString &limit, bool pass,
                   const QString &reason) {
        const int r = table_->rowCount();
        table_->insertRow(r);
        // With an empty reason the cell holds only the verdict word. Otherwise ": " and the reason
        // follow it.
        const QString verdict = (pass ? tr("годен") : tr("не годен")) + (reason.isEmpty() ? QString() : ": " + reason);
        const QStringList cells{label, value, where, limit, verdict};
        for (int c = 0; c < cells.size(); ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            if (c == 4) {
                // The word carries the verdict; the colour only repeats it.
                item->setBackground(pass ? PassFill : FailFill);
                item->setForeground(QColor(Qt::black));
                item->setToolTip(verdict);
            }
            table_->setItem(r, c, item);
        }
    };
    const QString degrees = QStringLiteral(" °C");
    // A column with no points shows dashes for error, place and limit, but still shows its verdict
    // and reason.
    for (const report::ColumnVerdict &v : m.columnVerdicts)
        add(v.label, v.pointCount ? metrology::FormatError(v.maxError) : QStringLiteral("—"),
            v.pointCount ? metrology::FormatScanTemperature(v.maxAt) + degrees : QStringLiteral("—"),
            v.pointCount ? metrology::FormatLimit(v.limitAtMax) : QStringLiteral("—"), v.pass, v.reason);
    for (const report::PairVerdict &v : m.pairVerdicts)
        add(v.label, metrology::FormatError(v.maxDifference),
            metrology::FormatScanTemperature(v.maxTA) + QStringLiteral(" – ") +
                metrology::FormatScanTemperature(v.maxTSecond) + degrees,
            metrology::FormatLimit(v.limitAtMax), v.pass, v.reason);
    table_->resizeColumnsToContents();
    table_->horizontalHeader()->setStretchLastSection(true);
    // Compact: as tall as its rows.
    int height = table_->horizontalHeader()->height() + 2 * table_->frameWidth();
    for (int r = 0; r < table_->rowCount(); ++r)
        height += table_->rowHeight(r);
    table_->setFixedHeight(height);
    panel_->show();
}

// ---------------------------------------------------------------- protocol and export

report::ProtocolInput ProtocolPanel::BuildInput() const
{
    Ui::TTEST &ui = window_.Controls();
    report::ProtocolInput in;
    in.verdicts = collector_.Model();
    in.serial = in.verdicts.serial;
    in.sensorVersion = in.verdicts.versionText;
    in.moduleText = in.verdicts.moduleText;
    in.dateTime = QDateTime::currentDateTime();
    in.operatorName = operator_->text().trimmed();
    in.programVersion = QCoreApplication::applicationVersion();
    // An empty application version is replaced by a placeholder text, so the protocol never shows
    // a blank.
    if (in.programVersion.isEmpty())
        in.programVersion = tr("не указана");
    // Reference points 1..3: the standard temperature and the six thermometers' resistances.
    static const char *const temperatures[] = {"T0_Etalon", "T1_Etalon", "T2_Etalon"};
    static const char *const resistances[3][6] = {
        {"DataT01", "DATAT02", "DATAT03", "DATAT04", "DATAT05", "DATAT06"},
        {"DataT11", "DataT12", "DataT13", "DataT14", "DataT15", "DataT16"},
        {"DataT21", "DataT22", "DataT23", "DataT24", "DataT25", "DataT26"}};
    // Each reference point always gets six resistance entries in field order. A missing widget, or
    // a field still at its start text, gives an empty string.
    const QString zero = metrology::ZeroFieldText();
    for (int k = 0; k < 3; ++k) {
        report::ReferencePoint point;
        const auto *t = window_.findChild<QLineEdit *>(temperatures[k]);
        point.temperature = t ? t->text() : QString();
        for (const char *name : resistances[k]) {
            const auto *field = window_.findChild<QLineEdit *>(name);
            // A field at its start text holds no measured value.
            point.resistances << (field && field->text() != zero ? field->text() : QString());
        }
        in.referencePoints.push_back(point);
    }
    // The whole log panel goes into the protocol as plain text, without colours.
    in.logText = ui.RichEdit1->toPlainText();
    return in;
}

QString ProtocolPanel::DefaultName(const QString &extension) const
{
    QString name = report::ProtocolFileName(collector_.Model().serial, QDate::currentDate());
    // Example: a name ending in ".pdf" with extension ".csv" ends in ".csv". An empty extension
    // gives the bare name, which serves as the printer's document name.
    name.chop(4); // ".pdf"
    return name + extension;
}

void ProtocolPanel::SaveProtocol()
{
    // Each action returns without effect when there is no result.
    if (!HasResult())
        return;
    const QString path = AskSavePath(DefaultName(QStringLiteral(".pdf")), tr("PDF (*.pdf)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    SaveBytesToFile(path, report::ProtocolDocument(BuildInput()).PdfBytes());
}

void ProtocolPanel::PrintProtocol()
{
    if (!HasResult())
        return;
    // The document is built once and lives until the modal exec returns, so the lambda may hold it
    // by reference. Every repaint the preview asks for prints that same document.
    const report::ProtocolDocument document(BuildInput());
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(DefaultName(QString()));
    QPrintPreviewDialog preview(&printer, &window_);
    preview.setWindowTitle(tr("Печать протокола"));
    connect(&preview, &QPrintPreviewDialog::paintRequested, &preview, [&document](QPrinter *target) {
        // RunGuarded keeps an exception raised while printing from leaving the signal handler.
        platform::RunGuarded([&] { document.Print(*target); });
    });
    preview.exec();
}

void ProtocolPanel::ExportCsv()
{
    if (!HasResult())
        return;
    const QString path = AskSavePath(DefaultName(QStringLiteral(".csv")), tr("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    // Writes two files: the column table at the chosen path and the pair table at a path derived
    // from it.
    SaveBytesToFile(path, report::ColumnsCsv(collector_.Model()));
    SaveBytesToFile(report::PairsCsvPath(path), report::PairsCsv(collector_.Model()));
}

void ProtocolPanel::ExportJson()
{
    if (!HasResult())
        return;
    const QString path = AskSavePath(DefaultName(QStringLiteral(".json")), tr("JSON (*.json)"));
    if (path.isEmpty())
        return;
    SaveBytesToFile(path, report::ToJson(collector_.Model()));
}

void ProtocolPanel::ShowCharts()
{
    if (!HasResult())
        return;
    if (chartsDialog_)
        chartsDialog_->close(); // deletes itself; the new one shows the current result
    // There is at most one chart dialog; the one held in chartsDialog_ is closed and replaced on
    // each call.
    auto *dialog = new QDialog(&window_);
    dialog->setObjectName(QStringLiteral("ProtocolChartsDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Графики погрешностей Q24 № %1").arg(collector_.Model().serial));
    auto *layout = new QVBoxLayout(dialog);
    auto *tabs = new QTabWidget(dialog);
    // One tab per chart spec, titled with the spec's title.
    for (const report::ChartSpec &spec : report::ProtocolCharts(collector_.Model())) {
        auto *chart = new report::ChartWidget(tabs);
        chart->SetSpec(spec);
        tabs->addTab(chart, spec.title);
    }
    layout->addWidget(tabs);
    dialog->resize(720, 480);
    chartsDialog_ = dialog;
    dialog->show();
}
