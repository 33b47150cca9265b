// What `vexo check` tells about a tool path before anything moves: the moves and the
// elements they became, the stops and why each is there, the corners blended and those the
// generator slows, dwells and pauses, the largest deviation from the programmed path, the
// time it will take and the space it needs on each axis.
//
// The time is the dry walk's: the whole path through the look-ahead generator without the
// network (WalkDry), its points counted at the tick, dwells included; a run makes the same
// points. The summary and its text are pure functions of the program, the preparation and
// that walk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/frame.h"
#include "toolpath/gcode.h"
#include "toolpath/prepare.h"
#include "toolpath/toolpath_file.h"

namespace vexo::tool {

// Stops or slowed corners of one reason.
struct DecisionGroup {
    JoinWhy why = JoinWhy::Reversal;
    size_t count = 0;
    int firstLine = 0;
    // The range of turns at the joins, degrees.
    double minAngle = 0.0, maxAngle = 0.0;
    // Slowed corners: the lowest speed given, where and what was asked there, mm/s.
    double lowest = 0.0, askedAtLowest = 0.0;
    int lowestLine = 0;
    // The first decisions of the group, in order (at most kKeptMembers: the report lists
    // them one by one only when there are few).
    std::vector<Decision> members;
};

struct AxisExtent {
    bool moves = false;
    double lo = 0.0, hi = 0.0;  // mm
};

// The extent of the moves written in one work frame, in its coordinates.
struct WorkExtent {
    WorkFrame frame;
    std::array<AxisExtent, 3> extent;
};

struct CheckSummary {
    size_t moves = 0, lines = 0, arcs = 0, helices = 0, rapids = 0;
    int firstLine = 0, lastLine = 0;
    double length = 0.0;        // mm, along the programmed path
    double cruise = 0.0;        // seconds: each element's length at its feed
    size_t elements = 0;        // handed to the generator
    std::vector<DecisionGroup> stops;   // by reason: joins where the speed is 0
    std::vector<DecisionGroup> slowed;  // corners the generator passes below the feeds
    size_t neededStops = 0;     // reversals, exact stops, actions
    size_t blends = 0, merged = 0;
    size_t folded = 0;          // moves far below the tolerance run as part of the next
    double largestBlend = 0.0;  // radius, mm
    size_t dwells = 0;
    double dwellSeconds = 0.0;
    size_t pauseCount = 0;
    std::vector<Action> pauses;  // the first kKeptMembers of them
    double maxDeviation = 0.0;
    int maxDeviationLine = 0;
    double chordTolerance = 0.0;
    int64_t points = 0;         // the dry walk's points, rests included
    double seconds = 0.0;       // their time: the estimate, dwells included
    double tick = 0.0;          // seconds per point
    // The extent as the reader hands the moves out: machine coordinates on a homed machine.
    std::array<AxisExtent, 3> extent;
    // The frame: machine coordinates known, the travel, and the extent in the file's work
    // coordinates, for each work frame it writes moves in (in order of first use; the first
    // kMost of them, with `moreFrames` set beyond).
    bool homed = false;
    Travel travel{};
    std::vector<WorkExtent> work;
    bool moreFrames = false;
};

// Decisions of a group and pauses kept for the report's lists.
constexpr size_t kKeptMembers = 64;

// Gathers the summary as the path goes by, holding only the counts and a few members of
// each group: a file of any length takes the same memory.
class CheckTally {
public:
    // `machine`: the frame the file is read in (the default: not homed, no offset).
    explicit CheckTally(const Point3& start, const MachineFrame& machine = {});
    void Add(const Move& move);
    void Add(const Action& action);  // an action the machine acts on
    void Add(const Decision& decision);
    void Add(const PathSegment& element);
    // The moves' part from a first pass over the file, in place of Add for each move.
    void Moves(const FileFacts& facts);
    // Without Add for the moves, the extent in each work frame comes from the elements, whose
    // blends cut the corners; when the file changes frames (WorkMovesWanted), the moves read
    // again give it exactly (AddWork for each).
    bool WorkMovesWanted() const { return !fromMoves_ && !frames_.Uniform(); }
    void AddWork(const Move& move);
    CheckSummary Finish(double maxDeviation, int maxDeviationLine, double chordTolerance,
                        int64_t points, double tick);

private:
    // The extent in the work frame of a move or an element, from its geometry, into `boxes`.
    void Widen(const Move& geometry, std::vector<std::array<AxisExtent, 3>>& boxes);

    CheckSummary s_;
    Point3 start_;
    MachineFrame machine_;
    FrameTally frames_;
    // Per frame of frames_: the extent of the moves, and of the elements.
    std::vector<std::array<AxisExtent, 3>> workExtent_, elementExtent_;
    bool fromMoves_ = false;  // the work extents come from the moves, not the elements
};

struct CheckInput {
    const Program* program = nullptr;   // the actions the machine acts on
    const Prepared* prepared = nullptr;
    int64_t points = 0;                 // the dry walk's points
    double tick = 0.0;                  // seconds per point
    MachineFrame machine{};             // the frame the program was read in
};

CheckSummary SummarizeCheck(const CheckInput& input);

// The report as lines of text, each ending in a newline; `name` is the file as the user
// named it. Groups with more than `listEach` members are shown as one line each.
std::string CheckReportText(const std::string& name, const CheckSummary& summary,
                            size_t listEach = 8);

}  // namespace vexo::tool
