// Path settings: the axis servos, scales, path rate and speed profile, and the one place
// where the planner prepares the axes on the network (trajectory preload, group, stop
// control, fast path, status items).
#include <cmath>
#include <cstdint>

#include "network/net_state.h"
#include "path/path_internal.h"
#include "vexolib.h"

namespace vexo {

namespace {

// Feed factors, user units per tick for one user unit per second: 1 / tick rate.
constexpr float kFeedFactor30 = 0.032768f;
constexpr float kFeedFactor60 = 0.016384f;
constexpr float kFeedFactor120 = 0.008192f;
constexpr float kDegToRad = 0.017453f;

// The trajectory preload divides this by the servo's rate setting.
constexpr float kPreloadRate = 58.20766f;
// Preload trajectory mode: position, velocity and acceleration, with bits 0x10 and 0x80.
constexpr uint8_t kPreloadMode = 0x97;
// Stop byte bit for path mode: from then on the servo's status replies carry its point count.
constexpr uint8_t kStopPathMode = 0x20;
// Status items every axis reports while a path runs: position, auxiliary status, position
// error and path point count.
constexpr uint8_t kPathItems = 0xC9;
// The shortest meaningful move on any axis, in counts.
constexpr float kMinCounts = 40.0f;

bool IsServo(uint8_t addr) { return RecordOf<ServoData>(addr) != nullptr; }

}  // namespace

float TickRateOf(int32_t pathRate) {
    if (pathRate == 60) return kTickRate60;
    if (pathRate == 120) return kTickRate120;
    return kTickRate30;
}

}  // namespace vexo

using namespace vexo;

extern "C" {

VEXO_API int32_t SetPathParams(int32_t rate, int32_t threshold, uint8_t xAxis, uint8_t yAxis,
                               uint8_t zAxis, uint8_t group, float xScale, float yScale,
                               float zScale, float accel, float decel) {
    PathParams& p = PathSettings();
    p.pathRate = rate;
    p.bufThreshold = threshold;
    p.xAddr = xAxis;
    p.yAddr = yAxis;
    p.zAddr = zAxis;

    // Every axis must be a servo found at start-up; a Z axis needs a Y axis.
    if (xAxis == 0 || (zAxis != 0 && yAxis == 0)) return -1;
    if (!IsServo(xAxis) || (yAxis != 0 && !IsServo(yAxis)) || (zAxis != 0 && !IsServo(zAxis)))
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
        const ServoData* servo = RecordOf<ServoData>(axes[i].addr);
        if (servo == nullptr || servo->servoRate == 0) continue;
        const float k = kPreloadRate / servo->servoRate;
        const int32_t v = TruncToInt32(std::fabs(decel * axes[i].scale / k));
        VexoReadStatus(axes[i].addr, ServoItemPos);
        ServoLoadTraj(axes[i].addr, kPreloadMode, ServoGetPos(axes[i].addr), v, v, 0);
    }

    p.pathGroup = group;
    VexoSetGroupAddr(xAxis, group, 1);
    for (int i = 1; i < n; ++i) VexoSetGroupAddr(axes[i].addr, group, 0);

    for (int i = 0; i < n; ++i)
        ServoStopMotor(axes[i].addr, ServoGetStopCtrl(axes[i].addr) | kStopPathMode);

    const int fast = rate == 120 ? 1 : 0;
    int ok = ServoSetFastPath(xAxis, fast);
    for (int i = 1; i < n && ok != 0; ++i) ok = ServoSetFastPath(axes[i].addr, fast);
    if (ok == 0) return -3;

    for (int i = 0; i < n; ++i)
        if (axes[i].scale == 0.0f) return -2;

    p.xScale = xScale;
    p.yScale = yScale;
    p.zScale = zScale;
    p.minLength = std::fabs(kMinCounts / xScale);
    for (int i = 1; i < n; ++i) {
        const float len = std::fabs(kMinCounts / axes[i].scale);
        if (len > p.minLength) p.minLength = len;
    }

    const float tick = TickRateOf(rate);
    p.accelTick = accel / tick / tick;
    p.decelTick = decel / tick / tick;

    for (int i = 0; i < n; ++i)
        VexoDefineStatus(axes[i].addr, VexoGetStatItems(axes[i].addr) | kPathItems);
    return 0;
}

VEXO_API void SetFeedrate(float feedrate) {
    // A speed must be a finite non-negative number; anything else leaves the feedrate alone.
    if (!std::isfinite(feedrate) || feedrate < 0.0f) return;
    PathParams& p = PathSettings();
    const float factor = p.pathRate == 60    ? kFeedFactor60
                         : p.pathRate == 120 ? kFeedFactor120
                                             : kFeedFactor30;
    p.feedTick = feedrate * factor;
}

VEXO_API void SetTangentTolerance(float degrees) {
    if (!std::isfinite(degrees)) return;
    PathSettings().tanTolCos = static_cast<float>(std::cos(double(degrees * kDegToRad)));
}

VEXO_API void SetOrigin(int32_t, int32_t, int32_t) {
    // The path is placed where the axes stand when it starts; there is no origin to set.
}

}  // extern "C"
