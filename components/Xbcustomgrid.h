#pragma once
// A string grid meant to show a record-file table. It starts with 2 columns and 2 rows of which
// the first column and the first row are fixed (captions: grey, not selectable, not editable), the
// fixed column 15 pixels wide, rows 15 pixels high, and it keeps its distances to all four edges
// of its parent when the parent is resized. GUI thread only.
#include <QStringList>
#include <QTableWidget>

class TXBCustomGrid : public QTableWidget {
    Q_OBJECT
public:
    explicit TXBCustomGrid(QWidget *owner = nullptr);

    int FixedCols() const { return 1; }
    int FixedRows() const { return 1; }

    int FirstRecord() const { return firstRecord_; }
    void SetFirstRecord(int first) { firstRecord_ = first; }
    int RecordCounter() const { return recordCounter_; }
    void SetRecordCounter(int counter) { recordCounter_ = counter; }
    const QStringList &ColLabel() const { return colLabel_; }
    void SetColLabel(const QStringList &labels) { colLabel_ = labels; }

    // Called by the table when its contents should be shown again; the grid shows nothing of
    // the table by itself, so there is nothing to do.
    void UpDateTable() {}

    // The cells of the fixed row and column as fixed (after changing the row or column count).
    void StyleFixedCells();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int firstRecord_ = 0;
    int recordCounter_ = 0;
    QStringList colLabel_;
    QSize parentSize_;
};
