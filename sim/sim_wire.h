// The wire as a module sees it: the 8-bit checksum, the divisor codes of the set-baud
// command, the byte time of a rate, and the framer that cuts the host's byte stream into
// packets.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace vexosim {

using Clock = std::chrono::steady_clock;

// Packets are 0xAA, address, command byte (count << 4 | code), count data bytes, checksum.
inline constexpr uint8_t kHeader = 0xAA;
inline constexpr size_t kMaxData = 15;

// Sum modulo 256: of address, command byte and data in a packet; of status byte and items
// in a reply.
uint8_t Checksum(const uint8_t* bytes, size_t count);

// Rate that a set-baud divisor code selects; 0 for a code no module knows.
int32_t RateOfDivisor(uint8_t code);

// Time one byte takes on the line: 10 bit times (start, 8 data, stop).
Clock::duration ByteTime(int32_t baud);

// A byte the host wrote, with the rate it travelled at and when its last bit arrives.
struct LineByte {
    uint8_t value;
    int32_t baud;
    Clock::time_point due;
};

// A packet cut from the stream: address, code, data, the rate of its bytes (0 when they did
// not all travel at one rate) and when its last byte arrived.
struct Frame {
    std::vector<uint8_t> bytes;  // the whole packet, header to checksum
    uint8_t address;
    uint8_t code;
    std::vector<uint8_t> data;
    int32_t baud;
    Clock::time_point due;
};

// Finds packets in the host's byte stream. Bytes before a header are skipped (the zero
// bytes the host sends to flush the line, noise). A frame with a wrong checksum is dropped
// and the bytes after its header are searched again, so a broken packet cannot swallow the
// good one behind it; so is a frame in progress that sees no byte for kGap (of the clock
// the bytes' due times are on: the network's module time).
class Framer {
public:
    static constexpr Clock::duration kGap = std::chrono::milliseconds(50);

    // Takes one byte; appends to `frames` every good frame it completes.
    void Feed(const LineByte& byte, std::vector<Frame>& frames);
    // Frames dropped so far.
    uint64_t Dropped() const { return dropped_; }

private:
    std::vector<LineByte> partial_;
    uint64_t dropped_ = 0;
};

}  // namespace vexosim
