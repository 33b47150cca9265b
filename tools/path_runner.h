// Running a read tool path on the axis servos through the planner: axis set-up, the check
// of every segment before anything moves, streaming with the segment queue kept topped up,
// feedrate changes, the progress display, the clean stop on Ctrl-C, and the check that every
// axis ended where the path ends.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gcode.h"
#include "motion_options.h"
#include "progress.h"

namespace vexo::tool {

enum class RunStatus {
    Completed,    // the path ran to its end
    Refused,      // a segment was refused before anything moved (line is set)
    Failed,       // the axes or the network did not do what was asked
    Interrupted,  // stopped by Ctrl-C
};

struct RunResult {
    RunStatus status = RunStatus::Failed;
    int line = 0;         // line of the file, for a refusal or where a stop happened
    std::string message;  // why, for anything but Completed
    // Where each axis stood when the path began, in counts, and that point in the file's
    // millimetres: how the file's coordinates lie on the axes.
    std::array<int32_t, 3> anchor{};
    Point3 anchorAt;
    // Positions the axes reported while the path ran, in millimetres.
    std::vector<Point3> reported;
    // Completed only: every axis ended on the path's end point (to a count).
    bool endReached = false;
    std::string endReport;  // per axis: where it ended and where the path ends
    double seconds = 0.0;   // from the first point to the end
};

// Runs the program on the network the library has started. interruptCount is polled: at
// 1 the path is brought to a halt (feedrate 0) and the network shut down, at 2 the network is
// shut down at once. onStart, when given, is called once every segment has passed the
// planner's checks, just before the first point goes out, with the expected duration.
RunResult RunProgram(const Program& program, const RunConfig& config, ProgressDisplay& progress,
                     int (*interruptCount)(),
                     const std::function<void(double seconds)>& onStart = {});

// Counts of an axis (0 X, 1 Y, 2 Z) converted to millimetres for the path that result
// describes.
double CountsToMm(const RunResult& result, const RunConfig& config, int axis, double counts);

}  // namespace vexo::tool
