#pragma once
// The simulated module's archives and service records: the archive header and the hourly and
// daily rings of every channel, the total and daily sums, the edit counters, the error and event
// areas, and the live records behind the RAM pointer table. Contents are made to be recognised:
// ring records carry their channel and sequence number, other areas a pattern of their address,
// so a test can tell which bytes were read, in which order, and which were cleared.
#include "simulator/Q24Memory.h"

#include <cstdint>

namespace q24sim {

namespace archives {
// Large-flash areas of the default layout.
constexpr std::uint32_t kEditCounters = 8192;  // 28 bytes
constexpr std::uint32_t kDaySums = 8448;       // 328 bytes
constexpr std::uint32_t kAllSums = 9472;       // 560 bytes
constexpr std::uint32_t kHeader = 10496;       // 12 bytes: unused, N hour, N day
constexpr std::uint32_t kErrorArea = 468328;
constexpr std::uint32_t kEventArea = 476248;
constexpr std::uint32_t kEditCountersSize = 28;
constexpr std::uint32_t kDaySumsSize = 328;
constexpr std::uint32_t kAllSumsSize = 560;
constexpr std::uint32_t kErrorAreaSize = 1136 + 6 * 768;
constexpr std::uint32_t kEventAreaSize = 16 + 6 * 256;

// Rings: records per ring and bytes per record.
enum class Ring { HourLong, DayLong, HourShort, DayShort };
constexpr std::uint32_t kHourRecords = 1080;
constexpr std::uint32_t kDayRecords = 550;
std::uint32_t RecordsOf(Ring ring);
std::uint32_t RecordSizeOf(Ring ring);
// Where the module keeps the ring of a channel (0..5): inside the channel groups of the layout
// table (hour long at positions 37.., day long 97.., hour short 31.., day short 91..).
std::uint32_t RingAddress(Ring ring, std::size_t channel);
// The record with sequence number n of a channel's ring.
std::int32_t LongRecord(Ring ring, std::size_t channel, std::uint32_t n);
std::int16_t ShortRecord(Ring ring, std::size_t channel, std::uint32_t n);

// Live records behind the pointer table: pointer index and size.
struct LiveRecord {
    int pointer;
    std::uint32_t size;
};
constexpr LiveRecord kLiveRecords[] = {{2, 24}, {3, 16}, {6, 152}, {10, 248}, {16, 16}};
} // namespace archives

// Writes the header with N hour and N day and every ring as that many records would leave it:
// slot n mod R holds record n for the newest R records; slots never written stay erased.
void WriteArchives(ModuleMemory &memory, std::uint32_t nHour, std::uint32_t nDay);
// Fills the sums, edit counters, error and event areas and the live records with their patterns
// (the measuring cycle at pointer 6 is left as it is).
void FillServiceRecords(ModuleMemory &memory);
// The pattern byte of an address in an area.
std::uint8_t PatternByte(std::uint32_t address);

} // namespace q24sim
