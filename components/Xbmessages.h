#pragma once
// The one door through which the record-file components talk to the operator. The default shows
// an application message box; a test installs its own function to read the text and answer.
#include <QString>
#include <functional>

enum class TXBButtons { Ok, YesNo };
enum class TXBAnswer { Ok, Yes, No };

// text, caption, buttons -> the operator's answer. Called on the GUI thread only.
using TXBMessageBox = std::function<TXBAnswer(const QString &text, const QString &caption, TXBButtons)>;

// A modal box of the application, without an icon, as the components' messages are shown.
TXBAnswer XBApplicationMessageBox(const QString &text, const QString &caption, TXBButtons buttons);
