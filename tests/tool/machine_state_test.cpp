// The kept state of a machine: read back as written, refused with its line when it cannot
// be used, and written whole or not at all.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <string>

#include "child_process.h"
#include "cli/machine_state.h"

namespace vexo::tool {
namespace {

using test::MakeTempDir;

// The values sit at the edges: the 32-bit count limits, quotes and a backslash in the job name,
// and doubles that need all 17 significant digits to come back equal.
MachineState SomeState() {
    MachineState s;
    s.homed = true;
    s.zeroCounts = {-12345, 0, 2147483647};
    // -2147483647 - 1 gives the smallest 32-bit value while keeping each literal in range for int.
    s.counts = std::array<int32_t, 3>{1, -2, -2147483647 - 1};
    s.job = "parts/a \"b\"\\c.nc";
    s.jobLine = 1234;
    s.coords.active = 7;  // G59.2
    s.coords.origins[0] = {10.25, -3.0, 0.1};
    s.coords.origins[8] = {1e-9, 123456.789, -0.3};
    s.coords.g92 = {0.1, 0.2, 0.30000000000000004};
    s.coords.g92Applied = true;
    s.coords.g28 = {0, 0, -5};
    s.coords.g30 = {100, 200, -1};
    s.coords.tool = 12;
    s.coords.rotation[2] = -12.345678901234567;
    s.coords.toolOffset = {0, 0, 25.400000000000002};
    return s;
}

// Doubles are compared with exact equality, so the file must keep every bit of each value.
void ExpectSame(const MachineState& a, const MachineState& b) {
    EXPECT_EQ(a.homed, b.homed);
    EXPECT_EQ(a.zeroCounts, b.zeroCounts);
    EXPECT_EQ(a.counts, b.counts);
    EXPECT_EQ(a.job, b.job);
    EXPECT_EQ(a.jobLine, b.jobLine);
    EXPECT_EQ(a.coords.active, b.coords.active);
    for (int n = 0; n < kWorkSystems; ++n) {
        const Point3 p = a.coords.origins[static_cast<size_t>(n)],
                     q = b.coords.origins[static_cast<size_t>(n)];
        EXPECT_EQ(p.x, q.x);
        EXPECT_EQ(p.y, q.y);
        EXPECT_EQ(p.z, q.z);
    }
    EXPECT_EQ(a.coords.g92.z, b.coords.g92.z);
    EXPECT_EQ(a.coords.g92Applied, b.coords.g92Applied);
    EXPECT_EQ(a.coords.g28.z, b.coords.g28.z);
    EXPECT_EQ(a.coords.g30.y, b.coords.g30.y);
    EXPECT_EQ(a.coords.tool, b.coords.tool);
    EXPECT_EQ(a.coords.rotation, b.coords.rotation);
    EXPECT_EQ(a.coords.toolOffset.z, b.coords.toolOffset.z);
}

TEST(MachineState, ReadsBackExactlyWhatItWrote) {
    const std::string dir = MakeTempDir();
    const std::string path = dir + "/mill.state";
    const MachineState written = SomeState();
    std::string reason;
    ASSERT_TRUE(SaveMachineState(path, written, reason)) << reason;
    MachineState read;
    ASSERT_TRUE(LoadMachineState(path, read, reason)) << reason;
    ExpectSame(written, read);
    // Nothing is left beside it, and a second write replaces the first whole.
    struct stat st {};
    EXPECT_NE(::stat((path + ".new").c_str(), &st), 0);
    // A default state, which is not homed, must replace the homed one completely.
    MachineState unhomed;
    ASSERT_TRUE(SaveMachineState(path, unhomed, reason)) << reason;
    ASSERT_TRUE(LoadMachineState(path, read, reason)) << reason;
    ExpectSame(unhomed, read);
}

TEST(MachineState, AMissingFileIsAMachineNeverHomed) {
    // s starts as a homed state, so the checks below show that a missing file resets it.
    MachineState s = SomeState();
    std::string reason;
    // A missing file is not an error: the load succeeds.
    ASSERT_TRUE(LoadMachineState(MakeTempDir() + "/none.state", s, reason)) << reason;
    EXPECT_FALSE(s.homed);
    // counts is optional and left empty.
    EXPECT_FALSE(s.counts);
    EXPECT_TRUE(s.job.empty());
}

// Each reason starts with the name given, then the line; the missing version names no line, since
// no line holds it.
TEST(MachineState, RefusesWhatItCannotUseWithTheLine) {
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"homed = true\n", "st: not a state file of this tool (no version)"},
        {"version = 2\n", "st:1: version: this tool reads version 1 of the state"},
        {"version = 1\nhomed = 1\n", "st:2: homed: give true or false"},
        {"version = 1\nzero_counts = [1, 2]\n", "st:2: zero_counts: give three numbers [x, y, z]"},
        {"version = 1\ncounts = [1.5, 2, 3]\n",
         "st:2: counts: counts are whole numbers within 32 bits"},
        {"version = 1\ncounts = [3e9, 2, 3]\n",
         "st:2: counts: counts are whole numbers within 32 bits"},
        {"version = 1\nactive = \"G60\"\n",
         "st:2: active: give a work system, \"G54\" to \"G59.3\""},
        {"version = 1\nspeed = 3\n", "st:2: unknown key 'speed'"},
        {"version = 1\n[axis]\n", "st:2: a state file has no sections"},
        {"version = 1\nhomed = true\nhomed = false\n", "st:3:"},
    };
    for (const auto& c : cases) {
        MachineState s = SomeState();
        std::string reason;
        EXPECT_FALSE(ParseMachineState("st", c.text, s, reason)) << c.text;
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.text << " gave " << reason;
        // Every case starts homed; still being homed shows that a refused text leaves the state as
        // it was.
        EXPECT_TRUE(s.homed) << "a refused file changed the state: " << c.text;
    }
}

TEST(MachineState, AFailedWriteLeavesTheOldFile) {
    const std::string dir = MakeTempDir();
    const std::string path = dir + "/mill.state";
    std::string reason;
    ASSERT_TRUE(SaveMachineState(path, SomeState(), reason)) << reason;
    // A directory where the new file would go: it cannot be written.
    ASSERT_EQ(::mkdir((path + ".new").c_str(), 0700), 0);
    // The save fails, and its reason names the temporary path it could not write.
    EXPECT_FALSE(SaveMachineState(path, MachineState{}, reason));
    EXPECT_NE(reason.find("mill.state.new"), std::string::npos) << reason;
    MachineState read;
    ASSERT_TRUE(LoadMachineState(path, read, reason)) << reason;
    // The state saved first is still there, still homed.
    EXPECT_TRUE(read.homed);
}

// StatePathFor swaps the .toml ending for .state and otherwise appends .state; a leading dot or a
// dot in a directory name is not taken as an ending, and an empty path stays empty.
TEST(MachineState, LivesBesideTheMachineFile) {
    EXPECT_EQ(StatePathFor("mill.toml"), "mill.state");
    EXPECT_EQ(StatePathFor("/etc/vexo/mill"), "/etc/vexo/mill.state");
    EXPECT_EQ(StatePathFor("conf.d/.mill"), "conf.d/.mill.state");
    EXPECT_EQ(StatePathFor("a.b/mill"), "a.b/mill.state");
    EXPECT_EQ(StatePathFor(""), "");
}

TEST(MachineState, CountsAndMachineCoordinatesMeet) {
    // 100 counts/mm counting backwards, machine zero at 5000 counts.
    EXPECT_DOUBLE_EQ(CountsToMachine(4000, 5000, -100.0), 10.0);
    // 10 mm times -100, plus 5000, gives 4000 counts.
    EXPECT_EQ(MachineToCounts(10.0, 5000, -100.0), 4000);
    // 1e12 mm is far past 32 bits and is clamped to the largest count.
    EXPECT_EQ(MachineToCounts(1e12, 0, 100.0), 2147483647);
    // NaN gives the smallest 32-bit count.
    EXPECT_EQ(MachineToCounts(std::nan(""), 0, 100.0), -2147483647 - 1);
}

}  // namespace
}  // namespace vexo::tool
