// The trace and the plot a run makes as it goes: executed points of a surfacing path (passes
// of short lines across a 100 mm square, stepping over and back) turned into trace rows
// matched to their elements, written as CSV (to the null device) and drawn on the plot.
// Throughput in points per second, and the peak of bytes allocated while the rows are made,
// which stays the same whatever the run's length: every allocation of the program goes
// through the counting operator new of alloc_count.cpp.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "report/svg_plot.h"
#include "report/trace.h"

namespace {

using vexo::tool::PathSegment;
using vexo::tool::Point3;

constexpr double kScale = 1000.0;            // counts per mm
constexpr double kTick = 32.0 / 1953.125;    // seconds per point
constexpr double kStep = 0.05;               // mm per point
constexpr int kSegmentsPerPass = 50;         // 2 mm lines
constexpr double kSide = 100.0;              // mm

// The i-th element of the surfacing path: passes along X, 0.1 mm apart in Y.
PathSegment Element(long i) {
    const long pass = i / kSegmentsPerPass, k = i % kSegmentsPerPass;
    const double y = std::fmod(0.1 * double(pass), kSide);
    const double dir = pass % 2 == 0 ? 1.0 : -1.0;
    const double x0 = pass % 2 == 0 ? 0.0 : kSide;
    const double len = kSide / kSegmentsPerPass;
    PathSegment s;
    s.start = {x0 + dir * len * double(k), y, 0};
    s.end = {x0 + dir * len * double(k + 1), y, 0};
    s.length = len;
    s.feed = 20.0;
    s.line = int(i + 10);
    return s;
}

// Points of the run along the elements, each element given a few ahead of its points as the
// run draws them; rows taken, written and drawn every batch of points, as the poll does.
void BM_RunTraceAndPlot(benchmark::State& state) {
    const long points = state.range(0);
    const int perSegment = int(std::lround(kSide / kSegmentsPerPass / kStep));
    long long peak = 0;
    for (auto _ : state) {
        vexo::bench::StartPeak();
        {
            std::array<vexo::tool::TraceAxis, 3> axes{};
            for (auto& a : axes) {
                a.present = true;
                a.scale = kScale;
            }
            vexo::tool::TraceStream stream(axes);
            vexo::tool::TraceCsvWriter csv;
            std::string error;
            if (!csv.Open("/dev/null", error)) {
                state.SkipWithError(error.c_str());
                return;
            }
            vexo::tool::RunPlot plot("surfacing", "executed", {0, 0, 0}, {kSide, kSide, 0}, 500.0);
            std::vector<vexo::tool::TraceRow> rows;
            long given = 0;
            for (long p = 0; p < points; ++p) {
                const long element = p / perSegment;
                for (; given <= element + 8; ++given) stream.AddElement(Element(given));
                const PathSegment s = Element(element);
                const double f = double(p % perSegment) / perSegment;
                const Point3 at = s.start + (s.end - s.start) * f;
                for (size_t i = 0; i < 3; ++i)
                    stream.AddPoint(i, {double(p) * kTick, int32_t(std::lround(vexo::tool::Coord(at, int(i)) * kScale))});
                if (p % 64 == 63 || p + 1 == points) {
                    stream.TakeRows(rows, p + 1 == points);
                    csv.Append(rows);
                    for (const auto& r : rows) plot.AddExecuted(r);
                    rows.clear();
                }
            }
            benchmark::DoNotOptimize(plot.Render().size());
            csv.Close(error);
        }
        peak = std::max(peak, vexo::bench::PeakSinceStart());
    }
    state.counters["points/s"] = benchmark::Counter(double(points), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_bytes"] = double(peak);
}
BENCHMARK(BM_RunTraceAndPlot)->Arg(100000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond);

}  // namespace


BENCHMARK_MAIN();
