// TTEST: how the window is laid out and drawn. The three pages share one place (a stacked
// widget), the log takes every pixel the pages leave, field widths follow the font, and every
// control carries an accessible name and sits in the tab order where it is seen.
#include "app/Main_calorvexq24.h"
#include "app/WindowLayout.h"
#include "metrology/NumberFormats.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QMenu>
#include <QScreen>
#include <QTimer>

namespace {

using windowlayout::NumberSample;

// The text a label or a button shows, empty for anything else.
QString CaptionOf(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->text().trimmed();
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text().trimmed();
    return QString();
}

QWidget *WidgetAt(const QGridLayout &grid, int row, int column)
{
    const QLayoutItem *item = grid.itemAtPosition(row, column);
    return item ? item->widget() : nullptr;
}

// The caption nearest to the left of a grid cell: the row's label or toggle button.
QString RowCaption(const QGridLayout &grid, int row, int column)
{
    for (int c = column - 1; c >= 0; --c) {
        const QString caption = CaptionOf(WidgetAt(grid, row, c));
        if (!caption.isEmpty())
            return caption;
    }
    return QString();
}

// The label nearest above a grid cell: the column's heading.
QString ColumnCaption(const QGridLayout &grid, int row, int column)
{
    for (int r = row - 1; r >= 0; --r)
        if (const auto *label = qobject_cast<const QLabel *>(WidgetAt(grid, r, column)))
            if (!label->text().trimmed().isEmpty())
                return label->text().trimmed();
    return QString();
}

QString Joined(const QStringList &parts)
{
    QStringList present;
    for (const QString &p : parts)
        if (!p.isEmpty())
            present << p;
    return present.join(QLatin1Char(' '));
}

// Names each field of a grid after its column heading and its row caption, with `context`
// before or after where the grid alone does not tell the field apart from another one.
void NameGridFields(QGridLayout *grid, const QString &prefix, const QString &suffix)
{
    for (int i = 0; i < grid->count(); ++i) {
        auto *field = qobject_cast<QLineEdit *>(grid->itemAt(i)->widget());
        if (!field)
            continue;
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        const QString name = Joined({prefix, ColumnCaption(*grid, row, column), RowCaption(*grid, row, column)});
        field->setAccessibleName(suffix.isEmpty() || name.contains(suffix) ? name : name + QLatin1Char(' ') + suffix);
        // The label on the field's left is its buddy, so a screen reader relates the two.
        for (int c = column - 1; c >= 0; --c)
            if (auto *label = qobject_cast<QLabel *>(WidgetAt(*grid, row, c))) {
                label->setBuddy(field);
                break;
            }
    }
}

// The focusable widgets under `layout` in the order the layout shows them: box layouts in
// their item order, grids row by row, nested layouts and widgets' own layouts in place.
void CollectInLayoutOrder(QLayout *layout, QList<QWidget *> &out);

void CollectWidget(QWidget *widget, QList<QWidget *> &out)
{
    if (widget->focusPolicy() & Qt::TabFocus)
        out << widget;
    if (qobject_cast<QComboBox *>(widget))
        return; // its edit is part of it
    if (QLayout *own = widget->layout())
        CollectInLayoutOrder(own, out);
}

void CollectInLayoutOrder(QLayout *layout, QList<QWidget *> &out)
{
    struct Cell {
        int row, column;
        QLayoutItem *item;
    };
    QList<Cell> cells;
    auto *grid = qobject_cast<QGridLayout *>(layout);
    for (int i = 0; i < layout->count(); ++i) {
        int row = 0, column = i, rowSpan = 0, columnSpan = 0;
        if (grid)
            grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        cells.append({row, column, layout->itemAt(i)});
    }
    std::stable_sort(cells.begin(), cells.end(),
                     [](const Cell &a, const Cell &b) { return a.row != b.row ? a.row < b.row : a.column < b.column; });
    for (const Cell &cell : cells) {
        if (QWidget *widget = cell.item->widget())
            CollectWidget(widget, out);
        else if (QLayout *child = cell.item->layout())
            CollectInLayoutOrder(child, out);
    }
}

} // namespace

void TTEST::SetUpLayout()
{
    windowlayout::KeepComboFitted(*ui->adv_port);
    windowlayout::KeepComboFitted(*ui->SelectModule);

    // A toggled thermometer button looks pressed in every style: the highlight colour of the
    // desktop's palette, with the caption in its contrasting colour.
    for (QToolButton *button : {ui->T1S, ui->T2S, ui->T3S, ui->T4S, ui->T5S, ui->T6S})
        button->setStyleSheet(QStringLiteral("QToolButton:checked { background-color: palette(highlight);"
                                             " color: palette(highlighted-text); border: 1px solid palette(dark);"
                                             " border-radius: 2px; padding: 2px 4px; }"));

    SetUpLogPanel();
    NameControls();
    FitToFont();
}

void TTEST::FitToFont()
{
    refitPending_ = false;
    using windowlayout::FitLineEdit;
    const QString resistance = NumberSample(5, 4, false); // up to 99999,9999 ohm
    const QString temperature = NumberSample(3, 3, true); // -999,999 `C
    const QString coefficient = NumberSample(1, 6, true) + QStringLiteral("E-00");
    for (const char *name : {"TNI1", "TNI2", "TNI3", "TNI4", "TNDI1", "TNDI2", "dRtest_0", "dRtest_1", "dRtest_2"})
        FitLineEdit(*findChild<QLineEdit *>(name), resistance);
    for (QGroupBox *group : {ui->GroupBox8, ui->GroupBox11, ui->GroupBox12})
        for (QLineEdit *field : group->findChildren<QLineEdit *>())
            FitLineEdit(*field, resistance);
    for (const char *name : {"TN1", "TN2", "TN3", "TN4", "TND1", "TND2", "T0_Etalon", "T1_Etalon", "T2_Etalon",
                             "Ttest_in_0", "Ttest_in_1", "Ttest_in_2"})
        FitLineEdit(*findChild<QLineEdit *>(name), temperature);
    for (int source : {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16, 21, 22, 23, 24, 25, 26})
        FitLineEdit(*CoefficientField(source), coefficient);
    // The expert check's results may say that a temperature does not exist.
    for (const char *name : {"Ttestout_0", "Ttestout_1", "Ttestout_2", "Abs_pogr_0", "Abs_pogr_1", "Abs_pogr_2"}) {
        auto *field = findChild<QLineEdit *>(name);
        const QFontMetrics metrics(field->font());
        const QString undefined = metrology::UndefinedText();
        FitLineEdit(*field, metrics.horizontalAdvance(undefined) > metrics.horizontalAdvance(temperature)
                                ? undefined
                                : temperature);
    }
    FitLineEdit(*ui->SerialMain, QString(11, QLatin1Char('0'))); // "0" and a 32-bit serial number
    windowlayout::FitCombo(*ui->adv_port);
    windowlayout::FitCombo(*ui->SelectModule);
}

void TTEST::changeEvent(QEvent *event)
{
    // The fields' widths follow the font; the children have their new fonts once the event
    // loop runs again.
    if ((event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) && !refitPending_) {
        refitPending_ = true;
        QTimer::singleShot(0, this, [this] { FitToFont(); });
    }
    QMainWindow::changeEvent(event);
}

void TTEST::NameControls()
{
    // Fields in tables: column heading and row caption ("Rt, Ом T1").
    NameGridFields(qobject_cast<QGridLayout *>(ui->GroupBox10->layout()), QString(), QString());
    NameGridFields(qobject_cast<QGridLayout *>(ui->GroupBoxEtalon->layout()), ui->GroupBoxEtalon->title().trimmed(),
                   QString());
    int point = 1;
    for (QGroupBox *group : {ui->GroupBox8, ui->GroupBox11, ui->GroupBox12})
        NameGridFields(qobject_cast<QGridLayout *>(group->layout()), QString(), tr("точка %1").arg(point++));
    QGroupBox *const moduleGroups[] = {ui->GroupBox1, ui->GroupBox3, ui->GroupBox5};
    QGroupBox *const testGroups[] = {ui->GroupBox2, ui->GroupBox4, ui->GroupBox6};
    const QString columnTags[] = {QStringLiteral("TS/A"), QStringLiteral("TS/B"), QStringLiteral("TS/C")};
    for (int c = 0; c < 3; ++c) {
        NameGridFields(qobject_cast<QGridLayout *>(moduleGroups[c]->layout()), QString(),
                       moduleGroups[c]->title().trimmed());
        NameGridFields(qobject_cast<QGridLayout *>(testGroups[c]->layout()), QString(),
                       testGroups[c]->title().trimmed() + QLatin1Char(' ') + columnTags[c]);
    }
    // The expert check: three columns of label and field side by side.
    auto *expert = ui->GroupBox7->findChild<QGridLayout *>(QStringLiteral("layout29"));
    for (int c = 0; c < 3; ++c)
        for (const char *prefix : {"Ttest_in_", "dRtest_", "Ttestout_", "Abs_pogr_"}) {
            auto *field = findChild<QLineEdit *>(QLatin1String(prefix) + QString::number(c));
            const int index = expert->indexOf(field);
            int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
            expert->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
            const QString caption = RowCaption(*expert, row, column);
            field->setAccessibleName(caption.contains(columnTags[c]) ? caption
                                                                     : caption + QLatin1Char(' ') + columnTags[c]);
            if (auto *label = qobject_cast<QLabel *>(WidgetAt(*expert, row, column - 1)))
                label->setBuddy(field);
        }

    // Controls beside one label take its caption.
    ui->LabelPort->setBuddy(ui->adv_port);
    ui->adv_port->setAccessibleName(ui->LabelPort->text());
    ui->LabelSerialMain->setBuddy(ui->SerialMain);
    ui->SerialMain->setAccessibleName(ui->LabelSerialMain->text());
    ui->LabelSensorVersion->setBuddy(ui->ComboBox5);
    ui->ComboBox5->setAccessibleName(ui->LabelSensorVersion->text());
    QString progress = ui->LabelProgress->text();
    if (progress.endsWith(QLatin1Char(':')))
        progress.chop(1);
    ui->ProgressBar1->setAccessibleName(progress);
    // Controls without a caption of their own.
    ui->SelectModule->setAccessibleName(tr("Номер модуля"));
    ui->SpeedButton11->setAccessibleName(ui->SpeedButton11->toolTip());
    ui->SpeedButton12->setAccessibleName(ui->SpeedButton12->toolTip());
    ui->SpeedButton2->setAccessibleName(tr("О программе"));
    ui->adv_TimeOut->setAccessibleName(tr("Время ожидания ответа, мс"));
    ui->AddInfo->setAccessibleName(tr("Дополнительная строка"));
    ui->RichEdit1->setAccessibleName(tr("Поле вывода результата"));
    statusText_->setAccessibleName(tr("Строка состояния"));

    // Tab order: each page as its layout shows it, then the log.
    QList<QWidget *> chain;
    for (int i = 0; i < ui->Pages->count(); ++i)
        CollectInLayoutOrder(ui->Pages->widget(i)->layout(), chain);
    chain << ui->RichEdit1;
    for (int i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

void TTEST::ShowPage(QWidget *page)
{
    ui->Pages->setCurrentWidget(page);
    page->show(); // also when it was the current page and hidden by hand
}

QSize TTEST::LayoutSize() const
{
    QSize size = sizeHint().expandedTo(DesignSize);
    if (const QScreen *screen = this->screen())
        size = size.boundedTo(screen->availableGeometry().size());
    return size.expandedTo(minimumSizeHint());
}

void TTEST::RestoreSize(const platform::TIniFile &settings)
{
    const int width = settings.ReadInteger(MainFormSection, WidthKey, 0);
    const int height = settings.ReadInteger(MainFormSection, HeightKey, 0);
    if (width <= 0 || height <= 0)
        return; // an older file: the layout's size stays
    QSize size(width, height);
    // A size stored on a larger screen must not push the status line off this one.
    if (const QScreen *screen = this->screen())
        size = size.boundedTo(screen->availableGeometry().size());
    resize(size.expandedTo(minimumSizeHint()));
}

// ---------------------------------------------------------------- log panel

void TTEST::SetUpLogPanel()
{
    QPlainTextEdit *log = ui->RichEdit1;
    log->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Nobody edits the log: a document without undo steps appends faster and holds less.
    log->document()->setUndoRedoEnabled(false);
    auto *wrap = new QAction(tr("Переносить длинные строки"), this);
    wrap->setObjectName(QStringLiteral("LogWrapLines"));
    wrap->setCheckable(true);
    connect(wrap, &QAction::toggled, this, [this](bool on) { SetLogWrapping(on); });
    log->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(log, &QWidget::customContextMenuRequested, this, [this, log, wrap](const QPoint &at) {
        std::unique_ptr<QMenu> menu(log->createStandardContextMenu(at));
        menu->addSeparator();
        menu->addAction(wrap);
        menu->exec(log->viewport()->mapToGlobal(at));
    });
}

void TTEST::SetLogWrapping(bool wrap)
{
    ui->RichEdit1->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    if (auto *action = findChild<QAction *>(QStringLiteral("LogWrapLines")); action && action->isChecked() != wrap)
        action->setChecked(wrap);
}

bool TTEST::LogWrapping() const { return ui->RichEdit1->lineWrapMode() != QPlainTextEdit::NoWrap; }
