#pragma once
// The records and events of the module's archives and service records (the requests themselves
// are members of TVorEzoKV_6x6, implemented in Vorezokv_6x6_archive.cpp).
//
// Records are byte images of the module's memory, little-endian, with accessors for the fields
// this program knows; records whose layout it does not know are passed through by size only.
// Event pointers point into records the component keeps until the next request of the same kind
// (indexed records: of the same kind and index).
#include "link/Linkframe.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

// The module's 17 RAM pointers of its live records.
struct SPointerRAM {
    static constexpr int Count = 17;
    uint8_t Bytes[2 * Count];
    uint16_t Pointer(int i) const { return vorezo::GetU16(Bytes + 2 * i); }
};
static_assert(sizeof(SPointerRAM) == 34);

// Archive header: the second value counts the hourly records written, the third the daily ones.
struct SArhives {
    uint8_t Bytes[12];
    uint32_t First() const { return vorezo::GetU32(Bytes); }
    uint32_t NHour() const { return vorezo::GetU32(Bytes + 4); }
    uint32_t NDay() const { return vorezo::GetU32(Bytes + 8); }
};
static_assert(sizeof(SArhives) == 12);

// Head words of the error and event areas (8, 6 or 1 of them are filled, by the request).
struct SHead {
    uint8_t Bytes[16];
    uint16_t Word(int i) const { return vorezo::GetU16(Bytes + 2 * i); }
};
static_assert(sizeof(SHead) == 16);

// One error record: two 32-bit values. Requests deliver blocks of 16.
struct SErrorRecord {
    uint8_t Bytes[8];
    uint32_t First() const { return vorezo::GetU32(Bytes); }
    uint32_t Second() const { return vorezo::GetU32(Bytes + 4); }
};
static_assert(sizeof(SErrorRecord) == 8);

// One event record: four single bytes, then three 32-bit values. Requests deliver 16 of them.
struct SEventRecord {
    uint8_t Bytes[16];
    uint8_t Byte(int i) const { return Bytes[i]; }
    uint32_t Value(int i) const { return vorezo::GetU32(Bytes + 4 + 4 * i); }
};
static_assert(sizeof(SEventRecord) == 16);

// Records passed through by size.
struct SDeviceFlagsDWord { uint8_t Bytes[24]; };
struct UModuleSumHoure { uint8_t Bytes[248]; };
struct SLastMeasure { uint8_t Bytes[152]; };
struct SAllSumm { uint8_t Bytes[560]; };
struct S6x6FlagsByte { uint8_t Bytes[14]; };
struct SStopTimeHour { uint8_t Bytes[16]; };

using TPointerRAMEvent = std::function<void(SPointerRAM *PointerRAM)>;
using TDeviceFDWEvent = std::function<void(SDeviceFlagsDWord *DeviceFDW)>;
using TModuleSumHoureEvent = std::function<void(UModuleSumHoure *ModuleSumHoure)>;
using TLastEvent = std::function<void(SLastMeasure *Last)>;
using TAllSummEvent = std::function<void(SAllSumm *AllSumm)>;
using TStopTimeHourEvent = std::function<void(void *StopTimeHour)>;
using TArhivesEvent = std::function<void(SArhives *Arhives)>;
using TArhivesLongEvent = std::function<void(int cout, int32_t *Arrray)>;
using TArhivesShortEvent = std::function<void(int cout, int16_t *Arrray)>;
using TCharEvent = std::function<void(char Data)>;
using THeadEvent = std::function<void(SHead *H1)>;
using TErrorRecordEvent = std::function<void(SErrorRecord *Err1)>;
using TFB6x6Event = std::function<void(S6x6FlagsByte *pFB6x6)>;
using TEventRecordEvent = std::function<void(SEventRecord *Edit)>;
// The progress control: receives the number of archive records still to be read, as text.
using TProgressText = std::function<void(const QString &Text)>;

namespace archive {

// Ring geometry: records per ring and bytes per record.
inline constexpr uint32_t kHourRecords = 1080;
inline constexpr uint32_t kDayRecords = 550;
inline constexpr uint32_t kLongRecord = 4;
inline constexpr uint32_t kShortRecord = 2;
inline constexpr int kResultRecords = 2000; // capacity of each result array
inline constexpr uint32_t kPieceBytes = 160;

// Areas and their sub-blocks.
inline constexpr int kPosEditCounters = 26;
inline constexpr int kPosDaySums = 27;
inline constexpr int kPosAllSums = 28;
inline constexpr int kPosArchiveHeader = 29;
inline constexpr int kPosErrorArea = 173;
inline constexpr int kPosEventArea = 174;
inline constexpr int kErrorH6Count = 8;   // head records of GetErrorH6
inline constexpr int kErr1Blocks = 8;     // blocks of GetErr1
inline constexpr int kErr6Channels = 6;
inline constexpr int kErr6Blocks = 6;
inline constexpr int kEventChannels = 6;
inline constexpr int kErrorRecordsPerBlock = 16;
inline constexpr int kEventRecordsPerChannel = 16;
inline constexpr uint32_t kErrorH6Offset = 1040;
inline constexpr uint32_t kErr6Offset = 1136;

// Where a ring read starts and how many records lie before and after the ring end.
struct RingPlan {
    uint32_t startOffset = 0; // bytes from the ring start
    uint32_t firstSegment = 0;
    uint32_t secondSegment = 0;
};
// The plan for reading Count records (0: all) from sequence number From of a ring of
// `records` records of `size` bytes of which N have been written.
RingPlan PlanRing(uint32_t records, uint32_t size, uint32_t N, uint32_t From, int Count);

} // namespace archive

// What the archive requests keep between and during their sequences.
struct TArchiveState {
    SPointerRAM pointerRAM{};
    SDeviceFlagsDWord deviceFDW{};
    S6x6FlagsByte fb6x6{};
    SLastMeasure last{};
    UModuleSumHoure moduleSumHoure{};
    SStopTimeHour stopTimeHour{};
    SAllSumm allSumm{};
    SArhives arhives{};
    SHead errorH1{};
    std::array<SHead, archive::kErrorH6Count> errorH6{};
    std::array<std::array<SErrorRecord, archive::kErrorRecordsPerBlock>, archive::kErr1Blocks> err1{};
    std::array<std::array<std::array<SErrorRecord, archive::kErrorRecordsPerBlock>, archive::kErr6Blocks>,
               archive::kErr6Channels>
        err6{};
    std::array<SHead, archive::kEventChannels> editH1{};
    std::array<std::array<SEventRecord, archive::kEventRecordsPerChannel>, archive::kEventChannels> edit{};
    std::array<int32_t, archive::kResultRecords> longRecords{};
    std::array<int16_t, archive::kResultRecords> shortRecords{};

    // The running sequence: its transfers, the bytes read so far, and what to do at the end.
    struct Transfer {
        enum Kind { FlashRead, RamRead, FlashWrite } kind;
        uint32_t address;
        uint8_t count;
    };
    std::vector<Transfer> plan;
    std::size_t step = 0;
    std::vector<uint8_t> received;
    uint8_t lastAcknowledge = 0;
    std::function<void()> finish;
    unsigned sequence = 0; // tells a sequence apart from one started by its own event

    // The running ring read.
    struct Ring {
        uint32_t base = 0;
        uint32_t offset = 0;
        uint32_t recordSize = 4;
        uint32_t firstSegment = 0;
        uint32_t secondSegment = 0;
        int received = 0;
        bool isLong = true;
        std::function<void()> report;
    } ring;
};
