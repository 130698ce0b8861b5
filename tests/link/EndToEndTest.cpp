// The whole stack against the simulated module over a pseudo-terminal: POSIX serial driver,
// device port, link component and the module's command set, as the main window drives them.
#include "LinkTestSupport.h"

#include "simulator/PtyModuleServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace linktest;
using namespace q24sim;

namespace {

constexpr int kTimeOut = 300;

class AgainstSimulator : public ::testing::Test {
protected:
    AgainstSimulator()
    {
        server.Start();
        rig = std::make_unique<LinkRig>(server.DevicePath(), kTimeOut);
    }

    // Issues a request and waits for its result (a reply or the identification).
    LinkEvent Exchange(const std::function<void()> &request, int timeoutMs = 3000)
    {
        rig->events.clear();
        request();
        EXPECT_TRUE(PumpUntil([&] { return Result() != nullptr; }, timeoutMs));
        const LinkEvent *r = Result();
        return r ? *r : LinkEvent{"none", 0, {}};
    }

    const LinkEvent *Result() const
    {
        for (const LinkEvent &e : rig->events)
            if (e.kind == "exec" || e.kind == "id")
                return &e;
        return nullptr;
    }

    Bytes Memory(const std::function<Bytes(ModuleMemory &)> &read)
    {
        Bytes out;
        module.WithMemory([&](ModuleMemory &m) { out = read(m); });
        return out;
    }

    Bytes Ram(uint32_t address, std::size_t count)
    {
        return Memory([&](ModuleMemory &m) {
            return Bytes(m.ram.begin() + address, m.ram.begin() + address + count);
        });
    }

    Bytes LargeFlash(uint32_t address, std::size_t count)
    {
        return Memory([&](ModuleMemory &m) {
            return Bytes(m.largeFlash.begin() + address, m.largeFlash.begin() + address + count);
        });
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
    PtyModuleServer server{module};
    std::unique_ptr<LinkRig> rig;
};

// The conversation of a full run, in the main window's order, and nothing repeated.
TEST_F(AgainstSimulator, FullRunReadsAndWritesWhatTheModuleHolds)
{
    TVorEzoKV_6x6 &link = rig->link;
    int repetitions = 0;

    const LinkEvent id = Exchange([&] { link.GetDeviceID(); });
    ASSERT_EQ(id.kind, "id");
    EXPECT_EQ(vorezo::GetU32(id.data.data() + 8), module.Settings().serialNumber);
    repetitions += static_cast<int>(rig->Count("rep"));

    EXPECT_EQ(Exchange([&] { link.ReadFlashLarge(289, 1); }), (LinkEvent{"exec", 1, {6}}));
    repetitions += static_cast<int>(rig->Count("rep"));

    // The sub-module table in seven reads: six of 64 bytes and one of 8.
    Bytes table;
    for (uint16_t address = 4608, left = 392; left > 0;) {
        const uint8_t chunk = static_cast<uint8_t>(std::min<int>(64, left));
        const LinkEvent r = Exchange([&] { link.ReadRAM(address, chunk); });
        ASSERT_EQ(r.value, chunk);
        table.insert(table.end(), r.data.begin(), r.data.end());
        repetitions += static_cast<int>(rig->Count("rep"));
        address = static_cast<uint16_t>(address + chunk);
        left = static_cast<uint16_t>(left - chunk);
    }
    EXPECT_EQ(table, Ram(4608, 392));

    // The six coefficient blocks at the channel records plus 24.
    for (int k = 0; k < 6; ++k) {
        const uint32_t address = TVorEzoKV_6x6::FlashAddress[static_cast<std::size_t>(20 + k)] + 24;
        const LinkEvent r = Exchange([&] { link.ReadRAM(static_cast<uint16_t>(address), 22); });
        EXPECT_EQ(r, (LinkEvent{"exec", 22, Ram(address, 22)})) << "thermometer " << k;
        repetitions += static_cast<int>(rig->Count("rep"));
    }

    // The reference block read, written and read back.
    EXPECT_EQ(Exchange([&] { link.ReadFlashLarge(4708, 96); }), (LinkEvent{"exec", 96, LargeFlash(4708, 96)}));
    Bytes block(96);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(3 * i + 1);
    EXPECT_EQ(Exchange([&] { link.WriteFlashLarge(4708, 96, block.data()); }), (LinkEvent{"exec", 1, {0xFF}}));
    EXPECT_EQ(Exchange([&] { link.ReadFlashLarge(4708, 96); }), (LinkEvent{"exec", 96, block}));
    repetitions += static_cast<int>(rig->Count("rep"));

    // A measuring cycle: exactly one report of the 64-byte result.
    module.SetBathTemperature(36.6);
    EXPECT_EQ(Exchange([&] { link.GetADCData(); }), (LinkEvent{"exec", 64, ExpectedAdcBlock()}));
    Pump(200);
    EXPECT_EQ(rig->Count("exec"), 1u);
    EXPECT_EQ(module.MeasuringCycles(), 1);
    repetitions += static_cast<int>(rig->Count("rep"));

    // And the caller's own handler takes the next plain read.
    EXPECT_FALSE(link.ComposedRunning());
    EXPECT_EQ(Exchange([&] { link.ReadRAM(4608, 8); }), (LinkEvent{"exec", 8, Ram(4608, 8)}));
    EXPECT_EQ(repetitions + static_cast<int>(rig->Count("rep")), 0);
}

// Every worked frame the built requests cover, as the module receives it.
// A module answering later than the answer time-out, over the real thread path: every value
// delivered is the module's, and the reads complete. Outcomes only: how many repetitions it takes
// depends on the machine's load. The lateness stays well inside the limit after which an
// unanswered attempt is forgotten (4 time-outs), since on a loaded machine the replies reach the
// link later still; the table of latenesses up to that limit runs on virtual time
// (LateRepliesTest.cpp).
TEST_F(AgainstSimulator, LateRepliesAreNeverTakenForLaterRequests)
{
    constexpr int kShortTimeOut = 200;
    rig->link.SetTimeOut(kShortTimeOut);
    module.WithMemory([](ModuleMemory &m) {
        for (int i = 4608; i < 4800; ++i)
            m.ram[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i * 7 + (i >> 6));
    });
    const std::vector<std::vector<int>> latenesses = {
        {30, kShortTimeOut * 2, kShortTimeOut * 12 / 10, kShortTimeOut * 2, 60},
    };
    for (const std::vector<int> &lateness : latenesses) {
        ModuleSettings settings = module.Settings();
        settings.slowDelays.clear();
        for (int ms : lateness)
            settings.slowDelays.push_back(Millis(ms));
        module.SetSettings(settings);
        module.SetFault(Fault::SlowReplies, true);

        const uint16_t addresses[] = {4608, 4672, 4736};
        std::vector<Bytes> got;
        rig->link.OnReceiveExecuted = [&](int16_t Length, char *Buffer) {
            got.emplace_back(Buffer, Buffer + Length);
            if (got.size() < std::size(addresses))
                rig->link.ReadRAM(addresses[got.size()], 64);
        };
        rig->link.ReadRAM(addresses[0], 64);
        ASSERT_TRUE(PumpUntil([&] { return got.size() == std::size(addresses); }, 30000));
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], Ram(addresses[i], 64)) << "block " << i;
        Pump(kShortTimeOut * 3); // replies still on their way are not delivered
        EXPECT_EQ(got.size(), std::size(addresses));
        rig->link.BreakTransmit();
    }
}

TEST_F(AgainstSimulator, ModuleSideFaultsReachTheCallerAsData)
{
    TVorEzoKV_6x6 &link = rig->link;
    const Bytes stored = LargeFlash(4708, 96);
    Bytes block(96, 0x42);

    module.SetFault(Fault::RefusedWrite, true);
    EXPECT_EQ(Exchange([&] { link.WriteFlashLarge(4708, 96, block.data()); }), (LinkEvent{"exec", 1, {0x00}}));
    EXPECT_EQ(LargeFlash(4708, 96), stored);
    module.SetFault(Fault::RefusedWrite, false);

    module.SetFault(Fault::ErasedReference, true);
    EXPECT_EQ(Exchange([&] { link.ReadFlashLarge(4708, 96); }), (LinkEvent{"exec", 96, Bytes(96, 0xFF)}));
    module.SetFault(Fault::ErasedReference, false);
    EXPECT_EQ(Exchange([&] { link.ReadFlashLarge(4708, 96); }), (LinkEvent{"exec", 96, stored}));

    module.SetFault(Fault::NotInVerification, true);
    const LinkEvent adc = Exchange([&] { link.GetADCData(); });
    ASSERT_EQ(adc.value, 64);
    EXPECT_EQ(vorezo::GetU32(adc.data.data() + 32), 0xFFFFFFFFu);
    const Bytes expected = ExpectedAdcBlock();
    EXPECT_EQ(Bytes(adc.data.begin() + 36, adc.data.end()), Bytes(expected.begin() + 36, expected.end()));
}

} // namespace
