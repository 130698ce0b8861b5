// The simulated module's archives: rings as the module leaves them after N records, the header,
// and the service areas filled with patterns that a clear or an erase can never look like.
#include "simulator/Q24Archives.h"
#include "link/Linkframe.h"

#include <gtest/gtest.h>

using namespace q24sim;
using namespace q24sim::archives;

TEST(SimulatedArchives, RingsHoldTheNewestRecordsAtTheirSlots)
{
    ModuleMemory memory;
    WriteArchives(memory, 2500, 300);
    const std::uint8_t *header = memory.largeFlash.data() + kHeader;
    EXPECT_EQ(vorezo::GetU32(header + 4), 2500u);
    EXPECT_EQ(vorezo::GetU32(header + 8), 300u);

    const std::uint8_t *hour = memory.largeFlash.data() + RingAddress(Ring::HourLong, 2);
    // Slot 340 is where record 2500 will go: it holds the oldest one kept, record 1420.
    EXPECT_EQ(static_cast<std::int32_t>(vorezo::GetU32(hour + 340 * 4)), LongRecord(Ring::HourLong, 2, 1420));
    EXPECT_EQ(static_cast<std::int32_t>(vorezo::GetU32(hour + 339 * 4)), LongRecord(Ring::HourLong, 2, 2499));
    EXPECT_EQ(static_cast<std::int32_t>(vorezo::GetU32(hour + 1079 * 4)), LongRecord(Ring::HourLong, 2, 2159));

    // The daily ring has not wrapped: slots past record 299 are still erased.
    const std::uint8_t *day = memory.largeFlash.data() + RingAddress(Ring::DayShort, 5);
    EXPECT_EQ(static_cast<std::int16_t>(vorezo::GetU16(day + 299 * 2)), ShortRecord(Ring::DayShort, 5, 299));
    EXPECT_EQ(vorezo::GetU16(day + 300 * 2), 0xFFFF);

    // Rings of different channels and kinds never overlap, and every value is distinct.
    EXPECT_NE(LongRecord(Ring::HourLong, 0, 5), LongRecord(Ring::DayLong, 0, 5));
    EXPECT_NE(ShortRecord(Ring::HourShort, 1, 5), ShortRecord(Ring::HourShort, 2, 5));
    for (Ring ring : {Ring::HourLong, Ring::DayLong, Ring::HourShort, Ring::DayShort})
        for (std::size_t c = 0; c + 1 < layout::kChannels; ++c)
            EXPECT_LE(RingAddress(ring, c) + RecordsOf(ring) * RecordSizeOf(ring), RingAddress(ring, c + 1));
}

TEST(SimulatedArchives, ServiceAreasCarryAPatternAndTheCycleIsKept)
{
    ModuleMemory memory;
    const std::vector<std::uint8_t> cycleBefore(memory.ram.begin() + memory.Pointer(6),
                                                memory.ram.begin() + memory.Pointer(6) + 32);
    FillServiceRecords(memory);
    for (std::uint32_t a : {kEditCounters, kDaySums + 327, kAllSums + 559, kErrorArea + 1040, kEventArea + 16})
        EXPECT_EQ(memory.largeFlash[a], PatternByte(a)) << a;
    for (std::uint32_t a = 0; a < 4096; ++a) {
        ASSERT_NE(PatternByte(a), 0x00);
        ASSERT_NE(PatternByte(a), 0xFF);
    }
    const std::uint32_t last = memory.Pointer(6);
    EXPECT_EQ(std::vector<std::uint8_t>(memory.ram.begin() + last, memory.ram.begin() + last + 32), cycleBefore);
    EXPECT_EQ(memory.ram[last + 32], PatternByte(last + 32));
    EXPECT_EQ(memory.ram[memory.Pointer(10) + 247], PatternByte(memory.Pointer(10) + 247));
}
