/*
 * Adds measuring-cycle commands, a composed ADC read and a flash layout table to the link. Each
 * command frames one request through Issue and gets back an acknowledgement or data. A composed
 * request saves the caller's OnReceiveExecuted and runs a chain of steps: every step puts in its
 * own handler and issues the next request, and the last step puts the caller's handler back and
 * hands over the combined result. The base class calls BeforeRequest and TransactionAbandoned,
 * which end the chain unless the request comes from a step itself. FlashAddress is one static
 * table for every instance, built from kDefaults or rebuilt from a device's layout record.
 */
#include "link/Vorezokv_6x6.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kCodeSaveData = 0x80;
constexpr uint8_t kCodeAnalogStart = 0x81;
constexpr uint8_t kCodeAnalogEnd = 0x83;
constexpr uint8_t kCodeStartFlowCalculation = 0x84;
constexpr uint8_t kCodeStartTermCalculation = 0x85;

constexpr int kPointerCount = 16;
constexpr uint8_t kPointerTableRead = 34;
constexpr uint8_t kBlockRead = 32;
constexpr int kTemperaturePointer = 6;
constexpr int kResistancePointer = 14;

// Default layout: `count` positions from `first`, the first holding `value`, each next `stride` on.
struct DefaultRow {
    int first;
    int count;
    uint32_t value;
    uint32_t stride;
};
// Each row fills count positions, each one stride above the last; {4, 6, 768, 512} gives positions
// 4..9 the values 768, 1280, 1792, 2304, 2816, 3328.
constexpr DefaultRow kDefaults[] = {
    {0, 1, 0, 0},           {1, 1, 1, 0},           {2, 1, 16, 0},          {3, 1, 256, 0},
    {4, 6, 768, 512},       {10, 7, 3840, 32},      {17, 1, 4096, 0},       {18, 1, 4224, 0},
    {19, 1, 4608, 0},       {20, 6, 5120, 512},     {26, 1, 8192, 0},       {27, 1, 8448, 0},
    {28, 1, 9472, 0},       {29, 1, 10496, 0},      {30, 1, 10752, 0},      {31, 6, 17424, 2376},
    {37, 6, 31680, 4488},   {43, 6, 58608, 4488},   {49, 6, 85536, 4488},   {55, 6, 112464, 4488},
    {61, 6, 139392, 4488},  {67, 6, 166320, 4488},  {73, 6, 193248, 4488},  {79, 6, 220176, 4488},
    {85, 6, 247104, 4488},  {91, 6, 272976, 1320},  {97, 6, 280896, 2376},  {103, 6, 295152, 2376},
    {109, 6, 309408, 2376}, {115, 6, 323664, 2376}, {121, 6, 337920, 2376}, {127, 6, 352176, 2376},
    {133, 6, 366432, 2376}, {139, 6, 380688, 2376}, {145, 6, 394944, 2376}, {151, 2, 409728, 4488},
    {153, 2, 418704, 2376}, {155, 1, 423456, 0},    {156, 1, 427936, 0},    {157, 8, 430312, 2376},
    {165, 8, 449320, 2376}, {173, 1, 468328, 0},    {174, 1, 476248, 0},
};

// SetFlashAddress: positions from `first` = base + field + j * stride.
struct LayoutRow {
    int field;
    int first;
    int count;
    uint32_t stride;
};
constexpr LayoutRow kLayout[] = {
    {0, 155, 1, 0},     {1, 31, 6, 2376},   {2, 37, 6, 4488},   {3, 43, 6, 4488},   {4, 49, 6, 4488},
    {5, 55, 6, 4488},   {6, 61, 6, 4488},   {7, 67, 6, 4488},   {8, 73, 6, 4488},   {9, 79, 6, 4488},
    {10, 85, 6, 4488},  {11, 157, 8, 2376}, {12, 151, 2, 4488}, {13, 156, 1, 0},    {14, 91, 6, 1320},
    {15, 97, 6, 2376},  {16, 103, 6, 2376}, {17, 109, 6, 2376}, {18, 115, 6, 2376}, {19, 121, 6, 2376},
    {20, 127, 6, 2376}, {21, 133, 6, 2376}, {22, 139, 6, 2376}, {23, 145, 6, 2376}, {24, 165, 8, 2376},
    {25, 153, 2, 2376},
};
constexpr int kBaseField = 26;
constexpr int kPosBase = 3;
constexpr int kPosErrorArea = 173;
constexpr int kPosEventArea = 174;
constexpr uint32_t kErrorAreaOffset = 1248;
constexpr uint32_t kEventAreaOffset = 8528;

} // namespace

TVorEzoKV_6x6::TFlashAddressTable TVorEzoKV_6x6::DefaultFlashAddress()
{
    // The table is value-initialised, so a position that no row names stays 0.
    TFlashAddressTable table{};
    for (const DefaultRow &row : kDefaults)
        for (int j = 0; j < row.count; ++j)
            table[static_cast<std::size_t>(row.first + j)] = row.value + row.stride * static_cast<uint32_t>(j);
    return table;
}

// Built during static initialisation, before any instance exists; every instance then reads and
// changes this one table.
TVorEzoKV_6x6::TFlashAddressTable TVorEzoKV_6x6::FlashAddress = TVorEzoKV_6x6::DefaultFlashAddress();

TVorEzoKV_6x6::TVorEzoKV_6x6(QObject *AOwner, platform::Clock &Clock) : TVorEzoKV(AOwner, Clock) {}

// ---- measuring-cycle commands -------------------------------------------------------------------

void TVorEzoKV_6x6::SaveData(uint8_t Mode)
{
    Issue(vorezo::CommandFrameU8(Addresses(), kCodeSaveData, Mode), vorezo::ReplyKind::Acknowledge);
}

void TVorEzoKV_6x6::AnalogStart(uint8_t Mode)
{
    Issue(vorezo::CommandFrameU8(Addresses(), kCodeAnalogStart, Mode), vorezo::ReplyKind::Acknowledge);
}

void TVorEzoKV_6x6::AnalogRead(uint16_t Address, uint8_t Count)
{
    Issue(vorezo::MemoryReadFrame(Addresses(), vorezo::MemorySpace::Analog, Address, Count), vorezo::ReplyKind::Data);
}

void TVorEzoKV_6x6::AnalogEnd()
{
    Issue(vorezo::CommandFrame(Addresses(), kCodeAnalogEnd), vorezo::ReplyKind::Acknowledge);
}

void TVorEzoKV_6x6::StartFlowCalculation(uint8_t Mode)
{
    Issue(vorezo::CommandFrameU8(Addresses(), kCodeStartFlowCalculation, Mode), vorezo::ReplyKind::Acknowledge);
}

void TVorEzoKV_6x6::StartTermCalculation()
{
    Issue(vorezo::CommandFrame(Addresses(), kCodeStartTermCalculation), vorezo::ReplyKind::Acknowledge);
}

// ---- composed requests --------------------------------------------------------------------------

void TVorEzoKV_6x6::BeginComposed(TReceiveExecutedEvent Step, const std::function<void()> &Request)
{
    // A chain that is already running gives back the caller's handler first; without this,
    // savedHandler_ would capture a step handler and the caller's handler would be lost.
    AbandonComposed();
    savedHandler_ = OnReceiveExecuted;
    composed_ = true;
    RunStep(std::move(Step), Request);
}

void TVorEzoKV_6x6::RunStep(TReceiveExecutedEvent Step, const std::function<void()> &Request)
{
    OnReceiveExecuted = std::move(Step);
    // This flag tells BeforeRequest that the request comes from the chain, so the chain must go
    // on.
    issuingStep_ = true;
    try {
        Request();
    } catch (...) {
        issuingStep_ = false;
        AbandonComposed();
        throw;
    }
    issuingStep_ = false;
}

void TVorEzoKV_6x6::FinishComposed()
{
    OnReceiveExecuted = std::move(savedHandler_);
    // Clears the saved handler explicitly, since the state of a moved-from std::function is
    // unspecified.
    savedHandler_ = nullptr;
    composed_ = false;
}

void TVorEzoKV_6x6::AbandonComposed()
{
    if (composed_)
        FinishComposed();
}

void TVorEzoKV_6x6::BeforeRequest()
{
    // A request of the caller's replaces the running sequence.
    if (!issuingStep_)
        AbandonComposed();
}

void TVorEzoKV_6x6::TransactionAbandoned()
{
    AbandonComposed();
}

// ---- GetADCData ---------------------------------------------------------------------------------

void TVorEzoKV_6x6::GetADCData()
{
    // The chain runs in this order: read the pointer table from flash, then the
    // StartTermCalculation acknowledgement, then the RAM block at pointer 6, then the RAM block at
    // pointer 14, and then the caller gets both blocks.
    BeginComposed([this](int16_t Length, char *Buffer) { AdcPointersRead(Length, Buffer); },
                  [this] { ReadFlashLarge(FlashAddress[PosPointerTable], kPointerTableRead); });
}

void TVorEzoKV_6x6::AdcPointersRead(int16_t Length, const char *Buffer)
{
    // A shorter reply than asked leaves the missing pointers 0 rather than stale.
    uint8_t table[2 * kPointerCount] = {};
    // Only 32 of the 34 bytes read fit the table. A 10-byte reply fills pointers 0..4 and leaves
    // the others at 0.
    std::memcpy(table, Buffer, std::clamp<int>(Length, 0, sizeof table));
    for (int i = 0; i < kPointerCount; ++i)
        adcPointers_[static_cast<std::size_t>(i)] = vorezo::GetU16(table + 2 * i);
    // The handler ignores the acknowledgement's content; only its arrival moves the chain on.
    RunStep([this](int16_t, char *) { AdcCycleStarted(); }, [this] { StartTermCalculation(); });
}

void TVorEzoKV_6x6::AdcCycleStarted()
{
    // Whatever the acknowledgement says, the blocks hold the module's latest values.
    RunStep([this](int16_t Length, char *Buffer) { AdcTemperaturesRead(Length, Buffer); },
            [this] { ReadRAM(adcPointers_[kTemperaturePointer], kBlockRead); });
}

void TVorEzoKV_6x6::AdcTemperaturesRead(int16_t Length, const char *Buffer)
{
    // Clearing the block first means a reply of 20 bytes leaves bytes 20..31 at 0 instead of
    // values from an earlier run.
    std::memset(adcResult_, 0, kBlockRead);
    std::memcpy(adcResult_, Buffer, std::clamp<int>(Length, 0, kBlockRead));
    RunStep([this](int16_t Length, char *Buffer) { AdcResistancesRead(Length, Buffer); },
            [this] { ReadRAM(adcPointers_[kResistancePointer], kBlockRead); });
}

void TVorEzoKV_6x6::AdcResistancesRead(int16_t Length, const char *Buffer)
{
    std::memset(adcResult_ + kBlockRead, 0, kBlockRead);
    std::memcpy(adcResult_ + kBlockRead, Buffer, std::clamp<int>(Length, 0, kBlockRead));
    // The caller's handler is restored before the call, so a request the caller makes from inside
    // it is treated as its own and not as a chain step.
    FinishComposed();
    if (OnReceiveExecuted) {
        // Copying the handler keeps the call valid if the caller reassigns OnReceiveExecuted while
        // it runs. The buffer holds the temperatures first, then the resistances.
        TReceiveExecutedEvent caller = OnReceiveExecuted;
        caller(AdcResultSize, reinterpret_cast<char *>(adcResult_));
    }
}

// ---- layout table ---------------------------------------------------------------------------------

void TVorEzoKV_6x6::SetFlashAddressDefault()
{
    FlashAddress = DefaultFlashAddress();
}

void TVorEzoKV_6x6::SetFlashAddress(const SDevQ24 *Layout)
{
    // Field 26 of the record is the base for every position; position 3 holds the base alone.
    const uint32_t base = Layout->Field[kBaseField];
    FlashAddress[kPosBase] = base;
    for (const LayoutRow &row : kLayout)
        for (int j = 0; j < row.count; ++j)
            FlashAddress[static_cast<std::size_t>(row.first + j)] =
                base + Layout->Field[row.field] + static_cast<uint32_t>(j) * row.stride;
    // The error and event areas sit at fixed offsets from the base, whatever the record's other
    // fields hold.
    FlashAddress[kPosErrorArea] = base + kErrorAreaOffset;
    FlashAddress[kPosEventArea] = base + kEventAreaOffset;
}
