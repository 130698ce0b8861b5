/*
 * Fills the month offset table once, at construction, from the month lengths of a non-leap year.
 */
#include "components/Datetimer38.h"

namespace {
constexpr uint32_t kSecondsPerDay = 86400;
constexpr std::array<uint32_t, 12> kDaysInMonth = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
} // namespace

TDateTimeR38::TDateTimeR38(QObject *owner) : QObject(owner)
{
    uint32_t daysBefore = 0;
    for (size_t month = 0; month < monthOffsets_.size(); ++month) {
        // Running sum of earlier months in seconds; March gets (31 + 28) * 86400 = 5097600.
        monthOffsets_[month] = daysBefore * kSecondsPerDay;
        daysBefore += kDaysInMonth[month];
    }
}
