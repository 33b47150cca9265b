// Line-line corner blends; see blend.h.
#include "blend.h"

#include <algorithm>
#include <cmath>

namespace vexo::tool {

// The angle between the two directions, from 0 to pi, taken by atan2 of the cross product's length
// and the dot product; this keeps its accuracy near 0 and pi, where the dot product alone changes
// little.
double TurnAngle(const Point3& u1, const Point3& u2) {
    return std::atan2(Norm(Cross(u1, u2)), Dot(u1, u2));
}

// Example: a 90° turn with tolerance 0.01 and limit 1 gives half 45° and byTolerance
// 0.01·0.7071/0.2929 ≈ 0.0241. That is below byLength = 1, so radius and trim are both ≈ 0.0241,
// and the deviation comes back as exactly 0.01.
LineBlend BlendLines(const Point3& corner, const Point3& u1, const Point3& u2, double tolerance,
                     double maxTrimIn, double maxTrimOut) {
    LineBlend b;
    b.turn = TurnAngle(u1, u2);
    const double half = b.turn / 2.0;
    const double limit = std::min(maxTrimIn, maxTrimOut);
    // A turn that is nearly straight or nearly reversed, a tolerance or trim limit that is not
    // positive, or a NaN in any of them returns b unchanged.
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
    // The blend counts as usable only with a finite, positive radius and a normal that came out
    // near unit length.
    b.ok = std::isfinite(b.radius) && b.radius > 0.0 && Norm(b.normal) > 0.5;
    return b;
}

}  // namespace vexo::tool
