// Homing on a simulated network in this process, with the switches a machine file places:
// every axis homed in order with machine zero where the file puts it, an axis standing on
// its switch, a switch never found, an axis that does not answer, an interruption; and the
// settings refused before anything moves.
#include "stream/homing.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/machine_file.h"
#include "cli/machine_homing.h"
#include "cli/motion_options.h"
#include "sim/vexosim.h"
#include "stream/servo_units.h"
#include "vexolib.h"

namespace vexo::tool {
namespace {

// Three axes, each its own way: X homes down onto limit1 at its travel's end, searching at
// 3000 mm/min and latching at 150; Y counts the other way and homes up onto limit2, with the
// older single speed (searching at 1000, latching at a tenth of it); Z homes up onto a switch
// 1 mm below the top. The drives latch at the switch's edge, so the slow pass's capture
// lands on the switch's count.
constexpr const char* kMachine = R"([network]
modules = "servo:75,servo:75,servo:75"

[homing]
order = "ZXY"

[axis.x]
address = 1
counts_per_mm = 100
travel = [0, 40]

[axis.x.homing]
input = "limit1"
direction = -1
search_speed = 3000
latch_speed = 150
backoff = 2
position = 0

[axis.y]
address = 2
counts_per_mm = 100
direction = -1
travel = [-10, 30]

[axis.y.homing]
input = "limit2"
direction = 1
speed = 1000
backoff = 1
position = 30

[axis.z]
address = 3
counts_per_mm = 200
travel = [-30, 0]

[axis.z.homing]
input = "limit1"
direction = 1
search_speed = 500
backoff = 2
position = -1
)";

constexpr double kSimSpeed = 20.0;

struct Machine {
    MotionOptions options;
    MotionConfig config;
};

Machine ReadMachine(const std::string& text) {
    Machine m;
    MachineFile file;
    std::string reason;
    EXPECT_TRUE(ParseMachineFile("mill.toml", text, file, reason)) << reason;
    EXPECT_TRUE(ApplyMachineFile(file, [](const char*) { return false; }, m.options, reason))
        << reason;
    EXPECT_TRUE(MakeMotionConfig(m.options, m.config, reason)) << reason;
    return m;
}

class HomingNet : public ::testing::Test {
protected:
    // The network with the machine's switches, each changed by `edit` first.
    void Start(const std::function<void(std::vector<vexosim::LimitSwitch>&)>& edit = {},
               double speed = kSimSpeed) {
        machine_ = ReadMachine(kMachine);
        vexosim::Options options;
        options.speed = speed;
        options.switches = MachineSwitches(machine_.config.run, machine_.options.setup);
        if (edit) edit(options.switches);
        sim_ = std::make_unique<vexosim::SimNetwork>(machine_.config.modules, options);
        ASSERT_TRUE(sim_->Start());
        ASSERT_EQ(VexoInit(sim_->SlavePath().c_str(), 115200), 3);
    }
    void TearDown() override {
        VexoShutdown();
        if (sim_) sim_->Stop();
    }

    HomingSettings Settings(const std::string& only = "") {
        HomingSettings s;
        std::string reason;
        EXPECT_TRUE(MakeHomingSettings(machine_.config.run, machine_.options.setup, only, s,
                                       reason))
            << reason;
        s.timeScale = sim_->Speed();
        return s;
    }

    bool Still(size_t module) const { return !sim_->Module(module).servo.moving; }

    Machine machine_;
    std::unique_ptr<vexosim::SimNetwork> sim_;
};

struct Expected {
    int axis;
    int32_t home, zeroCounts, counts;
    double machine;
};

void ExpectHomed(const AxisHomed& got, const Expected& want) {
    SCOPED_TRACE(std::string(1, "XYZ"[want.axis]) + " axis");
    EXPECT_EQ(got.axis, want.axis);
    EXPECT_EQ(got.address, want.axis + 1);
    EXPECT_EQ(got.home, want.home);
    EXPECT_EQ(got.zeroCounts, want.zeroCounts);
    EXPECT_EQ(got.counts, want.counts);
    EXPECT_NEAR(got.machine, want.machine, 1e-9);
}

TEST_F(HomingNet, HomesEveryAxisInOrderWithMachineZeroWhereTheFilePutsIt) {
    Start();
    const HomingResult r = HomeAxes(Settings(), {});
    ASSERT_EQ(r.status, HomingStatus::Homed) << r.message;
    ASSERT_EQ(r.axes.size(), 3u);
    // Counts 0 stand in the middle of each travel. Z: home (-1 - -15) * 200, backed off to
    // -3 mm. X: home at 0 mm, 20 mm below the middle. Y: counting the other way, home at
    // 30 mm, backed off down to 29.
    ExpectHomed(r.axes[0], {2, 2800, 3000, 2400, -3.0});
    ExpectHomed(r.axes[1], {0, -2000, -2000, -1800, 2.0});
    ExpectHomed(r.axes[2], {1, -2000, 1000, -1900, 29.0});
    for (size_t m = 0; m < 3; ++m) {
        EXPECT_TRUE(Still(m));
        EXPECT_EQ(sim_->Module(m).status & 0x60, 0) << "module " << m << " left on a switch";
    }
    EXPECT_EQ(sim_->Module(0).servo.pos, -1800);
}

// The velocities of the velocity-mode trajectories sent to a servo, in order, each once
// when repeated: the speeds the homing searched at.
std::vector<int32_t> SearchVelocities(const std::vector<vexosim::PacketRecord>& packets,
                                      uint8_t address) {
    constexpr uint8_t kLoadTrajectory = 4, kVelocityMode = 0x20, kHasPosition = 0x01;
    std::vector<int32_t> speeds;
    for (const vexosim::PacketRecord& p : packets) {
        const std::vector<uint8_t>& b = p.bytes;  // 0xAA, address, command, data, checksum
        if (b.size() < 9 || b[1] != address || (b[2] & 0x0F) != kLoadTrajectory) continue;
        const uint8_t mode = b[3];
        if (!(mode & kVelocityMode) || (mode & kHasPosition)) continue;
        const int32_t v = static_cast<int32_t>(b[4] | b[5] << 8 | b[6] << 16 |
                                               static_cast<uint32_t>(b[7]) << 24);
        if (speeds.empty() || speeds.back() != v) speeds.push_back(v);
    }
    return speeds;
}

TEST_F(HomingNet, SearchesFastThenLatchesSlowTellingEachStep) {
    Start();
    std::vector<std::string> steps;
    HomingSettings settings = Settings("XY");
    settings.report = [&](HomingStep step, const HomingAxis& axis, const AxisHomed& found) {
        steps.push_back(HomingStepLine(step, axis, found));
    };
    const HomingResult r = HomeAxes(settings, {});
    ASSERT_EQ(r.status, HomingStatus::Homed) << r.message;
    const std::vector<std::string> want = {
        "X axis (address 1): searching for its home switch at 3000 mm/min",
        "X axis (address 1): found it, backed off; latching at 150 mm/min",
        "X axis (address 1): latched at -2000 counts",
        "X axis (address 1): home at -2000 counts, now at X 2.000 mm (machine)",
        "Y axis (address 2): searching for its home switch at 1000 mm/min",
        "Y axis (address 2): found it, backed off; latching at 100 mm/min",
        "Y axis (address 2): latched at -2000 counts",
        "Y axis (address 2): home at -2000 counts, now at Y 29.000 mm (machine)",
    };
    EXPECT_EQ(steps, want);
    // 100 counts per mm and a 512 us servo tick: mm/min * 100 / 60 * 512e-6 * 65536.
    const auto fixed = [](double mmPerMin) { return ServoSpeed(mmPerMin / 60.0, 100, 512e-6); };
    const std::vector<vexosim::PacketRecord> packets = sim_->Packets();
    EXPECT_EQ(SearchVelocities(packets, 1), (std::vector<int32_t>{fixed(3000), fixed(150)}));
    EXPECT_EQ(SearchVelocities(packets, 2), (std::vector<int32_t>{fixed(1000), fixed(100)}));
}

TEST_F(HomingNet, TakesLessThanOneSlowPassWould) {
    Start({}, 1.0);  // in real time, so that the host's polls cost what they would
    sim_->ClearPackets();
    const HomingResult r = HomeAxes(Settings("X"), {});
    ASSERT_EQ(r.status, HomingStatus::Homed) << r.message;
    ExpectHomed(r.axes[0], {0, -2000, -2000, -1800, 2.0});
    const std::vector<vexosim::PacketRecord> packets = sim_->Packets();
    ASSERT_FALSE(packets.empty());
    // X stood 20 mm from its switch: one pass at the latch speed (150 mm/min) alone takes
    // 8 s of the modules' time; searching fast, backing off and latching takes a fraction.
    const double took = packets.back().time - packets.front().time;
    EXPECT_LT(took, 20.0 / (150.0 / 60.0) / 2.0);
}

TEST_F(HomingNet, AnAxisStandingOnItsSwitchMovesOffItFirst) {
    Start();
    sim_->SetServoPosition(0, -2600);  // 6 mm past X's switch
    const HomingResult r = HomeAxes(Settings("X"), {});
    ASSERT_EQ(r.status, HomingStatus::Homed) << r.message;
    ASSERT_EQ(r.axes.size(), 1u);
    ExpectHomed(r.axes[0], {0, -2000, -2000, -1800, 2.0});
}

TEST_F(HomingNet, ASwitchNeverFoundFailsNamingTheAxisWithTheAxesStopped) {
    // X's home switch lies far beyond its travel.
    Start([](std::vector<vexosim::LimitSwitch>& switches) {
        for (vexosim::LimitSwitch& s : switches)
            if (s.module == 0 && s.input == 1) s.counts = -1000000;
    });
    const HomingResult r = HomeAxes(Settings(), {});
    EXPECT_EQ(r.status, HomingStatus::Failed);
    EXPECT_EQ(r.message, "X axis (address 1): no home switch found within 40 mm");
    ASSERT_EQ(r.axes.size(), 1u);  // Z, homed before it
    EXPECT_EQ(r.axes[0].axis, 2);
    EXPECT_TRUE(Still(0));
    const vexosim::ServoState x = sim_->Module(0).servo;
    EXPECT_LT(x.pos, -4000);  // searched its travel and more, and held there: no reset
    EXPECT_GT(x.pos, -10000);
    EXPECT_FALSE(x.homing);
    EXPECT_EQ(x.aux & 0x04, 0x04);  // amplifier on
}

TEST_F(HomingNet, AnAxisThatDoesNotAnswerFailsNamingIt) {
    Start();
    sim_->InjectFault(1, vexosim::Fault::Mute, -1);
    const HomingResult r = HomeAxes(Settings("Y"), {});
    EXPECT_EQ(r.status, HomingStatus::Failed);
    EXPECT_EQ(r.message, "Y axis (address 2): did not answer");
    EXPECT_TRUE(r.axes.empty());
}

TEST_F(HomingNet, AnInterruptionStopsTheAxesWhereTheyStand) {
    Start({}, 1.0);  // in real time: the stop comes long before the switch
    const HomingResult r =
        HomeAxes(Settings("X"), [&] { return sim_->Module(0).servo.pos < -500; });
    EXPECT_EQ(r.status, HomingStatus::Interrupted);
    EXPECT_NE(r.message.find("X axis (address 1)"), std::string::npos) << r.message;
    EXPECT_TRUE(r.axes.empty());
    EXPECT_TRUE(Still(0));
    const vexosim::ServoState x = sim_->Module(0).servo;
    EXPECT_LT(x.pos, -500);  // on its way, short of the switch at -2000
    EXPECT_GT(x.pos, -2000);
    EXPECT_FALSE(x.homing);
    EXPECT_EQ(x.aux & 0x01, 0);  // nothing captured
}

TEST(HomingSettingsTest, RefusesWhatCannotHomeNamingTheAxis) {
    std::string noYHoming = kMachine;
    noYHoming.erase(noYHoming.find("[axis.y.homing]"),
                    noYHoming.find("[axis.z]") - noYHoming.find("[axis.y.homing]"));
    std::string noZTravel = kMachine;
    noZTravel.erase(noZTravel.find("travel = [-30, 0]"), 17);
    struct Case {
        std::string machine;
        const char* only;
        const char* reason;  // empty: accepted
        const char* order;
    };
    const Case cases[] = {
        {kMachine, "", "", "ZXY"},
        {kMachine, "yx", "", "XY"},
        {kMachine, "XX", "--axes: the letters of the machine's axes, each once (\"ZX\")", ""},
        {kMachine, "W", "--axes: the letters of the machine's axes, each once (\"ZX\")", ""},
        {noYHoming, "", "the Y axis has no homing settings ([axis.y.homing] input, direction, "
                        "speed)", ""},
        {noYHoming, "ZX", "", "ZX"},
        {noZTravel, "", "the Z axis has no travel (travel = [lowest, highest] mm), which "
                        "bounds its search", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.only) + " " + c.reason);
        const Machine m = ReadMachine(c.machine);
        HomingSettings s;
        std::string reason;
        const bool ok = MakeHomingSettings(m.config.run, m.options.setup, c.only, s, reason);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(ok, std::string(c.reason).empty());
        std::string order;
        for (const HomingAxis& a : s.axes) order += "XYZ"[a.axis];
        if (ok) {
            EXPECT_EQ(order, c.order);
        }
    }
    // Settings that cannot home are refused before anything is sent.
    HomingSettings bad;
    HomingAxis a;
    a.address = 1;
    a.scale = 100;
    a.travel = {0, 10};
    a.speed = 0;
    bad.axes.push_back(a);
    EXPECT_EQ(HomeAxes(bad, {}).message, "X axis (address 1): its homing speed must be above 0");
}

}  // namespace
}  // namespace vexo::tool
