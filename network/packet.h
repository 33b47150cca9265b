// The command packet: 0xAA, address, count and code, data, checksum over all but the header.
#pragma once

#include <cstdint>

#include "vexolib.h"

namespace vexo {

inline constexpr uint8_t kPacketHeader = 0xAA;
inline constexpr int kMaxPacketData = 15;
inline constexpr int kMaxPacketLength = kMaxPacketData + 4;

// Frames a packet into out (at least kMaxPacketLength bytes); returns its length.
// count must be 0 to 15 and code 0 to 15.
int BuildPacket(uint8_t* out, uint8_t addr, uint8_t code, const uint8_t* data, int count);

// Frames and writes a packet straight to port, outside the command exchange; false when
// the write failed.
bool WritePacket(SioHandle port, uint8_t addr, uint8_t code, const uint8_t* data, int count);

// Baud-rate divisor code of a network rate; 0x3F (19200) for a rate that has none.
uint8_t BaudDivisor(int32_t baud);

// True for the rates that have a divisor code: 9600, 19200, 57600, 115200.
bool IsNetworkRate(int32_t baud);

}  // namespace vexo
