// Starting a program at one of its lines. Everything before the line is read for the state
// it leaves but not run: the reader keeps the modal state (units, planes, feed, offsets,
// distance mode), and this keeps where the tool stands, the spindle, the coolant, the tool in
// the spindle and the highest the tool went. The run then begins with an approach from where
// the axes stand: the tool change asked last (so that the right tool is in), straight up to
// the clearance height, across at that height to above the line's start point, the spindle
// and coolant as the program had them, and down to the start point at the program's plunge
// feed: the feed of its last move down in Z before the line (or one the caller gives; with
// neither, the feed in force). From there the program runs as written.
#pragma once

#include <cstddef>
#include <deque>
#include <limits>
#include <optional>

#include "toolpath/gcode.h"

namespace vexo::tool {

class StartAtLine {
public:
    // `line`: the first line that runs; `programStart`: where the program's first move
    // begins; `axesAt`: where the axes stand, both in machine coordinates, as the moves
    // are; `clearance`: the Z height to cross at, in the file's coordinates (NaN: the highest
    // Z the program reached before the line, or the axes' and the line's start point's, if
    // higher); `plungeFeed`: mm/s of the approach's last leg down (NaN or 0: the feed of
    // the program's last move down in Z before the line).
    StartAtLine(int line, const Point3& programStart, const Point3& axesAt, double clearance,
                double plungeFeed = std::numeric_limits<double>::quiet_NaN());

    // Takes the next item the reader handed out, in program order; `workZ`: the machine Z of
    // the file's Z zero where the item was read (G54..., G92), which places the clearance.
    void Take(ProgramItem item, double workZ = 0.0);
    // The next item to run; false when none is waiting.
    bool Pop(ProgramItem& item);
    // True once an item of the line (or a later one) was read.
    bool Reached() const { return reached_; }

private:
    void Approach(const Point3& to, double feed, double workZ);
    void Emit(ProgramItem item);
    void AddMove(const Point3& from, const Point3& to, bool rapid, double feed);

    int line_;
    Point3 at_;             // where the program's tool is after the items read so far
    Point3 axes_;           // where the axes stand
    double clearance_;      // the file's coordinates; NaN: from the program
    double highest_;        // highest Z before the line
    double feed_ = 0.0;     // mm/s of the last feed move before the line
    double plunge_ = 0.0;   // mm/s of the last feed move down in Z before the line
    double plungeGiven_;    // mm/s the caller gives for the way down; NaN or 0: none
    std::optional<Action> spindle_, coolant_, tool_;
    bool reached_ = false;
    size_t moves_ = 0;      // moves handed out, for the place of later actions and messages
    std::deque<ProgramItem> out_;
};

}  // namespace vexo::tool
