// Helpers shared by the servo command files: which addresses a servo command may reach,
// and the gain block image that the gain command and the stored settings share.
#pragma once

#include <cstdint>

#include "network/net_state.h"
#include "servo/servo_data.h"

namespace vexo {

inline constexpr uint8_t kGroupBit = 0x80;

// Servo command codes (the low four bits of the command byte).
enum : uint8_t {
    kServoCmdResetPos = 0,
    kServoCmdLoadTraj = 4,
    kServoCmdStartMotion = 5,
    kServoCmdSetGain = 6,
    kServoCmdStopMotor = 7,
    kServoCmdIoCtrl = 8,
    kServoCmdSetHoming = 9,
    kServoCmdClearBits = 11,
    kServoCmdStoredOrPath = 13,  // stored settings (versions 60-69), path mode (70-79)
};

// The I/O control bit that switches a path-mode module to the fast path.
inline constexpr uint8_t kFastPathBit = 0x40;

// Commands that keep no record take a group address as it stands, but an individual
// address only when a servo module sits there: the same code means something else to
// other module types.
inline bool ServoCommandReaches(uint8_t addr) {
    return (addr & kGroupBit) != 0 || RecordOf<ServoData>(addr) != nullptr;
}

// The gain block: gain1-4 (16-bit), gain5, gain6, gain7 (16-bit), servoRate, gain9.
inline constexpr int kGainBlockSize = 14;
void PutGainBlock(const ServoData& servo, uint8_t* out);
void TakeGainBlock(ServoData& servo, const uint8_t* in);

}  // namespace vexo
