// Paths run end to end against simulated servos: lines and arcs on three axes, a hold at
// feedrate 0, and axes that fail on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "path/path_internal.h"
#include "simulated_network.h"
#include "vexolib.h"

namespace vexo::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint8_t kGroup = 0x81;

// Polls until the condition holds; false after the time-out.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Calls AddPathPoints as a host would, every few milliseconds, until the path is complete.
// Returns the segment indices reported on the way; a failure code stops the run.
std::vector<int32_t> StreamToEnd(std::chrono::seconds timeout = 30s) {
    std::vector<int32_t> segments;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const int32_t r = AddPathPoints();
        if (r == -1) break;
        EXPECT_GE(r, 0);
        if (r < 0 || Clock::now() > deadline) {
            ADD_FAILURE() << "streaming stopped with " << r;
            break;
        }
        segments.push_back(r);
        std::this_thread::sleep_for(3ms);
    }
    return segments;
}

// Waits until every servo has run out of points and left path mode.
bool ServosFinished(vexosim::SimNetwork& sim) {
    return WaitFor(
        [&] {
            for (size_t i = 0; i < sim.ModuleCount(); ++i) {
                const vexosim::ServoState s = sim.Module(i).servo;
                if (s.pathRunning || s.pathPoints != 0) return false;
            }
            return true;
        },
        10s);
}

int32_t LargestStep(const std::vector<int32_t>& positions) {
    int32_t most = 0;
    for (size_t i = 1; i < positions.size(); ++i)
        most = std::max(most, std::abs(positions[i] - positions[i - 1]));
    return most;
}

bool PathPointsSent(const std::vector<vexosim::PacketRecord>& packets) {
    for (const vexosim::PacketRecord& p : packets)
        if ((p.bytes[2] & 0x0F) == 13 && (p.bytes[2] >> 4) > 0) return true;
    return false;
}

class PathOnSimulatedServos : public ::testing::Test {
protected:
    SimulatedNetwork net{Modules(3, ModTypeServo, 75)};

    void SetUp() override {
        ASSERT_TRUE(net.Started());
        ASSERT_EQ(net.Found(), 3);
    }
};

TEST_F(PathOnSimulatedServos, LinesAndArcsEndExactlyOnTheEndPoint) {
    vexosim::SimNetwork& sim = net.sim();
    sim.SetServoPosition(0, 5000);
    sim.SetServoPosition(1, -3000);
    ASSERT_EQ(SetPathParams(120, 40, 1, 2, 3, kGroup, 100, 100, 100, 400, 400), 0);
    SetFeedrate(25);

    // Along +x, a quarter turn to +y, up +y, a quarter turn up to +z, up +z.
    ClearSegList(0, 0, 0);
    ASSERT_EQ(AddLineSeg(10, 0, 0), 0);
    ASSERT_EQ(AddArcSeg(15, 5, 0, 10, 5, 0, 0, 0, 1), 1);
    ASSERT_EQ(AddLineSeg(15, 10, 0), 2);
    ASSERT_EQ(AddArcSeg(15, 15, 5, 15, 10, 5, 1, 0, 0), 3);
    ASSERT_EQ(AddLineSeg(15, 15, 10), 4);
    const int32_t predictedMs = PathTime();
    EXPECT_GT(predictedMs, 1400);

    const std::vector<int32_t> segments = StreamToEnd();
    ASSERT_FALSE(segments.empty());
    EXPECT_TRUE(std::is_sorted(segments.begin(), segments.end()));
    EXPECT_EQ(segments.front(), 0);
    EXPECT_GE(segments.back(), 3);
    ASSERT_TRUE(ServosFinished(sim));

    // The start point sits where each axis stood; the end point is (15, 15, 10) from there.
    const int32_t anchor[3] = {5000, -3000, 0};
    const int32_t end[3] = {6500, -1500, 1000};
    for (size_t axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        const std::vector<int32_t> executed = sim.ExecutedPositions(axis);
        ASSERT_FALSE(executed.empty());
        EXPECT_EQ(executed.back(), end[axis]);
        EXPECT_EQ(sim.Module(axis).servo.pos, end[axis]);
        EXPECT_EQ(sim.Module(axis).servo.overflows, 0u);
        // 25 units per second at 122 points per second and 100 counts per unit.
        EXPECT_LE(LargestStep(executed), 22);
        EXPECT_LE(std::abs(executed.front() - anchor[axis]), 22);
        // One point per tick, as predicted.
        EXPECT_NEAR(executed.size() * 1000 / 122.07031, predictedMs, 1.0);
    }
}

TEST_F(PathOnSimulatedServos, FeedrateZeroHoldsWithoutTrafficAndResumes) {
    vexosim::SimNetwork& sim = net.sim();
    ASSERT_EQ(SetPathParams(60, 30, 1, 2, 3, kGroup, 100, 100, 100, 100, 100), 0);
    SetFeedrate(10);
    ClearSegList(0, 0, 0);
    ASSERT_EQ(AddLineSeg(10, 10, 0), 0);
    ASSERT_EQ(AddLineSeg(20, 20, 0), 1);

    const auto runUntil = Clock::now() + 500ms;
    while (Clock::now() < runUntil) {
        ASSERT_GE(AddPathPoints(), 0);
        std::this_thread::sleep_for(3ms);
    }
    SetFeedrate(0);
    EXPECT_EQ(PathGetVelocity(), 0);
    ASSERT_TRUE(WaitFor(
        [] {
            EXPECT_GE(AddPathPoints(), 0);
            return PathRun().velocity == 0.0f;
        },
        5s));

    // Held: every call answers at once with the segment in work and sends nothing.
    sim.ClearPackets();
    const int32_t inWork = PathRing().tailIdx;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(AddPathPoints(), inWork);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(sim.Packets().empty());
    ASSERT_TRUE(ServosFinished(sim));
    const int32_t heldAt = sim.Module(0).servo.pos;
    EXPECT_GT(heldAt, 0);
    EXPECT_LT(heldAt, 2000);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sim.Module(0).servo.pos, heldAt);

    SetFeedrate(10);
    StreamToEnd();
    ASSERT_TRUE(ServosFinished(sim));
    for (size_t axis = 0; axis < 2; ++axis) {
        const std::vector<int32_t> executed = sim.ExecutedPositions(axis);
        ASSERT_FALSE(executed.empty());
        EXPECT_EQ(executed.back(), 2000);
        EXPECT_LE(LargestStep(executed), 10 * 100 / 61 + 2);  // no jump across the hold
    }
    EXPECT_EQ(sim.ExecutedPositions(2).back(), 0);
    EXPECT_GE(sim.Module(0).servo.pathStarts, 2u);  // path mode started again after the hold
}

TEST_F(PathOnSimulatedServos, FailingAxesGiveTheirCodes) {
    vexosim::SimNetwork& sim = net.sim();
    // Path rate 30 and a threshold of 0: one batch of seven points (230 ms) per call.
    ASSERT_EQ(SetPathParams(30, 0, 1, 2, 3, kGroup, 100, 100, 100, 100, 100), 0);
    SetFeedrate(10);
    ClearSegList(0, 0, 0);
    ASSERT_EQ(AddLineSeg(0, 10, 10), 0);

    // Y does not answer its stop: nothing is anchored or streamed, and the next call retries.
    sim.ClearPackets();
    sim.InjectFault(1, vexosim::Fault::Drop);
    EXPECT_EQ(AddPathPoints(), -2);
    EXPECT_EQ(PathRun().pathStarted, 0);
    EXPECT_FALSE(PathPointsSent(sim.Packets()));
    EXPECT_EQ(AddPathPoints(), 0);
    EXPECT_TRUE(PathPointsSent(sim.Packets()));

    // X holds points now: Y's ping fails, then X's own no-operation.
    sim.InjectFault(1, vexosim::Fault::Drop);
    EXPECT_EQ(AddPathPoints(), -2);
    sim.InjectFault(0, vexosim::Fault::Drop);
    EXPECT_EQ(AddPathPoints(), -2);

    // Held until every buffer is empty, then Z fails to take the first batch of the resumed
    // path.
    SetFeedrate(0);
    ASSERT_TRUE(WaitFor(
        [] {
            AddPathPoints();
            return PathRun().velocity == 0.0f;
        },
        5s));
    ASSERT_TRUE(ServosFinished(sim));
    sim.InjectFault(2, vexosim::Fault::Drop);
    SetFeedrate(10);
    EXPECT_EQ(AddPathPoints(), -3);

    // The path goes on from there and ends where it should on every axis.
    StreamToEnd();
    ASSERT_TRUE(ServosFinished(sim));
    EXPECT_EQ(sim.ExecutedPositions(0).back(), 0);
    EXPECT_EQ(sim.ExecutedPositions(1).back(), 1000);
    EXPECT_EQ(sim.ExecutedPositions(2).back(), 1000);
}

// A point command to X whose reply is lost still reaches the other axes, so every axis
// takes every point; one that X did not hear leaves X short by the batch, which shows at
// rest as the distance between its position and the last point of its stream.
TEST_F(PathOnSimulatedServos, LostReplyKeepsTheAxesInStepLostCommandShowsAtRest) {
    vexosim::SimNetwork& sim = net.sim();
    const struct {
        vexosim::Fault fault;
        bool heard;
    } cases[] = {{vexosim::Fault::Drop, true}, {vexosim::Fault::Mute, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heard ? "reply lost" : "command lost");
        ASSERT_EQ(SetPathParams(60, 40, 1, 2, 3, kGroup, 100, 100, 100, 200, 200), 0);
        SetFeedrate(20);
        ClearSegList(0, 0, 0);
        ASSERT_EQ(AddLineSeg(5, 10, -5), 0);
        int32_t start[3];
        for (uint8_t a = 1; a <= 3; ++a) start[a - 1] = ServoGetPos(a);
        std::vector<size_t> before;
        for (size_t i = 0; i < 3; ++i) before.push_back(sim.ExecutedPositions(i).size());

        // The first call stops and anchors each axis (six packets), pings X, then sends X
        // its first batch: packet 8 of the call.
        vexosim::FaultRule rule;
        rule.fault = c.fault;
        rule.first = sim.counters().packets + 8;
        rule.count = 1;
        rule.module = 0;
        sim.AddFaultRule(rule);
        EXPECT_EQ(AddPathPoints(), -3);
        const std::vector<vexosim::FaultEvent> log = sim.FaultLog();
        ASSERT_FALSE(log.empty());
        const std::vector<uint8_t> struck = sim.Packets().at(log.back().packet - 1).bytes;
        EXPECT_EQ(struck.at(1), 1);
        EXPECT_EQ(struck.at(2), 0xE0 | 13) << "a batch of seven points to X";
        sim.ClearFaultRules();
        StreamToEnd();
        ASSERT_TRUE(ServosFinished(sim));

        const int32_t end[3] = {start[0] + 500, start[1] + 1000, start[2] - 500};
        std::vector<size_t> taken;
        for (size_t i = 0; i < 3; ++i) taken.push_back(sim.ExecutedPositions(i).size() - before[i]);
        for (uint8_t a = 1; a <= 3; ++a) {
            SCOPED_TRACE(int(a));
            ASSERT_EQ(VexoNoOp(a), 1);
            EXPECT_EQ(ServoGetPathPos(a), end[a - 1]);
            const int32_t at = ServoGetPos(a) + ServoGetPError(a);
            EXPECT_EQ(at, sim.Module(a - 1).servo.pos);
            if (c.heard || a > 1) {
                EXPECT_EQ(at, end[a - 1]);
                EXPECT_EQ(taken[a - 1], taken[0] + (c.heard ? 0 : 7));
            } else {
                EXPECT_NE(at, end[0]);
            }
        }
    }
}

}  // namespace
}  // namespace vexo::test
