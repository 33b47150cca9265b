// Corner blends between two lines, checked as properties over random corners in space: the
// arc is tangent to both lines, keeps the
// tolerance (exactly, where the lines are long enough), and trims each line by at most half.
#include "toolpath/blend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>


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
        // Tangent to both lines.
        EXPECT_NEAR(Norm(Unit(Cross(b.normal, b.start - b.center)) - u1), 0.0, 1e-6);
        EXPECT_NEAR(Norm(Unit(Cross(b.normal, b.end - b.center)) - u2), 0.0, 1e-6);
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

INSTANTIATE_TEST_SUITE_P(Corners, BlendProperties,
                         ::testing::Values(TurnRange{"Ordinary", 0.05, 2.6},
                                           TurnRange{"NearlyCollinear", 1e-5, 0.02},
                                           TurnRange{"NearReversal", 2.6, kPi - 1e-4}),
                         [](const auto& info) { return std::string(info.param.name); });

// One side of a corner at p with unit tangent t there, in the plane with normal k: a line of
// the given length, or an arc of radius r turning `sweep` radians about +k or -k.
PathSegment Side(bool arc, bool arriving, const Point3& p, const Point3& t, const Point3& k,
                 double length, double r, bool ccw) {
    PathSegment s;
    if (!arc) {
        s.start = arriving ? p - t * length : p;
        s.end = arriving ? p : p + t * length;
        s.length = length;
        return s;
    }
    s.type = MoveType::Arc;
    s.normal = ccw ? k : k * -1.0;
    s.center = p + Cross(s.normal, t) * r;
    const double sweep = std::min(length / r, 2.0);
    const Point3 rho = p - s.center, side = Cross(s.normal, rho);
    const double a = arriving ? -sweep : sweep;
    const Point3 other = s.center + rho * std::cos(a) + side * std::sin(a);
    s.start = arriving ? other : p;
    s.end = arriving ? p : other;
    s.length = r * sweep;
    return s;
}

// Points along a segment between distances from and to from its start.
std::vector<Point3> Along(const PathSegment& s, double from, double to, int n) {
    std::vector<Point3> out;
    for (int i = 0; i <= n; ++i) {
        const double d = from + (to - from) * i / n;
        if (s.type == MoveType::Line) {
            out.push_back(s.start + Unit(s.end - s.start) * d);
        } else {
            const double r = Distance(s.start, s.center);
            const Point3 u = Unit(s.start - s.center), v = Cross(s.normal, u);
            out.push_back(s.center + u * (r * std::cos(d / r)) + v * (r * std::sin(d / r)));
        }
    }
    return out;
}

TEST(BlendCurves, LineArcAndArcArcCornersInOnePlane) {
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int blended = 0, exact = 0;
    for (int k = 0; k < 400; ++k) {
        const int kind = k % 3;  // line-arc, arc-line, arc-arc
        const bool arcIn = kind != 0, arcOut = kind != 1;
        const Point3 plane = RandomUnit(rng);
        const Point3 u1 = Unit(Cross(plane, RandomUnit(rng)));
        const double turn = (0.05 + 2.5 * unit(rng)) * (unit(rng) < 0.5 ? 1 : -1);
        const Point3 u2 = u1 * std::cos(turn) + Cross(plane, u1) * std::sin(turn);
        const Point3 p{100 * unit(rng), 100 * unit(rng), 10 * unit(rng)};
        const PathSegment in = Side(arcIn, true, p, u1, plane, 0.1 + 20 * unit(rng),
                                    0.5 + 30 * unit(rng), unit(rng) < 0.5);
        const PathSegment out = Side(arcOut, false, p, u2, plane, 0.1 + 20 * unit(rng),
                                     0.5 + 30 * unit(rng), unit(rng) < 0.5);
        const double tol = 0.001 + 0.05 * unit(rng);
        const CurveBlend b = BlendCurves(in, out, tol, in.length / 2, out.length / 2);
        SCOPED_TRACE(::testing::Message() << "case " << k);
        if (!b.ok) continue;
        ++blended;
        EXPECT_LE(b.trimIn, in.length / 2);
        EXPECT_LE(b.trimOut, out.length / 2);
        EXPECT_LE(b.deviation, tol * (1 + 1e-9));
        EXPECT_NEAR(Distance(b.center, p) - b.radius, b.deviation, 1e-9);
        // At the tolerance unless held back by a side's length, or nearly straight already.
        if (b.trimIn < in.length / 2 * 0.999 && b.trimOut < out.length / 2 * 0.999 &&
            b.radius < 5e3) {
            EXPECT_NEAR(b.deviation, tol, 1e-6 * tol);
            ++exact;
        }
        // The arc from where it touches one side to where it touches the other.
        PathSegment arc;
        arc.type = MoveType::Arc;
        arc.start = b.start;
        arc.end = b.end;
        arc.center = b.center;
        arc.normal = b.normal;
        EXPECT_NEAR(Distance(b.start, b.center), b.radius, 1e-9 * b.radius);
        EXPECT_NEAR(Distance(b.end, b.center), b.radius, 1e-9 * b.radius);
        // Each tangent point on its side.
        const Point3 onIn =
            arcIn ? in.center + Unit(b.start - in.center) * Distance(in.end, in.center)
                  : p - u1 * Dot(p - b.start, u1);
        const Point3 onOut =
            arcOut ? out.center + Unit(b.end - out.center) * Distance(out.start, out.center)
                   : p + u2 * Dot(b.end - p, u2);
        EXPECT_LE(Distance(onIn, b.start), 1e-9);
        EXPECT_LE(Distance(onOut, b.end), 1e-9);
        // The arc within the tolerance of the programmed sides near the corner.
        const auto near1 = Along(in, in.length - 2 * b.trimIn, in.length, 200);
        const auto near2 = Along(out, 0, 2 * b.trimOut, 200);
        for (const Point3& q : Along(arc, 0, b.Length(), 16)) {
            double d = 1e9;
            for (const auto* poly : {&near1, &near2})
                for (size_t i = 1; i < poly->size(); ++i)
                    d = std::min(d, ToSegment(q, (*poly)[i - 1], (*poly)[i]));
            EXPECT_LE(d, tol * 1.001);
        }
    }
    EXPECT_GT(blended, 300);
    EXPECT_GT(exact, 100);
}

TEST(BlendCurves, NoBlendOutOfThePlane) {
    // An arc about Z meeting a line that climbs, and two arcs about different normals.
    const Point3 z{0, 0, 1};
    const PathSegment arc = Side(true, true, {0, 0, 0}, {1, 0, 0}, z, 5, 2, true);
    const PathSegment climb = Side(false, false, {0, 0, 0}, Unit(Point3{0, 1, 1}), z, 5, 0, true);
    EXPECT_FALSE(BlendCurves(arc, climb, 0.05, 2, 2).ok);
    const PathSegment tilted =
        Side(true, false, {0, 0, 0}, {0, 1, 0}, Unit(Point3{1, 0, 1}), 5, 2, true);
    EXPECT_FALSE(BlendCurves(arc, tilted, 0.05, 2, 2).ok);
    const PathSegment flat = Side(false, false, {0, 0, 0}, {0, 1, 0}, z, 5, 0, true);
    EXPECT_TRUE(BlendCurves(arc, flat, 0.05, 2, 2).ok);
}

TEST(BlendLines, NoArcForStraightOrReversedJoinsOrNoRoom) {
    const Point3 x{1, 0, 0}, y{0, 1, 0};
    EXPECT_FALSE(BlendLines({}, x, x, 0.01, 1, 1).ok);         // straight on
    EXPECT_FALSE(BlendLines({}, x, x * -1.0, 0.01, 1, 1).ok);  // back the way it came
    EXPECT_FALSE(BlendLines({}, x, y, 0.0, 1, 1).ok);          // no tolerance
    EXPECT_FALSE(BlendLines({}, x, y, 0.01, 0.0, 1).ok);       // no room on the first line
    const LineBlend b = BlendLines({}, x, y, 0.05, 10, 10);    // 90 degrees, 0.05 mm
    ASSERT_TRUE(b.ok);
    EXPECT_NEAR(b.radius, 0.1207, 1e-4);
    EXPECT_NEAR(b.trim, 0.1207, 1e-4);
}

}  // namespace
}  // namespace vexo::tool
