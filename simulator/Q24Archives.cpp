/*
 * Fills the simulated module's memory with contents a test can recognise. WriteArchives writes the
 * archive header and then, for every channel, the four rings, each one cleared to the erased value
 * and then filled with the newest records. FillServiceRecords writes address patterns into the
 * fixed large-flash areas and into the RAM records found through the module's pointer table. Ring
 * records encode their kind, channel and sequence number, so a record that is read back shows
 * where it came from.
 */
#include "simulator/Q24Archives.h"

#include "link/Linkframe.h"

namespace q24sim {

namespace archives {

std::uint32_t RecordsOf(Ring ring)
{
    return ring == Ring::HourLong || ring == Ring::HourShort ? kHourRecords : kDayRecords;
}

std::uint32_t RecordSizeOf(Ring ring) { return ring == Ring::HourLong || ring == Ring::DayLong ? 4 : 2; }

std::uint32_t RingAddress(Ring ring, std::size_t channel)
{
    const auto c = static_cast<std::uint32_t>(channel);
    switch (ring) {
    // Example: the hour-long ring of channel 1 starts at 31680 + 4488 = 36168; its 1080 four-byte
    // records take 4320 of those 4488 bytes.
    case Ring::HourLong: return 31680 + 4488 * c;
    case Ring::DayLong: return 280896 + 2376 * c;
    case Ring::HourShort: return 17424 + 2376 * c;
    case Ring::DayShort: return 272976 + 1320 * c;
    }
    return 0;
}

std::int32_t LongRecord(Ring ring, std::size_t channel, std::uint32_t n)
{
    const std::int32_t kind = ring == Ring::HourLong ? 1 : 2;
    // Example: hour long, channel 2, n 5 gives 10000000 + 2000000 + 5 = 12000005.
    return kind * 10000000 + static_cast<std::int32_t>(channel) * 1000000 + static_cast<std::int32_t>(n);
}

std::int16_t ShortRecord(Ring ring, std::size_t channel, std::uint32_t n)
{
    // Sequence numbers fit 12 bits in these tests' rings; the channel and kind above them.
    const int kind = ring == Ring::HourShort ? 0 : 1;
    // Example: day short, channel 3, n 4100 keeps 4100 & 0xFFF = 4 and gives (1<<14)|(3<<12)|4 =
    // 28676.
    return static_cast<std::int16_t>((kind << 14) | (static_cast<int>(channel) << 12) | static_cast<int>(n & 0xFFF));
}

} // namespace archives

using namespace archives;

std::uint8_t PatternByte(std::uint32_t address)
{
    // Never 0x00 or 0xFF, so a cleared or erased byte always differs from it.
    return static_cast<std::uint8_t>(1 + (address * 7 + (address >> 8)) % 253);
}

namespace {

void FillPattern(std::vector<std::uint8_t> &space, std::uint32_t address, std::uint32_t size)
{
    for (std::uint32_t i = 0; i < size; ++i)
        space[address + i] = PatternByte(address + i);
}

void WriteRing(ModuleMemory &memory, Ring ring, std::size_t channel, std::uint32_t written)
{
    const std::uint32_t records = RecordsOf(ring);
    const std::uint32_t size = RecordSizeOf(ring);
    std::uint8_t *base = memory.largeFlash.data() + RingAddress(ring, channel);
    // Erasing first leaves the slots no record has reached at 0xFF.
    std::fill(base, base + records * size, 0xFF);
    // Example: 1200 records written into a 1080-slot ring start at record 120; record 1080 wraps
    // to slot 0, overwriting record 0.
    const std::uint32_t first = written > records ? written - records : 0;
    for (std::uint32_t n = first; n < written; ++n) {
        std::uint8_t *slot = base + (n % records) * size;
        if (size == 4)
            vorezo::PutU32(slot, static_cast<std::uint32_t>(LongRecord(ring, channel, n)));
        else
            vorezo::PutU16(slot, static_cast<std::uint16_t>(ShortRecord(ring, channel, n)));
    }
}

} // namespace

void WriteArchives(ModuleMemory &memory, std::uint32_t nHour, std::uint32_t nDay)
{
    std::uint8_t *header = memory.largeFlash.data() + kHeader;
    vorezo::PutU32(header, 0x00524341); // not used by the program
    vorezo::PutU32(header + 4, nHour);
    vorezo::PutU32(header + 8, nDay);
    for (std::size_t c = 0; c < layout::kChannels; ++c) {
        WriteRing(memory, Ring::HourLong, c, nHour);
        WriteRing(memory, Ring::HourShort, c, nHour);
        WriteRing(memory, Ring::DayLong, c, nDay);
        WriteRing(memory, Ring::DayShort, c, nDay);
    }
}

void FillServiceRecords(ModuleMemory &memory)
{
    FillPattern(memory.largeFlash, kEditCounters, kEditCountersSize);
    FillPattern(memory.largeFlash, kDaySums, kDaySumsSize);
    FillPattern(memory.largeFlash, kAllSums, kAllSumsSize);
    FillPattern(memory.largeFlash, kErrorArea, kErrorAreaSize);
    FillPattern(memory.largeFlash, kEventArea, kEventAreaSize);
    for (const LiveRecord &r : kLiveRecords) {
        const std::uint32_t at = memory.Pointer(r.pointer);
        // Pointer 6 starts with the measuring cycle's temperatures: only what follows them.
        const std::uint32_t skip = r.pointer == layout::kTemperaturePointer ? 32 : 0;
        FillPattern(memory.ram, at + skip, r.size - skip);
    }
}

} // namespace q24sim
