// What the planner accepts when a segment is queued, worked out the way the planner works it
// out: every coordinate rounded to single precision, the tangent tolerance through the
// planner's own degree (VEXO_PLANNER_DEGREE). Preparation checks every join and arc it
// hands over with these, so that queueing a prepared run never meets a refusal.
#pragma once

#include "toolpath/prepare.h"

namespace vexo::tool {

// The cosine the planner compares joins against after SetTangentTolerance(degrees).
float PlannerTanTolCos(double degrees);

// True when the planner's arc checks pass for the arc segment s: normal long enough, end
// radius at least minLength, both radii in the arc's plane and of nearly equal length.
bool PlannerTakesArc(const PathSegment& s, double minLength);

// The length the planner measures for the arc segment s (it takes an end within 0.001 rad
// of the start direction as a full turn).
double PlannerArcLength(const PathSegment& s);

// True when the planner accepts `next` queued right behind `prev`: the tangent test it makes,
// skipped next to a line shorter than minLength or an arc whose radius is.
bool PlannerAcceptsJoin(const PathSegment& prev, const PathSegment& next, double minLength,
                        float tanTolCos);

}  // namespace vexo::tool
