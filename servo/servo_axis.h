// What the path planner needs of a servo, and nothing more: whether an address holds one,
// the few values it reports or was told, and the commands that prepare it and stream points
// to it. The planner works through these instead of the servo's record.
#pragma once

#include <cstdint>

#include "network/net_state.h"
#include "servo/servo_internal.h"
#include "servo/servo_protocol.h"

namespace vexo::servo {

// True when a servo module sits at addr.
bool IsServo(const NetState& net, uint8_t addr);

// The servo's rate setting (the divisor of its trajectory units); 0 when none sits there.
uint8_t RateSetting(const NetState& net, uint8_t addr);
// The position it last reported, in counts.
int32_t Position(const NetState& net, uint8_t addr);
// The stop byte it was last sent.
uint8_t StopByte(const NetState& net, uint8_t addr);
// The path points it last reported waiting in its buffer.
int32_t PointsWaiting(const NetState& net, uint8_t addr);
// True when it last reported running path mode.
bool RunningPath(const NetState& net, uint8_t addr);
// The last point of its stream: where InitPath anchored it, then the last point sent.
int32_t PathAnchor(const NetState& net, uint8_t addr);

}  // namespace vexo::servo
