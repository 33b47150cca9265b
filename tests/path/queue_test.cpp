// The segment queue and the path settings that need no network: joining, tangent and arc
// checks, the ring's capacity and wrap-around, feedrate and tolerance conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "path/path_internal.h"
#include "vexolib.h"

namespace vexo {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// What a refused segment must leave as it was.
struct QueueSnapshot {
    int32_t head;
    double total;
    uint8_t havePrev;
    int32_t count;
};

QueueSnapshot Snap() {
    const SegmentRing& r = PathRing();
    return {r.headIdx, r.totalLength, r.havePrev, SegmentsInBuffer()};
}

void ExpectUnchanged(const QueueSnapshot& before) {
    const QueueSnapshot now = Snap();
    EXPECT_EQ(now.head, before.head);
    EXPECT_EQ(now.total, before.total);
    EXPECT_EQ(now.havePrev, before.havePrev);
    EXPECT_EQ(now.count, before.count);
}

// Every test starts from the planner as the library loads it, also when the tests share a
// process.
class SegmentQueue : public ::testing::Test {
protected:
    void SetUp() override {
        PathSettings() = PathParams{};
        PathRing() = SegmentRing{};
        PathRun() = PathState{};
    }
};

class PathSetting : public SegmentQueue {};

TEST_F(SegmentQueue, LinesJoinEndToStartAndSumTheirLengths) {
    ClearSegList(1, 2, 3);
    EXPECT_EQ(AddLineSeg(4, 6, 3), 0);
    EXPECT_EQ(AddLineSeg(4, 6, 4), -1);  // a right angle breaks the 3 degree tolerance
    EXPECT_EQ(AddLineSeg(7, 10, 3), 1);
    const SegmentRing& r = PathRing();
    EXPECT_FLOAT_EQ(r.segs[0].start.x, 1);
    EXPECT_FLOAT_EQ(r.segs[0].start.y, 2);
    EXPECT_FLOAT_EQ(r.segs[1].start.x, 4);
    EXPECT_FLOAT_EQ(r.segs[1].start.y, 6);
    EXPECT_FLOAT_EQ(r.segs[1].length, 5);
    EXPECT_EQ(r.totalLength, 10.0);
    EXPECT_EQ(SegmentsInBuffer(), 2);
}

TEST_F(SegmentQueue, TangentBreaksAreRefused) {
    ClearSegList(0, 0, 0);
    EXPECT_EQ(AddLineSeg(10, 0, 0), 0);
    QueueSnapshot before = Snap();
    EXPECT_EQ(AddLineSeg(10, 10, 0), -1);
    ExpectUnchanged(before);
    // 2 degrees passes a 3 degree tolerance, 4 degrees does not.
    const double a2 = 2 * 3.141592653589793 / 180, a4 = 4 * 3.141592653589793 / 180;
    EXPECT_EQ(AddLineSeg(10 + 10 * std::cos(a4), 10 * std::sin(a4), 0), -1);
    EXPECT_EQ(AddLineSeg(10 + 10 * std::cos(a2), 10 * std::sin(a2), 0), 1);

    // A wider tolerance lets the corner through.
    ClearSegList(0, 0, 0);
    SetTangentTolerance(91);
    EXPECT_EQ(AddLineSeg(10, 0, 0), 0);
    EXPECT_EQ(AddLineSeg(10, 10, 0), 1);
}

TEST_F(SegmentQueue, ShortLinesJoinAtAnyAngle) {
    PathSettings().minLength = 1.0f;
    ClearSegList(0, 0, 0);
    EXPECT_EQ(AddLineSeg(10, 0, 0), 0);
    EXPECT_EQ(AddLineSeg(10, 0.5f, 0), 1);   // shorter than the minimum: no test
    EXPECT_EQ(AddLineSeg(10, 10.5f, 0), 2);  // follows a line without a usable tangent
    EXPECT_EQ(AddLineSeg(20, 10.5f, 0), -1);
    EXPECT_EQ(AddLineSeg(10, 10.5f, 0), 3);  // a zero-length line is accepted
    EXPECT_FLOAT_EQ(PathRing().segs[3].length, 0.0f);
}

TEST_F(SegmentQueue, ArcsAreCheckedForConsistency) {
    // Each arc follows a line along +y that ends on (10, 0, 0), the arcs' start point.
    struct Case {
        const char* what;
        float x, y, cx, cy, nx, ny, nz;
        int32_t expected;
    } cases[] = {
        {"normal too short", 0, 10, 0, 0, 0, 0, 0.4f, -3},
        {"normal just long enough", 0, 10, 0, 0, 0, 0, 0.5f, 1},
        {"radii differ", 0, 10.5f, 0, 0, 0, 0, 1, -3},
        {"normal not perpendicular to the end radius", 0, 10, 0, 0, 0, 0.1f, 1, -3},
        {"normal not perpendicular to the start radius", 0, 10, 0, 0, 0.1f, 0, 1, -3},
        {"end radius below the minimum", 10, 0, 10, 0.05f, 0, 0, 1, -3},
        {"clockwise: starts against the line", 0, -10, 0, 0, 0, 0, -1, -1},
        {"counter-clockwise: starts along the line", 0, -10, 0, 0, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PathSettings().minLength = 0.1f;
        ClearSegList(10, -10, 0);
        ASSERT_EQ(AddLineSeg(10, 0, 0), 0);
        const QueueSnapshot before = Snap();
        const int32_t r = AddArcSeg(c.x, c.y, 0, c.cx, c.cy, 0, c.nx, c.ny, c.nz);
        EXPECT_EQ(r, c.expected);
        if (r < 0) ExpectUnchanged(before);
    }
    // The accepted short normal is stored at unit length.
    ClearSegList(10, -10, 0);
    AddLineSeg(10, 0, 0);
    ASSERT_EQ(AddArcSeg(0, 10, 0, 0, 0, 0, 0, 0, 0.5f), 1);
    EXPECT_FLOAT_EQ(PathRing().segs[1].normal.z, 1.0f);
    EXPECT_NEAR(PathRing().segs[1].length, 3.14159265 * 5, 1e-4);
}

TEST_F(SegmentQueue, ArcTangentFollowsThePreviousSegment) {
    ClearSegList(0, -10, 0);
    ASSERT_EQ(AddLineSeg(10, -10, 0), 0);
    // From (10, -10) round (10, 0) counter-clockwise: starts along +x, tangent to the line.
    EXPECT_EQ(AddArcSeg(20, 0, 0, 10, 0, 0, 0, 0, 1), 1);
    EXPECT_NEAR(PathRing().segs[1].length, 3.14159265 * 10 / 2, 1e-4);
    // Clockwise about -z from the same point would start along -x.
    EXPECT_EQ(AddArcSeg(0, 0, 0, 10, 0, 0, 0, 0, -1), -1);
    // Continuing the turn, then a line along the end tangent (-x at (10, 10)).
    EXPECT_EQ(AddArcSeg(10, 10, 0, 10, 0, 0, 0, 0, 2), 2);
    const Segment& arc = PathRing().segs[2];
    EXPECT_FLOAT_EQ(arc.normal.z, 1.0f);
    EXPECT_FLOAT_EQ(arc.radius, 10.0f);
    EXPECT_EQ(AddLineSeg(10, 20, 0), -1);
    EXPECT_EQ(AddLineSeg(0, 10, 0), 3);
    EXPECT_NEAR(PathRing().totalLength, 20 + 3.14159265 * 10, 1e-3);
}

TEST_F(SegmentQueue, NonFiniteCoordinatesAreRefused) {
    ClearSegList(0, 0, 0);
    ASSERT_EQ(AddLineSeg(10, 0, 0), 0);
    const QueueSnapshot before = Snap();
    EXPECT_EQ(AddLineSeg(kNaN, 0, 0), -3);
    EXPECT_EQ(AddLineSeg(20, kInf, 0), -3);
    EXPECT_EQ(AddLineSeg(20, 0, -kInf), -3);
    EXPECT_EQ(AddArcSeg(20, 0, 0, 15, kNaN, 0, 0, 0, 1), -3);
    EXPECT_EQ(AddArcSeg(20, 0, 0, 15, 0, 0, 0, 0, kInf), -3);
    EXPECT_EQ(AddArcSeg(kInf, 0, 0, 15, 0, 0, 0, 0, 1), -3);
    ExpectUnchanged(before);
    EXPECT_EQ(AddLineSeg(20, 0, 0), 1);
    EXPECT_FLOAT_EQ(PathRing().segs[1].start.x, 10);

    // Finite, but too far apart for their distance to be a number.
    EXPECT_EQ(AddLineSeg(3e38f, 0, 0), 2);
    const QueueSnapshot far = Snap();
    EXPECT_EQ(AddLineSeg(-3e38f, 0, 0), -3);
    EXPECT_EQ(AddArcSeg(3e38f, 0, 0, -3e38f, 0, 0, 0, 0, 1), -3);
    ExpectUnchanged(far);

    // A start point that is not a number leaves the queue as it was.
    ClearSegList(kNaN, 0, 0);
    ClearSegList(0, kInf, 0);
    EXPECT_EQ(SegmentsInBuffer(), 3);
    EXPECT_FLOAT_EQ(PathRing().segs[0].start.x, 0);

    // A full turn whose length overflows.
    ClearSegList(1e38f, 0, 0);
    EXPECT_EQ(AddArcSeg(1e38f, 0, 0, 0, 0, 0, 0, 0, 1), -3);
    EXPECT_EQ(AddArcSeg(-1e38f, 0, 0, 0, 0, 0, 0, 0, 1), 0);  // half a turn is fine
}

TEST_F(SegmentQueue, FullRingRefusesWhateverTheGeometry) {
    ClearSegList(0, 0, 0);
    for (int i = 1; i <= kRingSize - 1; ++i) ASSERT_EQ(AddLineSeg(float(i), 0, 0), i - 1);
    EXPECT_EQ(SegmentsInBuffer(), kRingSize - 1);
    const QueueSnapshot before = Snap();
    EXPECT_EQ(AddLineSeg(2000, 0, 0), -2);
    EXPECT_EQ(AddLineSeg(1999, 50, 0), -2);
    EXPECT_EQ(AddArcSeg(1999, 0, 0, 1000, 0, 0, 0, 0, 0), -2);
    ExpectUnchanged(before);

    // Finishing segments (the generator moving the tail on) makes room; the head wraps to
    // entry 0 and joins on.
    PathRing().tailIdx = 2;
    EXPECT_EQ(AddLineSeg(2000, 0, 0), 1999);
    EXPECT_EQ(AddLineSeg(2001, 0, 0), 0);
    EXPECT_EQ(AddLineSeg(2002, 0, 0), -2);
    EXPECT_FLOAT_EQ(PathRing().segs[0].start.x, 2000);
    EXPECT_EQ(SegmentsInBuffer(), kRingSize - 1);
}

TEST_F(SegmentQueue, CountsAcrossTheWrap) {
    struct Case {
        int32_t head, tail, count;
    } cases[] = {{5, 1999, 6}, {1999, 5, 1994}, {0, 0, 0}, {1234, 1234, 0}, {0, 1999, 1}};
    for (const Case& c : cases) {
        PathRing().headIdx = c.head;
        PathRing().tailIdx = c.tail;
        EXPECT_EQ(SegmentsInBuffer(), c.count) << c.head << " " << c.tail;
    }
}

TEST_F(SegmentQueue, ClearingEndsThePath) {
    ClearSegList(0, 0, 0);
    AddLineSeg(10, 0, 0);
    PathRing().tailIdx = 1;
    PathRun().pathStarted = 1;
    ClearSegList(5, 6, 7);
    EXPECT_EQ(PathRun().pathStarted, 0);
    EXPECT_EQ(SegmentsInBuffer(), 0);
    EXPECT_EQ(PathRing().totalLength, 0.0);
    EXPECT_EQ(AddLineSeg(5, 16, 7), 0);
    EXPECT_FLOAT_EQ(PathRing().segs[0].start.x, 5);
    EXPECT_FLOAT_EQ(PathRing().segs[0].length, 10);
}

TEST_F(PathSetting, FeedrateFollowsThePathRate) {
    struct Case {
        int32_t rate;
        float factor;
    } cases[] = {{30, 0.032768f}, {60, 0.016384f}, {120, 0.008192f}, {45, 0.032768f}};
    for (const Case& c : cases) {
        PathSettings().pathRate = c.rate;
        SetFeedrate(100);
        EXPECT_FLOAT_EQ(PathSettings().feedTick, 100 * c.factor) << c.rate;
    }
    // Not a speed: the feedrate stays as it was.
    for (float bad : {kNaN, kInf, -kInf, -5.0f}) {
        SetFeedrate(bad);
        EXPECT_FLOAT_EQ(PathSettings().feedTick, 100 * 0.032768f);
    }
    SetFeedrate(0);
    EXPECT_EQ(PathSettings().feedTick, 0.0f);
}

TEST_F(PathSetting, TangentToleranceIsKeptAsACosine) {
    EXPECT_NEAR(PathSettings().tanTolCos, 0.99863f, 1e-6);
    SetTangentTolerance(10);
    EXPECT_NEAR(PathSettings().tanTolCos, std::cos(10 * 0.017453), 1e-6);
    SetTangentTolerance(kNaN);
    SetTangentTolerance(kInf);
    EXPECT_NEAR(PathSettings().tanTolCos, std::cos(10 * 0.017453), 1e-6);
    SetTangentTolerance(3);
    EXPECT_NEAR(PathSettings().tanTolCos, 0.99863f, 1e-5);
}

}  // namespace
}  // namespace vexo
