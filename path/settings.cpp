// Path settings: the axis servos, scales, path rate and speed profile, and the one place
// where the planner prepares the axes on the network (trajectory preload, group, stop
// control, fast path, status items).
#include <cmath>
#include <cstdint>

#include "network/exchange.h"
#include "network/net_state.h"
#include "path/path_internal.h"
#include "servo/servo_axis.h"
#include "vexolib.h"

namespace vexo {

namespace {

// The trajectory preload divides this by the servo's rate setting.
constexpr float kPreloadRate = 58.20766f;
// Preload trajectory mode: position, velocity and acceleration, with bits 0x10 and 0x80.
constexpr uint8_t kPreloadMode = 0x97;

using servo::IsServo;

// Sets up the axes on the network and the planner's settings: SetPathParams on the state
// net and the settings p.
int32_t SetupPath(NetState& net, PathParams& p, int32_t rate, int32_t threshold,
                  uint8_t xAxis, uint8_t yAxis, uint8_t zAxis, uint8_t group, float xScale,
                  float yScale, float zScale, float accel, float decel) {
    p.pathRate = rate;
    p.bufThreshold = threshold;
    p.xAddr = xAxis;
    p.yAddr = yAxis;
    p.zAddr = zAxis;

    // Every axis must be a servo found at start-up; a Z axis needs a Y axis.
    if (xAxis == 0 || (zAxis != 0 && yAxis == 0)) return -1;
    if (!IsServo(net, xAxis) || (yAxis != 0 && !IsServo(net, yAxis)) ||
        (zAxis != 0 && !IsServo(net, zAxis)))
        return -1;
    // A profile that is not a finite non-negative number would run the path off its end or
    // backwards; nothing is sent for it.
    if (!std::isfinite(xScale) || !std::isfinite(yScale) || !std::isfinite(zScale) ||
        !std::isfinite(accel) || !std::isfinite(decel) || accel < 0.0f || decel < 0.0f)
        return -2;

    struct Axis {
        uint8_t addr;
        float scale;
    };
    Axis axes[3];
    int n = 0;
    axes[n++] = {xAxis, xScale};
    if (yAxis != 0) axes[n++] = {yAxis, yScale};
    if (zAxis != 0) axes[n++] = {zAxis, zScale};

    // Preload each axis's trajectory: its present position, and a velocity and acceleration
    // taken from the path's deceleration in the servo's own units.
    for (int i = 0; i < n; ++i) {
        const uint8_t servoRate = servo::RateSetting(net, axes[i].addr);
        if (servoRate == 0) continue;
        const float k = kPreloadRate / servoRate;
        const int32_t v = TruncToInt32(std::fabs(decel * axes[i].scale / k));
        ReadStatus(net, axes[i].addr, ServoItemPos);
        servo::LoadTraj10(net, axes[i].addr, kPreloadMode, servo::Position(net, axes[i].addr), v,
                          v, 0);
    }

    p.pathGroup = group;
    SetGroupAddr(net, xAxis, group, 1);
    for (int i = 1; i < n; ++i) SetGroupAddr(net, axes[i].addr, group, 0);

    for (int i = 0; i < n; ++i)
        servo::StopMotor(net, axes[i].addr,
                         servo::StopByte(net, axes[i].addr) | servo::kStopPathMode);

    const int fast = rate == 120 ? 1 : 0;
    int ok = servo::SetFastPath(net, xAxis, fast);
    for (int i = 1; i < n && ok != 0; ++i) ok = servo::SetFastPath(net, axes[i].addr, fast);
    if (ok == 0) return -3;

    for (int i = 0; i < n; ++i)
        if (axes[i].scale == 0.0f) return -2;

    p.xScale = xScale;
    p.yScale = yScale;
    p.zScale = zScale;
    constexpr float kMinCounts = PathMinLengthCounts;
    p.minLength = std::fabs(kMinCounts / xScale);
    for (int i = 1; i < n; ++i) {
        const float len = std::fabs(kMinCounts / axes[i].scale);
        if (len > p.minLength) p.minLength = len;
    }

    const float tick = TickRateOf(rate);
    p.accelTick = accel / tick / tick;
    p.decelTick = decel / tick / tick;

    for (int i = 0; i < n; ++i) {
        const uint8_t items = net.modules[axes[i].addr].statItems | servo::kPathRunItems;
        DefineStatus(net, axes[i].addr, items);
    }
    return 0;
}

}  // namespace

float TickRateOf(int32_t pathRate) {
    if (pathRate == 60) return kTickRate60;
    if (pathRate == 120) return kTickRate120;
    return kTickRate30;
}

float FeedFactorOf(int32_t pathRate) {
    if (pathRate == 60) return kFeedFactor60;
    if (pathRate == 120) return kFeedFactor120;
    return kFeedFactor30;
}

}  // namespace vexo

using namespace vexo;

extern "C" {

VEXO_API int32_t SetPathParams(int32_t rate, int32_t threshold, uint8_t xAxis, uint8_t yAxis,
                               uint8_t zAxis, uint8_t group, float xScale, float yScale,
                               float zScale, float accel, float decel) {
    return SetupPath(Net(), PathSettings(), rate, threshold, xAxis, yAxis, zAxis, group, xScale,
                     yScale, zScale, accel, decel);
}

VEXO_API void SetFeedrate(float feedrate) {
    // A speed must be a finite non-negative number; anything else leaves the feedrate alone.
    if (!std::isfinite(feedrate) || feedrate < 0.0f) return;
    PathParams& p = PathSettings();
    p.feedTick = feedrate * FeedFactorOf(p.pathRate);
}

VEXO_API void SetTangentTolerance(float degrees) {
    if (!std::isfinite(degrees)) return;
    PathSettings().tanTolCos = static_cast<float>(std::cos(double(degrees * VEXO_PLANNER_DEGREE)));
}

VEXO_API void SetOrigin(int32_t, int32_t, int32_t) {
    // The path is placed where the axes stand when it starts; there is no origin to set.
}

}  // extern "C"
