// The run's core on a simulated network in this process: outputs switched with the axes at
// rest at the generator's holds, dwells as points at rest, the run making the dry walk's
// points and ending on the end point, the pause policy, braking on Ctrl-C; and its pure
// checks.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "toolpath/gcode.h"
#include "cli/motion_options.h"
#include "cli/run_output.h"
#include "stream/look_feed.h"
#include "toolpath/prepare.h"
#include "stream/run_core.h"
#include "sim/vexosim.h"
#include "vexolib.h"

namespace vexo::tool {
namespace {

using namespace std::chrono_literals;

// Two path servos (X, Y) and an I/O module (address 3) on a simulated network.
class CoreNet : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ = std::make_unique<vexosim::SimNetwork>(
            std::vector<vexosim::ModuleSpec>{{ModTypeServo, 75}, {ModTypeServo, 75}, {ModTypeIo, 1}},
            simOptions_);
        ASSERT_TRUE(sim_->Start());
        ASSERT_EQ(VexoInit(sim_->SlavePath().c_str(), 115200), 3);
    }
    void TearDown() override {
        VexoShutdown();
        sim_->Stop();
    }

    // Reads, plans and prepares text with the given extra options, then runs it.
    CoreResult Run(const std::string& text, MotionOptions o = {}) {
        o.file = "part.nc";
        o.axes = "1,2";
        o.scale = "100";
        MotionConfig c;
        std::string reason;
        EXPECT_TRUE(MakeMotionConfig(o, c, reason)) << reason;
        const GcodeResult parsed = ParseGcode(text, c.gcode);
        EXPECT_TRUE(parsed.errors.empty());
        plan_ = PlanActions(parsed.program, c.outputs, c.pauses);
        EXPECT_EQ(SetUpGenerator(c.run, ChordTolerance(c.prepare)), 0);
        UseGeneratorSpeeds(c.prepare);
        prepared_ = PreparePath(plan_.program, c.prepare);
        EXPECT_FALSE(prepared_.error.has_value());
        CoreSettings s;
        s.run = c.run;
        s.outputs = c.outputs;
        s.pauses = c.pauses;
        s.recordPositions = record_;
        s.watchLimits = watchLimits_;
        RunHooks hooks;
        hooks.person = &person_;
        hooks.observer = &observer_;
        hooks.interrupts = [this] { return interrupts_.load(); };
        return RunPrepared(plan_.program, prepared_, s, hooks);
    }

    struct Person : RunOperator {
        bool terminal = true;
        int waits = 0;
        // At each wait, before Enter: what the person does (nothing by default).
        std::function<void()> atWait;
        std::deque<int> keys;  // pressed while the path runs, one per poll
        bool IsTerminal() override { return terminal; }
        bool WaitForEnter(const std::function<bool()>& interrupted) override {
            ++waits;
            if (atWait) atWait();
            return !interrupted();
        }
        int PollKey() override {
            if (keys.empty()) return -1;
            const int k = keys.front();
            keys.pop_front();
            return k;
        }
    };

    // At each action: whether the axes stood at a hold of the generator (every point before
    // it executed, the newest ones standing still), and the I/O module's outputs as the
    // action left them.
    struct Watcher : RunObserver {
        CoreNet* net = nullptr;
        std::vector<std::string> actions;
        std::vector<int32_t> lastX;  // the newest X point executed
        std::vector<int32_t> holds;
        std::vector<uint16_t> outputsAfter;
        std::vector<RunState> states;
        std::function<void(const ProgressState&)> onProgress;
        void OnAction(const Action& a, const std::string& what) override {
            actions.push_back(std::to_string(a.line) + " " + what);
            holds.push_back(LookHolding());
            const std::vector<int32_t> x = net->sim_->ExecutedPositions(0);
            lastX.push_back(x.empty() ? 0 : x.back());  // none yet: on the start, 0
            outputsAfter.push_back(net->sim_->Module(2).io.outBits);
        }
        void OnState(RunState s, int) override { states.push_back(s); }
        // The file's messages with the X point executed when each was shown.
        std::vector<std::string> messages;
        void OnMessage(const GcodeMessage& m) override {
            const std::vector<int32_t> x = net->sim_->ExecutedPositions(0);
            messages.push_back(std::to_string(m.line) + " " + m.text + " at " +
                               std::to_string(x.empty() ? 0 : x.back()));
        }
        void OnProgress(const ProgressState& p) override {
            if (onProgress) onProgress(p);
        }
        std::vector<Standing> held;
        std::vector<double> overrides;
        void OnHeld(const Standing& where, int, bool) override { held.push_back(where); }
        void OnOverride(double percent) override { overrides.push_back(percent); }
        // The positions the axes reported at each poll, with their time.
        std::vector<std::pair<double, std::array<int32_t, 3>>> positions;
        void OnPositions(double time, const std::array<int32_t, 3>& counts) override {
            positions.emplace_back(time, counts);
        }
    };

    std::unique_ptr<vexosim::SimNetwork> sim_;
    ActionPlan plan_;
    Prepared prepared_;
    Person person_;
    Watcher observer_{};
    std::atomic<int> interrupts_{0};
    bool record_ = false;  // CoreSettings::recordPositions
    bool watchLimits_ = false;  // CoreSettings::watchLimits
    vexosim::Options simOptions_;  // the network's, set before SetUp

    void SetUpWatcher() { observer_.net = this; }
};

TEST_F(CoreNet, OutputsSwitchWithTheAxesAtRestWhereTheProgramAsks) {
    SetUpWatcher();
    MotionOptions o;
    o.spindle = "3:1,2";
    o.coolant = "3:4";
    const CoreResult r = Run("G21 G90 F1200\nM4 S1000\nG1 X10\nM8\nG1 X20\nM9 M5\n", o);
    ASSERT_EQ(r.status, CoreStatus::Completed) << r.message;
    EXPECT_TRUE(r.endReached) << r.endReport;
    ASSERT_EQ(observer_.actions.size(), 4u);
    EXPECT_EQ(observer_.actions[0], "2 spindle on counter-clockwise at 1000 rpm");
    EXPECT_EQ(observer_.actions[1], "4 coolant: flood");
    EXPECT_EQ(observer_.actions[2], "6 spindle off");
    EXPECT_EQ(observer_.actions[3], "6 coolant: off");
    // Each switched at a hold of the generator, with every point before it executed: before
    // the axes leave the start, on X 10 mm between the lines, and on the end point.
    for (int32_t hold : observer_.holds) EXPECT_GE(hold, 0);
    EXPECT_EQ(observer_.lastX, (std::vector<int32_t>{0, 1000, 2000, 2000}));
    // Line 2: spindle (bit 1) and direction (bit 2) on; line 4: flood (bit 4) too; line 6:
    // the spindle off, then the flood.
    EXPECT_EQ(observer_.outputsAfter[0], 0x06);
    EXPECT_EQ(observer_.outputsAfter[1], 0x16);
    EXPECT_EQ(observer_.outputsAfter[2], 0x10);
    EXPECT_EQ(sim_->Module(2).io.outBits, 0x00);  // all off at the end
    EXPECT_EQ(sim_->Module(2).io.bitDir & 0x16, 0);  // set up as outputs
    EXPECT_EQ(r.stops, 1u);  // the coolant stops the axes between the lines
    EXPECT_EQ(sim_->Module(0).servo.pos, 2000);
    // One stream: path mode ended once, at the end.
    EXPECT_EQ(sim_->Module(0).servo.underruns, 1u);
}

TEST_F(CoreNet, MessagesAreShownAsTheAxesPassThem) {
    SetUpWatcher();
    const CoreResult r = Run(
        "G21 G90 F1200\n(MSG, starting)\nG1 X10\n(MSG, half way)\nG1 X10 Y10\n"
        "#1 = 3\n(DEBUG, done #1)\n");
    ASSERT_EQ(r.status, CoreStatus::Completed) << r.message;
    ASSERT_EQ(observer_.messages.size(), 3u);
    EXPECT_EQ(observer_.messages[0].substr(0, 11), "2 starting ");
    // The second once the axes are on the second line, past X 10 mm's first points.
    EXPECT_EQ(observer_.messages[1].substr(0, 11), "4 half way ");
    EXPECT_GE(std::stoi(observer_.messages[1].substr(observer_.messages[1].rfind(' ') + 1)), 900);
    EXPECT_EQ(observer_.messages[2].substr(0, 8), "7 done 3");  // #1 with its value
}

TEST_F(CoreNet, DwellRestsTheAxesForItsPointsInOneStream) {
    SetUpWatcher();
    const CoreResult r = Run("G21 G90 F1200\nG1 X5\nG4 P0.4\nG1 X10\n");
    ASSERT_EQ(r.status, CoreStatus::Completed) << r.message;
    const std::vector<int32_t> x = sim_->ExecutedPositions(0);
    ASSERT_GT(x.size(), 10u);
    // The points standing on X 5 mm: the dwell, at least, at a point every tick.
    size_t standing = 0;
    for (int32_t p : x) standing += p == 500 ? 1 : 0;
    const double tick = PathTickSeconds(60);
    EXPECT_GE(standing * tick, 0.4);
    EXPECT_LT(standing * tick, 0.6);
    EXPECT_EQ(x.back(), 1000);
    EXPECT_EQ(sim_->Module(0).servo.underruns, 1u);
}

// The run sends the points check counts: the same number (its machine time is check's
// estimate), every axis ending on the path's end point, each turn within the acceleration.
TEST_F(CoreNet, TheRunMakesTheDryWalksPointsAndEndsOnTheEndPoint) {
    SetUpWatcher();
    const std::string text =
        "G21 G90 F1500\nG1 X10 Y3\nG1 X20 Y3\nG2 X25 Y8 I0 J5\nG1 Y20\nG4 P0.2\n"
        "G1 X0 Y20.5\nG1 X0.5 Y0\n";
    MotionOptions o;
    o.accel = 300;
    const CoreResult r = Run(text, o);
    ASSERT_EQ(r.status, CoreStatus::Completed) << r.message;
    EXPECT_TRUE(r.endReached) << r.endReport;
    const double tick = PathTickSeconds(60);
    EXPECT_EQ(r.points, std::llround(r.estimate / tick));
    const std::vector<int32_t> x = sim_->ExecutedPositions(0), y = sim_->ExecutedPositions(1);
    EXPECT_EQ(int64_t(x.size()), r.points);
    ASSERT_EQ(x.size(), y.size());
    EXPECT_EQ(x.back(), 50);
    EXPECT_EQ(y.back(), 0);
    // Second differences within --accel, plus a count of rounding on each axis.
    const double slack = std::sqrt(2.0) * 2.0 / 100 / (tick * tick);
    double worst = 0.0;
    for (size_t k = 1; k + 1 < x.size(); ++k) {
        const double ax = (x[k + 1] - 2.0 * x[k] + x[k - 1]) / 100 / (tick * tick);
        const double ay = (y[k + 1] - 2.0 * y[k] + y[k - 1]) / 100 / (tick * tick);
        worst = std::max(worst, std::hypot(ax, ay));
    }
    EXPECT_LE(worst, 300 + slack);
    EXPECT_GT(worst, 100);  // it did speed up and brake
    EXPECT_TRUE(observer_.positions.empty());  // not asked for
}

TEST_F(CoreNet, PausesWaitForEnterOrAreSaidAndPassed) {
    SetUpWatcher();
    const std::string text = "G21 G90 F1200\nG1 X5\nT3 M6\nG1 X10\nM1\nG1 X15\n";
    CoreResult r = Run(text);
    ASSERT_EQ(r.status, CoreStatus::Completed) << r.message;
    EXPECT_EQ(person_.waits, 1);  // M1 passed without --optional-stop
    EXPECT_EQ(observer_.actions.front(), "3 change to tool 3: press Enter to go on");

    MotionOptions o;
    o.continueAtPauses = true;
    o.optionalStop = true;
    observer_.actions.clear();
    r = Run(text, o);
    ASSERT_EQ(r.status, CoreStatus::Completed) << r.message;
    EXPECT_EQ(person_.waits, 2);  // the tool change still waits; M1 is passed
    ASSERT_EQ(observer_.actions.size(), 2u);
    EXPECT_EQ(observer_.actions[1], "5 optional stop (M1) (going on)");

    // A machine that changes tools itself goes on at M6 without anyone.
    o.toolChanger = true;
    observer_.actions.clear();
    r = Run(text, o);
    ASSERT_EQ(r.status, CoreStatus::Completed) << r.message;
    EXPECT_EQ(person_.waits, 2);
    ASSERT_EQ(observer_.actions.size(), 2u);
    EXPECT_EQ(observer_.actions[0], "3 change to tool 3 (by the tool changer)");
}

// Nobody reaches into a turning spindle: at a tool change the spindle and coolant are off
// while the run waits, and stay off until the program switches them on again; at M0 they are
// off while it waits and come back on Enter, unless the machine keeps them on.
TEST_F(CoreNet, PausesSwitchTheOutputsOffWhileTheyWait) {
    SetUpWatcher();
    const uint16_t spindle = 0x01, flood = 0x10;
    struct Case {
        const char* text;
        bool keep;
        std::vector<uint16_t> atWaits;  // the outputs at each wait for Enter
        uint16_t atEnd;                 // before the file's own M5 M9 (none here)
        const char* said;
    };
    for (const Case& c : {
             Case{"G21 G90 F1200\nM3 S1000\nM8\nG1 X5\nT2 M6\nG1 X10\nM3\nG1 X15\n", false,
                  {0}, spindle, "5 spindle and coolant off"},
             Case{"G21 G90 F1200\nM3 S1000\nM8\nG1 X5\nM0\nG1 X10\n", false, {0},
                  uint16_t(spindle | flood), "5 spindle and coolant off"},
             Case{"G21 G90 F1200\nM3 S1000\nM8\nG1 X5\nM0\nG1 X10\n", true,
                  {uint16_t(spindle | flood)}, uint16_t(spindle | flood), nullptr},
         }) {
        SCOPED_TRACE(c.text);
        person_.waits = 0;
        observer_.actions.clear();
        std::vector<uint16_t> seen;
        person_.atWait = [&] { seen.push_back(sim_->Module(2).io.outBits & (spindle | flood)); };
        uint16_t beforeEnd = 0;
        observer_.onProgress = [&](const ProgressState& p) {
            if (p.line >= 6) beforeEnd = sim_->Module(2).io.outBits & (spindle | flood);
        };
        MotionOptions o;
        o.spindle = "3:0";
        o.coolant = "3:4";
        o.keepOutputsAtStops = c.keep;
        const CoreResult r = Run(c.text, o);
        ASSERT_EQ(r.status, CoreStatus::Completed) << r.message;
        EXPECT_EQ(seen, c.atWaits);
        EXPECT_EQ(beforeEnd, c.atEnd);
        const bool said = std::find_if(observer_.actions.begin(), observer_.actions.end(),
                                       [&](const std::string& a) {
                                           return c.said && a == c.said;
                                       }) != observer_.actions.end();
        EXPECT_EQ(said, c.said != nullptr);
    }
}

// Ctrl-C without a terminal: the path brakes to rest, the outputs go off and the job ends
// with the servos holding where they stand (no reset), which the result tells in counts and
// in the file's millimetres.
TEST_F(CoreNet, CtrlCHoldsThePathAndEndsWithTheAxesHeld) {
    SetUpWatcher();
    person_.terminal = false;
    MotionOptions o;
    o.spindle = "3:0";
    o.start = "5,0,0";
    observer_.onProgress = [this](const ProgressState& p) {
        if (p.fraction > 0.2) interrupts_ = 1;
    };
    record_ = true;
    const CoreResult r = Run("G21 G90 F1200\nM3\nG1 X65\n", o);
    EXPECT_EQ(r.status, CoreStatus::Interrupted);
    EXPECT_NE(r.message.find("held at line 3"), std::string::npos) << r.message;
    EXPECT_EQ(r.line, 3);
    EXPECT_NE(std::find(observer_.states.begin(), observer_.states.end(), RunState::Hold),
              observer_.states.end());
    const std::vector<int32_t> x = sim_->ExecutedPositions(0);
    ASSERT_GT(x.size(), 10u);
    EXPECT_LT(x.back(), 6000);  // stopped short, slowing down
    EXPECT_LE(std::abs(x.back() - x[x.size() - 2]), 10);
    EXPECT_EQ(sim_->Module(2).io.outBits & 0x01, 0);
    // Not reset: still addressed, and holding the position the path left it at.
    EXPECT_NE(sim_->Module(0).address, 0);
    EXPECT_EQ(sim_->Module(0).servo.pos, x.back());
    const AxisStand& ax = r.standing[0];
    ASSERT_TRUE(ax.present && ax.read);
    EXPECT_EQ(ax.counts, x.back());
    EXPECT_NEAR(ax.mm, 5.0 + x.back() / 100.0, 1e-9);  // the file's X, from --start 5
    EXPECT_FALSE(r.standing[2].present);
    // Asked for, the positions came poll by poll up to the stop: forward along X, in time
    // order, none past where X came to rest.
    const auto& seen = observer_.positions;
    ASSERT_GT(seen.size(), 10u);
    const int32_t rest = x.back();
    for (size_t k = 1; k < seen.size(); ++k) {
        EXPECT_GT(seen[k].first, seen[k - 1].first) << k;
        EXPECT_GE(seen[k].second[0], seen[k - 1].second[0]) << k;
        EXPECT_EQ(seen[k].second[1], 0) << k;
    }
    EXPECT_LE(seen.back().second[0], rest);
    EXPECT_GT(seen.back().second[0], rest / 2);
}

// A hold brakes at once: the axes run on for no more than the points already in the servos
// (a few ticks at most) and then their braking distance, at a rapid and at a cutting feed,
// whatever depth of buffer the run was allowed.
TEST_F(CoreNet, AHoldBrakesWithinItsBrakingDistanceAndAFewTicks) {
    struct Case {
        const char* text;
        double speed;  // mm/s
        int32_t buffer;
    };
    const double accel = 500.0, scale = 100.0, tick = double(PathTickUs60) * 1e-6;
    for (const Case& c : {Case{"G21 G90\nG0 X300\n", 100.0, 32},
                          Case{"G21 G90 F3000\nG1 X300\n", 50.0, 32},
                          Case{"G21 G90\nG0 X300\n", 100.0, 8}}) {
        SCOPED_TRACE(c.text);
        TearDown();
        SetUp();
        SetUpWatcher();
        person_.terminal = false;
        interrupts_ = 0;
        MotionOptions o;
        o.rate = 60;
        o.rapid = 6000.0;
        o.accel = accel;
        o.buffer = c.buffer;
        int32_t heldAt = -1;
        observer_.onProgress = [&](const ProgressState&) {
            const std::vector<int32_t> x = sim_->ExecutedPositions(0);
            if (heldAt < 0 && !x.empty() && x.back() > 100 * scale) {
                heldAt = x.back();
                interrupts_ = 1;
            }
        };
        const CoreResult r = Run(c.text, o);
        EXPECT_EQ(r.status, CoreStatus::Interrupted) << r.message;
        ASSERT_GT(heldAt, 0);
        const double ran = (sim_->Module(0).servo.pos - heldAt) / scale;
        const double braking = c.speed * c.speed / (2.0 * accel);
        EXPECT_LE(ran, braking + 3 * c.speed * tick + 1.0);
        EXPECT_GE(ran, braking - 1.0);
    }
}

// With a person at a terminal a hold waits: Enter goes on, spindle back on first, and the
// path ends on its end point; Space holds as Ctrl-C does, + and - change the override.
TEST_F(CoreNet, AtAHoldEnterGoesOnWithTheSpindleBackOn) {
    SetUpWatcher();
    MotionOptions o;
    o.spindle = "3:0";
    bool once = false;
    observer_.onProgress = [&](const ProgressState& p) {
        if (p.fraction > 0.3 && !once) {
            once = true;
            person_.keys = {'+', '+', '-', ' '};
        }
    };
    person_.atWait = [this] { EXPECT_EQ(sim_->Module(2).io.outBits & 0x01, 0); };
    const CoreResult r = Run("G21 G90 F1200\nM3 S1000\nG1 X40\nG1 Y10\nM5\n", o);
    ASSERT_EQ(r.status, CoreStatus::Completed) << r.message;
    EXPECT_TRUE(r.endReached) << r.endReport;
    EXPECT_EQ(person_.waits, 1);
    ASSERT_EQ(observer_.held.size(), 1u);
    EXPECT_TRUE(observer_.held[0][0].read);
    EXPECT_EQ(observer_.overrides, (std::vector<double>{110, 120, 110}));
    ASSERT_GE(observer_.actions.size(), 3u);
    EXPECT_EQ(observer_.actions[1], "3 spindle on again at 1000 rpm");
    EXPECT_EQ(sim_->Module(0).servo.pos, 4000);
    EXPECT_EQ(sim_->Module(1).servo.pos, 1000);
    EXPECT_EQ(sim_->Module(2).io.outBits & 0x01, 0);
}

// A second Ctrl-C at the hold ends the job there, the axes held.
TEST_F(CoreNet, ASecondInterruptAtTheHoldEndsTheJob) {
    SetUpWatcher();
    observer_.onProgress = [this](const ProgressState& p) {
        if (p.fraction > 0.2 && interrupts_ == 0) interrupts_ = 1;
    };
    person_.atWait = [this] { interrupts_ = 2; };
    const CoreResult r = Run("G21 G90 F1200\nG1 X60\n");
    EXPECT_EQ(r.status, CoreStatus::Interrupted);
    EXPECT_NE(r.message.find("held at line 2"), std::string::npos) << r.message;
    EXPECT_EQ(person_.waits, 1);
    EXPECT_NE(sim_->Module(0).address, 0);
    EXPECT_LT(sim_->Module(0).servo.pos, 6000);
    EXPECT_EQ(r.standing[0].counts, sim_->Module(0).servo.pos);
}

// The X servo's reply to a batch is lost: the line's recovery holds the host up until every
// buffer ran dry, and Y gets its batch after it stood. The job stops there: the servos
// stopped where they are (powered, addressed, positions kept: no reset), the outputs off,
// the message naming the axis, the line and how far off the path it stands.
TEST_F(CoreNet, AnAxisOutOfStepStopsTheJobWithoutAReset) {
    SetUpWatcher();
    MotionOptions o;
    o.spindle = "3:0";
    o.buffer = 3;  // a few points ahead: the hold-up outlasts them
    o.bufferMin = 3;  // topped up a whole batch at a time
    bool armed = false;
    observer_.onProgress = [&](const ProgressState& p) {
        if (armed || p.fraction < 0.1) return;
        // Low enough that the next call sends a batch; it pings X and Y first.
        while (sim_->Module(0).servo.pathPoints > 1) std::this_thread::sleep_for(1ms);
        vexosim::FaultRule lost;
        lost.fault = vexosim::Fault::Drop;
        lost.first = sim_->counters().packets + 3;
        lost.count = 1;
        lost.module = 0;
        sim_->AddFaultRule(lost);
        armed = true;
    };
    const CoreResult r = Run("G21 G90 F1200\nM3\nG1 X60 Y40\nM5\n", o);
    ASSERT_TRUE(armed);
    EXPECT_EQ(r.status, CoreStatus::Failed);
    EXPECT_EQ(r.line, 3);
    const vexosim::ServoState x = sim_->Module(0).servo, y = sim_->Module(1).servo;
    const std::vector<int32_t> ys = sim_->ExecutedPositions(1);
    ASSERT_FALSE(ys.empty());
    char offset[32];
    std::snprintf(offset, sizeof offset, "%.3f mm", (ys.back() - y.lastPathPoint) / 100.0);
    EXPECT_NE(r.message.find("Y axis (address 2) fell out of step at line 3: it stood 7 points"),
              std::string::npos)
        << r.message;
    EXPECT_NE(r.message.find(offset), std::string::npos) << r.message << " / " << offset;
    EXPECT_LT(ys.back(), y.lastPathPoint);
    // Stopped at once, powered, nothing left to run; still addressed, so not reset.
    for (const vexosim::ServoState& s : {x, y}) {
        EXPECT_FALSE(s.pathRunning);
        EXPECT_EQ(s.pathPoints, 0u);
        EXPECT_EQ(s.stopCtrl & 0x07, 0x05);
    }
    EXPECT_EQ(sim_->Module(0).address, 1);
    EXPECT_EQ(sim_->Module(1).address, 2);
    EXPECT_EQ(sim_->Module(2).io.outBits & 0x01, 0);
}

// X with a limit switch from 10 mm on (limit2), the run watching for it.
class CoreLimitNet : public CoreNet {
protected:
    void SetUp() override {
        simOptions_.switches = {vexosim::LimitSwitch{0, 2, false, 1000}};
        watchLimits_ = true;
        CoreNet::SetUp();
    }
};

TEST_F(CoreLimitNet, APathIntoALimitSwitchStopsEveryAxisAtOnceNamingIt) {
    SetUpWatcher();
    MotionOptions o;
    o.spindle = "3:0";
    const CoreResult r = Run("G21 G90 F1200\nM3\nG1 X5 Y5\nG1 X30 Y30\nM5\n", o);
    EXPECT_EQ(r.status, CoreStatus::Failed);
    EXPECT_EQ(r.line, 4);
    EXPECT_EQ(r.message, "X axis (address 1) reached its limit switch (limit2) at line 4; the "
                         "axes were stopped at once, not reset");
    const vexosim::ServoState x = sim_->Module(0).servo, y = sim_->Module(1).servo;
    // Stopped past the switch, well short of the end (3000); Y with it.
    EXPECT_GE(x.pos, 1000);
    EXPECT_LT(x.pos, 2000);
    EXPECT_LT(y.pos, 2000);
    for (const vexosim::ServoState& s : {x, y}) {
        EXPECT_FALSE(s.moving);
        EXPECT_FALSE(s.pathRunning);
        EXPECT_EQ(s.stopCtrl & 0x07, 0x05);  // at once, amplifier on
    }
    EXPECT_EQ(sim_->Module(0).address, 1);  // not reset
    EXPECT_EQ(sim_->Module(2).io.outBits & 0x01, 0);  // spindle off
    ASSERT_FALSE(observer_.states.empty());
    EXPECT_EQ(observer_.states.back(), RunState::Abandon);
}

TEST_F(CoreLimitNet, ARunStartingOnALimitSwitchIsRefusedBeforeMotion) {
    // Unwatched, the path runs onto the switch and ends there.
    watchLimits_ = false;
    CoreResult r = Run("G21 G90 F1200\nG1 X12\n");
    ASSERT_EQ(r.status, CoreStatus::Completed) << r.message;
    ASSERT_EQ(sim_->Module(0).servo.pos, 1200);
    const size_t points = sim_->ExecutedPositions(0).size();
    watchLimits_ = true;
    r = Run("G21 G90 F1200\nG1 X-5\n");
    EXPECT_EQ(r.status, CoreStatus::Refused);
    EXPECT_EQ(r.message,
              "X axis (address 1) stands on its limit switch (limit2): move it off before the run");
    EXPECT_EQ(sim_->ExecutedPositions(0).size(), points);
    EXPECT_EQ(sim_->Module(0).servo.pos, 1200);
}

TEST(RunChecks, ActionsActOnlyOnWiredOutputsAndChangesAndOnceNoted) {
    Program p;
    const auto add = [&](ActionType t, int line, auto&& set) {
        Action a;
        a.type = t;
        a.line = line;
        set(a);
        p.actions.push_back(a);
    };
    add(ActionType::Spindle, 1, [](Action& a) { a.spindle = SpindleState::Clockwise; a.rpm = 1000; });
    add(ActionType::Spindle, 2, [](Action& a) { a.spindle = SpindleState::Clockwise; a.rpm = 2000; });
    add(ActionType::Coolant, 3, [](Action& a) { a.flood = true; });
    add(ActionType::Coolant, 4, [](Action& a) { a.flood = false; });
    add(ActionType::Pause, 5, [](Action& a) { a.pause = PauseKind::OptionalStop; });
    add(ActionType::Dwell, 6, [](Action& a) { a.seconds = 0.5; });
    add(ActionType::Coolant, 7, [](Action& a) { a.flood = true; });

    // Nothing wired: spindle and coolant words noted once each with their count.
    ActionPlan plan = PlanActions(p, {}, {});
    ASSERT_EQ(plan.program.actions.size(), 1u);
    EXPECT_EQ(plan.program.actions[0].line, 6);
    ASSERT_EQ(plan.ignored.size(), 3u);
    EXPECT_EQ(plan.ignored[0].word, "M3");
    EXPECT_EQ(plan.ignored[0].count, 2);
    EXPECT_EQ(plan.ignored[1].word, "M8");
    EXPECT_EQ(plan.ignored[1].firstLine, 3);
    EXPECT_EQ(plan.ignored[1].count, 2);
    EXPECT_EQ(plan.ignored[2].word, "M1");

    // An on/off spindle bit ignores a speed change; a PWM output acts on it.
    MachineOutputs wired;
    wired.spindle = OutputBit{3, 0};
    wired.flood = OutputBit{3, 1};
    plan = PlanActions(p, wired, {false, true});
    std::vector<int> lines;
    for (const Action& a : plan.program.actions) lines.push_back(a.line);
    EXPECT_EQ(lines, (std::vector<int>{1, 3, 4, 5, 6, 7}));
    wired.spindlePwm = OutputBit{3, 1};
    wired.spindleMaxRpm = 10000;
    plan = PlanActions(p, wired, {});
    EXPECT_EQ(plan.program.actions.size(), 6u);
    EXPECT_EQ(plan.program.actions[1].line, 2);

    // Pauses without a terminal: the first pause acted on refuses the run, unless pauses
    // are passed.
    for (const bool passed : {false, true}) {
        ActionFilter filter({}, {passed, true});
        for (const Action& a : p.actions) filter.Keep(a);
        EXPECT_EQ(filter.PauseRefusal(false).has_value(), !passed);
        EXPECT_FALSE(filter.PauseRefusal(true).has_value());
    }
}

// Where the axes stand is told in the file's own numbers: on a homed machine its work
// coordinates, with the machine's beside them; elsewhere the file's coordinates.
TEST(RunReport, StandingIsToldInTheFramesTheFileAndTheMachineSpeak) {
    Standing where{};
    WorkFrame g54;
    g54.offset = Point3{100, 50, -30};
    for (size_t i = 0; i < 2; ++i) {
        where[i].present = where[i].read = true;
        where[i].frame = g54;
    }
    where[0].mm = 262.87;
    where[0].counts = 26287;
    where[1].mm = 81.55;
    where[1].counts = 8155;
    EXPECT_EQ(StandingText(where, true),
              "The axes stand at X 162.870 Y 31.550 mm in work coordinates (G54), X 262.870 "
              "Y 81.550 mm in machine coordinates (counts 26287, 8155)");
    WorkFrame none;
    where[0].frame = where[1].frame = none;
    EXPECT_EQ(StandingText(where, false),
              "The axes stand at X 262.870 Y 81.550 mm in the file's coordinates (G54) (counts "
              "26287, 8155)");
    where[0].read = where[1].read = false;
    EXPECT_EQ(StandingText(where, true), "");
}

// What the machine cannot do as the file says is refused, with the option that mends it;
// a tool change needs a person, whatever --continue-at-pauses says, unless the machine
// changes tools itself; after a tool change the program's M3 acts again.
TEST(RunChecks, WordsTheMachineCannotDoAsWrittenAreRefused) {
    MachineOutputs onOff;
    onOff.spindle = OutputBit{3, 0};
    MachineOutputs pwm = onOff;
    pwm.spindlePwm = OutputBit{3, 1};
    pwm.spindleMaxRpm = 24000;
    MachineOutputs clamp = pwm;
    clamp.spindleClamp = true;
    const auto spindle = [](int line, SpindleState s, double rpm) {
        Action a;
        a.type = ActionType::Spindle;
        a.line = line;
        a.spindle = s;
        a.rpm = rpm;
        return a;
    };
    Action change;
    change.type = ActionType::Pause;
    change.pause = PauseKind::ToolChange;
    change.line = 2;
    change.message = "change to tool 2";
    struct Case {
        MachineOutputs outputs;
        PausePolicy pauses;
        std::vector<Action> actions;
        const char* refusal;  // part of the words, or null
        const char* pauseRefusal;
        size_t kept;
    };
    const std::vector<Case> cases{
        {onOff, {}, {spindle(1, SpindleState::CounterClockwise, 0)}, "no direction output", nullptr, 1},
        {{}, {}, {spindle(1, SpindleState::CounterClockwise, 0)}, nullptr, nullptr, 0},
        {pwm, {}, {spindle(1, SpindleState::Clockwise, 30000)}, "S30000 is above the spindle's top speed, 24000 rpm", nullptr, 1},
        {pwm, {}, {spindle(1, SpindleState::Clockwise, 24000)}, nullptr, nullptr, 1},
        {clamp, {}, {spindle(1, SpindleState::Clockwise, 30000)}, nullptr, nullptr, 1},
        {onOff, {true, false}, {spindle(1, SpindleState::Clockwise, 0), change,
                                spindle(3, SpindleState::Clockwise, 0)},
         nullptr, "change to tool 2: a tool change waits for Enter", 3},
        {onOff, {true, false, true}, {spindle(1, SpindleState::Clockwise, 0), change,
                                      spindle(3, SpindleState::Clockwise, 0)},
         nullptr, nullptr, 3},
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        const Case& c = cases[k];
        ActionFilter filter(c.outputs, c.pauses);
        size_t kept = 0;
        for (const Action& a : c.actions) kept += filter.Keep(a) ? 1 : 0;
        EXPECT_EQ(kept, c.kept);
        ASSERT_EQ(filter.Refusal().has_value(), c.refusal != nullptr);
        if (c.refusal) {
            EXPECT_NE(filter.Refusal()->message.find(c.refusal), std::string::npos)
                << filter.Refusal()->message;
            EXPECT_EQ(filter.Refusal()->line, 1);
        }
        const auto pause = filter.PauseRefusal(false);
        ASSERT_EQ(pause.has_value(), c.pauseRefusal != nullptr);
        if (c.pauseRefusal) {
            EXPECT_NE(pause->message.find(c.pauseRefusal), std::string::npos) << pause->message;
            EXPECT_EQ(pause->line, 2);
        }
        EXPECT_FALSE(filter.PauseRefusal(true).has_value());
    }
    // Clamped, the speed is noted once with what it runs at.
    ActionFilter filter(clamp, {});
    filter.Keep(spindle(4, SpindleState::Clockwise, 30000));
    ASSERT_EQ(filter.Ignored().size(), 1u);
    EXPECT_EQ(filter.Ignored()[0].word, "S30000");
    EXPECT_EQ(filter.Ignored()[0].what, "runs at the spindle's top speed, 24000 rpm (--spindle-clamp)");
}

TEST(RunChecks, MovesStayOnTheAxesThereAndWithinTheirCounts) {
    RunConfig run;
    run.axes = {1, 2, 0};
    run.scales = {2e6, 2e6, 2e6};
    Move line;
    line.end = {1000, 0, 0};  // 2e9 counts: within 32 bits
    EXPECT_FALSE(CheckMoveAxes(line, run, {}).has_value());
    line.end = {0, 0, -1};
    auto e = CheckMoveAxes(line, run, {});
    ASSERT_TRUE(e.has_value());
    EXPECT_NE(e->message.find("there is no Z axis"), std::string::npos) << e->message;

    // A full circle whose ends are at X 0 reaches X 1200 mm: 2.4e9 counts.
    Move circle;
    circle.type = MoveType::Arc;
    circle.line = 7;
    circle.center = {600, 0, 0};
    circle.normal = {0, 0, 1};
    e = CheckMoveAxes(circle, run, {});
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->line, 7);
    EXPECT_NE(e->message.find("X axis 2400000000 counts"), std::string::npos) << e->message;
    // The travel counts from where the axes stand.
    EXPECT_FALSE(CheckMoveAxes(circle, run, {600, 0, 0}).has_value());
}

TEST(RunChecks, ModulesMustBePathServosAndIoModulesWithTheBit) {
    const ModuleLookup net = [](uint8_t addr) -> std::optional<ModuleKind> {
        switch (addr) {
            case 1: return ModuleKind{ModTypeServo, 75};
            case 2: return ModuleKind{ModTypeServo, 65};
            case 3: return ModuleKind{ModTypeIo, 2};
            default: return std::nullopt;
        }
    };
    RunConfig run;
    run.axes = {1, 0, 0};
    run.scales = {100, 0, 0};
    EXPECT_FALSE(CheckAxisModules(run, net).has_value());
    run.axes = {1, 2, 0};
    run.scales = {100, 100, 0};
    EXPECT_NE(CheckAxisModules(run, net).value_or("").find("Y axis (address 2)"), std::string::npos);

    const struct {
        OutputBit flood;
        const char* reason;  // empty: accepted
    } cases[] = {
        {{3, 6}, ""},
        {{3, 7}, "output bits 0 to 6"},
        {{1, 0}, "not an I/O module"},
        {{9, 0}, "not an I/O module"},
    };
    for (const auto& c : cases) {
        MachineOutputs out;
        out.flood = c.flood;
        const auto e = CheckOutputModules(out, net);
        if (*c.reason == '\0')
            EXPECT_FALSE(e.has_value()) << *e;
        else
            EXPECT_NE(e.value_or("").find(c.reason), std::string::npos) << c.reason;
    }
}

}  // namespace
}  // namespace vexo::tool
