#include "components/Editdigital.h"
#include "platform/Conversions.h"
#include "platform/ExceptionBox.h"

#include <QKeyEvent>

namespace {

constexpr char16_t Backspace = 8;

bool IsDigit(QChar c) { return c >= '0' && c <= '9'; }

} // namespace

TEditDigital::TEditDigital(QWidget *owner) : QLineEdit(owner) {}

bool TEditDigital::IsAllowed(QChar key) const
{
    // Only codes from backspace to 'f' can ever be accepted: this keeps out control characters,
    // letters after 'f' and everything beyond ASCII whatever the format.
    if (key.unicode() < Backspace || key.unicode() > 'f')
        return false;
    if (key == QChar(Backspace) || IsDigit(key))
        return true;
    switch (digitalType_) {
    case deSerial:
        return false;
    case deDecimal:
        return key == '-' && text().isEmpty();
    case deHex:
        return (key >= 'a' && key <= 'f') || (key >= 'A' && key <= 'F');
    case deFloat: {
        const QChar separator = platform::DecimalSeparator();
        if (key == separator)
            return !text().contains(separator);
        return key == '-' || key == 'e' || key == 'E';
    }
    }
    return false;
}

void TEditDigital::CheckRange(QChar &key)
{
    const QString savedText = text();
    QString candidate = savedText;
    if (savedText.size() == selectedText().size()) {
        // The whole text is selected (or there is none): the key replaces it.
        clear();
        candidate.clear();
    }
    candidate += key;
    double value = 0;
    try {
        value = platform::StrToFloat(candidate);
    } catch (...) {
        key = QChar();
        setText(savedText);
        throw;
    }
    if (value < minValue_ || !(value <= maxValue_)) {
        key = QChar();
        setText(savedText);
    }
}

void TEditDigital::KeyPress(QChar &key)
{
    if (digitalType_ == deFloat && (key == '.' || key == ','))
        key = platform::DecimalSeparator();
    if (!IsAllowed(key)) {
        key = QChar();
        return;
    }
    if (key != QChar(Backspace) && key != platform::DecimalSeparator() && key != '-' && controlOfRange_
        && digitalType_ != deHex)
        CheckRange(key);
}

void TEditDigital::keyPressEvent(QKeyEvent *event)
{
    platform::RunGuarded([&] {
        if (OnKeyDown)
            OnKeyDown(event->key(), event->modifiers());
        // Backspace is a character key of its own, whatever text the platform attaches to it.
        const QString typed = event->key() == Qt::Key_Backspace ? QString(QChar(Backspace)) : event->text();
        if (typed.size() != 1) { // no character (cursor keys, ...) or an input-method sequence
            QLineEdit::keyPressEvent(event);
            return;
        }
        QChar key = typed.front();
        try {
            KeyPress(key);
        } catch (...) {
            event->accept(); // the refused key must not travel on to the parent
            throw;
        }
        if (!key.isNull() && OnKeyPress)
            OnKeyPress(key);
        if (key.isNull()) {
            event->accept();
            return;
        }
        if (key == typed.front()) {
            QLineEdit::keyPressEvent(event);
            return;
        }
        // A replaced character (a full stop typed for the decimal comma) is inserted as text only.
        QKeyEvent changed(event->type(), Qt::Key_unknown, event->modifiers(), QString(key), event->isAutoRepeat(),
                          static_cast<ushort>(event->count()));
        QLineEdit::keyPressEvent(&changed);
        event->setAccepted(changed.isAccepted());
    });
}
