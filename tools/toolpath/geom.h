// Geometry of tool paths in millimetres, shared by the G-code reader and the path
// preparation stage: points and directions in 3D, in double precision.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vexo::tool {

struct Point3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

inline Point3 operator+(const Point3& a, const Point3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Point3 operator-(const Point3& a, const Point3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Point3 operator*(const Point3& a, double k) { return {a.x * k, a.y * k, a.z * k}; }
inline Point3 operator*(double k, const Point3& a) { return a * k; }
inline double Dot(const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Point3 Cross(const Point3& a, const Point3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Norm(const Point3& a) { return std::sqrt(Dot(a, a)); }
inline double Distance(const Point3& a, const Point3& b) { return Norm(a - b); }
// The unit vector along a; the zero vector stays zero.
inline Point3 Unit(const Point3& a) {
    const double n = Norm(a);
    return n > 0.0 ? a * (1.0 / n) : Point3{};
}
// Coordinate of an axis: 0 X, 1 Y, 2 Z.
inline double Coord(const Point3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }
inline double& Coord(Point3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// A circular arc or a helix: it starts at center + radius*u and turns `sweep` radians
// counter-clockwise about the unit `normal` (v = normal x u is the start direction in the
// plane), climbing `climb` along the normal as it turns, evenly.
struct ArcShape {
    Point3 center, u, v, normal;
    double radius = 0.0;
    double sweep = 0.0;
    double climb = 0.0;

    // The point at angle t from the start (0 to sweep).
    Point3 At(double t) const {
        const double f = sweep > 0.0 ? t / sweep : 0.0;
        return center + u * (radius * std::cos(t)) + v * (radius * std::sin(t)) +
               normal * (climb * f);
    }
    // The unit direction of travel at angle t.
    Point3 TangentAt(double t) const {
        const double rise = sweep > 0.0 ? climb / sweep : 0.0;
        return Unit(u * (-radius * std::sin(t)) + v * (radius * std::cos(t)) + normal * rise);
    }
    double Length() const { return std::hypot(radius * sweep, climb); }
};

// The arc from start to end about center, counter-clockwise about normal; the centre lies in
// the plane through start perpendicular to the normal. An end whose projection on that plane
// is the start is a full turn.
inline ArcShape MakeArcShape(const Point3& start, const Point3& end, const Point3& center,
                             const Point3& normal) {
    ArcShape a;
    a.center = center;
    a.normal = Unit(normal);
    const Point3 r0 = start - center;
    a.radius = Norm(r0);
    a.u = Unit(r0);
    a.v = Cross(a.normal, a.u);
    a.climb = Dot(end - start, a.normal);
    const Point3 e = end - a.normal * a.climb - center;
    if (Distance(e + center, start) <= 1e-9 * std::max(1.0, a.radius)) {
        a.sweep = 2.0 * std::numbers::pi;
    } else {
        double t = std::atan2(Dot(e, a.v), Dot(e, a.u));
        if (t <= 0.0) t += 2.0 * std::numbers::pi;
        a.sweep = t;
    }
    return a;
}

}  // namespace vexo::tool
