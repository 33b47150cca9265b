// A servo drive's own units and command bytes for moves outside path mode (homing, jogging):
// its servo loop runs every 512 us times its servo rate (the eighth gain), and it takes
// speeds and accelerations as 16.16 fixed point counts per servo tick.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "vexolib.h"

namespace vexo::tool {

constexpr double kServoBaseTick = 512e-6;  // seconds

// Trajectory mode byte.
constexpr uint8_t kTrajPos = 0x01, kTrajVel = 0x02, kTrajAcc = 0x04, kTrajServoOn = 0x10,
                  kTrajVelocityMode = 0x20, kTrajReverse = 0x40, kTrajStartNow = 0x80;
// A position move at a speed and acceleration, started at once.
constexpr uint8_t kTrajMoveNow = kTrajStartNow | kTrajServoOn | kTrajPos | kTrajVel | kTrajAcc;
// Stop byte: amplifier on (holding), stop at once, brake at the acceleration, and the
// path-point count a run keeps in the servo's replies.
constexpr uint8_t kServoStopAmpOn = 0x01, kServoStopAtOnce = 0x04, kServoStopBrake = 0x08,
                  kServoStopPathCount = 0x20;

// Seconds of one servo tick of the drive at addr, by the servo rate the host last gave it.
inline double ServoTickSeconds(uint8_t addr) {
    uint8_t rate = 0;
    ServoGetGain(addr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &rate,
                 nullptr);
    return kServoBaseTick * std::max<int>(rate, 1);
}

// A per-tick quantity in 16.16 fixed point, at least 1.
inline int32_t ServoFixed(double perTick) {
    return static_cast<int32_t>(std::clamp(std::llround(perTick * 65536.0), 1LL, 2147483647LL));
}

// mm/s and mm/s^2 of an axis of `countsPerMm` as the drive takes them.
inline int32_t ServoSpeed(double mmPerSecond, double countsPerMm, double tick) {
    return ServoFixed(mmPerSecond * std::fabs(countsPerMm) * tick);
}
inline int32_t ServoAccel(double mmPerSecond2, double countsPerMm, double tick) {
    return ServoFixed(mmPerSecond2 * std::fabs(countsPerMm) * tick * tick);
}

}  // namespace vexo::tool
