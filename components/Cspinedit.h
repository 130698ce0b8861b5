#pragma once
// TCSpinEdit: an integer spin edit. Its bounds start equal (0 and 0), which means unbounded: any
// int is a valid value. Only what the placement store needs is here. GUI thread only.
#include <QSpinBox>

class TCSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit TCSpinEdit(QWidget *owner = nullptr);

    int Value() const { return value(); }
    void SetValue(int value) { setValue(value); }
};
