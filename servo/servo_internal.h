// The servo family's internal functions on an explicit network state: the commands other
// files (and the exported functions) share, which addresses a servo command may reach, and
// the gain block image that the gain command and the stored settings share.
#pragma once

#include <cstdint>

#include "network/net_state.h"
#include "servo/servo_data.h"

namespace vexo::servo {

// Commands that keep no record take a group address as it stands, but an individual
// address only when a servo module sits there: the same code means something else to
// other module types.
inline bool CommandReaches(NetState& net, uint8_t addr) {
    return IsGroup(addr) || RecordOf<ServoData>(net, addr) != nullptr;
}

// The gain block: gain1-4 (16-bit), gain5, gain6, gain7 (16-bit), servoRate, gain9.
inline constexpr int kGainBlockSize = 14;
void PutGainBlock(const ServoData& servo, uint8_t* out);
void TakeGainBlock(ServoData& servo, const uint8_t* in);

// The exported servo commands of the same names, on the state net.
int LoadTraj10(NetState& net, uint8_t addr, uint8_t mode, int32_t pos, int32_t vel,
               int32_t acc, uint16_t pwm);
int StopMotor(NetState& net, uint8_t addr, uint8_t stop);
int SetFastPath(NetState& net, uint8_t addr, int on);
void InitPath(NetState& net, uint8_t addr);
int AddPathPoints(NetState& net, uint8_t addr, int32_t count, const int32_t* points,
                  uint8_t flag);
int StartPathMode(NetState& net, uint8_t addr);

}  // namespace vexo::servo
