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
