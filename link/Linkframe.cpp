/*
 * Builds and checks the byte frames of the link protocol: requests as dest, length, code,
 * parameters, source and a little-endian 16-bit sum of all earlier bytes; replies as dest, data
 * count, data, trailer and the same sum. Each request builder fills a RequestFrame in two steps.
 * First CheckFits throws EFrameTooLong before anything is copied, then CloseFrame writes length,
 * source and checksum. The command table and AccessOf map codes to reply kinds, and memory spaces
 * to read and write codes and address widths. RequestedDataLength and ParseRequest work the other
 * way, recognising and splitting finished frames.
 */
#include "link/Linkframe.h"

#include <algorithm>
#include <cstring>

namespace vorezo {

// Plain byte sum kept to its low 16 bits; e.g. C9 01 0F sums to 0x00D9.
std::uint16_t FrameChecksum(const std::uint8_t *data, std::size_t count)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += data[i];
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

// Needs covered + 2 readable bytes, since the stored sum is read little-endian right after the
// covered part.
bool ChecksumMatches(const std::uint8_t *frame, std::size_t covered)
{
    return FrameChecksum(frame, covered) == GetU16(frame + covered);
}

// Little-endian: 0x1234 is written as 34 12, the order GetU16 and GetU32 read back.
void PutU16(std::uint8_t *out, std::uint16_t value)
{
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutU32(std::uint8_t *out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint16_t GetU16(const std::uint8_t *in)
{
    return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

std::uint32_t GetU32(const std::uint8_t *in)
{
    return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 |
           std::uint32_t(in[3]) << 24;
}

namespace {

// Each code appears once, so the first match FindCommand finds is the only one.
constexpr CommandInfo kCommands[] = {
    {0x07, ReplyKind::Data, 2, "GetCtrSUM"},
    {0x08, ReplyKind::ModuleCounter, 6, "GetModuleCounter"},
    {0x0F, ReplyKind::Identification, 19, "GetDeviceID"},
    {0x10, ReplyKind::Data, 2, "ReadRAM"},
    {0x20, ReplyKind::Acknowledge, 1, "WriteRAM"},
    {0x30, ReplyKind::Data, 2, "ReadFlash"},
    {0x31, ReplyKind::Data, 2, "ReadFlashLarge"},
    {0x40, ReplyKind::Acknowledge, 1, "WriteFlash"},
    {0x41, ReplyKind::Acknowledge, 1, "WriteFlashLarge"},
    {0x50, ReplyKind::Acknowledge, 1, "SetPassword"},
    {0x51, ReplyKind::Acknowledge, 1, "SetTime"},
    {0x53, ReplyKind::Acknowledge, 1, "KeyPress"},
    {0x54, ReplyKind::Data, 2, "GetDisplayData"},
    {0x55, ReplyKind::Acknowledge, 1, "ClearFlashF149"},
    {0x5A, ReplyKind::Acknowledge, 1, "WriteFlashF149"},
    {0x80, ReplyKind::Acknowledge, 1, "SaveData"},
    {0x81, ReplyKind::Acknowledge, 1, "AnalogStart"},
    {0x82, ReplyKind::Data, 2, "AnalogRead"},
    {0x83, ReplyKind::Acknowledge, 1, "AnalogEnd"},
    {0x84, ReplyKind::Acknowledge, 1, "StartFlowCalculation"},
    {0x85, ReplyKind::Acknowledge, 1, "StartTermCalculation"},
    {0x90, ReplyKind::Acknowledge, 1, "PreSetComp"},
    {0x91, ReplyKind::Acknowledge, 1, "ExecFunction"},
    {0x92, ReplyKind::Acknowledge, 1, "SetNewTime"},
    {0x93, ReplyKind::Acknowledge, 1, "Poverka"},
    {0x95, ReplyKind::Acknowledge, 1, "SetVarNumber"},
    {0xDA, ReplyKind::Acknowledge, 1, "InstallDevice"},
};

// Writes len, source and checksum around parameters already placed at offset 3.
std::uint8_t CloseFrame(std::uint8_t *frame, std::size_t paramCount, std::uint8_t source)
{
    // Example: two parameters give a length byte of 3, the source at offset 5 and the checksum in
    // the last two bytes.
    const std::size_t total = paramCount + 1 + kFrameOverhead;
    frame[1] = static_cast<std::uint8_t>(paramCount + 1);
    frame[3 + paramCount] = source;
    // The source is placed first because the checksum covers every byte before it, the source
    // included.
    PutU16(frame + total - 2, FrameChecksum(frame, total - 2));
    return static_cast<std::uint8_t>(total);
}

// Called before any byte is placed, so an oversized request throws instead of being copied.
void CheckFits(std::size_t paramCount)
{
    if (paramCount + 1 + kFrameOverhead > kMaxFrameLength)
        throw EFrameTooLong(QStringLiteral("Frame of %1 bytes exceeds the link limit of %2 bytes")
                                .arg(paramCount + 1 + kFrameOverhead)
                                .arg(kMaxFrameLength));
}

} // namespace

std::span<const CommandInfo> CommandTable()
{
    return kCommands;
}

const CommandInfo *FindCommand(std::uint8_t code)
{
    for (const CommandInfo &c : kCommands)
        if (c.code == code)
            return &c;
    return nullptr;
}

std::uint8_t FirstStageLength(ReplyKind reply)
{
    switch (reply) {
    case ReplyKind::Data:
        return 2;
    case ReplyKind::Acknowledge:
        return 1;
    case ReplyKind::Identification:
        return kIdentificationReplyLength;
    case ReplyKind::ModuleCounter:
        return kModuleCounterReplyLength;
    }
    // Reached only for a value outside the enumeration.
    return 1;
}

// Yields read code, write code and address width; Analog has write code 0, and an unknown space
// yields all zeros.
MemoryAccess AccessOf(MemorySpace space)
{
    switch (space) {
    case MemorySpace::RAM:
        return {0x10, 0x20, 2};
    case MemorySpace::Flash:
        return {0x30, 0x40, 2};
    case MemorySpace::FlashLarge:
        return {0x31, 0x41, 4};
    case MemorySpace::Analog:
        return {0x82, 0, 2};
    }
    return {0, 0, 0};
}

// Recognises a read request of any memory space and returns the count it asks for, else -1. E.g.
// ReadRAM has length byte 4 (two address bytes, count, source), its count at offset 5 and nine
// bytes in all.
int RequestedDataLength(std::span<const std::uint8_t> frame)
{
    if (frame.size() < 3)
        return -1;
    for (MemorySpace space : {MemorySpace::RAM, MemorySpace::Flash, MemorySpace::FlashLarge, MemorySpace::Analog}) {
        const MemoryAccess m = AccessOf(space);
        // dest len code address count source checksum
        const std::size_t countAt = 3u + m.addressBytes;
        // The size guard above keeps frame[1] and frame[2] in range, and countAt is in range once
        // the size test passes.
        if (frame[2] == m.readCode && frame[1] == m.addressBytes + 2 && frame.size() == countAt + 4)
            return frame[countAt];
    }
    return -1;
}

RequestFrame BuildRequest(std::uint8_t dest, std::uint8_t code, std::span<const std::uint8_t> params,
                          std::uint8_t source)
{
    CheckFits(params.size());
    RequestFrame f;
    f.bytes[0] = dest;
    f.bytes[2] = code;
    // Skipped when there are no parameters, so memcpy never gets the pointer of an empty span.
    if (!params.empty())
        std::memcpy(f.bytes.data() + 3, params.data(), params.size());
    f.length = CloseFrame(f.bytes.data(), params.size(), source);
    return f;
}

namespace {

// Address (2 or 4 bytes) and count, then `count` data bytes when `data` is given.
RequestFrame AddressedFrame(LinkAddresses a, std::uint8_t code, std::uint8_t addressBytes, std::uint32_t address,
                            std::uint8_t count, const void *data)
{
    // Only writes pass data, so a read's count only names the bytes wanted. E.g. ReadFlashLarge of
    // 10 bytes at 289 carries parameters 21 01 00 00 0A and length byte 6.
    const std::size_t dataBytes = data ? count : 0;
    const std::size_t paramCount = addressBytes + 1u + dataBytes;
    CheckFits(paramCount);
    RequestFrame f;
    f.bytes[0] = a.slave;
    f.bytes[2] = code;
    std::uint8_t *p = f.bytes.data() + 3;
    // Only width 4 writes a 32-bit address; any other width keeps the low 16 bits.
    if (addressBytes == 4)
        PutU32(p, address);
    else
        PutU16(p, static_cast<std::uint16_t>(address));
    p[addressBytes] = count;
    if (dataBytes)
        std::memcpy(p + addressBytes + 1, data, dataBytes);
    f.length = CloseFrame(f.bytes.data(), paramCount, a.master);
    return f;
}

} // namespace

RequestFrame MemoryReadFrame(LinkAddresses a, MemorySpace space, std::uint32_t address, std::uint8_t count)
{
    const MemoryAccess m = AccessOf(space);
    return AddressedFrame(a, m.readCode, m.addressBytes, address, count, nullptr);
}

RequestFrame MemoryWriteFrame(LinkAddresses a, MemorySpace space, std::uint32_t address, std::uint8_t count,
                              const void *data)
{
    static const std::uint8_t kNothing = 0;
    const MemoryAccess m = AccessOf(space);
    // With count 0 the frame carries just the address and a zero count.
    return AddressedFrame(a, m.writeCode, m.addressBytes, address, count, count ? data : &kNothing);
}

RequestFrame WriteFlashF149Frame(LinkAddresses a, std::uint16_t address, std::uint8_t count, const void *data)
{
    // F149 layout: fixed destination kF149Address, the count before a 16-bit address, data from
    // offset 6; hence 3 + count parameters.
    const std::size_t paramCount = 3u + count;
    CheckFits(paramCount);
    RequestFrame f;
    f.bytes[0] = kF149Address;
    f.bytes[2] = 0x5A;
    f.bytes[3] = count;
    PutU16(f.bytes.data() + 4, address);
    if (count)
        std::memcpy(f.bytes.data() + 6, data, count);
    f.length = CloseFrame(f.bytes.data(), paramCount, a.master);
    return f;
}

RequestFrame CommandFrame(LinkAddresses a, std::uint8_t code, std::span<const std::uint8_t> params)
{
    return BuildRequest(a.slave, code, params, a.master);
}

RequestFrame CommandFrameU8(LinkAddresses a, std::uint8_t code, std::uint8_t value)
{
    return BuildRequest(a.slave, code, std::span<const std::uint8_t>(&value, 1), a.master);
}

// E.g. 0x1400 goes out as parameters 00 14.
RequestFrame CommandFrameU16(LinkAddresses a, std::uint8_t code, std::uint16_t value)
{
    std::uint8_t p[2];
    PutU16(p, value);
    return BuildRequest(a.slave, code, p, a.master);
}

RequestFrame CommandFrameU32(LinkAddresses a, std::uint8_t code, std::uint32_t value)
{
    std::uint8_t p[4];
    PutU32(p, value);
    return BuildRequest(a.slave, code, p, a.master);
}

std::size_t RequestLengthFromHeader(std::span<const std::uint8_t> bytes)
{
    // Returns 0 when two bytes are missing or the length byte is 0; ParseRequest rejects such
    // frames.
    if (bytes.size() < 2 || bytes[1] == 0)
        return 0;
    return std::size_t(bytes[1]) + kFrameOverhead;
}

bool ParseRequest(std::span<const std::uint8_t> frame, ParsedRequest &out)
{
    const std::size_t total = RequestLengthFromHeader(frame);
    // These tests come before the checksum, so it is never read past the buffer.
    if (total == 0 || frame.size() != total || total > kMaxFrameLength)
        return false;
    if (!ChecksumMatches(frame.data(), total - 2))
        return false;
    out.dest = frame[0];
    out.code = frame[2];
    // The spans point into the caller's buffer and live only as long as it does; params takes
    // length minus one bytes, leaving out the source.
    out.params = frame.subspan(3, frame[1] - 1u);
    out.source = frame[total - 3];
    return true;
}

// Unlike a request, the length byte counts only the data and a trailer precedes the checksum; data
// past kMaxReplyData is cut off, not rejected.
std::vector<std::uint8_t> BuildDataReply(std::uint8_t dest, std::span<const std::uint8_t> data,
                                         std::uint8_t trailer)
{
    const std::size_t n = std::min(data.size(), kMaxReplyData);
    std::vector<std::uint8_t> r(n + kFrameOverhead);
    r[0] = dest;
    r[1] = static_cast<std::uint8_t>(n);
    std::copy_n(data.begin(), n, r.begin() + 2);
    r[n + 2] = trailer;
    PutU16(r.data() + n + 3, FrameChecksum(r.data(), n + 3));
    return r;
}

std::vector<std::uint8_t> BuildIdentificationReply(std::uint8_t dest,
                                                   std::span<const std::uint8_t, kIdentificationRecordLength> record)
{
    std::vector<std::uint8_t> r(kIdentificationReplyLength);
    r[0] = dest;
    r[1] = static_cast<std::uint8_t>(kIdentificationRecordLength);
    std::copy(record.begin(), record.end(), r.begin() + 2);
    // Fixed offset 17: the sum covers the first 17 bytes, and there is no trailer.
    PutU16(r.data() + 17, FrameChecksum(r.data(), 17));
    return r;
}

std::vector<std::uint8_t> BuildModuleCounterReply(std::uint8_t dest, std::int8_t counter)
{
    // Two's complement: -1 goes out as FF, a one-byte data reply with the default trailer.
    const std::uint8_t data = static_cast<std::uint8_t>(counter);
    return BuildDataReply(dest, std::span<const std::uint8_t>(&data, 1));
}

} // namespace vorezo
