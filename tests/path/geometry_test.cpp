// Path geometry: vector operations, arc measurement and frames, end tangents, points along
// lines and arcs.
#include <gtest/gtest.h>

#include <cmath>

#include "path/geometry.h"

namespace vexo {
namespace {

// Per-component tolerance for float results of unit size.
constexpr float kTol = 1e-5f;
constexpr double kPi = 3.141592653589793;

// Compares each component on its own within `tol`. Pass 0 to demand an exact result.
void ExpectVec(const PathVector& v, float x, float y, float z, float tol = kTol) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

// The normal is normalized before it is stored. Radius and length are left for ArcFrameSetup to
// compute.
Segment Arc(PathVector start, PathVector end, PathVector center, PathVector normal) {
    Segment s;
    s.segType = SegTypeArc;
    s.start = start;
    s.end = end;
    s.center = center;
    VecNormalize(normal, normal);
    s.normal = normal;
    return s;
}

// The length is computed here because, for a line, ArcFrameSetup leaves the segment's fields as
// given.
Segment Line(PathVector start, PathVector end) {
    Segment s;
    s.start = start;
    s.end = end;
    PathVector d{end.x - start.x, end.y - start.y, end.z - start.z};
    s.length = VecLength(d);
    return s;
}

TEST(VectorOps, LengthDotCrossNormalize) {
    EXPECT_FLOAT_EQ(VecLength({3, 4, 12}), 13.0f);
    EXPECT_FLOAT_EQ(VecDot({1, 2, 3}, {4, -5, 6}), 12.0f);
    PathVector c;
    VecCross({1, 0, 0}, {0, 1, 0}, c);
    ExpectVec(c, 0, 0, 1);
    VecCross({1, 2, 3}, {4, 5, 6}, c);
    // (2·6 − 3·5, 3·4 − 1·6, 1·5 − 2·4) = (−3, 6, −3).
    ExpectVec(c, -3, 6, -3);

    PathVector v{0, 3, 4};
    EXPECT_FLOAT_EQ(VecNormalize(v, v), 5.0f);
    ExpectVec(v, 0, 0.6f, 0.8f);

    PathVector zero{};
    // A zero vector reports length 0 and stays all zeros.
    EXPECT_EQ(VecNormalize(zero, zero), 0.0f);
    ExpectVec(zero, 0, 0, 0, 0);
}

TEST(VectorOps, FrameTransformMayWorkInPlace) {
    ArcFrame f{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {10, 20, 30}};
    PathVector p{1, 2, 3};
    // The output aliases the input, so every component must be read before any is written.
    FrameTransform(f, p, p);
    // 1*u + 2*v + 3*w + origin
    ExpectVec(p, 8, 21, 33);
}

TEST(ArcGeometry, QuarterArcBothWaysRound) {
    // Counter-clockwise about +z: a quarter turn.
    Segment ccw = Arc({1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 1});
    ArcFrame f;
    ArcFrameSetup(ccw, f);
    EXPECT_NEAR(ccw.radius, 1.0f, kTol);
    EXPECT_NEAR(ccw.length, kPi / 2, 1e-5);
    ExpectVec(f.u, 1, 0, 0);
    ExpectVec(f.v, 0, 1, 0);
    ExpectVec(f.w, 0, 0, 1);

    PathVector t;
    EXPECT_EQ(SegTangent(ccw, t, TanAtStart, 0.0f), 0);
    ExpectVec(t, 0, 1, 0);
    EXPECT_EQ(SegTangent(ccw, t, TanAtEnd, 0.0f), 0);
    // At the end of a counter-clockwise quarter turn from (1,0,0) to (0,1,0), the direction is −x.
    ExpectVec(t, -1, 0, 0);

    PathVector p;
    ArcPoint(f, ccw.radius, ccw.length, p);
    ExpectVec(p, 0, 1, 0);
    ArcPoint(f, ccw.radius, ccw.length / 2, p);
    ExpectVec(p, std::sqrt(0.5f), std::sqrt(0.5f), 0);

    // The same points about -z: the long way round, three quarters of a turn.
    Segment cw = Arc({1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, -1});
    ArcFrameSetup(cw, f);
    EXPECT_NEAR(cw.length, 3 * kPi / 2, 1e-5);
    // A third of 3π/2 is π/2. Turning clockwise from (1,0,0) gives (0,−1,0), showing that the −z
    // normal reversed the sense.
    ArcPoint(f, cw.radius, cw.length / 3, p);  // a quarter turn clockwise seen from +z
    ExpectVec(p, 0, -1, 0);
    ArcPoint(f, cw.radius, cw.length, p);
    ExpectVec(p, 0, 1, 0);
}

TEST(ArcGeometry, EndOnStartIsAFullCircle) {
    // End equal to start means a full turn. Radius 2 about (3,2,0) gives a length of 4π, and the
    // half-way point is (1,2,0), opposite the start.
    Segment s = Arc({5, 2, 0}, {5, 2, 0}, {3, 2, 0}, {0, 0, 1});
    ArcFrame f;
    ArcFrameSetup(s, f);
    EXPECT_FLOAT_EQ(s.radius, 2.0f);
    EXPECT_NEAR(s.length, 6.28319f * 2.0f, 1e-4);
    PathVector p;
    ArcPoint(f, s.radius, s.length / 2, p);
    ExpectVec(p, 1, 2, 0, 1e-4f);
    ArcPoint(f, s.radius, s.length, p);
    ExpectVec(p, 5, 2, 0, 1e-4f);
}

TEST(ArcGeometry, SkewedNormalGivesAnOrthonormalFrame) {
    // A normal with a small component along the start radius, in a tilted plane.
    Segment s = Arc({2, 0, 0}, {0, 0, 2}, {0, 0, 0}, {0.01f, -1, 0});
    ArcFrame f;
    ArcFrameSetup(s, f);
    EXPECT_NEAR(VecLength(f.u), 1, kTol);
    EXPECT_NEAR(VecLength(f.v), 1, kTol);
    EXPECT_NEAR(VecLength(f.w), 1, kTol);
    EXPECT_NEAR(VecDot(f.u, f.v), 0, kTol);
    EXPECT_NEAR(VecDot(f.u, f.w), 0, kTol);
    EXPECT_NEAR(VecDot(f.v, f.w), 0, kTol);
    // The 0.01 component along the start radius is removed from w. Then v = w × u = (0,−1,0) ×
    // (1,0,0) = (0,0,1).
    ExpectVec(f.w, 0, -1, 0);
    ExpectVec(f.v, 0, 0, 1);  // w x u: from +x toward +z
    EXPECT_NEAR(s.length, kPi, 1e-5);  // half of the radius-2 circle
}

TEST(ArcGeometry, FrameSetupLeavesLinesAlone) {
    Segment s = Line({0, 0, 0}, {3, 4, 0});
    // Sentinel 9s show that a line segment leaves the frame untouched.
    ArcFrame f{{9, 9, 9}, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
    ArcFrameSetup(s, f);
    EXPECT_FLOAT_EQ(s.length, 5.0f);
    ExpectVec(f.u, 9, 9, 9, 0);
}

TEST(Tangents, ShortSegmentsHaveNoDirection) {
    PathVector t{7, 7, 7};
    Segment shortLine = Line({0, 0, 0}, {0.5f, 0, 0});
    // A 0.5-long line has no direction under a minimum of 1.0 but has one at exactly 0.5, so a
    // length equal to the minimum passes.
    EXPECT_EQ(SegTangent(shortLine, t, TanAtEnd, 1.0f), -1);
    EXPECT_EQ(SegTangent(shortLine, t, TanAtEnd, 0.5f), 0);
    ExpectVec(t, 1, 0, 0);

    Segment point = Line({1, 1, 1}, {1, 1, 1});
    // A zero-length line with minimum 0 succeeds and yields the zero vector.
    EXPECT_EQ(SegTangent(point, t, TanAtStart, 0.0f), 0);
    ExpectVec(t, 0, 0, 0, 0);

    // An arc whose selected radius is shorter than the minimum leaves the output alone.
    Segment arc = Arc({0.5f, 0, 0}, {0, 0.5f, 0}, {0, 0, 0}, {0, 0, 1});
    t = {7, 7, 7};
    // The arc's radius of 0.5 is below the minimum of 1.0: it returns −1 and the sentinel stays.
    EXPECT_EQ(SegTangent(arc, t, TanAtEnd, 1.0f), -1);
    ExpectVec(t, 7, 7, 7, 0);

    Segment other;
    other.segType = 5;
    // Segment type 5 is neither a line nor an arc: it returns 0 and writes nothing.
    EXPECT_EQ(SegTangent(other, t, TanAtStart, 0.0f), 0);
    ExpectVec(t, 7, 7, 7, 0);
}

TEST(Points, LineInterpolationExtrapolatesAndSurvivesZeroLength) {
    Segment s = Line({1, 2, 3}, {4, 6, 3});  // length 5
    PathVector p;
    LineInterp(s, 2.5, p);
    ExpectVec(p, 2.5f, 4, 3);
    LineInterp(s, 10, p);
    // Length 5 along (3,4,0): distance 10 is twice the segment, giving (1,2,3) + 2·(3,4,0) =
    // (7,10,3). Distance −5 goes back to (−2,−2,3).
    ExpectVec(p, 7, 10, 3);
    LineInterp(s, -5, p);
    ExpectVec(p, -2, -2, 3);

    Segment zero = Line({1, 2, 3}, {1, 2, 3});
    for (double d : {0.0, 1.0, -3.0}) {
        // A zero-length line yields its start exactly for any distance, with no division by its
        // length showing through.
        LineInterp(zero, d, p);
        ExpectVec(p, 1, 2, 3, 0);
    }
}

TEST(Points, ArcOfRadiusZeroStaysAtItsCentre) {
    ArcFrame f{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {4, 5, 6}};
    PathVector p;
    // With radius 0, every distance lands on the frame origin exactly.
    ArcPoint(f, 0.0f, 3.0, p);
    ExpectVec(p, 4, 5, 6, 0);
}

}  // namespace
}  // namespace vexo
