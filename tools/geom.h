// Geometry of tool paths in millimetres, shared by the G-code reader and the path
// preparation stage: points and directions in 3D, in double precision.
#pragma once

#include <cmath>

namespace vexo::tool {

struct Point3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

inline Point3 operator+(const Point3& a, const Point3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Point3 operator-(const Point3& a, const Point3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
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

}  // namespace vexo::tool
