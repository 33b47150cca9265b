// Line-line corner blends; see blend.h.
#include "toolpath/blend.h"

#include <algorithm>
#include <cmath>

namespace vexo::tool {

double TurnAngle(const Point3& u1, const Point3& u2) {
    return std::atan2(Norm(Cross(u1, u2)), Dot(u1, u2));
}

LineBlend BlendLines(const Point3& corner, const Point3& u1, const Point3& u2, double tolerance,
                     double maxTrimIn, double maxTrimOut) {
    LineBlend b;
    b.turn = TurnAngle(u1, u2);
    const double half = b.turn / 2.0;
    const double limit = std::min(maxTrimIn, maxTrimOut);
    if (!(b.turn > 1e-12) || !(b.turn < std::numbers::pi - 1e-9) || !(tolerance > 0.0) ||
        !(limit > 0.0))
        return b;
    const double c = std::cos(half);
    // 1 - cos(half), written so that it keeps its digits for tiny turns.
    const double s = std::sin(half / 2.0);
    const double oneMinusCos = 2.0 * s * s;
    const double t = std::tan(half);
    const double byTolerance = tolerance * c / oneMinusCos;
    const double byLength = limit / t;
    b.radius = std::min(byTolerance, byLength);
    b.trim = std::min(b.radius * t, limit);
    b.deviation = b.radius * oneMinusCos / c;
    b.start = corner - u1 * b.trim;
    b.end = corner + u2 * b.trim;
    b.center = corner + Unit(u2 - u1) * (b.radius / c);
    b.normal = Unit(Cross(u1, u2));
    b.ok = std::isfinite(b.radius) && b.radius > 0.0 && Norm(b.normal) > 0.5;
    return b;
}

namespace {

// Blends between arcs that bend away from the turn can approach their common tangent line;
// radii beyond this are as good as straight, mm.
constexpr double kLargestRadius = 1e4;

// One side of a corner, in the blend's plane: a line through p along unit t, or a circle.
struct Side {
    bool arc = false;
    Point3 t;       // unit tangent at the corner
    Point3 center;  // arcs
    Point3 normal;  // arcs: unit
    double radius = 0.0;
};

Side SideOf(const PathSegment& s, bool atEnd) {
    Side side;
    side.arc = s.type == MoveType::Arc;
    if (!side.arc) {
        side.t = Unit(s.end - s.start);
        return side;
    }
    side.center = s.center;
    side.normal = Unit(s.normal);
    side.radius = Distance(s.start, s.center);
    side.t = Unit(Cross(side.normal, (atEnd ? s.end : s.start) - s.center));
    return side;
}

// Signed angle from a to b about the unit axis n.
double AngleAbout(const Point3& a, const Point3& b, const Point3& n) {
    return std::atan2(Dot(Cross(a, b), n), Dot(a, b));
}

// Points at distance `offset` (radius + or - the blend's) from an arc's centre, or on the
// line through q along t: the offset curve on which the blend centre lies.
struct Offset {
    bool circle;
    Point3 q, t;  // line
    Point3 c;     // circle
    double d;
};

// Intersections of two offset curves in the plane with unit normal n.
int Intersect(const Offset& a, const Offset& b, const Point3& n, Point3 out[2]) {
    if (!a.circle && !b.circle) return 0;
    if (!a.circle || !b.circle) {
        const Offset& line = a.circle ? b : a;
        const Offset& circle = a.circle ? a : b;
        const Point3 w = line.q - circle.c;
        const double bq = Dot(line.t, w);
        const double disc = bq * bq - (Dot(w, w) - circle.d * circle.d);
        if (disc < 0.0) return 0;
        const double root = std::sqrt(disc);
        out[0] = line.q + line.t * (-bq - root);
        out[1] = line.q + line.t * (-bq + root);
        return 2;
    }
    const Point3 between = b.c - a.c;
    const double c = Norm(between);
    if (c < 1e-12) return 0;
    const Point3 e = between * (1.0 / c);
    const double x = (a.d * a.d - b.d * b.d + c * c) / (2.0 * c);
    const double y2 = a.d * a.d - x * x;
    if (y2 < 0.0) return 0;
    const Point3 f = Cross(n, e);
    out[0] = a.c + e * x + f * std::sqrt(y2);
    out[1] = a.c + e * x - f * std::sqrt(y2);
    return 2;
}

}  // namespace

CurveBlend BlendCurves(const PathSegment& in, const PathSegment& out, double tolerance,
                       double maxTrimIn, double maxTrimOut) {
    CurveBlend none;
    const Side s1 = SideOf(in, true), s2 = SideOf(out, false);
    if (!s1.arc && !s2.arc) return none;
    if (!(tolerance > 0.0) || !(maxTrimIn > 0.0) || !(maxTrimOut > 0.0)) return none;
    const Point3 plane = s1.arc ? s1.normal : s2.normal;
    // One plane: lines along it, arcs about parallel normals.
    for (const Side* s : {&s1, &s2}) {
        if (s->arc ? Norm(Cross(s->normal, plane)) > 1e-9 : std::fabs(Dot(s->t, plane)) > 1e-9)
            return none;
    }
    const double turnSin = Dot(Cross(s1.t, s2.t), plane);
    if (std::fabs(turnSin) < 1e-12 || Dot(s1.t, s2.t) < -0.999) return none;
    const Point3 n = plane * (turnSin > 0.0 ? 1.0 : -1.0);  // the blend turns about n
    const Point3 p = in.end;

    // The blend of radius r, if one fits: its centre, tangent points and trims.
    auto fit = [&](double r, CurveBlend& b) {
        Offset off[2];
        const Side* sides[2] = {&s1, &s2};
        for (int i = 0; i < 2; ++i) {
            const Side& s = *sides[i];
            if (s.arc) {
                // The blend sits inside the arc when both turn the same way.
                const bool inside = Dot(s.normal, n) > 0.0;
                if (inside && r >= s.radius) return false;
                off[i] = {true, {}, {}, s.center, inside ? s.radius - r : s.radius + r};
            } else {
                off[i] = {false, p + Cross(n, s.t) * r, s.t, {}, 0.0};
            }
        }
        Point3 roots[2];
        const int count = Intersect(off[0], off[1], n, roots);
        bool found = false;
        for (int k = 0; k < count; ++k) {
            const Point3& c = roots[k];
            // Tangent points, and how far each lies from the corner along its side.
            auto touch = [&](const Side& s) {
                return s.arc ? s.center + Unit(c - s.center) * s.radius : c - Cross(n, s.t) * r;
            };
            const Point3 t1 = touch(s1), t2 = touch(s2);
            const double trim1 =
                s1.arc ? s1.radius * AngleAbout(t1 - s1.center, p - s1.center, s1.normal)
                       : Dot(p - t1, s1.t);
            const double trim2 =
                s2.arc ? s2.radius * AngleAbout(p - s2.center, t2 - s2.center, s2.normal)
                       : Dot(t2 - p, s2.t);
            if (!(trim1 >= 0.0 && trim1 <= maxTrimIn && trim2 >= 0.0 && trim2 <= maxTrimOut))
                continue;
            const double sweep = AngleAbout(t1 - c, t2 - c, n);
            if (!(sweep > 0.0)) continue;
            // Tangent to both sides where it touches them.
            auto along = [&](const Side& s, const Point3& at) {
                return s.arc ? Unit(Cross(s.normal, at - s.center)) : s.t;
            };
            if (Dot(Unit(Cross(n, t1 - c)), along(s1, t1)) < 1.0 - 1e-9 ||
                Dot(Unit(Cross(n, t2 - c)), along(s2, t2)) < 1.0 - 1e-9)
                continue;
            const double dev = Distance(c, p) - r;
            if (found && dev >= b.deviation) continue;
            b.ok = true;
            b.radius = r;
            b.sweep = sweep;
            b.trimIn = trim1;
            b.trimOut = trim2;
            b.deviation = dev;
            b.start = t1;
            b.end = t2;
            b.center = c;
            b.normal = n;
            found = true;
        }
        return found && b.deviation >= -1e-12 && b.deviation <= tolerance;
    };

    // The largest radius that fits, by bisection from the radius two lines would take.
    const LineBlend guess = BlendLines(p, s1.t, s2.t, tolerance, maxTrimIn, maxTrimOut);
    if (!guess.ok) return none;
    double lo = 0.0, hi = guess.radius;
    CurveBlend best, trial;
    // Arcs bending away from the turn leave room for larger radii than lines would.
    for (int k = 0; k < 40 && hi < kLargestRadius && fit(hi, trial); ++k) {
        lo = hi;
        best = trial;
        hi *= 2.0;
    }
    for (int k = 0; k < 60 && hi - lo > 1e-12 * hi; ++k) {
        const double mid = 0.5 * (lo + hi);
        if (fit(mid, trial)) {
            lo = mid;
            best = trial;
        } else {
            hi = mid;
        }
    }
    return best;
}

}  // namespace vexo::tool
