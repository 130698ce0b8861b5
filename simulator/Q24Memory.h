#pragma once
// The simulated module's memory: RAM and flash with 16-bit addresses, the large flash with 32-bit
// addresses, and the fixed places where the program finds the module's data (installed count,
// sub-module table, coefficient blocks, reference block, pointer table, measuring-cycle results).
// Plain data: not thread-safe by itself (SimulatedModule guards it).
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace q24sim {

// Addresses of the module's data in its default layout.
namespace layout {
constexpr std::uint32_t kInstalledCount = 289;   // large flash, 1 byte
constexpr std::uint32_t kPointerTable = 16;      // large flash, 17 pointers of 16 bits
constexpr std::uint32_t kReferenceBlock = 4708;  // large flash, 96 bytes
constexpr std::uint32_t kSubModuleTable = 4608;  // RAM, 392 bytes
constexpr std::uint32_t kChannelRecords = 5120;  // RAM, one record of 512 bytes per channel
constexpr std::uint32_t kChannelStride = 512;
constexpr std::uint32_t kCoefficientOffset = 24; // coefficient block inside a channel record
constexpr std::size_t kSubModuleTableSize = 392;
constexpr std::size_t kCoefficientBlockSize = 22;
constexpr std::size_t kReferenceBlockSize = 96;
constexpr std::size_t kPointerCount = 17;
constexpr int kTemperaturePointer = 6;           // pointer to the 8 temperatures (F block)
constexpr int kResistancePointer = 14;           // pointer to the 8 resistance codes (UL block)
constexpr std::size_t kChannels = 6;
constexpr std::size_t kCycleSlots = 8;
} // namespace layout

// Scaled-form coefficients of one thermometer as the module keeps them (units of 100 ohm).
struct Coefficients {
    float r0 = 10.0f;
    float a = 10.0f;
    float b = 10.0f;
};

// One regular sub-module record as far as the program reads it.
struct SubModule {
    std::uint16_t variant = 0;
    std::array<std::uint8_t, 3> channels{0xFF, 0xFF, 0xFF}; // thermometer on TS/A..TS/C, 0xFF none
};

// The results of one measuring cycle: temperatures (degrees Celsius) and resistance codes
// (units of 0.0001 ohm), slots 1..8.
struct MeasuringCycle {
    std::array<float, layout::kCycleSlots> temperature{};
    std::array<std::uint32_t, layout::kCycleSlots> code{};
};

// Resistance in ohm of a thermometer with scaled coefficients at t degrees Celsius.
double ResistanceAt(const Coefficients &c, double t);
// The cycle of a bath at `t` for thermometers with the given coefficients (slots 7 and 8 zero).
MeasuringCycle CycleAt(const std::array<Coefficients, layout::kChannels> &coefficients, double t);

class ModuleMemory {
public:
    static constexpr std::size_t kRamSize = 0x10000;
    static constexpr std::size_t kFlashSize = 0x10000;
    static constexpr std::size_t kLargeFlashSize = 0x80000; // 512 KiB covers every layout area

    ModuleMemory();

    // Reads fill bytes outside the space with 0xFF (unprogrammed memory); writes outside fail.
    void Read(std::span<const std::uint8_t> space, std::uint32_t address, std::span<std::uint8_t> out) const;
    bool Write(std::span<std::uint8_t> space, std::uint32_t address, std::span<const std::uint8_t> data);

    std::vector<std::uint8_t> ram, flash, largeFlash;

    // Typed access to the places the program uses.
    void SetInstalledCount(std::uint8_t count);
    std::uint8_t InstalledCount() const;
    void SetSubModuleTable(std::span<const std::uint8_t, layout::kSubModuleTableSize> table);
    // Builds the table from regular records and the six-channel record (variant 11 when present).
    void SetSubModules(std::span<const SubModule> regular, bool sixChannel,
                       std::array<std::uint8_t, 6> sixChannelMap);
    std::array<std::uint8_t, layout::kSubModuleTableSize> SubModuleTable() const;
    void SetCoefficients(std::size_t channel, const Coefficients &c);
    Coefficients CoefficientsOf(std::size_t channel) const;
    void SetReferenceBlock(std::span<const std::uint8_t, layout::kReferenceBlockSize> block);
    std::array<std::uint8_t, layout::kReferenceBlockSize> ReferenceBlock() const;
    std::uint16_t Pointer(int index) const;
    void SetPointer(int index, std::uint16_t ramAddress);
    // Writes the cycle's two blocks at the addresses of pointers 6 and 14.
    void StoreCycle(const MeasuringCycle &cycle);

private:
    void FillDefaults();
};

// Reference block of three points (temperature, six resistances in ohm) as the program writes it.
std::array<std::uint8_t, layout::kReferenceBlockSize>
ReferenceBlockOf(const std::array<float, 3> &temperatures, const std::array<std::array<float, 6>, 3> &resistances);

} // namespace q24sim
