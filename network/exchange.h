// The command exchange and the network commands, on an explicit network state, and the raw
// helpers that start-up and resets use outside the exchange.
#pragma once

#include <cstdint>

#include "network/net_state.h"

namespace vexo {

// The lowest address flagged as leader of group (kEveryModule: of the modules in no
// group), or 0 when the group has none.
uint8_t GroupLeader(const NetState& net, uint8_t group);

// The address whose reply a command to addr provokes: addr itself for an individual
// address, else the group's leader (0 when it has none).
uint8_t ReplyAddress(const NetState& net, uint8_t addr);

// Sends one command and reads the reply; the exported VexoSendCmd on the state net.
int SendCmd(NetState& net, uint8_t addr, uint8_t cmd, const uint8_t* data, uint8_t count);

// Line recovery after a failed exchange (FixSioError on the state net).
void RecoverLine(NetState& net);

// The network commands of the public header, on the state net.
int SetGroupAddr(NetState& net, uint8_t addr, uint8_t group, uint8_t leader);
int NoOp(NetState& net, uint8_t addr);
int ReadStatus(NetState& net, uint8_t addr, uint8_t items);
int DefineStatus(NetState& net, uint8_t addr, uint8_t items);

// Writes 20 zero bytes, then discards the input: ends any packet a module is still
// collecting.
void FlushNetwork(SioHandle port);

// Writes the clear-bits packet to addr and reads (and ignores) up to 2 reply bytes;
// returns how many arrived.
int SendClearBits(SioHandle port, uint8_t addr);

}  // namespace vexo
