// Blending a corner: the corner between two lines, or a line and an arc, or two arcs in one
// plane, is replaced by the circular arc tangent to both that passes within a tolerance of
// the corner point, and each side is trimmed back to where the arc touches it.
//
// What the tolerance bounds: the distance from the programmed corner point to the arc (the
// arc's midpoint is the nearest point of it). Every point of the blended path then lies
// within tolerance * cos(turn / 2) of the programmed lines, and every point of the
// programmed lines within the tolerance of the blended path, so the tolerance is the
// largest distance between the two paths, whichever one is measured from.
#pragma once

#include "toolpath/geom.h"
#include "toolpath/prepare.h"

namespace vexo::tool {

struct LineBlend {
    bool ok = false;    // false: no arc (a straight or reversed join, or no room)
    double turn = 0.0;  // radians between the two directions
    double radius = 0.0;
    double trim = 0.0;       // taken from the end of the first line and the start of the second
    double deviation = 0.0;  // distance of the corner point from the arc
    Point3 start, end;       // where the arc touches the first and the second line
    Point3 center;
    Point3 normal;  // unit: the arc runs counter-clockwise about it
    double Length() const { return radius * turn; }
};

// The turn between two unit directions, radians (0 to pi), accurate for tiny angles too.
double TurnAngle(const Point3& u1, const Point3& u2);

// The blend of the corner `corner` between a line arriving along unit u1 and one leaving
// along unit u2: the largest arc within `tolerance` of the corner whose trims stay within
// maxTrimIn on the first line and maxTrimOut on the second.
LineBlend BlendLines(const Point3& corner, const Point3& u1, const Point3& u2, double tolerance,
                     double maxTrimIn, double maxTrimOut);

// A blend between segments of which one or both are arcs (planar), in one plane.
struct CurveBlend {
    bool ok = false;
    double radius = 0.0;
    double sweep = 0.0;      // radians the blend arc turns
    double trimIn = 0.0;     // taken from the end of the first segment, along it
    double trimOut = 0.0;    // taken from the start of the second segment, along it
    double deviation = 0.0;  // distance of the corner point from the arc
    Point3 start, end, center, normal;
    double Length() const { return radius * sweep; }
};

// The blend of the corner where `in` ends and `out` starts, when both lie in one plane (a
// line along it, arcs about parallel normals): the largest arc within `tolerance` of the
// corner whose trims stay within maxTrimIn and maxTrimOut. Lines on both sides are left to
// BlendLines.
CurveBlend BlendCurves(const PathSegment& in, const PathSegment& out, double tolerance,
                       double maxTrimIn, double maxTrimOut);

}  // namespace vexo::tool
