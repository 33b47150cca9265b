// Raw network helpers used by start-up and resets, outside the command exchange.
#pragma once

#include <cstdint>

namespace vexo {

// Writes 20 zero bytes, then discards the input: ends any packet a module is still
// collecting.
void FlushNetwork();

// Writes the clear-bits packet to addr and reads (and ignores) up to 2 reply bytes;
// returns how many arrived.
int SendClearBits(uint8_t addr);

// The address whose reply a command to addr provokes: addr itself below 0x80, else the
// lowest-addressed leader of that group, or 0 when the group has none.
uint8_t ReplyAddress(uint8_t addr);

}  // namespace vexo
