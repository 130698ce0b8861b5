#pragma once
// Windows-1251, the 8-bit code page of every text the record-file tables keep on disk. A slot of
// n characters is n bytes in it, which is what the fixed-length record layout relies on.
// Pure functions, callable from any thread.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace components {

// Each character becomes one byte; a character the code page lacks becomes '?'.
QByteArray EncodeCp1251(const QString &text);
// Each byte becomes one character; the one unassigned byte (0x98) becomes U+FFFD.
QString DecodeCp1251(QByteArrayView bytes);
// Upper case character by character, so the length in the code page never changes
// (QString::toUpper would turn "ß" into "SS").
QString UpperCaseAnsi(const QString &text);

} // namespace components
