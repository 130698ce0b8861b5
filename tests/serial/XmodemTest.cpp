// The modem driver against a scripted modem on the in-memory stand-in (it has the DSR, CD and RING
// lines a pseudo-terminal lacks), and the device port's carrier events through its modem driver.
#include "serial/Newdevcom.h"
#include "serial/Xmodem.h"
#include "ScriptedModem.h"
#include "SerialTestSupport.h"

#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

using namespace serialtest;

namespace {

constexpr uint32_t DSR = platform::ModemDsrOn;
constexpr uint32_t CD = platform::ModemRlsdOn;
constexpr uint32_t RING = platform::ModemRingOn;

// Runs the operation and returns the code of the EDeviceError it throws, or 0 when it returns
// normally; any other exception passes through to the test.
int CodeOf(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const EDeviceError &e) {
        return e.ErrorCode();
    }
    return 0;
}

// ---- texts and recognition ---------------------------------------------------------------------

TEST(ModemTexts, ResultCodes)
{
    // Each row pairs a result text with the code ATResultToME gives it. Unrecognised texts such as
    // "", "HELLO" and "1 9600" give -1, which is kept apart from the 65535 that "5", "12" and
    // "UNKNOWN" give.
    const std::pair<const char *, int32_t> rows[] = {
        {"0", 0},          {"5", 65535},   {"8", 7},           {"6", 5},     {"4", 4},
        {"CONNECT 9600", 1}, {"NO CARRIER", 3}, {"NO DIALTONE", 5}, {"BUSY", 6}, {"UNKNOWN", 65535},
        {"", -1},          {"HELLO", -1},  {"12", 65535},      {"1 9600", -1}};
    for (const auto &[text, code] : rows)
        EXPECT_EQ(ATResultToME(text), code) << '"' << text << '"';

    // ATShortToLong rewrites a short result in place and returns true: "7" becomes "BUSY". A text
    // that is already long, such as "OK", is left as it is and the call returns false.
    QByteArray text = "7";
    EXPECT_TRUE(ATShortToLong(text));
    EXPECT_EQ(text, "BUSY");
    text = "OK";
    EXPECT_FALSE(ATShortToLong(text));
    EXPECT_EQ(text, "OK");
}

TEST(ModemTexts, CommandRecognition)
{
    struct Row {
        const char *line;
        bool dials, answers, assignsRegister;
    };
    // Each row says whether the line dials, answers or assigns an S-register. A trailing ';' keeps
    // the dial from counting as one, and a query or an assignment without a value is not an
    // assignment.
    const Row rows[] = {
        {"AT&D2", false, false, false},         {"ATDT123", true, false, false},
        {"ATDT123;", false, false, false},      {"ATA", false, true, false},
        {"ATD T 123", true, false, false},      {"AT&C1&D2", false, false, false},
        {"ATS0=1", false, false, true},         {"AT S7 = 60", false, false, true},
        {"ATS0?", false, false, false},         {"ATS0=", false, false, false},
        {"AT+MS=11,1,300,33600", false, false, false}, {"ATZ", false, false, false},
        {"atdt123", false, false, false}, // commands are recognised in capitals only
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(IsDialLine(row.line), row.dials);
        EXPECT_EQ(IsAnswerLine(row.line), row.answers);
        EXPECT_EQ(IsSRegisterAssignment(row.line), row.assignsRegister);
    }
    // Per the expected result, spaces go, the extended commands "+MS=11" and "#CID=1" are reduced
    // to their digits, "&C1" stays, and the line ends at the D of the dial.
    EXPECT_EQ(NormalizeATLine("AT +MS=11 #CID=1 &C1 DT 555"), "AT111&C1D");
    EXPECT_EQ(NormalizeATLine("AT&D2"), "AT&D") << "the option's D ends the line too, but holds no dial command";
    // A bare "O" counts as "O0", so a command without its digit matches the zero form.
    EXPECT_TRUE(HoldsATCommand("ATO", "O0"));
    EXPECT_TRUE(HoldsATCommand("ATE1Q1", "Q1"));
    // "&Q1" is a different command from "Q1", so the '&' prefix stops the match.
    EXPECT_FALSE(HoldsATCommand("AT&Q1", "Q1"));
}

TEST(ModemTexts, SettingsSpeedAndAssignment)
{
    TModemSettings settings;
    // Defaults of a fresh settings object: the init and reset strings, speed, tone dialling, dial
    // connect type and two rings to wait.
    EXPECT_EQ(settings.GetInitString(), "ATX&C1&D2&K3M0");
    EXPECT_EQ(settings.GetResetString(), "ATZ");
    EXPECT_EQ(settings.GetSpeed(), 33600);
    EXPECT_EQ(settings.GetDialType(), dtTone);
    EXPECT_EQ(settings.GetConnectType(), ctDial);
    EXPECT_EQ(settings.GetWaitRings(), 2);
    // SetSpeed ignores 1200 and keeps the old speed, but it accepts 0 and 56000.
    settings.SetSpeed(1200);
    EXPECT_EQ(settings.GetSpeed(), 33600) << "not a modem speed";
    settings.SetSpeed(0);
    EXPECT_EQ(settings.GetSpeed(), 0);
    settings.SetSpeed(56000);
    EXPECT_EQ(settings.GetSpeed(), 56000);

    settings.SetDialNumber("555");
    settings.SetDialType(dtPulse);
    settings.SetConnectType(ctWait);
    settings.SetWaitRings(4);
    settings.SetInitString("ATE0");
    settings.SetResetString("ATZ1");
    TXModem modem;
    // The values set above must all read back through the modem's own settings after
    // SetModemSettings.
    modem.SetModemSettings(settings);
    const TModemSettings &copy = *modem.ModemSettings();
    EXPECT_EQ(copy.GetDialNumber(), "555");
    EXPECT_EQ(copy.GetDialType(), dtPulse);
    EXPECT_EQ(copy.GetConnectType(), ctWait);
    EXPECT_EQ(copy.GetWaitRings(), 4);
    EXPECT_EQ(copy.GetInitString(), "ATE0");
    EXPECT_EQ(copy.GetResetString(), "ATZ1");
    EXPECT_EQ(copy.GetSpeed(), 56000);
}

// ---- against the scripted modem ----------------------------------------------------------------

class ModemOnStandIn : public ::testing::Test {
protected:
    // The Control and the Script are shared with the scripted device, so the test can change its
    // lines and replies while the modem runs. The callbacks turn each modem event into a short
    // text in events.
    ModemOnStandIn()
        : control(std::make_shared<FakeSerialDevice::Control>()), script(std::make_shared<ScriptedModemDevice::Script>()),
          modem(nullptr, std::make_unique<ScriptedModemDevice>(control, script))
    {
        // DSR is on before any probe, so the modem counts as installed by default.
        control->lines = DSR;
        modem.SetDeviceName("COM5");
        modem.OnHayesAT = [this](QObject *, const THayesAT &at) { reported.push_back(at); };
        modem.OnConnecting = [this](QObject *, TConnectType type) { Note("connecting " + QByteArray::number(type)); };
        modem.OnConnect = [this](QObject *) { Note("connect"); };
        modem.OnDisconnecting = [this](QObject *) { Note("disconnecting"); };
        modem.OnDisconnect = [this](QObject *) { Note("disconnect"); };
        modem.OnChangeCmdState = [this](QObject *) { Note("command state"); };
        modem.OnRing = [this](QObject *) { Note("ring"); };
    }

    // The reply gets each line the driver wrote and the Control, and returns the bytes the modem
    // sends back. It may also change lines, for example raising CD on a dial.
    void SetReply(std::function<QByteArray(const QByteArray &, FakeSerialDevice::Control &)> reply)
    {
        std::lock_guard lock(script->mutex);
        script->reply = std::move(reply);
    }

    // Opens the port and runs the probe; the tests that use it need the modem in command state.
    void OpenAndProbe()
    {
        modem.OpenDevice();
        ASSERT_TRUE(modem.IsModemInstalled());
    }

    // What the driver wrote since the last call.
    QByteArray Written()
    {
        const QByteArray all = control->Output();
        const QByteArray fresh = all.mid(seen);
        seen = all.size();
        return fresh;
    }

    void Note(const QByteArray &what)
    {
        // Every modem event must reach the test on the application's main thread, whichever thread
        // the device works in.
        EXPECT_EQ(QThread::currentThread(), qApp->thread()) << what.constData();
        events.push_back(what);
    }

    // Declared before the modem, which may still report while it is destroyed (it hangs up).
    std::vector<THayesAT> reported;
    std::vector<QByteArray> events;
    qsizetype seen = 0;
    std::shared_ptr<FakeSerialDevice::Control> control;
    std::shared_ptr<ScriptedModemDevice::Script> script;
    TXModem modem;
};

TEST_F(ModemOnStandIn, ProbeFindsTheModemAndEntersCommandState)
{
    // Opening alone only reads the lines; the probe runs in IsModemInstalled.
    modem.OpenDevice();
    EXPECT_TRUE(modem.GetModemState() == TModemState{msInstalled}) << "DSR on, nothing stored yet";
    ASSERT_TRUE(modem.IsModemInstalled());
    // The probe sends "ATQ0" and then sets register 2. Afterwards the escape character is '+' and
    // the enter-command sequence is "+++".
    EXPECT_EQ(Written(), "ATQ0\rATS2=043\r");
    EXPECT_TRUE(modem.GetModemState() == (TModemState{msInstalled, msCommandState}));
    EXPECT_EQ(modem.GetEscapeChar(), '+');
    EXPECT_EQ(modem.GetEnterCmd(), "+++");
    EXPECT_TRUE(modem.GetCommandLock());
    EXPECT_TRUE(modem.GetLocked()) << "ordinary transfers are locked out in command state";
    // While in command state ordinary sends throw SendLocked instead of writing.
    EXPECT_EQ(CodeOf([&] { modem.SendString("x"); }), DeviceError::SendLocked);

    // A numeric-result modem answers "0" instead of OK.
    SetReply([](const QByteArray &, FakeSerialDevice::Control &) { return QByteArray("\r0\r"); });
    // A second probe with echo off and a bare numeric "0" reply still finds the modem.
    script->echo = false;
    EXPECT_TRUE(modem.IsModemInstalled());
}

TEST_F(ModemOnStandIn, ProbeFailsWithoutDsrOrAnswer)
{
    // With no DSR, opening leaves the state empty and the probe writes nothing.
    control->lines = 0;
    modem.OpenDevice();
    EXPECT_FALSE(modem.IsModemInstalled());
    EXPECT_TRUE(Written().isEmpty()) << "nothing is sent without DSR";
    EXPECT_TRUE(modem.GetModemState().Empty());

    control->SetLines(DSR);
    // An empty reply means no answer: the probe sends only "ATQ0", then gives up.
    SetReply([](const QByteArray &, FakeSerialDevice::Control &) { return QByteArray(); });
    EXPECT_FALSE(modem.IsModemInstalled());
    EXPECT_EQ(Written(), "ATQ0\r");
    // Without command state, SendCommand, WaitForAT and SetRegisterValue throw ModemCommandState.
    // Once the port is closed, the same kind of call throws NotOpened instead.
    EXPECT_EQ(CodeOf([&] { modem.SendCommand("ATZ"); }), DeviceError::ModemCommandState);
    THayesAT at;
    EXPECT_EQ(CodeOf([&] { modem.WaitForAT(10, at); }), DeviceError::ModemCommandState);
    EXPECT_EQ(CodeOf([&] { modem.SetRegisterValue(0, 1); }), DeviceError::ModemCommandState);
    modem.CloseDevice();
    EXPECT_EQ(CodeOf([&] { modem.SendCommand("ATZ"); }), DeviceError::NotOpened);
    EXPECT_EQ(CodeOf([&] { modem.GetLineStatus(); }), DeviceError::NotOpened);
    EXPECT_EQ(CodeOf([&] { modem.Disconnect(); }), DeviceError::NotOpened);
}

TEST_F(ModemOnStandIn, InitCommandKeepsResultCodesOnAndClassifiesTheLine)
{
    OpenAndProbe();
    Written();
    // InitCommand changes Q1 to Q0 so the modem keeps sending result codes, and marks msATSent
    // until the response is taken.
    ASSERT_TRUE(modem.InitCommand("ATQ1E1"));
    EXPECT_EQ(Written(), "ATQ0E1\r");
    EXPECT_TRUE(modem.GetModemState().Contains(msATSent));
    THayesAT at;
    modem.WaitForAT(1000, at);
    EXPECT_EQ(at.ResultCode, 0);

    // Each line paired with the first event it should raise: a dial gives "connecting 0" and ATA
    // gives "connecting 1". A setting or a dial ending in ';' raises none.
    const std::pair<const char *, const char *> lines[] = {
        {"AT&D2", ""}, {"ATDT123", "connecting 0"}, {"ATDT123;", ""}, {"ATA", "connecting 1"}};
    for (const auto &[line, expected] : lines) {
        events.clear();
        ASSERT_TRUE(modem.InitCommand(line)) << line;
        const QByteArray first = events.empty() ? QByteArray() : events.front();
        EXPECT_EQ(first, expected) << line;
        // The response is taken so that the next InitCommand is not refused as still awaiting one.
        modem.WaitForAT(1000, at);
    }
}

TEST_F(ModemOnStandIn, SendCommandRefusesRegisterAssignmentsAndNonCommands)
{
    OpenAndProbe();
    Written();
    // Register assignments and text that is not a command are refused before anything is written.
    // A lowercase "at&f" is still sent.
    EXPECT_FALSE(modem.SendCommand("ATS0=1"));
    EXPECT_FALSE(modem.SendCommand("hello"));
    EXPECT_TRUE(Written().isEmpty());
    ASSERT_TRUE(modem.SendCommand("at&f"));
    // One command at a time: msATSent blocks another send until WaitForAT takes the response.
    EXPECT_FALSE(modem.SendCommand("ATZ")) << "the response to the last command is still awaited";
    THayesAT at;
    modem.WaitForAT(1000, at);
    EXPECT_TRUE(modem.SendCommand("A/")) << "repeat-last is sent without a carriage return";
    EXPECT_EQ(Written(), "at&f\rA/");
}

TEST_F(ModemOnStandIn, ResponsesAreParsed)
{
    // The reply for ATI3 gives two information lines before OK, and ATX9 is answered with ERROR.
    SetReply([](const QByteArray &line, FakeSerialDevice::Control &) {
        if (line == "ATI3")
            return Verbose("MODEM V1") + Verbose("REV 2") + Verbose("OK");
        if (line == "ATX9")
            return Verbose("ERROR");
        return Verbose("OK");
    });
    OpenAndProbe();
    THayesAT at;
    ASSERT_TRUE(modem.SendCommand("ATZ"));
    modem.WaitForAT(1000, at);
    EXPECT_EQ(at.Command, "ATZ");
    EXPECT_EQ(at.Response, "");
    EXPECT_EQ(at.ResultText, "OK");
    EXPECT_EQ(at.ResultCode, 0);

    ASSERT_TRUE(modem.SendCommand("ATI3"));
    modem.WaitForAT(1000, at);
    EXPECT_EQ(at.Command, "ATI3");
    // Information lines are joined into Response, keeping the framing between them, while the
    // final result goes to ResultText and ResultCode.
    EXPECT_EQ(at.Response, "MODEM V1\r\n\r\nREV 2");
    EXPECT_EQ(at.ResultCode, 0);

    // Without echo the command is the last one sent.
    script->echo = false;
    ASSERT_TRUE(modem.SendCommand("ATX9"));
    modem.WaitForAT(1000, at);
    EXPECT_EQ(at.Command, "ATX9");
    EXPECT_EQ(at.ResultText, "ERROR");
    // ERROR maps to result code 4.
    EXPECT_EQ(at.ResultCode, 4);
    EXPECT_TRUE(reported.empty()) << "awaited responses are not reported";

    // A response nobody waits for is reported.
    ASSERT_TRUE(modem.SendCommand("ATZ"));
    // With no WaitForAT pending, the response goes to OnHayesAT instead, and msATSent is cleared.
    // PumpUntil runs the event loop until that happens.
    ASSERT_TRUE(PumpUntil([&] { return !reported.empty(); }));
    EXPECT_EQ(reported[0].Command, "ATZ");
    EXPECT_EQ(reported[0].ResultCode, 0);
    EXPECT_FALSE(modem.GetModemState().Contains(msATSent));
}

TEST_F(ModemOnStandIn, WaitWithoutResponseTimesOut)
{
    OpenAndProbe();
    SetReply([](const QByteArray &, FakeSerialDevice::Control &) { return QByteArray(); });
    ASSERT_TRUE(modem.SendCommand("ATZ"));
    THayesAT at;
    QElapsedTimer clock;
    clock.start();
    // With no reply the wait lasts its full 50 ms and returns ResultCode -1, while msATSent stays
    // set.
    modem.WaitForAT(50, at);
    EXPECT_GE(clock.elapsed(), 50);
    EXPECT_EQ(at.ResultCode, -1);
    EXPECT_TRUE(modem.GetModemState().Contains(msATSent)) << "the response is still expected";

    // Losing DSR ends a wait without limit.
    QTimer::singleShot(30, [&] { control->SetLines(0); });
    modem.WaitForAT(0, at);
    EXPECT_EQ(at.ResultCode, -1);
}

TEST_F(ModemOnStandIn, Registers)
{
    // Register 2 answers "043" and register 7 answers text that is not a number.
    SetReply([](const QByteArray &line, FakeSerialDevice::Control &) {
        if (line == "ATS2?")
            return Verbose("043") + Verbose("OK");
        if (line == "ATS7?")
            return Verbose("abc") + Verbose("OK");
        return Verbose("OK");
    });
    OpenAndProbe();
    Written();
    // The value is written with three digits. Register 3 is written with a fixed value whatever
    // the argument, and so is register 4.
    EXPECT_TRUE(modem.SetRegisterValue(3, 65));
    EXPECT_EQ(Written(), "ATS3=013\r") << "register 3 is always the carriage return";
    EXPECT_TRUE(modem.SetRegisterValue(4, 0));
    EXPECT_EQ(Written(), "ATS4=010\r");
    // A nonzero register 0 arms auto-answer, which sets msWaitingCall and raises "connecting 2";
    // writing 0 disarms it and raises "disconnecting".
    EXPECT_TRUE(modem.SetRegisterValue(0, 2));
    EXPECT_EQ(Written(), "ATS0=002\r");
    EXPECT_TRUE(modem.GetModemState().Contains(msWaitingCall)) << "auto-answer armed";
    EXPECT_TRUE(modem.SetRegisterValue(0, 0));
    EXPECT_EQ(Written(), "ATS0=000\r");
    EXPECT_FALSE(modem.GetModemState().Contains(msWaitingCall));
    EXPECT_EQ(events, (std::vector<QByteArray>{"connecting 2", "disconnecting"}));

    int value = -1;
    // The reply "043" is read as 43. The non-numeric reply makes the call return false and leaves
    // value as it was.
    EXPECT_TRUE(modem.GetRegisterValue(2, value));
    EXPECT_EQ(Written(), "ATS2?\r");
    EXPECT_EQ(value, 43);
    EXPECT_FALSE(modem.GetRegisterValue(7, value));
    EXPECT_EQ(value, 43);
    EXPECT_TRUE(reported.empty()) << "register exchanges are not reported";
    // The register-access flag is set only during an exchange, and such exchanges never reach
    // OnHayesAT.
    EXPECT_FALSE(modem.GetRegisterAccess());
}

TEST_F(ModemOnStandIn, DialConnectAndHangUp)
{
    // The dial line raises CD together with CONNECT, as a real answer would, and ATH drops it.
    SetReply([](const QByteArray &line, FakeSerialDevice::Control &c) {
        if (line == "ATDT 123") {
            c.SetLines(DSR | CD);
            return Verbose("CONNECT 9600");
        }
        if (line == "ATH")
            c.SetLines(DSR);
        return Verbose("OK");
    });
    OpenAndProbe();
    modem.ModemSettings()->SetDialNumber("123");
    Written();
    // Connect(true) waits for the result. The dial line is "ATDT", a space, then the number.
    ASSERT_TRUE(modem.Connect(true));
    EXPECT_EQ(Written(), "ATDT 123\r");
    ASSERT_TRUE(PumpUntil([&] { return modem.GetModemState().Contains(msConnected); }));
    // Once the modem is connected it leaves command state and unlocks, so ordinary transfers go
    // through.
    EXPECT_TRUE(modem.GetModemState() == (TModemState{msInstalled, msConnected}));
    EXPECT_FALSE(modem.GetLocked()) << "on-line: data flows";

    modem.Disconnect();
    // Hanging up on-line means the escape sequence back to command state, then ATH.
    EXPECT_EQ(Written(), "+++ATH\r");
    ASSERT_TRUE(PumpUntil([&] { return !modem.GetModemState().Contains(msConnected); }));
    Pump(50); // a late carrier event must not report a second disconnect
    // The order matters: disconnecting, back to command state, then disconnect once the carrier is
    // gone.
    EXPECT_EQ(events, (std::vector<QByteArray>{"connecting 0", "connect", "disconnecting", "command state",
                                               "disconnect"}));
    EXPECT_TRUE(modem.GetModemState().Contains(msCommandState));
}

TEST_F(ModemOnStandIn, ClosingWhileConnectedHangsUp)
{
    SetReply([](const QByteArray &line, FakeSerialDevice::Control &c) {
        if (line == "ATH")
            c.SetLines(DSR);
        return Verbose("OK");
    });
    OpenAndProbe();
    // Raising CD alone, with no dial, is enough to count as connected.
    control->SetLines(DSR | CD); // a call came in
    ASSERT_TRUE(PumpUntil([&] { return modem.GetModemState().Contains(msConnected); }));
    Written();
    modem.CloseDevice();
    EXPECT_FALSE(modem.GetOpened());
    EXPECT_EQ(Written(), "+++ATH\r");
    // Closing hangs up with "+++ATH" and reports exactly one disconnect, even though the carrier
    // drops afterwards.
    EXPECT_EQ(std::count(events.begin(), events.end(), "disconnect"), 1);
}

TEST_F(ModemOnStandIn, WaitingForACallEndsWithTheCarrier)
{
    OpenAndProbe();
    // ctWait makes Connect arm auto-answer with the wait-rings setting, 2 by default, giving
    // "ATS0=002".
    modem.ModemSettings()->SetConnectType(ctWait);
    // Both timers fire while Connect(true) blocks: a ring at 30 ms, then the carrier at 80 ms,
    // which ends the wait with true.
    QTimer::singleShot(30, [&] { control->SetLines(DSR | RING); });
    QTimer::singleShot(80, [&] { control->SetLines(DSR | CD); });
    EXPECT_TRUE(modem.Connect(true));
    EXPECT_EQ(script->Lines().last(), "ATS0=002");
    EXPECT_EQ(events, (std::vector<QByteArray>{"connecting 2", "ring", "connect"}));
}

TEST_F(ModemOnStandIn, LowerDtrDropsTheLineBetweenBreaks)
{
    OpenAndProbe();
    control->SetLines(DSR | CD);
    ASSERT_TRUE(PumpUntil([&] { return modem.GetModemState().Contains(msConnected); }));
    // The recorded escape functions are cleared under the Control's lock, so only LowerDTR's own
    // calls are checked.
    control->With([&] { control->escapes.clear(); });
    modem.LowerDTR();
    using platform::EscapeFunction;
    // DTR is dropped between setting and clearing a break, and the modem reports "disconnecting".
    EXPECT_EQ(control->Escapes(),
              (std::vector<EscapeFunction>{EscapeFunction::SetBreak, EscapeFunction::ClrDtr, EscapeFunction::ClrBreak}));
    EXPECT_EQ(events.back(), "disconnecting");
}

// Hanging up while the dial is still going: no hang-up command (the modem is not listening for
// commands while it dials) but a carriage return and an escape character, which abort the dial.
TEST_F(ModemOnStandIn, DisconnectWhileDiallingSendsCarriageReturnAndEscape)
{
    // A dial gets no answer because it is still in progress. The lone carriage return arrives as
    // an empty line, which is answered with NO CARRIER.
    SetReply([](const QByteArray &line, FakeSerialDevice::Control &) {
        if (line.startsWith("ATD"))
            return QByteArray(); // still dialling
        if (line.isEmpty())
            return Verbose("NO CARRIER"); // the dial aborted
        return Verbose("OK");
    });
    OpenAndProbe();
    modem.ModemSettings()->SetDialNumber("555");
    Written();
    // Connect(false) sends the dial and returns false without waiting, leaving msConnecting set.
    EXPECT_FALSE(modem.Connect(false)) << "sent, not waited for";
    EXPECT_EQ(Written(), "ATDT 555\r");
    ASSERT_TRUE(modem.GetModemState().Contains(msConnecting));
    events.clear();

    modem.Disconnect();
    EXPECT_EQ(Written(), QByteArray("\r\x1b"));
    EXPECT_EQ(events, std::vector<QByteArray>{"disconnecting"});
    const TModemState state = modem.GetModemState();
    EXPECT_FALSE(state.Contains(msConnecting));
    EXPECT_FALSE(state.Contains(msDisconnecting));
    // The NO CARRIER from the abort is taken during Disconnect, so no response is left pending and
    // the modem is back in command state.
    EXPECT_FALSE(state.Contains(msATSent)) << "the abort's response was taken";
    EXPECT_TRUE(state.Contains(msCommandState));
}

// Leaving command state: off-line it is only a mark; on-line it takes "ATO" and its CONNECT.
TEST_F(ModemOnStandIn, ExitCommandState)
{
    // Each case gives the starting point, the modem's answer to ATO, and what ExitCommandState
    // must return, write and report.
    struct Case {
        const char *name;
        bool probe, online;
        QByteArray ato; // the modem's answer to ATO
        bool result, commandStateAfter, lockAfter;
        QByteArray written;
        std::vector<QByteArray> events;
    };
    const std::vector<Case> cases = {
        {"off-line in command state", true, false, "", true, false, false, "", {"command state"}},
        {"on-line in command state", true, true, "CONNECT 9600", true, false, false, "ATO\r", {"command state"}},
        {"on-line, ATO refused", true, true, "ERROR", false, true, true, "ATO\r", {}},
        {"never in command state", false, false, "", false, false, true, "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh open so the previous case's state cannot carry over.
        if (modem.GetOpened())
            modem.CloseDevice();
        control->SetLines(DSR);
        // The reply holds c by reference; that is valid because the reply is replaced before the
        // next case and c lives through its own iteration.
        SetReply([&c](const QByteArray &line, FakeSerialDevice::Control &) {
            return Verbose(line == "ATO" ? c.ato : QByteArray("OK"));
        });
        modem.OpenDevice();
        if (c.probe) {
            ASSERT_TRUE(modem.IsModemInstalled());
        }
        if (c.online) {
            control->SetLines(DSR | CD);
            ASSERT_TRUE(PumpUntil([&] { return modem.GetModemState().Contains(msConnected); }));
            // Going on-line leaves command state, so the escape sequence is needed to get back
            // into it before the exit is tested.
            ASSERT_TRUE(modem.EnterCommandState()) << "the escape sequence while on-line";
        }
        Written();
        events.clear();
        EXPECT_EQ(modem.ExitCommandState(), c.result);
        EXPECT_EQ(modem.GetModemState().Contains(msCommandState), c.commandStateAfter);
        EXPECT_EQ(modem.GetCommandLock(), c.lockAfter);
        EXPECT_EQ(Written(), c.written);
        EXPECT_EQ(events, c.events);
        // Dropping CD ends the call without sending any command, so the next case's writes start
        // clean.
        control->SetLines(DSR); // hang up without commands before the next case
        PumpUntil([&] { return !modem.GetModemState().Contains(msConnected); }, 1000);
    }
    modem.CloseDevice();
    // Once closed, ExitCommandState throws NotOpened instead of returning false.
    EXPECT_EQ(CodeOf([&] { modem.ExitCommandState(); }), DeviceError::NotOpened);
}

// The two set-up commands: InitModem sends the speed line (unless the speed is 0) and then the
// init string, each needing OK; ResetModem sends the reset string.
TEST_F(ModemOnStandIn, InitModemAndResetModem)
{
    struct Case {
        const char *name;
        int32_t speed;
        QByteArray refused; // the line the modem answers ERROR (empty: none)
        // A pointer to member lets one table drive both InitModem and ResetModem.
        bool (TCustomModem::*operation)();
        QList<QByteArray> lines;
        bool result;
    };
    const std::vector<Case> cases = {
        {"init", 33600, "", &TCustomModem::InitModem, {"AT+MS=11,1,300,33600", "ATX&C1&D2&K3M0"}, true},
        {"init at speed 0", 0, "", &TCustomModem::InitModem, {"ATX&C1&D2&K3M0"}, true},
        {"speed refused", 9600, "AT+MS=11,1,300,9600", &TCustomModem::InitModem, {"AT+MS=11,1,300,9600"}, false},
        {"init string refused", 9600, "ATX&C1&D2&K3M0", &TCustomModem::InitModem,
         {"AT+MS=11,1,300,9600", "ATX&C1&D2&K3M0"}, false},
        {"reset", 33600, "", &TCustomModem::ResetModem, {"ATZ"}, true},
        {"reset refused", 33600, "ATZ", &TCustomModem::ResetModem, {"ATZ"}, false},
    };
    OpenAndProbe();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        modem.ModemSettings()->SetSpeed(c.speed);
        SetReply([&c](const QByteArray &line, FakeSerialDevice::Control &) {
            return Verbose(line == c.refused ? "ERROR" : "OK");
        });
        // Only the lines sent during this case are compared, counted from the script's log size
        // before the call.
        const qsizetype before = script->Lines().size();
        EXPECT_EQ((modem.*c.operation)(), c.result);
        EXPECT_EQ(script->Lines().mid(before), c.lines);
    }
    // ResetModem sends whatever reset string is set, not a fixed one.
    modem.ModemSettings()->SetResetString("AT&F");
    const qsizetype before = script->Lines().size();
    EXPECT_TRUE(modem.ResetModem());
    EXPECT_EQ(script->Lines().mid(before), QList<QByteArray>{"AT&F"});
}

// A ring is reported only to a modem in command state with DSR on.
TEST_F(ModemOnStandIn, RingIsReportedOnlyInCommandStateWithDsr)
{
    struct Case {
        const char *name;
        bool probe;
        uint32_t lines; // with the ring
        bool reported;
    };
    const Case cases[] = {
        {"in command state", true, DSR | RING, true},
        {"outside command state", false, DSR | RING, false},
        {"without DSR", true, RING, false},
    };
    // deRing is monitored so that OnCommEvent fires on every ring, reported or not, giving the
    // loop a point to wait for.
    modem.SetMonitorEvents(TDeviceEvents{deRing});
    int rings = 0;
    modem.OnCommEvent = [&](QObject *, TDeviceEvents e) { rings += e.Contains(deRing) ? 1 : 0; };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (modem.GetOpened())
            modem.CloseDevice();
        control->SetLines(DSR);
        modem.OpenDevice();
        // The probe decides whether the modem is in command state; without it the ring must not be
        // reported.
        if (c.probe) {
            ASSERT_TRUE(modem.IsModemInstalled());
        }
        events.clear();
        const int before = rings;
        control->SetLines(c.lines);
        // The line event itself is the sign that the ring has been dispatched.
        ASSERT_TRUE(PumpUntil([&] { return rings > before; }));
        EXPECT_EQ(std::count(events.begin(), events.end(), "ring"), c.reported ? 1 : 0);
    }
}

// ---- the device port's modem driver ------------------------------------------------------------

TEST(DevicePortModem, CarrierEventsAndDataPassThrough)
{
    auto control = std::make_shared<FakeSerialDevice::Control>();
    // Only the carrier changes in this test; DSR stays on the whole time.
    control->lines = DSR; // a modem that is on: only its carrier changes
    std::vector<QByteArray> seen;
    TNewDevCom port(nullptr, std::make_unique<FakeSerialDevice>(control));
    port.SetCommNet("COM1");
    // The connect callback gets the port's Comm() as its sender, which the recorded text checks.
    port.OnModemConnect = [&](QObject *sender) {
        seen.push_back(sender == port.Comm() ? "connect" : "connect from elsewhere");
    };
    port.OnModemDisconnect = [&](QObject *) { seen.push_back("disconnect"); };
    // In packet mode with length 3, the six received bytes arrive as two packets, "abc" and "def".
    port.SetLengthPacket(3);
    port.SetReceiveType(rtPacket);
    port.OnReceivePacket = [&](uint8_t *packet) { seen.push_back(QByteArray(reinterpret_cast<char *>(packet), 3)); };
    port.SetOpen(true);
    ASSERT_TRUE(port.GetOpen());

    control->SetLines(DSR | CD);
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == 1; }));
    control->Receive("abcdef");
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == 3; }));
    control->SetLines(DSR);
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == 4; }));
    EXPECT_EQ(seen, (std::vector<QByteArray>{"connect", "abc", "def", "disconnect"}));
    // The port's modem driver is never probed, so after the call it is back to installed only,
    // without command state.
    EXPECT_TRUE(port.Modem()->GetModemState() == TModemState{msInstalled});
}

} // namespace
