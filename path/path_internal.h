// The coordinated path planner's state and internal operations: its settings, the segment
// ring that the host fills at its head while the generator empties it from its tail, and the
// generator's running state. The library keeps one planner, which only the exported
// functions reach; every internal function takes the state it works on.
#pragma once

#include <cstdint>

#include "network/net_state.h"
#include "path/geometry.h"
#include "path/point_counts.h"
#include "vexolib.h"

namespace vexo {

// The ring keeps one entry free, so that a full ring differs from an empty one.
inline constexpr int32_t kRingSize = PathQueueSize + 1;

// Path points per second and feed factors (user units per tick for one user unit per
// second: 1 / tick rate) at path rates 30, 60 and 120, from the servos' tick lengths. The
// planner computes in single precision, and these are the single-precision roundings it
// must use: 30.517578, 61.035156 and 122.07031 points per second, feed factors 0.032768,
// 0.016384 and 0.008192.
inline constexpr float TickRateOfTick(int tickUs) { return static_cast<float>(1e6 / tickUs); }
inline constexpr float FeedFactorOfTick(int tickUs) { return static_cast<float>(tickUs / 1e6); }
inline constexpr float kTickRate30 = TickRateOfTick(PathTickUs30);
inline constexpr float kTickRate60 = TickRateOfTick(PathTickUs60);
inline constexpr float kTickRate120 = TickRateOfTick(PathTickUs120);
inline constexpr float kFeedFactor30 = FeedFactorOfTick(PathTickUs30);
inline constexpr float kFeedFactor60 = FeedFactorOfTick(PathTickUs60);
inline constexpr float kFeedFactor120 = FeedFactorOfTick(PathTickUs120);

struct PathParams {
    float tanTolCos = 0.99863f;  // cosine of the largest angle between joined segments
    int32_t pathRate = 30;       // 30, 60 or 120 points per second
    // Axis servos; 0 for an absent Y or Z axis. X leads the group.
    uint8_t xAddr = 1;
    uint8_t yAddr = 2;
    uint8_t zAddr = 3;
    uint8_t pathGroup = kEveryModule;  // group address under which path mode starts
    int32_t bufThreshold = 0;    // X point count above which no batch is added
    // Encoder counts per user unit.
    float xScale = 0.0f;
    float yScale = 0.0f;
    float zScale = 0.0f;
    float minLength = 0.0f;      // shortest meaningful length: PathMinLengthCounts on the
                                 // coarsest axis
    // Speed profile, in user units per tick and per tick squared.
    float accelTick = 0.0f;
    float decelTick = 0.0f;
    float feedTick = 0.0f;
};

struct SegmentRing {
    Segment segs[kRingSize];
    PathVector startPoint;  // where the first segment after ClearSegList starts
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

struct Planner {
    PathParams params;
    SegmentRing ring;
    PathState run;
};

// The library's one planner, for the exported functions, and its three parts.
Planner& ThePlanner();
inline PathParams& PathSettings() { return ThePlanner().params; }
inline SegmentRing& PathRing() { return ThePlanner().ring; }
inline PathState& PathRun() { return ThePlanner().run; }

// Ring index arithmetic.
inline int32_t RingNext(int32_t idx) { return idx + 1 == kRingSize ? 0 : idx + 1; }
inline int32_t RingPrev(int32_t idx) { return idx == 0 ? kRingSize - 1 : idx - 1; }
void HeadInc(SegmentRing& ring);
// Index of the most recently added segment.
int32_t LastSegIndex(const SegmentRing& ring);
// True when one more segment would make the head meet the tail.
inline bool RingFull(const SegmentRing& ring) { return RingNext(ring.headIdx) == ring.tailIdx; }

// Points per second and feed factor for a path rate; any rate other than 60 and 120 counts
// as 30.
float TickRateOf(int32_t pathRate);
float FeedFactorOf(int32_t pathRate);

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

// One tick of the planner's generator: the axes' positions in counts.
int NextPathPoint(Planner& planner, int32_t* outX, int32_t* outY, int32_t* outZ);

// The configured axes' addresses, X first.
struct Axes {
    uint8_t addr[3];
    int n;
};
// False when an axis is not a servo with a usable scale, or Z is set without Y.
bool ConfiguredAxes(const NetState& net, const PathParams& p, Axes& axes);

// Stops every configured axis for a path and anchors its point stream at its position
// (ServoInitPath); false when an axis is not set up or a stop command fails.
bool AnchorAxes(NetState& net, const PathParams& p);

// Anchors the path at the axes' positions; false (with no point made) when an axis is not
// a configured servo or a stop command fails.
bool StartPath(NetState& net, Planner& planner);

}  // namespace vexo
