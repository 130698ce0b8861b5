// TVorEzoKV_6x6: the archive and service-record requests. Each is a composed request: a plan of
// transactions run one after another from the step handler, then one event of its own.
#include "link/Vorezokv_6x6.h"

#include <algorithm>
#include <cstring>

using Transfer = TArchiveState::Transfer;

namespace {

// Fill copies at most sizeof(SPointerRAM) bytes, so the reply bytes past the table never reach
// pointerRAM.
constexpr uint8_t kPointerTableRead = 38; // the table is the first 34 bytes
// Sums move in pieces of this many bytes: the 560-byte SAllSumm takes six transfers, the last of
// 60 bytes.
constexpr uint8_t kSumPiece = 100;
// Indices into SPointerRAM, each naming the RAM pointer whose record one request reads.
constexpr int kPointerDeviceFDW = 2;
constexpr int kPointerFB6x6 = 3;
constexpr int kPointerLast = 6;
constexpr int kPointerSumHour = 10;
constexpr int kPointerStopTimeHour = 16;
constexpr uint8_t kFB6x6Read = 16;

// The step handler of archive sequences, a named type so that a finished sequence can tell
// whether its own step is still the installed handler (its event may have started another).
struct ArchiveStep {
    TVorEzoKV_6x6 *self;
    // The value of archive_.sequence when this handler was made; FinishRing compares it to tell
    // its own handler from one that a later sequence installed.
    unsigned sequence;
    // A function pointer lets ArchiveStepDone and RingPieceRead share this one type, so
    // target<ArchiveStep>() finds either.
    void (*step)(TVorEzoKV_6x6 *self, int16_t Length, char *Buffer);
    void operator()(int16_t Length, char *Buffer) const { step(self, Length, Buffer); }
};

// `total` bytes in pieces of `piece` from `address`.
void AddPieces(std::vector<Transfer> &plan, Transfer::Kind kind, uint32_t address, uint32_t total, uint8_t piece)
{
    // Rounds up: 328 bytes in pieces of 100 give four transfers (100, 100, 100, 28); a total of 0
    // adds none.
    plan.reserve(plan.size() + (total + piece - 1) / piece);
    for (uint32_t done = 0; done < total; done += piece)
        plan.push_back({kind, address + done, static_cast<uint8_t>(std::min<uint32_t>(piece, total - done))});
}

// Copies what came, at most the record's size; a shorter reply leaves the rest zero, not stale.
template <typename Record>
void Fill(Record &record, const std::vector<uint8_t> &bytes)
{
    std::memset(&record, 0, sizeof record);
    // The copy length is the smaller size, so a longer received, such as 38 bytes for the 34-byte
    // table, is cut to the record.
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
}

void CheckIndex(int index, int count, const char *what)
{
    // Callers check before RunArchive, so a bad index throws with no sequence begun and any
    // running one left as it was.
    if (index < 0 || index >= count)
        throw ELinkError(QStringLiteral("%1 index %2 is outside 0..%3").arg(QLatin1String(what)).arg(index).arg(count - 1));
}

} // namespace

// ---- ring geometry ------------------------------------------------------------------------------

archive::RingPlan archive::PlanRing(uint32_t records, uint32_t size, uint32_t N, uint32_t From, int Count)
{
    RingPlan plan;
    // A From past the newest record is clamped to N, which leaves nothing to read when Count is 0.
    if (From > N)
        From = N;
    // While the ring has not wrapped past From, From's record is still there; otherwise the
    // oldest record kept is the one the next write replaces.
    plan.startOffset = (N - From < records) ? (From % records) * size : (N % records) * size;
    // Count 0 means every record from From to N; a negative Count gives 0 records.
    const uint64_t wanted = Count != 0 ? static_cast<uint64_t>(std::max(Count, 0)) : uint64_t(N - From);
    const uint64_t ringBytes = uint64_t(records) * size;
    // Continuing N=1200, From=100: 480 + 1100 * 4 = 4880 > 4320, so firstSegment = (4320 - 480) /
    // 4 = 960 and secondSegment = min(120, 120) = 120, 1080 records in all.
    if (plan.startOffset + wanted * size > ringBytes) {
        // The span crosses the ring end: up to the end, then from the start to the newest record.
        plan.firstSegment = static_cast<uint32_t>((ringBytes - plan.startOffset) / size);
        plan.secondSegment = std::min(records - plan.firstSegment, N % records);
    } else {
        // For N=500, From=100 this is 400 records in one segment, none after the end.
        plan.firstSegment = static_cast<uint32_t>(wanted);
    }
    return plan;
}

// ---- the sequence runner ------------------------------------------------------------------------

void TVorEzoKV_6x6::RunArchive(std::vector<Transfer> Plan, std::function<void()> Finish)
{
    TArchiveState &a = archive_;
    // Copied into the plan's kept storage: the sequence allocates nothing that outlives it.
    a.plan.assign(Plan.begin(), Plan.end());
    // The state of any earlier sequence is overwritten here; nothing of it is kept.
    a.step = 0;
    a.received.clear();
    a.lastAcknowledge = 0;
    a.finish = std::move(Finish);
    // Incrementing the number makes every ArchiveStep made before it stale for FinishRing's check.
    const unsigned sequence = ++a.sequence;
    // BeginComposed gives up a still-running request, saves the caller's handler and issues step 0
    // through IssueArchiveTransfer.
    BeginComposed(ArchiveStep{this, sequence, [](TVorEzoKV_6x6 *self, int16_t Length, char *Buffer) {
                                  self->ArchiveStepDone(Length, Buffer);
                              }},
                  [this] { IssueArchiveTransfer(); });
}

void TVorEzoKV_6x6::IssueArchiveTransfer()
{
    // ArchiveStepDone issues the next step only after checking step < plan.size().
    const Transfer &t = archive_.plan[archive_.step];
    switch (t.kind) {
    case Transfer::FlashRead: ReadFlashLarge(t.address, t.count); break;
    case Transfer::RamRead: ReadRAM(static_cast<uint16_t>(t.address), t.count); break;
    // Every FlashWrite writes count bytes of the zero block; the counts used here are at most 100,
    // within its 1000 bytes.
    case Transfer::FlashWrite: WriteFlashLarge(t.address, t.count, ZeroBlock()); break;
    }
}

void TVorEzoKV_6x6::ArchiveStepDone(int16_t Length, char *Buffer)
{
    TArchiveState &a = archive_;
    const Transfer &t = a.plan[a.step];
    if (t.kind == Transfer::FlashWrite) {
        // A write adds nothing to received; only the first reply byte is kept, as the acknowledge
        // ClearSetChecEditCounter reports.
        a.lastAcknowledge = Length > 0 ? static_cast<uint8_t>(Buffer[0]) : 0;
    } else {
        // Every step contributes what it asked for, so later pieces land at their own place.
        const std::size_t at = a.received.size();
        a.received.resize(at + t.count, 0);
        // For the sum hour read as 160 then 88 bytes, a 150-byte first reply still takes 160
        // places, the last ten zero, so the second piece lands at offset 160.
        std::memcpy(a.received.data() + at, Buffer, std::clamp<int>(Length, 0, t.count));
    }
    if (++a.step < a.plan.size()) {
        RunStep(ArchiveStep{this, a.sequence, [](TVorEzoKV_6x6 *self, int16_t L, char *B) { self->ArchiveStepDone(L, B); }},
                [this] { IssueArchiveTransfer(); });
        return;
    }
    // Moved out before the call so the event may start a new sequence, whose RunArchive assigns
    // a.finish, without replacing the function object still running.
    std::function<void()> finish = std::move(a.finish);
    FinishComposed(); // the caller's handler is back before the event
    if (finish)
        finish();
}

// ---- live records through the pointer table -----------------------------------------------------

void TVorEzoKV_6x6::GetFPointerRAM(int)
{
    RunArchive({{Transfer::FlashRead, FlashAddress[PosPointerTable], kPointerTableRead}}, [this] {
        Fill(archive_.pointerRAM, archive_.received);
        if (OnPointerRAM)
            OnPointerRAM(&archive_.pointerRAM);
    });
}

void TVorEzoKV_6x6::GetDeviceFDW()
{
    // The address comes from the pointer table as GetFPointerRAM last read it, taken when this
    // request is made.
    RunArchive({{Transfer::RamRead, archive_.pointerRAM.Pointer(kPointerDeviceFDW), sizeof(SDeviceFlagsDWord)}}, [this] {
        Fill(archive_.deviceFDW, archive_.received);
        if (OnDeviceFDW)
            OnDeviceFDW(&archive_.deviceFDW);
    });
}

void TVorEzoKV_6x6::GetFB_6x6()
{
    // Reads 16 bytes into the 14-byte S6x6FlagsByte; Fill drops the last two.
    RunArchive({{Transfer::RamRead, archive_.pointerRAM.Pointer(kPointerFB6x6), kFB6x6Read}}, [this] {
        Fill(archive_.fb6x6, archive_.received);
        if (OnFB6x6)
            OnFB6x6(&archive_.fb6x6);
    });
}

void TVorEzoKV_6x6::GetLast()
{
    RunArchive({{Transfer::RamRead, archive_.pointerRAM.Pointer(kPointerLast), sizeof(SLastMeasure)}}, [this] {
        Fill(archive_.last, archive_.received);
        if (OnLast)
            OnLast(&archive_.last);
    });
}

void TVorEzoKV_6x6::GetModuleSumHour()
{
    const uint32_t at = archive_.pointerRAM.Pointer(kPointerSumHour);
    // Two reads, 160 + 88 = 248 bytes, exactly UModuleSumHoure; received joins them in order.
    RunArchive({{Transfer::RamRead, at, 160}, {Transfer::RamRead, at + 160, 88}}, [this] {
        Fill(archive_.moduleSumHoure, archive_.received);
        if (OnModuleSumHoure)
            OnModuleSumHoure(&archive_.moduleSumHoure);
    });
}

void TVorEzoKV_6x6::GetStopTimeHour()
{
    RunArchive({{Transfer::RamRead, archive_.pointerRAM.Pointer(kPointerStopTimeHour), sizeof(SStopTimeHour)}},
               [this] {
                   Fill(archive_.stopTimeHour, archive_.received);
                   if (OnStopTimeHour)
                       OnStopTimeHour(&archive_.stopTimeHour);
               });
}

// ---- sums and the archive header ----------------------------------------------------------------

void TVorEzoKV_6x6::GetFAllSumm()
{
    std::vector<Transfer> plan;
    AddPieces(plan, Transfer::FlashRead, FlashAddress[archive::kPosAllSums], sizeof(SAllSumm), kSumPiece);
    RunArchive(std::move(plan), [this] {
        Fill(archive_.allSumm, archive_.received);
        if (OnFAllSumm)
            OnFAllSumm(&archive_.allSumm);
    });
}

void TVorEzoKV_6x6::GetFArhives()
{
    // NHour and NDay of this header are the N the ring requests take.
    RunArchive({{Transfer::FlashRead, FlashAddress[archive::kPosArchiveHeader], sizeof(SArhives)}}, [this] {
        Fill(archive_.arhives, archive_.received);
        if (OnArhives)
            OnArhives(&archive_.arhives);
    });
}

// ---- ring archives ------------------------------------------------------------------------------

void TVorEzoKV_6x6::GetArrayHourLong(uint32_t Address, uint32_t From, int Count)
{
    // N is taken from the header kept by the last GetFArhives, at the time of this call.
    ReadRing(Address, From, Count, archive::kHourRecords, archive::kLongRecord, archive_.arhives.NHour(), [this] {
        if (OnArhivesHourLong)
            OnArhivesHourLong(archive_.ring.received, archive_.longRecords.data());
    });
}

void TVorEzoKV_6x6::GetArrayDayLong(uint32_t Address, uint32_t From, int Count)
{
    ReadRing(Address, From, Count, archive::kDayRecords, archive::kLongRecord, archive_.arhives.NDay(), [this] {
        if (OnArhivesDayLong)
            OnArhivesDayLong(archive_.ring.received, archive_.longRecords.data());
    });
}

void TVorEzoKV_6x6::GetArrayHourShort(uint32_t Address, uint32_t From, int Count)
{
    ReadRing(Address, From, Count, archive::kHourRecords, archive::kShortRecord, archive_.arhives.NHour(), [this] {
        if (OnArhivesHourShort)
            OnArhivesHourShort(archive_.ring.received, archive_.shortRecords.data());
    });
}

void TVorEzoKV_6x6::GetArrayDayShort(uint32_t Address, uint32_t From, int Count)
{
    ReadRing(Address, From, Count, archive::kDayRecords, archive::kShortRecord, archive_.arhives.NDay(), [this] {
        if (OnArhivesDayShort)
            OnArhivesDayShort(archive_.ring.received, archive_.shortRecords.data());
    });
}

void TVorEzoKV_6x6::ReadRing(uint32_t Address, uint32_t From, int Count, uint32_t Records, uint32_t Size,
                             uint32_t N, std::function<void()> Report)
{
    // The ring state is set up in full before BeginComposed, which runs the first read at once.
    const archive::RingPlan plan = archive::PlanRing(Records, Size, N, From, Count);
    TArchiveState::Ring &r = archive_.ring;
    r.base = Address;
    r.offset = plan.startOffset;
    r.recordSize = Size;
    r.firstSegment = plan.firstSegment;
    r.secondSegment = plan.secondSegment;
    r.received = 0;
    r.report = std::move(Report);
    // A new number here makes handlers of any earlier sequence stale for FinishRing's check.
    const unsigned sequence = ++archive_.sequence;
    const bool nothing = r.firstSegment == 0;
    BeginComposed(ArchiveStep{this, sequence, [](TVorEzoKV_6x6 *self, int16_t L, char *B) { self->RingPieceRead(L, B); }},
                  [this, nothing] {
                      // With nothing to read, the first step issues no transaction.
                      if (!nothing)
                          ReadRingPiece();
                  });
    // For example a negative Count, or From equal to N with Count 0.
    if (nothing)
        FinishRing(sequence); // reported at once, without traffic
}

void TVorEzoKV_6x6::ReadRingPiece()
{
    const TArchiveState::Ring &r = archive_.ring;
    // At most 160 bytes per read: 960 long records (3840 bytes) go 40 records at a time, and the
    // last read of a segment asks only for what remains, so the value fits the uint8_t count.
    const uint32_t piece = std::min<uint64_t>(archive::kPieceBytes, uint64_t(r.firstSegment) * r.recordSize);
    ReadFlashLarge(r.base + r.offset, static_cast<uint8_t>(piece));
}

void TVorEzoKV_6x6::RingPieceRead(int16_t Length, char *Buffer)
{
    TArchiveState::Ring &r = archive_.ring;
    const uint32_t bytes = static_cast<uint32_t>(std::max<int>(Length, 0));
    // A trailing part of a record is not counted.
    const uint32_t records = bytes / r.recordSize;
    // Appended as many as the piece holds, but never past the result array.
    const int room = archive::kResultRecords - r.received;
    // Records past the array's room still reduce the segment count below, so the read ends rather
    // than looping.
    const int kept = std::min<int>(static_cast<int>(records), std::max(room, 0));
    for (int i = 0; i < kept; ++i) {
        const auto *at = reinterpret_cast<const uint8_t *>(Buffer) + i * r.recordSize;
        if (r.recordSize == archive::kLongRecord)
            archive_.longRecords[static_cast<std::size_t>(r.received + i)] = static_cast<int32_t>(vorezo::GetU32(at));
        else
            archive_.shortRecords[static_cast<std::size_t>(r.received + i)] = static_cast<int16_t>(vorezo::GetU16(at));
    }
    r.received += kept;
    // A piece larger than asked must not wrap the segment counts round.
    uint32_t &segment = r.firstSegment != 0 ? r.firstSegment : r.secondSegment;
    segment -= std::min(segment, records);

    const unsigned sequence = archive_.sequence;
    auto next = ArchiveStep{this, sequence, [](TVorEzoKV_6x6 *self, int16_t L, char *B) { self->RingPieceRead(L, B); }};
    if (r.firstSegment != 0) {
        ShowProgress(r.firstSegment);
        // The offset moves by the bytes actually received, so the next read starts right after
        // them.
        r.offset += bytes;
        RunStep(next, [this] { ReadRingPiece(); });
    } else if (r.secondSegment != 0) {
        ShowProgress(r.secondSegment);
        // Past the ring end the second count becomes the first, so ReadRingPiece works from one
        // count and an offset.
        r.offset = 0; // on from the ring start
        r.firstSegment = r.secondSegment;
        r.secondSegment = 0;
        RunStep(next, [this] { ReadRingPiece(); });
    } else {
        FinishRing(sequence);
    }
}

void TVorEzoKV_6x6::FinishRing(unsigned Sequence)
{
    // The event comes first and the caller's handler is put back after it returns, unless the
    // event has already replaced this sequence with a request of its own.
    std::function<void()> report = archive_.ring.report;
    if (report)
        report();
    // The caller's handler is put back only when this sequence's own step is still installed; a
    // sequence started from the event has a higher number and keeps its handler.
    const auto *installed = OnReceiveExecuted.target<ArchiveStep>();
    if (ComposedRunning() && installed && installed->sequence == Sequence)
        FinishComposed();
}

void TVorEzoKV_6x6::ShowProgress(uint32_t Remaining)
{
    // Remaining is a record count, shown as decimal text.
    if (ProgressControl)
        ProgressControl(QString::number(Remaining));
}

// ---- clearing -----------------------------------------------------------------------------------

void TVorEzoKV_6x6::ClearAllSumm()
{
    std::vector<Transfer> plan;
    // The same six pieces GetFAllSumm reads, written as zeros.
    AddPieces(plan, Transfer::FlashWrite, FlashAddress[archive::kPosAllSums], sizeof(SAllSumm), kSumPiece);
    // Reports a fixed -1, not the acknowledge byte.
    RunArchive(std::move(plan), [this] {
        if (OnClearAllSumm)
            OnClearAllSumm(-1);
    });
}

void TVorEzoKV_6x6::ClearSummDay()
{
    std::vector<Transfer> plan;
    AddPieces(plan, Transfer::FlashWrite, FlashAddress[archive::kPosDaySums], 328, kSumPiece);
    RunArchive(std::move(plan), [this] {
        if (OnClearSummDay)
            OnClearSummDay(-1);
    });
}

void TVorEzoKV_6x6::ClearHead()
{
    const uint32_t errors = FlashAddress[archive::kPosErrorArea];
    // Ten writes in all: the 16-byte head, eight 12-byte head records at offsets 1040, 1052, up to
    // 1124, and the 16-byte event-area head.
    std::vector<Transfer> plan{{Transfer::FlashWrite, errors, 16}};
    for (uint32_t k = 0; k < archive::kErrorH6Count; ++k)
        plan.push_back({Transfer::FlashWrite, errors + archive::kErrorH6Offset + 12 * k, 12});
    plan.push_back({Transfer::FlashWrite, FlashAddress[archive::kPosEventArea], 16});
    RunArchive(std::move(plan), [this] {
        if (OnClearHead)
            OnClearHead(0);
    });
}

void TVorEzoKV_6x6::ClearSetChecEditCounter()
{
    RunArchive({{Transfer::FlashWrite, FlashAddress[archive::kPosEditCounters], 28}}, [this] {
        // Reports the first byte of the write's reply, 0 when the reply is empty.
        if (OnClearSetChecEditCounter)
            OnClearSetChecEditCounter(static_cast<char>(archive_.lastAcknowledge));
    });
}

// ---- error and event records --------------------------------------------------------------------

void TVorEzoKV_6x6::GetErrorH1()
{
    RunArchive({{Transfer::FlashRead, FlashAddress[archive::kPosErrorArea], 16}}, [this] {
        Fill(archive_.errorH1, archive_.received);
        if (OnErrorH1)
            OnErrorH1(&archive_.errorH1);
    });
}

void TVorEzoKV_6x6::GetErrorH6(char c)
{
    CheckIndex(c, archive::kErrorH6Count, "GetErrorH6");
    // For c=3 this reads 12 bytes at area + 1040 + 36 = area + 1076; Fill leaves the last four
    // bytes of the 16-byte SHead zero.
    const uint32_t at = FlashAddress[archive::kPosErrorArea] + archive::kErrorH6Offset + 12u * uint32_t(c);
    RunArchive({{Transfer::FlashRead, at, 12}}, [this, c] {
        // Each index has its own kept record, so the event pointer stays valid until the next
        // GetErrorH6 with the same c.
        SHead &head = archive_.errorH6[static_cast<std::size_t>(c)];
        Fill(head, archive_.received);
        if (OnErrorH6)
            OnErrorH6(&head);
    });
}

void TVorEzoKV_6x6::GetErr1(char k)
{
    CheckIndex(k, archive::kErr1Blocks, "GetErr1");
    // 128 bytes are 16 records of 8 bytes; blocks follow the 16-byte head, so k=2 starts at area +
    // 272.
    const uint32_t at = FlashAddress[archive::kPosErrorArea] + 16 + 128u * uint32_t(k);
    RunArchive({{Transfer::FlashRead, at, 128}}, [this, k] {
        auto &block = archive_.err1[static_cast<std::size_t>(k)];
        Fill(block, archive_.received);
        if (OnError1)
            OnError1(block.data());
    });
}

void TVorEzoKV_6x6::GetErr6(char c, char k)
{
    CheckIndex(c, archive::kErr6Channels, "GetErr6 channel");
    CheckIndex(k, archive::kErr6Blocks, "GetErr6 block");
    // Each channel spans six 128-byte blocks (768 bytes); c=2, k=3 gives area + 1136 + 1536 + 384
    // = area + 3056.
    const uint32_t at =
        FlashAddress[archive::kPosErrorArea] + archive::kErr6Offset + 768u * uint32_t(c) + 128u * uint32_t(k);
    RunArchive({{Transfer::FlashRead, at, 128}}, [this, c, k] {
        auto &block = archive_.err6[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)];
        Fill(block, archive_.received);
        if (OnError6)
            OnError6(block.data());
    });
}

void TVorEzoKV_6x6::GetEditH1(char c)
{
    CheckIndex(c, archive::kEventChannels, "GetEditH1");
    // Two bytes per channel, one head word; Fill leaves the other seven words zero.
    RunArchive({{Transfer::FlashRead, FlashAddress[archive::kPosEventArea] + 2u * uint32_t(c), 2}}, [this, c] {
        SHead &head = archive_.editH1[static_cast<std::size_t>(c)];
        Fill(head, archive_.received);
        if (OnEditH1)
            OnEditH1(&head);
    });
}

void TVorEzoKV_6x6::GetEdit(char c)
{
    CheckIndex(c, archive::kEventChannels, "GetEdit");
    // 256 bytes per channel are 16 records of 16 bytes, read as two 128-byte pieces joined in
    // received; c=1 starts at area + 272.
    const uint32_t at = FlashAddress[archive::kPosEventArea] + 16 + 256u * uint32_t(c);
    RunArchive({{Transfer::FlashRead, at, 128}, {Transfer::FlashRead, at + 128, 128}}, [this, c] {
        auto &records = archive_.edit[static_cast<std::size_t>(c)];
        Fill(records, archive_.received);
        if (OnReceiveEdit)
            OnReceiveEdit(records.data());
    });
}
