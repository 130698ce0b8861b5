#pragma once
// Why the port is closed, told to the operator beside the status line: the device port keeps the
// system error of a failed opening (or EIO when the line hung up), and this turns it into a
// sentence that says what happened and, where the operator can fix it, how. The status texts
// themselves stay as they are; this is only the explanation next to them.
#include <QCoreApplication>
#include <QString>

class TPortProblem {
    Q_DECLARE_TR_FUNCTIONS(TPortProblem)

public:
    // The explanation for a failed opening of `portName` with system error `error` (an errno);
    // empty for 0. An empty name means no port was chosen, whatever the error.
    static QString OpenFailed(const QString &portName, int error);
    // The explanation after the line of an open port hung up.
    static QString LineLost(const QString &portName);
    // The user whose group membership opens serial ports ($USER, else the account name).
    static QString UserName();
};
