/*
 * Shows the saved verifications of a record store. A filterable list of summaries sits at the top,
 * and below it the opened record's verdicts, protocol charts and log appear in tabs, with its
 * protocol savable as PDF. The filter fields call Refresh, which asks the store's history database
 * for matching summaries and resets HistoryTableModel with them. Opening a row reads the full
 * record by its uuid into opened_ and openedMeta_, which ShowOpened and SaveProtocol both use. The
 * sync button is shown only when the store has a server setting, and it runs OnSync before
 * refreshing.
 */
#include "app/HistoryWindow.h"

#include "app/RichEditFile.h"
#include "metrology/NumberFormats.h"
#include "platform/ExceptionBox.h"
#include "report/Chart.h"
#include "report/Protocol.h"
#include "report/VerdictCharts.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>

namespace
{

const QColor PassFill(200, 240, 200), FailFill(255, 205, 205);

QString Verdict(bool pass)
{
    return pass ? HistoryWindow::tr("годен") : HistoryWindow::tr("не годен");
}

// The verdicts of a model, one row per column and per pair, as the results page shows them.
void FillVerdicts(QTableWidget &table, const report::VerdictModel &m)
{
    // Rows are rebuilt from scratch each time, so no rows of a previously opened record remain.
    table.setRowCount(0);
    auto add = [&](const QString &label, const QString &value, const QString &where, const QString &limit,
                   bool pass, const QString &reason) {
        const int r = table.rowCount();
        table.insertRow(r);
        // A reason is appended after a colon, as in "не годен: " followed by the reason; without
        // one, only the verdict shows.
        const QString verdict =
            Verdict(pass) + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
        const QStringList cells{label, value, where, limit, verdict};
        for (int c = 0; c < cells.size(); ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            // Only the verdict cell, column 4, is coloured.
            if (c == 4)
                item->setBackground(pass ? PassFill : FailFill);
            table.setItem(r, c, item);
        }
    };
    const QString degrees = QStringLiteral(" °C"), none = QStringLiteral("—");
    // A column with no points shows dashes for error, place and limit, yet still its verdict and
    // reason.
    for (const report::ColumnVerdict &v : m.columnVerdicts)
        add(v.label, v.pointCount ? metrology::FormatError(v.maxError) : none,
            v.pointCount ? metrology::FormatScanTemperature(v.maxAt) + degrees : none,
            v.pointCount ? metrology::FormatLimit(v.limitAtMax) : none, v.pass, v.reason);
    for (const report::PairVerdict &v : m.pairVerdicts)
        add(v.label, metrology::FormatError(v.maxDifference),
            metrology::FormatScanTemperature(v.maxTA) + QStringLiteral(" – ") +
                metrology::FormatScanTemperature(v.maxTSecond) + degrees,
            metrology::FormatLimit(v.limitAtMax), v.pass, v.reason);
    table.resizeColumnsToContents();
    table.horizontalHeader()->setStretchLastSection(true);
}

} // namespace

// ---------------------------------------------------------------- the list

void HistoryTableModel::SetRows(std::vector<records::VerificationSummary> rows)
{
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int HistoryTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent has no rows or columns under it.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HistoryTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 5;
}

QVariant HistoryTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const records::VerificationSummary &r = rows_[index.row()];
    // Background is answered before the role check below, which would return nothing for it.
    if (role == Qt::BackgroundRole && index.column() == 2)
        return r.passed ? PassFill : FailFill;
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case 0:
        return r.serial;
    case 1:
        // Times are stored in UTC and shown in local time, in the locale's short format.
        return QLocale().toString(r.utc.toLocalTime(), QLocale::ShortFormat);
    case 2:
        return Verdict(r.passed);
    case 3:
        return r.sensorVersion;
    case 4:
        return r.operatorName;
    }
    return {};
}

QVariant HistoryTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // Titles go through tr at lookup; sections outside 0..4 get no title.
    static const char *const titles[] = {"зав. № Q24", "Дата", "Заключение", "Исполнение", "Оператор"};
    return section >= 0 && section < 5 ? HistoryWindow::tr(titles[section]) : QVariant();
}

// ---------------------------------------------------------------- the window

HistoryWindow::HistoryWindow(records::RecordStore &store, QWidget *parent) : QDialog(parent), store_(store)
{
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(tr("История поверок"));
    // Held as a member, so another function can take the place of the file dialogue.
    AskSavePath = [this](const QString &suggested, const QString &filter) {
        return QFileDialog::getSaveFileName(this, tr("Сохранить"), suggested, filter);
    };

    auto *layout = new QVBoxLayout(this);
    auto *filters = new QHBoxLayout;
    auto *serialLabel = new QLabel(tr("зав. №"), this);
    serialFilter_ = new QLineEdit(this);
    serialFilter_->setObjectName(QStringLiteral("HistorySerialFilter"));
    serialFilter_->setClearButtonEnabled(true);
    serialLabel->setBuddy(serialFilter_);
    verdictFilter_ = new QComboBox(this);
    verdictFilter_->setObjectName(QStringLiteral("HistoryVerdictFilter"));
    verdictFilter_->addItems({tr("Все"), tr("годен"), tr("не годен")});
    open_ = new QPushButton(tr("Открыть"), this);
    open_->setObjectName(QStringLiteral("HistoryOpen"));
    sync_ = new QPushButton(tr("Отправить на сервер"), this);
    sync_->setObjectName(QStringLiteral("HistorySync"));
    sync_->setToolTip(tr("Передать записи, сохранённые на этом компьютере, на сервер"));
    // Without a server in the store's settings there is nothing to send to, so the button is
    // hidden.
    sync_->setVisible(store_.Settings().server.has_value());
    filters->addWidget(serialLabel);
    filters->addWidget(serialFilter_, 1);
    filters->addWidget(verdictFilter_);
    filters->addWidget(open_);
    filters->addWidget(sync_);
    layout->addLayout(filters);

    auto *split = new QSplitter(Qt::Vertical, this);
    table_ = new QTableView(split);
    table_->setObjectName(QStringLiteral("HistoryTable"));
    table_->setModel(&model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setWordWrap(false);

    auto *detail = new QWidget(split);
    auto *detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    auto *titleRow = new QHBoxLayout;
    title_ = new QLabel(detail);
    title_->setObjectName(QStringLiteral("HistoryTitle"));
    title_->setTextFormat(Qt::PlainText);
    savePdf_ = new QPushButton(tr("Сохранить протокол (PDF)..."), detail);
    savePdf_->setObjectName(QStringLiteral("HistorySavePdf"));
    savePdf_->setEnabled(false);
    titleRow->addWidget(title_, 1);
    titleRow->addWidget(savePdf_);
    detailLayout->addLayout(titleRow);
    details_ = new QTabWidget(detail);
    details_->setObjectName(QStringLiteral("HistoryDetails"));
    // verdicts_ and log_ are created once and added back as tabs each time a record opens.
    verdicts_ = new QTableWidget(0, 5, details_);
    verdicts_->setObjectName(QStringLiteral("HistoryVerdicts"));
    verdicts_->setHorizontalHeaderLabels(
        {tr("Термометр"), tr("Наиб. погр., °C"), tr("Где"), tr("Предел, °C"), tr("Заключение")});
    verdicts_->verticalHeader()->hide();
    verdicts_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    log_ = new QPlainTextEdit(details_);
    log_->setObjectName(QStringLiteral("HistoryLog"));
    log_->setReadOnly(true);
    detailLayout->addWidget(details_, 1);
    split->addWidget(table_);
    split->addWidget(detail);
    layout->addWidget(split, 1);
    resize(820, 620);

    connect(serialFilter_, &QLineEdit::textChanged, this, platform::Guarded([this] { Refresh(); }));
    connect(verdictFilter_, &QComboBox::currentIndexChanged, this, platform::Guarded([this] { Refresh(); }));
    connect(open_, &QPushButton::clicked, this, platform::Guarded([this] {
                const QModelIndexList rows = table_->selectionModel()->selectedRows();
                if (!rows.isEmpty())
                    Open(rows.front().row());
            }));
    connect(table_, &QTableView::doubleClicked, this,
            platform::Guarded([this](const QModelIndex &index) { Open(index.row()); }));
    connect(savePdf_, &QPushButton::clicked, this, platform::Guarded([this] { SaveProtocol(); }));
    // OnSync may be empty; the list is refreshed in either case so it reflects the store after the
    // attempt.
    connect(sync_, &QPushButton::clicked, this, platform::Guarded([this] {
                if (OnSync)
                    OnSync();
                Refresh();
            }));
    Refresh();
}

void HistoryWindow::Refresh()
{
    records::HistoryFilter filter;
    filter.serialContains = serialFilter_->text();
    // Index 0 ("Все") leaves passed unset, so both verdicts match.
    if (verdictFilter_->currentIndex() == 1)
        filter.passed = true;
    else if (verdictFilter_->currentIndex() == 2)
        filter.passed = false;
    records::RecordDatabase *db = store_.HistoryDatabase();
    // Without a history database the list is emptied rather than left as it was.
    model_.SetRows(db ? db->Verifications(filter) : std::vector<records::VerificationSummary>{});
}

bool HistoryWindow::Open(int row)
{
    records::RecordDatabase *db = store_.HistoryDatabase();
    // A row outside the list, or a missing database, returns false and leaves the opened record
    // unchanged.
    if (!db || row < 0 || row >= model_.rowCount())
        return false;
    table_->selectRow(row);
    const std::optional<records::StoredRecord> stored = db->Read(model_.Row(row).uuid);
    // A record that cannot be read, or is not a verification, clears opened_. openedMeta_ keeps
    // its earlier value but is not read while opened_ is empty.
    opened_ = stored ? records::AsVerification(*stored) : std::nullopt;
    if (opened_)
        openedMeta_ = stored->meta;
    ShowOpened();
    return opened_.has_value();
}

void HistoryWindow::ShowOpened()
{
    // Removing a tab does not delete its page: verdicts_ and log_ are reused, and old charts are
    // deleted below.
    while (details_->count() > 0)
        details_->removeTab(0);
    savePdf_->setEnabled(opened_.has_value());
    if (!opened_) {
        title_->setText(tr("Запись не читается"));
        verdicts_->setRowCount(0);
        log_->clear();
        return;
    }
    title_->setText(tr("Q24 № %1, %2, %3: %4")
                        .arg(opened_->serial,
                             QLocale().toString(openedMeta_.utc.toLocalTime(), QLocale::ShortFormat),
                             openedMeta_.operatorName, Verdict(opened_->model.Passed())));
    FillVerdicts(*verdicts_, opened_->model);
    details_->addTab(verdicts_, tr("Результаты"));
    // The charts of the protocol, drawn anew from the recorded points.
    for (QWidget *old : details_->findChildren<report::ChartWidget *>())
        old->deleteLater();
    for (const report::ChartSpec &spec : report::ProtocolCharts(opened_->model)) {
        auto *chart = new report::ChartWidget(details_);
        chart->setObjectName(QStringLiteral("HistoryChart"));
        chart->SetSpec(spec);
        details_->addTab(chart, spec.title);
    }
    log_->setPlainText(opened_->logText);
    details_->addTab(log_, tr("Журнал"));
    // Opens on the results tab.
    details_->setCurrentIndex(0);
}

void HistoryWindow::SaveProtocol()
{
    if (!opened_)
        return;
    const report::ProtocolInput input = records::ProtocolOf(openedMeta_, *opened_);
    // The suggested file name is built from the serial and the protocol's date.
    const QString path =
        AskSavePath(report::ProtocolFileName(opened_->serial, input.dateTime.date()), tr("PDF (*.pdf)"));
    // An empty path means the save dialogue was cancelled, so nothing is written.
    if (path.isEmpty())
        return;
    SaveBytesToFile(path, report::ProtocolDocument(input).PdfBytes());
}
