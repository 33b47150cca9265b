// The point generator on its own: the trapezoidal profile, segment crossings, counts,
// arcs, feedrate changes, the duration prediction and long paths.
#include <algorithm>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "path/path_internal.h"
#include "vexolib.h"

namespace vexo {
namespace {

using Point = std::array<int32_t, 3>;

// Speeds in user units per tick, one scale for every axis, offsets 0.
void Profile(float feed, float accel, float decel, float scale = 1.0f) {
    PathParams& p = PathSettings();
    p.feedTick = feed;
    p.accelTick = accel;
    p.decelTick = decel;
    p.xScale = p.yScale = p.zScale = scale;
}

// Puts the generator at the start of the queued path, as anchoring does.
void Begin() { ResetGenerator(PathRun(), PathRing()); }

// Runs the generator to the end of the path; the last call must return 1.
std::vector<Point> RunToEnd(size_t limit = 10'000'000) {
    std::vector<Point> pts;
    for (;;) {
        Point pt{};
        const int r = NextPathPoint(vexo::ThePlanner(), &pt[0], &pt[1], &pt[2]);
        EXPECT_GE(r, 0);
        if (r < 0) break;
        pts.push_back(pt);
        if (r == 1 || pts.size() >= limit) break;
    }
    return pts;
}

std::vector<int32_t> Xs(const std::vector<Point>& pts) {
    std::vector<int32_t> xs;
    for (const Point& p : pts) xs.push_back(p[0]);
    return xs;
}

double Dist(const Point& a, const Point& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Largest distance between consecutive points, in counts.
double LargestStep(const std::vector<Point>& pts) {
    double most = 0;
    for (size_t i = 1; i < pts.size(); ++i) most = std::max(most, Dist(pts[i - 1], pts[i]));
    return most;
}

// Every test starts from the planner as the library loads it, also when the tests share a
// process.
class Generator : public ::testing::Test {
protected:
    void SetUp() override {
        PathSettings() = PathParams{};
        PathRing() = SegmentRing{};
        PathRun() = PathState{};
    }
};

class PathDuration : public Generator {};
class LongPath : public Generator {};

TEST_F(Generator, HundredUnitLineUnderTheTrapezoid) {
    Profile(5, 1, 1);
    ClearSegList(0, 0, 0);
    ASSERT_EQ(AddLineSeg(100, 0, 0), 0);
    Begin();
    EXPECT_EQ(PathTime(), 819);  // 25 ticks at 30.517578 per second

    const std::vector<int32_t> expected = {1,  3,  6,  10, 15, 20, 25, 30, 35, 40, 45, 50, 55,
                                           60, 65, 70, 75, 80, 85, 90, 94, 97, 99, 100, 100};
    std::vector<int32_t> xs;
    for (size_t i = 0; i < expected.size(); ++i) {
        int32_t x = -7, y = -7, z = -7;
        const int r = NextPathPoint(vexo::ThePlanner(), &x, &y, &z);
        EXPECT_EQ(r, i + 1 == expected.size() ? 1 : 0) << "point " << i + 1;
        EXPECT_EQ(y, 0);
        EXPECT_EQ(z, 0);
        xs.push_back(x);
    }
    EXPECT_EQ(xs, expected);

    int32_t x = -7, y = -7, z = -7;
    EXPECT_EQ(NextPathPoint(vexo::ThePlanner(), &x, &y, &z), -1);
    EXPECT_EQ(x, -7);
    EXPECT_EQ(y, -7);
    EXPECT_EQ(z, -7);
}

TEST_F(Generator, PathsTooShortForTheirFeedEndWithoutAVelocityStep) {
    // Lines too short to reach the feedrate: the speed rises and falls by at most one tick
    // of acceleration per point (a count each way for the truncation of the points), also
    // into the last point, whatever the length.
    Profile(50, 1, 1);
    for (int length : {3, 17, 30, 101, 400, 997}) {
        PathRun() = PathState{};
        ClearSegList(0, 0, 0);
        ASSERT_EQ(AddLineSeg(static_cast<float>(length), 0, 0), 0);
        Begin();
        int32_t last = 0, step = 0, most = 0, x = 0, y = 0, z = 0;
        int r = 0;
        while ((r = NextPathPoint(vexo::ThePlanner(), &x, &y, &z)) >= 0) {
            most = std::max(most, std::abs((x - last) - step));
            step = x - last;
            last = x;
            if (r == 1) break;
        }
        EXPECT_EQ(last, length) << length;
        EXPECT_LE(most, 3) << "line of " << length << ": the speed jumps by " << most;
    }
}

TEST_F(Generator, DistanceCarriesAcrossASegmentEnd) {
    Profile(3, 3, 3);
    ClearSegList(0, 0, 0);
    AddLineSeg(10, 0, 0);
    AddLineSeg(20, 0, 0);
    Begin();
    const std::vector<Point> pts = RunToEnd();
    EXPECT_EQ(Xs(pts), (std::vector<int32_t>{3, 6, 9, 12, 15, 18, 20}));
    EXPECT_EQ(PathRing().tailIdx, 2);  // the queue ran out before the length did
    EXPECT_EQ(PathRun().pathDone, 1);
}

TEST_F(Generator, CrossesSeveralShortSegmentsInOneTick) {
    Profile(3, 3, 3);
    ClearSegList(0, 0, 0);
    AddLineSeg(10, 0, 0);
    for (int i = 1; i <= 4; ++i) AddLineSeg(10 + 0.5f * i, 0, 0);  // four half-unit steps
    AddLineSeg(22, 0, 0);
    Begin();
    EXPECT_EQ(Xs(RunToEnd()), (std::vector<int32_t>{3, 6, 9, 12, 15, 18, 21, 22}));
}

TEST_F(Generator, CountsTruncateTowardZeroAndSaturate) {
    struct Case {
        float coord, offset, scale;
        int32_t counts;
    } cases[] = {
        {-0.5f, 0, 1, 0},
        {1.99f, 0, 1, 1},
        {-1.99f, 0, 1, -1},
        {2, 0.5f, 10, 25},
        {-2, 0.5f, -10, 15},
        {1e10f, 0, 1, std::numeric_limits<int32_t>::max()},
        {-1e10f, 0, 1, std::numeric_limits<int32_t>::min()},
        {std::numeric_limits<float>::infinity(), 0, 1, std::numeric_limits<int32_t>::max()},
        {std::numeric_limits<float>::quiet_NaN(), 0, 1, std::numeric_limits<int32_t>::min()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToCounts(c.coord, c.offset, c.scale), c.counts) << c.coord << " " << c.scale;

    // Through the generator: a point at -0.5 leaves as 0.
    Profile(0.5f, 0.5f, 0.5f);
    ClearSegList(0, 0, 0);
    AddLineSeg(-1, 0, 0);
    Begin();
    EXPECT_EQ(Xs(RunToEnd()), (std::vector<int32_t>{0, -1, -1}));
}

TEST_F(Generator, FullCircleStaysOnTheCircleAndEndsAtItsStart) {
    Profile(0.5f, 0.05f, 0.05f, 1000);
    ClearSegList(10, 0, 0);
    ASSERT_EQ(AddArcSeg(10, 0, 0, 0, 0, 0, 0, 0, 1), 0);
    Begin();
    const std::vector<Point> pts = RunToEnd();
    ASSERT_GT(pts.size(), 100u);
    EXPECT_GT(pts[1][1], 0);  // counter-clockwise about +z
    for (const Point& p : pts) EXPECT_NEAR(std::hypot(p[0], p[1]), 10000, 2);
    EXPECT_EQ(pts.back(), (Point{10000, 0, 0}));
    EXPECT_LE(LargestStep(pts), 0.5 * 1000 + 2);
}

TEST_F(Generator, LinesAndArcsInATiltedPlaneJoinWithoutJumps) {
    // A rounded corner in the plane x = z: along +y, a quarter turn, back along the plane.
    Profile(0.2f, 0.02f, 0.02f, 100);
    const float s = std::sqrt(0.5f);
    ClearSegList(0, 0, 0);
    ASSERT_EQ(AddLineSeg(0, 10, 0), 0);
    ASSERT_EQ(AddArcSeg(5 * s, 10 + 5, 5 * s, 5 * s, 10, 5 * s, s, 0, -s), 1);
    ASSERT_EQ(AddLineSeg(20 * s, 15, 20 * s), 2);
    Begin();
    const std::vector<Point> pts = RunToEnd();
    EXPECT_LE(LargestStep(pts), 0.2 * 100 + 2);
    EXPECT_EQ(pts.back(), (Point{ToCounts(20 * s, 0, 100), 1500, ToCounts(20 * s, 0, 100)}));
    for (const Point& p : pts) EXPECT_NEAR(p[0], p[2], 1);  // never leaves the plane
}

TEST_F(Generator, NothingQueuedMakesNoPoint) {
    Profile(5, 1, 1);
    ClearSegList(3, 4, 5);
    Begin();
    int32_t x = -7;
    EXPECT_EQ(NextPathPoint(vexo::ThePlanner(), &x, nullptr, nullptr), -1);
    EXPECT_EQ(x, -7);
    EXPECT_EQ(PathRun().pathDone, 0);
    EXPECT_EQ(PathTime(), 0);
}

TEST_F(Generator, FollowsFeedrateChangesAndHolds) {
    Profile(5, 1, 1);
    ClearSegList(0, 0, 0);
    AddLineSeg(1000, 0, 0);
    Begin();
    for (int i = 0; i < 10; ++i) NextPathPoint(vexo::ThePlanner(), nullptr, nullptr, nullptr);
    EXPECT_EQ(PathGetVelocity(), 100);

    PathSettings().feedTick = 2.5f;  // lowered: slows by one tick of deceleration at a time
    std::vector<int32_t> shares;
    for (int i = 0; i < 4; ++i) {
        NextPathPoint(vexo::ThePlanner(), nullptr, nullptr, nullptr);
        shares.push_back(PathGetVelocity());
    }
    EXPECT_EQ(shares, (std::vector<int32_t>{160, 120, 100, 100}));

    PathSettings().feedTick = 0;
    EXPECT_EQ(PathGetVelocity(), 0);
    Point before{}, pt{};
    for (int i = 0; i < 5; ++i) NextPathPoint(vexo::ThePlanner(), &before[0], &before[1], &before[2]);
    EXPECT_EQ(PathRun().velocity, 0.0f);
    NextPathPoint(vexo::ThePlanner(), &pt[0], &pt[1], &pt[2]);
    EXPECT_EQ(pt, before);  // standing still

    PathSettings().feedTick = 5;  // resumes
    NextPathPoint(vexo::ThePlanner(), &pt[0], &pt[1], &pt[2]);
    EXPECT_EQ(pt[0], before[0] + 1);
}

TEST_F(PathDuration, TimesAPathWithoutDisturbingIt) {
    Profile(5, 1, 1);
    ClearSegList(0, 0, 0);
    AddLineSeg(100, 0, 0);
    PathSettings().pathRate = 60;
    EXPECT_EQ(PathTime(), 410);  // 25 ticks at 61.035156 per second
    PathSettings().pathRate = 120;
    EXPECT_EQ(PathTime(), 205);
    PathSettings().pathRate = 0;
    EXPECT_EQ(PathTime(), 0);
    PathSettings().pathRate = 30;

    // While the path streams: the time of what remains, and the run goes on unchanged.
    Begin();
    PathRun().pathStarted = 1;
    std::vector<int32_t> xs;
    for (int i = 0; i < 10; ++i) {
        int32_t x;
        NextPathPoint(vexo::ThePlanner(), &x, nullptr, nullptr);
        xs.push_back(x);
    }
    const PathState saved = PathRun();
    EXPECT_EQ(PathTime(), 492);  // 15 ticks remain
    EXPECT_EQ(PathRing().tailIdx, 0);
    EXPECT_EQ(PathRun().travelled, saved.travelled);
    EXPECT_EQ(PathRun().velocity, saved.velocity);
    EXPECT_EQ(PathRun().pathDone, 0);
    for (int32_t x : Xs(RunToEnd())) xs.push_back(x);
    EXPECT_EQ(xs.size(), 25u);
    EXPECT_EQ(xs[10], 45);
    EXPECT_EQ(PathTime(), 0);  // nothing remains
}

TEST_F(PathDuration, AlwaysEnds) {
    ClearSegList(0, 0, 0);
    AddLineSeg(100, 0, 0);
    Profile(0, 1, 1);
    EXPECT_EQ(PathTime(), 0);  // no feedrate: the path never gets under way
    Profile(5, 0, 1);
    EXPECT_EQ(PathTime(), 0);  // no acceleration either

    // A crawl far longer than the result can express.
    ClearSegList(0, 0, 0);
    AddLineSeg(1e7f, 0, 0);
    Profile(1e-6f, 1e-6f, 1e-6f);
    EXPECT_EQ(PathTime(), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(PathRun().pathDone, 0);
}

TEST_F(LongPath, OneHourOfLinesEndsOnItsEndPoint) {
    // 10 units per second at 122 points per second for an hour: 36000 units of lines.
    PathParams& p = PathSettings();
    p.pathRate = 120;
    SetFeedrate(10);
    const float tick = TickRateOf(120);
    p.accelTick = p.decelTick = 50 / tick / tick;
    p.xScale = p.yScale = p.zScale = 100;
    ClearSegList(0, 0, 0);
    for (int i = 1; i <= 360; ++i) ASSERT_GE(AddLineSeg(100.0f * i, 0, 0), 0);
    Begin();

    const int32_t expectedMs = PathTime();
    const std::vector<Point> pts = RunToEnd();
    ASSERT_FALSE(pts.empty());
    EXPECT_EQ(pts.back()[0], 3'600'000);
    EXPECT_LE(std::abs(pts[pts.size() - 2][0] - 3'600'000), 1 + int(p.feedTick * 100));

    // No jump anywhere: no step larger than one tick at the feedrate (plus a count of
    // truncation), never backwards.
    const double feedCounts = p.feedTick * 100;
    for (size_t i = 1; i < pts.size(); ++i) {
        const int32_t step = pts[i][0] - pts[i - 1][0];
        ASSERT_GE(step, 0) << "point " << i;
        ASSERT_LE(step, feedCounts + 1) << "point " << i;
    }
    // No crawl either: it takes an hour plus the ramps, as predicted.
    const double seconds = pts.size() / tick;
    EXPECT_NEAR(seconds, 3600.2, 0.5);
    EXPECT_NEAR(expectedMs / 1000.0, seconds, 0.01);
}

}  // namespace
}  // namespace vexo
