/*
 * Works out where the local records file lives and reads the optional server connection from the
 * ini file's records section.
 */
#include "records/RecordsSettings.h"

#include <QDir>

namespace records
{

QString DefaultDatabasePath()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored like an unset one. With home /home/u, the path becomes
    // /home/u/.local/share followed by the program's folder and file name.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/CalorvexQ24/records.sqlite");
}

StoreSettings ReadStoreSettings(const platform::TIniFile &ini, const QString &localPath)
{
    StoreSettings s;
    s.local.driver = ConnectionSettings::Driver::SQLite;
    s.local.path = localPath;
    const QString section = QString::fromLatin1(RecordsSection);
    const QString driver =
        ini.ReadString(section, QStringLiteral("Driver"), QStringLiteral("QSQLITE")).trimmed();
    // Only QPSQL, in any letter case, configures a server. The default QSQLITE or any other value
    // leaves server unset, so records stay local.
    if (driver.compare(QLatin1String("QPSQL"), Qt::CaseInsensitive) == 0) {
        ConnectionSettings server;
        server.driver = ConnectionSettings::Driver::PostgreSQL;
        server.host = ini.ReadString(section, QStringLiteral("Host"), QString());
        server.port = ini.ReadInteger(section, QStringLiteral("Port"), 5432);
        server.database = ini.ReadString(section, QStringLiteral("Database"), QStringLiteral("calorvex"));
        server.user = ini.ReadString(section, QStringLiteral("User"), QString());
        s.server = server;
    }
    return s;
}

} // namespace records
