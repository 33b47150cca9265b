// Decisions on a failed exchange mid-path, taken on a three-axis path streamed to simulated
// servos whose line drops a reply, misses a command, fails again and again or falls silent.
#include "stream/fault_recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fault_rule.h"
#include "simulated_network.h"
#include "vexolib.h"

namespace vexo::tool {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint8_t kGroup = 0x81;
constexpr float kScale = 100.0f;  // counts per unit on every axis
constexpr float kFeed = 15.0f;
// The path: three lines from the origin, about two seconds at the feedrate.
constexpr float kEnd[3][3] = {{10, 0, 0}, {10, 10, 5}, {0, 10, 5}};
// Between calls the axes take several points, so that a batch carries several points.
constexpr auto kTick = 100ms;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The file line a segment stands for in these tests.
int LineOf(int32_t segment) { return 10 * (segment + 1); }

struct StreamRun {
    std::vector<FaultDecision> decisions;  // every decision, in order
    bool reachedEnd = false;               // AddPathPoints reported the path complete

    // Whether a decision `action` with `text` in its reason was taken. (On a loaded machine a
    // late reply can fail an exchange besides the fault a test injects; the decision on that
    // fault is looked for among all of them.)
    bool Took(FaultAction action, const std::string& text) const {
        for (const FaultDecision& d : decisions)
            if (d.action == action && d.reason.find(text) != std::string::npos) return true;
        return false;
    }
    std::string All() const {
        std::string all;
        for (const FaultDecision& d : decisions) all += d.reason + "\n";
        return all;
    }
};

class FaultRecoveryOnSimulatedServos : public ::testing::Test {
protected:
    FaultRecoveryOnSimulatedServos() : net_(test::Modules(3, ModTypeServo, 75)) {}

    void SetUp() override {
        ASSERT_TRUE(net_.Started());
        ASSERT_EQ(net_.Found(), 3);
        ASSERT_EQ(
            SetPathParams(60, 40, 1, 2, 3, kGroup, kScale, kScale, kScale, 200.0f, 200.0f), 0);
        SetFeedrate(kFeed);
        SetTangentTolerance(180.0f);
        ClearSegList(0, 0, 0);
        for (const auto& p : kEnd) ASSERT_GE(AddLineSeg(p[0], p[1], p[2]), 0);
        for (size_t a = 0; a < 3; ++a) anchor_[a] = sim().Module(a).servo.pos;
        sim().SeedFaults(3);
        sim().ClearPackets();  // the start-up's resets aside
    }

    vexosim::SimNetwork& sim() { return net_.sim(); }

    // Adds a fault rule that strikes once from the next packet on, or (every) on every packet
    // after this one.
    void FaultFromNow(const std::string& rule, bool every = false) {
        const uint64_t now = sim().counters().packets;
        const std::string text = rule + (rule.find(':') == std::string::npos ? ":" : ",") +
                                 (every ? "after=" + std::to_string(now)
                                        : "at=" + std::to_string(now + 1));
        std::string why;
        auto parsed = vexosim::ParseFaultRule(text, &why);
        ASSERT_TRUE(parsed) << text << ": " << why;
        sim().AddFaultRule(*parsed);
    }

    // Streams the path as the runner does under the policy: beforeCall(n) runs before the
    // n-th call of AddPathPoints.
    StreamRun Stream(FaultRecovery& policy, const std::function<void(int)>& beforeCall) {
        StreamRun run;
        int line = 0;
        const auto deadline = Clock::now() + 60s;
        auto waitAtRest = [&] {
            while (!policy.OnHeldTick() && Clock::now() < deadline) {
                const int32_t r = AddPathPoints();
                if (r >= 0) line = LineOf(r);
                if (r < -1) run.decisions.push_back(policy.OnStreamFailure(r, line));
                std::this_thread::sleep_for(20ms);
            }
            run.decisions.push_back(policy.CheckDelivered(line));
            return run.decisions.back();
        };
        for (int call = 0; Clock::now() < deadline; ++call) {
            if (beforeCall) beforeCall(call);
            const int32_t r = AddPathPoints();
            if (r >= 0) {
                line = LineOf(r);
                std::this_thread::sleep_for(kTick);
                continue;
            }
            if (r == -1) {
                run.reachedEnd = true;
                waitAtRest();
                return run;
            }
            FaultDecision d = policy.OnStreamFailure(r, line);
            run.decisions.push_back(d);
            if (d.action == FaultAction::Hold) {
                SetFeedrate(0.0f);
                d = waitAtRest();
                if (d.action == FaultAction::Resume) SetFeedrate(kFeed);
            }
            if (d.action == FaultAction::Stop) return run;
        }
        ADD_FAILURE() << "the path neither ended nor stopped";
        return run;
    }

    bool AxesAtRest() {
        return WaitFor(
            [&] {
                for (size_t a = 0; a < 3; ++a) {
                    const vexosim::ServoState s = sim().Module(a).servo;
                    if (s.pathRunning || s.pathPoints != 0 || s.moving) return false;
                }
                return true;
            },
            10s);
    }

    bool ResetSent() {
        for (const vexosim::PacketRecord& p : sim().Packets())
            if (p.bytes.size() > 2 && (p.bytes[2] & 0x0F) == CmdHardReset) return true;
        return false;
    }

    test::SimulatedNetwork net_;
    int32_t anchor_[3] = {};
};

// Replies lost, every point delivered: the path goes on, at once or after a hold, and ends
// on its end point.
struct LostReplies {
    const char* name;
    const char* rule;         // struck from the 7th call of AddPathPoints on
    bool every;               // after= rather than at=
    FaultAction first;        // the decision on the failed point command
    const char* firstReason;  // part of its reason
    int faults;               // strikes
};
void PrintTo(const LostReplies& c, std::ostream* os) { *os << c.rule; }

class RepliesLost : public FaultRecoveryOnSimulatedServos,
                    public ::testing::WithParamInterface<LostReplies> {};

TEST_P(RepliesLost, ThePathEndsOnItsEndPoint) {
    const LostReplies c = GetParam();
    FaultRecovery policy;
    const StreamRun run = Stream(policy, [&](int call) {
        if (call == 6) FaultFromNow(c.rule, c.every);
    });
    ASSERT_EQ(sim().counters().faults, static_cast<uint64_t>(c.faults));
    ASSERT_GE(run.decisions.size(), 2u);
    EXPECT_TRUE(run.Took(c.first, c.firstReason)) << run.All();
    if (c.first == FaultAction::Hold) {
        EXPECT_TRUE(run.Took(FaultAction::Resume, "resuming")) << run.All();
    }
    EXPECT_TRUE(run.reachedEnd);
    EXPECT_EQ(run.decisions.back().action, FaultAction::Resume) << run.decisions.back().reason;
    ASSERT_TRUE(AxesAtRest());
    for (size_t a = 0; a < 3; ++a) {
        const int64_t want = anchor_[a] + std::llround(double{kEnd[2][a]} * kScale);
        EXPECT_NEAR(sim().Module(a).servo.pos, want, 1) << "axis " << a;
    }
    EXPECT_FALSE(ResetSent());
}

INSTANTIATE_TEST_SUITE_P(
    FaultRecovery, RepliesLost,
    ::testing::Values(
        // The reply to a point command: the counts agree at once.
        LostReplies{"OneReply", "drop:module=2", false, FaultAction::GoOn, "a reply was lost", 1},
        // That reply and the ping after it: the counts cannot be compared; the hold finds
        // every axis on its points and the path resumes.
        LostReplies{"ReplyAndPing", "drop:module=2,count=2", true, FaultAction::Hold,
                    "Y axis did not answer", 2}),
    [](const ::testing::TestParamInfo<LostReplies>& info) { return std::string(info.param.name); });

TEST_F(FaultRecoveryOnSimulatedServos, LostCommandStopsNamingTheAxisWithTheAxesAtRest) {
    FaultRecovery policy;
    const StreamRun run = Stream(policy, [&](int call) {
        if (call == 6) FaultFromNow("unheard:module=2");
    });
    ASSERT_EQ(sim().counters().faults, 1u);
    ASSERT_FALSE(run.decisions.empty());
    // The counts are apart at once: the path is held, not run on offset.
    EXPECT_TRUE(run.Took(FaultAction::Hold, "point counts are")) << run.All();
    const FaultDecision& stop = run.decisions.back();
    ASSERT_EQ(stop.action, FaultAction::Stop) << stop.reason;
    EXPECT_EQ(stop.axis, 1);
    EXPECT_GT(stop.line, 0);
    EXPECT_NE(stop.reason.find("the Y axis missed a batch of points: stopped at line " +
                               std::to_string(stop.line) + ", " +
                               std::to_string(std::llabs(stop.offset)) + " counts short"),
              std::string::npos)
        << stop.reason;
    ASSERT_TRUE(AxesAtRest());
    // The offset is what the servo lacks of its stream, and no other axis lacks any.
    EXPECT_NE(stop.offset, 0);
    EXPECT_EQ(stop.offset, int64_t{sim().Module(1).servo.pos} - ServoGetPathPos(2));
    EXPECT_EQ(sim().Module(0).servo.pos, ServoGetPathPos(1));
    EXPECT_EQ(sim().Module(2).servo.pos, ServoGetPathPos(3));
    EXPECT_FALSE(ResetSent());
    // Stopped stays stopped.
    EXPECT_EQ(policy.OnStreamFailure(-2, 5).action, FaultAction::Stop);
    EXPECT_TRUE(policy.Stopped());
}

TEST_F(FaultRecoveryOnSimulatedServos, RepeatedFaultsStopWithTheAxesAtRest) {
    FaultPolicyConfig config;
    config.maxFailures = 3;
    config.windowSeconds = 60.0;
    FaultRecovery policy(config);
    const StreamRun run = Stream(policy, [&](int call) {
        if (call == 2) FaultFromNow("drop:module=3,rate=0.5", true);
    });
    ASSERT_FALSE(run.decisions.empty());
    const FaultDecision& stop = run.decisions.back();
    ASSERT_EQ(stop.action, FaultAction::Stop) << stop.reason;
    EXPECT_NE(stop.reason.find("the line failed 4 times within 60 s"), std::string::npos)
        << stop.reason;
    EXPECT_EQ(stop.axis, -1);
    EXPECT_GE(policy.Failures(), 4);
    sim().ClearFaultRules();
    ASSERT_TRUE(AxesAtRest());
    EXPECT_FALSE(ResetSent());
}

TEST_F(FaultRecoveryOnSimulatedServos, SilentLineStopsWithoutAReset) {
    FaultRecovery policy;
    const StreamRun run = Stream(policy, [&](int call) {
        if (call == 6) FaultFromNow("mute", true);
    });
    ASSERT_FALSE(run.decisions.empty());
    const FaultDecision& stop = run.decisions.back();
    ASSERT_EQ(stop.action, FaultAction::Stop) << stop.reason;
    const bool silent = stop.reason.find("stopped answering") != std::string::npos ||
                        stop.reason.find("four times in a row") != std::string::npos;
    EXPECT_TRUE(silent) << stop.reason;
    EXPECT_FALSE(run.reachedEnd);
    // The axes run out the points they hold and stand.
    ASSERT_TRUE(AxesAtRest());
    EXPECT_FALSE(ResetSent());
}

// Without a network: what needs no exchange.
TEST(FaultRecovery, DecidesWithoutTheLineWhereNothingWasLost) {
    FaultPolicyConfig config;
    config.maxFailures = 2;
    FaultRecovery policy(config);
    // No failure: nothing counted.
    for (int32_t code : {-1, 0, 5, 1999})
        EXPECT_EQ(policy.OnStreamFailure(code).action, FaultAction::GoOn) << code;
    EXPECT_EQ(policy.Failures(), 0);
    // A failed no-operation or start lost nothing, up to the limit of repeated faults.
    const FaultDecision d = policy.OnStreamFailure(-2, 7);
    EXPECT_EQ(d.action, FaultAction::GoOn);
    EXPECT_EQ(d.line, 7);
    EXPECT_NE(d.reason.find("no point was lost"), std::string::npos) << d.reason;
    EXPECT_EQ(policy.OnStreamFailure(-2).action, FaultAction::GoOn);
    const FaultDecision held = policy.OnStreamFailure(-2);
    EXPECT_EQ(held.action, FaultAction::Hold);
    EXPECT_NE(held.reason.find("failed 3 times"), std::string::npos) << held.reason;
    EXPECT_TRUE(policy.Holding());
}

TEST(FaultRecovery, OddConfigurationsAreSafe) {
    FaultPolicyConfig none;
    none.axes = {0, 0, 0};
    FaultRecovery noAxes(none);
    EXPECT_EQ(noAxes.OnStreamFailure(-3, 4).action, FaultAction::Stop);

    FaultPolicyConfig odd;
    odd.maxFailures = -1;
    odd.windowSeconds = std::nan("");
    odd.holdSeconds = std::nan("");
    FaultRecovery policy(odd);  // falls back to the documented limits
    for (int i = 0; i < FaultPolicyConfig{}.maxFailures; ++i)
        EXPECT_EQ(policy.OnStreamFailure(-2).action, FaultAction::GoOn) << i;
    EXPECT_EQ(policy.OnStreamFailure(-2).action, FaultAction::Hold);
}

}  // namespace
}  // namespace vexo::tool
