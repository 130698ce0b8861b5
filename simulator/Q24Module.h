#pragma once
// The simulated measuring module: the module's side of the link. It takes the bytes the PC puts
// on the line, returns them as the line echo, finds the request frames among them, answers the
// ones addressed to it from its memory, and spoils its answers on demand (the faults below) so
// that the link's repetition and recovery can be seen and tested.
//
// The class does no I/O and reads no clock: Feed() gets the arrival time and returns what to put
// on the line and when. PtyModuleServer plays it on a pseudo-terminal.
//
// Thread-safety: every public method locks one mutex, so the serving thread may feed bytes while
// another thread (a test, the console of q24-sim) changes content and faults.
#include "simulator/Q24Memory.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace q24sim {

using Millis = std::chrono::milliseconds;

// Faults, each switched on and off at run time.
enum class Fault {
    Silence,           // no reply (the line still echoes)
    WrongChecksum,     // checksum of framed replies off by one
    WrongAddress,      // framed replies addressed to another master
    DroppedBytes,      // one byte in the middle of each reply is lost
    NoiseBytes,        // three stray bytes before each reply
    SplitReplies,      // each reply byte comes as an arrival of its own
    SlowReplies,       // replies come after the slow delay
    RefusedWrite,      // writes are refused (acknowledgement 0x00) and not stored
    ErasedReference,   // the reference block reads as erased flash
    NotInVerification, // the measuring cycle reports code 0xFFFFFFFF in slot 1
};
constexpr int kFaultCount = 10;

// The name used on q24-sim's command line and console ("silence", "crc", ...).
const char *FaultName(Fault fault);
std::optional<Fault> FaultFromName(const std::string &name);
std::string FaultDescription(Fault fault);

// Bytes to put on the line `delay` after the arrival that caused them.
struct Transmission {
    Millis delay{0};
    std::vector<std::uint8_t> bytes;
};

// A request frame the module accepted (checksum right), for tests and the console's status.
struct RequestRecord {
    Millis at{0};
    std::uint8_t dest = 0;
    std::uint8_t code = 0;
    std::vector<std::uint8_t> frame;
};

struct ModuleSettings {
    std::uint8_t address = 201;
    std::uint32_t serialNumber = 240117;
    std::uint16_t deviceType = 0x1400; // family 20: a multi-channel measuring module
    std::int8_t moduleCounter = 2;
    bool lineEcho = true;
    Millis replyLatency{3};    // from the end of a request to the first reply byte
    Millis slowDelay{2000};    // reply delay under SlowReplies
    // Under SlowReplies, when not empty: the n-th slow reply waits slowDelays[n % size] instead,
    // so that the lateness varies from request to request.
    std::vector<Millis> slowDelays;
    Millis splitGap{2};        // between the arrivals of a split reply
    Millis frameGap{50};       // silence that discards a partly received frame
};

class SimulatedModule {
public:
    explicit SimulatedModule(ModuleSettings settings = {});

    // The bytes the PC sent, arriving at `now`; returns the echo and the reply in line order.
    std::vector<Transmission> Feed(std::span<const std::uint8_t> bytes, Millis now);

    void SetFault(Fault fault, bool on);
    bool FaultOn(Fault fault) const;
    void ClearFaults();

    ModuleSettings Settings() const;
    void SetSettings(const ModuleSettings &settings);

    // Content: memory is read and changed through a callback under the module's lock.
    void WithMemory(const std::function<void(ModuleMemory &)> &change);
    // The cycle the next StartTermCalculation stores (and stored at once).
    void SetMeasuringCycle(const MeasuringCycle &cycle);
    MeasuringCycle CurrentCycle() const;
    // All six thermometers in a bath at `t`: temperatures and codes from the module's coefficients.
    // The bath then stays in charge of the cycle: each cycle is taken from it as it is at that time.
    void SetBathTemperature(double t);
    // The bath warms (or cools, negative) at `degreesPerMinute` from the next measuring cycle on,
    // starting from the temperature of the cycle before; 0 holds it where it is.
    void SetBathRamp(double degreesPerMinute);
    // Each channel of each cycle reads the bath plus Gaussian noise of this standard deviation
    // (degrees Celsius; 0: none). The sequence is seeded, so runs repeat.
    void SetBathNoise(double deviation, std::uint32_t seed = 15);
    // The bath as the latest cycle took it, before noise (degrees Celsius).
    double BathTemperature() const;

    std::vector<RequestRecord> Requests() const;
    void ClearRequests();
    int MeasuringCycles() const;

private:
    // Answers one complete frame into `out`; false when the frame is not valid.
    bool Answer(std::span<const std::uint8_t> frame, Millis now, std::vector<Transmission> &out);
    // Start of the first complete frame with a matching checksum at or after `from`, or rx_.size().
    std::size_t NextCompleteFrame(std::size_t from) const;
    std::optional<std::vector<std::uint8_t>> Reply(std::uint8_t code, std::uint8_t master,
                                                   std::span<const std::uint8_t> params, Millis now);
    std::optional<std::vector<std::uint8_t>> ReadReply(std::span<const std::uint8_t> space, bool large,
                                                       std::uint8_t master, std::span<const std::uint8_t> params);
    std::uint8_t Write(std::span<std::uint8_t> space, bool large, std::span<const std::uint8_t> params, bool &valid);
    void RunMeasuringCycle(Millis now);
    // The bath's temperature at `now`; the first cycle after a change anchors the ramp.
    double BathAt(Millis now);
    // Appends the reply to `out` as the faults switched on spoil it.
    void Spoil(std::vector<std::uint8_t> reply, bool framed, Millis delay, std::vector<Transmission> &out) const;

    mutable std::mutex mutex_;
    ModuleSettings settings_;
    ModuleMemory memory_;
    MeasuringCycle cycle_;
    bool faults_[kFaultCount] = {};
    std::vector<std::uint8_t> rx_;
    std::optional<Millis> lastArrival_;
    // The module answers one request after another: no reply starts before the one before it.
    Millis lastReplyAt_{0};
    std::size_t slowReplies_ = 0;
    std::vector<RequestRecord> requests_;
    int cycles_ = 0;

    // The bath that makes the cycles (20 degrees at start). A cycle set by SetMeasuringCycle takes
    // over from it until SetBathTemperature names a bath again.
    bool bath_ = false;
    double bathStart_ = 20.0;         // degrees Celsius at the anchor
    double bathLatest_ = 20.0;        // as the latest cycle took it
    std::optional<Millis> bathAnchor_; // empty: the next cycle anchors the ramp
    double rampPerMinute_ = 0;
    double noise_ = 0;
    std::mt19937 random_{15};
};

} // namespace q24sim
