/*
 * Drives a Hayes-style modem over TCustomComm's port. It sends AT lines, gathers returned bytes
 * until a result line completes, splits them into echoed command, information lines and result
 * code, and keeps state marks for command state, an outstanding command, connecting, connected,
 * waiting for a call and disconnecting. InitCommand sends a line and sets msATSent; ReceiveData
 * collects the reply in partial_ and passes it to HandleAT, which stores it in current_ to end
 * WaitForAT's message-pumping loop and raises the user events. textMutex_ guards the shared texts,
 * and commandLock_ keeps ordinary transfers off the port in command state.
 */
#include "serial/Xmodem.h"

#include <QCoreApplication>

#include <chrono>
#include <exception>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The result texts; a text's position is its code.
const char *const ResultTexts[] = {"OK", "CONNECT", "RING", "NO CARRIER", "ERROR", "NO DIALTONE", "BUSY", "NO ANSWER"};
// Must equal the number of entries in ResultTexts; ATResultToME scans exactly this many.
constexpr int ResultTextCount = 8;
// ATShortToLong gives this to a numeric code that has no text (5, or above 8), and ATResultToME
// turns it into ModemResult::Unknown.
const char *const UnknownText = "UNKNOWN";

constexpr char CR = '\r';
constexpr char LF = '\n';

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

bool AllDigits(const QByteArray &text)
{
    // An empty text is not a number, so an empty register reply is rejected.
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!IsDigit(c))
            return false;
    return true;
}

// Position of Code in a normalised line, or -1. The line must begin with "AT"; a code beginning
// with A or D is looked for by its letter alone, one ending in 0 without the 0; a code counts
// from the third character on where the character before it ends a command or its argument.
qsizetype FindCommand(const QByteArray &normalized, QByteArray code)
{
    if (!normalized.startsWith("AT") || code.isEmpty())
        return -1;
    // A and D take their arguments right after the letter, so only the letter is searched. A
    // trailing 0 is dropped, so "H0" also finds a bare "H".
    if (code[0] == 'A' || code[0] == 'D')
        code.truncate(1);
    else if (code.endsWith('0'))
        code.chop(1);
    // The search starts past "AT", and a hit counts only after a command boundary. For example, in
    // "ATO" the O at 2 follows the upper-case T, and in "ATE0O" the O at 4 follows the digit 0.
    for (qsizetype pos = normalized.indexOf(code, 2); pos >= 2; pos = normalized.indexOf(code, pos + 1)) {
        const char before = normalized[pos - 1];
        if (before == ' ' || IsDigit(before) || before == '=' || before == '?' || IsUpper(before))
            return pos;
    }
    return -1;
}

// The complete response in Text: a result line between two carriage returns at its end.
bool ResultLine(const QByteArray &text, QByteArray &resultText, qsizetype &lineStart)
{
    // Needs a trailing CR and at least two bytes. For "ATZ\r\rOK\r" (size 8) the CR searched back
    // from index 6 is at 4, so resultText is mid(5, 2) = "OK" and lineStart is 4.
    if (!text.endsWith(CR) || text.size() < 2)
        return false;
    const qsizetype before = text.lastIndexOf(CR, text.size() - 2);
    if (before < 0)
        return false;
    resultText = text.mid(before + 1, text.size() - before - 2);
    lineStart = before;
    return true;
}

bool SameIgnoringCase(const QByteArray &a, const char *b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Splits a complete response (its result line starting at the carriage return at resultStart)
// into the echoed command and the information lines.
void SplitResponse(QByteArray text, qsizetype resultStart, const QByteArray &lastCommand, THayesAT &at)
{
    // Cuts off the result line, then strips leading control bytes (30 or below, such as CR),
    // always keeping at least one byte.
    text.truncate(resultStart);
    while (text.size() >= 2 && static_cast<unsigned char>(text[0]) <= 30)
        text.remove(0, 1);
    const QByteArray head = text.left(2);
    // An echoed command, up to its first CR, becomes Command. Without an echo the last sent
    // command is used, except that A/ leaves Command empty.
    if (SameIgnoringCase(head, "AT") || SameIgnoringCase(head, "A/")) {
        const qsizetype cr = text.indexOf(CR);
        at.Command = cr < 0 ? text : text.left(cr);
        text = cr < 0 ? QByteArray() : text.mid(cr);
    } else {
        at.Command = SameIgnoringCase(lastCommand, "A/") ? QByteArray() : lastCommand;
    }
    while (text.startsWith(CR))
        text.remove(0, 1);
    while (text.endsWith(CR))
        text.chop(1);
    // Information lines are separated by CR LF again, since ReceiveData stripped every LF.
    text.replace("\r", "\r\n");
    at.Response = text;
}

// Restores a flag when leaving a scope, also when an exception passes.
class FlagRestore {
public:
    // Stores the value to write back on exit, not the flag's current value; callers pass the one
    // they want.
    FlagRestore(std::atomic<bool> &flag, bool value) : flag_(flag), value_(value) {}
    ~FlagRestore() { flag_ = value_; }
    FlagRestore(const FlagRestore &) = delete;
    FlagRestore &operator=(const FlagRestore &) = delete;

private:
    std::atomic<bool> &flag_;
    bool value_;
};

// Zero-padded to at least three digits, so 43 becomes "043"; longer numbers are left whole.
QByteArray ThreeDigits(int value) { return QByteArray::number(value).rightJustified(3, '0'); }

} // namespace

// ---- settings and conversions ------------------------------------------------------------------

void TModemSettings::SetSpeed(int32_t Value)
{
    // A value not in this list is ignored and the previous speed stays. 0 is accepted and makes
    // InitModem skip its AT+MS step.
    static constexpr int32_t Speeds[] = {0,     2400,  4800,  7200,  9600,  12000, 14400, 16800, 19200,
                                         21600, 24000, 26400, 28800, 31200, 33600, 56000, 57600};
    for (int32_t speed : Speeds)
        if (speed == Value) {
            speed_ = Value;
            return;
        }
}

// Returns false and leaves Text as it is unless Text is all digits. Codes 0 to 4 map to the same
// position and 6 to 8 one lower (7 becomes "BUSY"). Everything else, including 5 and numbers too
// long to convert, becomes UnknownText.
bool ATShortToLong(QByteArray &Text)
{
    if (!AllDigits(Text))
        return false;
    bool ok = false;
    const long long n = Text.toLongLong(&ok);
    if (ok && n >= 0 && n <= 4)
        Text = ResultTexts[n];
    else if (ok && n >= 6 && n <= 8)
        Text = ResultTexts[n - 1];
    else
        Text = UnknownText;
    return true;
}

// The result is the text's position in ResultTexts, not the modem's numeric code: "7" becomes
// "BUSY", which gives 6. A leading digit cuts the text to three characters first.
int32_t ATResultToME(const QByteArray &Text)
{
    QByteArray text = Text;
    if (!text.isEmpty() && IsDigit(text[0])) {
        text.truncate(3);
        ATShortToLong(text);
    }
    if (text == UnknownText)
        return ModemResult::Unknown;
    if (text.isEmpty())
        return ModemResult::None;
    // Matching is by prefix, so "CONNECT 9600" gives 1.
    for (int i = 0; i < ResultTextCount; ++i)
        if (text.startsWith(ResultTexts[i]))
            return i;
    return ModemResult::None;
}

// Drops spaces and parameter names so FindCommand sees only one-letter commands. The loop's own
// ++i also skips the stopping "=", "?" or digit, so "AT+MS=11,1" becomes "AT11,1".
QByteArray NormalizeATLine(const QByteArray &Line)
{
    QByteArray out;
    for (qsizetype i = 0; i < Line.size(); ++i) {
        const char c = Line[i];
        if (c == ' ')
            continue;
        if (c == '+') { // an extended command's name, up to and including its "=" or "?"
            while (i < Line.size() && Line[i] != '=' && Line[i] != '?')
                ++i;
            continue;
        }
        if (c == '#' || c == '-') { // up to and including the next digit, "=" or "?"
            ++i;
            while (i < Line.size() && !IsDigit(Line[i]) && Line[i] != '=' && Line[i] != '?')
                ++i;
            continue;
        }
        out.append(c);
        // Stopping at D keeps the dial string's letters from being taken as commands, so "ATDT
        // 555" becomes "ATD".
        if (c == 'D' || c == 'd')
            break; // the rest is the dial string
    }
    return out;
}

bool HoldsATCommand(const QByteArray &Line, const QByteArray &Code)
{
    return FindCommand(NormalizeATLine(Line), Code) >= 0;
}

// Tries each S after normalising and upper-casing, as if it began a command. An "=" at 3 ("ATS=")
// counts at once. An "=" at 4 to 6 counts when the register number between is all digits and a
// value follows. For example, "ATS0=2" has "=" at 4 and "0" before it, so it counts.
bool IsSRegisterAssignment(const QByteArray &Line)
{
    const QByteArray line = NormalizeATLine(Line).toUpper();
    for (qsizetype s = line.indexOf('S'); s >= 0; s = line.indexOf('S', s + 1)) {
        const QByteArray text = "AT" + line.mid(s);
        const qsizetype eq = text.indexOf('=');
        if (eq < 3 || eq > 6)
            continue;
        if (eq == 3)
            return true;
        if (AllDigits(text.mid(3, eq - 3)) && IsDigit(text[eq - 1]) && eq + 1 < text.size())
            return true;
    }
    return false;
}

bool IsAnswerLine(const QByteArray &Line) { return HoldsATCommand(Line, "A"); }

// A dial line ending in ";" is not counted as one, so it starts no connecting phase.
bool IsDialLine(const QByteArray &Line)
{
    return !IsAnswerLine(Line) && HoldsATCommand(Line, "D") && !Line.endsWith(';');
}

// ---- construction ------------------------------------------------------------------------------

TCustomModem::TCustomModem(QObject *AOwner) : TCustomModem(AOwner, platform::CreatePosixSerialDevice()) {}

TCustomModem::TCustomModem(QObject *AOwner, std::unique_ptr<platform::SerialDevice> Device)
    : TCustomComm(AOwner, std::move(Device)), settings_(std::make_unique<TModemSettings>())
{
}

TCustomModem::~TCustomModem()
{
    try {
        if (GetOpened() && LineOn(lsCD))
            Disconnect();
    } catch (...) {
        // a destructor never raises
    }
    // Closed here, not by the base: the event thread must end while the modem's members live.
    try {
        if (GetOpened())
            TCustomComm::CloseDevice();
    } catch (...) {
    }
}

// ---- line and state ----------------------------------------------------------------------------

TLineStatus TCustomModem::Lines() const
{
    // When the modem status cannot be read, an empty set is returned, so every line reads as off.
    uint32_t lines = 0;
    TLineStatus status;
    if (!ReadModemStatus(lines))
        return status;
    if (lines & platform::ModemCtsOn)
        status.Include(lsCTS);
    if (lines & platform::ModemDsrOn)
        status.Include(lsDSR);
    if (lines & platform::ModemRingOn)
        status.Include(lsRing);
    if (lines & platform::ModemRlsdOn)
        status.Include(lsCD);
    return status;
}

void TCustomModem::RequireOpen() const
{
    if (!GetOpened())
        XCommError(DeviceError::NotOpenedText, DeviceError::NotOpened);
}

void TCustomModem::RequireCommandState() const
{
    if (!Has(msCommandState))
        XCommError(DeviceError::ModemCommandStateText, DeviceError::ModemCommandState);
}

TLineStatus TCustomModem::GetLineStatus() const
{
    RequireOpen();
    return Lines();
}

TModemState TCustomModem::GetModemState() const
{
    if (!GetInstalled())
        return {};
    // msInstalled is never stored in marks_; it is added whenever the device is installed, and an
    // uninstalled device reports no state at all.
    return TModemState::FromBits(marks_.load()).Include(msInstalled);
}

bool TCustomModem::GetLocked() const
{
    // In command state the modem's own lock decides; otherwise the base class's lock does.
    if (Has(msCommandState))
        return commandLock_;
    return TCustomComm::GetLocked();
}

QByteArray TCustomModem::GetLastCommand() const
{
    std::lock_guard lock(textMutex_);
    return lastCommand_;
}

QByteArray TCustomModem::GetPartialResponse() const
{
    std::lock_guard lock(textMutex_);
    return partial_;
}

// Three copies of escapeChar_, such as "+++" once IsModemInstalled has set '+'.
QByteArray TCustomModem::GetEnterCmd() const { return QByteArray(3, static_cast<char>(escapeChar_.load())); }

int32_t TCustomModem::CurrentCode() const
{
    std::lock_guard lock(textMutex_);
    return current_.ResultCode;
}

// ---- device ------------------------------------------------------------------------------------

void TCustomModem::OpenDevice()
{
    // Marks and flags from an earlier session are dropped before the port opens.
    marks_ = 0;
    registerAccess_ = false;
    commandLock_ = false;
    TCustomComm::OpenDevice();
}

void TCustomModem::CloseDevice()
{
    // The port closes even when hanging up fails; the failure is raised afterwards.
    std::exception_ptr error;
    try {
        if (GetConnected())
            Disconnect();
        // Disconnect can leave msConnected set, for instance when ATH is not answered OK, so the
        // disconnect notification is still given before closing.
        if (Has(msConnected))
            DoDisconnect();
    } catch (...) {
        error = std::current_exception();
    }
    if (GetOpened())
        TCustomComm::CloseDevice();
    if (error)
        std::rethrow_exception(error);
}

// ---- the probe and command sending -------------------------------------------------------------

bool TCustomModem::IsModemInstalled()
{
    // The probe needs DSR and at least 300 baud. It sends ATQ0 and expects OK or a numeric "0",
    // then sets the escape character. On success only msCommandState stays marked and the port is
    // locked against ordinary transfers.
    RequireOpen();
    if (!LineOn(lsDSR) || GetBaudValue() < 300)
        return false;
    commandLock_ = false;
    PurgeIn();
    PurgeOut();
    const QList<QByteArray> replies = {"OK\r", "\r0\r"};
    const uint32_t timeout = GetRXTimeout(GetBaudValue(), 20) + 4;
    SendString("ATQ0\r");
    if (!WaitForString(replies, 1, timeout))
        return false;
    // Kept in step with the ATS2=043 sent next, which writes this same character to the modem.
    escapeChar_ = '+';
    SendString("ATS2=043\r");
    WaitForString(replies, 1, timeout); // the outcome does not matter
    PurgeIn();
    PurgeOut();
    commandLock_ = true;
    SetOnly(msCommandState);
    return true;
}

// commandLock_ is lifted only for this send. Afterwards it is always true, even if SendString
// raises and whatever it was before.
bool TCustomModem::SendUnlocked(const QByteArray &Text)
{
    commandLock_ = false;
    FlagRestore relock(commandLock_, true);
    return SendString(Text);
}

// Returns false without sending below 300 baud or without DSR. Otherwise it records the command,
// clears the result code and partial response, purges both directions and sends the line with
// msATSent set, so ReceiveData treats the reply as a response.
bool TCustomModem::InitCommand(const QByteArray &Text)
{
    if (GetBaudValue() < 300 || !LineOn(lsDSR))
        return false;
    {
        std::lock_guard lock(textMutex_);
        lastCommand_ = Text;
        current_.ResultCode = 0;
    }
    QByteArray line = Text;
    if (!registerAccess_) {
        // Result codes must stay on: every Q1 becomes Q0.
        const QByteArray normalized = NormalizeATLine(line);
        if (normalized.startsWith("AT"))
            for (qsizetype pos = line.indexOf("Q1", 2); pos >= 2; pos = line.indexOf("Q1", pos + 2)) {
                const char before = line[pos - 1];
                if (before == ' ' || IsDigit(before) || before == '=' || before == '?' || IsUpper(before))
                    line[pos + 1] = '0';
            }
    }
    // The escape sequence and A/ are sent bare; every other line is ended with CR.
    if (line != GetEnterCmd() && !SameIgnoringCase(line, "A/"))
        line.append(CR);
    PurgeIn();
    PurgeOut();
    {
        std::lock_guard lock(textMutex_);
        partial_.clear();
    }
    if (!SendUnlocked(line))
        return false;
    Add(msATSent);
    // Answer and dial lines start the connecting phase; register reads and writes built by this
    // class never do.
    if (!registerAccess_) {
        if (IsAnswerLine(Text))
            DoConnecting(ctDirect);
        else if (IsDialLine(Text))
            DoConnecting(ctDial);
    }
    return true;
}

// Outside command state, only the escape sequence may be sent, and only with carrier. Otherwise
// the call raises. It returns false without sending while a response is still awaited, for
// S-register assignments (SetRegisterValue sends those), and for text that is not an AT line, A/
// or the escape sequence.
bool TCustomModem::SendCommand(const QByteArray &Text)
{
    RequireOpen();
    const QByteArray escape = GetEnterCmd();
    const bool connected = LineOn(lsCD);
    if (!Has(msCommandState) && !(connected && Text == escape))
        XCommError(DeviceError::ModemCommandStateText, DeviceError::ModemCommandState);
    if (Has(msATSent) || IsSRegisterAssignment(Text))
        return false;
    const bool command = SameIgnoringCase(Text.left(2), "AT") || SameIgnoringCase(Text, "A/") ||
                         (connected && Text == escape);
    if (!command)
        return false;
    return InitCommand(Text);
}

void TCustomModem::WaitForAT(uint32_t Timeout, THayesAT &AT)
{
    {
        // AT and current_ are reset first, so an earlier result never comes back from this call,
        // even when it raises.
        std::lock_guard lock(textMutex_);
        current_ = THayesAT{};
        AT = current_;
    }
    RequireOpen();
    // Outside command state a wait is allowed only right after the escape sequence was sent.
    if (!Has(msCommandState) && !(Has(msATSent) && GetLastCommand() == GetEnterCmd()))
        XCommError(DeviceError::ModemCommandStateText, DeviceError::ModemCommandState);
    // With nothing outstanding the call returns at once with the empty result.
    if (!Has(msATSent))
        return;
    {
        std::lock_guard lock(textMutex_);
        current_.ResultCode = ModemResult::Awaited;
    }
    const auto start = Clock::now();
    auto inTime = [&] {
        return Timeout == 0 ||
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count() <= Timeout;
    };
    // Pumps messages until HandleAT replaces the Awaited code, Timeout ms pass (0 means no limit),
    // the application closes, the port closes or DSR drops.
    while (inTime() && CurrentCode() == ModemResult::Awaited && !QCoreApplication::closingDown() && GetOpened() &&
           LineOn(lsDSR))
        HandlePendingMessages();
    std::lock_guard lock(textMutex_);
    // A wait that ended without a response reports None.
    if (current_.ResultCode == ModemResult::Awaited)
        current_.ResultCode = ModemResult::None;
    AT = current_;
}

// ---- reception ---------------------------------------------------------------------------------

bool TCustomModem::InputWithin(uint32_t Ms)
{
    const auto start = Clock::now();
    for (;;) {
        if (GetCount(0) > 0)
            return true;
        if (Clock::now() - start >= std::chrono::milliseconds(Ms))
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void TCustomModem::ReceiveData(uint32_t Count)
{
    (void)Count; // the bytes waiting now are taken, whatever was announced
    // With no command outstanding, the bytes go to the base class as ordinary data.
    if (!Has(msATSent)) {
        TCustomComm::ReceiveData(GetCount(0));
        return;
    }
    QByteArray got;
    {
        // Responses must be read also while command state locks the port for ordinary transfers.
        FlagRestore relock(commandLock_, commandLock_.load());
        commandLock_ = false;
        ReadString(got);
    }
    QByteArray text;
    {
        std::lock_guard lock(textMutex_);
        partial_.append(got);
        // Only CR separates lines from here on. Bytes accumulate in partial_ across calls until a
        // result line completes.
        partial_.replace(LF, QByteArray());
        text = partial_;
    }
    QByteArray resultText;
    qsizetype resultStart = 0;
    // Incomplete response: the bytes stay in partial_ for the next call.
    if (!ResultLine(text, resultText, resultStart))
        return;
    THayesAT at;
    at.ResultText = resultText;
    at.ResultCode = ATResultToME(resultText);
    // A result line followed at once by more bytes was an information line after all.
    if (at.ResultCode == ModemResult::None || InputWithin(GetRXTimeout(GetBaudValue(), 1)))
        return;
    SplitResponse(text, resultStart, GetLastCommand(), at);
    {
        std::lock_guard lock(textMutex_);
        partial_.clear();
    }
    // Cleared before HandleAT, so a SendCommand made from OnHayesAT is not refused as overlapping.
    Remove(msATSent);
    HandleAT(at);
}

// With carrier, CONNECT (1) to a line holding O leaves command state, and OK (0) to the escape
// sequence enters it. While connecting, carrier forces the code to CONNECT. A connecting phase
// that is not waiting for a call ends here, with DoDisconnecting when the result is not CONNECT.
void TCustomModem::HandleAT(const THayesAT &AT)
{
    THayesAT at = AT;
    const bool connected = LineOn(lsCD);
    if (connected) {
        if (HoldsATCommand(at.Command, "O") && at.ResultCode == 1) {
            Remove(msCommandState);
            DoChangeCmdState();
        } else if (at.Command == GetEnterCmd() && at.ResultCode == 0) {
            Add(msCommandState);
            DoChangeCmdState();
        }
    }
    const bool awaited = CurrentCode() == ModemResult::Awaited;
    // Computed before msConnecting is removed below. OnHayesAT hears results nobody waited for and
    // those that end a connecting phase, but never replies to register access.
    const bool reported = Has(msConnecting) || !awaited;
    if (Has(msConnecting) && connected)
        at.ResultCode = 1;
    if (Has(msConnecting) && !Has(msWaitingCall)) {
        Remove(msConnecting);
        if (at.ResultCode != 1)
            DoDisconnecting();
        Remove(msDisconnecting);
    }
    if (awaited) {
        std::lock_guard lock(textMutex_);
        current_ = at; // ends the wait
    }
    if (reported && !registerAccess_ && OnHayesAT)
        OnHayesAT(this, at);
    // registerAccess_ covers a single response only.
    registerAccess_ = false;
}

// ---- line events and state helpers -------------------------------------------------------------

void TCustomModem::HandleEvents(TDeviceEvents Events)
{
    // Carrier changes are acted on only when the same batch carries no CTS or DSR change.
    if (Events.Contains(deRLSD) && !Events.Contains(deCTS) && !Events.Contains(deDSR)) {
        if (LineOn(lsCD)) {
            // Command state is remembered at carrier rise and given back when carrier drops, with
            // DoDisconnecting first unless a hang-up was already under way.
            commandStateAtConnect_ = Has(msCommandState);
            Remove(msCommandState);
            DoConnect();
        } else if (Has(msConnected)) {
            if (commandStateAtConnect_) {
                Add(msCommandState);
                if (!Has(msDisconnecting))
                    DoDisconnecting();
            }
            DoDisconnect();
        }
    }
    // Rings are reported only in command state with DSR on.
    if (Events.Contains(deRing) && OnRing && Has(msCommandState) && LineOn(lsDSR))
        OnRing(this);
    TCustomComm::HandleEvents(Events);
}

void TCustomModem::DoConnect()
{
    Add(msConnected);
    if (OnConnect)
        OnConnect(this);
    // On-line now: every other mark goes, except a response still awaited. The carrier usually
    // rises just before CONNECT arrives, often in the same batch of events; dropping msATSent
    // there would hand the CONNECT line to OnData and leave the dialling wait waiting for ever.
    const bool awaited = Has(msATSent);
    SetOnly(msConnected);
    if (awaited)
        Add(msATSent);
}

void TCustomModem::DoDisconnect()
{
    Remove(msConnected);
    if (OnDisconnect)
        OnDisconnect(this);
    Remove(msDisconnecting);
}

void TCustomModem::DoConnecting(TConnectType ConnectType)
{
    // msWaitingCall is added even when already connecting, but OnConnecting fires once per
    // connecting phase.
    if (ConnectType == ctWait)
        Add(msWaitingCall);
    if (Has(msConnecting))
        return;
    Add(msConnecting);
    if (OnConnecting)
        OnConnecting(this, ConnectType);
}

void TCustomModem::DoDisconnecting()
{
    // Further calls do nothing while msDisconnecting is set; the caller removes it when the
    // hang-up ends.
    if (Has(msDisconnecting))
        return;
    Remove(msConnecting);
    Remove(msWaitingCall);
    Add(msDisconnecting);
    if (OnDisconnecting)
        OnDisconnecting(this);
}

void TCustomModem::DoChangeCmdState()
{
    if (OnChangeCmdState)
        OnChangeCmdState(this);
}

// ---- command state -----------------------------------------------------------------------------

bool TCustomModem::EnterCommandState()
{
    RequireOpen();
    commandLock_ = false;
    const bool connected = LineOn(lsCD);
    // On-line, the escape sequence is sent and OK awaited with no time limit; HandleAT then sets
    // msCommandState. Off-line, the installation probe is rerun. In every case the result and
    // commandLock_ follow msCommandState.
    if (connected && !Has(msCommandState) && escapeChar_ != 0) {
        if (InitCommand(GetEnterCmd())) {
            THayesAT at;
            WaitForAT(0, at);
            if (at.ResultCode == 0) {
                commandLock_ = Has(msCommandState);
                return commandLock_;
            }
        }
    } else if (!connected && !Has(msCommandState)) {
        if (IsModemInstalled())
            DoChangeCmdState();
    }
    commandLock_ = Has(msCommandState);
    return commandLock_;
}

bool TCustomModem::ExitCommandState()
{
    RequireOpen();
    bool result = false;
    const bool connected = LineOn(lsCD);
    // Off-line, dropping the mark is enough. On-line, ATO must be answered CONNECT, which HandleAT
    // turns into leaving command state. commandLock_ stays set when leaving fails.
    if (!connected && Has(msCommandState)) {
        Remove(msCommandState);
        DoChangeCmdState();
        result = true;
    } else if (connected && Has(msCommandState)) {
        if (SendCommand("ATO")) {
            THayesAT at;
            WaitForAT(0, at);
            result = at.ResultCode == 1;
        }
    }
    commandLock_ = !result;
    return result;
}

// ---- registers ---------------------------------------------------------------------------------

bool TCustomModem::SetRegisterValue(int Register, int Value)
{
    RequireOpen();
    RequireCommandState();
    // S2 is forced to '+' unless 0, S3 to CR (13) and S4 to LF (10), the characters that
    // GetEnterCmd and ReceiveData depend on.
    if (Register == 2 && Value != 0)
        Value = '+';
    else if (Register == 3)
        Value = 13;
    else if (Register == 4)
        Value = 10;
    registerAccess_ = true;
    bool ok = false;
    // Goes straight to InitCommand, past SendCommand's refusal of S-register assignments. Register
    // 7 with value 30 is sent as "ATS7=030".
    if (!Has(msATSent) && InitCommand("ATS" + QByteArray::number(Register) + "=" + ThreeDigits(Value))) {
        THayesAT at;
        WaitForAT(0, at);
        ok = at.ResultCode == 0;
    }
    registerAccess_ = false; // also when nothing was sent or no response came
    if (!ok)
        return false;
    if (Register == 2)
        escapeChar_ = static_cast<uint8_t>(Value);
    // Writing S0 off-line starts or ends waiting for a call. Non-zero rings begin a ctWait
    // connecting phase; 0 while waiting opens and closes a disconnecting phase at once.
    if (Register == 0 && !LineOn(lsCD)) {
        if (Value != 0 && !Has(msWaitingCall)) {
            DoConnecting(ctWait);
        } else if (Value == 0 && Has(msWaitingCall)) {
            DoDisconnecting();
            Remove(msDisconnecting);
        }
    }
    return true;
}

bool TCustomModem::GetRegisterValue(int Register, int &Value)
{
    RequireOpen();
    RequireCommandState();
    registerAccess_ = true;
    THayesAT at;
    if (!Has(msATSent) && InitCommand("ATS" + QByteArray::number(Register) + "?"))
        WaitForAT(0, at);
    registerAccess_ = false;
    // Value changes only when the reply is OK with one to three digits, so "043" gives 43; on
    // failure it keeps its old content.
    if (at.ResultCode != 0 || at.Response.size() < 1 || at.Response.size() > 3 || !AllDigits(at.Response))
        return false;
    Value = at.Response.toInt();
    return true;
}

// ---- composed operations -----------------------------------------------------------------------

bool TCustomModem::ResetModem()
{
    SendCommand(settings_->GetResetString());
    THayesAT at;
    WaitForAT(0, at);
    // True only when the reset line is answered OK (0).
    return at.ResultCode == 0;
}

bool TCustomModem::InitModem()
{
    THayesAT at;
    // A non-zero speed sends this AT+MS line first, and it must be answered OK before the init
    // string goes out.
    if (settings_->GetSpeed() != 0) {
        SendCommand("AT+MS=11,1,300," + QByteArray::number(settings_->GetSpeed()));
        WaitForAT(0, at);
        if (at.ResultCode != 0)
            return false;
    }
    SendCommand(settings_->GetInitString());
    WaitForAT(0, at);
    return at.ResultCode == 0;
}

bool TCustomModem::Connect(bool Wait)
{
    bool sent = false;
    switch (settings_->GetConnectType()) {
    case ctDial:
        // Sends ATD with P for pulse or T otherwise, a space and the number.
        sent = SendCommand(QByteArray("ATD") + (settings_->GetDialType() == dtPulse ? "P" : "T") + " " +
                           settings_->GetDialNumber());
        break;
    case ctDirect: sent = SendCommand("ATA"); break;
    case ctWait:
        // Arms auto-answer through S0. With Wait, it pumps messages until msWaitingCall clears and
        // then reports carrier.
        if (settings_->GetWaitRings() == 0 || !SetRegisterValue(0, settings_->GetWaitRings()) || !Wait)
            return false;
        while (Has(msWaitingCall) && !QCoreApplication::closingDown() && GetOpened())
            HandlePendingMessages();
        return LineOn(lsCD);
    }
    // Without Wait the result is false even when the line was sent.
    if (!sent || !Wait)
        return false;
    THayesAT at;
    WaitForAT(0, at);
    return at.ResultCode == 1;
}

void TCustomModem::Disconnect()
{
    RequireOpen();
    THayesAT at;
    // While waiting for a call, writing S0=0 ends the wait.
    if (Has(msWaitingCall)) {
        SetRegisterValue(0, 0);
    } else if (Has(msConnecting)) {
        // Abandon the call: any character ends dialling; the modem answers with its result.
        DoDisconnecting();
        // msATSent is set again after the abort so that the modem's reply is collected as a
        // response and WaitForAT has something to await.
        Remove(msATSent);
        SendUnlocked(QByteArray("\r\x1b"));
        Add(msATSent);
        WaitForAT(0, at);
        Remove(msDisconnecting);
    } else if (LineOn(lsCD) && escapeChar_ != 0) {
        DoDisconnecting();
        // Hang up from command state, whether it was there already or is entered now.
        if (Has(msCommandState) || EnterCommandState()) {
            if (InitCommand("ATH")) {
                WaitForAT(0, at);
                // DoDisconnect runs here only if carrier-loss handling has not already done it.
                if (at.ResultCode == 0 && Has(msConnected))
                    DoDisconnect();
            }
        }
        Remove(msDisconnecting);
    }
}

void TCustomModem::LowerDTR()
{
    // Announces the hang-up first when connected; DTR is lowered while break is held, and break is
    // released afterwards.
    if (GetConnected())
        DoDisconnecting();
    ToggleBreak(brSet);
    ToggleDTR(brClear);
    ToggleBreak(brClear);
}
