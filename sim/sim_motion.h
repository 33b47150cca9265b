// The trapezoidal move that the simulated drives share.
#pragma once

#include <algorithm>
#include <cmath>

namespace vexosim {

// One tick of a move toward `target`: speed up by at most maxAcc per tick to maxVel, brake
// once the distance left is within the braking distance, never pass the target. maxAcc may
// be infinite (a move without a ramp). Returns true when the move is over: at the target,
// or stuck without speed or acceleration.
inline bool TrapezoidTick(double& pos, double& vel, double target, double maxVel,
                          double maxAcc) {
    double left = target - pos;
    double dist = std::fabs(left);
    double dir = left >= 0 ? 1.0 : -1.0;
    double speed = vel * dir;  // toward the target; negative while still moving away
    if (speed < 0) speed = std::min(0.0, speed + maxAcc);
    else if (maxAcc > 0 && speed * speed / (2 * maxAcc) >= dist) speed = std::max(0.0, speed - maxAcc);
    else speed = std::min(maxVel, speed + maxAcc);
    speed = std::min(speed, dist);
    if (speed == 0 && vel == 0 && dist > 0 && (maxAcc <= 0 || maxVel <= 0)) return true;
    vel = speed * dir;
    pos += vel;
    if (std::fabs(target - pos) < 1e-9) {
        pos = target;
        vel = 0;
        return true;
    }
    return false;
}

// One tick of a speed ramp toward `goal`, by at most maxAcc.
inline void RampTick(double& vel, double goal, double maxAcc) {
    if (vel < goal) vel = std::min(goal, vel + maxAcc);
    else vel = std::max(goal, vel - maxAcc);
}

}  // namespace vexosim
