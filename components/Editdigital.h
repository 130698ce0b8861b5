#pragma once
// TEditDigital: a single-line edit that filters typed characters by a number format and, when
// asked, refuses a digit that would take the value out of [MinValue, MaxValue].
//
// Only typed characters are filtered; pasting and setText() are not. Keys without a character
// (cursor keys, Delete, Home, ...) pass unfiltered. Events, in the order they are raised:
//   OnKeyDown  - every key press, before any filtering;
//   OnKeyPress - only characters the field accepts, just before the character is inserted;
//                the handler may change the character or set it to the null character to drop it.
// GUI thread only.
#include <QLineEdit>
#include <functional>

class TEditDigital : public QLineEdit {
    Q_OBJECT
public:
    enum TDigitalType {
        deSerial,  // digits only
        deDecimal, // digits and a leading minus
        deHex,     // hexadecimal digits
        deFloat,   // digits, the locale's decimal separator, minus, exponent letters
    };
    Q_ENUM(TDigitalType)

    explicit TEditDigital(QWidget *owner = nullptr);

    TDigitalType DigitalType() const { return digitalType_; }
    void SetDigitalType(TDigitalType value) { digitalType_ = value; }
    bool ControlOfRange() const { return controlOfRange_; }
    void SetControlOfRange(bool value) { controlOfRange_ = value; }
    double MaxValue() const { return maxValue_; }
    void SetMaxValue(double value) { maxValue_ = value; }
    double MinValue() const { return minValue_; }
    void SetMinValue(double value) { minValue_ = value; }

    // The filter for one typed character: `key` is set to the null character when refused.
    // With the range check on, a candidate that is not a number raises platform::EConvertError
    // (the key is refused and the text restored first).
    void KeyPress(QChar &key);

    std::function<void(int key, Qt::KeyboardModifiers modifiers)> OnKeyDown;
    std::function<void(QChar &key)> OnKeyPress;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool IsAllowed(QChar key) const;
    void CheckRange(QChar &key);

    TDigitalType digitalType_ = deSerial;
    bool controlOfRange_ = false;
    double maxValue_ = 0;
    double minValue_ = 0;
};
