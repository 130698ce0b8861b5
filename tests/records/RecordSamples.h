/*
 * Builds fixed sample records for the records-layer tests: one for each payload kind, a
 * verification under any serial, metadata with fresh identity, and a list of awkward texts. Each
 * builder returns a new value, so a test compares what it reads back with a second call of the
 * same builder. SampleCoefficients takes its points from SampleReference(true), and
 * SampleVerification builds on SampleModel, so changing one changes what the others give. The
 * module sample carries NaN and infinities, which tests must compare by kind because NaN never
 * equals itself.
 */
#pragma once
// One record of each kind, hostile texts to store, and a small set of verifications, shared by
// the SQLite and the PostgreSQL tests of the records layer.
#include "../report/ReportTestSupport.h"
#include "records/RecordDatabase.h"

#include <QStringList>
#include <cmath>

namespace records::testing
{

// Texts a careless store would cut, reinterpret or refuse.
inline QStringList HostileTexts()
{
    // The NUL goes in after two characters, giving "04", NUL, "711" (six characters). A store that
    // passes C strings would cut it to "04".
    QString withNul = QStringLiteral("04711");
    withNul.insert(2, QChar(0));
    // The list is in a fixed order that tests rely on: the entry at index 4 holds the pattern
    // signs the contract test searches for. The 10240-character text, the character outside the
    // Basic Multilingual Plane (two UTF-16 units) and the empty text at the end test length,
    // encoding and the empty case.
    return {QStringLiteral("0'4711"),
            QStringLiteral("\"04711\"; DROP TABLE records; --"),
            QStringLiteral("a;b;c;"),
            withNul,
            QStringLiteral("\\0 not a NUL, \\\\ two backslashes, %_! pattern signs"),
            QString(10 * 1024, QLatin1Char('7')),
            QStringLiteral("Иванов И. И. `C ° \U0001F321"),
            QString()};
}

// The function-local static is built once, on first use. Callers that change the model copy it
// first, as SampleVerification does.
inline const report::VerdictModel &SampleModel()
{
    static const report::VerdictModel model = report::testing::ThreeColumnModel();
    return model;
}

inline ModuleIdentified SampleModule()
{
    ModuleIdentified r;
    r.serial = QStringLiteral("04711");
    r.identity = QByteArray::fromHex("0102030405060708670000000a0b0c");
    r.modules = {QStringLiteral(" Модуль 1  ( исп. 03 ) T1 ,T2"), QStringLiteral(" Модуль 2  ( исп. 12 )")};
    // Slots 0 to 4 get r0 = 10.0, 10.1 … 10.4 as float sums and 1/3 as a float. None of these are
    // exact in binary, so a store that rounds them would break equality.
    for (int k = 0; k < 6; ++k)
        r.coefficients[k] = {10.0f + k * 0.1f, 1.0f / 3.0f, -0.5};
    r.coefficients[5] = {NAN, INFINITY, -INFINITY}; // an erased block reads as NaN
    return r;
}

inline ReferencePointsWritten SampleReference(bool accepted, std::vector<int> unstable = {})
{
    ReferencePointsWritten r;
    r.serial = QStringLiteral("04711");
    r.index = 1;
    r.temperatures = {QStringLiteral("0,010"), QStringLiteral("100,000"), QStringLiteral("0,0")};
    // Eighteen decimal-comma texts: i = 0 gives "1000,1234" and i = 17 gives "1017,1251".
    for (int i = 0; i < 18; ++i)
        r.resistances[i] = QStringLiteral("%1,%2").arg(1000 + i).arg(1234 + i);
    r.accepted = accepted;
    r.unstableChannels = std::move(unstable);
    return r;
}

inline CoefficientsDetermined SampleCoefficients()
{
    CoefficientsDetermined r;
    r.serial = QStringLiteral("04711");
    r.method = QStringLiteral("periodic");
    r.status = QStringLiteral(" Ошибка!!! Недостаточно данных !");
    r.temperatures = SampleReference(true).temperatures;
    r.resistances = SampleReference(true).resistances;
    // The results differ from the module values only in late digits (1e-5·k, and a change near the
    // last digit of the second value). A store that keeps fewer digits of a double would make them
    // compare equal to the module values or unequal to the sample.
    for (int k = 0; k < 6; ++k) {
        r.module[k] = {10.0, 0.0039083, -5.775e-7};
        r.results[k] = {10.0 + 1e-5 * k, 0.00390830000000001, -5.775e-7};
    }
    return r;
}

inline Verification SampleVerification(const QString &serial = QStringLiteral("04711"))
{
    Verification v;
    v.serial = serial;
    v.model = SampleModel();
    // The serial is written both on the record and into its model, so a serial-based search and
    // the model agree.
    v.model.serial = serial;
    v.sensorVersion = v.model.versionText;
    v.moduleText = QStringLiteral(" Модуль 1  ( исп. 03 ) T1 ,T2 ,T3");
    v.columns = {QStringLiteral("TS/A"), QStringLiteral("TS/B"), QStringLiteral("TS/C")};
    v.referencePoints = {{QStringLiteral("0,010"), {QStringLiteral("1000,0400"), QString()}},
                         {QStringLiteral("100,000"), {QStringLiteral("1385,0550"), QString()}}};
    v.logText = QStringLiteral("Подключен Q24 №04711\nTS/A не годен");
    // Raw bytes with backslashes and braces, which must come back unchanged.
    v.logRtf = QByteArray("{\\rtf1\\ansi {\\cf1 \\u1055?}\\par }");
    return v;
}

inline FileSaved SampleFile()
{
    return {QStringLiteral("04711"), QStringLiteral("results"),
            QStringLiteral("/tmp/Q24T04711#13.12.2026.rtf")};
}

// NewMeta builds the metadata for each call; the tests insert several calls as separate records.
// Host and version are then fixed so those fields never differ between calls.
inline RecordMeta SampleMeta(const QString &operatorName = QStringLiteral("metrolog"))
{
    RecordMeta m = NewMeta(operatorName);
    m.host = QStringLiteral("lab-pc-3");
    m.programVersion = QStringLiteral("1.0.0.1");
    return m;
}

} // namespace records::testing
