/*
 * Opens a pty slave as a raw serial line at a chosen rate and moves whole packets across it, with
 * reads bounded by a deadline. Exchange and Silence both flush waiting input before they write, so
 * only bytes that arrive after the packet are returned. Answer builds on Exchange with a short
 * extra read, so a reply longer than expected shows up in the result. If the open fails, fd_ stays
 * negative and the constructor returns before any termios call.
 */
#include "host_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace simtest {
namespace {

// Any rate not listed, for example 4800, falls back to B19200, which is also the header's default
// baud.
speed_t SpeedOf(int baud) {
    switch (baud) {
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        default: return B19200;
    }
}

}  // namespace

HostLine::HostLine(const std::string& path, int baud) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return;
    // cfmakeraw turns off echo, line editing and character translation, so packet bytes pass
    // unchanged; CLOCAL makes the line ignore modem-control signals, and CREAD enables the
    // receiver.
    termios tio{};
    tcgetattr(fd_, &tio);
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd_, TCSANOW, &tio);
    SetRate(baud);
}

HostLine::~HostLine() {
    if (fd_ >= 0) close(fd_);
}

void HostLine::SetRate(int baud) {
    termios tio{};
    tcgetattr(fd_, &tio);
    cfsetispeed(&tio, SpeedOf(baud));
    cfsetospeed(&tio, SpeedOf(baud));
    tcsetattr(fd_, TCSANOW, &tio);
}

void HostLine::Write(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        // A failed or zero-length write ends the loop, and the caller is not told how much went
        // out.
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

Bytes HostLine::Read(size_t n, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    Bytes out;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) break;
        pollfd pfd{fd_, POLLIN, 0};
        // duration_cast truncates, so 0.7 ms left becomes 0; the extra millisecond stops that from
        // turning into a zero-timeout poll that returns at once.
        int ready = poll(&pfd, 1, static_cast<int>(left.count()) + 1);
        // A poll error, such as an interrupted call, loops back to the deadline check rather than
        // ending the read.
        if (ready < 0) continue;
        // A timeout returns what has arrived so far, which may be fewer than n bytes.
        if (ready == 0) break;
        uint8_t buf[256];
        // The read never asks for more than the bytes still missing, so it cannot take in bytes
        // beyond the n requested.
        ssize_t got = read(fd_, buf, std::min(sizeof buf, n - out.size()));
        if (got > 0) out.insert(out.end(), buf, buf + got);
    }
    return out;
}

Bytes HostLine::Exchange(const Bytes& packet, size_t n, int timeoutMs) {
    tcflush(fd_, TCIFLUSH);
    Write(packet);
    return Read(n, timeoutMs);
}

Bytes HostLine::Answer(const Bytes& packet, size_t expected) {
    Bytes out = Exchange(packet, expected);
    // 4096 is only an upper bound; whatever else arrives within 30 ms is appended.
    Bytes more = Read(4096, 30);
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

Bytes HostLine::Silence(const Bytes& packet, int quietMs) {
    tcflush(fd_, TCIFLUSH);
    Write(packet);
    return Read(4096, quietMs);
}

}  // namespace simtest
