// Corner blends between two lines, checked as properties over random corners in space: the
// arc is tangent to both lines (by the planner's own single-precision test), keeps the
// tolerance (exactly, where the lines are long enough), and trims each line by at most half.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "blend.h"
#include "corner_rules.h"

namespace vexo::tool {
namespace {

constexpr double kPi = std::numbers::pi;

Point3 RandomUnit(std::mt19937& rng) {
    std::normal_distribution<double> n;
    Point3 p;
    do p = {n(rng), n(rng), n(rng)};
    while (Norm(p) < 1e-3);
    return Unit(p);
}

// u1 turned by `turn` radians about a random axis perpendicular to it.
Point3 Turned(const Point3& u1, double turn, std::mt19937& rng) {
    const Point3 axis = Unit(Cross(u1, RandomUnit(rng)));
    const Point3 side = Cross(axis, u1);
    return u1 * std::cos(turn) + side * std::sin(turn);
}

// Distance from p to the segment a-b.
double ToSegment(const Point3& p, const Point3& a, const Point3& b) {
    const Point3 d = b - a;
    const double t = std::clamp(Dot(p - a, d) / Dot(d, d), 0.0, 1.0);
    return Distance(p, a + d * t);
}

PathSegment LineSeg(const Point3& a, const Point3& b) {
    PathSegment s;
    s.start = a;
    s.end = b;
    s.length = Distance(a, b);
    return s;
}

// Turn angles by family: ordinary corners, near-collinear joins, near-reversals.
struct TurnRange {
    const char* name;
    double lo, hi;  // radians
};

class BlendProperties : public ::testing::TestWithParam<TurnRange> {};

TEST_P(BlendProperties, TangentWithinToleranceAndTrimsWithinHalf) {
    std::mt19937 rng(20261215);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const TurnRange range = GetParam();
    const float tanTolCos = PlannerTanTolCos(0.5);
    int exact = 0;
    for (int k = 0; k < 300; ++k) {
        const double turn = range.lo + (range.hi - range.lo) * unit(rng);
        const Point3 u1 = RandomUnit(rng);
        const Point3 u2 = Turned(u1, turn, rng);
        const Point3 corner{200.0 * unit(rng) - 100.0, 200.0 * unit(rng) - 100.0, 50.0 * unit(rng)};
        const double in = 0.05 + 20.0 * unit(rng), out = 0.05 + 20.0 * unit(rng);
        const double tol = 0.001 + 0.1 * unit(rng);
        const LineBlend b = BlendLines(corner, u1, u2, tol, in / 2, out / 2);
        SCOPED_TRACE(::testing::Message() << "case " << k << " turn " << turn);
        ASSERT_TRUE(b.ok);
        EXPECT_NEAR(b.turn, turn, 1e-9);
        // Trims within half of each line, the same on both sides.
        EXPECT_LE(b.trim, in / 2 * (1 + 1e-12));
        EXPECT_LE(b.trim, out / 2 * (1 + 1e-12));
        EXPECT_NEAR(Distance(b.start, corner), b.trim, 1e-9);
        EXPECT_NEAR(Distance(b.end, corner), b.trim, 1e-9);
        // A true arc: both ends at the radius, in the plane of the normal.
        EXPECT_NEAR(Distance(b.start, b.center), b.radius, 1e-9 * std::max(1.0, b.radius));
        EXPECT_NEAR(Distance(b.end, b.center), b.radius, 1e-9 * std::max(1.0, b.radius));
        // Tangent to both lines, in double and by the planner's test.
        EXPECT_NEAR(Norm(Unit(Cross(b.normal, b.start - b.center)) - u1), 0.0, 1e-6);
        EXPECT_NEAR(Norm(Unit(Cross(b.normal, b.end - b.center)) - u2), 0.0, 1e-6);
        PathSegment arc;
        arc.type = MoveType::Arc;
        arc.start = b.start;
        arc.end = b.end;
        arc.center = b.center;
        arc.normal = b.normal;
        const PathSegment lineIn = LineSeg(corner - u1 * in, b.start);
        const PathSegment lineOut = LineSeg(b.end, corner + u2 * out);
        if (b.radius >= 0.01) {
            EXPECT_TRUE(PlannerAcceptsJoin(lineIn, arc, 0.0, tanTolCos));
            EXPECT_TRUE(PlannerAcceptsJoin(arc, lineOut, 0.0, tanTolCos));
        }
        // The corner point lies at the deviation from the arc (its midpoint is nearest);
        // the deviation is the tolerance unless the lines' lengths held the arc back.
        const Point3 mid = b.center + Unit(corner - b.center) * b.radius;
        EXPECT_NEAR(Distance(mid, corner), b.deviation, 1e-9 * std::max(1.0, b.radius));
        EXPECT_LE(b.deviation, tol * (1 + 1e-9));
        if (b.trim < std::min(in, out) / 2 * (1 - 1e-9)) {
            EXPECT_NEAR(b.deviation, tol, 1e-9 * std::max(1.0, b.radius));
            ++exact;
        }
        // Every point of the arc within the tolerance of the programmed lines.
        for (int i = 0; i <= 16; ++i) {
            const double t = b.turn * i / 16;
            const Point3 u = Unit(b.start - b.center), v = Cross(b.normal, u);
            const Point3 p = b.center + u * (b.radius * std::cos(t)) + v * (b.radius * std::sin(t));
            const double d = std::min(ToSegment(p, corner - u1 * in, corner),
                                      ToSegment(p, corner, corner + u2 * out));
            EXPECT_LE(d, tol * (1 + 1e-9) + 1e-12);
        }
    }
    // The family reaches both cases: arcs at the full tolerance and arcs held back.
    if (range.lo > 0.1) {
        EXPECT_GT(exact, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Corners, BlendProperties,
    ::testing::Values(TurnRange{"Ordinary", 0.05, 2.6}, TurnRange{"NearlyCollinear", 1e-5, 0.02},
                      TurnRange{"NearReversal", 2.6, kPi - 1e-4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlendLines, NoArcForStraightOrReversedJoinsOrNoRoom) {
    const Point3 x{1, 0, 0}, y{0, 1, 0};
    EXPECT_FALSE(BlendLines({}, x, x, 0.01, 1, 1).ok);          // straight on
    EXPECT_FALSE(BlendLines({}, x, x * -1.0, 0.01, 1, 1).ok);   // back the way it came
    EXPECT_FALSE(BlendLines({}, x, y, 0.0, 1, 1).ok);           // no tolerance
    EXPECT_FALSE(BlendLines({}, x, y, 0.01, 0.0, 1).ok);        // no room on the first line
    const LineBlend b = BlendLines({}, x, y, 0.05, 10, 10);      // 90 degrees, 0.05 mm
    ASSERT_TRUE(b.ok);
    EXPECT_NEAR(b.radius, 0.1207, 1e-4);
    EXPECT_NEAR(b.trim, 0.1207, 1e-4);
}

}  // namespace
}  // namespace vexo::tool
