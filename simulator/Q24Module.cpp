/*
 * Simulates the module's end of the serial link. Feed collects the bytes that arrive, echoes them
 * and cuts the buffer into request frames. Answer checks each frame and records it, Reply builds
 * the answer from ModuleMemory by command code, and Spoil applies the switched-on faults and
 * schedules the bytes. A separate bath state decides which measuring cycle each
 * StartTermCalculation stores. Public methods take the one mutex; the private ones run with it
 * already held.
 */
#include "simulator/Q24Module.h"

#include "link/Linkframe.h"

#include <algorithm>
#include <cmath>

namespace q24sim {

namespace {

struct FaultText {
    Fault fault;
    const char *name;
    const char *description;
};

// FaultName and FaultDescription index this table by the enum's value, so its rows must stay in
// the order of the Fault enum.
constexpr FaultText kFaults[kFaultCount] = {
    {Fault::Silence, "silence", "no reply (the line still echoes)"},
    {Fault::WrongChecksum, "crc", "wrong checksum in framed replies"},
    {Fault::WrongAddress, "address", "framed replies addressed to another master"},
    {Fault::DroppedBytes, "drop", "one byte in the middle of each reply is lost"},
    {Fault::NoiseBytes, "noise", "three stray bytes before each reply"},
    {Fault::SplitReplies, "split", "each reply byte arrives on its own"},
    {Fault::SlowReplies, "slow", "replies come after the slow delay"},
    {Fault::RefusedWrite, "refuse-write", "writes are refused (0x00) and not stored"},
    {Fault::ErasedReference, "erased", "the reference block reads as erased flash"},
    {Fault::NotInVerification, "no-verification", "not in verification mode: slot 1 code 0xFFFFFFFF"},
};

constexpr std::uint8_t kNoise[] = {0x3C, 0xA5, 0x0F};
constexpr std::uint8_t kAckRefused = 0x00;
// A long-running module keeps only the latest requests.
constexpr std::size_t kRequestHistory = 4096;

// These codes get their own handling in Reply. Any other code is answered only if the link's
// command table lists it with an acknowledgement reply.
enum Code : std::uint8_t {
    kGetCtrSum = 0x07,
    kModuleCounter = 0x08,
    kDeviceId = 0x0F,
    kReadRam = 0x10,
    kWriteRam = 0x20,
    kReadFlash = 0x30,
    kReadFlashLarge = 0x31,
    kWriteFlash = 0x40,
    kWriteFlashLarge = 0x41,
    kDisplayData = 0x54,
    kAnalogRead = 0x82,
    kStartTermCalculation = 0x85,
};

bool Overlaps(std::uint64_t a, std::uint64_t aLen, std::uint64_t b, std::uint64_t bLen)
{
    // This is a test on half-open ranges. The single byte at 4707 does not overlap the reference
    // block [4708, 4804), but the byte at 4708 does.
    return a < b + bLen && b < a + aLen;
}

} // namespace

const char *FaultName(Fault fault)
{
    return kFaults[static_cast<int>(fault)].name;
}

std::optional<Fault> FaultFromName(const std::string &name)
{
    for (const FaultText &f : kFaults)
        if (name == f.name)
            return f.fault;
    return std::nullopt;
}

std::string FaultDescription(Fault fault)
{
    return kFaults[static_cast<int>(fault)].description;
}

SimulatedModule::SimulatedModule(ModuleSettings settings) : settings_(settings)
{
    // The coefficients are read back from memory, which FillDefaults has already filled, so the
    // first bath cycle matches the stored cycle at 20 degrees.
    std::array<Coefficients, layout::kChannels> c;
    for (std::size_t k = 0; k < layout::kChannels; ++k)
        c[k] = memory_.CoefficientsOf(k);
    cycle_ = CycleAt(c, bathStart_);
    bath_ = true;
}

std::vector<Transmission> SimulatedModule::Feed(std::span<const std::uint8_t> bytes, Millis now)
{
    std::lock_guard lock(mutex_);
    std::vector<Transmission> out;
    if (bytes.empty())
        return out;
    // The echo goes first with no delay, so in `out` it always comes before any reply to the same
    // bytes.
    out.reserve(2); // the echo and, most often, one reply
    if (settings_.lineEcho)
        out.push_back({Millis{0}, {bytes.begin(), bytes.end()}});

    // A pause inside a frame means the rest of it is lost: start over with the new bytes.
    if (lastArrival_ && now - *lastArrival_ > settings_.frameGap)
        rx_.clear();
    // The gap is measured between arrivals, not from the start of the frame, so a slow but steady
    // trickle of bytes is kept.
    lastArrival_ = now;
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());

    std::size_t start = 0;
    while (start < rx_.size()) {
        // No address is 0: a zero byte is the wake-up preamble or noise, never a frame start.
        if (rx_[start] == 0) {
            ++start;
            continue;
        }
        const std::span<const std::uint8_t> rest(rx_.data() + start, rx_.size() - start);
        const std::size_t total = vorezo::RequestLengthFromHeader(rest);
        // A header needs two bytes before the frame's length is known, so the loop waits for more
        // input.
        if (rest.size() < 2)
            break;
        if (total != 0 && rest.size() < total) {
            // Waiting for a long frame; a complete frame further on shows this start was a stray
            // byte, so that a stray length byte cannot hold up the frames behind it.
            const std::size_t next = NextCompleteFrame(start + 1);
            // Without a later complete frame, the partial frame may still be finished by the next
            // arrival, so it is kept whole.
            if (next == rx_.size())
                break;
            start = next;
            continue;
        }
        // A length byte of 0 or a checksum that does not match: slide on by one byte.
        start += total != 0 && Answer(rest.first(total), now, out) ? total : 1;
    }
    // Only the bytes before `start` are consumed. An unfinished frame stays buffered for the next
    // Feed.
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(start));
    return out;
}

std::size_t SimulatedModule::NextCompleteFrame(std::size_t from) const
{
    // Each candidate needs at least the two header bytes. It qualifies only if it is nonzero at
    // its start, complete, and has a correct checksum.
    for (std::size_t j = from; j + 2 <= rx_.size(); ++j) {
        const std::span<const std::uint8_t> rest(rx_.data() + j, rx_.size() - j);
        const std::size_t total = vorezo::RequestLengthFromHeader(rest);
        vorezo::ParsedRequest parsed;
        if (rx_[j] != 0 && total != 0 && total <= rest.size() && vorezo::ParseRequest(rest.first(total), parsed))
            return j;
    }
    return rx_.size();
}

bool SimulatedModule::Answer(std::span<const std::uint8_t> frame, Millis now, std::vector<Transmission> &out)
{
    vorezo::ParsedRequest req;
    if (!vorezo::ParseRequest(frame, req))
        return false;
    // Frames with a correct checksum are recorded whatever their destination, so tests can see
    // traffic addressed to other devices too.
    if (requests_.size() >= kRequestHistory)
        requests_.erase(requests_.begin(), requests_.begin() + kRequestHistory / 2);
    requests_.push_back({now, req.dest, req.code, {frame.begin(), frame.end()}});
    if (req.dest != settings_.address)
        return true; // another device's frame
    auto reply = Reply(req.code, req.source, req.params, now);
    // Under Silence the request still counts as handled and is recorded, so only the reply is
    // missing; the echo was already queued in Feed.
    if (!reply || faults_[static_cast<int>(Fault::Silence)])
        return true;
    const vorezo::CommandInfo *info = vorezo::FindCommand(req.code);
    // Only commands that the table marks as acknowledged get a bare one-byte reply. Unknown codes
    // that Reply still answers are treated as framed.
    const bool framed = !info || info->reply != vorezo::ReplyKind::Acknowledge;
    Millis delay = settings_.replyLatency;
    if (faults_[static_cast<int>(Fault::SlowReplies)]) {
        const auto &pattern = settings_.slowDelays;
        // With slowDelays {100, 500} ms, the first slow reply waits 100, the second 500 and the
        // third 100 again. The counter advances only while the fault is on.
        delay = pattern.empty() ? settings_.slowDelay : pattern[slowReplies_ % pattern.size()];
        ++slowReplies_;
    }
    // One reply after another: a reply held back by the one before goes 1 ms after it, so that
    // the server (which times to finer than a millisecond) keeps the order.
    if (now + delay <= lastReplyAt_)
        delay = lastReplyAt_ - now + Millis(1);
    const std::size_t before = out.size();
    Spoil(std::move(*reply), framed, delay, out);
    if (out.size() > before)
        lastReplyAt_ = now + out.back().delay;
    return true;
}

void SimulatedModule::Spoil(std::vector<std::uint8_t> reply, bool framed, Millis delay,
                            std::vector<Transmission> &out) const
{
    auto on = [this](Fault f) { return faults_[static_cast<int>(f)]; };
    // Acknowledgements are one bare byte: no address or checksum to spoil.
    if (framed && on(Fault::WrongChecksum))
        reply.back() ^= 0x01;
    if (framed && on(Fault::WrongAddress))
        reply.front() ^= 0x01;
    if (on(Fault::DroppedBytes))
        reply.erase(reply.begin() + static_cast<std::ptrdiff_t>(reply.size() / 2));
    if (on(Fault::NoiseBytes))
        reply.insert(reply.begin(), std::begin(kNoise), std::end(kNoise));

    if (on(Fault::SplitReplies)) {
        for (std::size_t i = 0; i < reply.size(); ++i)
            out.push_back({delay + settings_.splitGap * static_cast<int>(i), {reply[i]}});
    } else if (!reply.empty()) {
        out.push_back({delay, std::move(reply)});
    }
}

std::optional<std::vector<std::uint8_t>> SimulatedModule::Reply(std::uint8_t code, std::uint8_t master,
                                                                std::span<const std::uint8_t> params, Millis now)
{
    auto ack = [](std::uint8_t value) { return std::vector<std::uint8_t>{value}; };
    bool valid = true;
    switch (code) {
    case kDeviceId: {
        // The record's other bytes stay zero. Only the type (offset 0), the version (offset 4) and
        // the serial number (offset 8) are set.
        std::array<std::uint8_t, vorezo::kIdentificationRecordLength> record{};
        vorezo::PutU16(record.data(), settings_.deviceType);
        vorezo::PutU16(record.data() + 4, 0x0102); // software version 1.02
        vorezo::PutU32(record.data() + 8, settings_.serialNumber);
        return vorezo::BuildIdentificationReply(master, record);
    }
    case kModuleCounter:
        return vorezo::BuildModuleCounterReply(master, settings_.moduleCounter);
    case kReadRam:
    // An analog read answers from RAM exactly as a RAM read does.
    case kAnalogRead:
        return ReadReply(memory_.ram, false, master, params);
    case kReadFlash:
        return ReadReply(memory_.flash, false, master, params);
    case kReadFlashLarge:
        return ReadReply(memory_.largeFlash, true, master, params);
    case kWriteRam: {
        const std::uint8_t result = Write(memory_.ram, false, params, valid);
        // Badly formed parameters get no answer at all. A well-formed but refused write gets a
        // 0x00 acknowledgement.
        return valid ? std::optional(ack(result)) : std::nullopt;
    }
    case kWriteFlash: {
        const std::uint8_t result = Write(memory_.flash, false, params, valid);
        return valid ? std::optional(ack(result)) : std::nullopt;
    }
    case kWriteFlashLarge: {
        const std::uint8_t result = Write(memory_.largeFlash, true, params, valid);
        return valid ? std::optional(ack(result)) : std::nullopt;
    }
    case kStartTermCalculation:
        RunMeasuringCycle(now);
        return ack(vorezo::kAckCarriedOut);
    case kGetCtrSum: {
        if (params.size() != 2)
            return std::nullopt;
        const std::uint16_t upTo = vorezo::GetU16(params.data());
        std::uint8_t sum[2];
        // This is the checksum over the first upTo bytes of large flash. A 16-bit upTo is at most
        // 65535, inside the 512 KiB area.
        vorezo::PutU16(sum, vorezo::FrameChecksum(memory_.largeFlash.data(), upTo));
        return vorezo::BuildDataReply(master, sum);
    }
    case kDisplayData: {
        static const char kText[] = "Q24  T1  20.000 ";
        return vorezo::BuildDataReply(
            master, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t *>(kText), sizeof kText - 1));
    }
    default:
        break;
    }
    // Plain commands (password, clock, keys, measuring-cycle control) are carried out as given.
    const vorezo::CommandInfo *info = vorezo::FindCommand(code);
    // These commands change nothing in the simulation; they are only acknowledged.
    if (info && info->reply == vorezo::ReplyKind::Acknowledge)
        return ack(vorezo::kAckCarriedOut);
    return std::nullopt; // a code this module does not know: no answer
}

std::optional<std::vector<std::uint8_t>> SimulatedModule::ReadReply(std::span<const std::uint8_t> space, bool large,
                                                                    std::uint8_t master,
                                                                    std::span<const std::uint8_t> params)
{
    const std::size_t addressBytes = large ? 4 : 2;
    // The parameters are the address (2 bytes, or 4 for large flash) followed by one count byte,
    // so a large read takes exactly 5 parameter bytes.
    if (params.size() != addressBytes + 1)
        return std::nullopt;
    const std::uint32_t address = large ? vorezo::GetU32(params.data()) : vorezo::GetU16(params.data());
    const std::uint8_t count = params[addressBytes];
    if (count > vorezo::kMaxReplyData)
        return std::nullopt; // more than one reply can carry
    std::vector<std::uint8_t> data(count);
    memory_.Read(space, address, data);
    if (large && faults_[static_cast<int>(Fault::ErasedReference)]) {
        // Only the bytes that fall inside the reference block are erased. A 16-byte read at 4700
        // keeps bytes 0 to 7 and gets 0xFF in bytes 8 to 15.
        for (std::size_t i = 0; i < data.size(); ++i)
            if (Overlaps(std::uint64_t(address) + i, 1, layout::kReferenceBlock, layout::kReferenceBlockSize))
                data[i] = 0xFF;
    }
    return vorezo::BuildDataReply(master, data);
}

std::uint8_t SimulatedModule::Write(std::span<std::uint8_t> space, bool large, std::span<const std::uint8_t> params,
                                   bool &valid)
{
    const std::size_t addressBytes = large ? 4 : 2;
    // The parameters are the address, a count byte, and then exactly that many data bytes. A RAM
    // write of three bytes is 2 + 1 + 3 = 6 parameter bytes.
    valid = params.size() >= addressBytes + 1 && params.size() == addressBytes + 1 + params[addressBytes];
    if (!valid)
        return kAckRefused;
    if (faults_[static_cast<int>(Fault::RefusedWrite)])
        return kAckRefused;
    const std::uint32_t address = large ? vorezo::GetU32(params.data()) : vorezo::GetU16(params.data());
    // A write that would run past the area's end is refused as a whole, because
    // ModuleMemory::Write stores nothing in that case.
    return memory_.Write(space, address, params.subspan(addressBytes + 1)) ? vorezo::kAckCarriedOut : kAckRefused;
}

void SimulatedModule::RunMeasuringCycle(Millis now)
{
    // Only a ramping or noisy bath makes a new cycle. A still bath keeps the cycle
    // SetBathTemperature already computed, and a cycle set by SetMeasuringCycle repeats unchanged.
    if (bath_ && (rampPerMinute_ != 0 || noise_ != 0)) {
        const double t = BathAt(now);
        // The distribution needs a positive deviation, so 1.0 is used when noise is off; it is
        // never drawn from in that case.
        std::normal_distribution<double> noise(0.0, noise_ > 0 ? noise_ : 1.0);
        MeasuringCycle bath;
        for (std::size_t k = 0; k < layout::kChannels; ++k) {
            const double reading = noise_ > 0 ? t + noise(random_) : t;
            bath.temperature[k] = static_cast<float>(reading);
            bath.code[k] = static_cast<std::uint32_t>(
                std::llround(ResistanceAt(memory_.CoefficientsOf(k), reading) / 0.0001));
        }
        cycle_ = bath;
    }
    // The fault spoils only the stored copy, so cycle_ stays intact once the fault is switched
    // off.
    MeasuringCycle cycle = cycle_;
    if (faults_[static_cast<int>(Fault::NotInVerification)])
        cycle.code[0] = 0xFFFFFFFF;
    memory_.StoreCycle(cycle);
    ++cycles_;
}

void SimulatedModule::SetFault(Fault fault, bool on)
{
    std::lock_guard lock(mutex_);
    faults_[static_cast<int>(fault)] = on;
}

bool SimulatedModule::FaultOn(Fault fault) const
{
    std::lock_guard lock(mutex_);
    return faults_[static_cast<int>(fault)];
}

void SimulatedModule::ClearFaults()
{
    std::lock_guard lock(mutex_);
    std::fill(std::begin(faults_), std::end(faults_), false);
}

ModuleSettings SimulatedModule::Settings() const
{
    std::lock_guard lock(mutex_);
    return settings_;
}

void SimulatedModule::SetSettings(const ModuleSettings &settings)
{
    std::lock_guard lock(mutex_);
    settings_ = settings;
}

void SimulatedModule::WithMemory(const std::function<void(ModuleMemory &)> &change)
{
    std::lock_guard lock(mutex_);
    // The callback runs while the non-recursive mutex is held, so it must not call this module's
    // public methods.
    change(memory_);
}

void SimulatedModule::SetMeasuringCycle(const MeasuringCycle &cycle)
{
    std::lock_guard lock(mutex_);
    // Turning the bath off makes every later StartTermCalculation store this cycle unchanged.
    bath_ = false;
    cycle_ = cycle;
    memory_.StoreCycle(cycle_);
}

MeasuringCycle SimulatedModule::CurrentCycle() const
{
    std::lock_guard lock(mutex_);
    return cycle_;
}

void SimulatedModule::SetBathTemperature(double t)
{
    std::lock_guard lock(mutex_);
    std::array<Coefficients, layout::kChannels> c;
    for (std::size_t k = 0; k < layout::kChannels; ++k)
        c[k] = memory_.CoefficientsOf(k);
    cycle_ = CycleAt(c, t);
    memory_.StoreCycle(cycle_);
    bath_ = true;
    bathStart_ = bathLatest_ = t;
    // Clearing the anchor makes the next cycle minute zero of any ramp, which then starts at `t`.
    bathAnchor_.reset();
}

void SimulatedModule::SetBathRamp(double degreesPerMinute)
{
    std::lock_guard lock(mutex_);
    // The ramp continues from the bath the latest cycle took, so changing the rate causes no jump.
    bathStart_ = bathLatest_;
    bathAnchor_.reset();
    rampPerMinute_ = degreesPerMinute;
}

void SimulatedModule::SetBathNoise(double deviation, std::uint32_t seed)
{
    std::lock_guard lock(mutex_);
    // A negative deviation is treated as zero. Reseeding restarts the noise sequence, so the same
    // seed repeats the same readings.
    noise_ = deviation > 0 ? deviation : 0;
    random_.seed(seed);
}

double SimulatedModule::BathTemperature() const
{
    std::lock_guard lock(mutex_);
    return bathLatest_;
}

double SimulatedModule::BathAt(Millis now)
{
    if (!bathAnchor_)
        bathAnchor_ = now;
    // Example: start at 20, a ramp of 0.5 per minute, the anchor at 10,000 ms and now at 130,000
    // ms. That is 2 minutes, so the bath is at 21.0.
    const double minutes = std::chrono::duration<double, std::ratio<60>>(now - *bathAnchor_).count();
    bathLatest_ = bathStart_ + rampPerMinute_ * minutes;
    return bathLatest_;
}

std::vector<RequestRecord> SimulatedModule::Requests() const
{
    std::lock_guard lock(mutex_);
    // The history is returned as a copy taken under the lock, so the caller may use it while
    // frames keep arriving.
    return requests_;
}

void SimulatedModule::ClearRequests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

int SimulatedModule::MeasuringCycles() const
{
    std::lock_guard lock(mutex_);
    return cycles_;
}

} // namespace q24sim
