// The dead time of a stop: how long the axes stand between the last path point of one run
// and the first point of the next, on a simulated network whose line costs real bit times,
// at 19200 and 115200 baud. A staircase of 90-degree corners, every corner a stop: once
// straight through the library's planner, as a bare host streams it (the least a stop costs
// on that line), and once through the tool's run core, as `vexo run` does on the look-ahead
// generator, where a stop is points at rest in one stream: no gap at all. The gaps are read
// off the points the X servo took, in the modules' time (at speed 1, the wall clock's).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "toolpath/gcode.h"
#include "toolpath/prepare.h"
#include "stream/look_feed.h"
#include "stream/run_core.h"
#include "vexolib.h"
#include "vexosim.h"

namespace {

constexpr int kCorners = 16;       // the staircase: 2 mm steps, X then Y
constexpr double kScale = 100;     // counts per millimetre
constexpr double kFeed = 10;       // mm/s
constexpr int32_t kRate = 60;      // path points per second
constexpr double kTick = static_cast<double>(PathTickUs60) / 1e6;

// Three servos on a line with real bit times, brought up at `baud`.
struct Network {
    explicit Network(int32_t baud) : sim(Servos(), WireTimed()) {
        up = sim.Start() && VexoInit(sim.SlavePath().c_str(), baud) == 3;
    }
    ~Network() { VexoShutdown(); }
    static std::vector<vexosim::ModuleSpec> Servos() {
        return *vexosim::ParseModuleList("servo:75,servo:75,servo:75");
    }
    static vexosim::Options WireTimed() {
        vexosim::Options o;
        o.wireTiming = true;
        return o;
    }
    vexosim::SimNetwork sim;
    bool up = false;
};

// The stops seen in the points an axis took: every gap longer than a point's own tick.
void AddGaps(const std::vector<vexosim::ExecutedPoint>& points, std::vector<double>& gaps) {
    for (size_t i = 1; i < points.size(); ++i) {
        const double gap = points[i].time - points[i - 1].time - kTick;
        if (gap > 0.5 * kTick) gaps.push_back(gap);
    }
}

void Report(benchmark::State& state, std::vector<double> gaps) {
    state.counters["gaps"] = double(gaps.size()) / double(state.iterations());
    if (gaps.empty()) return;
    double sum = 0;
    for (double g : gaps) sum += g;
    std::sort(gaps.begin(), gaps.end());
    state.counters["stops"] = double(gaps.size()) / double(state.iterations());
    state.counters["dead_ms_mean"] = 1000 * sum / double(gaps.size());
    state.counters["dead_ms_median"] = 1000 * gaps[gaps.size() / 2];
    state.counters["dead_ms_max"] = 1000 * gaps.back();
}

// A bare host: each step of the staircase is a path of one line; it streams the path to its
// end, waits until the X servo has taken its last point and left path mode, and starts the
// next one at once.
bool RunStaircaseOnPlanner() {
    if (SetPathParams(kRate, 30, 1, 2, 3, 0x81, float(kScale), float(kScale), float(kScale), 200, 200) != 0)
        return false;
    SetFeedrate(float(kFeed));
    SetTangentTolerance(3);
    float x = 0, y = 0;
    for (int i = 0; i < 2 * kCorners; ++i) {
        ClearSegList(x, y, 0);
        (i % 2 == 0 ? x : y) += 2;
        if (AddLineSeg(x, y, 0) < 0 || InitPath() <= 0) return false;
        for (;;) {
            const int32_t r = AddPathPoints();
            if (r == -1) break;
            if (r < 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (int polls = 0;; ++polls) {
            if (VexoNoOp(1) != 1 || polls > 5000) return false;
            if (ServoGetNPoints(1) == 0 && (ServoGetAux(1) & 0x40) == 0) break;
        }
    }
    return true;
}

void BM_StopDeadTimePlanner(benchmark::State& state) {
    std::vector<double> gaps;
    for (auto _ : state) {
        Network net(static_cast<int32_t>(state.range(0)));
        if (!net.up) {
            state.SkipWithError("the simulated network did not come up");
            return;
        }
        if (!RunStaircaseOnPlanner()) {
            state.SkipWithError("the planner refused or failed the staircase");
            return;
        }
        AddGaps(net.sim.ExecutedPoints(0), gaps);
    }
    Report(state, gaps);
}
BENCHMARK(BM_StopDeadTimePlanner)->Arg(19200)->Arg(115200)->Iterations(1)->Unit(benchmark::kSecond);

// Nobody at the machine: the program has no pauses.
class NoOperator : public vexo::tool::RunOperator {
public:
    bool IsTerminal() override { return false; }
    bool WaitForEnter(const std::function<bool()>&) override { return false; }
};

// The same staircase as a file, every corner an exact stop, through the tool's run core.
void BM_StopDeadTimeRunCore(benchmark::State& state) {
    std::string text = "G21 G90 G61\nG1 F" + std::to_string(int(kFeed * 60)) + "\n";
    for (int i = 1; i <= kCorners; ++i)
        text += "G1 X" + std::to_string(2 * i) + "\nG1 Y" + std::to_string(2 * i) + "\n";
    const vexo::tool::GcodeResult read = vexo::tool::ParseGcode(text);
    if (!read.errors.empty()) {
        state.SkipWithError(("the reader refused the file: " + read.errors.front().message).c_str());
        return;
    }
    vexo::tool::CoreSettings settings;
    settings.run.scales = {kScale, kScale, kScale};
    settings.run.rate = kRate;
    vexo::tool::PrepareConfig prepare;
    prepare.exactStop = true;
    std::vector<double> gaps;
    double machine = 0, estimate = 0;
    for (auto _ : state) {
        Network net(static_cast<int32_t>(state.range(0)));
        if (!net.up) {
            state.SkipWithError("the simulated network did not come up");
            return;
        }
        vexo::tool::SetUpGenerator(settings.run, vexo::tool::ChordTolerance(prepare));
        vexo::tool::UseGeneratorSpeeds(prepare);
        const vexo::tool::Prepared prepared = vexo::tool::PreparePath(read.program, prepare);
        if (prepared.error) {
            state.SkipWithError(("preparation refused the program: " + prepared.error->message).c_str());
            return;
        }
        NoOperator nobody;
        vexo::tool::RunHooks hooks;
        hooks.clock = &vexo::tool::SystemClock();
        hooks.person = &nobody;
        hooks.interrupts = [] { return 0; };
        const vexo::tool::CoreResult result = vexo::tool::RunPrepared(read.program, prepared, settings, hooks);
        if (result.status != vexo::tool::CoreStatus::Completed) {
            state.SkipWithError(("the run did not complete: " + result.message).c_str());
            return;
        }
        machine += double(result.points) * result.tick;
        estimate += result.estimate;
        AddGaps(net.sim.ExecutedPoints(0), gaps);
    }
    Report(state, gaps);
    // The machine time against check's estimate: the stops cost nothing beyond the plan.
    state.counters["machine_s"] = machine / double(state.iterations());
    state.counters["estimate_s"] = estimate / double(state.iterations());
}
BENCHMARK(BM_StopDeadTimeRunCore)->Arg(19200)->Arg(115200)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
