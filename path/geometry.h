// Geometry shared by the segment queue and the point generator: 3-vectors, the segment
// record, the orthonormal frame in which an arc is evaluated, arc measurement, end tangents
// and the point at a given distance along a line or an arc. Pure computation, no network.
#pragma once

#include <cstdint>

namespace vexo {

// A point, direction or normal in user coordinates.
struct PathVector {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

inline constexpr int32_t SegTypeLine = 0;
inline constexpr int32_t SegTypeArc = 1;

// One element of a path: a straight line or a circular arc running counter-clockwise about
// its normal from start to end.
struct Segment {
    int32_t segType = SegTypeLine;
    PathVector start;
    PathVector end;
    PathVector center;  // arcs only
    PathVector normal;  // arcs only; unit length once queued
    float length = 0.0f;  // along the path
    float radius = 0.0f;  // arcs only: distance from center to start
};

// Orthonormal frame of one arc: u points from the centre to the start, v is the direction
// of travel at the start, w the plane's normal; origin is the centre.
struct ArcFrame {
    PathVector u;
    PathVector v;
    PathVector w;
    PathVector origin;
};

// End selectors of SegTangent; any value other than TanAtStart selects the end.
inline constexpr int TanAtStart = 1;
inline constexpr int TanAtEnd = 2;

float VecLength(const PathVector& a);
float VecDot(const PathVector& a, const PathVector& b);
// out = a x b; out must be distinct from both operands.
void VecCross(const PathVector& a, const PathVector& b, PathVector& out);
// Divides dst by the length of src unless that length is 0; returns the length.
float VecNormalize(const PathVector& src, PathVector& dst);
// out = p.x*u + p.y*v + p.z*w + origin; p and out may be the same vector.
void FrameTransform(const ArcFrame& f, const PathVector& p, PathVector& out);

// Unit direction of travel at one end of s: 0, or -1 when the line or the selected arc
// radius is shorter than minLength.
int SegTangent(const Segment& s, PathVector& out, int which, float minLength);

// Fills the frame of an arc and returns its radius and length, leaving the segment as it is.
struct ArcMeasure {
    float radius;
    float length;
};
ArcMeasure MeasureArc(const Segment& s, ArcFrame& f);

// For an arc: fills the frame and sets s.radius and s.length. Does nothing for other types.
void ArcFrameSetup(Segment& s, ArcFrame& f);

// The point at distance d from the start of line s, extrapolated beyond its ends.
void LineInterp(const Segment& s, double d, PathVector& out);

// The point at arc length d from the start of the arc of frame f and radius r.
void ArcPoint(const ArcFrame& f, float r, double d, PathVector& out);

}  // namespace vexo
