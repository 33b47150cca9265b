// The planner's queueing rules in single precision; see corner_rules.h.
#include "toolpath/corner_rules.h"

#include <cmath>

#include "vexolib.h"

namespace vexo::tool {

namespace {

// A point or direction as the planner stores it.
struct F3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

F3 ToF3(const Point3& p) {
    return {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
}
F3 Sub(const F3& a, const F3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(const F3& a, const F3& b) {
    // The products and their sum are taken in double and rounded to float once.
    return static_cast<float>(double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z);
}
F3 Cross(const F3& a, const F3& b) {
    return {static_cast<float>(double(a.y) * b.z - double(a.z) * b.y),
            static_cast<float>(double(a.z) * b.x - double(a.x) * b.z),
            static_cast<float>(double(a.x) * b.y - double(a.y) * b.x)};
}
// Normalises v in place and returns its length; the zero vector stays zero.
float Normalize(F3& v) {
    const double x = v.x, y = v.y, z = v.z;
    // The length is taken in double and rounded to float, and the components are then divided by
    // that float length in float.
    const float len = static_cast<float>(std::sqrt(x * x + y * y + z * z));
    if (len != 0.0f) v = {v.x / len, v.y / len, v.z / len};
    return len;
}

// The planner's unit tangent at one end of a segment, or false when it cannot form one.
bool Tangent(const PathSegment& s, const F3& start, bool atStart, float minLength, F3& out) {
    if (s.type == MoveType::Line) {
        out = Sub(ToF3(s.end), start);
        // A line's direction runs from the given start to its end and fails when that span is
        // shorter than minLength.
        return Normalize(out) >= minLength;
    }
    // For an arc, r is the radius at the chosen end, and n × r is perpendicular to both n and r.
    F3 r = Sub(atStart ? start : ToF3(s.end), ToF3(s.center));
    if (Normalize(r) < minLength) return false;
    F3 n = ToF3(s.normal);
    Normalize(n);
    out = Cross(n, r);
    return true;
}

}  // namespace

float PlannerTanTolCos(double degrees) {
    // degrees is rounded to float and multiplied in float, and only the cosine is taken in double.
    const float product = static_cast<float>(degrees) * VEXO_PLANNER_DEGREE;
    return static_cast<float>(std::cos(double(product)));
}

bool PlannerTakesArc(const PathSegment& s, double minLength) {
    const float m = static_cast<float>(minLength);
    F3 n = ToF3(s.normal);
    // The negated test also refuses a NaN length.
    if (!(Normalize(n) >= 0.5f)) return false;
    F3 r = Sub(ToF3(s.end), ToF3(s.center));
    const float radius = Normalize(r);
    if (!std::isfinite(radius) || radius < m) return false;
    // Both radius vectors are unit vectors here, so 0.001 bounds the cosine of their angle to the
    // unit normal.
    if (std::fabs(Dot(n, r)) > 0.001f) return false;
    F3 q = Sub(ToF3(s.start), ToF3(s.center));
    const float startRadius = Normalize(q);
    // For example, with minLength 0.01 a start radius of 10.02 against an end radius of 10 is
    // refused.
    if (!std::isfinite(startRadius) || std::fabs(radius - startRadius) > m) return false;
    return std::fabs(Dot(n, q)) <= 0.001f;
}

double PlannerArcLength(const PathSegment& s) {
    const F3 c = ToF3(s.center);
    F3 u = Sub(ToF3(s.start), c);
    const float radius = Normalize(u);
    F3 n = ToF3(s.normal);
    Normalize(n);
    const float d = Dot(u, n);
    // w is n with its component along u removed, and v = w × u is the in-plane direction that the
    // arc leaves the start in, so a positive theta runs with the arc.
    F3 w{n.x - d * u.x, n.y - d * u.y, n.z - d * u.z};
    Normalize(w);
    const F3 v = Cross(w, u);
    const F3 e = Sub(ToF3(s.end), c);
    float theta = static_cast<float>(std::atan2(double(Dot(e, v)), double(Dot(e, u))));
    // For example, theta 0 becomes 6.28319, about 2π·radius in length.
    if (std::fabs(theta) < 0.001f) theta = 6.28319f - theta;
    float length = std::fabs(radius * theta);
    // A negative theta means the arc goes the long way round: with r 10 and theta -π/2, the length
    // is 62.83 - 15.71 = 47.12.
    if (theta < 0.0f) length = static_cast<float>(2.0 * radius * 3.141592653589793 - length);
    return length;
}

bool PlannerAcceptsJoin(const PathSegment& prev, const PathSegment& next, double minLength,
                        float tanTolCos) {
    const float m = static_cast<float>(minLength);
    // The planner starts each segment at the previous one's stored end.
    const F3 joint = ToF3(prev.end);
    const F3 prevStart = ToF3(prev.start);
    F3 prevDir, nextDir;
    if (next.type == MoveType::Line) {
        F3 d = Sub(ToF3(next.end), joint);
        const float length = Normalize(d);
        // A line no longer than m, or of NaN length, skips the test and is accepted.
        if (!(length > m)) return true;
        nextDir = d;
    } else if (!Tangent(next, joint, true, m, nextDir)) {
        return true;
    }
    // The previous segment's direction is taken at its end: for a line from its start to its end,
    // for an arc the tangent at its end.
    if (!Tangent(prev, prevStart, false, m, prevDir)) return true;
    // The join passes when the cosine between the directions is at least tanTolCos; a NaN dot also
    // passes.
    return !(Dot(nextDir, prevDir) < tanTolCos);
}

}  // namespace vexo::tool
