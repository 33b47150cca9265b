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


// Extremes of an arc or helix along each axis, widening `extent`.
void AddArcExtent(const Move& m, std::array<AxisExtent, 3>& extent) {
    const ArcShape a = MakeArcShape(m.start, m.end, m.center, m.normal);
    const auto add = [&](const Point3& p) {
        for (int i = 0; i < 3; ++i) {
            AxisExtent& e = extent[static_cast<size_t>(i)];
            e.lo = std::min(e.lo, Coord(p, i));
            e.hi = std::max(e.hi, Coord(p, i));
        }
    };
    add(m.start);
    add(m.end);
    // Along axis i the circle's coordinate is centre + r (u_i cos t + v_i sin t): extreme at
    // atan2(v_i, u_i) and half a turn from it.
    for (int i = 0; i < 3; ++i) {
        const double t0 = std::atan2(Coord(a.v, i), Coord(a.u, i));
        for (double t : {t0, t0 + std::numbers::pi, t0 + 2 * std::numbers::pi}) {
            if (t >= 0.0 && t <= a.sweep) add(a.At(t));
        }
    }
}

std::string Duration(double seconds) { return FormatEstimate(seconds); }

}  // namespace

CheckSummary SummarizeCheck(const CheckInput& in) {
    CheckSummary s;
    const Program& program = *in.program;
    const Prepared& prepared = *in.prepared;

    for (size_t i = 0; i < 3; ++i) {
        s.extent[i].lo = INFINITY;
        s.extent[i].hi = -INFINITY;
    }
    for (const Move& m : program.moves) {
        ++s.moves;
        if (m.rapid) ++s.rapids;
        if (m.type == MoveType::Line) {
            ++s.lines;
            for (int i = 0; i < 3; ++i) {
                AxisExtent& e = s.extent[static_cast<size_t>(i)];
                e.lo = std::min({e.lo, Coord(m.start, i), Coord(m.end, i)});
                e.hi = std::max({e.hi, Coord(m.start, i), Coord(m.end, i)});
            }
        } else {
            const ArcShape a = MakeArcShape(m.start, m.end, m.center, m.normal);
            if (std::fabs(a.climb) > 1e-9) ++s.helices;
            else ++s.arcs;
            AddArcExtent(m, s.extent);
        }
        s.length += MoveLength(m);
    }
    if (!program.moves.empty()) {
        s.firstLine = program.moves.front().line;
        s.lastLine = program.moves.back().line;
    }
    for (size_t i = 0; i < 3; ++i) {
        AxisExtent& e = s.extent[i];
        if (e.lo > e.hi) e.lo = e.hi = Coord(program.start, static_cast<int>(i));
        e.moves = e.hi - e.lo > 1e-9;
    }

    // Stops and slowed corners, grouped by their reason.
    const auto group = [](std::vector<DecisionGroup>& groups, const Decision& d) {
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
        g.members.push_back(&d);
        g.minAngle = std::min(g.minAngle, d.angle);
        g.maxAngle = std::max(g.maxAngle, d.angle);
        if (d.given < g.lowest) {
            g.lowest = d.given;
            g.askedAtLowest = d.asked;
            g.lowestLine = d.line;
        }
    };
    for (const Decision& d : prepared.decisions) {
        if (IsStop(d.why)) {
            group(s.stops, d);
            if (IsNeededStop(d.why)) ++s.neededStops;
        } else if (d.why == JoinWhy::Slowed) {
            group(s.slowed, d);
        } else if (d.why == JoinWhy::Blended) {
            ++s.blends;
            s.largestBlend = std::max(s.largestBlend, d.radius);
        } else if (d.why == JoinWhy::Merged) {
            ++s.merged;
        }
    }
    s.elements = prepared.elements.size();
    for (const PathSegment& e : prepared.elements)
        if (e.feed > 0.0) s.cruise += e.length / e.feed;

    for (const Action& a : program.actions) {
        if (a.type == ActionType::Dwell) {
            ++s.dwells;
            s.dwellSeconds += a.seconds;
        } else if (a.type == ActionType::Pause) {
            s.pauses.push_back(&a);
        }
    }
    s.maxDeviation = prepared.maxDeviation;
    s.maxDeviationLine = prepared.maxDeviationLine;
    s.chordTolerance = prepared.chordTolerance;
    s.points = in.points;
    s.tick = in.tick;
    s.seconds = double(in.points) * in.tick;
    return s;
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
            for (const Decision* d : g.members) line("  " + at(d->line) + ": " + DecisionText(*d));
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
    if (!s.pauses.empty()) {
        line("Pauses: " + std::to_string(s.pauses.size()) + " (run waits for Enter at each, or "
             "goes on with --continue-at-pauses):");
        size_t shown = 0;
        for (const Action* a : s.pauses) {
            if (++shown > listEach) {
                line("  ... and " + std::to_string(s.pauses.size() - listEach) + " more");
                break;
            }
            line("  " + at(a->line) + ": " + a->message);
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
    time += !s.pauses.empty() ? "; pauses not counted)." : ").";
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
