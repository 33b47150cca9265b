// The coordinates the reports give positions in. The reader hands moves out in machine
// coordinates (on a machine not homed, in its own frame from where the axes stood), each
// with the work frame the file wrote it in. The reports give positions back in the file's
// work coordinates, name the work system, and, on a homed machine, give machine coordinates
// beside them against the travel. A file that keeps to one work frame is drawn and measured
// in it; one that changes frames (a second fixture under G55, a G92 midway) is drawn in
// machine coordinates, with each frame's zero marked.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "toolpath/gcode.h"

namespace vexo::tool {

// Each axis's travel in machine coordinates, as WorkCoords::travel; unset: not known.
using Travel = std::array<std::optional<std::array<double, 2>>, 3>;

// What a report knows of the machine's frame before the path: whether machine coordinates
// are known, the work frame in force at the start, and the travel.
struct MachineFrame {
    bool homed = false;
    WorkFrame start;
    Travel travel{};
};

// The machine frame a reading starts from.
MachineFrame MachineFrameOf(const WorkCoords& coords);

// The same offset, system and G92 (offsets equal to the micrometre).
bool SameFrame(const WorkFrame& a, const WorkFrame& b);

// The work frames of a path's moves as they come: the distinct ones in order of first
// appearance (at most kMost; further ones are counted as a change but not kept).
class FrameTally {
public:
    static constexpr size_t kMost = 16;
    // Returns the index of the frame among Seen(), or kMost when it was not kept.
    size_t Add(const WorkFrame& frame);
    const std::vector<WorkFrame>& Seen() const { return seen_; }
    // One frame for every move (or none at all).
    bool Uniform() const { return seen_.size() <= 1 && !more_; }
    // Frames beyond the first kMost came.
    bool More() const { return more_; }

private:
    std::vector<WorkFrame> seen_;
    size_t last_ = 0;
    bool more_ = false;
};

// The coordinates of a work frame: "work coordinates (G54)" on a homed machine; "the file's
// coordinates (G54)" on one not homed, whose machine coordinates are not known.
std::string WorkWords(const WorkFrame& frame, bool homed);

}  // namespace vexo::tool
