// The serial driver: transfers and waits over a pseudo-terminal, settings and failures on the
// in-memory stand-in (which has the modem lines and failure modes a pty lacks).
#include "serial/Xcomdrv.h"
#include "FakeSerialDevice.h"
#include "SerialTestSupport.h"

#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace serialtest;
using Clock = std::chrono::steady_clock;

namespace {

// Whole milliseconds since start on the steady clock, truncated, so the time checks do not move
// with changes to the wall clock.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Returns the EDeviceError code the action throws, or 0 when it returns normally; exceptions of
// other types pass through.
int CodeOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const EDeviceError &e) {
        return e.ErrorCode();
    }
    return 0;
}

// ---- over a pseudo-terminal ------------------------------------------------------------------

class DriverOnPty : public ::testing::Test {
protected:
    // Each test gets a fresh pseudo-terminal whose master plays the far end, with the driver
    // already open on the slave.
    void SetUp() override
    {
        comm.SetDeviceName(pty.SlavePath());
        comm.OpenDevice();
    }
    PtyPair pty;
    TXComm comm;
};

TEST_F(DriverOnPty, TransfersOfNothingReturnAtOnce)
{
    char buffer[4];
    const auto start = Clock::now();
    // Zero-length transfers with a 2000 ms timeout must return 0 in under 100 ms: no wait is
    // entered for nothing.
    EXPECT_EQ(comm.SendDataEx(buffer, 0, 2000), 0u);
    EXPECT_EQ(comm.ReadDataEx(buffer, 0, 2000), 0u);
    EXPECT_LT(MsSince(start), 100);
}

TEST_F(DriverOnPty, ReadReturnsWhatCameAfterJustOverItsTimeout)
{
    pty.Write("abc");
    char buffer[10] = {};
    const auto start = Clock::now();
    // Asks for 10 bytes with a 150 ms timeout; only 3 arrive, so the read runs past its timeout
    // and then returns the 3, taking more than 150 and less than 1000 ms.
    EXPECT_EQ(comm.ReadDataEx(buffer, 10, 150), 3u);
    const auto elapsed = MsSince(start);
    EXPECT_GT(elapsed, 150);
    EXPECT_LT(elapsed, 1000);
    EXPECT_EQ(QByteArray(buffer, 3), "abc");
    EXPECT_EQ(comm.GetTotalReceived(), 3u);
}

TEST_F(DriverOnPty, SendCountsBytesAndCallsOnSend)
{
    int sends = 0;
    comm.OnSend = [&](QObject *) { ++sends; };
    EXPECT_TRUE(comm.SendString("hello"));
    EXPECT_EQ(pty.Read(5), "hello");
    // GE rather than EQ allows more than one OnSend for a single string.
    EXPECT_GE(sends, 1);
    EXPECT_EQ(comm.GetTotalSent(), 5u);
}

TEST_F(DriverOnPty, ReadStringForms)
{
    pty.Write("12345");
    ASSERT_TRUE(PumpUntil([&] { return comm.GetCount(0) == 5; }));
    QByteArray text;
    // Asking for more than waits (6 > 5) reads nothing, as does a count of 0; with no count the
    // rest, "345", is taken, and a further read on the empty queue returns false.
    EXPECT_FALSE(comm.ReadString(text, 6)); // fewer waiting than asked: nothing read
    EXPECT_FALSE(comm.ReadString(text, 0));
    EXPECT_TRUE(comm.ReadString(text, 2));
    EXPECT_EQ(text, "12");
    EXPECT_TRUE(comm.ReadString(text));
    EXPECT_EQ(text, "345");
    EXPECT_FALSE(comm.ReadString(text));
}

TEST_F(DriverOnPty, WaitForStringMatchesATargetSplitAcrossArrivalsAfterOtherText)
{
    // The peer sends three pieces 30 ms apart, so "OK" comes as "O" and then "K" after a line of
    // noise, and the match has to span arrivals.
    std::thread peer([this] {
        for (const char *piece : {"noise\r", "O", "K"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            pty.Write(piece);
        }
    });
    const auto start = Clock::now();
    // Targets are numbered from 0 and the high index is 1, so only "ERROR" and "OK" count; ending
    // well inside the 3000 ms timeout shows the wait ended on the match, and the waiting flag is
    // clear afterwards.
    EXPECT_TRUE(comm.WaitForString({"ERROR", "OK", "NEVER"}, 1, 3000));
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_FALSE(comm.GetWaiting());
    peer.join();
}

TEST_F(DriverOnPty, WaitForStringIgnoresTargetsBeyondTheHighIndexAndTimesOut)
{
    pty.Write("NEVER");
    const auto start = Clock::now();
    // "NEVER" is target 2, above the high index of 1, so it is ignored and the wait runs out its
    // full 200 ms.
    EXPECT_FALSE(comm.WaitForString({"ERROR", "OK", "NEVER"}, 1, 200));
    EXPECT_GE(MsSince(start), 200);
}

TEST_F(DriverOnPty, WaitForStringWithoutTimeoutEndsWhenThePortCloses)
{
    std::atomic<int> result{-1};
    // A timeout of 0 waits with no limit; the waiter thread blocks until the port closes and then
    // reports false.
    std::thread waiter([&] { result = comm.WaitForString({"OK"}, 0, 0) ? 1 : 0; });
    // The wait is seen to have begun, and 50 ms more pass, before the port is closed under it.
    ASSERT_TRUE(PumpUntil([&] { return comm.GetWaiting(); }));
    Pump(50);
    comm.CloseDevice();
    waiter.join();
    EXPECT_EQ(result, 0);
}

TEST_F(DriverOnPty, SettingsAreAppliedAndReadBackFromTheTty)
{
    // Each setter acts on the open tty and each getter reads back from it, so a value the tty did
    // not take would show here.
    comm.DataControl()->SetStopBits(sb2);
    comm.SetBaudRate(brCustom);
    comm.SetBaudValue(12345);
    comm.SetFlowControl(fcSoftware);
    comm.EventChars()->SetXonChar(0x11);
    EXPECT_EQ(comm.DataControl()->GetStopBits(), sb2);
    EXPECT_EQ(comm.GetBaudValue(), 12345u);
    EXPECT_EQ(comm.GetBaudRate(), brCustom);
    EXPECT_EQ(comm.GetFlowControl(), fcSoftware);
    // Going back to a standard rate sets the numeric value to 115200 as well.
    comm.SetBaudRate(br115200);
    EXPECT_EQ(comm.GetBaudRate(), br115200);
    EXPECT_EQ(comm.GetBaudValue(), 115200u);
}

TEST_F(DriverOnPty, SettingsTheTtyCannotCarryAreRefused)
{
    // A pseudo-terminal is 8 bits without parity: the kernel would change the request silently.
    EXPECT_EQ(CodeOf([&] { comm.DataControl()->SetParity(paEven); }), DeviceError::UpdateDcb);
    EXPECT_EQ(comm.DataControl()->GetParity(), paNone) << "read back from the device";
}

TEST_F(DriverOnPty, DeviceNameIsKeptWhileOpen)
{
    // While open, a new name is ignored and the name reads back as the slave path; after closing
    // it takes effect.
    comm.SetDeviceName("COM7");
    EXPECT_EQ(comm.GetDeviceName(), pty.SlavePath());
    comm.CloseDevice();
    comm.SetDeviceName("COM7");
    EXPECT_EQ(comm.GetDeviceName(), "COM7");
}

TEST_F(DriverOnPty, ChangingAQueueSizeEmptiesTheQueues)
{
    pty.Write("stale");
    ASSERT_TRUE(PumpUntil([&] { return comm.GetCount(0) == 5; }));
    // Setting the input size on an open port discards the 5 stale bytes, the count falling to 0,
    // and 4096 reads back.
    comm.Buffers()->SetInputSize(4096);
    EXPECT_EQ(comm.GetCount(0), 0u);
    EXPECT_EQ(comm.Buffers()->GetInputSize(), 4096);
}

TEST_F(DriverOnPty, ClosingZeroesTheCounters)
{
    pty.Write("xy");
    // Waits for both bytes to be counted, so the zeros after closing come from CloseDevice
    // resetting the counters.
    ASSERT_TRUE(PumpUntil([&] { return comm.GetTotalReceived() == 2; }));
    comm.CloseDevice();
    EXPECT_EQ(comm.GetTotalReceived(), 0u);
    EXPECT_EQ(comm.GetTotalSent(), 0u);
}

TEST_F(DriverOnPty, DataEventsRunOnTheGuiThreadWithSynchronize)
{
    bool onGui = false;
    uint32_t announced = 0;
    // OnData gets the port as sender and the count waiting; the handler reads exactly that count.
    comm.OnData = [&](QObject *sender, uint32_t count) {
        EXPECT_EQ(sender, &comm);
        onGui = QThread::currentThread() == qApp->thread();
        announced = count;
        char buffer[16];
        comm.ReadData(buffer, count);
    };
    pty.Write("abcd");
    ASSERT_TRUE(PumpUntil([&] { return announced == 4; }));
    EXPECT_TRUE(onGui);
}

TEST(DriverSynchronizeOff, DispatchesOnTheEventThread)
{
    PtyPair pty;
    TXComm comm;
    // With synchronize off, OnData runs on the event thread itself, so the test polls with sleeps
    // and runs no event loop.
    comm.SetSynchronize(false);
    comm.SetDeviceName(pty.SlavePath());
    // onGui starts true, so it reads false at the end only if the handler ran on another thread;
    // both are atomic because the handler writes them from that thread.
    std::atomic<bool> called{false}, onGui{true};
    comm.OnData = [&](QObject *, uint32_t count) {
        onGui = QThread::currentThread() == qApp->thread();
        char buffer[16];
        comm.ReadData(buffer, count);
        called = true;
    };
    comm.OpenDevice();
    pty.Write("z");
    // No event loop runs: the dispatch must not need the GUI thread.
    const auto start = Clock::now();
    while (!called && MsSince(start) < 3000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(called);
    EXPECT_FALSE(onGui);
    comm.CloseDevice();
}

// ---- on the in-memory stand-in ---------------------------------------------------------------

class DriverOnStandIn : public ::testing::Test {
protected:
    DriverOnStandIn() : control(std::make_shared<FakeSerialDevice::Control>()),
                        comm(nullptr, std::make_unique<FakeSerialDevice>(control))
    {
        comm.SetDeviceName("COM3");
    }
    std::shared_ptr<FakeSerialDevice::Control> control;
    TXComm comm;
};

TEST_F(DriverOnStandIn, PortNamesMapToDevicePaths)
{
    comm.OpenDevice();
    // COM3 opens /dev/ttyS2: COMn becomes /dev/ttyS with n - 1. The table also keeps names with a
    // slash as they are and puts /dev/ before other names, COM and COM0 included.
    EXPECT_EQ(control->openedPath, "/dev/ttyS2");
    comm.CloseDevice();
    const std::pair<const char *, const char *> cases[] = {
        {"COM1", "/dev/ttyS0"}, {"COM12", "/dev/ttyS11"}, {"/tmp/q24", "/tmp/q24"},
        {"ttyUSB0", "/dev/ttyUSB0"}, {"COM", "/dev/COM"}, {"COM0", "/dev/COM0"}, {"C", "/dev/C"}};
    for (const auto &[name, path] : cases)
        EXPECT_EQ(platform::SerialPortPath(name), path) << name;
}

TEST_F(DriverOnStandIn, WriteTimeoutsDependOnTheDeviceKind)
{
    comm.OpenDevice();
    // A COM port gets the largest read interval, a write multiplier of 1000 and a write constant
    // of 1500; a name beginning with lpt gets 0 and 1.
    EXPECT_EQ(control->timeouts.ReadIntervalTimeout, UINT32_MAX);
    EXPECT_EQ(control->timeouts.WriteTotalTimeoutMultiplier, 1000u);
    EXPECT_EQ(control->timeouts.WriteTotalTimeoutConstant, 1500u);
    comm.CloseDevice();
    comm.SetDeviceName("lpt1");
    comm.OpenDevice();
    EXPECT_EQ(control->timeouts.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(control->timeouts.WriteTotalTimeoutConstant, 1u);
}

TEST_F(DriverOnStandIn, FailureCodes)
{
    char buffer[4] = {};
    // A short alias for the lambdas below.
    TXComm &c = comm;
    // Everything that needs an open port, on a closed one.
    const std::vector<std::function<void()>> needOpen = {
        [&] { c.UpdateDCB(); }, [&] { c.CloseDevice(); }, [&] { c.PurgeIn(); }, [&] { c.PurgeOut(); },
        [&] { c.GetCommStatus(); }, [&] { c.GetMaxBaud(); }, [&] { c.GetCount(0); },
        [&] { c.SendDataEx(buffer, 1, 10); }, [&] { c.ReadDataEx(buffer, 1, 10); },
        [&] { c.WaitForString({"x"}, 0, 10); }, [&] { c.ToggleBreak(brSet); }, [&] { c.ToggleDTR(brSet); },
        [&] { c.ToggleRTS(brSet); }, [&] { c.ToggleXonXoff(brSet); }, [&] { c.BeginUpdate(); },
        [&] { c.EndUpdate(); }, [&] { c.UpdateBuffers(); }};
    // Each of the 17 operations, CloseDevice among them, must throw NotOpened on a closed port.
    for (size_t i = 0; i < needOpen.size(); ++i)
        EXPECT_EQ(CodeOf(needOpen[i]), DeviceError::NotOpened) << "operation " << i;
    // The received total needs no open port and reads 0.
    EXPECT_EQ(comm.GetTotalReceived(), 0u);

    comm.OpenDevice();
    EXPECT_EQ(CodeOf([&] { comm.OpenDevice(); }), DeviceError::AlreadyOpened);
    control->refuseState = true;
    EXPECT_EQ(CodeOf([&] { comm.SetBaudRate(br4800); }), DeviceError::UpdateDcb);
    EXPECT_EQ(comm.GetBaudRate(), br9600) << "the device kept its speed";
    control->refuseState = false;
    // Rejected queue sizes give UpdateBuffers in the same way.
    control->refuseQueueSizes = true;
    EXPECT_EQ(CodeOf([&] { comm.Buffers()->SetOutputSize(1024); }), DeviceError::UpdateBuffers);
    control->refuseQueueSizes = false;

    control->Receive("ab");
    // Bytes are waiting, so the read reaches the device and fails there with EIO, which is errno 5
    // on Linux; the message carries that number.
    control->readErrno = EIO;
    try {
        comm.ReadDataEx(buffer, 2, 10);
        FAIL();
    } catch (const EDeviceError &e) {
        EXPECT_EQ(e.ErrorCode(), DeviceError::ReadFailed);
        EXPECT_TRUE(e.Message().startsWith("Unable to read from port. (System error 5: ")) << e.what();
    }
    // The same check for writes, with WriteFailed.
    control->writeErrno = EIO;
    try {
        comm.SendDataEx(buffer, 2, 10);
        FAIL();
    } catch (const EDeviceError &e) {
        EXPECT_EQ(e.ErrorCode(), DeviceError::WriteFailed);
        EXPECT_TRUE(e.Message().startsWith("Unable to write to port. (System error 5: ")) << e.what();
    }
}

TEST_F(DriverOnStandIn, TransfersFromInsideOnSendOrOnReadAreLocked)
{
    comm.OpenDevice();
    int inner = 0;
    comm.OnSend = [&](QObject *) {
        // Inside OnSend the port reports locked and a nested SendByte throws SendLocked; once the
        // outer send has returned, busy is clear.
        EXPECT_TRUE(comm.GetLocked());
        inner = CodeOf([&] { comm.SendByte(1); });
    };
    comm.SendByte(0);
    EXPECT_EQ(inner, DeviceError::SendLocked);
    EXPECT_FALSE(comm.GetBusy());

    // OnRead gets ReadLocked for a nested read in the same way, while the outer ReadByte still
    // succeeds.
    comm.OnRead = [&](QObject *) { inner = CodeOf([&] { uint8_t b; comm.ReadByte(b); }); };
    control->Receive("r");
    uint8_t b = 0;
    EXPECT_TRUE(comm.ReadByte(b));
    EXPECT_EQ(inner, DeviceError::ReadLocked);

    // An exception from the handler passes out of SendByte, and busy must still be cleared.
    comm.OnSend = [](QObject *) { throw std::runtime_error("handler failed"); };
    EXPECT_THROW(comm.SendByte(0), std::runtime_error);
    EXPECT_FALSE(comm.GetBusy()) << "busy is cleared when the handler raises";
}

TEST_F(DriverOnStandIn, UpdatesAreHeldBetweenBeginAndEnd)
{
    comm.OpenDevice();
    // Counts SetState calls: three changes between BeginUpdate and EndUpdate make no device write,
    // and EndUpdate applies them all in one call.
    const int before = control->setStateCalls;
    comm.BeginUpdate();
    comm.SetBaudRate(br4800);
    comm.DataControl()->SetParity(paOdd);
    comm.EventChars()->SetXonChar(1);
    EXPECT_EQ(control->setStateCalls, before);
    EXPECT_TRUE(comm.EndUpdate());
    EXPECT_EQ(control->setStateCalls, before + 1);
    EXPECT_EQ(control->dcb.BaudRate, 4800u);
    // paOdd appears in the device state as parity 1.
    EXPECT_EQ(control->dcb.Parity, 1);
    EXPECT_EQ(control->dcb.XonChar, 1);
    // A second EndUpdate, with nothing pending, returns false.
    EXPECT_FALSE(comm.EndUpdate()) << "nothing pending";
}

TEST_F(DriverOnStandIn, DeviceControlBlockOfEachFlowControl)
{
    struct Case {
        TFlowControl mode;
        TFlowSettings cts, dtr;
        uint32_t flags;
    };
    // Each flow mode sets the device flags to the listed value, compared whole, and brings its own
    // CTS and DTR settings.
    const Case cases[] = {{fcCTS, fsToggle, fsDisable, 0x3005},
                          {fcDTR, fsDisable, fsToggle, 0x39},
                          {fcSoftware, fsDisable, fsDisable, 0x301},
                          {fcNone, fsDisable, fsDisable, 0x1}};
    comm.OpenDevice();
    for (const Case &c : cases) {
        comm.SetFlowControl(c.mode);
        EXPECT_EQ(control->dcb.Flags, c.flags) << c.mode;
        EXPECT_EQ(comm.GetFlowControl(), c.mode);
        EXPECT_EQ(comm.GetCTSSettings(), c.cts) << c.mode;
        EXPECT_EQ(comm.GetDTRSettings(), c.dtr) << c.mode;
    }
    // CTS/DTR settings change only under custom flow control.
    comm.SetCTSSettings(fsHandshake);
    // The last mode set was fcNone, so the CTS change is ignored.
    EXPECT_EQ(comm.GetCTSSettings(), fsDisable);
    comm.SetFlowControl(fcCustom);
    comm.SetCTSSettings(fsHandshake);
    comm.SetDTRSettings(fsEnable);
    // The expected flags work out to 0x201D.
    EXPECT_EQ(control->dcb.Flags, 0x1u | 0x4 | 0x8 | (2u << 12) | (1u << 4));
    EXPECT_EQ(comm.GetCTSSettings(), fsHandshake);
    EXPECT_EQ(comm.GetDTRSettings(), fsEnable);

    // Leaving DTR open on an open port reads back as custom flow control.
    comm.SetFlowControl(fcNone);
    // Leaving DTR open makes the flow control read back as custom; XonLim 512 and ByteSize 8 are
    // expected in the state written.
    comm.SetCommOptions({coLeaveDTROpen, coParityCheck, coAbortOnError});
    EXPECT_EQ(comm.GetFlowControl(), fcCustom);
    EXPECT_EQ(comm.GetOptions(), (TCommOptions{coLeaveDTROpen, coParityCheck, coAbortOnError}));
    EXPECT_EQ(control->dcb.XonLim, 512);
    EXPECT_EQ(control->dcb.ByteSize, 8);
}

TEST(DriverSettings, StoredRulesWhileClosed)
{
    // A fresh driver, never opened, reads 9600 baud and the name COM2.
    TXComm comm;
    EXPECT_EQ(comm.GetBaudRate(), br9600);
    EXPECT_EQ(comm.GetBaudValue(), 9600u);
    EXPECT_EQ(comm.GetDeviceName(), "COM2");
    comm.SetBaudValue(12345); // ignored unless custom
    EXPECT_EQ(comm.GetBaudValue(), 9600u);
    comm.SetBaudRate(br4800);
    EXPECT_EQ(comm.GetBaudValue(), 4800u);
    // brCustom keeps the previous value, 4800, until SetBaudValue gives it one.
    comm.SetBaudRate(brCustom);
    EXPECT_EQ(comm.GetBaudValue(), 4800u) << "custom keeps the value";
    comm.SetBaudValue(12345);
    EXPECT_EQ(comm.GetBaudValue(), 12345u);

    comm.SetFlowControl(fcCTS);
    EXPECT_EQ(comm.GetCTSSettings(), fsToggle);
    EXPECT_EQ(comm.GetDTRSettings(), fsDisable);
    comm.SetDTRSettings(fsEnable); // ignored unless custom
    EXPECT_EQ(comm.GetDTRSettings(), fsDisable);

    // Sizes are expected to be brought into 128..8192: 100 becomes 128, 10000 becomes 8192, and
    // values inside, such as 4000, stay as they are.
    const std::pair<int, int> sizes[] = {{100, 128}, {10000, 8192}, {128, 128}, {8192, 8192}, {4000, 4000}};
    for (const auto &[given, kept] : sizes) {
        comm.Buffers()->SetInputSize(static_cast<uint16_t>(given));
        comm.Buffers()->SetOutputSize(static_cast<uint16_t>(given));
        EXPECT_EQ(comm.Buffers()->GetInputSize(), kept) << given;
        EXPECT_EQ(comm.Buffers()->GetOutputSize(), kept) << given;
    }

    // Assigning the groups of another driver copies their values, checked here on four of them.
    TXComm other;
    other.Buffers()->SetInputSize(1024);
    other.Buffers()->SetInputTimeout(77);
    other.EventChars()->SetEventChar(13);
    other.DataControl()->SetParity(paMark);
    comm.SetBuffers(*other.Buffers());
    comm.SetEventChars(*other.EventChars());
    comm.SetDataControl(*other.DataControl());
    EXPECT_EQ(comm.Buffers()->GetInputSize(), 1024);
    EXPECT_EQ(comm.Buffers()->GetInputTimeout(), 77);
    EXPECT_EQ(comm.EventChars()->GetEventChar(), 13);
    EXPECT_EQ(comm.DataControl()->GetParity(), paMark);
}

TEST_F(DriverOnStandIn, StatusAndMaximumSpeed)
{
    comm.OpenDevice();
    control->With([&] { control->statusBits = 0x41; }); // CTS hold, waiting to transmit
    EXPECT_EQ(comm.GetCommStatus(), (TCommStatus{csCTSHold, csWaitingTX}));
    // Each maximum-speed mask reported by the device maps to a rate; masks without a rate of their
    // own map to a lower one, such as Baud1800 to br1200 and Baud7200 to br4800, and BaudUser maps
    // to brCustom.
    const std::pair<uint32_t, TBaudRate> speeds[] = {
        {platform::Baud300, br300},     {platform::Baud1800, br1200},     {platform::Baud7200, br4800},
        {platform::Baud56K, br56000},   {platform::Baud115200, br115200}, {platform::Baud128K, br128000},
        {platform::BaudUser, brCustom}, {platform::Baud075, br110}};
    for (const auto &[mask, rate] : speeds) {
        const uint32_t value = mask; // a lambda may not capture a structured binding (clang 14)
        control->With([&] { control->maxBaud = value; });
        EXPECT_EQ(comm.GetMaxBaud(), rate) << mask;
    }
}

TEST_F(DriverOnStandIn, TogglesDriveTheLines)
{
    using F = platform::EscapeFunction;
    comm.OpenDevice();
    comm.ToggleDTR(brSet);
    comm.ToggleRTS(brClear);
    comm.ToggleBreak(brSet);
    comm.ToggleXonXoff(brClear);
    // Each toggle issues one escape function, in call order.
    EXPECT_EQ(control->Escapes(), (std::vector<F>{F::SetDtr, F::ClrRts, F::SetBreak, F::SetXoff}));
}

TEST_F(DriverOnStandIn, LineChangesBecomeCommEvents)
{
    // Only character, CTS and RLSD events are monitored.
    comm.SetMonitorEvents({deChar, deCTS, deRLSD});
    std::vector<TDeviceEvents> seen;
    comm.OnCommEvent = [&](QObject *, TDeviceEvents events) { seen.push_back(events); };
    comm.OpenDevice();
    // CTS and DSR rise together, yet the event holds only deCTS; RLSD rising next gives deRLSD
    // alone, since CTS did not change.
    control->SetLines(platform::ModemCtsOn | platform::ModemDsrOn);
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen[0], TDeviceEvents{deCTS}) << "DSR is not monitored";
    control->SetLines(platform::ModemCtsOn | platform::ModemDsrOn | platform::ModemRlsdOn);
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen[1], TDeviceEvents{deRLSD});
}

TEST_F(DriverOnStandIn, AnExceptionOutOfADispatchEndsTheEventThread)
{
    int calls = 0;
    comm.OnData = [&](QObject *, uint32_t) {
        ++calls;
        // A throw out of OnData ends the event thread: the port stays open, OnLineLost is not
        // called, and the later "b" is not dispatched.
        throw EDeviceError("handler failed", 99);
    };
    comm.OpenDevice();
    control->Receive("a");
    int lost = 0;
    comm.OnLineLost = [&](QObject *) { ++lost; };
    ASSERT_TRUE(PumpUntil([&] { return !comm.GetEventThreadActive(); }));
    control->Receive("b");
    Pump(50);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(comm.GetOpened());
    EXPECT_EQ(lost, 0) << "a failing handler is not a lost line";
    // Closing and reopening starts a new event thread, which dispatches "c" to the new handler.
    comm.CloseDevice();
    comm.OnData = [&](QObject *, uint32_t count) {
        ++calls;
        char buffer[8];
        comm.ReadData(buffer, count);
    };
    comm.OpenDevice();
    control->Receive("c");
    ASSERT_TRUE(PumpUntil([&] { return calls == 2; }));
}

TEST_F(DriverOnStandIn, BytesLeftUnreadWakeTheThreadOnlyWhenMoreArrive)
{
    std::vector<uint32_t> counts;
    // Nothing is read, so "ab" stays queued; it is dispatched once, and the next dispatch comes
    // only with "c", counting 3 bytes in all.
    comm.OnData = [&](QObject *, uint32_t count) { counts.push_back(count); }; // reads nothing
    comm.OpenDevice();
    control->Receive("ab");
    ASSERT_TRUE(PumpUntil([&] { return counts.size() == 1; }));
    Pump(100);
    EXPECT_EQ(counts.size(), 1u) << "no repeated dispatch of the same bytes";
    control->Receive("c");
    ASSERT_TRUE(PumpUntil([&] { return counts.size() == 2; }));
    EXPECT_EQ(counts[1], 3u);
}

TEST_F(DriverOnStandIn, AHangUpEndsTheEventThreadPurgesAndTellsTheOwnerOnTheGuiThread)
{
    int lost = 0;
    bool onGui = false;
    bool purgedBefore = false;
    // The handler notes whether it ran on the GUI thread with the port as sender, and whether the
    // receive queue had already been purged when it was called.
    comm.OnLineLost = [&](QObject *sender) {
        ++lost;
        onGui = QThread::currentThread() == qApp->thread() && sender == &comm;
        purgedBefore = (control->purges & platform::PurgeRxClear) != 0;
    };
    comm.OpenDevice();
    control->Receive("left");
    // The hang-up comes after bytes wait, so the purge has something to clear; the event thread
    // ends, the port stays open, both queues are purged, and OnLineLost runs exactly once.
    control->HangUp();
    ASSERT_TRUE(PumpUntil([&] { return lost > 0; }));
    EXPECT_FALSE(comm.GetEventThreadActive());
    EXPECT_TRUE(comm.GetOpened()) << "the driver leaves closing to its owner";
    EXPECT_TRUE(onGui);
    EXPECT_TRUE(purgedBefore);
    EXPECT_TRUE(control->purges & platform::PurgeTxClear);
    Pump(50);
    EXPECT_EQ(lost, 1);
}

// The owner closes the port from inside OnLineLost: the closing joins the event thread that is
// waiting for this very hand-over, which must not deadlock.
TEST_F(DriverOnStandIn, ClosingFromTheLineLostHandlerReturns)
{
    // CloseDevice inside OnLineLost has to join the event thread.
    comm.OnLineLost = [&](QObject *) { comm.CloseDevice(); };
    comm.OpenDevice();
    control->HangUp();
    ASSERT_TRUE(PumpUntil([&] { return !comm.GetOpened(); }));
}

// ---- conversions -----------------------------------------------------------------------------

TEST(DriverConversions, TextsOfTheSettings)
{
    // A numeric text with no rate of its own maps to brCustom, whose own text is empty; names
    // match without regard to case, as "even" and "xon/xoff" show.
    EXPECT_EQ(StrToBaudRate("4800"), br4800);
    EXPECT_EQ(StrToBaudRate("12345"), brCustom);
    EXPECT_EQ(BaudRateToStr(br56000), "56000");
    EXPECT_EQ(BaudRateToStr(brCustom), "");
    EXPECT_EQ(DataBitsToChar(db5), '5');
    EXPECT_EQ(CharToDataBits('8'), db8);
    EXPECT_EQ(StopBitsToStr(sb1p5), "1.5");
    EXPECT_EQ(StrToStopBits("1.5"), sb1p5);
    EXPECT_EQ(ParityToStr(paSpace), "Space");
    EXPECT_EQ(StrToParity("even"), paEven);
    EXPECT_EQ(FlowControlToStr(fcCTS), "CTS/RTS");
    EXPECT_EQ(FlowControlToStr(fcCustom), "");
    EXPECT_EQ(StrToFlowControl("xon/xoff"), fcSoftware);
}

TEST(DriverConversions, BadTextsRaiseConversionErrors)
{
    // Parsing is exact: an empty text, a trailing space, a minus sign, a comma as the decimal mark
    // or an extra letter each raise EConvertError with the message given.
    const std::pair<std::function<void()>, QString> cases[] = {
        {[] { StrToBaudRate(""); }, "'' is not a valid baud rate value."},
        {[] { StrToBaudRate("4800 "); }, "'4800 ' is not a valid baud rate value."},
        {[] { StrToBaudRate("-1"); }, "'-1' is not a valid baud rate value."},
        {[] { CharToDataBits('9'); }, "'9' is not a valid data bits value."},
        {[] { StrToStopBits("1,5"); }, "'1,5' is not a valid stop bits value."},
        {[] { StrToParity("Evens"); }, "'Evens' is not a valid parity value."},
        {[] { StrToFlowControl(""); }, "'' is not a valid flow control value."}};
    for (const auto &[action, message] : cases) {
        try {
            action();
            ADD_FAILURE() << "no error for " << message.toStdString();
        } catch (const platform::EConvertError &e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
}

TEST(DriverConversions, ReceiveTimeoutRoundsHalvesToEven)
{
    // Rows of baud, character count and expected milliseconds; at 4000 baud one character gives 3
    // ms and three give 9 ms.
    const std::tuple<uint32_t, uint32_t, uint32_t> cases[] = {
        {9600, 20, 22}, {4800, 1, 3}, {4000, 1, 3}, {20000, 1, 1}, {4000, 3, 9}, {115200, 100, 10}};
    for (const auto &[baud, count, ms] : cases)
        EXPECT_EQ(GetRXTimeout(baud, count), ms) << baud << " " << count;
}

} // namespace

#include "serial/PortNames.h"
#include <QFileInfo>

namespace {

TEST(PortBox, FixedItemsThenTheDevicesPresent)
{
    // COM1 to COM8 come first, then one empty item, then device paths that exist on this machine,
    // so there are always at least nine items.
    const QStringList items = PortBoxItems();
    ASSERT_GE(items.size(), 9);
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(items[n - 1], QStringLiteral("COM%1").arg(n));
    EXPECT_EQ(items[8], "");
    for (qsizetype i = 9; i < items.size(); ++i) {
        EXPECT_TRUE(items[i].startsWith("/dev/")) << items[i].toStdString();
        EXPECT_TRUE(QFileInfo::exists(items[i])) << items[i].toStdString();
    }
}

} // namespace
