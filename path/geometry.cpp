// Path geometry: vector operations, arc measurement, end tangents and points along lines
// and arcs. Values are stored as single-precision floats; an expression may be evaluated
// in double and is rounded where its result is stored.
#include "path/geometry.h"

#include <cmath>

namespace vexo {

namespace {

constexpr double kPi = 3.141592653589793;
// An arc whose end direction lies within this angle of its start direction is a full circle.
constexpr float kFullCircleAngle = 0.001f;
constexpr float kFullTurn = 6.28319f;

PathVector Diff(const PathVector& a, const PathVector& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

}  // namespace

float VecLength(const PathVector& a) {
    const double x = a.x, y = a.y, z = a.z;
    return static_cast<float>(std::sqrt(x * x + y * y + z * z));
}

float VecDot(const PathVector& a, const PathVector& b) {
    return static_cast<float>(double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z);
}

void VecCross(const PathVector& a, const PathVector& b, PathVector& out) {
    out.x = static_cast<float>(double(a.y) * b.z - double(a.z) * b.y);
    out.y = static_cast<float>(double(a.z) * b.x - double(a.x) * b.z);
    out.z = static_cast<float>(double(a.x) * b.y - double(a.y) * b.x);
}

float VecNormalize(const PathVector& src, PathVector& dst) {
    const float len = VecLength(src);
    if (len != 0.0f) {
        const PathVector s = src;
        dst.x = s.x / len;
        dst.y = s.y / len;
        dst.z = s.z / len;
    }
    return len;
}

void FrameTransform(const ArcFrame& f, const PathVector& p, PathVector& out) {
    const double a = p.x, b = p.y, c = p.z;
    out.x = static_cast<float>(a * f.u.x + b * f.v.x + c * f.w.x + f.origin.x);
    out.y = static_cast<float>(a * f.u.y + b * f.v.y + c * f.w.y + f.origin.y);
    out.z = static_cast<float>(a * f.u.z + b * f.v.z + c * f.w.z + f.origin.z);
}

int SegTangent(const Segment& s, PathVector& out, int which, float minLength) {
    if (s.segType == SegTypeLine) {
        // A line has one direction; the selector does not matter.
        out = Diff(s.end, s.start);
        return VecNormalize(out, out) >= minLength ? 0 : -1;
    }
    if (s.segType == SegTypeArc) {
        PathVector r = Diff(which == TanAtStart ? s.start : s.end, s.center);
        if (VecNormalize(r, r) < minLength) return -1;
        // Arcs run counter-clockwise about their normal: the direction of travel is n x r.
        VecCross(s.normal, r, out);
        return 0;
    }
    return 0;
}

ArcMeasure MeasureArc(const Segment& s, ArcFrame& f) {
    f.origin = s.center;
    f.u = Diff(s.start, s.center);
    const float radius = VecNormalize(f.u, f.u);

    // The plane's normal, made exactly perpendicular to u.
    const float d = VecDot(f.u, s.normal);
    f.w = {s.normal.x - d * f.u.x, s.normal.y - d * f.u.y, s.normal.z - d * f.u.z};
    VecNormalize(f.w, f.w);
    VecCross(f.w, f.u, f.v);

    const PathVector e = Diff(s.end, s.center);
    float theta = static_cast<float>(std::atan2(double(VecDot(e, f.v)), double(VecDot(e, f.u))));
    if (std::fabs(theta) < kFullCircleAngle) theta = kFullTurn - theta;

    float length = std::fabs(radius * theta);
    // An end clockwise of the start is reached the long way round.
    if (theta < 0.0f) length = static_cast<float>(2.0 * radius * kPi - length);
    return {radius, length};
}

void ArcFrameSetup(Segment& s, ArcFrame& f) {
    if (s.segType != SegTypeArc) return;
    const ArcMeasure m = MeasureArc(s, f);
    s.radius = m.radius;
    s.length = m.length;
}

void LineInterp(const Segment& s, double d, PathVector& out) {
    const float t = s.length == 0.0f ? 0.0f : static_cast<float>(d / s.length);
    const PathVector dir = Diff(s.end, s.start);
    out.x = static_cast<float>(double(dir.x) * t + s.start.x);
    out.y = static_cast<float>(double(dir.y) * t + s.start.y);
    out.z = static_cast<float>(double(dir.z) * t + s.start.z);
}

void ArcPoint(const ArcFrame& f, float r, double d, PathVector& out) {
    PathVector p;
    if (r != 0.0f) {
        p.x = static_cast<float>(r * std::cos(d / r));
        p.y = static_cast<float>(r * std::sin(d / r));
    }
    FrameTransform(f, p, out);
}

}  // namespace vexo
