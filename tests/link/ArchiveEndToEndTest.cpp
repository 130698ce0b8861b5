// The archive and service-record requests end to end: device port, link component and its
// command set against the simulated module, on virtual time (the thread path over a
// pseudo-terminal is covered in EndToEndTest.cpp). What each request delivers is compared byte
// for byte with the module's memory, and every transaction it makes is read back from the
// module's request log.
#include "VirtualLine.h"

#include "simulator/Q24Archives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace linktest;
using namespace q24sim;
using namespace q24sim::archives;

namespace {

// These request codes are how Accesses() decodes each logged frame; any other code is recorded
// without an address.
constexpr uint8_t kReadFlashLarge = 0x31;
constexpr uint8_t kWriteFlashLarge = 0x41;
constexpr uint8_t kReadRam = 0x10;

// One memory transaction as the module saw it.
struct Access {
    uint8_t code;
    uint32_t address;
    int count;
    // Defaulted equality lets EXPECT_EQ compare whole vectors of transactions.
    bool operator==(const Access &) const = default;
};

// This gives gtest readable failures, with the code in hex, e.g. a pointer-table read prints as
// "31@16+38".
std::ostream &operator<<(std::ostream &out, const Access &a)
{
    return out << std::hex << int(a.code) << std::dec << "@" << a.address << "+" << a.count;
}

class ArchivesEndToEnd : public ::testing::Test {
protected:
    ArchivesEndToEnd()
    {
        // Memory is filled before the line is attached, with 2500 hourly and 300 daily records and
        // the service records, so every test starts from the same module image.
        module.WithMemory([](ModuleMemory &m) {
            WriteArchives(m, 2500, 300);
            FillServiceRecords(m);
        });
        line.Attach(module);
    }

    // Runs a request until `done` holds; the module's request log then holds its transactions.
    void Run(const std::function<void()> &request, const std::function<bool()> &done, int timeoutMs = 5000)
    {
        // Clearing first makes Accesses() see only this request's frames.
        module.ClearRequests();
        request();
        ASSERT_TRUE(line.Run(done, timeoutMs));
        // No "rep" event may appear on the line during any request.
        EXPECT_EQ(line.Count("rep"), 0u) << "the simulated module answers every request";
    }

    std::vector<Access> Accesses()
    {
        std::vector<Access> out;
        for (const RequestRecord &r : module.Requests()) {
            // The address starts at byte 3 of each logged frame; the count byte follows it.
            const uint8_t *p = r.frame.data() + 3;
            // Large-flash frames carry a 32-bit address, so the count is at p[4]. RAM frames carry
            // a 16-bit address, so the count is at p[2]. Other codes are kept with address 0 and
            // count -1, so that an unexpected transaction still makes the comparison fail.
            if (r.code == kReadFlashLarge || r.code == kWriteFlashLarge)
                out.push_back({r.code, vorezo::GetU32(p), p[4]});
            else if (r.code == kReadRam)
                out.push_back({r.code, vorezo::GetU16(p), p[2]});
            else
                out.push_back({r.code, 0, -1});
        }
        return out;
    }

    // Reads the module's large flash directly, under WithMemory, as the reference that delivered
    // bytes are compared with.
    Bytes Flash(uint32_t address, std::size_t count)
    {
        Bytes out;
        module.WithMemory([&](ModuleMemory &m) {
            out.assign(m.largeFlash.begin() + address, m.largeFlash.begin() + address + count);
        });
        return out;
    }

    Bytes Ram(uint32_t address, std::size_t count)
    {
        Bytes out;
        module.WithMemory([&](ModuleMemory &m) { out.assign(m.ram.begin() + address, m.ram.begin() + address + count); });
        return out;
    }

    // Rewrites the record counts in the module and reads the header back, so that the link's
    // Archive() holds the NHour and NDay that the ring reads are computed from.
    void ReadHeader(uint32_t nHour, uint32_t nDay)
    {
        module.WithMemory([&](ModuleMemory &m) { WriteArchives(m, nHour, nDay); });
        bool read = false;
        link().OnArhives = [&](SArhives *) { read = true; };
        Run([&] { link().GetFArhives(); }, [&] { return read; });
        EXPECT_EQ(link().Archive().arhives.NHour(), nHour);
        EXPECT_EQ(link().Archive().arhives.NDay(), nDay);
        // The handler captures the local `read` by reference, so it is removed before this
        // function returns.
        link().OnArhives = nullptr;
    }

    TVorEzoKV_6x6 &link() { return line.link; }

    // The module is declared before the line, so it exists when the constructor attaches the line
    // to it, and it is destroyed after the line.
    SimulatedModule module;
    VirtualLine line{300};
};

// ---- ring reads ----------------------------------------------------------------------------------

struct RingCase {
    const char *name;
    Ring ring;
    std::size_t channel;
    uint32_t nHour, nDay;
    uint32_t from;
    // A count of 0 asks for every record from `from` up to the newest, as the cases below show.
    int count;
    uint32_t startSlot;         // first record's slot
    std::vector<int> pieces;    // bytes asked by each read, in order
    int cout;                   // records delivered
    uint32_t firstSequence;     // sequence number of the first record delivered
};

// Makes gtest print only the case name instead of the whole struct.
void PrintTo(const RingCase &c, std::ostream *out) { *out << c.name; }

class RingReads : public ArchivesEndToEnd, public ::testing::WithParamInterface<RingCase> {};

TEST_P(RingReads, DeliverTheRecordsOfTheModuleInOrder)
{
    const RingCase &c = GetParam();
    // The header read must come first, because the link works out the oldest kept record and the
    // wrap from NHour or NDay.
    ReadHeader(c.nHour, c.nDay);
    const uint32_t base = RingAddress(c.ring, c.channel);
    // R is the ring's capacity in records, and s is 4 for long records and 2 for short ones.
    // HourLong holds 1080 records: with 2500 written, the oldest kept is 1420, in slot 1420 % 1080
    // = 340.
    const uint32_t R = RecordsOf(c.ring);
    const uint32_t s = RecordSizeOf(c.ring);

    std::vector<int32_t> records;
    int delivered = -1;
    std::vector<QString> progress;
    link().ProgressControl = [&](const QString &text) { progress.push_back(text); };
    // The same collectors serve all four rings; short records are widened to int32 on assign, so
    // one comparison covers both sizes.
    auto takeLong = [&](int cout, int32_t *array) {
        delivered = cout;
        records.assign(array, array + cout);
    };
    auto takeShort = [&](int cout, int16_t *array) {
        delivered = cout;
        records.assign(array, array + cout);
    };
    link().OnArhivesHourLong = takeLong;
    link().OnArhivesDayLong = takeLong;
    link().OnArhivesHourShort = takeShort;
    link().OnArhivesDayShort = takeShort;
    auto request = [&] {
        switch (c.ring) {
        case Ring::HourLong: link().GetArrayHourLong(base, c.from, c.count); break;
        case Ring::DayLong: link().GetArrayDayLong(base, c.from, c.count); break;
        case Ring::HourShort: link().GetArrayHourShort(base, c.from, c.count); break;
        case Ring::DayShort: link().GetArrayDayShort(base, c.from, c.count); break;
        }
    };
    // A whole ring takes many 160-byte pieces, hence the longer timeout.
    Run(request, [&] { return delivered >= 0; }, 20000);

    // The reads: contiguous pieces from the start slot to the ring end, then from the ring start.
    std::vector<Access> expected;
    // The offset is rebuilt piece by piece and reset to 0 on reaching R * s. For HourLong2500 it
    // starts at 340 * 4 = 1360, and 2960 bytes later it reaches 4320 = 1080 * 4 and wraps.
    uint32_t offset = c.startSlot * s;
    for (int piece : c.pieces) {
        if (offset >= R * s)
            offset = 0;
        expected.push_back({kReadFlashLarge, base + offset, piece});
        offset += static_cast<uint32_t>(piece);
    }
    EXPECT_EQ(Accesses(), expected);
    ASSERT_EQ(delivered, c.cout);
    // Progress is reported after every piece but the last; no pieces means no progress at all.
    EXPECT_EQ(progress.size(), c.pieces.empty() ? 0u : c.pieces.size() - 1);

    // Byte for byte what the module holds, oldest first.
    for (int i = 0; i < c.cout; ++i) {
        // Each record is checked twice: against the bytes in its slot, which tests placement and
        // order, and against the generator's value for its sequence number, which tests that the
        // right records were chosen.
        const uint32_t slot = (c.startSlot + static_cast<uint32_t>(i)) % R;
        const Bytes bytes = Flash(base + slot * s, s);
        // The int16 cast sign-extends short records, the same way the short collector widens them.
        const int32_t inMemory = s == 4 ? static_cast<int32_t>(vorezo::GetU32(bytes.data()))
                                        : static_cast<int16_t>(vorezo::GetU16(bytes.data()));
        ASSERT_EQ(records[static_cast<std::size_t>(i)], inMemory) << "record " << i;
        const uint32_t n = c.firstSequence + static_cast<uint32_t>(i);
        ASSERT_EQ(records[static_cast<std::size_t>(i)],
                  s == 4 ? LongRecord(c.ring, c.channel, n) : ShortRecord(c.ring, c.channel, n))
            << "record " << i;
    }

    // The caller's own handler takes the next plain request.
    EXPECT_FALSE(link().ComposedRunning());
    // A plain read afterwards must reach the caller's handler as an "exec" event with the RAM
    // bytes, which proves the ring read's step handler is gone.
    line.events.clear();
    link().ReadRAM(4608, 4);
    ASSERT_TRUE(line.Events(1));
    EXPECT_EQ(line.events[0], (LinkEvent{"exec", 4, Ram(4608, 4)}));
}

// Splits a byte count into 160-byte pieces with the remainder last, e.g. 200 gives {160, 40}; 0
// gives an empty list.
std::vector<int> Pieces(int bytes)
{
    std::vector<int> out;
    for (; bytes > 0; bytes -= 160)
        out.push_back(std::min(bytes, 160));
    return out;
}

std::vector<int> Join(std::vector<int> a, const std::vector<int> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Cases are listed by name, startSlot, pieces, records delivered and first sequence. DayLong holds
// 550 records: 600 written leaves the oldest at 50. In HourShortTail, 2400 % 1080 = 240 and 100
// short records are 200 bytes.
INSTANTIATE_TEST_SUITE_P(
    Archives, RingReads,
    ::testing::Values(
        // Not wrapped: one segment of 1000 records in 25 pieces of 160 bytes.
        RingCase{"HourLong1000", Ring::HourLong, 0, 1000, 300, 0, 0, 0, Pieces(4000), 1000, 0},
        // Wrapped: from the oldest kept (slot 340, byte 1360) 740 records to the ring end, then 340.
        RingCase{"HourLong2500", Ring::HourLong, 3, 2500, 300, 0, 0, 340, Join(Pieces(2960), Pieces(1360)), 1080,
                 1420},
        // From record 2000 of 2500: 160 records to the ring end, then 340 up to the newest.
        RingCase{"HourLongFromCrossingTheEnd", Ring::HourLong, 4, 2500, 300, 2000, 0, 920,
                 Join(Pieces(640), Pieces(1360)), 500, 2000},
        // The newest hundred of a wrapped hourly ring of short records.
        RingCase{"HourShortTail", Ring::HourShort, 1, 2500, 300, 2400, 0, 240, Pieces(200), 100, 2400},
        // A count: the first ten daily records.
        RingCase{"DayLongCount", Ring::DayLong, 5, 1000, 300, 0, 10, 0, Pieces(40), 10, 0},
        // A wrapped daily ring: 500 records to the end, then the 50 newest from the start.
        RingCase{"DayLongWrapped", Ring::DayLong, 2, 1000, 600, 0, 0, 50, Join(Pieces(2000), Pieces(200)), 550, 50},
        // From = N day: nothing to read, no traffic, cout 0 at once.
        RingCase{"DayShortNothing", Ring::DayShort, 4, 1000, 300, 300, 0, 0, {}, 0, 0}),
    [](const ::testing::TestParamInfo<RingCase> &info) { return std::string(info.param.name); });

// Progress counts the records still to read in the current segment. After the first piece of 40
// records, 700 of 740 remain. After 18 pieces, 20 remain. The 19th piece ends the segment, so the
// text shows the whole 340 of the second one. After 27 of the 28 pieces, 20 remain again.
TEST_F(ArchivesEndToEnd, RingReadShowsTheRecordsStillToRead)
{
    ReadHeader(2500, 300);
    std::vector<QString> progress;
    link().ProgressControl = [&](const QString &text) { progress.push_back(text); };
    bool done = false;
    link().OnArhivesHourLong = [&](int, int32_t *) { done = true; };
    Run([&] { link().GetArrayHourLong(RingAddress(Ring::HourLong, 0), 0, 0); }, [&] { return done; }, 20000);
    ASSERT_EQ(progress.size(), 27u);
    EXPECT_EQ(progress.front(), "700");
    EXPECT_EQ(progress[17], "20");
    EXPECT_EQ(progress[18], "340") << "on to the second segment";
    EXPECT_EQ(progress.back(), "20");
}

TEST_F(ArchivesEndToEnd, NothingToReadIsReportedBeforeTheRequestReturns)
{
    // With from equal to NDay there is nothing to read, and the event must fire synchronously
    // inside the call.
    ReadHeader(1000, 300);
    int delivered = -1;
    link().OnArhivesDayShort = [&](int cout, int16_t *) { delivered = cout; };
    module.ClearRequests();
    link().GetArrayDayShort(RingAddress(Ring::DayShort, 0), 300, 0);
    EXPECT_EQ(delivered, 0);
    EXPECT_FALSE(link().ComposedRunning());
    // Fifty milliseconds of virtual time show that no frame was sent later either.
    line.Advance(50);
    EXPECT_TRUE(module.Requests().empty());
}

TEST_F(ArchivesEndToEnd, ARequestFromTheRingEventGoesToTheCaller)
{
    ReadHeader(1000, 300);
    // A request issued from inside the ring event must be answered to the caller's handler, not to
    // the finished ring read.
    link().OnArhivesDayLong = [&](int, int32_t *) { link().ReadRAM(4608, 2); };
    line.events.clear();
    link().GetArrayDayLong(RingAddress(Ring::DayLong, 0), 0, 5);
    ASSERT_TRUE(line.Events(1));
    EXPECT_EQ(line.events[0], (LinkEvent{"exec", 2, Ram(4608, 2)}));
    EXPECT_FALSE(link().ComposedRunning());
}

// The four ring reads call their event while their own step handler is still installed and put
// the caller's handler back after it returns; every other composed request puts it back first.
// What the caller finds during the event tells the two apart.
TEST_F(ArchivesEndToEnd, RingEventsComeBeforeTheCallersHandlerIsBackOthersAfter)
{
    ReadHeader(1000, 300);
    struct Case {
        const char *name;
        std::function<void(bool &)> arm; // assigns the request's event, recording ComposedRunning()
        std::function<void()> request;
        bool composedDuringEvent;
    };
    bool seen = false;
    const std::vector<Case> cases = {
        {"ring with traffic",
         [&](bool &c) { link().OnArhivesDayLong = [&](int, int32_t *) { c = link().ComposedRunning(); seen = true; }; },
         [&] { link().GetArrayDayLong(RingAddress(Ring::DayLong, 0), 0, 5); }, true},
        {"ring without traffic",
         [&](bool &c) { link().OnArhivesDayShort = [&](int, int16_t *) { c = link().ComposedRunning(); seen = true; }; },
         [&] { link().GetArrayDayShort(RingAddress(Ring::DayShort, 0), 300, 0); }, true},
        {"archive header",
         [&](bool &c) { link().OnArhives = [&](SArhives *) { c = link().ComposedRunning(); seen = true; }; },
         [&] { link().GetFArhives(); }, false},
        {"sums",
         [&](bool &c) { link().OnFAllSumm = [&](SAllSumm *) { c = link().ComposedRunning(); seen = true; }; },
         [&] { link().GetFAllSumm(); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from the opposite of the expected value means the check passes only if the
        // event really ran and assigned it.
        bool composed = !c.composedDuringEvent;
        seen = false;
        c.arm(composed);
        Run(c.request, [&] { return seen; });
        EXPECT_EQ(composed, c.composedDuringEvent);
        EXPECT_FALSE(link().ComposedRunning()) << "the caller's handler is back once the event returned";
        // The caller's handler gets the reply of the caller's next request.
        line.events.clear();
        link().ReadRAM(4608, 2);
        ASSERT_TRUE(line.Events(1));
        EXPECT_EQ(line.events[0], (LinkEvent{"exec", 2, Ram(4608, 2)}));
    }
}

// ---- live records, sums, header ------------------------------------------------------------------

TEST_F(ArchivesEndToEnd, LiveRecordsThroughThePointerTable)
{
    SPointerRAM *table = nullptr;
    link().OnPointerRAM = [&](SPointerRAM *t) { table = t; };
    // The pointer table is one 38-byte large-flash read at address 16, and each of its pointers
    // must match the module's.
    Run([&] { link().GetFPointerRAM(0); }, [&] { return table != nullptr; });
    EXPECT_EQ(Accesses(), (std::vector<Access>{{kReadFlashLarge, 16, 38}}));
    module.WithMemory([&](ModuleMemory &m) {
        for (int i = 0; i < SPointerRAM::Count; ++i)
            EXPECT_EQ(table->Pointer(i), m.Pointer(i)) << i;
    });
    // A pointer table of this component's own, apart from GetADCData's.
    EXPECT_EQ(link().AdcPointers()[6], 0);

    struct Row {
        const char *name;
        std::function<void()> request;
        int pointer;
        int size;
        std::vector<int> pieces;
    };
    Bytes got;
    auto keep = [&](const void *record, int size) {
        const auto *b = static_cast<const uint8_t *>(record);
        got.assign(b, b + size);
    };
    // The sizes given to keep are how many bytes of each record are compared with RAM.
    link().OnDeviceFDW = [&](SDeviceFlagsDWord *r) { keep(r, 24); };
    link().OnFB6x6 = [&](S6x6FlagsByte *r) { keep(r, 14); };
    link().OnLast = [&](SLastMeasure *r) { keep(r, 152); };
    link().OnModuleSumHoure = [&](UModuleSumHoure *r) { keep(r, 248); };
    link().OnStopTimeHour = [&](void *r) { keep(r, 16); };
    // Each row gives the table index of the record's RAM address, the record size and the reads
    // expected. GetFB_6x6 reads 16 bytes for a 14-byte record. The 248-byte hourly sum is read as
    // 160 + 88.
    const Row rows[] = {
        {"GetDeviceFDW", [&] { link().GetDeviceFDW(); }, 2, 24, {24}},
        {"GetFB_6x6", [&] { link().GetFB_6x6(); }, 3, 14, {16}},
        {"GetLast", [&] { link().GetLast(); }, 6, 152, {152}},
        {"GetModuleSumHour", [&] { link().GetModuleSumHour(); }, 10, 248, {160, 88}},
        {"GetStopTimeHour", [&] { link().GetStopTimeHour(); }, 16, 16, {16}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        got.clear();
        Run(row.request, [&] { return !got.empty(); });
        // Addresses come from the table read above, so the test follows whatever pointers the
        // module holds.
        const uint32_t at = table->Pointer(row.pointer);
        std::vector<Access> expected;
        uint32_t offset = 0;
        for (int piece : row.pieces) {
            expected.push_back({kReadRam, at + offset, piece});
            offset += static_cast<uint32_t>(piece);
        }
        EXPECT_EQ(Accesses(), expected);
        EXPECT_EQ(got, Ram(at, static_cast<std::size_t>(row.size)));
    }
}

TEST_F(ArchivesEndToEnd, SumsAndHeader)
{
    Bytes sums;
    link().OnFAllSumm = [&](SAllSumm *r) { sums.assign(r->Bytes, r->Bytes + sizeof r->Bytes); };
    Run([&] { link().GetFAllSumm(); }, [&] { return !sums.empty(); });
    // The 560 bytes of sums are read in 100-byte pieces, with the 60-byte remainder last.
    EXPECT_EQ(Accesses(), (std::vector<Access>{{kReadFlashLarge, kAllSums, 100},
                                               {kReadFlashLarge, kAllSums + 100, 100},
                                               {kReadFlashLarge, kAllSums + 200, 100},
                                               {kReadFlashLarge, kAllSums + 300, 100},
                                               {kReadFlashLarge, kAllSums + 400, 100},
                                               {kReadFlashLarge, kAllSums + 500, 60}}));
    EXPECT_EQ(sums, Flash(kAllSums, 560));

    SArhives *header = nullptr;
    link().OnArhives = [&](SArhives *r) { header = r; };
    Run([&] { link().GetFArhives(); }, [&] { return header != nullptr; });
    EXPECT_EQ(Bytes(header->Bytes, header->Bytes + 12), Flash(kHeader, 12));
    // These counts are the ones written by the fixture's constructor.
    EXPECT_EQ(header->NHour(), 2500u);
    EXPECT_EQ(header->NDay(), 300u);
}

// ---- clearing ------------------------------------------------------------------------------------

TEST_F(ArchivesEndToEnd, ClearingSequences)
{
    std::vector<int> events;
    link().OnClearAllSumm = [&](char d) { events.push_back(d); };
    link().OnClearSummDay = [&](char d) { events.push_back(d); };
    link().OnClearHead = [&](char d) { events.push_back(d); };
    // The cast makes 0xFF compare as 255 whether char is signed or not; the other events push the
    // char as it came, so -1 stays -1.
    link().OnClearSetChecEditCounter = [&](char d) { events.push_back(static_cast<uint8_t>(d)); };

    const Bytes allSums = Flash(kAllSums, 560);
    // 328 bytes of day sums are zeroed in 100-byte writes (100, 100, 100, 28).
    Run([&] { link().ClearSummDay(); }, [&] { return events.size() == 1; });
    EXPECT_EQ(Accesses(), (std::vector<Access>{{kWriteFlashLarge, kDaySums, 100},
                                               {kWriteFlashLarge, kDaySums + 100, 100},
                                               {kWriteFlashLarge, kDaySums + 200, 100},
                                               {kWriteFlashLarge, kDaySums + 300, 28}}));
    EXPECT_EQ(Flash(kDaySums, 328), Bytes(328, 0));
    EXPECT_EQ(Flash(kAllSums, 560), allSums) << "the total sums are left alone";

    Run([&] { link().ClearAllSumm(); }, [&] { return events.size() == 2; });
    EXPECT_EQ(Accesses().size(), 6u);
    EXPECT_EQ(Flash(kAllSums, 560), Bytes(560, 0));

    Run([&] { link().ClearHead(); }, [&] { return events.size() == 3; });
    // The error header gets 16 zero bytes, then eight 12-byte entries from offset 1040 (96 bytes
    // in all), then 16 bytes of the event header.
    std::vector<Access> head{{kWriteFlashLarge, kErrorArea, 16}};
    for (uint32_t k = 0; k < 8; ++k)
        head.push_back({kWriteFlashLarge, kErrorArea + 1040 + 12 * k, 12});
    head.push_back({kWriteFlashLarge, kEventArea, 16});
    EXPECT_EQ(Accesses(), head);
    EXPECT_EQ(Flash(kErrorArea, 16), Bytes(16, 0));
    EXPECT_EQ(Flash(kErrorArea + 1040, 96), Bytes(96, 0));
    EXPECT_EQ(Flash(kEventArea, 16), Bytes(16, 0));
    EXPECT_NE(Flash(kErrorArea + 16, 16), Bytes(16, 0)) << "the records themselves stay";

    Run([&] { link().ClearSetChecEditCounter(); }, [&] { return events.size() == 4; });
    EXPECT_EQ(Accesses(), (std::vector<Access>{{kWriteFlashLarge, kEditCounters, 28}}));
    EXPECT_EQ(Flash(kEditCounters, 28), Bytes(28, 0));
    // The -1 and 0 values come from the events' own arguments; 0xFF is the edit-counter event's
    // byte after the cast.
    EXPECT_EQ(events, (std::vector<int>{-1, -1, 0, 0xFF}));

    // A refused write: the acknowledgement byte reaches the event as it came.
    module.WithMemory([](ModuleMemory &m) { FillServiceRecords(m); });
    module.SetFault(Fault::RefusedWrite, true);
    Run([&] { link().ClearSetChecEditCounter(); }, [&] { return events.size() == 5; });
    EXPECT_EQ(events.back(), 0x00);
    EXPECT_NE(Flash(kEditCounters, 28), Bytes(28, 0));
}

// ---- error and event records ---------------------------------------------------------------------

TEST_F(ArchivesEndToEnd, ErrorAndEventRecords)
{
    Bytes got;
    auto keep = [&](const void *record, int size) {
        const auto *b = static_cast<const uint8_t *>(record);
        got.assign(b, b + size);
    };
    SHead *headH6 = nullptr;
    link().OnErrorH1 = [&](SHead *r) { keep(r, 16); };
    link().OnErrorH6 = [&](SHead *r) {
        headH6 = r;
        keep(r, 12);
    };
    link().OnError1 = [&](SErrorRecord *r) { keep(r, 128); };
    link().OnError6 = [&](SErrorRecord *r) { keep(r, 128); };
    link().OnEditH1 = [&](SHead *r) { keep(r, 2); };
    link().OnReceiveEdit = [&](SEventRecord *r) { keep(r, 256); };

    struct Row {
        const char *name;
        std::function<void()> request;
        std::vector<Access> reads;
        uint32_t address;
        int size;
    };
    const Row rows[] = {
        {"GetErrorH1", [&] { link().GetErrorH1(); }, {{kReadFlashLarge, kErrorArea, 16}}, kErrorArea, 16},
        {"GetErrorH6", [&] { link().GetErrorH6(3); }, {{kReadFlashLarge, kErrorArea + 1076, 12}}, kErrorArea + 1076, 12},
        {"GetErr1", [&] { link().GetErr1(2); }, {{kReadFlashLarge, kErrorArea + 272, 128}}, kErrorArea + 272, 128},
        {"GetErr6", [&] { link().GetErr6(4, 5); },
         {{kReadFlashLarge, kErrorArea + 1136 + 3072 + 640, 128}}, kErrorArea + 1136 + 3072 + 640, 128},
        {"GetEditH1", [&] { link().GetEditH1(1); }, {{kReadFlashLarge, kEventArea + 2, 2}}, kEventArea + 2, 2},
        {"GetEdit", [&] { link().GetEdit(5); },
         {{kReadFlashLarge, kEventArea + 1296, 128}, {kReadFlashLarge, kEventArea + 1424, 128}}, kEventArea + 1296, 256},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        got.clear();
        Run(row.request, [&] { return !got.empty(); });
        EXPECT_EQ(Accesses(), row.reads);
        EXPECT_EQ(got, Flash(row.address, static_cast<std::size_t>(row.size)));
    }

    // Indexed records are kept per index: reading another index leaves the first one's record.
    const Bytes h6Index3 = Flash(kErrorArea + 1076, 12);
    SHead *first = headH6;
    got.clear();
    // A second index must get its own record object, while the one for index 3 keeps its bytes.
    Run([&] { link().GetErrorH6(7); }, [&] { return !got.empty(); });
    EXPECT_NE(headH6, first);
    EXPECT_EQ(Bytes(first->Bytes, first->Bytes + 12), h6Index3);
    // The record from GetErr6(4, 5) above is still held in the archive under those indices.
    const SErrorRecord &record = link().Archive().err6[4][5][0];
    EXPECT_EQ(Bytes(record.Bytes, record.Bytes + 8), Flash(kErrorArea + 1136 + 3072 + 640, 8));
}

TEST_F(ArchivesEndToEnd, IndexOutsideTheAreaIsRefusedWithoutTraffic)
{
    module.ClearRequests();
    // Out-of-range indices throw before any frame is sent, and no composed request is left
    // running.
    EXPECT_THROW(link().GetErrorH6(8), ELinkError);
    EXPECT_THROW(link().GetErr1(-1), ELinkError);
    EXPECT_THROW(link().GetErr6(6, 0), ELinkError);
    EXPECT_THROW(link().GetErr6(0, 6), ELinkError);
    EXPECT_THROW(link().GetEditH1(6), ELinkError);
    EXPECT_THROW(link().GetEdit(6), ELinkError);
    EXPECT_FALSE(link().ComposedRunning());
    line.Advance(50);
    EXPECT_TRUE(module.Requests().empty());
}

} // namespace
