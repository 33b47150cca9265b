// Streaming a path to the axis servos: anchoring it at the axes' positions, topping up the
// X servo's point buffer in batches of up to seven points per axis, and starting path mode
// on the axes' group.
#include <cmath>
#include <cstdint>

#include "network/net_state.h"
#include "path/path_internal.h"
#include "vexolib.h"

namespace vexo {

namespace {

// Stop byte bit sent to every axis before its point stream is anchored.
constexpr uint8_t kStopForPath = 0x01;
// The most points one path-point command carries.
constexpr int kBatchPoints = 7;
// No batch is added while the X servo holds more points than this.
constexpr int kBufferLimit = 87;
// Auxiliary status bit of a servo that is running path mode.
constexpr uint8_t kAuxPathMode = 0x40;

struct Axes {
    uint8_t addr[3];
    int n;
};

// The configured axes, X first; false when one of them is not a servo with a usable scale.
bool ConfiguredAxes(const PathParams& p, Axes& axes) {
    axes.n = 0;
    if (p.xAddr == 0 || (p.zAddr != 0 && p.yAddr == 0)) return false;
    const struct {
        uint8_t addr;
        float scale;
    } all[3] = {{p.xAddr, p.xScale}, {p.yAddr, p.yScale}, {p.zAddr, p.zScale}};
    for (const auto& a : all) {
        if (a.addr == 0) continue;
        if (RecordOf<ServoData>(a.addr) == nullptr || a.scale == 0.0f || !std::isfinite(a.scale))
            return false;
        axes.addr[axes.n++] = a.addr;
    }
    return true;
}

// Offset in user units that puts coordinate start on the axis's anchored position.
float AxisOffset(uint8_t addr, float scale, float start) {
    if (addr == 0) return 0.0f;
    const ServoData* servo = RecordOf<ServoData>(addr);
    const double pathPos = servo != nullptr ? servo->pathPos : 0;
    return path::AxisOffset(pathPos, scale, start);
}

}  // namespace

bool StartPath() {
    const PathParams& p = PathSettings();
    const SegmentRing& ring = PathRing();
    PathState& st = PathRun();
    ResetGenerator(st, ring);

    Axes axes;
    if (!ConfiguredAxes(p, axes)) return false;
    for (int i = 0; i < axes.n; ++i)
        if (ServoStopMotor(axes.addr[i], ServoGetStopCtrl(axes.addr[i]) | kStopForPath) == 0)
            return false;
    for (int i = 0; i < axes.n; ++i) ServoInitPath(axes.addr[i]);

    const PathVector& start = ring.segs[ring.tailIdx].start;
    st.xOffset = AxisOffset(p.xAddr, p.xScale, start.x);
    st.yOffset = AxisOffset(p.yAddr, p.yScale, start.y);
    st.zOffset = AxisOffset(p.zAddr, p.zScale, start.z);
    return true;
}

}  // namespace vexo

using namespace vexo;

extern "C" {

VEXO_API float InitPath(void) {
    return StartPath() ? static_cast<float>(PathRing().totalLength) : 0.0f;
}

VEXO_API int32_t AddPathPoints(void) {
    const PathParams& p = PathSettings();
    SegmentRing& ring = PathRing();
    PathState& st = PathRun();

    if (!st.pathStarted) {
        if (ring.headIdx == ring.tailIdx) return -1;  // nothing queued
        // Points from offsets that were not anchored would land anywhere: retry next call.
        if (!StartPath()) return -2;
        st.pathStarted = 1;
    }
    // Held: no traffic at all until the feedrate rises again.
    if (p.feedTick == 0.0f && st.velocity == 0.0f) return ring.tailIdx;

    // The point flag tells the servos the points come faster than 30 a second; a rate the
    // planner runs at 30 points a second is announced as such.
    const uint8_t flag = (p.pathRate == 60 || p.pathRate == 120) ? 1 : 0;
    while (!st.pathDone) {
        if (VexoNoOp(p.xAddr) == 0) return -2;
        const int32_t waiting = ServoGetNPoints(p.xAddr);
        if (waiting > p.bufThreshold || waiting > kBufferLimit) {
            // Keep the other axes' status fresh while the X buffer is full.
            if (p.yAddr != 0 && VexoNoOp(p.yAddr) == 0) return -2;
            if (p.zAddr != 0 && VexoNoOp(p.zAddr) == 0) return -2;
            break;
        }

        int32_t xs[kBatchPoints], ys[kBatchPoints], zs[kBatchPoints];
        int n = 0;
        while (n < kBatchPoints) {
            int32_t pt[3];
            const int r = GeneratorStep(p, ring, st, ring.tailIdx, pt);
            if (r < 0) break;
            xs[n] = pt[0];
            ys[n] = pt[1];
            zs[n] = pt[2];
            ++n;
            if (r == 1) break;
        }
        if (n == 0) break;

        // Every axis gets its batch even when an earlier axis's command failed: a lost
        // reply leaves that axis with its points, and the axes behind it must not fall a
        // batch behind (their next step would span two batches, and a failure on the last
        // batch would leave them short of the path's end).
        bool sent = ServoAddPathPoints(p.xAddr, n, xs, flag) != 0;
        if (p.yAddr != 0) sent = ServoAddPathPoints(p.yAddr, n, ys, flag) != 0 && sent;
        if (p.zAddr != 0) sent = ServoAddPathPoints(p.zAddr, n, zs, flag) != 0 && sent;
        if (!sent) return -3;
        // Standing still (held, or no acceleration): more standing points can wait.
        if (st.velocity == 0.0f) break;
    }

    if ((ServoGetAux(p.xAddr) & kAuxPathMode) == 0 && ServoStartPathMode(p.pathGroup) == 0)
        return -2;
    return st.pathDone ? -1 : ring.tailIdx;
}

}  // extern "C"
