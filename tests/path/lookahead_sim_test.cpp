// The look-ahead generator streamed to simulated servos: a path with a turn, a dwell and a
// hold runs as one stream (path mode never runs dry on the way), the axes stand at the hold
// until it is released, and every axis ends on the counts the path's end point gives.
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

}  // namespace
}  // namespace vexo::test
