#pragma once
// Where the records are kept, from the settings file. The section below is optional; without it
// (or with Driver=QSQLITE) the records live only in the local SQLite file. With Driver=QPSQL they go
// to that PostgreSQL server, the local file standing in while it cannot be reached.
//
//   [Records_v.1.00]
//   Driver=QPSQL            ; QSQLITE (default) or QPSQL
//   Host=db.lab.local       ; or the folder of a Unix socket
//   Port=5432
//   Database=calorvex
//   User=metrolog
//
// No password is ever read from here: libpq takes it from PGPASSWORD or ~/.pgpass.
#include "platform/IniFile.h"
#include "records/RecordStore.h"

namespace records
{

inline constexpr const char *RecordsSection = "Records_v.1.00";

// $XDG_DATA_HOME/CalorvexQ24/records.sqlite (~/.local/share when the variable is unset or not an
// absolute path).
QString DefaultDatabasePath();

StoreSettings ReadStoreSettings(const platform::TIniFile &ini,
                                const QString &localPath = DefaultDatabasePath());

} // namespace records
