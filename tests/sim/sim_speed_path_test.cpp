// The speed factor keeps the simulated world whole: a three-axis path streamed by the
// library's planner over a line with wire timing is taken by the servos point for point
// the same, at the same module times, at real time and N times faster.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "simulated_network.h"
#include "vexolib.h"
#include "vexosim.h"

namespace vexo::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint8_t kGroup = 0x81;
constexpr double kBaseTicksPerSecond = 1953.125;
// 30 points a second; the planner sends more while X holds 40 or fewer (1.3 s of path).
constexpr int32_t kRate = 30, kThreshold = 40;
constexpr double kPointSeconds = static_cast<double>(PathTickUs30) / 1e6;

// What the three servos took: each point's position and its base tick counted from X's
// first point, and the path buffers each found empty.
struct Taken {
    std::vector<int32_t> pos[3];
    std::vector<int64_t> tick[3];
    uint32_t underruns[3] = {};
    uint32_t overflows[3] = {};
};

// Queues the path: along +x, a quarter turn in the plane that tilts up towards +y and +z
// (all three axes move), then straight on along (0, 1, 1). About three seconds at 10
// units/s.
void QueuePath() {
    ClearSegList(0, 0, 0);
    ASSERT_EQ(AddLineSeg(10, 0, 0), 0);
    const float r = 5.0f * std::sqrt(2.0f);
    ASSERT_EQ(AddArcSeg(10 + r, 5, 5, 10, 5, 5, 0, -1, 1), 1);
    ASSERT_EQ(AddLineSeg(10 + r, 12, 12), 2);
}

// Calls AddPathPoints to the path's end, paced in the modules' time as `vexo run` paces
// it: while X holds more points than the threshold, the host sleeps as long as a quarter
// of the threshold takes to run.
void StreamToEnd(double speed) {
    const auto deadline = Clock::now() + 30s;
    const std::chrono::duration<double> nap(kThreshold / 4 * kPointSeconds / speed);
    for (;;) {
        const int32_t r = AddPathPoints();
        if (r == -1) return;
        ASSERT_GE(r, 0) << "streaming stopped";
        ASSERT_LT(Clock::now(), deadline) << "the path never ended";
        if (ServoGetNPoints(1) > kThreshold) std::this_thread::sleep_for(nap);
    }
}

bool ServosFinished(vexosim::SimNetwork& sim) {
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        bool done = true;
        for (size_t i = 0; i < 3; ++i) {
            const vexosim::ServoState s = sim.Module(i).servo;
            done = done && !s.pathRunning && s.pathPoints == 0;
        }
        if (done) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Runs the path on three servos at 19200 baud with wire timing, at the given speed.
void RunPath(double speed, Taken& taken) {
    vexosim::Options options;
    options.wireTiming = true;
    options.speed = speed;
    SimulatedNetwork net(Modules(3, ModTypeServo, 75), 19200, options);
    ASSERT_TRUE(net.Started());
    ASSERT_EQ(net.Found(), 3);
    ASSERT_EQ(SetPathParams(kRate, kThreshold, 1, 2, 3, kGroup, 100, 100, 100, 200, 200), 0);
    SetFeedrate(10);
    QueuePath();
    StreamToEnd(speed);
    vexosim::SimNetwork& sim = net.sim();
    ASSERT_TRUE(ServosFinished(sim));

    const std::vector<vexosim::ExecutedPoint> x = sim.ExecutedPoints(0);
    ASSERT_FALSE(x.empty());
    for (size_t axis = 0; axis < 3; ++axis) {
        for (const vexosim::ExecutedPoint& p : sim.ExecutedPoints(axis)) {
            taken.pos[axis].push_back(p.pos);
            taken.tick[axis].push_back(
                std::llround((p.time - x.front().time) * kBaseTicksPerSecond));
        }
        taken.underruns[axis] = sim.Module(axis).servo.underruns;
        taken.overflows[axis] = sim.Module(axis).servo.overflows;
    }
}

// The number of entries of `a` that differ from `b` at the same index, counting the
// entries one has beyond the other.
template <typename T>
size_t Differing(const std::vector<T>& a, const std::vector<T>& b) {
    size_t n = std::max(a.size(), b.size()) - std::min(a.size(), b.size());
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
    return n;
}

// At 19200 baud a batch of seven points costs the three axes about 45 ms of line, and
// runs for 230 ms: at speed 10 with the line in real time it would outlast its points.
TEST(SimSpeedPath, ServosTakeTheSamePointsAtTheSameModuleTimesAtSpeedTen) {
    Taken real;
    ASSERT_NO_FATAL_FAILURE(RunPath(1, real));
    ASSERT_GT(real.pos[0].size(), 80u);  // well beyond what the first call sends
    for (size_t axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        // The real-time run itself is whole: each servo ran dry once, at the path's end,
        // took a point every 64 base ticks without a gap, and all three started together.
        EXPECT_EQ(real.underruns[axis], 1u);
        EXPECT_EQ(real.overflows[axis], 0u);
        ASSERT_EQ(real.tick[axis].size(), real.tick[0].size());
        for (size_t i = 0; i < real.tick[axis].size(); ++i)
            ASSERT_EQ(real.tick[axis][i], static_cast<int64_t>(64 * i)) << i;
    }

    Taken fast;
    ASSERT_NO_FATAL_FAILURE(RunPath(10, fast));
    for (size_t axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        EXPECT_EQ(Differing(fast.pos[axis], real.pos[axis]), 0u);
        EXPECT_EQ(Differing(fast.tick[axis], real.tick[axis]), 0u);
        EXPECT_EQ(fast.underruns[axis], 1u);
        EXPECT_EQ(fast.overflows[axis], 0u);
    }
}

}  // namespace
}  // namespace vexo::test
