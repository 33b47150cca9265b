// The bring-up of a job's axes on a simulated network in this process: the gains the file
// gives and the amplifiers on, nothing without a machine file, and a failure that names the
// axis.
#include "cli/bring_up.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/fault_rule.h"
#include "sim/vexosim.h"
#include "vexolib.h"

namespace vexo::tool {
namespace {

// Tests BringUpAxes on a simulator started in this process with two servo modules and one I/O
// module; SetUp gives each test a fresh network, and TearDown shuts the library down before
// stopping the simulator. The fixture maps X and Y to addresses 1 and 2 and gives gains only for
// X. Results are read from the simulated modules' state, the packets they recorded and the
// captured output. The constant is the aux bit these tests read as the amplifier being on.
constexpr uint8_t kAuxServoOn = 0x04;

class BringUpNet : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ = std::make_unique<vexosim::SimNetwork>(std::vector<vexosim::ModuleSpec>{
            {ModTypeServo, 75}, {ModTypeServo, 75}, {ModTypeIo, 1}});
        ASSERT_TRUE(sim_->Start());
        // VexoInit must report all three modules before any test runs.
        ASSERT_EQ(VexoInit(sim_->SlavePath().c_str(), 115200), 3);
        motion_.run.axes = {1, 2, 0};
        motion_.bringUp.enable = true;
        ServoGainSet g;
        g.kp = 120;
        g.kd = 900;
        g.ki = 3;
        g.integrationLimit = 40;
        g.outputLimit = 200;
        g.currentLimit = 10;
        g.errorLimit = 2500;
        g.servoRate = 2;
        g.deadband = 1;
        motion_.bringUp.gains[0] = g;  // Y keeps the drive's own
    }
    void TearDown() override {
        VexoShutdown();
        sim_->Stop();
    }

    std::unique_ptr<vexosim::SimNetwork> sim_;
    MotionConfig motion_;
};

TEST_F(BringUpNet, SetsTheGainsGivenAndSwitchesEveryAxisAmplifierOn) {
    testing::internal::CaptureStdout();
    // A zero result means the bring-up succeeded; a failure returns 1, as the last test checks.
    EXPECT_FALSE(BringUpAxes(motion_));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Axes brought up (X 1, Y 2): servo gains set, amplifiers on.\n");
    const vexosim::ServoState x = sim_->Module(0).servo, y = sim_->Module(1).servo;
    EXPECT_EQ(x.gains.gain1, 120);
    EXPECT_EQ(x.gains.gain2, 900);
    EXPECT_EQ(x.gains.gain3, 3);
    EXPECT_EQ(x.gains.gain4, 40);
    EXPECT_EQ(x.gains.gain5, 200);
    EXPECT_EQ(x.gains.gain6, 10);
    EXPECT_EQ(x.gains.gain7, 2500);
    EXPECT_EQ(x.gains.servoRate, 2);
    EXPECT_EQ(x.gains.gain9, 1);
    // No gains were given for Y, so its first gain stays at zero.
    EXPECT_EQ(y.gains.gain1, 0);
    EXPECT_TRUE(x.aux & kAuxServoOn);
    EXPECT_TRUE(y.aux & kAuxServoOn);
    // Module index 2 is the I/O module, which is not an axis, so its amplifier bit stays off.
    EXPECT_FALSE(sim_->Module(2).servo.aux & kAuxServoOn);
}

TEST_F(BringUpNet, WithoutAMachineFileNothingIsSent) {
    motion_.bringUp.enable = false;
    // Drops the start-up traffic, so the empty check sees only what BringUpAxes sends.
    sim_->ClearPackets();
    EXPECT_FALSE(BringUpAxes(motion_));
    EXPECT_TRUE(sim_->Packets().empty());
    EXPECT_FALSE(sim_->Module(0).servo.aux & kAuxServoOn);
}

TEST_F(BringUpNet, AnAxisThatDoesNotAnswerStopsItWithTheAxisNamed) {
    // Silences the module at address 2, so X still comes up but Y gives no answer.
    const auto deaf = vexosim::ParseFaultRule("mute:after=0,module=2");
    ASSERT_TRUE(deaf);
    sim_->AddFaultRule(*deaf);
    testing::internal::CaptureStderr();
    EXPECT_EQ(BringUpAxes(motion_), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vexo: the Y axis (address 2) did not answer when asked to switch its amplifier on\n");
}

}  // namespace
}  // namespace vexo::tool
