// Path preparation: the stage between the G-code reader and the planner. It turns a
// program of lines, arcs and helices into runs, each a chain of lines and arcs that is
// tangent at every join and that the library's planner accepts, within what the user
// allows: corners are blended within a tolerance or become stops, helices become chords,
// and each run's feed is capped so that no arc, blend or kink of it asks more acceleration
// than the axes have. Every decision is recorded with its reason and the line of the file.
// Pure code: geometry in, runs out; nothing here talks to the network.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "toolpath/gcode.h"

namespace vexo::tool {

struct PrepareConfig {
    double accel = 200.0;         // mm/s^2: the tool's acceleration, along and across the path
    double decel = 200.0;         // mm/s^2
    double tickRate = 61.035156;  // path points per second
    // Largest turn at a join that runs through without a blend or a stop, degrees (kinks
    // below it are passed as tangent, at a feed low enough for the acceleration).
    double tangentToleranceDeg = 3.0;
    // mm: default path tolerance (G64 P in the file overrides it). It bounds the distance
    // between the programmed and the prepared path, measured either way: a blend passes
    // this far from the corner point it replaces (less where the segments beside it are
    // too short for that) and no further from the programmed sides; chords stay this close
    // to their arc or helix. Merged lines (G64 Q) keep every corner point within the merge
    // tolerance instead.
    double tolerance = 0.01;
    bool exactStop = false;       // every corner a stop, whatever the file says
    double rapidFeed = 0.0;       // mm/s for G0; 0: the fastest F of the file
    double maxFeed = 0.0;         // mm/s the axes can take (point word); 0: no limit
    double feedOverride = 100.0;  // percent applied to every F
    double defaultFeed = 0.0;     // mm/s for moves read without any F; 0: none
    double minLength = 0.0;       // mm: the planner's shortest meaningful length
};

// One segment handed to the planner.
struct PathSegment {
    MoveType type = MoveType::Line;
    Point3 start;
    Point3 end;
    Point3 center;  // arcs
    Point3 normal;  // arcs: unit, counter-clockwise about it
    double length = 0.0;
    double feed = 0.0;  // mm/s the segment runs at (after every cap)
    int line = 0;       // line of the file of the move it comes from
    size_t move = 0;    // index of that move in the program
    enum class Origin { Programmed, Trimmed, Blend, Chord } origin = Origin::Programmed;
};

// A chain run from rest to rest. Segment feeds never fall along a run: the runner raises
// the planner's feedrate as the path enters a faster segment, never lowers it.
struct Run {
    std::vector<PathSegment> segments;
    // Indices into program.actions done, with the axes at rest, before this run starts.
    std::vector<size_t> actionsBefore;
    // Why the previous run ended here (empty for the first run): "corner of 90.0 degrees",
    // "exact stop (G61)", "dwell", "feed falls from 3000 to 600 mm/min", ...
    std::string stopReason;
};

// What preparation decided and why, for the user.
struct Decision {
    enum class Kind {
        Stop,        // the path stops at a join
        Blend,       // a corner replaced by an arc within the tolerance
        FeedCapped,  // a run or segment slower than asked
        Chords,      // a helix (or an arc the planner cannot take) run as chords
        Merged,      // nearly collinear lines merged (G64 Q)
    } kind = Kind::Stop;
    int line = 0;
    double asked = 0.0;   // FeedCapped: mm/s asked
    double given = 0.0;   // FeedCapped: mm/s given
    double angle = 0.0;   // Stop, Blend: the turn at the join, degrees
    double radius = 0.0;  // Blend: radius of the arc, mm; Chords: radius of the arc or helix
    std::string reason;
};

struct Prepared {
    std::vector<Run> runs;
    std::vector<size_t> actionsAfter;  // done after the last run
    std::vector<Decision> decisions;
    // Largest distance of the prepared path from the programmed one, mm.
    double maxDeviation = 0.0;
    int maxDeviationLine = 0;
    // Warnings given once (a feed above what the axes can take, ...).
    std::vector<std::string> warnings;
    // Set when the program or the settings cannot be prepared (a setting that is not a
    // positive number, a move without a feed, moves that do not join); runs is then empty.
    std::optional<GcodeError> error;
};

Prepared PreparePath(const Program& program, const PrepareConfig& config);

// How the acceleration is shared: the planner ramps the speed along the path with a part of
// it, and the rest is left for the sideways acceleration of arcs, blends and kinks, so that
// the two together stay within config.accel (and config.decel while braking).
// What to pass to SetPathParams as its acceleration and deceleration, mm/s^2.
double PlannerAccel(const PrepareConfig& config);
double PlannerDecel(const PrepareConfig& config);
// The sideways acceleration arcs, blends and kinks may ask, mm/s^2.
double SideAccel(const PrepareConfig& config);
// What to pass to SetTangentTolerance: the tool's tangent tolerance in the planner's own
// degrees, with a small margin for single-precision rounding, so that every join prepared
// as tangent is accepted.
double PlannerToleranceDeg(const PrepareConfig& config);

}  // namespace vexo::tool
