// The Windows-1251 code page against the system's own converter.
#include "components/Cp1251.h"

#include <QStringDecoder>
#include <gtest/gtest.h>

namespace {

// All 256 byte values in order, so index b of the string holds byte b.
QByteArray AllBytes()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    return bytes;
}

TEST(Cp1251, EveryByteDecodesAsTheSystemConverterDoesAndEncodesBack)
{
    QStringDecoder system("windows-1251");
    if (!system.isValid())
        GTEST_SKIP() << "this Qt has no Windows-1251 converter";
    const QByteArray bytes = AllBytes();
    const QString ours = components::DecodeCp1251(bytes);
    const QString theirs = system.decode(bytes);
    // Decoding gives exactly one character per byte, so character b lines up with byte b.
    ASSERT_EQ(ours.size(), 256);
    for (int b = 0; b < 256; ++b) {
        if (b == 0x98) // unassigned
            continue;
        EXPECT_EQ(ours[b].unicode(), theirs[b].unicode()) << "byte " << b;
        // Each decoded character must encode back to its single byte.
        EXPECT_EQ(components::EncodeCp1251(QString(ours[b])), bytes.mid(b, 1)) << "byte " << b;
    }
}

TEST(Cp1251, UnknownCharactersBecomeQuestionMarksAndUpperCaseKeepsLength)
{
    // Each character gives one byte, and one outside the code page becomes a question mark.
    EXPECT_EQ(components::EncodeCp1251(QStringLiteral("aЖ€中")), QByteArray::fromHex("61c6883f"));
    // Upper-casing keeps ß as one character, so the length does not change.
    EXPECT_EQ(components::UpperCaseAnsi(QStringLiteral("straße ёж")), QStringLiteral("STRAßE ЁЖ"));
}

} // namespace
