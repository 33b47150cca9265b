#include "sim_wire.h"

#include <deque>

namespace vexosim {

uint8_t Checksum(const uint8_t* bytes, size_t count) {
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

int32_t RateOfDivisor(uint8_t code) {
    // The module's UART divides its clock by the code: these four are the rates it knows.
    switch (code) {
        case 0x81: return 9600;
        case 0x3F: return 19200;
        case 0x14: return 57600;
        case 0x0A: return 115200;
        default: return 0;
    }
}

Clock::duration ByteTime(int32_t baud) {
    if (baud <= 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(10LL * 1000000000LL / baud));
}

void Framer::Feed(const LineByte& byte, std::vector<Frame>& frames) {
    std::deque<LineByte> pending{byte};
    while (!pending.empty()) {
        LineByte b = pending.front();
        pending.pop_front();
        if (!partial_.empty() && b.due - partial_.back().due > kGap) {
            ++dropped_;  // a packet broken off: what comes now is something new
            partial_.clear();
        }
        if (partial_.empty() && b.value != kHeader) continue;
        partial_.push_back(b);
        if (partial_.size() < 3) continue;
        size_t total = 4 + (partial_[2].value >> 4);
        if (partial_.size() < total) continue;

        std::vector<uint8_t> bytes;
        bytes.reserve(total);
        for (const LineByte& p : partial_) bytes.push_back(p.value);
        if (Checksum(bytes.data() + 1, total - 2) != bytes[total - 1]) {
            // Not a packet after all: look for a header among the bytes behind this one.
            ++dropped_;
            pending.insert(pending.begin(), partial_.begin() + 1, partial_.end());
            partial_.clear();
            continue;
        }
        Frame f;
        f.address = bytes[1];
        f.code = bytes[2] & 0x0F;
        f.data.assign(bytes.begin() + 3, bytes.end() - 1);
        f.baud = partial_.front().baud;
        for (const LineByte& p : partial_)
            if (p.baud != f.baud) f.baud = 0;
        f.due = partial_.back().due;
        f.bytes = std::move(bytes);
        frames.push_back(std::move(f));
        partial_.clear();
    }
}

}  // namespace vexosim
