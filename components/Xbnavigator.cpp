/*
 * Enables the navigator's buttons from its table's state. DataChanged sets the four movement
 * buttons and Delete from RecNo and RecordsCount, EditingChanged sets the editing buttons from
 * Active and Editing, and TableStateChanged runs both.
 */
#include "components/Xbnavigator.h"

#include "components/Xbcustomtable.h"

#include <QEvent>
#include <QToolButton>

TXBNavigator::TXBNavigator(QWidget *owner) : TXBCustomNavigator(owner)
{
    // With no table yet, every button these methods cover starts disabled.
    TableStateChanged();
}

TXBCustomTable *TXBNavigator::XBTable() const
{
    return table_;
}

void TXBNavigator::SetXBTable(TXBCustomTable *table)
{
    table_ = table;
    TableStateChanged();
}

void TXBNavigator::DataChanged()
{
    const bool active = table_ && table_->Active();
    const bool atFirst = !active || table_->RecNo() <= 0;
    // Example: RecNo 0 of 1 record is both first and last, so all four movement buttons and Delete
    // are off.
    const bool atLast = !active || table_->RecNo() >= table_->RecordsCount() - 1;
    Button(nbXBFirst)->setEnabled(active && !atFirst);
    Button(nbXBPrior)->setEnabled(active && !atFirst);
    Button(nbXBNext)->setEnabled(active && !atLast);
    Button(nbXBLast)->setEnabled(active && !atLast);
    Button(nbXBDelete)->setEnabled(active && !atFirst && !atLast);
}

void TXBNavigator::EditingChanged()
{
    const bool usable = isEnabled() && table_ && table_->Active();
    const bool editing = usable && table_->Editing();
    Button(nbXBInsert)->setEnabled(usable);
    Button(nbXBRefresh)->setEnabled(usable);
    Button(nbXBEdit)->setEnabled(usable && !editing);
    Button(nbXBPost)->setEnabled(editing);
    Button(nbXBCancel)->setEnabled(editing);
}

void TXBNavigator::TableStateChanged()
{
    DataChanged();
    EditingChanged();
}

void TXBNavigator::changeEvent(QEvent *event)
{
    // EditingChanged reads isEnabled, so enabling or disabling the bar itself updates the editing
    // buttons.
    if (event->type() == QEvent::EnabledChange)
        EditingChanged();
    TXBCustomNavigator::changeEvent(event);
}
