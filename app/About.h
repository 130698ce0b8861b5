#pragma once
// The about box: the program's name and version, what it does, who holds it and how to reach them.
#include <QDialog>

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *owner);
};
