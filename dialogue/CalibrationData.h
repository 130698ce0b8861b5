#pragma once
// The main window's model of the calibration in progress: the module's sub-module table, the
// thermometers' coefficients as the module holds them, the latest measurement cycle, the stored
// reference points and what the operator looks at in the three coefficient columns.
//
// The byte layouts are kept exactly as the module sent them; the accessors decode them
// little-endian whatever the host. Every accessor checks its index against the layout, so a
// module that reports nonsense (a ModuleCount of 9, say) cannot make the program read or write
// past a table. Header-only: the window owns it and the module dialogue fills it.
//
// GUI thread only, like the window that owns it.
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct ChannelCoefficients {
    float R0 = 0, A = 0, B = 0; // the module's scaled form
};

struct CalibrationData {
    static constexpr int ThermometerCount = 6;
    static constexpr int ColumnCount = 3;
    static constexpr std::size_t ModuleImageSize = 392;
    static constexpr int MaxModuleRecords = 6;   // regular records that fit the image
    static constexpr int RecordSlots = 7;        // the six regular slots and the six-channel record
    static constexpr int MaxEntries = 8;         // six regular, the six-channel entry, its continuation
    static constexpr std::size_t ChannelBlockSize = 22;
    static constexpr std::size_t AdcReplySize = 64;
    static constexpr int AdcSlots = 8;
    static constexpr std::size_t ReferenceBlockSize = 96;
    static constexpr int ReferencePoints = 3;
    static constexpr std::uint8_t NotWired = 0xFF;
    static constexpr std::uint16_t SixChannelVariant = 11;
    static constexpr std::int32_t SixChannelEntryKind = 11;
    static constexpr std::int32_t ContinuationEntryKind = 25;
    static constexpr std::uint32_t NotInVerificationMode = 0xFFFFFFFF; // resistance code of slot 1

    // ---- what the module sent, as sent ----
    int SequencerState = 0;            // values and transitions belong to the acquisition sequencer
    std::uint8_t InstalledCount = 0;   // as the module reports it; a sound module says 0..6
    std::array<std::uint8_t, ModuleImageSize> ModuleImage{};
    std::array<std::int32_t, MaxEntries> EntryKinds{}; // parallel to the entries of SelectModule
    std::array<std::uint8_t, ChannelBlockSize> ChannelBlock{}; // the latest one received
    std::array<ChannelCoefficients, ThermometerCount> StagedCoefficients{}; // while the six blocks arrive
    std::array<float, ThermometerCount> ModuleR0{};
    std::array<float, ThermometerCount> ModuleA{};
    std::array<float, ThermometerCount> ModuleB{};
    std::array<std::uint8_t, AdcReplySize> AdcReply{};
    std::array<std::uint8_t, ReferenceBlockSize> ReferenceBlock{};

    // ---- what the operator looks at ----
    std::array<std::uint8_t, ColumnCount> SelectedChannel{NotWired, NotWired, NotWired};
    std::array<std::int32_t, ColumnCount> ColumnEdited{};
    int ContinuationSelected = 0;
    int DeltaDetailLines = 1;

    // The values the window starts from when it is first shown.
    void ResetView()
    {
        DeltaDetailLines = 1;
        SelectedChannel.fill(NotWired);
        ColumnEdited.fill(0);
    }

    // ---- ModuleImage ----
    // Regular records in the image, bounded by the room the image has for them.
    int ModuleCount() const { return ModuleImage[35] > MaxModuleRecords ? MaxModuleRecords : ModuleImage[35]; }
    // The count byte as the module wrote it (for reports that show it).
    int ModuleCountAsSent() const { return ModuleImage[35]; }

    // Variant word of record slot `slot` (0..5 regular, 6 the six-channel record at 336).
    // Slots beyond the image read as 0.
    std::uint16_t RecordVariant(int slot) const
    {
        return InSlots(slot) ? U16(RecordOffset(slot) + 16) : 0;
    }
    // Thermometer (0-based) wired to channel TS/A, TS/B, TS/C (0, 1, 2) of regular record 0..5;
    // NotWired if none (the six-channel record keeps its channels elsewhere: SixChannelMap).
    std::uint8_t ChannelMap(int record, int channel) const
    {
        return record >= 0 && record < MaxModuleRecords && channel >= 0 && channel < 3
                   ? ModuleImage[RecordOffset(record) + 31 + channel]
                   : NotWired;
    }
    std::uint16_t SixChannelVariantWord() const { return U16(352); }
    bool HasSixChannelRecord() const { return SixChannelVariantWord() == SixChannelVariant; }
    // Thermometer on channel TS/A .. TS/F (0..5) of the six-channel sub-module; NotWired if none.
    std::uint8_t SixChannelMap(int channel) const
    {
        return channel >= 0 && channel < 6 ? ModuleImage[362 + channel] : NotWired;
    }

    // ---- ChannelBlock ----
    static ChannelCoefficients DecodeChannelBlock(const std::array<std::uint8_t, ChannelBlockSize> &block)
    {
        return {Float(block.data() + 10), Float(block.data() + 14), Float(block.data() + 18)};
    }
    // The six staged triples become the module's coefficients together.
    void CommitStagedCoefficients()
    {
        for (int k = 0; k < ThermometerCount; ++k) {
            ModuleR0[k] = StagedCoefficients[k].R0;
            ModuleA[k] = StagedCoefficients[k].A;
            ModuleB[k] = StagedCoefficients[k].B;
        }
    }

    // ---- AdcReply: slot 0..7 (thermometers T1..T6 are slots 0..5) ----
    float AdcTemperature(int slot) const { return InAdc(slot) ? Float(AdcReply.data() + 4 * slot) : 0.0f; }
    // In units of 0.0001 ohm.
    std::uint32_t AdcResistance(int slot) const { return InAdc(slot) ? U32(AdcReply.data() + 32 + 4 * slot) : 0; }
    void ClearAdcSlot(int slot)
    {
        if (!InAdc(slot))
            return;
        std::memset(AdcReply.data() + 4 * slot, 0, 4);
        std::memset(AdcReply.data() + 32 + 4 * slot, 0, 4);
    }
    // Stores a measurement as it arrives: the slots of thermometers not installed and slots 7, 8 read 0.
    void StoreAdcReply(const std::uint8_t *data, std::size_t length, const std::array<bool, ThermometerCount> &installed)
    {
        AdcReply.fill(0);
        std::memcpy(AdcReply.data(), data, length < AdcReplySize ? length : AdcReplySize);
        for (int k = 0; k < AdcSlots; ++k)
            if (k >= ThermometerCount || !installed[k])
                ClearAdcSlot(k);
    }

    // ---- ReferenceBlock: point 0..2, thermometer 0..5 ----
    std::uint32_t PointMarker(int point) const { return InPoints(point) ? U32(ReferenceBlock.data() + 32 * point) : 0; }
    float PointTemperature(int point) const
    {
        return InPoints(point) ? Float(ReferenceBlock.data() + 32 * point + 4) : 0.0f;
    }
    float PointResistance(int point, int thermometer) const
    {
        return InPoints(point) && thermometer >= 0 && thermometer < ThermometerCount
                   ? Float(ReferenceBlock.data() + 32 * point + 8 + 4 * thermometer)
                   : 0.0f;
    }
    // Writes one point in the module's layout, its marker 0.
    void SetReferencePoint(int point, float temperature, const std::array<float, ThermometerCount> &resistances)
    {
        if (!InPoints(point))
            return;
        std::uint8_t *p = ReferenceBlock.data() + 32 * point;
        PutU32(p, 0);
        PutU32(p + 4, std::bit_cast<std::uint32_t>(temperature));
        for (int k = 0; k < ThermometerCount; ++k)
            PutU32(p + 8 + 4 * k, std::bit_cast<std::uint32_t>(resistances[k]));
    }
    // False when a temperature or resistance is not a number or reads as 2^32 (erased flash).
    bool ReferenceBlockUsable() const
    {
        for (int p = 0; p < ReferencePoints; ++p) {
            if (!UsableValue(PointTemperature(p)))
                return false;
            for (int k = 0; k < ThermometerCount; ++k)
                if (!UsableValue(PointResistance(p, k)))
                    return false;
        }
        return true;
    }

private:
    static bool InSlots(int slot) { return slot >= 0 && slot < RecordSlots; }
    static bool InAdc(int slot) { return slot >= 0 && slot < AdcSlots; }
    static bool InPoints(int point) { return point >= 0 && point < ReferencePoints; }
    static std::size_t RecordOffset(int slot) { return 36 + 50 * static_cast<std::size_t>(slot); }
    static bool UsableValue(float v) { return !std::isnan(v) && v != 4294967296.0f; }

    std::uint16_t U16(std::size_t offset) const
    {
        return static_cast<std::uint16_t>(ModuleImage[offset] | ModuleImage[offset + 1] << 8);
    }
    static std::uint32_t U32(const std::uint8_t *p)
    {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    }
    static float Float(const std::uint8_t *p) { return std::bit_cast<float>(U32(p)); }
    static void PutU32(std::uint8_t *p, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
};
