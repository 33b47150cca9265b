// Command packets and status replies framed by hand, as the modules and the library must
// frame them: the one builder of expected and scripted bytes for every test. It uses nothing
// of the library, so that a fault in the library's framing cannot hide in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexo::test {

using Bytes = std::vector<uint8_t>;

// The 8-bit sum of bytes[from] up to, not including, bytes[to].
inline uint8_t SumOf(const Bytes& bytes, size_t from, size_t to) {
    uint8_t sum = 0;
    for (size_t i = from; i < to; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

// A command packet: 0xAA, address, count << 4 | code, data, checksum of all but the header.
inline Bytes Packet(uint8_t addr, uint8_t code, const Bytes& data = {}) {
    Bytes out(data.size() + 4);
    out[0] = 0xAA;
    out[1] = addr;
    out[2] = static_cast<uint8_t>((data.size() << 4) | code);
    for (size_t i = 0; i < data.size(); ++i) out[3 + i] = data[i];
    out.back() = SumOf(out, 1, out.size() - 1);
    return out;
}

// A status reply: the status byte, the items, the checksum of both.
inline Bytes Reply(uint8_t status, const Bytes& items = {}) {
    Bytes out(items.size() + 2);
    out[0] = status;
    for (size_t i = 0; i < items.size(); ++i) out[1 + i] = items[i];
    out.back() = SumOf(out, 0, out.size() - 1);
    return out;
}

// True when the last byte of `reply` is the sum of the others.
inline bool SumOk(const Bytes& reply) {
    return !reply.empty() && SumOf(reply, 0, reply.size() - 1) == reply.back();
}

}  // namespace vexo::test
