// Facts of the network protocol that more than one part of the library relies on: how
// addresses reach modules, what a module's group byte holds, and the status bit every
// module sets for a packet it could not take. Command codes, module types and status items
// are in the public header.
#pragma once

#include <cstdint>

namespace vexo {

// Individual modules have addresses 1 to 32; address 0 reaches the first module of the
// chain that has none yet.
inline constexpr int kMaxModules = 32;

// An address with this bit set is a group: every module whose group byte holds it listens.
inline constexpr uint8_t kGroupBit = 0x80;
// The group address every module listens to, grouped or not.
inline constexpr uint8_t kEveryModule = 0xFF;
// The group byte of a module that belongs to no group. It has the same value as
// kEveryModule, and a module in no group that is flagged as a leader answers for it.
inline constexpr uint8_t kNoGroup = 0xFF;

inline constexpr bool IsGroup(uint8_t addr) { return (addr & kGroupBit) != 0; }

// Status byte bit: the module found a fault in the packet it received.
inline constexpr uint8_t kStatusPacketFault = 0x02;

}  // namespace vexo
