// The path planner's generator: points per second along lines and along arcs, and the
// duration prediction of a long path; and, where the simulator is built, streaming a path
// to three simulated servos. Each benchmark counts the allocations made on its own thread
// while it runs; generating and streaming must make none.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "path/path_internal.h"
#include "vexolib.h"

#include <vector>

#include "vexosim.h"

namespace {

thread_local long t_allocations = 0;

// Settings in user units per tick, as if set for path rate 120 with scales of 1000 counts
// per unit.
void Configure(float feedPerSecond, float accelPerSecond2) {
    vexo::PathParams& p = vexo::PathSettings();
    p = vexo::PathParams{};
    p.pathRate = 120;
    p.xScale = p.yScale = p.zScale = 1000;
    const float tick = vexo::TickRateOf(120);
    p.accelTick = p.decelTick = accelPerSecond2 / tick / tick;
    SetFeedrate(feedPerSecond);
}

// A zigzag of lines, each turning 20 degrees from the one before.
void QueueLines(int count) {
    SetTangentTolerance(30);
    ClearSegList(0, 0, 0);
    float x = 0, y = 0;
    for (int i = 0; i < count; ++i) {
        const double a = (i % 2 == 0 ? 10 : -10) * 3.141592653589793 / 180;
        x += static_cast<float>(10 * std::cos(a));
        y += static_cast<float>(10 * std::sin(a));
        AddLineSeg(x, y, 0.5f * static_cast<float>(i));
    }
}

// Full circles of radius 10 in a plane tilted about the x axis, one after another.
void QueueCircles(int count) {
    ClearSegList(10, 0, 0);
    const float n = static_cast<float>(std::sqrt(0.5));
    for (int i = 0; i < count; ++i) AddArcSeg(10, 0, 0, 0, 0, 0, 0, -n, n);
}

// Generates points for as long as the benchmark runs, starting the path again at its end.
void Generate(benchmark::State& state) {
    vexo::ResetGenerator(vexo::PathRun(), vexo::PathRing());
    int32_t pt[3];
    long points = 0;
    const long before = t_allocations;
    for (auto _ : state) {
        const int r = vexo::NextPathPoint(vexo::ThePlanner(), &pt[0], &pt[1], &pt[2]);
        benchmark::DoNotOptimize(pt);
        ++points;
        if (r != 0) {
            vexo::PathRing().tailIdx = 0;
            vexo::ResetGenerator(vexo::PathRun(), vexo::PathRing());
        }
    }
    const long allocations = t_allocations - before;
    state.counters["points/s"] = benchmark::Counter(static_cast<double>(points),
                                                    benchmark::Counter::kIsRate);
    state.counters["allocations"] = static_cast<double>(allocations);
    if (allocations != 0) state.SkipWithError("the generator allocated");
}

void BM_GenerateLines(benchmark::State& state) {
    Configure(50, 500);
    QueueLines(1999);
    if (SegmentsInBuffer() != 1999) state.SkipWithError("lines refused");
    Generate(state);
}
BENCHMARK(BM_GenerateLines);

void BM_GenerateArcs(benchmark::State& state) {
    Configure(50, 500);
    QueueCircles(1999);
    if (SegmentsInBuffer() != 1999) state.SkipWithError("arcs refused");
    Generate(state);
}
BENCHMARK(BM_GenerateArcs);

// Duration of an hour-long path: 36000 units of lines at 10 units per second, 122 points
// per second.
void BM_PathTimeOfAnHour(benchmark::State& state) {
    Configure(10, 100);
    ClearSegList(0, 0, 0);
    for (int i = 1; i <= 360; ++i) AddLineSeg(100.0f * static_cast<float>(i), 0, 0);
    const long before = t_allocations;
    int32_t ms = 0;
    for (auto _ : state) {
        ms = PathTime();
        benchmark::DoNotOptimize(ms);
    }
    const long allocations = t_allocations - before;
    state.counters["path_ms"] = ms;
    state.counters["allocations"] = static_cast<double>(allocations);
    if (ms < 3'600'000) state.SkipWithError("the path was timed short");
    if (allocations != 0) state.SkipWithError("PathTime allocated");
}
BENCHMARK(BM_PathTimeOfAnHour)->Unit(benchmark::kMillisecond);

// Streaming a long path to three simulated servos at path rate 120: the cost of one
// AddPathPoints call as a host polls it, most of it the line's exchanges.
void BM_StreamPath(benchmark::State& state) {
    vexosim::SimNetwork sim(
        std::vector<vexosim::ModuleSpec>(3, vexosim::ModuleSpec{ModTypeServo, 75}));
    if (!sim.Start() || VexoInit(sim.SlavePath().c_str(), 115200) != 3) {
        state.SkipWithError("no simulated network");
        return;
    }
    if (SetPathParams(120, 40, 1, 2, 3, 0x81, 1000, 1000, 1000, 500, 500) != 0)
        state.SkipWithError("path set-up failed");
    SetFeedrate(20);
    QueueLines(1999);  // about 17 minutes at 20 units per second

    const long before = t_allocations;
    for (auto _ : state) {
        const int32_t r = AddPathPoints();
        if (r < 0) {
            state.SkipWithError("streaming failed");
            break;
        }
    }
    const long allocations = t_allocations - before;

    long points = 0;
    for (const vexosim::PacketRecord& p : sim.Packets())
        if (p.bytes[1] == 1 && (p.bytes[2] & 0x0F) == 13) points += p.bytes[2] >> 4 >> 1;
    state.counters["points"] = static_cast<double>(points);
    state.counters["allocations"] = static_cast<double>(allocations);
    if (allocations != 0) state.SkipWithError("streaming allocated");
    VexoShutdown();
    sim.Stop();
}
BENCHMARK(BM_StreamPath)->UseRealTime()->Iterations(2000);

}  // namespace

// Counting replacements of the global allocation functions (malloc and free underneath);
// only the allocations of the thread that makes them count for it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    ++t_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
