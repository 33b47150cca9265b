// Planning a prepared program on the planner without moving, and the report of vexo check.
#include "report/check_report.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>

#include "stream/path_queue.h"
#include "report/progress.h"
#include "toolpath/fixed_text.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

std::string Fixed(double v, int decimals) { return FormatFixed(v, decimals); }

// Feeds are shown as G-code writes them.
std::string PerMin(double mmPerSecond) { return Fixed(mmPerSecond * 60.0, 0) + " mm/min"; }

std::string Plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Seconds the piece of queued segments takes, as the planner times it at `feed`.
double TimeQueued(double feed) {
    SetFeedrate(static_cast<float>(feed));
    const int32_t ms = PathTime();
    return ms == INT32_MAX ? INFINITY : ms / 1000.0;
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

// Seconds to a tenth under a minute; minutes and hours beyond.
std::string Duration(double seconds) {
    if (!std::isfinite(seconds)) return "longer than the planner can time";
    if (seconds < 59.95) return Fixed(std::max(0.0, seconds), 1) + " s";
    return FormatDuration(seconds);
}

}  // namespace

double RampedSeconds(const std::vector<PathSegment>& segs, size_t first, size_t end,
                     double accel, double decel) {
    if (end <= first || !(accel > 0.0) || !(decel > 0.0)) return 0.0;
    // Speeds at the joins: from rest, as fast as the acceleration and each segment's feed
    // allow going forward, and as fast as braking to rest at the end allows going back.
    const size_t n = end - first;
    std::vector<double> v(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i) {
        const PathSegment& s = segs[first + i];
        const double cap = i + 1 < n ? std::min(s.feed, segs[first + i + 1].feed) : 0.0;
        v[i + 1] = std::min(cap, std::sqrt(v[i] * v[i] + 2.0 * accel * s.length));
    }
    v[n] = 0.0;
    for (size_t i = n; i-- > 0;)
        v[i] = std::min(v[i], std::sqrt(v[i + 1] * v[i + 1] + 2.0 * decel * segs[first + i].length));
    double t = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const PathSegment& s = segs[first + i];
        const double u = v[i], w = v[i + 1], f = s.feed, L = s.length;
        if (!(f > 0.0) || !(L > 0.0)) continue;
        const double ramps = (f * f - u * u) / (2.0 * accel) + (f * f - w * w) / (2.0 * decel);
        if (ramps <= L) {
            t += (f - u) / accel + (f - w) / decel + (L - ramps) / f;
        } else {
            const double peak =
                std::sqrt((2.0 * accel * decel * L + decel * u * u + accel * w * w) / (accel + decel));
            t += (peak - u) / accel + (peak - w) / decel;
        }
    }
    return t;
}

PlannerPlan PlanOnPlanner(const Prepared& prepared, double accel, double decel) {
    PlannerPlan plan;
    for (size_t r = 0; r < prepared.runs.size(); ++r) {
        const std::vector<PathSegment>& segs = prepared.runs[r].segments;
        if (segs.empty()) continue;
        TimedPath path{r, 0, 0, plan.paths.empty() ? "" : prepared.runs[r].stopReason,
                       plan.paths.empty() ? 0 : segs.front().line, 0.0, 0.0};
        // Whether the path is in the planner's queue whole, at one feed: then the planner
        // times it itself.
        bool whole = true;
        const auto close = [&](size_t end) {
            path.end = end;
            for (size_t k = path.first; k < end; ++k) {
                path.cruise += segs[k].feed > 0.0 ? segs[k].length / segs[k].feed : 0.0;
                whole = whole && segs[k].feed == segs[path.first].feed;
            }
            path.seconds = whole ? TimeQueued(segs[path.first].feed)
                                 : RampedSeconds(segs, path.first, end, accel, decel);
            plan.paths.push_back(path);
        };

        ClearSegListAt(segs.front().start);
        for (size_t k = 0; k < segs.size(); ++k) {
            int32_t q = QueueSegment(segs[k]);
            if (q == -2) {
                // Queue full: go on with a fresh queue from the segment before, so that the
                // join to this one is still checked.
                whole = false;
                ClearSegListAt(segs[k - 1].start);
                QueueSegment(segs[k - 1]);
                q = QueueSegment(segs[k]);
            }
            if (q == -1 && k > path.first) {
                // A join the planner does not pass as tangent: the axes stop there. The
                // segments before it are what is queued.
                close(k);
                path = TimedPath{r, k, 0, "the planner's tangent check", segs[k].line, 0.0, 0.0};
                whole = true;
                ClearSegListAt(segs[k].start);
                q = QueueSegment(segs[k]);
            }
            if (q < 0) {
                plan.refusal = GcodeError{
                    segs[k].line,
                    segs[k].type == MoveType::Arc
                        ? "the planner cannot take this arc (radius " +
                              Fixed(Distance(segs[k].start, segs[k].center), 4) + " mm)"
                        : "the planner cannot take this line",
                    1};
                ClearSegListAt(segs[k].start);
                return plan;
            }
        }
        close(segs.size());
    }
    if (!prepared.runs.empty()) ClearSegList(0.0f, 0.0f, 0.0f);
    return plan;
}

std::string DecisionKind(const std::string& reason) {
    size_t cut = reason.size();
    // The first number standing as a word of its own ("G61" is a word, not a number).
    for (size_t i = 0; i < reason.size(); ++i)
        if (std::isdigit(static_cast<unsigned char>(reason[i])) && (i == 0 || reason[i - 1] == ' ')) {
            cut = i;
            break;
        }
    std::string kind = reason.substr(0, cut);
    while (!kind.empty() && (kind.back() == ' ' || kind.back() == '(')) kind.pop_back();
    // The words that lead to the number: "arc of radius", "feed falls from".
    for (bool cut = true; cut;) {
        cut = false;
        for (const std::string t : {" of", " from", " to", " at", " radius"})
            if (kind.size() > t.size() && kind.compare(kind.size() - t.size(), t.size(), t) == 0) {
                kind.erase(kind.size() - t.size());
                cut = true;
            }
    }
    if (cut < reason.size() && reason.find("blended") != std::string::npos) kind += " blended";
    return kind.empty() ? reason : kind;
}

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

    // Stops and capped feeds, grouped by the kind of their reason.
    std::map<std::string, size_t> stopAt, capAt;
    const auto group = [](std::vector<DecisionGroup>& groups, std::map<std::string, size_t>& at,
                          const Decision& d) -> DecisionGroup& {
        const std::string kind = DecisionKind(d.reason);
        auto [it, fresh] = at.emplace(kind, groups.size());
        if (fresh) {
            DecisionGroup g;
            g.kind = kind;
            g.firstLine = d.line;
            g.minAngle = g.maxAngle = d.angle;
            g.lowest = d.given;
            g.askedAtLowest = d.asked;
            g.lowestLine = d.line;
            groups.push_back(g);
        }
        DecisionGroup& g = groups[it->second];
        ++g.count;
        g.members.push_back(&d);
        g.minAngle = std::min(g.minAngle, d.angle);
        g.maxAngle = std::max(g.maxAngle, d.angle);
        if (d.given < g.lowest) {
            g.lowest = d.given;
            g.askedAtLowest = d.asked;
            g.lowestLine = d.line;
        }
        return g;
    };
    for (const Decision& d : prepared.decisions) {
        switch (d.kind) {
            case Decision::Kind::Stop: group(s.stops, stopAt, d); break;
            case Decision::Kind::FeedCapped: group(s.caps, capAt, d); break;
            case Decision::Kind::Blend:
                ++s.blends;
                s.largestBlend = std::max(s.largestBlend, d.radius);
                break;
            case Decision::Kind::Chords: ++s.chords; break;
            case Decision::Kind::Merged: ++s.merged; break;
        }
    }
    // Joins the planner would not pass although preparation took them as tangent.
    if (in.plan != nullptr) {
        for (const TimedPath& p : in.plan->paths) {
            if (p.first == 0) continue;
            const std::string kind = p.stopReason;
            auto [it, fresh] = stopAt.emplace(kind, s.stops.size());
            if (fresh) {
                DecisionGroup g;
                g.kind = kind;
                g.firstLine = p.stopLine;
                s.stops.push_back(g);
            }
            ++s.stops[it->second].count;
        }
    }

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
    if (in.plan != nullptr) {
        s.runs = in.plan->paths.size();
        for (const TimedPath& p : in.plan->paths) {
            s.runSeconds += p.cruise;
            s.stopSeconds += p.seconds - p.cruise;
        }
    }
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
    size_t stops = 0;
    bool unlisted = false;  // stops without their decisions (the planner's own)
    for (const DecisionGroup& g : s.stops) {
        stops += g.count;
        unlisted = unlisted || g.members.size() < g.count;
    }
    const bool groupStops = stops > listEach || unlisted;
    line("Runs: " + std::to_string(s.runs) + "; the axes stop " + Plural(stops, "time", "times") +
         " between them" + (stops > 0 ? ":" : "."));
    for (const DecisionGroup& g : s.stops) {
        if (groupStops) {
            std::string angles;
            if (g.maxAngle > 0.0 && !g.members.empty() &&
                g.members.front()->reason.find("degrees") != std::string::npos)
                angles = g.minAngle == g.maxAngle
                             ? ", " + Fixed(g.maxAngle, 1) + " degrees"
                             : ", " + Fixed(g.minAngle, 1) + " to " + Fixed(g.maxAngle, 1) + " degrees";
            line("  " + g.kind + ": " + Plural(g.count, "stop", "stops") + angles +
                 ", first at line " + std::to_string(g.firstLine));
        } else {
            for (const Decision* d : g.members) line("  " + at(d->line) + ": " + d->reason);
        }
    }
    std::string corners = "Corners blended: " + std::to_string(s.blends);
    if (s.blends > 0) corners += " (largest radius " + Fixed(s.largestBlend, 3) + " mm)";
    if (s.chords > 0) corners += "; arcs or helices run as chords: " + std::to_string(s.chords);
    if (s.merged > 0) corners += "; lines merged: " + std::to_string(s.merged);
    line(corners + ".");

    size_t capped = 0;
    for (const DecisionGroup& g : s.caps) capped += g.count;
    const bool groupCaps = capped > listEach;
    if (capped == 0) {
        line("Feeds: every segment at the feed asked.");
    } else {
        line("Feeds slower than asked: " + Plural(capped, "place", "places") + ":");
        for (const DecisionGroup& g : s.caps) {
            if (groupCaps) {
                line("  " + g.kind + ": " + Plural(g.count, "place", "places") + ", lowest " +
                     PerMin(g.lowest) + " (asked " + PerMin(g.askedAtLowest) + ") at line " +
                     std::to_string(g.lowestLine));
            } else {
                for (const Decision* d : g.members)
                    line("  " + at(d->line) + ": " + PerMin(d->given) + " (asked " +
                         PerMin(d->asked) + "): " + d->reason);
            }
        }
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
    if (s.maxDeviation > 0.0)
        line("Largest deviation from the programmed path: " + Fixed(s.maxDeviation, 4) +
             " mm, at line " + std::to_string(s.maxDeviationLine) + ".");
    else
        line("Largest deviation from the programmed path: none (no corner blended).");

    const double total = s.runSeconds + s.stopSeconds + s.dwellSeconds;
    std::string time = "Estimated time: " + Duration(total) + " (moving at feed " +
                       Duration(s.runSeconds) + ", speeding up and braking " +
                       Duration(s.stopSeconds);
    if (s.dwells > 0) time += ", dwells " + Duration(s.dwellSeconds);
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
