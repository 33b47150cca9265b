// The run's keys through a pseudo-terminal, as a person at the machine presses them: + and -
// change the feed override, Space holds the feed, Enter goes on and the path ends on its end
// point, Escape at a hold ends the job there.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "on_terminal.h"

namespace {

using vexo::test::OnTerminal;

std::string Part() {
    const std::string path = vexo::test::MakeTempDir() + "/keys.nc";
    std::ofstream(path) << "G21 G90 F600\nM3 S1000\nG1 X60\nG1 Y20\nM5\n";
    return path;
}

std::vector<std::string> RunArgs(const std::string& part) {
    return {"run", part, "--sim", "--modules", "servo:75,servo:75,io:1", "--axes", "1,2",
            "--scale", "100", "--spindle", "3:0", "--sim-speed", "2"};
}

TEST(RunKeys, SpaceHoldsEnterGoesOnAndPlusMinusChangeTheOverride) {
    OnTerminal vexo(RunArgs(Part()));
    ASSERT_TRUE(vexo.Started());
    ASSERT_TRUE(vexo.WaitFor("spindle on")) << vexo.Seen();
    vexo.Type("+");
    ASSERT_TRUE(vexo.WaitFor("feed override 110%")) << vexo.Seen();
    vexo.Type("-");
    ASSERT_TRUE(vexo.WaitFor("feed override 100%")) << vexo.Seen();
    vexo.Type(" ");
    ASSERT_TRUE(vexo.WaitFor("Enter goes on; Ctrl-C or Escape ends the job here.")) << vexo.Seen();
    EXPECT_NE(vexo.Seen().find("held; the outputs are off. The axes stand at X "),
              std::string::npos)
        << vexo.Seen();
    vexo.Type("\r");
    ASSERT_TRUE(vexo.WaitFor("spindle on again")) << vexo.Seen();
    EXPECT_EQ(vexo.Wait(), 0) << vexo.Seen();
    EXPECT_NE(vexo.Seen().find("Path complete"), std::string::npos) << vexo.Seen();
}

TEST(RunKeys, EscapeAtAHoldEndsTheJobWithTheWayOn) {
    OnTerminal vexo(RunArgs(Part()));
    ASSERT_TRUE(vexo.Started());
    ASSERT_TRUE(vexo.WaitFor("spindle on")) << vexo.Seen();
    vexo.Type(" ");
    ASSERT_TRUE(vexo.WaitFor("Enter goes on")) << vexo.Seen();
    vexo.Type("\x1b");
    EXPECT_EQ(vexo.Wait(), 130) << vexo.Seen();
    EXPECT_NE(vexo.Seen().find("vexo: held at line 3"), std::string::npos) << vexo.Seen();
    EXPECT_NE(vexo.Seen().find("run the same command with --from-line 3 --at "),
              std::string::npos)
        << vexo.Seen();
}

}  // namespace
