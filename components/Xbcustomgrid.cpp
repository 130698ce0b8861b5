/*
 * Sets up a 2 x 2 table with both headers hidden and its first row and column styled as fixed
 * captions. An event filter on the parent then resizes the grid by the same amount the parent
 * changes, so its margins to all four parent edges stay constant. parentSize_ holds the last
 * parent size seen; while it is still invalid, a resize event only records the size.
 */
#include "components/Xbcustomgrid.h"

#include <QEvent>
#include <QHeaderView>
#include <QResizeEvent>

TXBCustomGrid::TXBCustomGrid(QWidget *owner) : QTableWidget(2, 2, owner)
{
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(0);
    verticalHeader()->setDefaultSectionSize(15);
    horizontalHeader()->setMinimumSectionSize(0);
    setColumnWidth(0, 15);
    StyleFixedCells();
    if (owner) {
        parentSize_ = owner->size();
        owner->installEventFilter(this);
    }
}

void TXBCustomGrid::StyleFixedCells()
{
    const QBrush face = palette().button();
    for (int row = 0; row < rowCount(); ++row) {
        for (int col = 0; col < columnCount(); ++col) {
            // Only cells in the first row or first column are styled; missing items are created
            // first so the style has something to attach to.
            if (row >= FixedRows() && col >= FixedCols())
                continue;
            QTableWidgetItem *cell = item(row, col);
            if (!cell) {
                cell = new QTableWidgetItem;
                setItem(row, col, cell);
            }
            cell->setFlags(Qt::ItemIsEnabled);
            cell->setBackground(face);
        }
    }
}

bool TXBCustomGrid::eventFilter(QObject *watched, QEvent *event)
{
    // Anchored to all four edges: the grid grows and shrinks with its parent.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        const QSize now = static_cast<QResizeEvent *>(event)->size();
        // Parent going from 400 x 300 to 450 x 320 grows the grid by 50 x 20; the result is
        // clamped at 0.
        if (parentSize_.isValid())
            resize(std::max(0, width() + now.width() - parentSize_.width()),
                   std::max(0, height() + now.height() - parentSize_.height()));
        parentSize_ = now;
    }
    return QTableWidget::eventFilter(watched, event);
}
