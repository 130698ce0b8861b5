/*
 * Checks the digit edit's key filter: which characters each format (serial, decimal, hex, float)
 * lets through, how the float separator follows the default locale, the optional range check on
 * the text a key would produce, how a candidate that fails to convert is reported, and which keys
 * reach the OnKeyDown and OnKeyPress handlers. Keys arrive as real key events, either QTest clicks
 * or hand-built press and release pairs, so the edit is driven through its own event handling. The
 * expected texts assume the decimal-comma default locale set by the test entry.
 */
#include "components/Editdigital.h"
#include "platform/Exceptions.h"
#include "platform/ExceptionBox.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// One typed character as the platform delivers it: a key press carrying text.
void Type(TEditDigital &edit, const QString &text, int key = Qt::Key_unknown)
{
    // Press and release are sent directly so a test can pair any text with any key code, such as a
    // control character under Key_V or a non-ASCII letter.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&edit, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(&edit, &release);
}

// Backspace has no printable form, so '\b' in a case string becomes the Backspace key; every other
// character is clicked as itself.
void TypeKey(TEditDigital &edit, char c)
{
    if (c == '\b')
        QTest::keyClick(&edit, Qt::Key_Backspace);
    else
        QTest::keyClick(&edit, c);
}

// One filter case: the format, the starting text, whether all of it is selected before typing, the
// keys and the text expected afterwards.
struct KeyCase {
    TEditDigital::TDigitalType type;
    const char *before;
    bool selectAll;
    const char *keys; // typed one by one; '\b' is backspace
    const char *after;
};

TEST(EditDigital, KeysAreFilteredByFormat)
{
    using E = TEditDigital;
    // A typed full stop becomes the locale's comma, and a second separator is refused whichever
    // key gives it. In decimal fields a minus goes only into an empty field; in float fields a
    // minus after 'e' is accepted too.
    const KeyCase cases[] = {
        {E::deSerial, "", false, "0123456789", "0123456789"},
        {E::deSerial, "12", false, "-,.eaF x", "12"},
        {E::deSerial, "12", false, "\b", "1"},
        {E::deDecimal, "", false, "-5", "-5"},
        {E::deDecimal, "12", false, "-", "12"},
        {E::deDecimal, "12", true, "-", "12"}, // the text is not empty, even when all selected
        {E::deDecimal, "-1", false, "-e,", "-1"},
        {E::deHex, "", false, "09afAF", "09afAF"},
        {E::deHex, "1", false, "gGxX-,", "1"},
        {E::deFloat, "", false, "-1.5e-3", "-1,5e-3"},
        {E::deFloat, "1", false, ".5", "1,5"},
        {E::deFloat, "1,5", false, ".", "1,5"},
        {E::deFloat, "1,5", false, ",", "1,5"},
        {E::deFloat, "1", false, "xf+ ", "1"}, // 'f' is in the key range but not a float character
        {E::deFloat, "1,5", false, "\b\b", "1"},
    };
    for (const auto &c : cases) {
        TEditDigital edit;
        edit.SetDigitalType(c.type);
        edit.setText(c.before);
        if (c.selectAll)
            edit.selectAll();
        for (const char *k = c.keys; *k; ++k)
            TypeKey(edit, *k);
        EXPECT_EQ(edit.text(), QString::fromUtf8(c.after)) << "type " << c.type << " text '" << c.before << "' keys '"
                                                           << c.keys << "'";
    }
}

TEST(EditDigital, ControlAndNonAsciiCharactersAreRefusedCursorKeysPass)
{
    for (auto type : {TEditDigital::deSerial, TEditDigital::deDecimal, TEditDigital::deHex, TEditDigital::deFloat}) {
        TEditDigital edit;
        edit.SetDigitalType(type);
        edit.setText("12");
        int returns = 0;
        // Counts returnPressed to show that the refused Return never reaches the line edit's own
        // handling.
        QObject::connect(&edit, &QLineEdit::returnPressed, [&] { ++returns; });
        Type(edit, QString::fromUtf8("ж"));
        Type(edit, QString::fromUtf8("\xc2\xb0")); // degree sign, code 176
        Type(edit, "\r", Qt::Key_Return);
        Type(edit, "\x16", Qt::Key_V); // Ctrl+V arrives as a control character
        EXPECT_EQ(edit.text(), "12");
        EXPECT_EQ(returns, 0);
        // After setText the caret is at the end; Left moves it between 1 and 2, so the accepted
        // '3' lands there and the text is 132.
        QTest::keyClick(&edit, Qt::Key_Left); // no character: the edit moves the caret
        QTest::keyClick(&edit, '3');
        EXPECT_EQ(edit.text(), "132") << type;
    }
}

TEST(EditDigital, FloatUsesTheLocalesSeparatorUnderAFullStopLocale)
{
    const QLocale saved;
    // The saved locale is put back before the check, so a failing expectation cannot leave the C
    // locale in place for later tests.
    QLocale::setDefault(QLocale::c());
    TEditDigital edit;
    edit.SetDigitalType(TEditDigital::deFloat);
    // Traced: '1' gives 1, ',' becomes the locale's full stop giving 1., '5' gives 1.5, and the
    // later '.' and ',' are both refused as a second separator.
    for (char k : {'1', ',', '5', '.', ','})
        TypeKey(edit, k);
    QLocale::setDefault(saved);
    EXPECT_EQ(edit.text(), "1.5");
}

struct RangeCase {
    TEditDigital::TDigitalType type;
    const char *before;
    bool selectAll;
    const char *keys;
    const char *after;
    const char *why;
};

TEST(EditDigital, RangeCheckAcceptsRefusesAndReplacesAFullSelection)
{
    using E = TEditDigital;
    // Each case checks against the inclusive range 0 to 100. The candidate is the text as it would
    // be after the key, with a full selection replaced. In the decimal "-5" case, '-' passes
    // unchecked and the candidate -5 for '5' is then refused.
    const RangeCase cases[] = {
        {E::deSerial, "10", false, "5", "10", "candidate 105 is above 100"},
        {E::deSerial, "10", false, "0", "100", "100 is inclusive"},
        {E::deSerial, "10", true, "5", "5", "whole text selected: candidate is 5"},
        {E::deSerial, "", false, "7", "7", "empty field"},
        {E::deDecimal, "", false, "-", "-", "the minus is never range-checked"},
        {E::deDecimal, "", false, "-5", "-", "candidate -5 is below 0"},
        {E::deSerial, "10", false, "\b", "1", "backspace is never range-checked"},
        {E::deHex, "FF", false, "F", "FFF", "hexadecimal text is never range-checked"},
        {E::deFloat, "99", false, ",", "99,", "the separator is never range-checked"},
        {E::deFloat, "100,", false, "50", "100,0", "100,5 is above, 100,0 is not"},
    };
    for (const auto &c : cases) {
        TEditDigital edit;
        edit.SetDigitalType(c.type);
        edit.SetControlOfRange(true);
        edit.SetMinValue(0);
        edit.SetMaxValue(100);
        edit.setText(c.before);
        if (c.selectAll)
            edit.selectAll();
        for (const char *k = c.keys; *k; ++k)
            TypeKey(edit, *k);
        EXPECT_EQ(edit.text(), QString::fromUtf8(c.after)) << c.why;
    }
}

TEST(EditDigital, CandidateThatIsNotANumberShowsTheConversionErrorAndKeepsTheText)
{
    QStringList box;
    // Takes what the edit reports through the exception reporter instead of a box, so the messages
    // can be compared in order.
    platform::ScopedExceptionReporter capture([&](const QString &m) { box << m; });
    for (bool selectAll : {false, true}) {
        TEditDigital edit;
        edit.SetDigitalType(TEditDigital::deFloat);
        edit.SetControlOfRange(true);
        edit.SetMaxValue(100);
        edit.setText("1");
        if (selectAll)
            edit.selectAll();
        // The candidate is 1e without a selection and e with one. Neither converts, so the error
        // is reported and the text is put back to 1.
        QTest::keyClick(&edit, 'e');
        EXPECT_EQ(edit.text(), "1") << "restored even when the selection had emptied the field";
    }
    EXPECT_EQ(box, QStringList({"'1e' is not a valid floating point value", "'e' is not a valid floating point value"}));

    TEditDigital edit;
    edit.SetDigitalType(TEditDigital::deFloat);
    edit.SetControlOfRange(true);
    QChar key('e');
    // Called directly rather than through a key event, KeyPress lets the conversion error reach
    // the caller, and the key has already been cleared by then.
    EXPECT_THROW(edit.KeyPress(key), platform::EConvertError);
    EXPECT_TRUE(key.isNull());
}

TEST(EditDigital, KeyDownSeesEveryKeyKeyPressOnlyAcceptedOnes)
{
    TEditDigital edit; // defaults: deSerial, no range check
    EXPECT_EQ(edit.DigitalType(), TEditDigital::deSerial);
    EXPECT_FALSE(edit.ControlOfRange());
    EXPECT_EQ(edit.MaxValue(), 0.0);
    EXPECT_EQ(edit.MinValue(), 0.0);

    QList<int> downs;
    QString pressed;
    // Records every key code the edit sees on key down, whether the key is accepted or not.
    edit.OnKeyDown = [&](int key, Qt::KeyboardModifiers) { downs << key; };
    edit.OnKeyPress = [&](QChar &key) {
        pressed += key;
        if (key == '9')
            key = QChar(); // a handler may still drop the character
    };
    // Traced: 1 is accepted and reaches OnKeyPress; x is refused by the serial filter before
    // OnKeyPress; Left and Shift carry no text; 9 reaches OnKeyPress, which clears it, so the text
    // stays 1.
    QTest::keyClick(&edit, '1');
    QTest::keyClick(&edit, 'x');
    QTest::keyClick(&edit, Qt::Key_Left);
    QTest::keyClick(&edit, Qt::Key_Shift);
    QTest::keyClick(&edit, '9');
    EXPECT_EQ(downs, QList<int>({Qt::Key_1, Qt::Key_X, Qt::Key_Left, Qt::Key_Shift, Qt::Key_9}));
    EXPECT_EQ(pressed, "19");
    EXPECT_EQ(edit.text(), "1");
}

} // namespace
