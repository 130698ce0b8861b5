#include "platform/SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

namespace platform
{

bool FolderIsWritable(const QString &folder)
{
    return QFileInfo(folder).isDir() && ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

TSettingsLocation::TSettingsLocation(const QString &executableFolder, const FolderWritableProbe &probe)
{
    besideExecutable_ = !IsSystemProgramFolder(executableFolder) && probe(executableFolder);
    if (besideExecutable_) {
        folder_ = executableFolder;
    } else {
        folder_ = UserFolder();
        QDir().mkpath(folder_);
    }
}

TSettingsLocation TSettingsLocation::OfRunningProgram()
{
    return TSettingsLocation(QCoreApplication::applicationDirPath());
}

QString TSettingsLocation::UserFolder()
{
    // A relative path in XDG_CONFIG_HOME is not to be used: fall back to ~/.config as for an unset one.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base + QLatin1Char('/') + QLatin1String(UserFolderName));
}

bool TSettingsLocation::IsSystemProgramFolder(const QString &folder)
{
    // Only the folders programs are installed into: a build tree under /usr/src stays portable.
    const QString path = QDir::cleanPath(folder);
    for (const char *system : {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/games", "/usr/local/bin",
                               "/usr/local/sbin", "/usr/local/games"}) {
        if (path == QLatin1String(system))
            return true;
    }
    return false;
}

QString TSettingsLocation::FilePath(const QString &fileName) const
{
    return QDir(folder_).filePath(fileName);
}

} // namespace platform
