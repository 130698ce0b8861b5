// The link and its composed requests against the simulated module on virtual time: line faults,
// a silent module, the measuring sequence broken off and replaced. The same module over a
// pseudo-terminal is in EndToEndTest.cpp.
#include "VirtualLine.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace linktest;
using namespace q24sim;

namespace {

constexpr int kTimeOut = 300;

class SimulatedModuleVirtual : public ::testing::Test {
protected:
    SimulatedModuleVirtual() { line.Attach(module); }
    ~SimulatedModuleVirtual() override { EXPECT_TRUE(line.shown.isEmpty()); }

    bool Until(const std::function<bool()> &done, int64_t limit = 60000) { return line.Run(done, limit); }

    // Issues a request and waits for its result (a reply or the identification).
    LinkEvent Exchange(const std::function<void()> &request)
    {
        line.events.clear();
        request();
        EXPECT_TRUE(Until([&] { return Result() != nullptr; }));
        const LinkEvent *r = Result();
        return r ? *r : LinkEvent{"none", 0, {}};
    }

    const LinkEvent *Result() const
    {
        for (const LinkEvent &e : line.events)
            if (e.kind == "exec" || e.kind == "id")
                return &e;
        return nullptr;
    }

    Bytes Ram(uint32_t address, std::size_t count)
    {
        Bytes out;
        module.WithMemory([&](ModuleMemory &m) { out.assign(m.ram.begin() + address, m.ram.begin() + address + count); });
        return out;
    }

    Bytes ExpectedAdcBlock()
    {
        const MeasuringCycle cycle = module.CurrentCycle();
        Bytes block(64);
        for (int k = 0; k < 8; ++k) {
            std::memcpy(block.data() + 4 * k, &cycle.temperature[static_cast<std::size_t>(k)], 4);
            vorezo::PutU32(block.data() + 32 + 4 * k, cycle.code[static_cast<std::size_t>(k)]);
        }
        return block;
    }

    SimulatedModule module;
    VirtualLine line{kTimeOut};
};

// The frames of the worked examples, exactly as the module receives them.
TEST_F(SimulatedModuleVirtual, WorkedFramesOnTheLine)
{
    TVorEzoKV_6x6 &link = line.link;
    const Bytes zeros(96, 0);
    const uint8_t f149[] = {0xAA, 0xBB};
    Bytes writeLarge = {0xC9, 0x66, 0x41, 0x64, 0x12, 0x00, 0x00, 0x60};
    writeLarge.insert(writeLarge.end(), zeros.begin(), zeros.end());
    writeLarge.insert(writeLarge.end(), {0xF0, 0x36, 0x03});
    struct Case {
        const char *name;
        std::function<void()> request;
        std::vector<Bytes> frames;
        bool answered;
    };
    const Case cases[] = {
        {"GetDeviceID", [&] { link.GetDeviceID(); }, {{0xC9, 0x01, 0x0F, 0xF0, 0xC9, 0x01}}, true},
        {"ReadRAM(0x1200, 64)", [&] { link.ReadRAM(0x1200, 64); },
         {{0xC9, 0x04, 0x10, 0x00, 0x12, 0x40, 0xF0, 0x1F, 0x02}}, true},
        {"ReadFlashLarge(289, 1)", [&] { link.ReadFlashLarge(289, 1); },
         {{0xC9, 0x06, 0x31, 0x21, 0x01, 0x00, 0x00, 0x01, 0xF0, 0x13, 0x02}}, true},
        // Pointers 6 and 14 of the simulated module: 0x0700 and 0x0F00.
        {"GetADCData", [&] { link.GetADCData(); },
         {{0xC9, 0x06, 0x31, 0x10, 0x00, 0x00, 0x00, 0x22, 0xF0, 0x22, 0x02},
          {0xC9, 0x01, 0x85, 0xF0, 0x3F, 0x02},
          {0xC9, 0x04, 0x10, 0x00, 0x07, 0x20, 0xF0, 0xF4, 0x01},
          {0xC9, 0x04, 0x10, 0x00, 0x0F, 0x20, 0xF0, 0xFC, 0x01}},
         true},
        {"WriteFlashLarge(4708, 96 zero bytes): 107 bytes", [&] { link.WriteFlashLarge(4708, 96, zeros.data()); },
         {writeLarge}, true},
        // Always to address 202, count before address; the module does not answer for 202.
        {"WriteFlashF149(0x1000, 2)", [&] { link.WriteFlashF149(0x1000, 2, f149); },
         {{0xCA, 0x06, 0x5A, 0x02, 0x00, 0x10, 0xAA, 0xBB, 0xF0, 0x91, 0x03}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        module.ClearRequests();
        line.events.clear();
        c.request();
        if (c.answered)
            ASSERT_TRUE(Until([&] { return Result() != nullptr; }));
        else
            ASSERT_TRUE(Until([&] { return !module.Requests().empty(); }));
        link.BreakTransmit();
        std::vector<Bytes> seen;
        for (const RequestRecord &r : module.Requests())
            seen.push_back(r.frame);
        EXPECT_EQ(seen, c.frames);
    }
}

// Each line fault: the link repeats, never delivers wrong data, and recovers once it is gone.
TEST_F(SimulatedModuleVirtual, LineFaultsAreRepeatedUntilTheyClear)
{
    TVorEzoKV_6x6 &link = line.link;
    ModuleSettings settings = module.Settings();
    settings.slowDelay = Millis(kTimeOut * 3 / 2); // the reply of one attempt lands in the next
    module.SetSettings(settings);
    const Bytes table = Ram(4608, 64);

    struct Case {
        const char *name;
        std::function<void(bool)> set;
        bool deliversDespiteFault; // the link copes without losing the reply
    };
    auto fault = [&](Fault f) { return [this, f](bool on) { module.SetFault(f, on); }; };
    const Case cases[] = {
        {"silence", fault(Fault::Silence), false},
        {"wrong checksum", fault(Fault::WrongChecksum), false},
        {"wrong address", fault(Fault::WrongAddress), false},
        {"dropped byte", fault(Fault::DroppedBytes), false},
        {"noise bytes", fault(Fault::NoiseBytes), false},
        {"no line echo",
         [this](bool on) {
             ModuleSettings s = module.Settings();
             s.lineEcho = !on;
             module.SetSettings(s);
         },
         false},
        {"split replies", fault(Fault::SplitReplies), true},
        {"slow replies", fault(Fault::SlowReplies), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        line.events.clear();
        link.RepetitionCounter = 0;
        c.set(true);
        link.ReadRAM(4608, 64);
        if (c.deliversDespiteFault) {
            ASSERT_TRUE(Until([&] { return Result() != nullptr; }, 3000));
        } else {
            // Attempts of the case before that were never answered may still count as owed a
            // reply for a while: the first replies can be taken as theirs and dropped.
            const bool checksum = std::string(c.name) == "wrong checksum";
            ASSERT_TRUE(Until([&] { return line.Count(checksum ? "crc" : "rep") >= 2; }, 10000));
            EXPECT_EQ(Result(), nullptr);
        }
        c.set(false);
        ASSERT_TRUE(Until([&] { return Result() != nullptr; }, 10000));
        // Replies of earlier attempts still on their way must not show up as more deliveries.
        line.Advance(kTimeOut * 2);
        for (const LinkEvent &e : line.events) {
            if (e.kind == "exec")
                EXPECT_EQ(e, (LinkEvent{"exec", 64, table}));
            else
                EXPECT_TRUE(e.kind == "rep" || e.kind == "crc") << e;
        }
        EXPECT_EQ(line.Count("exec"), 1u);
        if (std::string(c.name) == "slow replies") {
            EXPECT_GE(line.Count("rep"), 1u);
        }
    }
}

TEST_F(SimulatedModuleVirtual, SilentModuleIsAskedAgainEveryTimeOutWithARisingCount)
{
    module.SetFault(Fault::Silence, true);
    module.ClearRequests();
    line.link.ReadFlashLarge(289, 1);
    ASSERT_TRUE(Until([&] { return line.Count("rep") >= 3; }, 3000));
    EXPECT_EQ(line.events, (std::vector<LinkEvent>{{"rep", 1, {}}, {"rep", 2, {}}, {"rep", 3, {}}}));
    const std::vector<RequestRecord> sent = module.Requests();
    ASSERT_GE(sent.size(), 3u);
    for (const RequestRecord &r : sent)
        EXPECT_EQ(r.frame, sent[0].frame);
    // One attempt every TimeOut + TimePackage.
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ((sent[i].at - sent[i - 1].at).count(), kTimeOut + 1);
    line.link.BreakTransmit();
}

TEST_F(SimulatedModuleVirtual, MeasuringSequenceSurvivesAFaultAndGivesTheHandlerBackWhenBrokenOff)
{
    TVorEzoKV_6x6 &link = line.link;
    // A checksum fault during the sequence: the step is repeated, the result still comes once.
    module.SetFault(Fault::WrongChecksum, true);
    line.events.clear();
    link.GetADCData();
    ASSERT_TRUE(Until([&] { return line.Count("rep") >= 2; }));
    module.SetFault(Fault::WrongChecksum, false);
    ASSERT_TRUE(Until([&] { return Result() != nullptr; }));
    line.Advance(kTimeOut);
    EXPECT_EQ(line.Count("exec"), 1u);
    EXPECT_EQ(*Result(), (LinkEvent{"exec", 64, ExpectedAdcBlock()}));

    // Broken off in the middle: the caller's handler is back for the next request.
    module.SetFault(Fault::Silence, true);
    line.events.clear();
    link.GetADCData();
    ASSERT_TRUE(Until([&] { return line.Count("rep") >= 1; }));
    EXPECT_TRUE(link.ComposedRunning());
    link.BreakTransmit();
    EXPECT_FALSE(link.ComposedRunning());
    module.SetFault(Fault::Silence, false);
    EXPECT_EQ(Exchange([&] { link.ReadRAM(4608, 8); }), (LinkEvent{"exec", 8, Ram(4608, 8)}));

    // Replaced by a request of the caller's (an accept during a measurement): the write's
    // acknowledgement reaches the caller, not the sequence.
    module.SetFault(Fault::Silence, true);
    link.GetADCData();
    ASSERT_TRUE(Until([&] { return line.Count("rep") >= 1; }));
    module.SetFault(Fault::Silence, false);
    const Bytes block(96, 0x24);
    EXPECT_EQ(Exchange([&] { link.WriteFlashLarge(4708, 96, block.data()); }), (LinkEvent{"exec", 1, {0xFF}}));
    line.Advance(kTimeOut);
    EXPECT_EQ(line.Count("exec"), 1u);
    EXPECT_FALSE(link.ComposedRunning());
}

} // namespace
