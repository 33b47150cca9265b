// Streaming a path to the axis servos: anchoring it at the axes' positions, topping up the
// X servo's point buffer (never beyond PathServoBuffer points) in batches of up to
// PathPointsPerBatch points per axis, and starting path mode on the axes' group.
#include <cmath>
#include <cstdint>

#include "network/exchange.h"
#include "network/net_state.h"
#include "path/path_internal.h"
#include "servo/servo_axis.h"
#include "vexolib.h"

namespace vexo {

namespace {

// Stop byte bit sent to every axis before its point stream is anchored.
constexpr uint8_t kStopForPath = 0x01;

// Offset in user units that puts coordinate start on the axis's anchored position.
float AxisOffset(const NetState& net, uint8_t addr, float scale, float start) {
    if (addr == 0) return 0.0f;
    return path::AxisOffset(servo::PathAnchor(net, addr), scale, start);
}

// Tops up the axes' point buffers and starts path mode: AddPathPoints on the state net and
// the planner.
int32_t StreamPath(NetState& net, Planner& planner) {
    const PathParams& p = planner.params;
    SegmentRing& ring = planner.ring;
    PathState& st = planner.run;

    if (!st.pathStarted) {
        if (ring.headIdx == ring.tailIdx) return -1;  // nothing queued
        // Points from offsets that were not anchored would land anywhere: retry next call.
        if (!StartPath(net, planner)) return -2;
        st.pathStarted = 1;
    }
    // Held: no traffic at all until the feedrate rises again.
    if (p.feedTick == 0.0f && st.velocity == 0.0f) return ring.tailIdx;

    // The point flag tells the servos the points come faster than 30 a second; a rate the
    // planner runs at 30 points a second is announced as such.
    const uint8_t flag = (p.pathRate == 60 || p.pathRate == 120) ? 1 : 0;
    while (!st.pathDone) {
        if (NoOp(net, p.xAddr) == 0) return -2;
        const int32_t waiting = servo::PointsWaiting(net, p.xAddr);
        if (waiting > p.bufThreshold || waiting > PathServoBuffer) {
            // Keep the other axes' status fresh while the X buffer is full.
            if (p.yAddr != 0 && NoOp(net, p.yAddr) == 0) return -2;
            if (p.zAddr != 0 && NoOp(net, p.zAddr) == 0) return -2;
            break;
        }

        int32_t xs[PathPointsPerBatch], ys[PathPointsPerBatch], zs[PathPointsPerBatch];
        int n = 0;
        while (n < PathPointsPerBatch) {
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
        bool sent = servo::AddPathPoints(net, p.xAddr, n, xs, flag) != 0;
        if (p.yAddr != 0) sent = servo::AddPathPoints(net, p.yAddr, n, ys, flag) != 0 && sent;
        if (p.zAddr != 0) sent = servo::AddPathPoints(net, p.zAddr, n, zs, flag) != 0 && sent;
        if (!sent) return -3;
        // Standing still (held, or no acceleration): more standing points can wait.
        if (st.velocity == 0.0f) break;
    }

    if (!servo::RunningPath(net, p.xAddr) && servo::StartPathMode(net, p.pathGroup) == 0)
        return -2;
    return st.pathDone ? -1 : ring.tailIdx;
}

}  // namespace

// The configured axes, X first; false when one of them is not a servo with a usable scale.
bool ConfiguredAxes(const NetState& net, const PathParams& p, Axes& axes) {
    axes.n = 0;
    if (p.xAddr == 0 || (p.zAddr != 0 && p.yAddr == 0)) return false;
    const struct {
        uint8_t addr;
        float scale;
    } all[3] = {{p.xAddr, p.xScale}, {p.yAddr, p.yScale}, {p.zAddr, p.zScale}};
    for (const auto& a : all) {
        if (a.addr == 0) continue;
        if (!servo::IsServo(net, a.addr) || a.scale == 0.0f || !std::isfinite(a.scale))
            return false;
        axes.addr[axes.n++] = a.addr;
    }
    return true;
}

bool AnchorAxes(NetState& net, const PathParams& p) {
    Axes axes;
    if (!ConfiguredAxes(net, p, axes)) return false;
    for (int i = 0; i < axes.n; ++i) {
        const uint8_t stop = servo::StopByte(net, axes.addr[i]) | kStopForPath;
        if (servo::StopMotor(net, axes.addr[i], stop) == 0) return false;
    }
    for (int i = 0; i < axes.n; ++i) servo::InitPath(net, axes.addr[i]);
    return true;
}

bool StartPath(NetState& net, Planner& planner) {
    const PathParams& p = planner.params;
    const SegmentRing& ring = planner.ring;
    PathState& st = planner.run;
    ResetGenerator(st, ring);

    if (!AnchorAxes(net, p)) return false;

    const PathVector& start = ring.segs[ring.tailIdx].start;
    st.xOffset = AxisOffset(net, p.xAddr, p.xScale, start.x);
    st.yOffset = AxisOffset(net, p.yAddr, p.yScale, start.y);
    st.zOffset = AxisOffset(net, p.zAddr, p.zScale, start.z);
    return true;
}

}  // namespace vexo

using namespace vexo;

extern "C" {

VEXO_API float InitPath(void) {
    Planner& planner = ThePlanner();
    return StartPath(Net(), planner) ? static_cast<float>(planner.ring.totalLength) : 0.0f;
}

VEXO_API int32_t AddPathPoints(void) { return StreamPath(Net(), ThePlanner()); }

}  // extern "C"
