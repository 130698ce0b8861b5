// Month-start offsets of a non-leap year and the two century switches.
#include "components/Datetimer38.h"

#include <gtest/gtest.h>

TEST(DateTimeR38, MonthTableAndSwitchDefaults)
{
    const TDateTimeR38 clock;
    const std::array<uint32_t, 12> expected = {0,        2678400,  5097600,  7776000,  10368000, 13046400,
                                               15638400, 18316800, 20995200, 23587200, 26265600, 28857600};
    EXPECT_EQ(clock.MonthOffsets(), expected);
    EXPECT_EQ(clock.MonthOffset(11), 28857600u);
    EXPECT_FALSE(clock.Century());
    EXPECT_FALSE(clock.ShowCentury());
}
