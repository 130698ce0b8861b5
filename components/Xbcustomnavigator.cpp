/*
 * Builds a row of tool buttons, one for each index below kXBNavigateBtnCount, each named after its
 * resource word and given an icon drawn in code. XBNavigatorGlyph accepts only "dxbn_" followed by
 * a known word, with image 0 (black, normal state) or 1 (grey, disabled state), and returns a null
 * pixmap for anything else. LayOutButtons places the visible buttons left to right and sizes the
 * widget to fit them; SetVisibleButtons runs it again. A click goes through BtnClick to OnClick,
 * carrying the button's enum value.
 */
#include "components/Xbcustomnavigator.h"

#include "platform/ExceptionBox.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QToolButton>

namespace {

constexpr int kGlyphSize = 12;

// Indexed by the TXBNavigateBtn value, so the order must follow the enum's.
const std::array<const char *, kXBNavigateBtnCount> kResourceWords = {
    "FIRST", "PRIOR", "NEXT", "LAST", "INSERT", "DELETE", "EDIT", "POST", "CANCEL", "REFRESH"};

// Simple line-art glyphs on a 12 x 12 field, drawn in `ink`.
void DrawGlyph(QPainter &p, const QString &word, const QColor &ink)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // Filled triangles pointing left (tip at x 3) and right (tip at x 9); FIRST and LAST shift
    // them by one pixel to make room for the bar.
    const QPolygonF left({{8, 2}, {8, 10}, {3, 6}});
    const QPolygonF right({{4, 2}, {4, 10}, {9, 6}});
    if (word == "FIRST") {
        p.drawRect(QRectF(2, 2, 1.5, 8));
        p.drawPolygon(left.translated(1, 0));
    } else if (word == "PRIOR") {
        p.drawPolygon(left);
    } else if (word == "NEXT") {
        p.drawPolygon(right);
    } else if (word == "LAST") {
        p.drawPolygon(right.translated(-1, 0));
        p.drawRect(QRectF(8.5, 2, 1.5, 8));
    } else if (word == "INSERT") {
        p.drawRect(QRectF(5, 2, 2, 8));
        p.drawRect(QRectF(2, 5, 8, 2));
    } else if (word == "DELETE") {
        p.drawRect(QRectF(2, 5, 8, 2));
    } else if (word == "EDIT") {
        p.drawPolygon(QPolygonF({{2, 9}, {10, 9}, {6, 3}}));
    } else {
        // The remaining glyphs are 2-pixel strokes instead of filled shapes.
        QPen pen(ink, 2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        if (word == "POST") {
            p.drawPolyline(QPolygonF({{2, 6}, {5, 9}, {10, 3}}));
        } else if (word == "CANCEL") {
            p.drawLine(QPointF(3, 3), QPointF(9, 9));
            p.drawLine(QPointF(9, 3), QPointF(3, 9));
        } else { // REFRESH: an open circle with an arrow head
            // Angles are in sixteenths of a degree: the arc starts at the top and runs 270 degrees
            // counter-clockwise, leaving the top-right quarter open for the arrow head.
            p.drawArc(QRectF(2.5, 2.5, 7, 7), 90 * 16, 270 * 16);
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            p.drawPolygon(QPolygonF({{6, 0.5}, {6, 5}, {9, 2.75}}));
        }
    }
}

} // namespace

QString XBNavigatorResourceWord(TXBNavigateBtn button)
{
    return QString::fromLatin1(kResourceWords[button]);
}

QPixmap XBNavigatorGlyph(const QString &resourceName, int image)
{
    const QString prefix = QStringLiteral("dxbn_");
    // A name without the prefix gives an empty word, which the table lookup below rejects.
    const QString word = resourceName.startsWith(prefix) ? resourceName.mid(prefix.size()) : QString();
    if (std::find(kResourceWords.begin(), kResourceWords.end(), word) == kResourceWords.end()
        || (image != 0 && image != 1))
        return {};
    QPixmap glyph(kGlyphSize, kGlyphSize);
    glyph.fill(Qt::transparent);
    QPainter painter(&glyph);
    painter.setRenderHint(QPainter::Antialiasing);
    DrawGlyph(painter, word, image == 0 ? QColor(Qt::black) : QColor(Qt::gray));
    return glyph;
}

TXBCustomNavigator::TXBCustomNavigator(QWidget *owner) : QWidget(owner)
{
    // Every button starts visible.
    visible_.set();
    for (int i = 0; i < kXBNavigateBtnCount; ++i) {
        const auto value = TXBNavigateBtn(i);
        auto *button = new QToolButton(this);
        // "NEXT" gives the object name "nbXBNext".
        button->setObjectName(QStringLiteral("nbXB") + XBNavigatorResourceWord(value).left(1)
                              + XBNavigatorResourceWord(value).mid(1).toLower());
        const QString resource = QStringLiteral("dxbn_") + XBNavigatorResourceWord(value);
        QIcon icon;
        icon.addPixmap(XBNavigatorGlyph(resource, 0), QIcon::Normal);
        icon.addPixmap(XBNavigatorGlyph(resource, 1), QIcon::Disabled);
        button->setIcon(icon);
        button->setIconSize(QSize(kGlyphSize, kGlyphSize));
        // Holding Prior or Next keeps clicking, so the user can step repeatedly.
        button->setAutoRepeat(value == nbXBPrior || value == nbXBNext);
        connect(button, &QToolButton::clicked, this, [this, value] { BtnClick(value); });
        buttons_[i] = button;
    }
    LayOutButtons();
}

void TXBCustomNavigator::SetVisibleButtons(TXBButtonSet visible)
{
    visible_ = visible;
    LayOutButtons();
}

void TXBCustomNavigator::SetFlat(bool flat)
{
    flat_ = flat;
    for (QToolButton *button : buttons_)
        button->setAutoRaise(flat);
}

void TXBCustomNavigator::SetHints(const QStringList &hints)
{
    hints_ = hints;
    // Missing hints clear the tool tip; hints beyond the button count are kept in hints_ but shown
    // nowhere.
    for (int i = 0; i < kXBNavigateBtnCount; ++i)
        buttons_[i]->setToolTip(i < hints.size() ? hints[i] : QString());
}

void TXBCustomNavigator::LayOutButtons()
{
    int x = 0;
    for (int i = 0; i < kXBNavigateBtnCount; ++i) {
        QToolButton *button = buttons_[i];
        // Hidden buttons take no space: with only the first and last visible they sit at x 0 and
        // kButtonWidth.
        button->setVisible(visible_[i]);
        if (!visible_[i])
            continue;
        button->setGeometry(x, 0, kButtonWidth, kButtonHeight);
        x += kButtonWidth;
    }
    // With no visible button the widget is 0 pixels wide.
    resize(x, kButtonHeight);
}

void TXBCustomNavigator::BtnClick(TXBNavigateBtn button)
{
    if (!OnClick)
        return;
    // The handler runs inside platform::RunGuarded, the same wrapper TEditDigital uses around its
    // key handling.
    platform::RunGuarded([&] { OnClick(button); });
}
