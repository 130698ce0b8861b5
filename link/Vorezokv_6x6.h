#pragma once
// TVorEzoKV_6x6: the command set of the six-channel measuring module Q24 on top of the link
// engine: the measuring-cycle commands, composed requests that run several transactions in a row
// and report one result, and the module layout table that says where the module keeps its data.
//
// Composed requests save the caller's OnReceiveExecuted, install a step handler of their own in
// its place, and put the caller's handler back at the end, before the result is reported. A
// sequence that is given up (BreakTransmit, a time-out or checksum failure with Repetition off, or
// a request of the caller's that replaces it) also puts the caller's handler back at once, so a
// reply to the caller's next request always reaches the caller.
//
// Threads: GUI thread only, like the engine. The layout table is shared by all instances.
#include "link/Vorezokv.h"

#include <array>
#include <cstdint>

// The record SetFlashAddress takes: field 26 is the base, every other field an offset from it.
struct SDevQ24 {
    uint32_t Field[27];
};
static_assert(sizeof(SDevQ24) == 27 * 4);

class TVorEzoKV_6x6 : public TVorEzoKV {
public:
    static constexpr int FlashAddressCount = 175;
    static constexpr int ZeroBlockSize = 1000;
    static constexpr int AdcResultSize = 64;
    // Layout positions this program uses.
    static constexpr int PosPointerTable = 2;

    using TFlashAddressTable = std::array<uint32_t, FlashAddressCount>;
    static TFlashAddressTable DefaultFlashAddress();
    // The module layout table, one per program, filled with the defaults at start.
    static TFlashAddressTable FlashAddress;

    explicit TVorEzoKV_6x6(QObject *AOwner = nullptr);

    // ---- measuring-cycle commands ----
    void SaveData(uint8_t Mode);
    void AnalogStart(uint8_t Mode);
    void AnalogRead(uint16_t Address, uint8_t Count);
    void AnalogEnd();
    void StartFlowCalculation(uint8_t Mode);
    void StartTermCalculation();

    // Reads the module pointer table, starts a measuring cycle and reads its temperatures and
    // resistance codes; ends with one OnReceiveExecuted(64, ADC result block).
    void GetADCData();

    // ---- layout table ----
    void SetFlashAddressDefault();
    void SetFlashAddress(const SDevQ24 *Layout);

    // ---- state, for inspection ----
    const uint8_t *ZeroBlock() const { return zeroBlock_; }
    const std::array<uint16_t, 16> &AdcPointers() const { return adcPointers_; }
    const uint8_t *AdcResult() const { return adcResult_; }
    bool ComposedRunning() const { return composed_; }

protected:
    // Starts a composed request: gives up one still running, saves the caller's handler, then
    // runs the first step.
    void BeginComposed(TReceiveExecutedEvent Step, const std::function<void()> &Request);
    // Installs the next step handler and issues its transaction.
    void RunStep(TReceiveExecutedEvent Step, const std::function<void()> &Request);
    // Puts the caller's handler back.
    void FinishComposed();
    void AbandonComposed();

    void BeforeRequest() override;
    void TransactionAbandoned() override;

private:
    void AdcPointersRead(int16_t Length, const char *Buffer);
    void AdcCycleStarted();
    void AdcTemperaturesRead(int16_t Length, const char *Buffer);
    void AdcResistancesRead(int16_t Length, const char *Buffer);

    TReceiveExecutedEvent savedHandler_;
    bool composed_ = false;
    bool issuingStep_ = false;
    std::array<uint16_t, 16> adcPointers_{};
    uint8_t adcResult_[AdcResultSize] = {};
    uint8_t zeroBlock_[ZeroBlockSize] = {};
};
