// The coordinated path planner's state and internal operations: its settings, the segment
// ring that the host fills at its head while the generator empties it from its tail, and the
// generator's running state. One instance of each lives in the library.
#pragma once

#include <cstdint>

#include "path/geometry.h"
#include "path/point_counts.h"

namespace vexo {

inline constexpr int32_t kRingSize = 2000;

// Tick rates in path points per second for path rates 30, 60 and 120.
inline constexpr float kTickRate30 = 30.517578f;
inline constexpr float kTickRate60 = 61.035156f;
inline constexpr float kTickRate120 = 122.07031f;

struct PathParams {
    float tanTolCos = 0.99863f;  // cosine of the largest angle between joined segments
    int32_t pathRate = 30;       // 30, 60 or 120 points per second
    // Axis servos; 0 for an absent Y or Z axis. X leads the group.
    uint8_t xAddr = 1;
    uint8_t yAddr = 2;
    uint8_t zAddr = 3;
    uint8_t pathGroup = 0xFF;    // group address under which path mode starts
    int32_t bufThreshold = 0;    // X point count above which no batch is added
    // Encoder counts per user unit.
    float xScale = 0.0f;
    float yScale = 0.0f;
    float zScale = 0.0f;
    float minLength = 0.0f;      // shortest meaningful length: 40 counts on the coarsest axis
    // Speed profile, in user units per tick and per tick squared.
    float accelTick = 0.0f;
    float decelTick = 0.0f;
    float feedTick = 0.0f;
};

struct SegmentRing {
    Segment segs[kRingSize];
    int32_t headIdx = 0;   // entry the next added segment occupies
    int32_t tailIdx = 0;   // segment in work
    uint8_t havePrev = 0;  // a segment was added since the path was cleared
    // Sum of the lengths queued since the path was cleared. Double, so that a path of many
    // hours still brakes where it should.
    double totalLength = 0.0;
};

struct PathState {
    ArcFrame frame;          // of the arc in work
    // Distances covered since the start of the path and of the segment in work, in double:
    // they grow by one tick's travel at a time for as long as the path runs.
    double travelled = 0.0;
    double segDist = 0.0;
    float velocity = 0.0f;   // user units per tick
    int32_t pathDone = 0;    // the end of the path was reached
    // Places the path's start point on the axes' positions at the start.
    float xOffset = 0.0f;
    float yOffset = 0.0f;
    float zOffset = 0.0f;
    uint8_t pathStarted = 0; // the streamer anchored the path
};

// The library's one planner.
PathParams& PathSettings();
SegmentRing& PathRing();
PathState& PathRun();

// Ring index arithmetic.
inline int32_t RingNext(int32_t idx) { return idx + 1 == kRingSize ? 0 : idx + 1; }
inline int32_t RingPrev(int32_t idx) { return idx == 0 ? kRingSize - 1 : idx - 1; }
void HeadInc(SegmentRing& ring);
void HeadDec(SegmentRing& ring);
void TailInc(SegmentRing& ring);
// Index of the most recently added segment.
int32_t LastSegIndex(const SegmentRing& ring);

// Points per second for a path rate; any rate other than 60 and 120 counts as 30.
float TickRateOf(int32_t pathRate);

// Truncates toward zero, saturating at the ends of the 32-bit range; NaN gives the lowest
// value.
using path::TruncToInt32;
using path::ToCounts;

// Puts the generator at the start of the segment in work: nothing travelled, standing
// still, and the frame of that segment when it is an arc.
void ResetGenerator(PathState& st, const SegmentRing& ring);

// One tick of the generator on explicit state; tail is the index of the segment in work.
// Returns 0 with the point in out, 1 with the path's last point, or -1 (nothing written)
// when the path is complete or nothing is queued. With out null only the motion advances.
int GeneratorStep(const PathParams& p, const SegmentRing& ring, PathState& st, int32_t& tail,
                  int32_t out[3]);

// One tick of the library's generator: the axes' positions in counts.
int NextPathPoint(int32_t* outX, int32_t* outY, int32_t* outZ);

// Anchors the path at the axes' positions; false (with no point made) when an axis is not
// a configured servo or a stop command fails.
bool StartPath();

}  // namespace vexo
