// The look-ahead generator streamed to simulated servos: a path with a turn, a dwell and a
// hold runs as one stream (path mode never runs dry on the way), the axes stand at the hold
// until it is released, and every axis ends on the counts the path's end point gives; an
// axis whose batch came after its buffer ran dry stops the stream, named with its lag.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cmath>
#include <thread>
#include <vector>

#include "simulated_network.h"
#include "vexolib.h"

namespace vexo::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class LookAheadOnSimulatedServos : public ::testing::Test {
protected:
    SimulatedNetwork net{Modules(3, ModTypeServo, 75)};

    void SetUp() override {
        ASSERT_TRUE(net.Started());
        ASSERT_EQ(net.Found(), 3);
        ASSERT_EQ(SetPathParams(60, 30, 1, 2, 3, 0x81, 100, 100, 100, 0, 0), 0);
        ASSERT_EQ(LookSetLimits(500, 0, 0, 300, 0, 0, 0, 0.01), 0);
    }

    // Streams until the stream has sent everything; calls `atHold` once the axes stand at
    // a hold. False on a failure code or when it takes too long.
    bool StreamAll(const std::function<void(int32_t)>& atHold) {
        const auto deadline = Clock::now() + 30s;
        while (Clock::now() < deadline) {
            const int32_t r = LookStream();
            if (r == -1) return true;
            if (r < -1) {
                ADD_FAILURE() << "stream stopped with " << r;
                return false;
            }
            const int32_t hold = LookHolding();
            if (hold >= 0) atHold(hold);
            std::this_thread::sleep_for(3ms);
        }
        return false;
    }
};

// Points in a servo are travel a hold cannot reach: with calls every few milliseconds the
// buffers stay a few points deep (the calls take a point or so each), never running dry;
// asked for more, they are kept that deep.
TEST_F(LookAheadOnSimulatedServos, BuffersAreKeptAsDeepAsTheCallsNeedOrAsAsked) {
    for (const int32_t fewest : {0, 20}) {
        SCOPED_TRACE(fewest);
        ASSERT_EQ(LookSetDepth(fewest > 0 ? fewest : 2), 0);
        ASSERT_EQ(LookClear(0, 0, 0), 0);
        ASSERT_GE(LookAddLine(300, 0, 0, 50, -1), 0);
        size_t deepest = 0;
        const uint32_t dry = net.sim().Module(0).servo.underruns;
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            const int32_t r = LookStream();
            ASSERT_GE(r, -1);
            if (r == -1) break;
            // After the start, while the axes run at speed.
            if (LookPointsMade() > 200 && LookVelocity() > 49.0)
                deepest = std::max(deepest, net.sim().Module(0).servo.pathPoints);
            std::this_thread::sleep_for(4ms);
        }
        EXPECT_EQ(net.sim().Module(0).servo.underruns, dry);  // ran dry at no time
        if (fewest == 0) {
            EXPECT_GE(deepest, size_t{1});
            EXPECT_LE(deepest, size_t{4});
        } else {
            EXPECT_GE(deepest, size_t(fewest));
            EXPECT_LE(deepest, size_t(30 + PathPointsPerBatch));
        }
        // Let the axes run out before the next path.
        std::this_thread::sleep_for(1s);
    }
    ASSERT_EQ(LookSetDepth(2), 0);
}

TEST_F(LookAheadOnSimulatedServos, RestsStayInOneStreamAndTheAxesEndOnTheEndPoint) {
    vexosim::SimNetwork& sim = net.sim();
    sim.SetServoPosition(0, 1234);
    ASSERT_EQ(LookClear(0, 0, 0), 0);
    ASSERT_EQ(LookAddLine(10, 0, 0, 30, -1), 0);
    ASSERT_EQ(LookAddLine(10, 8, 0, 30, -1), 1);         // a turn of 90 degrees
    ASSERT_EQ(LookAddRest(0.2, 0), 2);                    // a dwell
    ASSERT_EQ(LookAddArc(14, 12, 2, 14, 8, 0, 0, 0, -1, 20, -1), 3);  // a helix
    ASSERT_EQ(LookAddRest(0.0, 1), 4);                    // a hold
    ASSERT_EQ(LookAddLine(0, 0, 0, 40, -1), 5);
    const double planned = LookTime();
    int32_t expect[3];
    ASSERT_EQ(LookEndCounts(&expect[0], &expect[1], &expect[2]), 0);
    EXPECT_EQ(expect[0], 0);  // not anchored yet: from coordinate 0 at count 0

    // The machine stands at the hold for 0.3 s while the host goes on calling, then goes on.
    std::vector<int32_t> atHold;
    Clock::time_point arrived{};
    bool released = false;
    ASSERT_TRUE(StreamAll([&](int32_t hold) {
        EXPECT_EQ(hold, 4);
        EXPECT_FALSE(released);
        if (atHold.empty()) {
            atHold = sim.ExecutedPositions(0);
            arrived = Clock::now();
        } else if (Clock::now() - arrived > 300ms) {
            EXPECT_EQ(LookRelease(), 4);
            released = true;
        }
    }));
    EXPECT_TRUE(released);
    // Wait for the axes to use up their points.
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline && sim.Module(0).servo.pathRunning)
        std::this_thread::sleep_for(10ms);

    // Anchored, the end point (0, 0, 0) lies where every axis started.
    ASSERT_EQ(LookEndCounts(&expect[0], &expect[1], &expect[2]), 0);
    EXPECT_EQ(expect[0], 1234);
    EXPECT_EQ(expect[1], 0);
    EXPECT_EQ(expect[2], 0);
    for (size_t axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        const std::vector<int32_t> executed = sim.ExecutedPositions(axis);
        ASSERT_FALSE(executed.empty());
        EXPECT_EQ(executed.back(), expect[axis]);
        // One stream: path mode ended once, at the end.
        EXPECT_EQ(sim.Module(axis).servo.underruns, 1u);
        EXPECT_EQ(sim.Module(axis).servo.overflows, 0u);
    }
    // The axes stood at the hold: the X points around it did not move.
    ASSERT_FALSE(atHold.empty());
    EXPECT_EQ(atHold.back(), 1234 + 1400);
    // The stream took the planned ticks plus the points stood at the hold.
    EXPECT_GE(double(sim.ExecutedPositions(0).size()) * 16384e-6, planned - 0.02);
}

TEST_F(LookAheadOnSimulatedServos, DryPointsAreThePointsTheStreamSends) {
    auto queue = [] {
        EXPECT_EQ(LookClear(0, 0, 0), 0);
        EXPECT_EQ(LookAddLine(5, 5, 0, 25, -1), 0);
        EXPECT_EQ(LookAddArc(10, 0, 0, 7.5, 2.5, 0, 0, 0, -1, 25, -1), 1);
        EXPECT_EQ(LookAddLine(10, 0, 3, 10, -1), 2);
    };
    queue();
    std::vector<int32_t> dry;
    double xyz[3 * 64];
    for (int32_t n; (n = LookDryPoints(64, xyz)) > 0;)
        for (int32_t i = 0; i < n; ++i) dry.push_back(int32_t(std::llround(xyz[3 * i] * 100)));
    const double planned = 0.0 + LookPointsMade() * 16384e-6;

    // Counted without the points, the ticks are the same.
    queue();
    int64_t ticks = 0;
    for (int32_t n; (n = LookDryTicks(7)) > 0;) ticks += n;
    EXPECT_EQ(ticks, int64_t(dry.size()));
    EXPECT_EQ(LookPointsMade(), ticks);

    queue();
    EXPECT_NEAR(LookTime(), planned, 1e-9);
    ASSERT_TRUE(StreamAll([](int32_t) {}));
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline && net.sim().Module(0).servo.pathRunning)
        std::this_thread::sleep_for(10ms);
    std::vector<int32_t> streamed = net.sim().ExecutedPositions(0);
    ASSERT_GE(streamed.size(), dry.size());
    // The executed record may begin with the anchor; compare the tails.
    streamed.erase(streamed.begin(), streamed.end() - long(dry.size()));
    EXPECT_EQ(streamed, dry);
}

// Modules five times faster than real time: a stall of the host between two axes' batches
// outlasts the points they hold.
vexosim::Options FastModules() {
    vexosim::Options o;
    o.speed = 5.0;
    return o;
}

class LookAheadOnFastServos : public ::testing::Test {
protected:
    SimulatedNetwork net{Modules(3, ModTypeServo, 75), 115200, FastModules()};

    void SetUp() override {
        ASSERT_TRUE(net.Started());
        ASSERT_EQ(net.Found(), 3);
        ASSERT_EQ(SetPathParams(60, kThreshold, 1, 2, 3, 0x81, 100, 100, 100, 0, 0), 0);
        ASSERT_EQ(LookSetLimits(500, 0, 0, 0, 0, 0, 0, 0.01), 0);
        // Kept deep, topped up a batch at a time.
        ASSERT_EQ(LookSetDepth(kThreshold), 0);
    }
    void TearDown() override { LookSetDepth(2); }

    static constexpr int kThreshold = 10;
};

// The X servo's reply to a batch is lost: the line's recovery holds the host up before the
// Y and Z batches go out, long after every buffer ran dry. X took its batch in time, Y and Z
// stand a batch behind with points waiting. The stream must not start them again (they would
// run the rest of the path a batch late) but name the axis and its lag.
TEST_F(LookAheadOnFastServos, AnAxisWhoseBatchCameAfterItRanDryStopsTheStream) {
    vexosim::SimNetwork& sim = net.sim();
    ASSERT_EQ(LookClear(0, 0, 0), 0);
    ASSERT_EQ(LookAddLine(400, 300, 0, 25, -1), 0);  // long enough to be under way throughout
    // Under way, with the buffers topped up.
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline && sim.Module(0).servo.underruns == 0 &&
           LookPointsMade() < 100) {
        ASSERT_GE(LookStream(), 0);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(sim.Module(0).servo.pathRunning);
    ASSERT_EQ(LookDeviation(nullptr, nullptr), -1);
    // Low enough that the next call sends a batch.
    while (Clock::now() < deadline && sim.Module(0).servo.pathPoints > kThreshold - 2)
        std::this_thread::sleep_for(1ms);

    // The call pings X, Y and Z, then sends X its batch: that reply is lost.
    vexosim::FaultRule lost;
    lost.fault = vexosim::Fault::Drop;
    lost.first = sim.counters().packets + 4;
    lost.count = 1;
    lost.module = 0;
    sim.AddFaultRule(lost);
    ASSERT_EQ(LookStream(), -3);
    ASSERT_EQ(sim.FaultLog().size(), 1u);
    std::this_thread::sleep_for(100ms);  // every axis has run out by now

    const vexosim::ServoState x = sim.Module(0).servo, y = sim.Module(1).servo,
                              z = sim.Module(2).servo;
    ASSERT_FALSE(x.pathRunning);
    ASSERT_EQ(x.pathPoints, 0u);
    ASSERT_EQ(y.pathPoints, 7u);  // the batch X ran and Y did not
    ASSERT_FALSE(y.pathRunning);
    EXPECT_EQ(LookStream(), -4);
    int32_t points = -1;
    double offset = 0.0;
    EXPECT_EQ(LookDeviation(&points, &offset), 1);  // Y, the first of the two behind
    const std::vector<int32_t> xs = sim.ExecutedPositions(0), ys = sim.ExecutedPositions(1);
    EXPECT_EQ(points, 7);
    EXPECT_EQ(int64_t(xs.size()) - int64_t(ys.size()), points);
    // Y stands on its last point taken, short of the one the path has at X's last point.
    EXPECT_NEAR(offset, (ys.back() - y.lastPathPoint) / 100.0, 1e-9);
    EXPECT_LT(offset, -0.05);

    // Nothing more goes out and nothing starts: the axes stay where they stopped.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(LookStream(), -4);
    for (size_t axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        const vexosim::ServoState now = sim.Module(axis).servo;
        EXPECT_FALSE(now.pathRunning);
        EXPECT_EQ(now.pathStarts, (axis == 0 ? x : axis == 1 ? y : z).pathStarts);
        EXPECT_EQ(now.lastPathPoint, (axis == 0 ? x : axis == 1 ? y : z).lastPathPoint);
    }
    // A new path starts afresh.
    ASSERT_EQ(LookClear(0, 0, 0), 0);
    EXPECT_EQ(LookDeviation(&points, &offset), -1);
}

}  // namespace
}  // namespace vexo::test
