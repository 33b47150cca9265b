// Queueing a read tool path in the library's planner: each move becomes a line or an arc
// segment, and a segment the planner refuses comes back with the line of the file it was
// read from and the reason in words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "toolpath/gcode.h"
#include "toolpath/prepare.h"

namespace vexo::tool {

// Adds one prepared segment to the planner's queue (AddLineSeg or AddArcSeg), with the
// planner's result as QueueMove gives it.
int32_t QueueSegment(const PathSegment& segment);

// Starts a new planner path (ClearSegList) at a point of the file.
void ClearSegListAt(const Point3& start);

// Adds one move to the planner's queue (AddLineSeg or AddArcSeg). Returns the planner's
// result: the segment's index, or -1 (tangent break), -2 (queue full), -3 (inconsistent arc
// or a coordinate out of range).
int32_t QueueMove(const Move& move);

// The reason, in words, why the planner refused move with result code; previous is the
// move before it (null for the first).
std::string RefusalReason(int32_t code, const Move& move, const Move* previous,
                          double toleranceDegrees);

// Runs every move of the program through the planner's queue before anything moves, so that
// a refusal anywhere in a long file stops the run before it starts. Longer programs than the
// queue holds are checked in pieces that overlap by one segment, so every join is checked.
// Leaves the queue empty, cleared at the program's start.
std::optional<GcodeError> CheckPath(const Program& program, double toleranceDegrees);

// Feeds a program to the planner: queues as much as fits, then more behind the segment in
// work as the path runs.
class PathFeeder {
public:
    explicit PathFeeder(const Program& program, double toleranceDegrees)
        : program_(program), tolerance_(toleranceDegrees) {}

    // Starts a new planner path (ClearSegList) at the start of move `first`, or at `at`
    // when given; the moves before it count as done.
    void Begin(size_t first = 0, const Point3* at = nullptr);
    // Queues further moves while the planner has room. A refusal stops it.
    std::optional<GcodeError> TopUp();

    size_t Queued() const { return next_; }                  // moves handed to the planner
    bool AllQueued() const { return next_ == program_.moves.size(); }
    // Index of the move that the planner's segment index `ring` holds, of those queued since
    // the last Begin.
    size_t MoveAt(int32_t ring) const;

private:
    const Program& program_;
    double tolerance_;
    size_t first_ = 0;  // move at ring index 0
    size_t next_ = 0;   // next move to queue
};

}  // namespace vexo::tool
