#pragma once
// The navigator bound to a table: it enables its buttons from the table's state whenever the
// table reports a change. GUI thread only.
#include "components/Xbcustomnavigator.h"

#include <QPointer>

class TXBCustomTable;

class TXBNavigator : public TXBCustomNavigator {
    Q_OBJECT
public:
    explicit TXBNavigator(QWidget *owner = nullptr);

    TXBCustomTable *XBTable() const;
    void SetXBTable(TXBCustomTable *table);

    // The table's data state changed: First and Prior while active and not at the first
    // record, Next and Last while active and not at the last, Delete at neither end.
    void DataChanged();
    // The table's editing state changed: Insert and Refresh while the navigator is enabled and
    // the table active, Edit while also not editing, Post and Cancel while editing.
    void EditingChanged();
    // Both of the above; what the table calls.
    void TableStateChanged();

protected:
    void changeEvent(QEvent *event) override;

private:
    QPointer<TXBCustomTable> table_;
};
