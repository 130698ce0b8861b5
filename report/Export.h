#pragma once
// Export of a verification for laboratory systems and spreadsheets.
//
// CSV (RFC 4180: comma separated, CRLF line ends, fields quoted where needed, UTF-8 without a
// byte order mark, "." as the decimal separator whatever the locale, numbers in the shortest
// form that reads back as the same double; an undefined value is an empty field):
//   columns: "t,TS/A,TS/B,TS/C,limit": one row per evaluated temperature, the error of each
//            column that took part (empty where a column was not judged at t) and the limit;
//   pairs:   "pair,tA,t2,d,error,limit": one row per judged temperature pair.
// JSON: the whole verdict model (run data, verdicts and points); FromJson reads it back.
#include "report/VerdictModel.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace report {

QByteArray ColumnsCsv(const VerdictModel &model);
QByteArray PairsCsv(const VerdictModel &model);
QByteArray ToJson(const VerdictModel &model);
// Nothing when the text is not a model this program wrote. The verdicts are judged anew.
std::optional<VerdictModel> FromJson(const QByteArray &json);

// The pairs file beside a columns file: "name.csv" -> "name_pairs.csv".
QString PairsCsvPath(const QString &columnsPath);

// Writes data to path through a temporary file renamed into place, so a failed write leaves an
// existing file whole. On failure returns false and sets *error to the system's reason.
bool WriteFileAtomically(const QString &path, const QByteArray &data, QString *error = nullptr);

} // namespace report
