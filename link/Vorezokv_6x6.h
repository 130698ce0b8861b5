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
#include "link/Vorezokv_6x6_archive.h"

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

    explicit TVorEzoKV_6x6(QObject *AOwner = nullptr, platform::Clock &Clock = platform::SystemClock());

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

    // ==== archives and service records (Vorezokv_6x6_archive.cpp) ====
    // Composed requests like GetADCData; each reports through its own event with a record the
    // component keeps until the next request of the same kind (and index).

    // The live records behind the pointer table: GetFPointerRAM must have run before the others.
    void GetFPointerRAM(int Unused = 0);
    void GetDeviceFDW();
    void GetFB_6x6();
    void GetLast();
    void GetModuleSumHour();
    void GetStopTimeHour();
    // The total sums and the archive header (N hour, N day).
    void GetFAllSumm();
    void GetFArhives();
    // Ring archives of the ring starting at large-flash Address: Count records (0: all kept)
    // from sequence number From, oldest first. GetFArhives must have run before them.
    void GetArrayHourLong(uint32_t Address, uint32_t From, int Count);
    void GetArrayDayLong(uint32_t Address, uint32_t From, int Count);
    void GetArrayHourShort(uint32_t Address, uint32_t From, int Count);
    void GetArrayDayShort(uint32_t Address, uint32_t From, int Count);
    // Clearing: zero writes, one after another.
    void ClearAllSumm();
    void ClearSummDay();
    void ClearHead();
    void ClearSetChecEditCounter();
    // Error and event records. An index outside the area raises ELinkError before any traffic.
    void GetErrorH1();
    void GetErrorH6(char c);   // c 0..7
    void GetErr1(char k);      // k 0..7
    void GetErr6(char c, char k); // c 0..5, k 0..5
    void GetEditH1(char c);    // c 0..5
    void GetEdit(char c);      // c 0..5

    TPointerRAMEvent OnPointerRAM;
    TDeviceFDWEvent OnDeviceFDW;
    TModuleSumHoureEvent OnModuleSumHoure;
    TLastEvent OnLast;
    TAllSummEvent OnFAllSumm;
    TStopTimeHourEvent OnStopTimeHour;
    TArhivesEvent OnArhives;
    TArhivesLongEvent OnArhivesHourLong;
    TArhivesLongEvent OnArhivesDayLong;
    TArhivesShortEvent OnArhivesHourShort;
    TArhivesShortEvent OnArhivesDayShort;
    TCharEvent OnClearAllSumm;
    TCharEvent OnClearSummDay;
    THeadEvent OnErrorH1;
    THeadEvent OnErrorH6;
    TErrorRecordEvent OnError1;
    TErrorRecordEvent OnError6;
    TCharEvent OnClearHead;
    TFB6x6Event OnFB6x6;
    TCharEvent OnClearSetChecEditCounter;
    THeadEvent OnEditH1;
    TEventRecordEvent OnReceiveEdit;
    // Optional: shown the number of records still to read before every further ring read.
    TProgressText ProgressControl;

    const TArchiveState &Archive() const { return archive_; }
    // ==== end of archives and service records ====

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
    // ---- archives and service records (Vorezokv_6x6_archive.cpp) ----
    void RunArchive(std::vector<TArchiveState::Transfer> Plan, std::function<void()> Finish);
    void IssueArchiveTransfer();
    void ArchiveStepDone(int16_t Length, char *Buffer);
    void ReadRing(uint32_t Address, uint32_t From, int Count, uint32_t Records, uint32_t Size, uint32_t N,
                  std::function<void()> Report);
    void ReadRingPiece();
    void RingPieceRead(int16_t Length, char *Buffer);
    void FinishRing(unsigned Sequence);
    void ShowProgress(uint32_t Remaining);
    TArchiveState archive_;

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
