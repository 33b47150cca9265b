// What `vexo check` tells about a tool path before anything moves: the moves, the runs and
// why each one stops, the feeds that were capped (grouped by reason when there are many),
// dwells and pauses, the largest deviation from the programmed path, the time it will take
// and the space it needs on each axis.
//
// Two parts. PlanOnPlanner hands every prepared run to the library's planner (set up by
// SetPathParams on an open network) through its segment queue, in pieces where the queue is
// full, and times each path; nothing is streamed, so nothing moves. The
// summary and its text are pure functions of the program, the preparation and those times.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "toolpath/gcode.h"
#include "toolpath/prepare.h"

namespace vexo::tool {

// One planner path: a run of the prepared program, or the part of one after a join the
// planner would not pass as tangent, with what the planner says it takes.
struct TimedPath {
    size_t run = 0;
    size_t first = 0;        // first segment of the run in this path
    size_t end = 0;          // one past the last
    std::string stopReason;  // why the axes stop before it (empty for the first path)
    int stopLine = 0;
    double seconds = 0.0;    // from rest to rest, as the planner times it
    double cruise = 0.0;     // the same length at each segment's feed, without speeding up
                             // or braking
};

struct PlannerPlan {
    std::vector<TimedPath> paths;
    // Set when the planner refuses a segment; paths is then incomplete.
    std::optional<GcodeError> refusal;
};

// Queues every run through the planner's segment queue, as the run will, and times it. A
// path that the queue holds whole at one feed is timed by the planner (PathTime); a longer
// one, or one whose feed rises along it (the runner raises the planner's feedrate as it
// goes), by RampedSeconds. The planner must be set up (SetPathParams, SetTangentTolerance)
// with `accel` and `decel` its acceleration and deceleration. Leaves the queue empty.
PlannerPlan PlanOnPlanner(const Prepared& prepared, double accel, double decel);

// Seconds segments [first, end) take from rest to rest: each at its feed, speeding up at
// `accel` from rest and from one feed to a higher one, braking at `decel` for the end only.
double RampedSeconds(const std::vector<PathSegment>& segs, size_t first, size_t end,
                     double accel, double decel);

// Stops or capped feeds of one kind: "corner", "feed falls", "arc", "dwell", ...
struct DecisionGroup {
    std::string kind;
    size_t count = 0;
    int firstLine = 0;
    // Stops: the range of turns at the joins, degrees (0 when not at a corner).
    double minAngle = 0.0, maxAngle = 0.0;
    // Capped feeds: the lowest feed given, where and what was asked there, mm/s.
    double lowest = 0.0, askedAtLowest = 0.0;
    int lowestLine = 0;
    // Each decision of the group, in order (their reason as preparation gave it).
    std::vector<const Decision*> members;
};

struct AxisExtent {
    bool moves = false;
    double lo = 0.0, hi = 0.0;  // mm, in the file's coordinates
};

struct CheckSummary {
    size_t moves = 0, lines = 0, arcs = 0, helices = 0, rapids = 0;
    int firstLine = 0, lastLine = 0;
    double length = 0.0;        // mm, along the programmed path
    size_t runs = 0;            // planner paths: the axes come to rest between them
    std::vector<DecisionGroup> stops;
    std::vector<DecisionGroup> caps;
    size_t blends = 0, chords = 0, merged = 0;
    double largestBlend = 0.0;  // radius, mm
    size_t dwells = 0;
    double dwellSeconds = 0.0;
    std::vector<const Action*> pauses;
    double maxDeviation = 0.0;
    int maxDeviationLine = 0;
    double runSeconds = 0.0;    // motion at the given feeds
    double stopSeconds = 0.0;   // speeding up and braking at the stops and ends of runs
    std::array<AxisExtent, 3> extent;
};

struct CheckInput {
    const Program* program = nullptr;   // the actions the machine acts on
    const Prepared* prepared = nullptr;
    const PlannerPlan* plan = nullptr;
};

CheckSummary SummarizeCheck(const CheckInput& input);

// The report as lines of text, each ending in a newline; `name` is the file as the user
// named it. Groups with more than `listEach` members are shown as one line each.
std::string CheckReportText(const std::string& name, const CheckSummary& summary,
                            size_t listEach = 8);

// The reason of a decision without its numbers, to group it by: "corner of 90.0 degrees"
// and "corner of 12.5 degrees" are both "corner".
std::string DecisionKind(const std::string& reason);

}  // namespace vexo::tool
