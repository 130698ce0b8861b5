/*
 * Shows the components' messages as a modal box without an icon over the active window and turns
 * the result into a TXBAnswer; an Ok box answers Ok however it was closed.
 */
#include "components/Xbmessages.h"

#include <QApplication>
#include <QMessageBox>

TXBAnswer XBApplicationMessageBox(const QString &text, const QString &caption, TXBButtons buttons)
{
    const bool yesNo = buttons == TXBButtons::YesNo;
    QMessageBox box(QMessageBox::NoIcon, caption, text,
                    yesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                    QApplication::activeWindow());
    const int answer = box.exec();
    if (!yesNo)
        return TXBAnswer::Ok;
    return answer == QMessageBox::Yes ? TXBAnswer::Yes : TXBAnswer::No;
}
