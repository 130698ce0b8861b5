#pragma once
// Drives the link and the device port in memory, with the fuzzer choosing the order of everything
// that can happen on a line: what arrives and in which pieces, when the answer and packet timers
// fire, when a request replaces the one before or is broken off, when a write fails. There is no
// pseudo-terminal, no event loop and no waiting: arrivals go through the driver's own dispatch
// (TCustomComm::HandleEvents → TNewDevCom::ReceivePacket → the link's reply handlers) and the
// link runs on a virtual clock that the harness advances: the timers fire as they would, when
// the input lets time pass.
// The simulated module answers what the link really sent, so replies are well formed and the
// fuzzer decides only their timing, their cutting, and what noise gets in between.
//
// Input layout:
//   byte 0: request kind (low 4 bits), Receiving_back (bit 4), Repetition (bit 5),
//           callers' handlers assigned (bit 6)
//   byte 1: parameter of the requests (address, count)
//   then operations, one byte each (low 3 bits the operation, high 5 bits its argument a):
//     0  noise: the next 1 + a input bytes arrive
//     1  the module hears what the link sent since and queues its echo and reply ("the air")
//     2  the next 1 + 2a bytes of the air arrive (a = 31: all of it)
//     3  time passes to the answer timer's expiry (if it runs)
//     4  time passes while the packet timer runs (if it does): a even, until the frame is out
//        (after the wake-up byte and its pause, when the line was idle); a odd, until the link
//        writes anything
//     5  a new request of kind a % 16 replaces the current one
//     6  a % 4: 0 BreakTransmit, 1 toggle refused writes, 2 the air is lost, 3 toggle module
//        fault (a / 4)
//     7  all of the air arrives in pieces of 1 + a bytes
//
// Invariants (a violation aborts, which the fuzzer reports as a crash):
//   - a request is answered at most once, and never after BreakTransmit;
//   - nothing is delivered for a request before its frame went out;
//   - a data reply carries at most 252 bytes;
//   - with value checking on: a plain memory read delivers exactly the module's bytes at the
//     address and of the length it asked for, whatever arrived late or out of turn, as long as
//     nothing the module sent arrived LateReplyLimit or more after the frame it answers (the
//     frames carry no sequence number: a reply that late can pass for a current one, a limit
//     the link states). Inputs that go beyond it are still run for every other invariant.
//     Where the line spoilt bytes (noise, lost air, a module fault that alters replies), a read
//     may only fail that check with bytes no reply of the module carried: the additive checksum
//     cannot tell every spoilt reply from a good one (a lost zero byte and a stray one), but a
//     reply the module really sent for another request is never the answer.
// Memory errors, leaks and undefined behaviour are left to the sanitizers.
//
// Every input starts long after the one before (seconds of virtual time), so no attempt of an
// earlier input is still waited for and the line has fallen idle: the first frame is preceded by
// the wake-up byte.
//
// One harness per process, on the thread that made the QCoreApplication (the device port's
// objects want one; no event loop ever runs).
#include "fuzz/MemoryLine.h"
#include "link/Vorezokv_6x6.h"
#include "platform/ExceptionBox.h"
#include "platform/VirtualClock.h"
#include "serial/Newdevcom.h"
#include "simulator/Q24Module.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace linkfuzz {

struct MemoryHarnessOptions {
    // Compares every plain read's data with the module's memory. Off, the harness checks only
    // what holds for any bytes on the line.
    bool checkValues = true;
};

class LinkMemoryHarness {
public:
    explicit LinkMemoryHarness(MemoryHarnessOptions options = {})
        : options_(options), port_(nullptr, std::make_unique<MemoryLine>(line_))
    {
        line_.clock = &clock_;
        // Room for what any input can put on the line, taken once: an input that grows a queue
        // allocates without freeing, and the fuzzer then runs a full leak check after it.
        line_.Reserve(kLineRoom);
        air_.reserve(kLineRoom);
        moduleSent_.reserve(kLineRoom);
        airRuns_.reserve(kLineRoom / 4);
        port_.SetCommNet(QStringLiteral("memory"));
        port_.SetOpen(true);
        if (!port_.GetOpen())
            Fail("the in-memory port did not open");
        link_.SetDeviceComm(&port_);
        link_.SetMasterNetAddress(240);
        link_.SetSlaveNetAddress(201);
        // The first frame after creation goes out after the wake-up byte and its pause.
        link_.GetDeviceID();
        clock_.advance(300);
        if (line_.output.size() < 2)
            Fail("the first frame never went out");
        link_.BreakTransmit();
        Reset();
    }

    ~LinkMemoryHarness()
    {
        link_.BreakTransmit();
        port_.SetOpen(false);
    }

    // Replies delivered to the harness's requests, and reads among them whose data was checked
    // against the module's memory, since the harness was made.
    long Deliveries() const { return totalDeliveries_; }
    long CheckedReads() const { return checkedReads_; }
    // Reads the line spoilt past what the checksum can catch, whose bytes no reply carried.
    long SpoiltReads() const { return spoiltReads_; }

    void Run(const uint8_t *data, size_t size)
    {
        if (size < 2)
            return;
        // The constructor and every input before ended with Reset(): the start is the same.
        const uint8_t flags = data[0];
        parameter_ = data[1];
        link_.SetReceiving_back(flags & 0x10);
        link_.SetRepetition(flags & 0x20);
        Wire(flags & 0x40);
        Request(flags & 0x0F);

        for (size_t at = 2; at < size;) {
            const uint8_t op = data[at++];
            const unsigned a = op >> 3;
            switch (op & 7) {
            case 0: {
                const size_t take = std::min<size_t>(1 + a, size - at);
                lineSpoilt_ = true;
                Arrive(data + at, take);
                at += take;
                break;
            }
            case 1:
                ModuleHears();
                break;
            case 2:
                AirArrives(a == 31 ? AirLeft() : 1 + 2 * a);
                break;
            case 3:
                ExpireAnswerTimer();
                break;
            case 4:
                FirePacketTimer(a & 1);
                break;
            case 5:
                Request(a % 16);
                break;
            case 6:
                Control(a);
                break;
            default:
                while (AirLeft() > 0)
                    AirArrives(1 + a);
                break;
            }
        }
        broken_ = true;
        // Everything an input allocated is freed before it ends, so that the fuzzer's leak check
        // (more allocations than frees in one input) points at the code under test.
        Reset();
    }

private:
    enum class Read { None, Ram, Flash, FlashLarge };
    struct Expected {
        Read space = Read::None;
        uint32_t address = 0;
        uint8_t count = 0;
    };

    // Back to the same start for every input: nothing left on the line, in the air or in the
    // module, no fault, writes accepted.
    void Reset()
    {
        link_.BreakTransmit();
        line_.Clear();
        line_.refuseWrites = false;
        LoseAir();
        beyondLateLimit_ = false;
        lineSpoilt_ = false;
        moduleSent_.clear();
        heard_ = 0;
        module_.ClearFaults();
        module_.ClearRequests();
        now_ += q24sim::Millis{1000}; // past the module's frame gap: a partial frame is forgotten
        // Past the late-reply limit (the attempts of the input before are all forgotten) and the
        // idle interval (the next frame wakes the line), and no longer: the idle timer fires on
        // the way, every few seconds.
        clock_.advance(std::max<int64_t>(link_.LateReplyLimit(), TVorEzoKV::IdleInterval) + kInputMargin);
    }

    void Wire(bool assigned)
    {
        link_.OnReceiveExecuted = nullptr;
        link_.OnReceivedIDDevice = nullptr;
        link_.OnReceiveModuleCounter = nullptr;
        link_.OnFalseCRC = nullptr;
        link_.OnTimeOut = nullptr;
        link_.OnPointerRAM = nullptr;
        link_.OnFAllSumm = nullptr;
        link_.OnArhives = nullptr;
        link_.OnClearSummDay = nullptr;
        link_.OnRepetition = [](int) {};
        if (!assigned)
            return;
        link_.OnReceiveExecuted = [this](int16_t Length, char *Buffer) {
            Delivered();
            if (Length < 0 || Length > 252)
                Fail("data reply longer than a frame can carry");
            Touch(Buffer, Length);
            CheckValues(Length, reinterpret_cast<const uint8_t *>(Buffer));
        };
        link_.OnReceivedIDDevice = [this](SIDDevice *Id) {
            Delivered();
            Touch(Id, sizeof *Id);
        };
        link_.OnReceiveModuleCounter = [this](int) { Delivered(); };
        link_.OnPointerRAM = [this](SPointerRAM *p) {
            Delivered();
            Touch(p, sizeof *p);
        };
        link_.OnFAllSumm = [this](SAllSumm *p) {
            Delivered();
            Touch(p, sizeof *p);
        };
        link_.OnArhives = [this](SArhives *p) {
            Delivered();
            Touch(p, sizeof *p);
        };
        link_.OnClearSummDay = [this](char) { Delivered(); };
    }

    void Request(unsigned kind)
    {
        static const uint8_t block[256] = {0x5A, 0xA5, 0x01};
        const uint8_t p = parameter_;
        deliveries_ = 0;
        broken_ = false;
        sentAtRequest_ = line_.output.size();
        expected_ = {};
        switch (kind) {
        case 0:
            expected_ = {Read::Ram, 0x1200u + (p & 3u) * 0x40u, 64};
            break;
        case 1:
            expected_ = {Read::Ram, 0x1400u + p, static_cast<uint8_t>(1 + p % 64)};
            break;
        case 2:
            expected_ = {Read::FlashLarge, 289u + p, static_cast<uint8_t>(1 + (p >> 2) % 32)};
            break;
        case 3:
            link_.GetDeviceID();
            break;
        case 4:
            link_.GetModuleCounter(0x1400);
            break;
        case 5: // written areas are never read back by the reads above
            link_.WriteFlashLarge(0x20000u + p, static_cast<uint8_t>(1 + p % 96), block);
            break;
        case 6:
            link_.WriteRAM(static_cast<uint16_t>(0x8000u + p), static_cast<uint8_t>(1 + p % 32), block);
            break;
        case 7:
            link_.StartTermCalculation();
            break;
        case 8:
            link_.GetADCData();
            break;
        case 9:
            link_.Transmitpackage(static_cast<uint8_t>(1 + p % 16), block);
            break;
        case 10:
            expected_ = {Read::Flash, 0x100u + p, 16};
            break;
        case 11:
            link_.GetFPointerRAM();
            break;
        case 12:
            link_.GetFAllSumm();
            break;
        case 13:
            link_.GetFArhives();
            break;
        case 14:
            link_.GetCtrSUM(p);
            break;
        default:
            link_.ClearSummDay();
            break;
        }
        switch (expected_.space) {
        case Read::Ram:
            link_.ReadRAM(static_cast<uint16_t>(expected_.address), expected_.count);
            break;
        case Read::Flash:
            link_.ReadFlash(static_cast<uint16_t>(expected_.address), expected_.count);
            break;
        case Read::FlashLarge:
            link_.ReadFlashLarge(expected_.address, expected_.count);
            break;
        case Read::None:
            break;
        }
    }

    void Control(unsigned a)
    {
        switch (a % 4) {
        case 0:
            link_.BreakTransmit();
            broken_ = true;
            break;
        case 1:
            line_.refuseWrites = !line_.refuseWrites;
            break;
        case 2:
            if (AirLeft() > 0)
                lineSpoilt_ = true;
            LoseAir();
            break;
        default: {
            const auto fault = static_cast<q24sim::Fault>((a / 4) % q24sim::kFaultCount);
            module_.SetFault(fault, !module_.FaultOn(fault));
            if (fault == q24sim::Fault::WrongChecksum || fault == q24sim::Fault::WrongAddress ||
                fault == q24sim::Fault::DroppedBytes || fault == q24sim::Fault::NoiseBytes)
                lineSpoilt_ = true;
            break;
        }
        }
    }

    // Time runs on while the packet timer holds a write back: until the timer stops (the frame is
    // out, or the write failed), or with firstWrite until anything at all was written. A timer
    // handler's exception is caught by the virtual clock and shown by the exception box.
    // The conditions capture `this` alone: a closure that small is kept inside the std::function
    // the clock takes, with no allocation per timer operation.
    void FirePacketTimer(bool firstWrite)
    {
        if (!link_.PacketTimer()->isActive())
            return;
        untilWritten_ = firstWrite ? line_.output.size() : SIZE_MAX;
        clock_.advanceUntil(
            [this] { return !link_.PacketTimer()->isActive() || line_.output.size() > untilWritten_; },
            kTimerLimit);
    }

    void ExpireAnswerTimer()
    {
        if (!link_.AnswerTimer()->isActive())
            return;
        clock_.advanceUntil([this] { return !link_.AnswerTimer()->isActive(); }, kTimerLimit);
    }

    // The module takes what the link sent since it last listened, one write after the other;
    // the line's echo of each write and the module's replies to it go into the air in line order
    // (their delays are the fuzzer's to choose). A write's echo thus never comes after the
    // replies to an earlier one, as on a real line.
    void ModuleHears()
    {
        if (heard_ >= line_.output.size())
            return;
        now_ += q24sim::Millis{1};
        for (size_t w = 0; w < line_.writeEnds.size(); ++w) {
            const size_t end = line_.writeEnds[w];
            if (end <= heard_)
                continue;
            const std::span<const uint8_t> sent(line_.output.data() + heard_, end - heard_);
            heard_ = end;
            for (q24sim::Transmission &t : module_.Feed(sent, now_)) {
                air_.insert(air_.end(), t.bytes.begin(), t.bytes.end());
                moduleSent_.insert(moduleSent_.end(), t.bytes.begin(), t.bytes.end());
                airRuns_.push_back({line_.writeTimes[w], t.bytes.size()});
            }
        }
    }

    // The air is taken from the front by an index rather than erased: byte-wise arrivals would
    // move the rest of it once per byte.
    size_t AirLeft() const { return air_.size() - airTaken_; }
    void LoseAir()
    {
        air_.clear();
        airTaken_ = 0;
        airRuns_.clear();
        airRunsTaken_ = 0;
    }

    void AirArrives(size_t count)
    {
        count = std::min(count, AirLeft());
        if (count == 0)
            return;
        NoteLateness(count);
        Arrive(air_.data() + airTaken_, count);
        airTaken_ += count;
        if (airTaken_ == air_.size())
            LoseAir();
    }

    // One arrival: the bytes join the driver's queue and the driver dispatches them, as the
    // event thread's hand-over does on the GUI thread.
    void Arrive(const uint8_t *bytes, size_t count)
    {
        line_.input.insert(line_.input.end(), bytes, bytes + count);
        platform::RunGuarded([this] { port_.Comm()->HandleEvents(TDeviceEvents{deChar}); });
    }

    // The next `count` bytes of the air arrive now: did any come LateReplyLimit or more after
    // the write it answers?
    void NoteLateness(size_t count)
    {
        while (airRunsTaken_ < airRuns_.size() && count > 0) {
            AirRun &r = airRuns_[airRunsTaken_];
            if (clock_.now() - r.writtenAt >= link_.LateReplyLimit())
                beyondLateLimit_ = true;
            const size_t taken = std::min(count, r.bytes);
            r.bytes -= taken;
            count -= taken;
            if (r.bytes > 0)
                break;
            ++airRunsTaken_;
        }
    }

    void Delivered()
    {
        if (broken_)
            Fail("delivery after BreakTransmit");
        if (line_.output.size() == sentAtRequest_)
            Fail("delivery before the request's frame went out");
        // A failed attempt is repeated and may then be answered, and a composed request reports
        // once at its end: one delivery per request.
        if (++deliveries_ > 1)
            Fail("a reply delivered twice");
        ++totalDeliveries_;
    }

    void CheckValues(int16_t length, const uint8_t *data)
    {
        if (!options_.checkValues || expected_.space == Read::None || beyondLateLimit_)
            return;
        if (length != expected_.count)
            Fail("a read delivered another length than it asked for");
        std::array<uint8_t, 256> held;
        const std::span<uint8_t> truth(held.data(), expected_.count);
        module_.WithMemory([&](q24sim::ModuleMemory &m) {
            const std::vector<uint8_t> &space = expected_.space == Read::Ram     ? m.ram
                                                : expected_.space == Read::Flash ? m.flash
                                                                                 : m.largeFlash;
            m.Read(space, expected_.address, truth);
        });
        if (!std::equal(truth.begin(), truth.end(), data)) {
            if (!lineSpoilt_ || SentAsReply(length, data))
                Fail("a read delivered bytes the module does not hold there");
            ++spoiltReads_;
            return;
        }
        ++checkedReads_;
    }

    // Did the module send a data reply carrying exactly these bytes (to any request)?
    bool SentAsReply(int16_t length, const uint8_t *data) const
    {
        const uint8_t header[2] = {240, static_cast<uint8_t>(length)};
        for (auto at = moduleSent_.begin(); at != moduleSent_.end(); ++at) {
            at = std::search(at, moduleSent_.end(), std::begin(header), std::end(header));
            if (at == moduleSent_.end())
                return false;
            if (moduleSent_.end() - at >= length + 2 && std::equal(data, data + length, at + 2))
                return true;
        }
        return false;
    }

    // Reads every byte: the sanitizers check the range handed out.
    static void Touch(const void *p, size_t n)
    {
        const auto *bytes = static_cast<const volatile uint8_t *>(p);
        uint8_t sink = 0;
        for (size_t i = 0; i < n; ++i)
            sink ^= bytes[i];
        (void)sink;
    }

    [[noreturn]] static void Fail(const char *what)
    {
        std::fprintf(stderr, "link invariant broken: %s\n", what);
        std::abort();
    }

    // A failed send is shown by the exception box in the program; here it is only counted.
    long shown_ = 0;
    platform::ScopedExceptionReporter reporter_{[this](const QString &) { ++shown_; }};
    static constexpr int64_t kInputMargin = 1'000; // ms between inputs beyond what they must be apart
    static constexpr int64_t kTimerLimit = 10'000; // ms a single timer operation may let pass
    static constexpr size_t kLineRoom = 64 * 1024;  // bytes reserved for each of the line's queues

    MemoryHarnessOptions options_;
    platform::VirtualClock clock_; // before the link, which keeps timers of it
    MemoryLine::Queues line_;
    TNewDevCom port_;
    TVorEzoKV_6x6 link_{nullptr, clock_};
    q24sim::SimulatedModule module_;
    std::vector<uint8_t> air_;
    size_t airTaken_ = 0; // bytes at the front of air_ that have arrived
    struct AirRun {
        int64_t writtenAt; // clock ms of the write the bytes answer (or echo)
        size_t bytes;      // of them still in the air
    };
    std::vector<AirRun> airRuns_; // the air's bytes in runs, in line order
    size_t airRunsTaken_ = 0;     // runs at the front of airRuns_ that have arrived whole
    bool beyondLateLimit_ = false;
    bool lineSpoilt_ = false;          // noise, lost air or a module fault that alters replies
    std::vector<uint8_t> moduleSent_;  // every byte the module sent since the input began
    size_t heard_ = 0;
    q24sim::Millis now_{0};
    uint8_t parameter_ = 0;
    Expected expected_;
    size_t sentAtRequest_ = 0;
    size_t untilWritten_ = SIZE_MAX; // FirePacketTimer: stop once the output grows past this
    int deliveries_ = 0;
    bool broken_ = false;
    long totalDeliveries_ = 0;
    long checkedReads_ = 0;
    long spoiltReads_ = 0; // reads a spoilt line made wrong without a reply of the module
};

} // namespace linkfuzz
