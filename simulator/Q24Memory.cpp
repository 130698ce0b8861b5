/*
 * Builds the simulated module's memory: three byte vectors for RAM, flash and large flash, plus
 * typed helpers that read and write fixed offsets within them as little blocks of 16-bit, 32-bit
 * and float fields. Coefficients, reference points and measuring-cycle results are all derived
 * from one thermometer curve in ResistanceAt, so the stored data agree with each other. The
 * constructor fills every area through FillDefaults. That order matters, because the pointer table
 * must exist before StoreCycle looks up where the cycle goes, and the coefficients must be set
 * before the reference block and the cycle are computed from them.
 */
#include "simulator/Q24Memory.h"
#include "simulator/Q24Archives.h"

#include "link/Linkframe.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace q24sim {

namespace {

constexpr double kNominalA = 0.00397;
constexpr double kNominalB = -5.775e-7;

constexpr std::size_t kModuleCountOffset = 35;
constexpr std::size_t kRecordBase = 36;
constexpr std::size_t kRecordSize = 50;
constexpr std::size_t kMaxRegularRecords = 6;
constexpr std::size_t kVariantOffset = 16;
constexpr std::size_t kChannelMapOffset = 31;
constexpr std::size_t kSixChannelRecord = 336;
constexpr std::size_t kSixChannelMap = 362;
constexpr std::uint16_t kSixChannelVariant = 11;

// Copies the float's bit pattern into a 32-bit word with memcpy, which is well defined where a
// pointer cast would not be, and stores it with the link's 32-bit writer so floats share the byte
// order of every other field.
void PutFloat(std::uint8_t *out, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    vorezo::PutU32(out, bits);
}

float GetFloat(const std::uint8_t *in)
{
    const std::uint32_t bits = vorezo::GetU32(in);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Thermometers of 1000 ohm close to, but not exactly at, the nominal curve.
constexpr Coefficients kDefaultCoefficients[layout::kChannels] = {
    {10.00124f, 10.01215f, 9.98731f}, {9.99873f, 10.00432f, 10.02118f}, {10.00311f, 9.99526f, 9.99104f},
    {9.99652f, 10.00871f, 10.00563f}, {10.00047f, 9.98893f, 10.01287f}, {10.00218f, 10.00154f, 9.99471f},
};

} // namespace

double ResistanceAt(const Coefficients &c, double t)
{
    // Scaled coefficients multiply the nominal curve. For example, r0 = a = b = 10 at t = 100
    // gives 100 × (10 + 3.97 − 0.05775) = 1391.225 ohm, and at t = 0 it gives exactly 1000 ohm.
    return 100.0 * (double(c.r0) + double(c.a) * kNominalA * t + double(c.b) * kNominalB * t * t);
}

MeasuringCycle CycleAt(const std::array<Coefficients, layout::kChannels> &coefficients, double t)
{
    MeasuringCycle cycle;
    for (std::size_t k = 0; k < layout::kChannels; ++k) {
        cycle.temperature[k] = static_cast<float>(t);
        // Codes count 0.0001 ohm, so 1000 ohm becomes 10,000,000. Only the six thermometer slots
        // are filled; slots 7 and 8 keep their zero initial values.
        cycle.code[k] = static_cast<std::uint32_t>(std::llround(ResistanceAt(coefficients[k], t) / 0.0001));
    }
    return cycle;
}

std::array<std::uint8_t, layout::kReferenceBlockSize>
ReferenceBlockOf(const std::array<float, 3> &temperatures, const std::array<std::array<float, 6>, 3> &resistances)
{
    std::array<std::uint8_t, layout::kReferenceBlockSize> block{};
    // Each of the three points takes 32 bytes: a zero 32-bit word, the temperature at +4 and six
    // resistances at +8 to +31. That makes 3 × 32 = 96 bytes, exactly kReferenceBlockSize.
    for (std::size_t p = 0; p < 3; ++p) {
        std::uint8_t *point = block.data() + 32 * p;
        vorezo::PutU32(point, 0);
        PutFloat(point + 4, temperatures[p]);
        for (std::size_t k = 0; k < 6; ++k)
            PutFloat(point + 8 + 4 * k, resistances[p][k]);
    }
    return block;
}

// RAM starts zeroed, while both flash areas start at 0xFF, the erased state, so unwritten flash
// reads as erased.
ModuleMemory::ModuleMemory() : ram(kRamSize, 0), flash(kFlashSize, 0xFF), largeFlash(kLargeFlashSize, 0xFF)
{
    FillDefaults();
}

void ModuleMemory::Read(std::span<const std::uint8_t> space, std::uint32_t address, std::span<std::uint8_t> out) const
{
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The sum is widened to 64 bits so that an address near 0xFFFFFFFF cannot wrap back into
        // range. Bytes past the end read as 0xFF one by one, so a read straddling the end gets
        // real bytes followed by fill bytes.
        const std::uint64_t at = std::uint64_t(address) + i;
        out[i] = at < space.size() ? space[at] : 0xFF;
    }
}

bool ModuleMemory::Write(std::span<std::uint8_t> space, std::uint32_t address, std::span<const std::uint8_t> data)
{
    // A write is all or nothing. In the 0x10000-byte RAM, 2 bytes at 0xFFFF reach 0x10001, so the
    // write fails and nothing is stored.
    if (std::uint64_t(address) + data.size() > space.size())
        return false;
    std::copy(data.begin(), data.end(), space.begin() + address);
    return true;
}

void ModuleMemory::SetInstalledCount(std::uint8_t count)
{
    largeFlash[layout::kInstalledCount] = count;
}

std::uint8_t ModuleMemory::InstalledCount() const
{
    return largeFlash[layout::kInstalledCount];
}

void ModuleMemory::SetSubModuleTable(std::span<const std::uint8_t, layout::kSubModuleTableSize> table)
{
    std::copy(table.begin(), table.end(), ram.begin() + layout::kSubModuleTable);
}

void ModuleMemory::SetSubModules(std::span<const SubModule> regular, bool sixChannel,
                                 std::array<std::uint8_t, 6> sixChannelMap)
{
    std::array<std::uint8_t, layout::kSubModuleTableSize> t{};
    // Regular records beyond six are ignored. The count byte holds the clamped number.
    const std::size_t count = std::min(regular.size(), kMaxRegularRecords);
    t[kModuleCountOffset] = static_cast<std::uint8_t>(count);
    // All six record slots are written, and the slots past `count` get a default SubModule
    // (variant 0, channels 0xFF). This clears any record left by an earlier table.
    for (std::size_t i = 0; i < kMaxRegularRecords; ++i) {
        // Record i starts at 36 + 50·i, so the six regular records fill bytes 36 to 335 and the
        // six-channel record follows at 336.
        std::uint8_t *record = t.data() + kRecordBase + kRecordSize * i;
        const SubModule m = i < count ? regular[i] : SubModule{};
        vorezo::PutU16(record + kVariantOffset, m.variant);
        std::copy(m.channels.begin(), m.channels.end(), record + kChannelMapOffset);
    }
    vorezo::PutU16(t.data() + kSixChannelRecord + kVariantOffset, sixChannel ? kSixChannelVariant : 0);
    std::copy(sixChannelMap.begin(), sixChannelMap.end(), t.begin() + kSixChannelMap);
    SetSubModuleTable(t);
}

std::array<std::uint8_t, layout::kSubModuleTableSize> ModuleMemory::SubModuleTable() const
{
    std::array<std::uint8_t, layout::kSubModuleTableSize> t;
    std::copy_n(ram.begin() + layout::kSubModuleTable, t.size(), t.begin());
    return t;
}

void ModuleMemory::SetCoefficients(std::size_t channel, const Coefficients &c)
{
    // A channel's coefficient block sits at 5120 + 512·channel + 24; for channel 2 that is 6168.
    // The three floats lie at +10, +14 and +18 and end at +22, the block's full size.
    std::uint8_t *block =
        ram.data() + layout::kChannelRecords + layout::kChannelStride * channel + layout::kCoefficientOffset;
    PutFloat(block + 10, c.r0);
    PutFloat(block + 14, c.a);
    PutFloat(block + 18, c.b);
}

Coefficients ModuleMemory::CoefficientsOf(std::size_t channel) const
{
    const std::uint8_t *block =
        ram.data() + layout::kChannelRecords + layout::kChannelStride * channel + layout::kCoefficientOffset;
    return {GetFloat(block + 10), GetFloat(block + 14), GetFloat(block + 18)};
}

void ModuleMemory::SetReferenceBlock(std::span<const std::uint8_t, layout::kReferenceBlockSize> block)
{
    std::copy(block.begin(), block.end(), largeFlash.begin() + layout::kReferenceBlock);
}

std::array<std::uint8_t, layout::kReferenceBlockSize> ModuleMemory::ReferenceBlock() const
{
    std::array<std::uint8_t, layout::kReferenceBlockSize> b;
    std::copy_n(largeFlash.begin() + layout::kReferenceBlock, b.size(), b.begin());
    return b;
}

std::uint16_t ModuleMemory::Pointer(int index) const
{
    // Pointer `index` is stored as 16 bits at large-flash offset 16 + 2·index; pointer 6 is at 28.
    // Its value is a RAM address.
    return vorezo::GetU16(largeFlash.data() + layout::kPointerTable + 2 * index);
}

void ModuleMemory::SetPointer(int index, std::uint16_t ramAddress)
{
    vorezo::PutU16(largeFlash.data() + layout::kPointerTable + 2 * index, ramAddress);
}

void ModuleMemory::StoreCycle(const MeasuringCycle &cycle)
{
    // The two destinations come from the pointer table, so moving a pointer moves where cycles
    // land. Each block is 8 slots × 4 bytes = 32 bytes.
    std::uint8_t *f = ram.data() + Pointer(layout::kTemperaturePointer);
    std::uint8_t *ul = ram.data() + Pointer(layout::kResistancePointer);
    for (std::size_t k = 0; k < layout::kCycleSlots; ++k) {
        PutFloat(f + 4 * k, cycle.temperature[k]);
        vorezo::PutU32(ul + 4 * k, cycle.code[k]);
    }
}

void ModuleMemory::FillDefaults()
{
    // Live records lie below the sub-module table, one 256-byte slot per pointer.
    for (std::size_t i = 0; i < layout::kPointerCount; ++i)
        SetPointer(static_cast<int>(i), static_cast<std::uint16_t>(0x100 + 0x100 * i));
    // Six installed channels, matching the two three-channel sub-modules below.
    SetInstalledCount(6);

    // Two regular sub-modules of three channels each, and an unwired six-channel slot.
    const SubModule regular[] = {{3, {0, 1, 2}}, {6, {3, 4, 5}}};
    SetSubModules(regular, false, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});

    // The defaults are kept locally because the reference points and the first cycle below are
    // computed from these same values.
    std::array<Coefficients, layout::kChannels> coefficients;
    for (std::size_t k = 0; k < layout::kChannels; ++k) {
        coefficients[k] = kDefaultCoefficients[k];
        SetCoefficients(k, coefficients[k]);
    }

    // Three stored reference points, one in each temperature band the program tells apart.
    const std::array<float, 3> temperatures{0.01f, 70.0f, 150.0f};
    std::array<std::array<float, 6>, 3> resistances{};
    for (std::size_t p = 0; p < 3; ++p)
        for (std::size_t k = 0; k < 6; ++k)
            resistances[p][k] = static_cast<float>(ResistanceAt(coefficients[k], temperatures[p]));
    SetReferenceBlock(ReferenceBlockOf(temperatures, resistances));

    // The initial cycle is a 20-degree bath, written at the pointers set above.
    StoreCycle(CycleAt(coefficients, 20.0));

    // Archives and service records: an hourly ring that has wrapped, a daily one that has not.
    WriteArchives(*this, 2500, 300);
    FillServiceRecords(*this);
}

} // namespace q24sim
