// The point generator: walks the queued segments one tick at a time under a trapezoidal
// speed profile and turns each position into encoder counts for the three axes; also the
// speed report and the prediction of a path's duration.
#include <cstdint>

#include "path/path_internal.h"
#include "vexolib.h"

namespace vexo {

void ResetGenerator(PathState& st, const SegmentRing& ring) {
    st.travelled = 0.0;
    st.segDist = 0.0;
    st.velocity = 0.0f;
    st.pathDone = 0;
    if (ring.tailIdx != ring.headIdx && ring.segs[ring.tailIdx].segType == SegTypeArc)
        MeasureArc(ring.segs[ring.tailIdx], st.frame);
}

namespace {

// New speed for one tick: brake when the rest of the queued path needs it, else approach
// the feedrate from below or above.
float NextSpeed(const PathParams& p, const SegmentRing& ring, const PathState& st) {
    float v = st.velocity;
    const double remaining = ring.totalLength - st.travelled;
    if (double(v) * v > 2.0 * p.decelTick * remaining) {
        // Never below one tick of deceleration, so that the end is always reached.
        v -= p.decelTick;
        if (v < p.decelTick) v = p.decelTick;
    } else if (v < p.feedTick) {
        // Speed up only while the faster speed still leaves room to brake after its step
        // (always from below one tick of deceleration, so that the path moves): the braking
        // test looks at the speed before a step, so a path too short to reach its feedrate
        // would otherwise begin braking late and end with a velocity step of many ticks of
        // deceleration in its last point.
        float faster = v + p.accelTick;
        if (faster > p.feedTick) faster = p.feedTick;
        if (v < p.decelTick || double(faster) * faster <= 2.0 * p.decelTick * (remaining - faster))
            v = faster;
    } else if (v > p.feedTick) {
        v -= p.decelTick;
        if (v < p.feedTick) v = p.feedTick;
    }
    return v;
}

}  // namespace

int GeneratorStep(const PathParams& p, const SegmentRing& ring, PathState& st, int32_t& tail,
                  int32_t out[3]) {
    if (st.pathDone) return -1;
    // Entries from the head on hold no queued segment.
    if (tail == ring.headIdx) return -1;

    st.velocity = NextSpeed(p, ring, st);
    const float v = st.velocity;

    // Advance, carrying the distance beyond a segment's end into the next one.
    int32_t last = tail;
    for (;;) {
        last = tail;
        const Segment& s = ring.segs[tail];
        if (st.segDist + v > s.length) {
            st.segDist -= s.length;
            tail = RingNext(tail);
            if (tail == ring.headIdx) {
                st.pathDone = 1;
                break;
            }
            if (ring.segs[tail].segType == SegTypeArc) MeasureArc(ring.segs[tail], st.frame);
            continue;
        }
        st.segDist += v;
        st.travelled += v;
        if (st.travelled > ring.totalLength) st.pathDone = 1;
        break;
    }

    if (out != nullptr) {
        PathVector pt;
        if (st.pathDone) {
            pt = ring.segs[last].end;
        } else {
            const Segment& s = ring.segs[tail];
            if (s.segType == SegTypeArc)
                ArcPoint(st.frame, s.radius, st.segDist, pt);
            else
                LineInterp(s, st.segDist, pt);
        }
        out[0] = ToCounts(pt.x, st.xOffset, p.xScale);
        out[1] = ToCounts(pt.y, st.yOffset, p.yScale);
        out[2] = ToCounts(pt.z, st.zOffset, p.zScale);
    }
    return st.pathDone;
}

int NextPathPoint(Planner& planner, int32_t* outX, int32_t* outY, int32_t* outZ) {
    SegmentRing& ring = planner.ring;
    int32_t pt[3];
    const int r = GeneratorStep(planner.params, ring, planner.run, ring.tailIdx, pt);
    if (r >= 0) {
        if (outX != nullptr) *outX = pt[0];
        if (outY != nullptr) *outY = pt[1];
        if (outZ != nullptr) *outZ = pt[2];
    }
    return r;
}

}  // namespace vexo

using namespace vexo;

extern "C" {

VEXO_API int32_t PathGetVelocity(void) {
    const Planner& planner = ThePlanner();
    const float feed = planner.params.feedTick;
    if (feed == 0.0f) return 0;
    return TruncToInt32(100.0 * planner.run.velocity / feed);
}

VEXO_API int32_t PathTime(void) {
    const Planner& planner = ThePlanner();
    const PathParams& p = planner.params;
    const SegmentRing& ring = planner.ring;
    const PathState& run = planner.run;
    if (p.pathRate == 0) return 0;
    // Without a positive feedrate and acceleration the path never gets under way.
    if (!(p.feedTick > 0.0f) || !(p.accelTick > 0.0f)) return 0;

    // Time a copy of the generator: the whole queued path before it starts, what remains of
    // it while it is being streamed.
    PathState st = run;
    int32_t tail = ring.tailIdx;
    if (run.pathStarted) {
        if (run.pathDone) return 0;
    } else {
        if (ring.headIdx == ring.tailIdx) return 0;
        ResetGenerator(st, ring);
    }

    // One tick per point. Past the longest duration the result can express the count stops,
    // so that a crawl of a huge path still ends.
    const double tick = TickRateOf(p.pathRate);
    const double maxTicks = (double(INT32_MAX) - 0.5) * tick / 1000.0;
    double count = 0.0;
    for (;;) {
        const int r = GeneratorStep(p, ring, st, tail, nullptr);
        if (r < 0) break;
        count += 1.0;
        if (r == 1) break;
        if (count > maxTicks) return INT32_MAX;
    }
    return TruncToInt32(count * 1000.0 / tick + 0.5);
}

}  // extern "C"
