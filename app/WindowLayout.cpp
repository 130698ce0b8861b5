/*
 * Widths for line edits and combo boxes, computed from the widget's own font and style. The text
 * is measured with the widget's font, then cursor room, inner margins and any text margins are
 * added. That content size goes to the style's sizeFromContents, which adds the frame, padding
 * and, for a combo box, the arrow in the way the style draws them. FrameOption and ComboOption
 * build the options that call needs. FitCombo picks the widest text, KeepComboFitted repeats it on
 * every change, and NumberSample supplies sample text for FitLineEdit.
 */
#include "app/WindowLayout.h"

#include "platform/Conversions.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>

namespace windowlayout {

namespace {

// A line edit keeps this many pixels free on each side of its text, inside the text margins.
constexpr int LineEditInnerMargin = 2;
// Room for the text cursor behind the last character, so a full field never scrolls.
constexpr int CursorRoom = 1;

QStyleOptionFrame FrameOption(const QLineEdit &edit)
{
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.rect = edit.contentsRect();
    // A frameless edit gets line width 0, so the style adds no frame width to the size.
    option.lineWidth = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    if (edit.isReadOnly())
        option.state |= QStyle::State_ReadOnly;
    option.features = QStyleOptionFrame::None;
    return option;
}

QStyleOptionComboBox ComboOption(const QComboBox &box)
{
    QStyleOptionComboBox option;
    option.initFrom(&box);
    option.editable = box.isEditable();
    option.frame = box.hasFrame();
    option.subControls = QStyle::SC_All;
    option.currentText = box.currentText();
    return option;
}

int TextWidth(const QWidget &widget, const QString &text)
{
    return QFontMetrics(widget.font()).horizontalAdvance(text);
}

} // namespace

int LineEditWidthFor(const QLineEdit &edit, const QString &text)
{
    const QMargins margins = edit.textMargins();
    const QFontMetrics metrics(edit.font());
    // Example: text 50 px with zero text margins gives 50 + 1 + 2·2 = 55, and the style then adds
    // its frame to that.
    const int width = TextWidth(edit, text) + CursorRoom + 2 * LineEditInnerMargin + margins.left() + margins.right();
    const int height = metrics.height() + 2 + margins.top() + margins.bottom();
    const QStyleOptionFrame option = FrameOption(edit);
    return edit.style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(width, height), &edit).width();
}

int ComboWidthFor(const QComboBox &box, const QString &text)
{
    const QFontMetrics metrics(box.font());
    // The edit of an editable box has no frame of its own but keeps the inner margins.
    const int width = TextWidth(box, text) + CursorRoom + 2 * LineEditInnerMargin;
    const QStyleOptionComboBox option = ComboOption(box);
    // Only the width of the result is used; the font height is passed so the style has a plausible
    // height to size from.
    return box.style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(width, metrics.height()), &box).width();
}

void FitLineEdit(QLineEdit &edit, const QString &sample) { edit.setFixedWidth(LineEditWidthFor(edit, sample)); }

void FitCombo(QComboBox &box)
{
    // Starting from the current text covers typed text that is not an entry; texts are compared by
    // pixel width, and on a tie the earlier one is kept.
    QString longest = box.currentText();
    for (int i = 0; i < box.count(); ++i)
        if (TextWidth(box, box.itemText(i)) > TextWidth(box, longest))
            longest = box.itemText(i);
    box.setMinimumWidth(ComboWidthFor(box, longest));
}

void KeepComboFitted(QComboBox &box)
{
    FitCombo(box);
    QComboBox *const target = &box;
    auto refit = [target] { FitCombo(*target); };
    // Each connection uses the box as its context, so it ends when the box is destroyed and the
    // captured pointer is never used after that.
    QObject::connect(&box, &QComboBox::currentTextChanged, &box, refit);
    QObject::connect(&box, &QComboBox::editTextChanged, &box, refit);
    QAbstractItemModel *model = box.model();
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &box, refit);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, &box, refit);
    QObject::connect(model, &QAbstractItemModel::modelReset, &box, refit);
    QObject::connect(model, &QAbstractItemModel::dataChanged, &box, refit);
}

QString NumberSample(int integer, int decimals, bool negative)
{
    // Example: NumberSample(3, 2, true) with ',' as the separator gives "-000,00".
    QString sample = negative ? QStringLiteral("-") : QString();
    sample += QString(integer, QLatin1Char('0'));
    if (decimals > 0)
        sample += platform::DecimalSeparator() + QString(decimals, QLatin1Char('0'));
    return sample;
}

} // namespace windowlayout
