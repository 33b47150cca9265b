// The segment queue: a ring holding up to PathQueueSize segments, which the host fills at
// its head with lines and arcs, checked for tangent continuity and arc consistency, while
// the generator empties it from its tail. Consecutive segments are joined end to start.
#include <cmath>

#include "path/path_internal.h"
#include "vexolib.h"

namespace vexo {

namespace {

// Normals shorter than this before normalising do not define an arc's plane.
constexpr float kMinNormalLength = 0.5f;
// Largest cosine between the normal and a radius: the radii must lie in the arc's plane.
constexpr float kPlaneTolerance = 0.001f;

bool Finite(float a, float b, float c) {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c);
}

// Where a new segment starts: the end of the last one, or the path's start point.
PathVector NextStart(const SegmentRing& ring) {
    return ring.havePrev ? ring.segs[LastSegIndex(ring)].end : ring.startPoint;
}

// A segment of `type` from where the next one starts to `end`, made from the head entry
// (whose other fields it keeps until they are set).
Segment NewSegment(const SegmentRing& ring, int32_t type, const PathVector& end) {
    Segment s = ring.segs[ring.headIdx];
    s.segType = type;
    s.end = end;
    s.start = NextStart(ring);
    return s;
}

// Puts a checked segment at the head; returns its index.
int32_t Append(SegmentRing& ring, const Segment& s) {
    ring.segs[ring.headIdx] = s;
    ring.totalLength += s.length;
    HeadInc(ring);
    ring.havePrev = 1;
    return LastSegIndex(ring);
}

// ClearSegList on the planner.
void ClearSegments(Planner& planner, float x, float y, float z) {
    // A start point that is not a number would poison every point of the path.
    if (!Finite(x, y, z)) return;
    SegmentRing& ring = planner.ring;
    ring.havePrev = 0;
    ring.headIdx = 0;
    ring.tailIdx = 0;
    ring.totalLength = 0.0;
    ring.startPoint = {x, y, z};
    planner.run.pathStarted = 0;
}

// AddLineSeg on the planner.
int32_t AddLine(Planner& planner, float x, float y, float z) {
    if (!Finite(x, y, z)) return -3;
    SegmentRing& ring = planner.ring;
    if (RingFull(ring)) return -2;
    const PathParams& p = planner.params;

    Segment s = NewSegment(ring, SegTypeLine, {x, y, z});
    PathVector dir{s.end.x - s.start.x, s.end.y - s.start.y, s.end.z - s.start.z};
    s.length = VecNormalize(dir, dir);
    // Coordinates so far apart that the length overflows cannot be walked along.
    if (!std::isfinite(s.length)) return -3;

    // Lines too short to have a meaningful direction join at any angle.
    if (s.length > p.minLength && ring.havePrev) {
        PathVector prevDir;
        if (SegTangent(ring.segs[LastSegIndex(ring)], prevDir, TanAtEnd, p.minLength) == 0 &&
            VecDot(dir, prevDir) < p.tanTolCos)
            return -1;
    }
    return Append(ring, s);
}

// AddArcSeg on the planner.
int32_t AddArc(Planner& planner, float x, float y, float z, float cx, float cy, float cz,
               float nx, float ny, float nz) {
    if (!Finite(x, y, z) || !Finite(cx, cy, cz) || !Finite(nx, ny, nz)) return -3;
    SegmentRing& ring = planner.ring;
    if (RingFull(ring)) return -2;
    const PathParams& p = planner.params;

    Segment s = NewSegment(ring, SegTypeArc, {x, y, z});
    s.center = {cx, cy, cz};
    s.normal = {nx, ny, nz};
    if (VecNormalize(s.normal, s.normal) < kMinNormalLength) return -3;
    PathVector r{s.end.x - s.center.x, s.end.y - s.center.y, s.end.z - s.center.z};
    s.radius = VecNormalize(r, r);
    if (!std::isfinite(s.radius) || s.radius < p.minLength) return -3;
    if (std::fabs(VecDot(s.normal, r)) > kPlaneTolerance) return -3;
    PathVector q{s.start.x - s.center.x, s.start.y - s.center.y, s.start.z - s.center.z};
    const float startRadius = VecNormalize(q, q);
    if (!std::isfinite(startRadius) || std::fabs(s.radius - startRadius) > p.minLength)
        return -3;
    if (std::fabs(VecDot(s.normal, q)) > kPlaneTolerance) return -3;

    if (ring.havePrev) {
        PathVector arcDir, prevDir;
        if (SegTangent(s, arcDir, TanAtStart, p.minLength) == 0 &&
            SegTangent(ring.segs[LastSegIndex(ring)], prevDir, TanAtEnd, p.minLength) == 0 &&
            VecDot(arcDir, prevDir) < p.tanTolCos)
            return -1;
    }

    ArcFrame scratch;
    ArcFrameSetup(s, scratch);
    if (!std::isfinite(s.length)) return -3;
    return Append(ring, s);
}

}  // namespace

void HeadInc(SegmentRing& ring) { ring.headIdx = RingNext(ring.headIdx); }
int32_t LastSegIndex(const SegmentRing& ring) { return RingPrev(ring.headIdx); }

}  // namespace vexo

using namespace vexo;

extern "C" {

VEXO_API void ClearSegList(float x, float y, float z) { ClearSegments(ThePlanner(), x, y, z); }

VEXO_API int32_t AddLineSeg(float x, float y, float z) { return AddLine(ThePlanner(), x, y, z); }

VEXO_API int32_t AddArcSeg(float x, float y, float z, float cx, float cy, float cz, float nx,
                           float ny, float nz) {
    return AddArc(ThePlanner(), x, y, z, cx, cy, cz, nx, ny, nz);
}

VEXO_API int32_t SegmentsInBuffer(void) {
    const SegmentRing& ring = ThePlanner().ring;
    const int32_t n = ring.headIdx - ring.tailIdx;
    return n >= 0 ? n : n + kRingSize;
}

}  // extern "C"
