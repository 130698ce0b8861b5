#pragma once
// The database a records test runs against: each call of Fresh() gives an empty database of its
// own. The SQLite test program provides one on files in a temporary folder, the PostgreSQL one
// on the server whose socket folder CALORVEX_PG_SOCKET names.
#include "records/RecordDatabase.h"

#include <QString>
#include <memory>

namespace records::testing
{

class Backend
{
public:
    virtual ~Backend() = default;
    virtual QString Name() const = 0;
    // Settings of a new, empty database.
    virtual ConnectionSettings Fresh() = 0;
    // Runs the statements of an SQL file (separated by ";" at a line end) on that database.
    virtual bool Load(const ConnectionSettings &database, const QString &sqlFile, QString *error) = 0;
};

// Nothing, with the reason in *why, when the backend is not available here.
std::unique_ptr<Backend> MakeBackend(QString *why);

// Runs the statements of an SQL file on an open connection.
bool RunSqlFile(class QSqlDatabase &db, const QString &sqlFile, QString *error);

} // namespace records::testing
