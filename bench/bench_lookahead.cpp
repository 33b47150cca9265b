// The look-ahead generator (path/lookahead.h) on generated paths: what planning costs per
// element, on CAM-like input and on the worst case of a long run of tiny segments; the host
// CPU a second of motion takes; and, on generated files of pockets, small-arc profiles and
// surfacing passes, the machining time against length/feed and against a grbl-style
// look-ahead model of the same path (reference_model.h), with the stops the points make.
//
// The generator is fed as a host feeds it: the queue is filled until an element is refused
// (-1, full), then one point is made, and so on. The real tool rounds corners with blend
// curves before they reach the generator; these paths go in as programmed, joins capped by
// the generator alone, so every turn that its tick cannot pass at speed stops: at 60 Hz and
// a chord tolerance of 0.005 mm, what the speed changes within one tick next to a join
// already cuts a corner of more than about 77 degrees at 200 mm/s^2 (29 degrees at
// 500 mm/s^2) by the tolerance, and such a join stops.
//
// Units: mm, mm/s, mm/s^2, seconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "path/lookahead.h"
#include "reference_model.h"

namespace {

using vexo::bench::P3;
using vexo::bench::PathMove;
using vexo::look::Planner;
using vexo::look::Step;
using vexo::look::Vec3;

constexpr double kPi = vexo::bench::kRefPi;
constexpr double kTick = 16384e-6;  // 60 Hz path rate
constexpr double kChordTol = 0.005;

vexo::look::Limits LimitsOf(double accel) {
    vexo::look::Limits l;
    l.accel = accel;
    l.chordTol = kChordTol;
    l.tick = kTick;
    return l;
}

// ---- Generated paths ----------------------------------------------------------------

// Builds a path move by move from the current point and heading.
struct Walk {
    std::vector<PathMove> moves;
    P3 at;
    double heading = 0.0;

    void LineTo(P3 p) {
        if (vexo::bench::Norm(p - at) < 1e-9) return;  // no motion, no element
        moves.push_back({false, p, {}, true});
        at = p;
    }
    void Line(double len) {
        LineTo(at + P3{std::cos(heading), std::sin(heading), 0.0} * len);
    }
    // An arc of radius r entered along the heading, turning left (ccw) or right by sweep.
    void Arc(double r, double sweep, bool ccw) {
        const double side = ccw ? 1.0 : -1.0;
        const P3 c = at + P3{-std::sin(heading), std::cos(heading), 0.0} * (r * side);
        const double a = std::atan2(at.y - c.y, at.x - c.x) + side * sweep;
        const P3 end{c.x + r * std::cos(a), c.y + r * std::sin(a), at.z};
        moves.push_back({true, end, {c.x, c.y, at.z}, ccw});
        at = end;
        heading += side * sweep;
    }
};

// CAM-like input: 0.05-0.55 mm segments along gentle curves whose radius (15-300 mm)
// changes every few millimetres, about 1% of joins a sharp corner (60-150 degrees), and now
// and then an arc (radius 1-20 mm, 10-120 degrees) tangent to the path.
std::vector<PathMove> CamLike(unsigned seed, size_t count) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Walk w;
    double curvature = 0.0, curveLeft = 0.0;
    while (w.moves.size() < count) {
        if (curveLeft <= 0.0) {
            curvature = (u(rng) < 0.5 ? 1.0 : -1.0) / (15.0 + 285.0 * u(rng));
            curveLeft = 2.0 + 8.0 * u(rng);
        }
        const double r = u(rng);
        if (r < 0.01) {
            w.heading += (u(rng) < 0.5 ? 1.0 : -1.0) * (60.0 + 90.0 * u(rng)) * kPi / 180.0;
            w.Line(0.05 + 0.5 * u(rng));
        } else if (r < 0.03) {
            w.Arc(1.0 + 19.0 * u(rng), (10.0 + 110.0 * u(rng)) * kPi / 180.0, u(rng) < 0.5);
        } else {
            const double len = 0.05 + 0.5 * u(rng);
            w.heading += curvature * len;
            curveLeft -= len;
            w.Line(len);
        }
    }
    return w.moves;
}

// The worst case for planning: segments of `step` mm, nearly collinear (along a curve of
// radius 1 m). Appending one raises the whole braking ramp at the end of the queue.
std::vector<PathMove> TinySegments(double step, size_t count) {
    Walk w;
    for (size_t i = 0; i < count; ++i) {
        w.heading += step / 1000.0;
        w.Line(step);
    }
    return w.moves;
}

// Pockets: in each cell, for each of two depths, a plunge, a zigzag of lines along X with
// 0.4 mm step-overs, offset rectangles stepping inwards, a retract and the move to the next
// cell; 90-degree corners throughout.
std::vector<PathMove> Pockets(size_t count) {
    Walk w;
    const double width = 20.0, height = 12.0, stepover = 0.4;
    for (int cell = 0; w.moves.size() < count; ++cell) {
        const double ox = (cell % 5) * 30.0, oy = (cell / 5) * 20.0;
        for (double depth : {-0.5, -1.0}) {
            if (!w.moves.empty()) w.LineTo({ox, oy, 1.0});  // the path starts at (0, 0, 0)
            w.LineTo({ox, oy, depth});
            bool forward = true;
            for (double y = oy; y <= oy + height + 1e-9; y += stepover) {
                if (y > oy) w.LineTo({w.at.x, y, depth});
                w.LineTo({forward ? ox + width : ox, y, depth});
                forward = !forward;
            }
            for (double in = 0.0; in < height / 2 - stepover; in += stepover) {
                const double x0 = ox + in, y0 = oy + in, x1 = ox + width - in, y1 = oy + height - in;
                w.LineTo({x0, y0, depth});
                w.LineTo({x1, y0, depth});
                w.LineTo({x1, y1, depth});
                w.LineTo({x0, y1, depth});
                w.LineTo({x0, y0 + stepover, depth});
            }
            w.LineTo({w.at.x, w.at.y, 1.0});
        }
    }
    return w.moves;
}

// Small-arc profiles: lines of 0.5-6 mm and arcs of radius 0.5-3 mm (20-180 degrees, either
// way round), joined tangentially, with a third of the joins turned 20-100 degrees.
std::vector<PathMove> SmallArcProfiles(unsigned seed, size_t count) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Walk w;
    while (w.moves.size() < count) {
        auto maybeKink = [&] {
            if (u(rng) < 1.0 / 3.0)
                w.heading += (u(rng) < 0.5 ? 1.0 : -1.0) * (20.0 + 80.0 * u(rng)) * kPi / 180.0;
        };
        w.Line(0.5 + 5.5 * u(rng));
        const int arcs = 1 + static_cast<int>(3.0 * u(rng));
        for (int k = 0; k < arcs; ++k) {
            maybeKink();
            w.Arc(0.5 + 2.5 * u(rng), (20.0 + 160.0 * u(rng)) * kPi / 180.0, u(rng) < 0.5);
        }
        maybeKink();
    }
    return w.moves;
}

// A trochoidal pocket written as lines: circles of 5 mm radius, one line per degree
// (0.087 mm), moving on 0.3 mm a turn.
std::vector<PathMove> TrochoidLines(size_t count) {
    Walk w;
    w.at = {5.0, 0.0, 0.0};
    for (size_t i = 1; i <= count; ++i) {
        const double t = static_cast<double>(i) * kPi / 180.0;
        w.LineTo({0.3 * t / (2.0 * kPi) + 5.0 * std::cos(t), 5.0 * std::sin(t), 0.0});
    }
    return w.moves;
}

// Surfacing passes: long lines along X with 0.8 mm step-overs, one layer as a zigzag, the
// next going out and back over each line (a reversal) before stepping over.
std::vector<PathMove> Surfacing(size_t count) {
    Walk w;
    const double length = 40.0, stepover = 0.8;
    for (int layer = 0; w.moves.size() < count; ++layer) {
        const double z = -0.2 * (layer + 1);
        w.LineTo({0, 0, z});
        bool forward = true;
        for (double y = 0.0; y <= 30.0 + 1e-9; y += stepover) {
            if (y > 0.0) w.LineTo({w.at.x, y, z});
            const double out = forward ? length : 0.0;
            w.LineTo({out, y, z});
            if (layer % 2 == 1) {
                w.LineTo({length - out, y, z});
            } else {
                forward = !forward;
            }
        }
        w.LineTo({w.at.x, w.at.y, 1.0});
    }
    return w.moves;
}

double ProgrammedLength(const std::vector<PathMove>& moves) {
    P3 at;
    double len = 0.0;
    for (const PathMove& m : moves) {
        len += vexo::bench::MoveLength(at, m);
        at = m.end;
    }
    return len;
}

// Joins that turn back on themselves (by more than 179.2 degrees, where the generator
// stops): stops the path needs.
size_t Reversals(const std::vector<PathMove>& moves) {
    P3 at, dir;
    size_t n = 0;
    for (const PathMove& m : moves) {
        // Arcs here always run on from a line or an arc at some angle; only lines reverse.
        const P3 d = m.end - at;
        const double len = vexo::bench::Norm(d);
        if (!m.arc && len > 0.0) {
            const P3 u = d * (1.0 / len);
            if (vexo::bench::Dot(u, dir) < -0.9999) ++n;
            dir = u;
        } else {
            dir = {};
        }
        at = m.end;
    }
    return n;
}

// ---- Feeding the generator ------------------------------------------------------------

int64_t Queue(Planner& p, const PathMove& m, double feed) {
    if (!m.arc) return p.AddLine(m.end, feed, -1.0);
    return p.AddArc(m.end, m.center, {0, 0, m.ccw ? 1.0 : -1.0}, feed, -1.0);
}

// A point slower than this is at rest (mm/s). A stop normally puts a point on the join at
// speed 0; when the tick before it ends a rounding hair short of the join (1e-7 mm, at about
// 0.01 mm/s), the speed passes through zero between two points instead.
constexpr double kAtRest = 0.1;

struct Run {
    int64_t ticks = 0;
    int64_t stops = 0;  // runs of points at rest between the first and the last
    bool refused = false;
};

// Fills the queue until it is full, makes one point, and again, to the end of the path.
Run RunPath(Planner& p, const std::vector<PathMove>& moves, double feed, double accel) {
    p.SetLimits(LimitsOf(accel));
    p.Clear({0, 0, 0});
    Run r;
    size_t next = 0;
    bool resting = false;
    for (;;) {
        while (next < moves.size()) {
            const int64_t q = Queue(p, moves[next], feed);
            if (q == -1) break;
            if (q < 0) {
                r.refused = true;
                return r;
            }
            ++next;
        }
        Vec3 pt;
        if (p.Next(pt) != Step::Point) break;
        benchmark::DoNotOptimize(pt);
        ++r.ticks;
        const bool still = p.Velocity() < kAtRest;
        r.stops += still && !resting;
        resting = still;
    }
    if (resting) --r.stops;  // the end of the path
    r.refused = r.refused || next != moves.size();
    return r;
}

// ---- 1. CPU per element ----------------------------------------------------------------

using Clock = std::chrono::steady_clock;

double NsSince(Clock::time_point t0, Clock::time_point t1) {
    return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

// The cost of reading the clock twice, taken off every interval measured.
double ClockOverheadNs() {
    double best = 1e9;
    for (int i = 0; i < 2000; ++i) {
        const Clock::time_point t0 = Clock::now();
        const Clock::time_point t1 = Clock::now();
        best = std::min(best, NsSince(t0, t1));
    }
    return best;
}

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t k = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size())));
    return v[std::min(std::max<size_t>(k, 1), v.size()) - 1];
}

// Keeps, for each position, the least time seen over the iterations: the work at each
// position is the same every time, so the least is its cost without the other programs
// sharing the machine.
void KeepLeast(std::vector<double>& least, const std::vector<double>& now) {
    if (least.size() != now.size()) {
        least = now;
        return;
    }
    for (size_t i = 0; i < now.size(); ++i) least[i] = std::min(least[i], now[i]);
}

struct Input {
    std::vector<PathMove> moves;
    double feed;
    double accel;
};

Input InputOf(int which) {
    switch (which) {
        case 0: return {CamLike(11, 20000), 100.0, 500.0};
        case 1: return {TinySegments(0.01, 30000), 100.0, 500.0};
        default: return {TinySegments(0.002, 30000), 100.0, 500.0};
    }
}

const char* InputName(int which) {
    return which == 0 ? "cam" : which == 1 ? "tiny_10um" : "tiny_2um";
}

// The times of one run, in nanoseconds: of each element (queued, and planned with
// `planEach`), of each replan, and of each point made.
struct Timings {
    std::vector<double> elem, replan, point;
    bool refused = false;
};

// Runs the whole path with a clock around every call: with `planEach`, a Plan() after every
// append (a feeder handing elements over one by one); without, the replan that the next
// point does once per tick for all that was appended (as the library's stream does).
void TimedRun(Planner& p, const Input& in, bool planEach, double clock, Timings& t) {
    p.SetLimits(LimitsOf(in.accel));
    p.Clear({0, 0, 0});
    t.elem.clear();
    t.replan.clear();
    t.point.clear();
    auto since = [clock](Clock::time_point t0, Clock::time_point t1) {
        return std::max(NsSince(t0, t1) - clock, 0.0);
    };
    size_t next = 0;
    for (;;) {
        while (next < in.moves.size()) {
            const Clock::time_point t0 = Clock::now();
            const int64_t q = Queue(p, in.moves[next], in.feed);
            const Clock::time_point t1 = Clock::now();
            if (q < 0) {
                t.refused = t.refused || q != -1;
                break;
            }
            double ns = since(t0, t1);
            if (planEach) {
                p.Plan();
                const double plan = since(t1, Clock::now());
                t.replan.push_back(plan);
                ns += plan;
            }
            t.elem.push_back(ns);
            ++next;
        }
        Vec3 pt;
        const Clock::time_point t0 = Clock::now();
        const Step step = p.Next(pt);
        const double point = since(t0, Clock::now());
        if (step != Step::Point) break;
        benchmark::DoNotOptimize(pt);
        if (!planEach) t.replan.push_back(point);
        t.point.push_back(point);
    }
    t.refused = t.refused || next != in.moves.size();
}

// CPU per element: median and p99 of an element's time, the median and worst replan, and
// everything timed (queueing, planning, the points) per element.
void ElementCost(benchmark::State& state, bool planEach) {
    const Input in = InputOf(static_cast<int>(state.range(0)));
    state.SetLabel(InputName(static_cast<int>(state.range(0))));
    auto planner = std::make_unique<Planner>();
    const double clock = ClockOverheadNs();
    Timings now, least;
    now.elem.reserve(in.moves.size());
    now.replan.reserve(in.moves.size());
    for (auto _ : state) {
        TimedRun(*planner, in, planEach, clock, now);
        KeepLeast(least.elem, now.elem);
        KeepLeast(least.replan, now.replan);
        KeepLeast(least.point, now.point);
    }
    double total = 0.0;
    for (double t : least.elem) total += t;
    for (double t : least.point) total += t;
    if (now.refused) state.SkipWithError("the generator refused an element");
    const double n = static_cast<double>(in.moves.size());
    state.counters["elements"] = n;
    state.counters["ns_elem_p50"] = Percentile(least.elem, 0.5);
    state.counters["ns_elem_p99"] = Percentile(least.elem, 0.99);
    state.counters["ns_elem_all"] = total / n;
    state.counters["us_replan_p50"] = Percentile(least.replan, 0.5) / 1e3;
    state.counters["us_replan_worst"] = Percentile(least.replan, 1.0) / 1e3;
    state.counters["clock_ns"] = clock;
}

void BM_LookElementCostPlanEach(benchmark::State& state) { ElementCost(state, true); }
void BM_LookElementCostPlanPerTick(benchmark::State& state) { ElementCost(state, false); }
// A few iterations: each element's least time over them is its cost.
BENCHMARK(BM_LookElementCostPlanEach)->DenseRange(0, 2)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookElementCostPlanPerTick)->DenseRange(0, 2)->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- 2. Host CPU per second of motion -----------------------------------------------------

// The whole path, queued and made into points without clocks around each call: elements
// and points a second, and CPU seconds per second of motion.
void BM_LookMotion(benchmark::State& state) {
    const Input in = InputOf(static_cast<int>(state.range(0)));
    state.SetLabel(InputName(static_cast<int>(state.range(0))));
    auto planner = std::make_unique<Planner>();
    Run r;
    for (auto _ : state) r = RunPath(*planner, in.moves, in.feed, in.accel);
    if (r.refused) state.SkipWithError("the generator refused an element");
    using benchmark::Counter;
    const double motion = static_cast<double>(r.ticks) * kTick;
    state.counters["motion_s"] = motion;
    state.counters["stops"] = static_cast<double>(r.stops);
    state.counters["elements/s"] = Counter(static_cast<double>(in.moves.size()), Counter::kIsIterationInvariantRate);
    state.counters["points/s"] = Counter(static_cast<double>(r.ticks), Counter::kIsIterationInvariantRate);
    state.counters["cpu_per_motion_s"] =
        Counter(motion, Counter::kIsIterationInvariantRate | Counter::kInvert);
}
BENCHMARK(BM_LookMotion)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Counting a path's points for its time, as check does: tick by tick (0), or a phase of the
// planned profile at a time (1), on 2,000 random lines across a 60 mm square at 100 mm/min
// (long cruises between sharp turns, about 2 million points). The queue is topped up
// whenever the count stops.
void BM_LookCountTicks(benchmark::State& state) {
    const bool byPhase = state.range(0) == 1;
    state.SetLabel(byPhase ? "by phase" : "tick by tick");
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 60.0);
    std::vector<Vec3> ends(2000);
    for (Vec3& e : ends) e = {u(rng), u(rng), 0.0};
    vexo::look::Limits limits;
    limits.accel = 200.0;
    limits.chordTol = kChordTol;
    limits.tick = kTick;
    auto planner = std::make_unique<Planner>();
    int64_t ticks = 0;
    for (auto _ : state) {
        Planner& p = *planner;
        p.SetLimits(limits);
        p.Clear({0, 0, 0});
        size_t next = 0;
        ticks = 0;
        for (;;) {
            while (next < ends.size() && p.AddLine(ends[next], 100.0 / 60, -1.0) >= 0) ++next;
            int64_t n = 0;
            if (byPhase) {
                Step step;
                n = p.Ticks(int64_t{1} << 30, step);
            } else {
                while (n < 7 && p.Tick() == Step::Point) ++n;
            }
            ticks += n;
            if (n == 0 && next == ends.size()) break;
        }
    }
    state.counters["points"] = static_cast<double>(ticks);
    state.counters["points/s"] =
        benchmark::Counter(static_cast<double>(ticks), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LookCountTicks)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// ---- 3. Machining time on generated files --------------------------------------------------

struct Setting {
    double feed;   // mm/s
    double accel;  // mm/s^2
};
constexpr Setting kSettings[] = {{10.0, 200.0}, {100.0, 500.0}, {50.0, 200.0}};

std::vector<PathMove> FileOf(int which) {
    switch (which) {
        case 0: return Pockets(3000);
        case 1: return SmallArcProfiles(5, 3000);
        case 2: return Surfacing(2500);
        default: return TrochoidLines(11342);
    }
}

const char* FileName(int which) {
    return which == 0 ? "pockets" : which == 1 ? "small_arcs" : which == 2 ? "surfacing" : "trochoid_lines";
}

// A file at a feed and acceleration: the generator's time (ticks made times the tick), the
// programmed length over the feed, the grbl-style model's time, their ratios, and the
// stops of each against the reversals the path has.
void BM_LookMachiningTime(benchmark::State& state) {
    const std::vector<PathMove> moves = FileOf(static_cast<int>(state.range(0)));
    const Setting set = kSettings[state.range(1)];
    state.SetLabel(FileName(static_cast<int>(state.range(0))));
    auto planner = std::make_unique<Planner>();
    Run r;
    for (auto _ : state) r = RunPath(*planner, moves, set.feed, set.accel);
    if (r.refused) {
        state.SkipWithError("the generator refused an element");
        return;
    }
    vexo::bench::ReferenceSettings ref;
    ref.feed = set.feed;
    ref.accel = set.accel;
    const vexo::bench::ReferenceResult model = vexo::bench::ReferenceTime({0, 0, 0}, moves, ref);
    const double look = static_cast<double>(r.ticks) * kTick;
    const double lengthOverFeed = ProgrammedLength(moves) / set.feed;
    using benchmark::Counter;
    state.counters["joins"] = static_cast<double>(moves.size() - 1);
    state.counters["look_s"] = look;
    state.counters["len_feed_s"] = lengthOverFeed;
    state.counters["ref_s"] = model.seconds;
    state.counters["look/len_feed"] = look / lengthOverFeed;
    state.counters["ref/len_feed"] = model.seconds / lengthOverFeed;
    state.counters["look/ref"] = look / model.seconds;
    state.counters["look_stops"] = static_cast<double>(r.stops);
    state.counters["ref_stops"] = static_cast<double>(model.stops);
    state.counters["reversals"] = static_cast<double>(Reversals(moves));
    state.counters["cpu_per_motion_s"] =
        Counter(look, Counter::kIsIterationInvariantRate | Counter::kInvert);
}
BENCHMARK(BM_LookMachiningTime)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}})
    ->ArgNames({"file", "setting"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
