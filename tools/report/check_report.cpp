// The report of vexo check.
#include "report/check_report.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>

#include "report/progress.h"
#include "toolpath/fixed_text.h"

namespace vexo::tool {

namespace {

// FormatFixed with the given number of decimals; the helpers below build every number the report
// prints on it.
std::string Fixed(double v, int decimals) { return FormatFixed(v, decimals); }

// Feeds are shown as G-code writes them.
std::string PerMin(double mmPerSecond) { return Fixed(mmPerSecond * 60.0, 0) + " mm/min"; }

// Only a count of exactly 1 takes the singular: Plural(1, "line", "lines") gives "1 line", while 0
// and 2 give "0 lines" and "2 lines".
std::string Plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}


std::string Duration(double seconds) { return FormatEstimate(seconds); }

// "0", "-12.5": a travel's limit as the machine file gives it, without trailing zeros.
std::string Short(double v) {
    // Three decimals first, then the trailing zeros go, and the point goes once nothing follows
    // it: -12.5 gives "-12.500", then "-12.5"; 0 gives "0.000", then "0.", then "0"; a small
    // negative value that prints as "-0.000" ends as "0", not "-0".
    std::string s = Fixed(v, 3);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

}  // namespace

// An extent to be widened: empty.
std::array<AxisExtent, 3> NoExtent() {
    // The low end above the high end marks an extent into which nothing has been widened yet;
    // Finish and the work extents test for exactly that (lo > hi).
    std::array<AxisExtent, 3> e;
    for (AxisExtent& a : e) {
        a.lo = INFINITY;
        a.hi = -INFINITY;
    }
    return e;
}

// The whole extent starts empty; homed and travel are copied now so that the report's
// machine-coordinate line can set the extent against the travel.
CheckTally::CheckTally(const Point3& start, const MachineFrame& machine)
    : start_(start), machine_(machine) {
    s_.extent = NoExtent();
    s_.homed = machine.homed;
    s_.travel = machine.travel;
}

void CheckTally::Widen(const Move& m, std::vector<std::array<AxisExtent, 3>>& boxes) {
    // The index of the move's frame among frames_.Seen(); a frame beyond the first kMost comes
    // back as kMost, which the next line turns away, so such frames get no box.
    const size_t k = frames_.Add(m.frame);
    if (k >= frames_.Seen().size()) return;
    // Boxes are grown only as far as the newest frame index, new ones starting empty, so
    // workExtent_ and elementExtent_ can each lag behind frames_.
    if (boxes.size() <= k) boxes.resize(k + 1, NoExtent());
    // A copy, so the caller's move keeps its reader coordinates; start, end and centre all lose
    // the frame's offset so that the arc is widened in work coordinates.
    Move work = m;
    work.start = m.start - m.frame.offset;
    work.end = m.end - m.frame.offset;
    work.center = m.center - m.frame.offset;
    std::array<AxisExtent, 3>& e = boxes[k];
    Point3 low{e[0].lo, e[1].lo, e[2].lo}, high{e[0].hi, e[1].hi, e[2].hi};
    WidenExtent(work, low, high);
    for (int i = 0; i < 3; ++i) {
        e[static_cast<size_t>(i)].lo = Coord(low, i);
        e[static_cast<size_t>(i)].hi = Coord(high, i);
    }
}

void CheckTally::Add(const Move& m) {
    // firstLine is taken from the first move only; lastLine follows every move.
    if (s_.moves == 0) s_.firstLine = m.line;
    s_.lastLine = m.line;
    ++s_.moves;
    if (m.rapid) ++s_.rapids;
    if (m.type == MoveType::Line) {
        ++s_.lines;
    } else {
        // Anything that is not a Line is taken as an arc; a climb above 1e-9 along its normal
        // makes it a helix instead, so each arc is counted once, as one or the other.
        const ArcShape a = MakeArcShape(m.start, m.end, m.center, m.normal);
        if (std::fabs(a.climb) > 1e-9) ++s_.helices;
        else ++s_.arcs;
    }
    // The whole extent stays in the coordinates the reader hands out (machine coordinates on a
    // homed machine); the per-frame work extent is gathered separately by AddWork.
    Point3 low{s_.extent[0].lo, s_.extent[1].lo, s_.extent[2].lo};
    Point3 high{s_.extent[0].hi, s_.extent[1].hi, s_.extent[2].hi};
    WidenExtent(m, low, high);
    for (int i = 0; i < 3; ++i) {
        s_.extent[static_cast<size_t>(i)].lo = Coord(low, i);
        s_.extent[static_cast<size_t>(i)].hi = Coord(high, i);
    }
    s_.length += MoveLength(m);
    // Through AddWork this also sets fromMoves_, so Finish takes the per-frame work extents from
    // the moves and not from the blended elements.
    AddWork(m);
}

void CheckTally::AddWork(const Move& m) {
    fromMoves_ = true;
    Widen(m, workExtent_);
}

void CheckTally::Moves(const FileFacts& f) {
    // The first pass counts helices among its arcs, hence arcs less helices here; with 10 arcs of
    // which 3 are helices, the report shows 7 arcs and 3 helices.
    s_.moves = f.lines + f.arcs;
    s_.lines = f.lines;
    s_.arcs = f.arcs - f.helices;
    s_.helices = f.helices;
    s_.rapids = f.rapids;
    s_.length = f.pathLength;
    s_.firstLine = f.firstMoveLine;
    s_.lastLine = f.lastMoveLine;
    // A file without moves leaves the extent empty; Finish then puts each axis at the start point.
    if (!f.moved) return;
    for (int i = 0; i < 3; ++i) {
        s_.extent[static_cast<size_t>(i)].lo = Coord(f.low, i);
        s_.extent[static_cast<size_t>(i)].hi = Coord(f.high, i);
    }
}

void CheckTally::Add(const Action& a) {
    if (a.type == ActionType::Dwell) {
        ++s_.dwells;
        s_.dwellSeconds += a.seconds;
    } else if (a.type == ActionType::Pause) {
        // The count goes on past the limit, but only the first kKeptMembers (64) pauses are
        // stored; the post-increment keeps counts 0 to 63.
        if (s_.pauseCount++ < kKeptMembers) s_.pauses.push_back(a);
    }
}

void CheckTally::Add(const Decision& d) {
    // Stops and slowed corners, grouped by their reason.
    const auto group = [&d](std::vector<DecisionGroup>& groups) {
        // Groups are found by reason with a linear search; the number of groups is bounded by the
        // number of JoinWhy values, not by the length of the file.
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const DecisionGroup& g) { return g.why == d.why; });
        if (it == groups.end()) {
            // A new group is seeded from its first decision, so the angle range and the lowest
            // speed start from a real value and not from zero, which would hide every true
            // minimum.
            DecisionGroup g;
            g.why = d.why;
            g.firstLine = d.line;
            g.minAngle = g.maxAngle = d.angle;
            g.lowest = d.given;
            g.askedAtLowest = d.asked;
            g.lowestLine = d.line;
            groups.push_back(g);
            it = groups.end() - 1;
        }
        DecisionGroup& g = *it;
        ++g.count;
        if (g.members.size() < kKeptMembers) g.members.push_back(d);
        g.minAngle = std::min(g.minAngle, d.angle);
        g.maxAngle = std::max(g.maxAngle, d.angle);
        // A strict comparison: among equal lowest speeds, the earliest line is the one kept and
        // reported.
        if (d.given < g.lowest) {
            g.lowest = d.given;
            g.askedAtLowest = d.asked;
            g.lowestLine = d.line;
        }
    };
    if (IsStop(d.why)) {
        group(s_.stops);
        if (IsNeededStop(d.why)) ++s_.neededStops;
    } else if (d.why == JoinWhy::Slowed) {
        group(s_.slowed);
    } else if (d.why == JoinWhy::Blended) {
        ++s_.blends;
        s_.largestBlend = std::max(s_.largestBlend, d.radius);
    } else if (d.why == JoinWhy::Merged) {
        ++s_.merged;
    } else if (d.why == JoinWhy::Folded) {
        // One Folded decision can stand for several moves, so its count is added, not one.
        s_.folded += d.count;
    }
}

void CheckTally::Add(const PathSegment& e) {
    ++s_.elements;
    // An element with no feed adds nothing to the cruise time rather than dividing by zero.
    if (e.feed > 0.0) s_.cruise += e.length / e.feed;
    // Without the moves (a first pass gave their extent), the elements tell the work frames.
    Move m;
    m.type = e.type;
    m.start = e.start;
    m.end = e.end;
    m.center = e.center;
    m.normal = e.normal;
    m.frame = e.frame;
    Widen(m, elementExtent_);
}

CheckSummary CheckTally::Finish(double maxDeviation, int maxDeviationLine, double chordTolerance,
                                int64_t points, double tick) {
    // A copy: Finish leaves the tally itself unchanged.
    CheckSummary s = s_;
    for (size_t i = 0; i < 3; ++i) {
        AxisExtent& e = s.extent[i];
        // An axis nothing moved on reads as the start point, with moves left false.
        if (e.lo > e.hi) e.lo = e.hi = Coord(start_, static_cast<int>(i));
        e.moves = e.hi - e.lo > 1e-9;
    }
    // One work frame for the whole path: its extent is the whole extent less the offset
    // (exact, where the elements' would miss the corners their blends cut).
    if (frames_.Uniform()) {
        // With no moves at all, Seen() is empty and the work frame in force at the start stands
        // in.
        const WorkFrame w = frames_.Seen().empty() ? machine_.start : frames_.Seen().front();
        WorkExtent one{w, s.extent};
        for (int i = 0; i < 3; ++i) {
            AxisExtent& e = one.extent[static_cast<size_t>(i)];
            e.lo -= Coord(w.offset, i);
            e.hi -= Coord(w.offset, i);
        }
        s.work = {one};
    } else {
        // Move-based extents are exact; element-based ones can miss the corners that blends cut.
        const auto& boxes = fromMoves_ ? workExtent_ : elementExtent_;
        for (size_t k = 0; k < frames_.Seen().size(); ++k) {
            WorkExtent one{frames_.Seen()[k], k < boxes.size() ? boxes[k] : NoExtent()};
            for (AxisExtent& e : one.extent)
                if (e.lo > e.hi) e.lo = e.hi = 0.0;  // none of its moves read again
            for (AxisExtent& e : one.extent) e.moves = e.hi - e.lo > 1e-9;
            s.work.push_back(one);
        }
        s.moreFrames = frames_.More();
    }
    s.maxDeviation = maxDeviation;
    s.maxDeviationLine = maxDeviationLine;
    s.chordTolerance = chordTolerance;
    s.points = points;
    s.tick = tick;
    // The estimate is the dry walk's point count times the tick: 12000 points at 0.001 s give 12
    // s.
    s.seconds = double(points) * tick;
    return s;
}

CheckSummary SummarizeCheck(const CheckInput& in) {
    // Both pointers are dereferenced unchecked, so CheckInput must have them set.
    const Program& program = *in.program;
    const Prepared& prepared = *in.prepared;
    CheckTally tally(program.start, in.machine);
    // Moves go first and reach AddWork through Add, so here the work extents always come from the
    // moves.
    for (const Move& m : program.moves) tally.Add(m);
    for (const Decision& d : prepared.decisions) tally.Add(d);
    for (const PathSegment& e : prepared.elements) tally.Add(e);
    for (const Action& a : program.actions) tally.Add(a);
    return tally.Finish(prepared.maxDeviation, prepared.maxDeviationLine, prepared.chordTolerance,
                        in.points, in.tick);
}

std::string CheckReportText(const std::string& name, const CheckSummary& s, size_t listEach) {
    std::string out;
    const auto line = [&](const std::string& text) { out += text + "\n"; };
    // "part.nc:42" style, the form the report uses to point at a line of the file.
    const auto at = [&](int l) { return name + ":" + std::to_string(l); };

    if (s.moves == 0) {
        line(name + ": no moves.");
    } else {
        std::string kinds = Plural(s.lines, "line", "lines") + ", " + Plural(s.arcs, "arc", "arcs");
        if (s.helices > 0) kinds += ", " + Plural(s.helices, "helix", "helices");
        if (s.rapids > 0) kinds += "; " + std::to_string(s.rapids) + " of them rapid (G0)";
        line(name + ": " + Plural(s.moves, "move", "moves") + " from line " +
             std::to_string(s.firstLine) + " to line " + std::to_string(s.lastLine) + " (" +
             kinds + "), " + Fixed(s.length, 1) + " mm of path.");
    }
    std::string made = "Elements: " + std::to_string(s.elements) + "; corners blended: " +
                       std::to_string(s.blends);
    if (s.blends > 0) made += " (largest radius " + Fixed(s.largestBlend, 3) + " mm)";
    if (s.merged > 0) made += "; lines merged: " + std::to_string(s.merged);
    if (s.folded > 0) made += "; moves folded into the next: " + std::to_string(s.folded);
    line(made + ".");

    // The total over all stop groups decides the form: above listEach, one summary line per
    // reason; otherwise every kept decision is listed with its line.
    size_t stops = 0;
    for (const DecisionGroup& g : s.stops) stops += g.count;
    const auto angles = [](const DecisionGroup& g) -> std::string {
        // No angle text when the largest turn is zero, or NaN, which also fails the test.
        if (!(g.maxAngle > 0.0)) return "";
        return g.minAngle == g.maxAngle
                   ? ", " + Fixed(g.maxAngle, 1) + " degrees"
                   : ", " + Fixed(g.minAngle, 1) + " to " + Fixed(g.maxAngle, 1) + " degrees";
    };
    line("Stops: " + std::to_string(stops) + " (" + std::to_string(s.neededStops) +
         " the file needs: reversals, exact stops, actions)" + (stops > 0 ? ":" : "."));
    for (const DecisionGroup& g : s.stops) {
        // Actions and exact stops are stops for their own sake, not at a turn, so their angle
        // range is left out.
        const bool turns = g.why != JoinWhy::Actions && g.why != JoinWhy::ExactStop &&
                           g.why != JoinWhy::ExactStopAll;
        if (stops > listEach) {
            line("  " + DecisionKindText(g.why) + ": " + Plural(g.count, "stop", "stops") +
                 (turns ? angles(g) : "") + ", first at line " + std::to_string(g.firstLine));
        } else {
            for (const Decision& d : g.members) line("  " + at(d.line) + ": " + DecisionText(d));
        }
    }

    size_t slowed = 0;
    for (const DecisionGroup& g : s.slowed) slowed += g.count;
    if (slowed == 0) {
        line("Corners slowed by the generator: none.");
    } else {
        for (const DecisionGroup& g : s.slowed)
            line("Corners slowed by the generator: " + std::to_string(g.count) + angles(g) +
                 "; the slowest " + PerMin(g.lowest) + " (asked " + PerMin(g.askedAtLowest) +
                 ") at line " + std::to_string(g.lowestLine) + ".");
    }

    if (s.dwells > 0)
        line("Dwells: " + std::to_string(s.dwells) + ", " + Fixed(s.dwellSeconds, 1) + " s in all.");
    if (s.pauseCount > 0) {
        line("Pauses: " + std::to_string(s.pauseCount) + " (run waits for Enter at each, or "
             "goes on with --continue-at-pauses):");
        // The entry after listEach ends the list with the count left over: with 20 pauses and
        // listEach 8, eight are listed, then "... and 12 more".
        size_t shown = 0;
        for (const Action& a : s.pauses) {
            if (++shown > listEach) {
                line("  ... and " + std::to_string(s.pauseCount - listEach) + " more");
                break;
            }
            line("  " + at(a.line) + ": " + a.message);
        }
    }
    std::string deviation = "Largest deviation from the programmed path: ";
    // A deviation of zero is read as no corner having been blended.
    deviation += s.maxDeviation > 0.0 ? Fixed(s.maxDeviation, 4) + " mm, at line " +
                                             std::to_string(s.maxDeviationLine)
                                       : "none (no corner blended)";
    line(deviation + "; the drawn chords add up to " + Fixed(s.chordTolerance, 4) + " mm.");

    std::string time = "Estimated time: " + Duration(s.seconds) + " (" +
                       std::to_string(s.points) + " points of " + Fixed(s.tick * 1000.0, 3) +
                       " ms";
    if (s.dwells > 0) time += ", dwells included";
    time += "; at the feeds without speeding up or braking " + Duration(s.cruise);
    time += s.pauseCount > 0 ? "; pauses not counted)." : ").";
    line(time);

    // The extent in the file's coordinates, and on a homed machine in machine coordinates
    // against the travel.
    const auto extent = [](const std::array<AxisExtent, 3>& axes, const Travel* travel) {
        std::string ext;
        for (size_t i = 0; i < 3; ++i) {
            const AxisExtent& e = axes[i];
            // "XYZ"[i] picks the axis letter; the first axis is preceded by a space, the others by
            // a comma.
            ext += std::string(i == 0 ? " " : ", ") + "XYZ"[i] + " ";
            ext += e.moves ? Fixed(e.lo, 3) + " to " + Fixed(e.hi, 3) + " mm (" +
                                 Fixed(e.hi - e.lo, 3) + ")"
                           : "stays at " + Fixed(e.lo, 3);
            // The travel is added only when a travel is passed in and that axis has one; the
            // work-frame lines pass none, since the travel is in machine coordinates.
            if (travel && (*travel)[i])
                ext += " of the travel " + Short((*(*travel)[i])[0]) + " to " +
                       Short((*(*travel)[i])[1]);
        }
        return ext + ".";
    };
    for (const WorkExtent& w : s.work)
        line("Extent in " + WorkWords(w.frame, s.homed) + ":" + extent(w.extent, nullptr));
    if (s.moreFrames) line("  ... and the moves of more work frames");
    // Machine coordinates are shown only on a homed machine, where s.extent is in them.
    if (s.homed) line("Extent in machine coordinates:" + extent(s.extent, &s.travel));
    return out;
}

}  // namespace vexo::tool
