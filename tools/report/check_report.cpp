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

std::string Fixed(double v, int decimals) { return FormatFixed(v, decimals); }

// Feeds are shown as G-code writes them.
std::string PerMin(double mmPerSecond) { return Fixed(mmPerSecond * 60.0, 0) + " mm/min"; }

std::string Plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}


std::string Duration(double seconds) { return FormatEstimate(seconds); }

}  // namespace

CheckTally::CheckTally(const Point3& start) : start_(start) {
    for (AxisExtent& e : s_.extent) {
        e.lo = INFINITY;
        e.hi = -INFINITY;
    }
}

void CheckTally::Add(const Move& m) {
    if (s_.moves == 0) s_.firstLine = m.line;
    s_.lastLine = m.line;
    ++s_.moves;
    if (m.rapid) ++s_.rapids;
    if (m.type == MoveType::Line) {
        ++s_.lines;
    } else {
        const ArcShape a = MakeArcShape(m.start, m.end, m.center, m.normal);
        if (std::fabs(a.climb) > 1e-9) ++s_.helices;
        else ++s_.arcs;
    }
    Point3 low{s_.extent[0].lo, s_.extent[1].lo, s_.extent[2].lo};
    Point3 high{s_.extent[0].hi, s_.extent[1].hi, s_.extent[2].hi};
    WidenExtent(m, low, high);
    for (int i = 0; i < 3; ++i) {
        s_.extent[static_cast<size_t>(i)].lo = Coord(low, i);
        s_.extent[static_cast<size_t>(i)].hi = Coord(high, i);
    }
    s_.length += MoveLength(m);
}

void CheckTally::Moves(const FileFacts& f) {
    s_.moves = f.lines + f.arcs;
    s_.lines = f.lines;
    s_.arcs = f.arcs - f.helices;
    s_.helices = f.helices;
    s_.rapids = f.rapids;
    s_.length = f.pathLength;
    s_.firstLine = f.firstMoveLine;
    s_.lastLine = f.lastMoveLine;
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
        if (s_.pauseCount++ < kKeptMembers) s_.pauses.push_back(a);
    }
}

void CheckTally::Add(const Decision& d) {
    // Stops and slowed corners, grouped by their reason.
    const auto group = [&d](std::vector<DecisionGroup>& groups) {
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const DecisionGroup& g) { return g.why == d.why; });
        if (it == groups.end()) {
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
        s_.folded += d.count;
    }
}

void CheckTally::Add(const PathSegment& e) {
    ++s_.elements;
    if (e.feed > 0.0) s_.cruise += e.length / e.feed;
}

CheckSummary CheckTally::Finish(double maxDeviation, int maxDeviationLine, double chordTolerance,
                                int64_t points, double tick) {
    CheckSummary s = s_;
    for (size_t i = 0; i < 3; ++i) {
        AxisExtent& e = s.extent[i];
        if (e.lo > e.hi) e.lo = e.hi = Coord(start_, static_cast<int>(i));
        e.moves = e.hi - e.lo > 1e-9;
    }
    s.maxDeviation = maxDeviation;
    s.maxDeviationLine = maxDeviationLine;
    s.chordTolerance = chordTolerance;
    s.points = points;
    s.tick = tick;
    s.seconds = double(points) * tick;
    return s;
}

CheckSummary SummarizeCheck(const CheckInput& in) {
    const Program& program = *in.program;
    const Prepared& prepared = *in.prepared;
    CheckTally tally(program.start);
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

    size_t stops = 0;
    for (const DecisionGroup& g : s.stops) stops += g.count;
    const auto angles = [](const DecisionGroup& g) -> std::string {
        if (!(g.maxAngle > 0.0)) return "";
        return g.minAngle == g.maxAngle
                   ? ", " + Fixed(g.maxAngle, 1) + " degrees"
                   : ", " + Fixed(g.minAngle, 1) + " to " + Fixed(g.maxAngle, 1) + " degrees";
    };
    line("Stops: " + std::to_string(stops) + " (" + std::to_string(s.neededStops) +
         " the file needs: reversals, exact stops, actions)" + (stops > 0 ? ":" : "."));
    for (const DecisionGroup& g : s.stops) {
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

    const char* names = "XYZ";
    std::string ext = "Extent:";
    for (size_t i = 0; i < 3; ++i) {
        const AxisExtent& e = s.extent[i];
        ext += std::string(i == 0 ? " " : ", ") + names[i] + " ";
        ext += e.moves ? Fixed(e.lo, 3) + " to " + Fixed(e.hi, 3) + " mm (" + Fixed(e.hi - e.lo, 3) + ")"
                       : "stays at " + Fixed(e.lo, 3);
    }
    line(ext + ".");
    return out;
}

}  // namespace vexo::tool
