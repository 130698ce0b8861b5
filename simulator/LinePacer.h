#pragma once
// The timing of one direction of a serial wire, for a simulated module that must pace its bytes
// itself (a pseudo-terminal has no baud rate). A byte reaches the far end only after its ten bit
// times on the wire, and the wire carries one byte at a time: a byte starts when it is due and
// the byte before it has ended. Times are counted from when the byte before ended on the wire,
// not from when the serving thread got round to writing it, so a late wake-up of that thread
// delays one byte, never the rest of the line.
//
// Plain value type, no clock of its own: the caller passes the times.
#include <algorithm>
#include <chrono>
#include <cstddef>

namespace q24sim {

class LinePacer {
public:
    using Clock = std::chrono::steady_clock;

    // baud 0: no pacing, bytes arrive when due.
    explicit LinePacer(int baud, Clock::time_point start = {})
        : byteTime_(baud > 0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(10.0 / baud))
                             : Clock::duration::zero()),
          free_(start)
    {
    }

    bool Paced() const { return byteTime_ != Clock::duration::zero(); }
    Clock::duration ByteTime() const { return byteTime_; }
    // How long `count` bytes take to cross the wire.
    Clock::duration WireTime(std::size_t count) const { return byteTime_ * static_cast<long>(count); }

    // When a byte due at `due` has fully arrived, after the bytes already sent.
    Clock::time_point ArrivesAt(Clock::time_point due) const
    {
        return Paced() ? std::max(due, free_) + byteTime_ : due;
    }
    // The byte due at `due` was put on the line: the wire is busy until it has arrived.
    void Sent(Clock::time_point due)
    {
        if (Paced())
            free_ = ArrivesAt(due);
    }

private:
    Clock::duration byteTime_;
    Clock::time_point free_; // when the last byte sent has arrived
};

} // namespace q24sim
