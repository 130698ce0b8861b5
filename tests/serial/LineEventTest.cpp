// Line-state events and data together on the stand-in: bytes that arrive while a line change is
// being handled are delivered, not mistaken for bytes a reader left behind.
#include "serial/Xcomdrv.h"
#include "FakeSerialDevice.h"
#include "SerialTestSupport.h"

#include <gtest/gtest.h>

using namespace serialtest;

TEST(DriverLineEvents, BytesArrivingDuringALineChangeAreDelivered)
{
    auto control = std::make_shared<FakeSerialDevice::Control>();
    TXComm comm(nullptr, std::make_unique<FakeSerialDevice>(control));
    comm.SetMonitorEvents(TDeviceEvents{deChar, deRLSD});
    QByteArray received;
    comm.OnData = [&](QObject *, uint32_t count) {
        QByteArray chunk(static_cast<qsizetype>(count), '\0');
        chunk.resize(comm.ReadData(chunk.data(), count));
        received += chunk;
    };
    comm.OnCommEvent = [&](QObject *, TDeviceEvents events) {
        if (events.Contains(deRLSD))
            control->Receive("CONNECT"); // the peer talks while the carrier event is handled
    };
    comm.OpenDevice();
    control->SetLines(platform::ModemRlsdOn);
    EXPECT_TRUE(PumpUntil([&] { return received == "CONNECT"; }, 2000)) << received.constData();
    comm.CloseDevice();
}
