/*
 * Turns the system error of a failed port opening, or a lost line, into a sentence for the
 * operator that names the port and, where possible, says how to fix it; OpenFailed picks the
 * sentence by errno and uses UserName to fill in the group command.
 */
#include "dialogue/PortProblem.h"

#include "platform/SerialDevice.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

QString TPortProblem::UserName()
{
    // The environment wins; the account of the effective user is the fallback, and the literal
    // "$USER" keeps the command usable when both fail.
    const QString user = qEnvironmentVariable("USER");
    if (!user.isEmpty())
        return user;
    if (const passwd *entry = getpwuid(geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return QStringLiteral("$USER");
}

QString TPortProblem::OpenFailed(const QString &portName, int error)
{
    // Zero means the opening succeeded, so there is nothing to explain.
    if (error == 0)
        return {};
    // Checked before the error code, so a blank name gives this text whatever errno was kept.
    if (portName.trimmed().isEmpty())
        return tr("Порт не выбран. Выберите порт модуля в списке портов.");
    switch (error) {
    case EACCES:
    case EPERM:
        // Serial devices belong to the group dialout: the common case on a fresh installation.
        return tr("Нет доступа к порту %1. Добавьте пользователя в группу dialout "
                  "(sudo usermod -aG dialout %2) и войдите в систему заново.")
            .arg(portName, UserName());
    case EBUSY:
        return tr("Порт %1 занят другой программой. Закройте её и выберите порт снова.").arg(portName);
    case ENOTTY:
        return tr("%1 не является последовательным портом.").arg(portName);
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return tr("Порт %1 не найден: устройство не подключено.").arg(portName);
    case EMFILE:
    case ENFILE:
        return tr("Порт %1 не открыт: программе не хватает дескрипторов файлов.").arg(portName);
    default:
        // Any other errno is shown with the system's own text.
        return tr("Порт %1 не открыт: %2.").arg(portName, platform::SystemErrorText(error));
    }
}

QString TPortProblem::LineLost(const QString &portName)
{
    return tr("Связь с портом %1 потеряна: устройство отключено. Подключите его и нажмите "
              "\"Подключить Q24\".")
        .arg(portName);
}
