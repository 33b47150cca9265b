/*
 * Plays the modules' end of a serial line on the master side of a raw pseudo-terminal. A
 * background thread runs Serve, which polls the master and a wake pipe and hands each byte it
 * reads to Feed. Feed records every raw byte, frames packets that start with 0xAA, and answers
 * each complete packet with the oldest queued reply, or else with the responder's. The mutex
 * guards the record, the queue and the responder, which the test thread and the server thread
 * share.
 */
#include "pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace vexo::test {

PtyLine::PtyLine() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("cannot open a pseudo-terminal");
    path_ = ptsname(master_);
    // Raw from the start, before the library opens the slave: no echo, no line editing.
    termios tio{};
    tcgetattr(master_, &tio);
    cfmakeraw(&tio);
    tcsetattr(master_, TCSANOW, &tio);
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
    // Started last, once the master and the pipe both exist, since Serve polls both.
    thread_ = std::thread([this] { Serve(); });
}

PtyLine::~PtyLine() {
    char stop = 1;
    (void)!write(wake_[1], &stop, 1);
    thread_.join();
    close(master_);
    close(wake_[0]);
    close(wake_[1]);
}

void PtyLine::QueueReply(Bytes reply, int delayMs) {
    std::lock_guard lock(mutex_);
    queued_.emplace_back(std::move(reply), delayMs);
}

void PtyLine::SetResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void PtyLine::Inject(const Bytes& bytes) {
    if (!bytes.empty()) (void)!write(master_, bytes.data(), bytes.size());
}

std::vector<Bytes> PtyLine::Packets() const {
    std::lock_guard lock(mutex_);
    return packets_;
}

Bytes PtyLine::Raw() const {
    std::lock_guard lock(mutex_);
    return raw_;
}

void PtyLine::ClearRecord() {
    std::lock_guard lock(mutex_);
    packets_.clear();
    raw_.clear();
    partial_.clear();
}

bool PtyLine::WaitForPackets(size_t n, int timeoutMs) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return packets_.size() >= n; });
}

void PtyLine::Serve() {
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        // A readable wake pipe ends the thread even when line bytes are still pending.
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            uint8_t buf[256];
            ssize_t n = read(master_, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) Feed(buf[i]);
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Nobody holds the slave open: wait instead of spinning.
            usleep(1000);
        }
    }
}

// Frames the byte stream into packets and answers each complete one.
void PtyLine::Feed(uint8_t byte) {
    std::optional<std::pair<Bytes, int>> answer;
    {
        std::lock_guard lock(mutex_);
        raw_.push_back(byte);
        if (partial_.empty() && byte != 0xAA) return;  // stray byte between packets
        partial_.push_back(byte);
        if (partial_.size() < 3) return;
        // Header, address, count byte, the count data bytes and the checksum: a count nibble of 2
        // gives 6 bytes.
        size_t total = 4 + (partial_[2] >> 4);
        if (partial_.size() < total) return;
        Bytes packet;
        packet.swap(partial_);
        packets_.push_back(packet);
        arrived_.notify_all();
        // A queued reply takes precedence over the responder and is used once, in queue order.
        if (!queued_.empty()) {
            answer = std::move(queued_.front());
            queued_.erase(queued_.begin());
        } else if (responder_) {
            if (auto bytes = responder_(packet)) answer.emplace(std::move(*bytes), 0);
        }
    }
    // The delay and the write happen outside the lock, so the test thread can still queue replies
    // and read the record meanwhile.
    if (answer) {
        if (answer->second > 0) usleep(static_cast<useconds_t>(answer->second) * 1000);
        Inject(answer->first);
    }
}

}  // namespace vexo::test
