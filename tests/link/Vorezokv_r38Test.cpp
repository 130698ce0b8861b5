// The sibling device's command set over the real device port, with a pseudo-terminal peer playing
// the device: every frame as it reaches the line, and the acknowledgement as it comes back.
#include "LinkTestSupport.h"

#include "link/Vorezokv_r38.h"

#include <gtest/gtest.h>

using namespace linktest;

namespace {

// The frame with its checksum: the sum of every byte before it, low byte first.
Bytes Framed(Bytes frame)
{
    // Worked example from the check at the end of the first test: C9+02+91+03+F0 is
    // 201+2+145+3+240 = 591 = 0x024F, so 0x4F and then 0x02 are appended.
    unsigned sum = 0;
    for (uint8_t b : frame)
        sum += b;
    frame.push_back(static_cast<uint8_t>(sum & 0xFF));
    frame.push_back(static_cast<uint8_t>((sum >> 8) & 0xFF));
    return frame;
}

class SiblingDevice : public ::testing::Test {
protected:
    SiblingDevice()
    {
        // The device port is opened on the peer's pseudo-terminal and handed to the link, so each
        // request below writes to the peer's side of the line.
        port.SetCommNet(QString::fromStdString(peer.Path()));
        port.SetOpen(true);
        link.SetDeviceComm(&port);
        link.SetMasterNetAddress(240);
        link.SetSlaveNetAddress(201);
        link.SetReceiving_back(true);
        link.SetTimeOut(2000);
        // Acknowledgements are kept in arrival order. Exchange waits for this list to grow, and
        // the tests expect each entry to hold only the acknowledgement byte, not the echoed frame.
        link.OnReceiveExecuted = [this](int16_t Length, char *Buffer) {
            acks.push_back(Bytes(Buffer, Buffer + Length));
        };
    }
    // The destructor body runs before any member is destroyed, so the port is closed while the
    // peer's terminal still exists.
    ~SiblingDevice() override { port.SetOpen(false); }

    // The next frame on the line (past a wake-up byte), answered with its echo and `ack`.
    Bytes Exchange(std::size_t length, uint8_t ack = 0xFF)
    {
        // One byte is read first so that a leading 0x00 can be dropped. `length` counts the frame
        // with its checksum but not that byte.
        Bytes first = peer.Read(1);
        if (!first.empty() && first[0] == 0x00)
            first = peer.Read(1);
        // The frame's first byte has already been read, hence length - 1, so `length` must be at
        // least 1.
        const Bytes frame = Concat({first, peer.Read(length - 1)});
        const std::size_t before = acks.size();
        // The frame is echoed back ahead of the acknowledgement byte.
        peer.Write(Concat({frame, Bytes{ack}}));
        // A timeout only marks the test failed. The frame is still returned, so the caller's
        // comparison reports too.
        EXPECT_TRUE(PumpUntil([&] { return acks.size() > before; }));
        return frame;
    }

    PtyPeer peer;
    TNewDevCom port;
    TVorEzoKV_R38 link;
    std::vector<Bytes> acks;
};

TEST_F(SiblingDevice, EveryFrame)
{
    const uint8_t time[6] = {0x17, 0x05, 0x0C, 0x0A, 0x1E, 0x2D};
    const uint8_t install[6] = {1, 2, 3, 4, 5, 6};
    // The 1.0f reaches the frame as its four bytes 00 00 80 3F, low byte first.
    const float one = 1.0f;
    const char text[] = "AB";
    const uint8_t var[3] = {0xA1, 0xA2, 0xA3};

    struct Row {
        const char *name;
        std::function<void()> request;
        Bytes frame; // without the checksum
    };
    // Rows run in order on one link, one exchange each. The whole frame, checksum included, must
    // equal what the peer read.
    const std::vector<Row> rows = {
        {"ExecFunction", [&] { link.ExecFunction(3); }, {0xC9, 0x02, 0x91, 0x03, 0xF0}},
        {"SetNewTime", [&] { link.SetNewTime(time); },
         {0xC9, 0x07, 0x92, 0x17, 0x05, 0x0C, 0x0A, 0x1E, 0x2D, 0xF0}},
        {"Poverka", [&] { link.Poverka(5, &one); }, {0xC9, 0x06, 0x93, 0x05, 0x00, 0x00, 0x80, 0x3F, 0xF0}},
        {"PreSetComp", [&] { link.PreSetComp(1, 2, 3); }, {0xC9, 0x04, 0x90, 0x01, 0x02, 0x03, 0xF0}},
        {"InstallDevice", [&] { link.InstallDevice(install); },
         {0xC9, 0x07, 0xDA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xF0}},
        {"SetVarNumber empty", [&] { link.SetVarNumber(nullptr, 0, 1, 1, 2, 3); },
         {0xC9, 0x08, 0x95, 0x02, 0x03, 0x01, 0x01, 0x00, 0x00, 0x00, 0xF0}},
        {"SetVarNumber", [&] { link.SetVarNumber(var, 3, 0x12345678, 7, 8, 9); },
         {0xC9, 0x0B, 0x95, 0x08, 0x09, 0x07, 0x78, 0x56, 0x34, 0x12, 0xA1, 0xA2, 0xA3, 0xF0}},
        {"SetVar empty", [&] { link.SetVar(nullptr, 0, 0x01020304, 7); },
         {0xC9, 0x06, 0x92, 0x07, 0x04, 0x03, 0x02, 0x01, 0xF0}},
        {"SetVar", [&] { link.SetVar(var, 2, 5, 1); },
         {0xC9, 0x08, 0x92, 0x01, 0x05, 0x00, 0x00, 0x00, 0xA1, 0xA2, 0xF0}},
        {"SaveStr", [&] { link.SaveStr(text, 2, 9); }, {0xC9, 0x04, 0x93, 0x09, 0x41, 0x42, 0xF0}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes expected = Framed(row.frame);
        row.request();
        EXPECT_EQ(Exchange(expected.size()), expected);
    }
    EXPECT_EQ(Framed({0xC9, 0x02, 0x91, 0x03, 0xF0}), (Bytes{0xC9, 0x02, 0x91, 0x03, 0xF0, 0x4F, 0x02}));
    // One acknowledgement per row shows that no request was lost or answered twice.
    ASSERT_EQ(acks.size(), rows.size());
    for (const Bytes &ack : acks)
        EXPECT_EQ(ack, Bytes{0xFF});
}

TEST_F(SiblingDevice, RefusalIsTheAcknowledgementByte)
{
    link.ExecFunction(1);
    // Seven is the five frame bytes of ExecFunction plus two checksum bytes. The 0x00 sent instead
    // of 0xFF must reach the callback unchanged.
    Exchange(7, 0x00);
    EXPECT_EQ(acks, (std::vector<Bytes>{{0x00}}));
}

TEST_F(SiblingDevice, DataThatDoesNotFitAFrameIsRefusedBeforeSending)
{
    const Bytes data(300, 0x55);
    struct Row {
        const char *name;
        std::function<void(int)> request;
        int largest;
    };
    // Each largest count fills the frame to 255 bytes: 13 + 242 for SetVarNumber, 11 + 244 for
    // SetVar and 7 + 248 for SaveStr, counting the fixed bytes seen in the first test's frames
    // plus two checksum bytes.
    const Row rows[] = {
        {"SetVarNumber", [&](int n) { link.SetVarNumber(data.data(), n, 0, 0, 0, 0); }, 242},
        {"SetVar", [&](int n) { link.SetVar(data.data(), n, 0, 0); }, 244},
        {"SaveStr", [&](int n) { link.SaveStr(data.data(), n, 0); }, 248},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(row.request(row.largest + 1), vorezo::EFrameTooLong);
        EXPECT_THROW(row.request(-1), vorezo::EFrameTooLong);
        // The buffer holds only 300 bytes, so this refusal has to come before any data is read.
        EXPECT_THROW(row.request(100000), vorezo::EFrameTooLong) << "refused before reading the data";
        row.request(row.largest);
        EXPECT_EQ(link.TransmitLength(), 255);
        // The accepted transmission is broken off so that it never reaches the peer, which the
        // check after the loop confirms.
        link.BreakTransmit();
    }
    // Pumping gives any stray write time to arrive before the peer is drained.
    Pump(20);
    EXPECT_TRUE(peer.ReadAll(20).empty()) << "nothing reached the line";
}

} // namespace
