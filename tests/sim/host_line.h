// The host's end of a simulated line, for tests of the simulator itself: the slave opened
// with open(2) and set up with termios, raw packets written, replies read with poll() and a
// deadline. Nothing of the library is used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;

// A command packet: 0xAA, address, count << 4 | code, data, checksum of all but the header.
Bytes Packet(uint8_t addr, uint8_t code, const Bytes& data = {});
// A status reply: the status byte, the items, the checksum of both.
Bytes Reply(uint8_t status, const Bytes& items = {});
// True when the last byte of `reply` is the sum of the others.
bool SumOk(const Bytes& reply);

class HostLine {
public:
    explicit HostLine(const std::string& path, int baud = 19200);
    ~HostLine();
    HostLine(const HostLine&) = delete;
    HostLine& operator=(const HostLine&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    void SetRate(int baud);
    void Write(const Bytes& bytes);
    // Reads until n bytes are in or timeoutMs have passed.
    Bytes Read(size_t n, int timeoutMs = 500);
    // Discards waiting input, writes the packet, reads up to n bytes of answer.
    Bytes Exchange(const Bytes& packet, size_t n, int timeoutMs = 500);
    // As Exchange for an answer of `expected` bytes, plus whatever more arrives within
    // 30 ms after it, so that a longer answer shows.
    Bytes Answer(const Bytes& packet, size_t expected);
    // Discards waiting input, writes the packet, and collects everything that comes back
    // within quietMs (for packets that should get no answer).
    Bytes Silence(const Bytes& packet, int quietMs = 150);

private:
    int fd_ = -1;
};

}  // namespace simtest
