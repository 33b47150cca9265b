// Framing of command packets and the network's baud-rate divisor codes.
#include "network/packet.h"

#include <cstring>

#include "network/bytes.h"

namespace vexo {

int BuildPacket(uint8_t* out, uint8_t addr, uint8_t code, const uint8_t* data, int count) {
    out[0] = kPacketHeader;
    out[1] = addr;
    // The count goes in the high nibble and the code in the low one; count 2 with code 3 gives
    // 0x23.
    out[2] = static_cast<uint8_t>((count << 4) | (code & 0x0F));
    if (count > 0) std::memcpy(out + 3, data, static_cast<size_t>(count));
    // The checksum covers the address, the count/code byte and the data, 2 + count bytes. With
    // count 2 the packet is 6 bytes long.
    out[3 + count] = Checksum(out + 1, 2 + count);
    return 4 + count;
}

bool WritePacket(SioHandle port, uint8_t addr, uint8_t code, const uint8_t* data, int count) {
    uint8_t packet[kMaxPacketLength];
    const int length = BuildPacket(packet, addr, code, data, count);
    return SioPutChars(port, packet, length) != 0;
}

namespace {

struct RateCode {
    int32_t baud;
    uint8_t divisor;
};

// Both lookups below use this one table, so BaudDivisor falls back exactly when IsNetworkRate is
// false.
constexpr RateCode kNetworkRates[] = {
    {9600, 0x81}, {19200, 0x3F}, {57600, 0x14}, {115200, 0x0A}};

}  // namespace

uint8_t BaudDivisor(int32_t baud) {
    for (const RateCode& rate : kNetworkRates)
        if (rate.baud == baud) return rate.divisor;
    // 0x3F is the code this table gives 19200.
    return 0x3F;
}

bool IsNetworkRate(int32_t baud) {
    for (const RateCode& rate : kNetworkRates)
        if (rate.baud == baud) return true;
    return false;
}

}  // namespace vexo
