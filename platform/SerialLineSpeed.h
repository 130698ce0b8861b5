#pragma once
// Line speed of a tty in bits per second, any value (not only the B* constants).
namespace platform {
// Both directions set to `baud`; false (errno set) on refusal.
bool SetLineSpeed(int fd, unsigned baud);
// The output speed now in effect; false (errno set) on failure.
bool GetLineSpeed(int fd, unsigned &baud);
} // namespace platform
