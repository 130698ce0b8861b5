// Replies that come later than the answer time-out, and bytes out of step, on virtual time: the
// simulated module behind the real device port, the link's timers on a virtual clock.
#include "VirtualLine.h"

#include <gtest/gtest.h>

using namespace linktest;
using vorezo::BuildDataReply;

namespace {

constexpr int kTimeOut = 1500; // the program's answer time-out

// The module's sub-module table, read as the dialogue reads it: six 64-byte blocks and 8 bytes,
// each request issued from the handler of the reply before.
struct TableRead {
    struct Block {
        uint16_t address;
        uint8_t count;
    };
    static constexpr Block kBlocks[] = {{4608, 64}, {4672, 64}, {4736, 64}, {4800, 64},
                                        {4864, 64}, {4928, 64}, {4992, 8}};
    std::vector<std::pair<uint16_t, Bytes>> got;

    void Start(TVorEzoKV &link)
    {
        link.OnReceiveExecuted = [this, &link](int16_t Length, char *Buffer) {
            const Block &b = kBlocks[got.size()];
            got.emplace_back(b.address, Bytes(Buffer, Buffer + Length));
            if (got.size() < std::size(kBlocks))
                link.ReadRAM(kBlocks[got.size()].address, kBlocks[got.size()].count);
        };
        link.ReadRAM(kBlocks[0].address, kBlocks[0].count);
    }
    bool Done() const { return got.size() == std::size(kBlocks); }
};

class LateReplies : public ::testing::Test {
protected:
    LateReplies()
    {
        // Every byte of the table different from its neighbours' blocks, so that a block read
        // for the wrong address can never pass for the right one.
        module.WithMemory([](q24sim::ModuleMemory &m) {
            for (int i = 4608; i < 5000; ++i)
                m.ram[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i * 7 + (i >> 6));
        });
        line.Attach(module);
    }

    Bytes Ram(uint16_t address, std::size_t count)
    {
        Bytes out;
        module.WithMemory([&](q24sim::ModuleMemory &m) {
            out.assign(m.ram.begin() + address, m.ram.begin() + address + static_cast<std::ptrdiff_t>(count));
        });
        return out;
    }

    void ExpectTrueValues(const TableRead &read)
    {
        for (const auto &[address, bytes] : read.got)
            EXPECT_EQ(bytes, Ram(address, bytes.size())) << "block at " << address;
    }

    q24sim::SimulatedModule module;
    VirtualLine line{kTimeOut};
};

TEST_F(LateReplies, EveryValueIsTheModulesWhateverTheLateness)
{
    struct Case {
        const char *name;
        std::vector<int> lateness; // ms, one per reply in turn
    };
    const Case cases[] = {
        {"1.2 x time-out", {kTimeOut * 12 / 10}},
        {"as seen: 1.7 s", {1700}},
        {"2 x time-out", {kTimeOut * 2}},
        {"3 x time-out", {kTimeOut * 3}},
        {"varying", {100, kTimeOut * 5 / 2, kTimeOut * 12 / 10, 40, kTimeOut * 3, kTimeOut / 2, kTimeOut * 2, 900}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        q24sim::ModuleSettings settings = module.Settings();
        settings.slowDelays.clear();
        for (int ms : c.lateness)
            settings.slowDelays.push_back(q24sim::Millis(ms));
        module.SetSettings(settings);
        module.SetFault(q24sim::Fault::SlowReplies, true);
        line.link.RepetitionCounter = 0;

        TableRead read;
        read.Start(line.link);
        ASSERT_TRUE(line.Run([&] { return read.Done(); }, 10 * 60 * 1000)) << read.got.size() << " blocks";
        ExpectTrueValues(read);
        if (*std::min_element(c.lateness.begin(), c.lateness.end()) > kTimeOut) {
            EXPECT_GT(line.link.RepetitionCounter, 0);
        }

        // Replies still on their way are never delivered afterwards.
        line.Advance(kTimeOut * 4);
        EXPECT_EQ(read.got.size(), std::size(TableRead::kBlocks));
        EXPECT_TRUE(line.shown.isEmpty());
    }
}

TEST_F(LateReplies, APromptModuleAfterSilenceIsReadTrueAndTheDebtEnds)
{
    // Silent attempts may be owed a reply until they expire or a reply of another length shows
    // they never will be: the next requests can lose replies to them, never take a wrong one.
    module.SetFault(q24sim::Fault::Silence, true);
    line.link.ReadRAM(4608, 64);
    line.Advance(kTimeOut * 5);
    module.SetFault(q24sim::Fault::Silence, false);
    line.link.BreakTransmit();
    line.link.RepetitionCounter = 0;
    TableRead read;
    read.Start(line.link);
    ASSERT_TRUE(line.Run([&] { return read.Done(); }, 10 * 60 * 1000));
    ExpectTrueValues(read);
    // Once the table is in, nothing is owed any more: the next read goes through at once.
    line.link.RepetitionCounter = 0;
    line.events.clear();
    RecordEvents(line.link, line.events);
    line.link.ReadRAM(5144, 22);
    ASSERT_TRUE(line.Run([&] { return line.Count("exec") == 1; }, 60000));
    EXPECT_EQ(line.events.back().data, Ram(5144, 22));
    EXPECT_EQ(line.link.RepetitionCounter, 0);
}

// The wake-up echo and a reply that came just after the time-out reach the port together with
// the echo of the next frame: both are dropped, the exchange completes on that attempt, and
// neither is ever delivered.
TEST(OutOfStep, LateBytesBeforeTheEchoAreDroppedAndTheAttemptCompletes)
{
    VirtualLine line{300};
    line.echo = false;
    const Bytes late = BuildDataReply(240, Bytes(64, 0xEE));
    const Bytes good = BuildDataReply(240, Bytes(64, 0x5A));
    int frames = 0;
    Bytes wakeUpEcho;
    line.onWrite = [&](const Bytes &written) {
        if (written == Bytes{0x00}) {
            wakeUpEcho = written; // its echo is held back until the frame's
            return;
        }
        ++frames;
        if (frames == 1) {
            // The first attempt goes unanswered in time: its reply comes just after the time-out
            // and lands in front of the next frame's echo.
            line.ArriveAfter(0, Concat({wakeUpEcho, written}));
            return;
        }
        line.ArriveAfter(0, Concat({late, written}));
        line.ArriveAfter(20, good);
    };
    line.link.ReadRAM(0x1200, 64);
    ASSERT_TRUE(line.Events(2));
    EXPECT_EQ(line.events, (std::vector<LinkEvent>{{"rep", 1, {}}, {"exec", 64, Bytes(64, 0x5A)}}));
    EXPECT_EQ(frames, 2);

    // The next request completes at its first attempt: nothing is owed to the first one.
    line.events.clear();
    line.onWrite = [&](const Bytes &written) {
        line.ArriveAfter(0, written);
        line.ArriveAfter(10, BuildDataReply(240, Bytes(64, 0x11)));
    };
    line.link.ReadRAM(0x1240, 64);
    ASSERT_TRUE(line.Events(1));
    EXPECT_EQ(line.events, (std::vector<LinkEvent>{{"exec", 64, Bytes(64, 0x11)}}));
    EXPECT_EQ(line.link.RepetitionCounter, 1);
}

// Bytes that only look like a reply never settle an attempt that is still owed one: not six
// foreign bytes in place of a module-counter reply (which has the shape of a one-byte read's),
// nor a header of another length whose body fails its checksum. Otherwise the owed reply, when
// it comes, would be taken as the answer to the next request.
TEST(OutOfStep, OnlyAWholeCheckedReplySettlesAnOwedAttempt)
{
    struct Case {
        const char *name;
        bool counterFirst; // the owed attempt asks for the module counter, else for one RAM byte
        Bytes foreign;     // what comes after the next frame's echo, before the owed reply
    };
    const Bytes body(8, 0x33);
    const Case cases[] = {
        {"foreign bytes of a counter reply's length", true, {0xC9, 0x01, 0x08, 0xF0, 0xC2, 0x01}},
        {"a header of another length, bad checksum", false, Concat({{0xF0, 0x05}, body})},
        {"our address inside noise", false, {0x13, 0xF0, 0x01, 0xF0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VirtualLine line{300};
        const Bytes owed = BuildDataReply(240, Bytes{0x02});
        const Bytes ours = BuildDataReply(240, Bytes{0x5A});
        int frames = 0;
        line.onWrite = [&](const Bytes &written) {
            if (written == Bytes{0x00} || ++frames < 2)
                return; // the first frame goes unanswered in time
            line.ArriveAfter(5, Concat({c.foreign, owed, ours}));
        };
        if (c.counterFirst)
            line.link.GetModuleCounter(0x1400);
        else
            line.link.ReadRAM(0x1300, 1);
        ASSERT_TRUE(line.Run([&] { return frames == 1; }));
        line.link.ReadRAM(0x1200, 1);
        ASSERT_TRUE(line.Events(1));
        line.Advance(2000);
        EXPECT_EQ(line.events, (std::vector<LinkEvent>{{"exec", 1, Bytes{0x5A}}}));
    }
}

// A block that does not prove itself ends the attempt without settling it: a data reply whose
// checksum fails, or a module-counter reply (taken unchecked) without a checksum that holds. The
// attempt's true reply may still be coming; when it does, after the request was replaced, it is
// read off as late rather than taken as the next request's answer.
TEST(OutOfStep, ABlockThatDoesNotProveItselfLeavesItsAttemptOwed)
{
    struct Case {
        const char *name;
        bool counter;        // the first request asks for the module counter, else for one RAM byte
        Bytes block;         // what comes in place of its reply
        std::vector<LinkEvent> reported; // by the first request
    };
    const Case cases[] = {
        {"a data reply with a bad checksum", false, {0xF0, 0x01, 0x07, 0x00, 0x00, 0x00},
         {{"crc", 0, {}}, {"rep", 1, {}}}},
        {"a module-counter block without a checksum", true, {0xF0, 0x07, 0x07, 0x07, 0x07, 0x07},
         {{"mc", 7, {}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VirtualLine line{300};
        const Bytes owed = BuildDataReply(240, Bytes{0x02}); // also the module counter's reply
        const Bytes ours = BuildDataReply(240, Bytes{0x5A});
        int frames = 0;
        line.onWrite = [&](const Bytes &written) {
            if (written == Bytes{0x00})
                return;
            line.ArriveAfter(5, ++frames == 1 ? c.block : Concat({owed, ours}));
        };
        if (c.counter)
            line.link.GetModuleCounter(0x1400);
        else
            line.link.ReadRAM(0x1300, 1);
        ASSERT_TRUE(line.Events(c.reported.size()));
        line.link.ReadRAM(0x1200, 1);
        ASSERT_TRUE(line.Events(c.reported.size() + 1));
        line.Advance(2000);
        std::vector<LinkEvent> expected = c.reported;
        expected.push_back({"exec", 1, Bytes{0x5A}});
        EXPECT_EQ(line.events, expected);
    }
}

// The echo is found where it begins inside bytes already taken for its start: a piece of the
// same frame (the start of an earlier attempt's echo) followed by the whole echo, for a frame that
// repeats its own beginning (a write whose data is its header). The search must resume inside the
// piece rather than after it.
TEST(OutOfStep, TheEchoIsFoundWhereItBeginsInsideAPartialMatch)
{
    VirtualLine line{300};
    line.echo = false;
    const Bytes zeros(6, 0);
    const vorezo::RequestFrame probe =
        vorezo::MemoryWriteFrame({201, 240}, vorezo::MemorySpace::RAM, 0x8000, 6, zeros.data());
    const Bytes header(probe.bytes.begin(), probe.bytes.begin() + 6);
    int frames = 0;
    line.onWrite = [&](const Bytes &written) {
        if (written == Bytes{0x00})
            return;
        ++frames;
        line.ArriveAfter(0, Concat({Bytes(written.begin(), written.begin() + 6), written}));
        line.ArriveAfter(5, Bytes{0xFF});
    };
    line.link.WriteRAM(0x8000, 6, header.data());
    ASSERT_TRUE(line.Events(1));
    EXPECT_EQ(line.events, (std::vector<LinkEvent>{{"exec", 1, Bytes{0xFF}}}));
    EXPECT_EQ(frames, 1);
}

// Bytes that arrive with no attempt on the line (between a time-out and the repetition, during
// the wake-up pause) are dropped before the next frame goes out, and a reply of the wrong length
// is never taken.
TEST(OutOfStep, InputOutsideAnAttemptIsDroppedBeforeTheNextFrame)
{
    VirtualLine line{300};
    line.echo = false;
    int frames = 0;
    line.onWrite = [&](const Bytes &written) {
        if (written == Bytes{0x00}) {
            // Noise and a well-formed reply while the pause runs: stale by the time the frame goes.
            line.ArriveAfter(10, Concat({{0x13, 0x37}, BuildDataReply(240, Bytes(8, 0xEE))}));
            return;
        }
        ++frames;
        line.ArriveAfter(0, written);
        line.ArriveAfter(5, BuildDataReply(240, Bytes(8, 0x42)));
    };
    line.link.ReadRAM(0x1200, 8);
    ASSERT_TRUE(line.Events(1));
    EXPECT_EQ(line.events, (std::vector<LinkEvent>{{"exec", 8, Bytes(8, 0x42)}}));
    EXPECT_EQ(frames, 1);
}

// The wake-up pause, as the line sees it, is at least 100 ms after the byte has left, whatever
// the order of timers due together and however late they fire; requests replaced or broken off
// during the pause do not shorten it.
TEST(WakeUpPause, HoldsWhateverTheTimerOrderAndLateness)
{
    struct Case {
        const char *name;
        platform::VirtualClock::TieOrder order;
        int lateness;       // ms added to every timer start
        int replaceAfter;   // ms into the pause a new request replaces the first (-1: none)
        bool breakFirst;    // the first request is broken off before the new one
    };
    const Case cases[] = {
        {"plain", platform::VirtualClock::TieOrder::StartedFirst, 0, -1, false},
        {"reverse order", platform::VirtualClock::TieOrder::StartedLast, 0, -1, false},
        {"late timers", platform::VirtualClock::TieOrder::StartedLast, 37, -1, false},
        {"replaced in the pause", platform::VirtualClock::TieOrder::StartedFirst, 0, 99, false},
        {"broken off and replaced", platform::VirtualClock::TieOrder::StartedLast, 0, 50, true},
        {"replaced at once", platform::VirtualClock::TieOrder::StartedLast, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VirtualLine line{300};
        line.clock.setTieOrder(c.order);
        if (c.lateness)
            line.clock.setLateness([&](int) { return c.lateness; });
        for (int round = 0; round < 3; ++round) {
            line.writes.clear();
            line.events.clear();
            line.onWrite = [&](const Bytes &written) {
                if (written != Bytes{0x00})
                    line.ArriveAfter(2, BuildDataReply(240, Bytes(4, 0x01)));
            };
            line.link.ReadRAM(0x1200, 4);
            if (c.replaceAfter >= 0) {
                line.Run([&] { return !line.writes.empty(); }, 1000);
                line.Advance(c.replaceAfter);
                if (c.breakFirst)
                    line.link.BreakTransmit();
                line.link.ReadRAM(0x1204, 4);
            }
            ASSERT_TRUE(line.Events(1));
            ASSERT_GE(line.writes.size(), 2u);
            EXPECT_EQ(line.writes[0].bytes, Bytes{0x00});
            EXPECT_GE(line.writes[1].at - line.writes[0].at, TVorEzoKV::WakeUpPause + 3);
            line.Advance(TVorEzoKV::IdleInterval + 1); // silence: the next round wakes the line again
        }
    }
}

} // namespace
