// The host's end of a simulated line, for tests of the simulator itself: the slave opened
// with open(2) and set up with termios, raw packets written, replies read with poll() and a
// deadline. Nothing of the library is used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packet_bytes.h"

namespace simtest {

// Packets and replies come from the tests' one builder.
using vexo::test::Bytes;
using vexo::test::Packet;
using vexo::test::Reply;
using vexo::test::SumOk;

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
