// The simulated module without a line: frames in, echo and replies out, on a fake clock.
#include "link/Linkframe.h"
#include "simulator/Q24Module.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace q24sim;
using vorezo::LinkAddresses;
using vorezo::MemorySpace;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr LinkAddresses kAddr{201, 240};

struct Exchange {
    Bytes echo;
    std::vector<Transmission> reply; // everything after the echo
    Bytes ReplyBytes() const
    {
        Bytes all;
        for (const Transmission &t : reply)
            all.insert(all.end(), t.bytes.begin(), t.bytes.end());
        return all;
    }
};

class ModuleFixture : public ::testing::Test {
protected:
    Exchange Send(std::span<const std::uint8_t> frame)
    {
        now_ += Millis(200);
        std::vector<Transmission> out = module_.Feed(frame, now_);
        Exchange ex;
        if (!out.empty() && module_.Settings().lineEcho) {
            ex.echo = out.front().bytes;
            out.erase(out.begin());
        }
        ex.reply = std::move(out);
        return ex;
    }
    Exchange Send(const vorezo::RequestFrame &f) { return Send(f.View()); }

    // Data bytes of a well-formed data reply to master 240, or a test failure.
    Bytes Data(const Exchange &ex)
    {
        const Bytes r = ex.ReplyBytes();
        EXPECT_GE(r.size(), 5u);
        if (r.size() < 5)
            return {};
        EXPECT_EQ(r[0], 240);
        EXPECT_EQ(r.size(), r[1] + 5u);
        EXPECT_TRUE(vorezo::ChecksumMatches(r.data(), r.size() - 2));
        return Bytes(r.begin() + 2, r.begin() + 2 + r[1]);
    }
    Bytes Read(MemorySpace space, std::uint32_t address, std::uint8_t count)
    {
        return Data(Send(vorezo::MemoryReadFrame(kAddr, space, address, count)));
    }
    static float FloatAt(const Bytes &b, std::size_t offset)
    {
        const std::uint32_t bits = vorezo::GetU32(b.data() + offset);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }

    SimulatedModule module_;
    Millis now_{0};
};

TEST_F(ModuleFixture, IdentificationEchoesTheFrameAndReportsTheSerialNumber)
{
    ModuleSettings s = module_.Settings();
    s.serialNumber = 123456789;
    module_.SetSettings(s);
    const auto request = vorezo::CommandFrame(kAddr, 0x0F);
    const Exchange ex = Send(request);
    EXPECT_EQ(ex.echo, request.ToVector());
    const Bytes r = ex.ReplyBytes();
    ASSERT_EQ(r.size(), 19u);
    EXPECT_EQ(r[0], 240);
    EXPECT_EQ(vorezo::GetU32(r.data() + 10), 123456789u);
    EXPECT_EQ(vorezo::FrameChecksum(r.data(), 17), vorezo::GetU16(r.data() + 17));
}

// What the program relies on in a full run, read the way the program reads it.
TEST_F(ModuleFixture, ServesTheProgramsReadsFromItsMemory)
{
    EXPECT_EQ(Read(MemorySpace::FlashLarge, 289, 1), Bytes{6});

    Bytes table;
    for (std::uint16_t address = 4608; address < 4992; address += 64) {
        const Bytes piece = Read(MemorySpace::RAM, address, 64);
        table.insert(table.end(), piece.begin(), piece.end());
    }
    const Bytes tail = Read(MemorySpace::RAM, 4992, 8);
    table.insert(table.end(), tail.begin(), tail.end());
    std::array<std::uint8_t, 392> expected{};
    module_.WithMemory([&](ModuleMemory &m) { expected = m.SubModuleTable(); });
    EXPECT_EQ(table, Bytes(expected.begin(), expected.end()));
    EXPECT_EQ(table[35], 2); // two regular sub-modules by default
    EXPECT_EQ(vorezo::GetU16(table.data() + 36 + 16), 3);
    EXPECT_EQ(table[36 + 31], 0);

    for (int k = 0; k < 6; ++k) {
        const Bytes block = Read(MemorySpace::RAM, static_cast<std::uint32_t>(5144 + 512 * k), 22);
        ASSERT_EQ(block.size(), 22u);
        Coefficients c;
        module_.WithMemory([&](ModuleMemory &m) { c = m.CoefficientsOf(static_cast<std::size_t>(k)); });
        EXPECT_EQ(FloatAt(block, 10), c.r0);
        EXPECT_EQ(FloatAt(block, 14), c.a);
        EXPECT_EQ(FloatAt(block, 18), c.b);
        EXPECT_NEAR(c.r0, 10.0f, 0.01f); // a 1000-ohm thermometer in units of 100 ohm
    }

    const Bytes reference = Read(MemorySpace::FlashLarge, 4708, 96);
    ASSERT_EQ(reference.size(), 96u);
    EXPECT_FLOAT_EQ(FloatAt(reference, 4), 0.01f);
    EXPECT_FLOAT_EQ(FloatAt(reference, 32 + 4), 70.0f);
    EXPECT_FLOAT_EQ(FloatAt(reference, 64 + 4), 150.0f);
}

TEST_F(ModuleFixture, ReferenceBlockWriteIsAcknowledgedAndReadBack)
{
    Bytes block(96);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i * 7);
    const Exchange ex = Send(vorezo::MemoryWriteFrame(kAddr, MemorySpace::FlashLarge, 4708, 96, block.data()));
    EXPECT_EQ(ex.echo.size(), 107u);
    EXPECT_EQ(ex.ReplyBytes(), Bytes{0xFF});
    EXPECT_EQ(Read(MemorySpace::FlashLarge, 4708, 96), block);
}

TEST_F(ModuleFixture, MeasuringCycleFillsTheBlocksThePointerTableNames)
{
    module_.SetBathTemperature(70.0);
    const Bytes pointers = Read(MemorySpace::FlashLarge, 16, 34);
    ASSERT_EQ(pointers.size(), 34u);
    const std::uint16_t fBlock = vorezo::GetU16(pointers.data() + 2 * 6);
    const std::uint16_t ulBlock = vorezo::GetU16(pointers.data() + 2 * 14);

    EXPECT_EQ(Send(vorezo::CommandFrame(kAddr, 0x85)).ReplyBytes(), Bytes{0xFF});
    EXPECT_EQ(module_.MeasuringCycles(), 1);
    const Bytes f = Read(MemorySpace::RAM, fBlock, 32);
    const Bytes ul = Read(MemorySpace::RAM, ulBlock, 32);
    ASSERT_EQ(f.size(), 32u);
    ASSERT_EQ(ul.size(), 32u);
    Coefficients c0;
    module_.WithMemory([&](ModuleMemory &m) { c0 = m.CoefficientsOf(0); });
    EXPECT_FLOAT_EQ(FloatAt(f, 0), 70.0f);
    EXPECT_EQ(FloatAt(f, 28), 0.0f); // slot 8 unused
    // Resistance code in units of 0.0001 ohm of the module's own thermometer at 70 degrees.
    EXPECT_NEAR(vorezo::GetU32(ul.data()) * 0.0001, ResistanceAt(c0, 70.0), 0.0001);
    EXPECT_NEAR(vorezo::GetU32(ul.data()) * 0.0001, 1275.0, 5.0);
}

// The bath changes while the module runs: a ramp counts from the first cycle after it was set,
// noise scatters each channel on its own, and an explicit cycle takes over from the bath.
TEST_F(ModuleFixture, BathRampsAndScattersBetweenCycles)
{
    const Bytes pointers = Read(MemorySpace::FlashLarge, 16, 34);
    const std::uint16_t fBlock = vorezo::GetU16(pointers.data() + 2 * 6);
    auto cycle = [&] {
        EXPECT_EQ(Send(vorezo::CommandFrame(kAddr, 0x85)).ReplyBytes(), Bytes{0xFF});
        const Bytes f = Read(MemorySpace::RAM, fBlock, 32);
        std::array<float, 6> t{};
        for (std::size_t k = 0; k < 6; ++k)
            t[k] = FloatAt(f, 4 * k);
        return t;
    };

    module_.SetBathTemperature(50.0);
    module_.SetBathRamp(3.0); // 0.05 degrees a second
    EXPECT_FLOAT_EQ(cycle()[0], 50.0f); // anchors the ramp
    // Each Send is 200 ms later: the first cycle ran one Send before `before`, the second one
    // Send after it.
    const Millis before = now_;
    const auto second = cycle();
    const double minutes = std::chrono::duration<double>(now_ - before).count() / 60;
    for (float t : second)
        EXPECT_NEAR(t, 50.0 + 3.0 * minutes, 1e-4);
    EXPECT_NEAR(module_.BathTemperature(), second[0], 1e-4);

    // Holding keeps the temperature the ramp reached.
    module_.SetBathRamp(0);
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(cycle()[3], second[3]);

    // Cooling goes on from there.
    module_.SetBathRamp(-6.0);
    EXPECT_FLOAT_EQ(cycle()[1], second[1]);
    EXPECT_LT(cycle()[1], second[1]);

    // Noise: channels differ from each other, the resistance codes follow the noisy reading.
    module_.SetBathTemperature(20.0);
    module_.SetBathNoise(0.05);
    const auto noisy = cycle();
    EXPECT_NE(noisy[0], noisy[1]);
    for (float t : noisy)
        EXPECT_NEAR(t, 20.0, 0.5);
    Coefficients c2;
    module_.WithMemory([&](ModuleMemory &m) { c2 = m.CoefficientsOf(2); });
    const Bytes ul = Read(MemorySpace::RAM, vorezo::GetU16(pointers.data() + 2 * 14), 32);
    EXPECT_NEAR(vorezo::GetU32(ul.data() + 8) * 0.0001, ResistanceAt(c2, noisy[2]), 0.001);

    // An explicit cycle takes over from the bath and stays.
    MeasuringCycle fixed;
    fixed.temperature.fill(33.0f);
    module_.SetMeasuringCycle(fixed);
    EXPECT_FLOAT_EQ(cycle()[4], 33.0f);
    EXPECT_FLOAT_EQ(cycle()[4], 33.0f);
}

// The line: the wake-up byte, stray bytes and frames for other devices.
TEST_F(ModuleFixture, FindsFramesAmongStrayBytesAndInPieces)
{
    const auto request = vorezo::CommandFrame(kAddr, 0x0F);
    // Wake-up preamble, then stray bytes that look like our address and a long length.
    Bytes line{0x00, 0xC9, 0x03, 0xC9, 0xF0};
    line.insert(line.end(), request.bytes.begin(), request.bytes.begin() + request.length);
    EXPECT_EQ(Send(line).ReplyBytes().size(), 19u);

    // The same frame in three arrivals close together.
    const Bytes whole = request.ToVector();
    now_ += Millis(200);
    EXPECT_EQ(module_.Feed(std::span(whole).first(2), now_).size(), 1u); // echo only
    now_ += Millis(5);
    EXPECT_EQ(module_.Feed(std::span(whole).subspan(2, 2), now_).size(), 1u);
    now_ += Millis(5);
    const auto out = module_.Feed(std::span(whole).subspan(4), now_);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].bytes.size(), 19u);

    // A pause inside a frame loses it: the tail alone is no frame.
    now_ += Millis(200);
    module_.Feed(std::span(whole).first(3), now_);
    now_ += Millis(100);
    EXPECT_EQ(module_.Feed(std::span(whole).subspan(3), now_).size(), 1u);

    // Another device's frame and a frame with a wrong checksum get no answer.
    auto other = vorezo::CommandFrame({17, 240}, 0x0F);
    EXPECT_TRUE(Send(other).reply.empty());
    auto spoilt = request;
    spoilt.bytes[request.length - 1] ^= 0x40;
    EXPECT_TRUE(Send(spoilt).reply.empty());
    EXPECT_EQ(Send(request).ReplyBytes().size(), 19u); // and the next good frame is answered
}

TEST_F(ModuleFixture, WithoutLineEchoOnlyTheReplyComesBack)
{
    ModuleSettings s = module_.Settings();
    s.lineEcho = false;
    module_.SetSettings(s);
    const Exchange ex = Send(vorezo::CommandFrame(kAddr, 0x0F));
    EXPECT_TRUE(ex.echo.empty());
    ASSERT_EQ(ex.reply.size(), 1u);
    EXPECT_EQ(ex.reply[0].bytes.size(), 19u);
}

// Each fault, on a data reply (a RAM read of 4 bytes) and on an acknowledgement.
TEST_F(ModuleFixture, FaultsSpoilRepliesAsNamed)
{
    module_.WithMemory([](ModuleMemory &m) {
        const std::uint8_t data[] = {1, 2, 3, 4};
        m.Write(m.ram, 0x0200, data);
    });
    const auto read = vorezo::MemoryReadFrame(kAddr, MemorySpace::RAM, 0x0200, 4);
    const Bytes good = vorezo::BuildDataReply(240, Bytes{1, 2, 3, 4});
    const std::uint8_t one = 9;
    const auto write = vorezo::MemoryWriteFrame(kAddr, MemorySpace::RAM, 0x0300, 1, &one);

    for (int i = 0; i < kFaultCount; ++i) {
        const Fault fault = static_cast<Fault>(i);
        SCOPED_TRACE(FaultName(fault));
        module_.ClearFaults();
        module_.WithMemory([](ModuleMemory &m) { m.ram[0x0300] = 0; });
        module_.SetFault(fault, true);
        const Exchange r = Send(read);
        EXPECT_EQ(r.echo, read.ToVector()); // the line echoes whatever the module does
        const Bytes got = r.ReplyBytes();
        const Bytes ack = Send(write).ReplyBytes();
        switch (fault) {
        case Fault::Silence:
            EXPECT_TRUE(got.empty());
            EXPECT_TRUE(ack.empty());
            break;
        case Fault::WrongChecksum:
            ASSERT_EQ(got.size(), good.size());
            EXPECT_EQ(Bytes(got.begin(), got.end() - 1), Bytes(good.begin(), good.end() - 1));
            EXPECT_NE(got.back(), good.back());
            EXPECT_EQ(ack, Bytes{0xFF});
            break;
        case Fault::WrongAddress:
            EXPECT_NE(got[0], 240);
            EXPECT_EQ(Bytes(got.begin() + 1, got.end()), Bytes(good.begin() + 1, good.end()));
            EXPECT_EQ(ack, Bytes{0xFF});
            break;
        case Fault::DroppedBytes:
            EXPECT_EQ(got.size(), good.size() - 1);
            EXPECT_TRUE(ack.empty());
            break;
        case Fault::NoiseBytes:
            ASSERT_EQ(got.size(), good.size() + 3);
            EXPECT_EQ(Bytes(got.begin() + 3, got.end()), good);
            break;
        case Fault::SplitReplies:
            EXPECT_EQ(got, good);
            ASSERT_EQ(r.reply.size(), good.size());
            EXPECT_LT(r.reply.front().delay, r.reply.back().delay);
            break;
        case Fault::SlowReplies:
            EXPECT_EQ(got, good);
            EXPECT_EQ(r.reply.front().delay, module_.Settings().slowDelay);
            break;
        case Fault::RefusedWrite: {
            EXPECT_EQ(got, good);
            EXPECT_EQ(ack, Bytes{0x00});
            std::uint8_t stored = 0;
            module_.WithMemory([&](ModuleMemory &m) { stored = m.ram[0x0300]; });
            EXPECT_NE(stored, 9);
            break;
        }
        case Fault::ErasedReference:
        case Fault::NotInVerification:
            EXPECT_EQ(got, good);
            EXPECT_EQ(ack, Bytes{0xFF});
            break;
        }
    }
}

TEST_F(ModuleFixture, ErasedReferenceAndVerificationModeFaultsAreUndoneWhenSwitchedOff)
{
    const Bytes stored = Read(MemorySpace::FlashLarge, 4700, 110);
    module_.SetFault(Fault::ErasedReference, true);
    const Bytes erased = Read(MemorySpace::FlashLarge, 4700, 110);
    EXPECT_EQ(Bytes(erased.begin(), erased.begin() + 8), Bytes(stored.begin(), stored.begin() + 8));
    EXPECT_EQ(Bytes(erased.begin() + 8, erased.begin() + 104), Bytes(96, 0xFF));
    EXPECT_EQ(Bytes(erased.begin() + 104, erased.end()), Bytes(stored.begin() + 104, stored.end()));
    module_.SetFault(Fault::ErasedReference, false);
    EXPECT_EQ(Read(MemorySpace::FlashLarge, 4700, 110), stored);

    std::uint16_t ul = 0;
    module_.WithMemory([&](ModuleMemory &m) { ul = m.Pointer(14); });
    module_.SetFault(Fault::NotInVerification, true);
    Send(vorezo::CommandFrame(kAddr, 0x85));
    EXPECT_EQ(vorezo::GetU32(Read(MemorySpace::RAM, ul, 4).data()), 0xFFFFFFFFu);
    module_.SetFault(Fault::NotInVerification, false);
    Send(vorezo::CommandFrame(kAddr, 0x85));
    EXPECT_NE(vorezo::GetU32(Read(MemorySpace::RAM, ul, 4).data()), 0xFFFFFFFFu);
}

TEST_F(ModuleFixture, MalformedRequestsGetNoAnswer)
{
    // A read asking for more than one reply can carry, a write whose count does not match its data,
    // and a code the module does not know.
    EXPECT_TRUE(Send(vorezo::MemoryReadFrame(kAddr, MemorySpace::RAM, 0, 253)).reply.empty());
    const std::uint8_t params[] = {0x00, 0x03, 5, 1, 2};
    EXPECT_TRUE(Send(vorezo::CommandFrame(kAddr, 0x20, params)).reply.empty());
    EXPECT_TRUE(Send(vorezo::CommandFrame(kAddr, 0x77)).reply.empty());
    // Out of the large flash: reads as erased memory, writes are refused.
    EXPECT_EQ(Read(MemorySpace::FlashLarge, 0x7FFFE, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    const std::uint8_t data[4] = {};
    EXPECT_EQ(Send(vorezo::MemoryWriteFrame(kAddr, MemorySpace::FlashLarge, 0x7FFFE, 4, data)).ReplyBytes(),
              Bytes{0x00});
}

TEST(FaultNames, RoundTripAndRejectUnknown)
{
    for (int i = 0; i < kFaultCount; ++i) {
        const Fault f = static_cast<Fault>(i);
        EXPECT_EQ(FaultFromName(FaultName(f)), f);
    }
    EXPECT_FALSE(FaultFromName("gremlins"));
}

} // namespace
