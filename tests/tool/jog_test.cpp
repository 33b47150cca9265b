// Jogging through a pseudo-terminal against a simulated network on a port: steps add up
// even when pressed faster than the axes move, a homed machine stays within its travel,
// Escape stops at once, and where the axes end is kept for the next command.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "on_terminal.h"
#include "sim/vexosim.h"
#include "vexolib.h"

namespace {

using vexo::test::MakeTempDir;
using vexo::test::OnTerminal;
using vexo::test::ReadFile;
using vexo::test::RunChild;

constexpr const char* kRight = "\x1b[C";
constexpr const char* kLeft = "\x1b[D";
constexpr const char* kPageUp = "\x1b[5~";

class Jog : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ = std::make_unique<vexosim::SimNetwork>(std::vector<vexosim::ModuleSpec>{
            {ModTypeServo, 75}, {ModTypeServo, 75}, {ModTypeServo, 75}});
        ASSERT_TRUE(sim_->Start());
        dir_ = MakeTempDir();
        machine_ = dir_ + "/mill.toml";
        std::ofstream(machine_) << ReadFile(VEXO_EXAMPLE_MACHINE);
        ASSERT_EQ(RunChild(VEXO_PROGRAM, {"scan", "--port", Port(), "--baud", "115200"}).exitCode,
                  0);
    }
    std::string Port() const { return sim_->SlavePath(); }
    std::vector<std::string> JogArgs(const char* feed = "3000") const {
        return {"jog", "--machine", machine_, "--port", Port(), "--feed", feed};
    }
    int32_t Counts(size_t servo) const { return sim_->Module(servo).servo.pos; }

    std::unique_ptr<vexosim::SimNetwork> sim_;
    std::string dir_, machine_;
};

TEST_F(Jog, StepsAddUpAndTheEndIsKept) {
    OnTerminal vexo(JogArgs());
    ASSERT_TRUE(vexo.WaitFor("Jog: arrows")) << vexo.Seen();
    vexo.Type("4");  // 10 mm a press
    ASSERT_TRUE(vexo.WaitFor("step 10.00 mm")) << vexo.Seen();
    vexo.Type(std::string(kRight) + kRight + kRight + kLeft);  // +20 mm, faster than it moves
    vexo.Type("2");
    ASSERT_TRUE(vexo.WaitFor("step 0.10 mm")) << vexo.Seen();
    vexo.Type(kPageUp);
    ASSERT_TRUE(vexo.WaitFor("X 20.000 Y 0.000 Z 0.100 mm", 20)) << vexo.Seen();
    vexo.Type("q");
    EXPECT_EQ(vexo.Wait(), 0) << vexo.Seen();
    EXPECT_EQ(Counts(0), 2000);
    EXPECT_EQ(Counts(2), 10);
    EXPECT_NE(ReadFile(dir_ + "/mill.state").find("counts = [2000, 0, 10]"), std::string::npos)
        << ReadFile(dir_ + "/mill.state");
}

TEST_F(Jog, AHomedMachineStaysWithinItsTravel) {
    // Homed with machine zero 50 counts below where X stands: X at 0.5 mm of its [0, 400].
    std::ofstream(dir_ + "/mill.state") << "version = 1\nhomed = true\n"
                                           "zero_counts = [-50, 0, 0]\ncounts = [0, 0, 0]\n";
    OnTerminal vexo(JogArgs());
    ASSERT_TRUE(vexo.WaitFor("Jog: arrows")) << vexo.Seen();
    vexo.Type(kLeft);
    ASSERT_TRUE(vexo.WaitFor("X 0.000 Y 0.000 Z 0.000 mm machine", 20)) << vexo.Seen();
    vexo.Type(kLeft);
    ASSERT_TRUE(vexo.WaitFor("X is at the end of its travel")) << vexo.Seen();
    vexo.Type(kPageUp);  // Z's travel ends at 0, where it stands
    ASSERT_TRUE(vexo.WaitFor("Z is at the end of its travel")) << vexo.Seen();
    vexo.Type("q");
    EXPECT_EQ(vexo.Wait(), 0) << vexo.Seen();
    EXPECT_EQ(Counts(0), -50);
    EXPECT_EQ(Counts(2), 0);
}

TEST_F(Jog, AHeldMoveBrakesWhenLetGoAndEscapeStopsAtOnce) {
    // 5 mm/s: a single press (no repeats) runs on for 0.6 s and brakes near 3 mm, far short
    // of the 10 mm a held key may go without a travel.
    OnTerminal vexo(JogArgs("300"));
    ASSERT_TRUE(vexo.WaitFor("Jog: arrows")) << vexo.Seen();
    vexo.Type("0");
    ASSERT_TRUE(vexo.WaitFor("moves while a key is held")) << vexo.Seen();
    vexo.Type(kRight);
    ASSERT_TRUE(vexo.WaitFor("X 2.", 20)) << vexo.Seen();
    vexo.Sleep(1.0);
    EXPECT_GT(Counts(0), 250);
    EXPECT_LT(Counts(0), 900);  // short of the 10 mm a held key may go, however late
    const int32_t let = Counts(0);
    vexo.Type(kLeft);
    ASSERT_TRUE(vexo.WaitFor("X 1.", 20)) << vexo.Seen();  // back toward where it began
    vexo.Type("\x1b");
    ASSERT_TRUE(vexo.WaitFor("stopped at once")) << vexo.Seen();
    const int32_t stopped = Counts(0);
    EXPECT_LT(stopped, let - 100);
    EXPECT_GT(stopped, 0);
    vexo.Type("q");
    EXPECT_EQ(vexo.Wait(), 0) << vexo.Seen();
    EXPECT_EQ(Counts(0), stopped);  // stopped where it was, not braked on
}

TEST(JogRefusals, NeedsATerminal) {
    const vexo::test::ChildResult r =
        RunChild(VEXO_PROGRAM, {"jog", "--machine", VEXO_EXAMPLE_MACHINE, "--port", "/dev/null"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("vexo jog takes its keys from a terminal"), std::string::npos) << r.err;
}

}  // namespace
