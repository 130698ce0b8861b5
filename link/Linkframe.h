#pragma once
// Pure helpers of the link frame: the additive checksum, the frame layouts of requests and
// replies, and the table of command codes. No I/O and no state: the link engine builds its
// requests with them, and the simulated module parses requests and builds replies with them.
// Every function may be called from any thread.
//
// Request (PC to device), `len` + 5 bytes:
//   dest | len | code | parameters (len - 1 bytes, little-endian) | source | checksum lo hi
// Variable-length reply (device to PC), `len` + 5 bytes:
//   dest | len | data (len bytes) | one trailing byte | checksum lo hi
// The checksum is the sum of every byte before it, modulo 65536, low byte first.
#include "platform/Exceptions.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vorezo {

constexpr std::size_t kMaxFrameLength = 255;   // transmit length and checksum count are one byte
constexpr std::size_t kFrameOverhead = 5;      // dest, len, source/trailer, two checksum bytes
constexpr std::size_t kMaxReplyData = 252;     // len + 3 must fit the one-byte remaining length
constexpr std::size_t kIdentificationReplyLength = 19;
constexpr std::size_t kIdentificationRecordLength = 15; // SIDDevice: reply offset 2 .. 16
constexpr std::size_t kModuleCounterReplyLength = 6;
constexpr std::uint8_t kF149Address = 202;     // WriteFlashF149 always goes to this address
constexpr std::uint8_t kAckCarriedOut = 0xFF;

// A request frame longer than the link can carry: a caller's mistake, raised before anything is
// sent so that a wrapped length byte never reaches the line.
class EFrameTooLong : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// Sum of the bytes, each 0..255, modulo 65536.
std::uint16_t FrameChecksum(const std::uint8_t *data, std::size_t count);
inline std::uint16_t FrameChecksum(std::span<const std::uint8_t> bytes)
{
    return FrameChecksum(bytes.data(), bytes.size());
}

// True when the two bytes after the first `covered` bytes hold their checksum, low byte first.
bool ChecksumMatches(const std::uint8_t *frame, std::size_t covered);

void PutU16(std::uint8_t *out, std::uint16_t value);
void PutU32(std::uint8_t *out, std::uint32_t value);
std::uint16_t GetU16(const std::uint8_t *in);
std::uint32_t GetU32(const std::uint8_t *in);

// How the device answers a command, and so which reply handler of the engine takes it.
enum class ReplyKind {
    Data,           // variable-length reply, first stage = the 2-byte header
    Acknowledge,    // one bare byte, 0xFF = carried out
    Identification, // fixed 19-byte frame with checksum
    ModuleCounter,  // fixed 6-byte frame, checksum not examined
};

struct CommandInfo {
    std::uint8_t code;
    ReplyKind reply;
    std::uint8_t firstStage; // bytes collected first after the echo
    const char *method;      // the request method that sends it
};

// The command code table; nullptr for a code no request uses.
const CommandInfo *FindCommand(std::uint8_t code);
std::span<const CommandInfo> CommandTable();
std::uint8_t FirstStageLength(ReplyKind reply);

// Memory access commands: the code and the width of the address that follows it.
enum class MemorySpace { RAM, Flash, FlashLarge, Analog };
struct MemoryAccess {
    std::uint8_t readCode;  // 0 where the space has no read of this shape
    std::uint8_t writeCode; // 0 where the space cannot be written this way
    std::uint8_t addressBytes;
};
MemoryAccess AccessOf(MemorySpace space);

// A request frame held by value (no allocation), at most 255 bytes.
struct RequestFrame {
    std::array<std::uint8_t, kMaxFrameLength> bytes{};
    std::uint8_t length = 0;

    std::span<const std::uint8_t> View() const { return {bytes.data(), length}; }
    std::vector<std::uint8_t> ToVector() const { return {bytes.begin(), bytes.begin() + length}; }
};

// Addresses of one conversation: the device spoken to and the PC's own.
struct LinkAddresses {
    std::uint8_t slave;
    std::uint8_t master;
};

// dest len code parameters source checksum. Raises EFrameTooLong past 255 bytes.
RequestFrame BuildRequest(std::uint8_t dest, std::uint8_t code, std::span<const std::uint8_t> params,
                          std::uint8_t source);

// The requests of the generic services and the measuring-cycle commands, frame by frame.
// Data pointers may be null only when the count is 0.
RequestFrame MemoryReadFrame(LinkAddresses a, MemorySpace space, std::uint32_t address, std::uint8_t count);
RequestFrame MemoryWriteFrame(LinkAddresses a, MemorySpace space, std::uint32_t address, std::uint8_t count,
                              const void *data);
// Count comes before the address and the destination is always 202.
RequestFrame WriteFlashF149Frame(LinkAddresses a, std::uint16_t address, std::uint8_t count, const void *data);
// A command with no parameter, or with the given parameter bytes.
RequestFrame CommandFrame(LinkAddresses a, std::uint8_t code, std::span<const std::uint8_t> params = {});
RequestFrame CommandFrameU8(LinkAddresses a, std::uint8_t code, std::uint8_t value);
RequestFrame CommandFrameU16(LinkAddresses a, std::uint8_t code, std::uint16_t value);
RequestFrame CommandFrameU32(LinkAddresses a, std::uint8_t code, std::uint32_t value);

// The number of data bytes a memory read frame asks for (its count byte), or -1 for any other
// frame, whose reply length the frame does not fix.
int RequestedDataLength(std::span<const std::uint8_t> frame);

// A request frame as the device sees it after checking its length and checksum.
struct ParsedRequest {
    std::uint8_t dest;
    std::uint8_t code;
    std::span<const std::uint8_t> params; // points into the frame passed in
    std::uint8_t source;
};
// Length of the frame starting at `bytes` once its length byte is known (len + 5); 0 while fewer
// than 2 bytes are there or when the length byte is 0 (no command code: never a frame).
std::size_t RequestLengthFromHeader(std::span<const std::uint8_t> bytes);
// Parses exactly one frame; false when the length does not fit or the checksum does not match.
bool ParseRequest(std::span<const std::uint8_t> frame, ParsedRequest &out);

// Replies as a device builds them (the simulated module and the tests).
std::vector<std::uint8_t> BuildDataReply(std::uint8_t dest, std::span<const std::uint8_t> data,
                                         std::uint8_t trailer = 0);
std::vector<std::uint8_t> BuildIdentificationReply(std::uint8_t dest,
                                                   std::span<const std::uint8_t, kIdentificationRecordLength> record);
std::vector<std::uint8_t> BuildModuleCounterReply(std::uint8_t dest, std::int8_t counter);

} // namespace vorezo
