#pragma once
// The calendar table of a device clock counted in seconds: the offset of the first day of each
// month from the start of a non-leap year. A user adds a day for dates after February in a leap
// year. Century and ShowCentury are switches for the user of the component; it reads neither.
#include <QObject>
#include <array>
#include <cstdint>

class TDateTimeR38 : public QObject {
    Q_OBJECT
public:
    explicit TDateTimeR38(QObject *owner = nullptr);

    // Seconds from 1 January 00:00 to the first day of month m (0 = January .. 11 = December).
    const std::array<uint32_t, 12> &MonthOffsets() const { return monthOffsets_; }
    uint32_t MonthOffset(int month) const { return monthOffsets_.at(month); }

    bool Century() const { return century_; }
    void SetCentury(bool century) { century_ = century; }
    bool ShowCentury() const { return showCentury_; }
    void SetShowCentury(bool showCentury) { showCentury_ = showCentury; }

private:
    std::array<uint32_t, 12> monthOffsets_{};
    bool century_ = false;
    bool showCentury_ = false;
};
