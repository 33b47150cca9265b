// The vexo program end to end, against simulated networks: exit statuses and one-line
// reasons, the module table, status items by name, runs that are refused before anything
// moves, runs that complete, a Ctrl-C stop, and the demo with its plot.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "sim/vexosim.h"
#include "vexolib.h"

using vexo::test::ChildResult;
using vexo::test::RunChild;
using vexosim::ModuleSpec;

namespace {

const std::string kVexo = VEXO_PROGRAM;

size_t Count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
    return n;
}

// Points in the polylines of one class of an SVG picture.
size_t PlotPoints(const std::string& svg, const std::string& cls) {
    const std::regex line("<polyline class=\"" + cls + "\"[^>]* points=\"([^\"]*)\"");
    size_t n = 0;
    for (std::sregex_iterator it(svg.begin(), svg.end(), line), end; it != end; ++it)
        n += Count((*it)[1], ",");
    return n;
}

// Millimetres as the tool prints them: three decimals.
std::string FormatMm(double mm) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", mm);
    return text;
}

std::string WriteTemp(const std::string& name, const std::string& text) {
    const std::string path = vexo::test::MakeTempDir() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

// A network of three path servos, a stepper and an I/O module, served in this process.
class SimNet : public ::testing::Test {
protected:
    void StartNet(std::vector<ModuleSpec> specs) {
        sim_ = std::make_unique<vexosim::SimNetwork>(std::move(specs));
        ASSERT_TRUE(sim_->Start());
    }
    void SetUp() override {
        StartNet({{ModTypeServo, 75}, {ModTypeServo, 75}, {ModTypeServo, 75}, {ModTypeStep, 1},
                  {ModTypeIo, 1}});
    }
    ChildResult Vexo(std::vector<std::string> args, int timeoutMs = 60000) {
        return RunChild(kVexo, args, timeoutMs);
    }
    std::string Port() const { return sim_->SlavePath(); }

    std::unique_ptr<vexosim::SimNetwork> sim_;
};

struct UsageCase {
    std::vector<std::string> args;
    const char* reason;
};

TEST(VexoUsage, BadUsageExitsTwoWithOneLineReason) {
    const UsageCase cases[] = {
        {{}, "subcommand is required"},
        {{"frobnicate"}, "frobnicate"},
        {{"scan"}, "--port is required"},
        {{"scan", "--port", "/nonexistent/tty"}, "cannot open /nonexistent/tty"},
        {{"scan", "--port", "/nonexistent/tty", "--baud", "38400"}, "38400"},
        {{"scan", "--port", "/dev/null", "--full", "--restore"}, "excludes"},
        {{"status", "--port", "/dev/null", "40"}, "40"},
        {{"status", "--port", "/nonexistent/tty", "1"}, "cannot open"},
        {{"run", "part.nc", "--scale", "100"}, "--port or --sim is required"},
        {{"run", "part.nc", "--port", "/dev/null"}, "--scale is required"},
        {{"run", "/nonexistent/part.nc", "--sim", "--scale", "100"}, "cannot read /nonexistent/part.nc"},
        {{"run", "part.nc", "--sim", "--scale", "100", "--rate", "50"}, "50"},
        {{"run", "part.nc", "--sim", "--scale", "100,0", "--axes", "1,2"}, "Y axis needs a scale"},
        {{"run", "part.nc", "--sim", "--scale", "100", "--axes", "1,0,3"}, "Z axis needs a Y axis"},
        {{"run", "part.nc", "--sim", "--scale", "100", "--axes", "1,2,1"}, "a module of its own"},
        {{"run", "part.nc", "--sim", "--scale", "100", "--axes", "1,2,33"}, "1 to 32"},
        {{"run", "part.nc", "--sim", "--scale", "100", "--spindle", "5"}, "--spindle: give ADDR:BIT"},
        {{"run", "part.nc", "--sim", "--scale", "100", "--spindle-pwm", "5:3"}, "channel 1 or 2"},
        {{"run", "part.nc", "--sim", "--scale", "100", "--spindle-pwm", "5:1"}, "--spindle-max"},
        {{"run", "part.nc", "--sim", "--scale", "100", "--coolant", "1:0"}, "is an axis servo"},
        {{"run", "part.nc", "--sim", "--scale", "100", "--coolant", "5:0", "--mist", "5:0"},
         "the same output"},
        {{"run", "part.nc", "--sim", "--scale", "100", "--sim-speed", "500"}, "--sim-speed"},
        {{"run", "part.nc", "--port", "/dev/null", "--scale", "100", "--sim-speed", "5"}, "--sim"},
        {{"run", "part.nc", "--sim", "--scale", "100", "--tolerance", "0"}, "--tolerance"},
        {{"sim", "--modules", "servo:75,toaster:1"}, "--modules"},
        {{"sim", "--switch", "1:limit3:<=:0"}, "--switch"},
        {{"home", "--sim"}, "--machine is required"},
        {{"home", "--sim", "--machine", "/nonexistent/mill.toml"}, "/nonexistent/mill.toml"},
    };
    for (const UsageCase& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        const ChildResult r = RunChild(kVexo, c.args);
        EXPECT_EQ(r.exitCode, 2) << shown << r.err;
        EXPECT_EQ(Count(r.err, "\n"), 1u) << shown << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << shown << r.err;
    }
}

TEST(VexoUsage, EverySubcommandHasHelp) {
    for (const char* cmd : {"scan", "status", "run", "sim", "demo", "home"}) {
        const ChildResult r = RunChild(kVexo, {cmd, "--help"});
        EXPECT_EQ(r.exitCode, 0) << cmd;
        EXPECT_NE(r.out.find(std::string("Usage: vexo ") + cmd), std::string::npos) << r.out;
    }
}

TEST_F(SimNet, ScanPrintsTheTableAndLeavesModulesAddressed) {
    const ChildResult r = Vexo({"scan", "--port", Port(), "--baud", "57600"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("5 modules on " + Port() + " at 57600 baud:"), std::string::npos);
    EXPECT_NE(r.out.find("   1  servo                    75    0x09  none\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("   4  stepper                   1"), std::string::npos);
    EXPECT_NE(r.out.find("   5  I/O                       1"), std::string::npos);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(sim_->Module(i).address, i + 1);
        EXPECT_EQ(sim_->Module(i).baud, 57600);
    }

    // Found again without a reset; a plain start-up cannot reach modules left at 57600.
    const ChildResult restored = Vexo({"scan", "--port", Port(), "--baud", "57600", "--restore"});
    EXPECT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_NE(restored.out.find("   5  I/O"), std::string::npos);
    const ChildResult plain = Vexo({"scan", "--port", Port(), "--baud", "57600"});
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_NE(plain.err.find("need --full"), std::string::npos) << plain.err;
    const ChildResult full = Vexo({"scan", "--port", Port(), "--baud", "19200", "--full"});
    EXPECT_EQ(full.exitCode, 0) << full.err;
    EXPECT_EQ(sim_->Module(4).baud, 19200);
}

TEST_F(SimNet, ScanOfAnEmptyNetworkExitsOne) {
    StartNet({});
    const ChildResult r = Vexo({"scan", "--port", Port()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no module answered on " + Port()), std::string::npos) << r.err;
    EXPECT_EQ(Count(r.err, "\n"), 1u);
}

TEST_F(SimNet, StatusPrintsEveryItemByName) {
    ASSERT_EQ(Vexo({"scan", "--port", Port()}).exitCode, 0);
    sim_->SetServoPosition(0, 1234);
    sim_->SetServoPositionError(0, -7);
    sim_->SetStepInputs(3, 77, 0x5A);
    sim_->SetIoInputs(4, 0x0A05, {1, 2, 3});

    const ChildResult servo = Vexo({"status", "--port", Port(), "1"});
    ASSERT_EQ(servo.exitCode, 0) << servo.err;
    EXPECT_NE(servo.out.find("Module 1 on " + Port() + ": servo, version 75"), std::string::npos);
    EXPECT_NE(servo.out.find("  position                 1234 counts\n"), std::string::npos)
        << servo.out;
    EXPECT_NE(servo.out.find("  position error           -7 counts\n"), std::string::npos);

    const ChildResult step = Vexo({"status", "--port", Port(), "4"});
    ASSERT_EQ(step.exitCode, 0) << step.err;
    EXPECT_NE(step.out.find("  A/D value                77\n"), std::string::npos) << step.out;
    EXPECT_NE(step.out.find("  input byte               0x5A\n"), std::string::npos);

    const ChildResult io = Vexo({"status", "--port", Port(), "5"});
    ASSERT_EQ(io.exitCode, 0) << io.err;
    EXPECT_NE(io.out.find("  input bits               0x0A05 (0000 1010 0000 0101)\n"),
              std::string::npos)
        << io.out;
    EXPECT_NE(io.out.find("  A/D channel 2            3\n"), std::string::npos);
}

TEST_F(SimNet, StatusOfAModuleThatIsNotThereExitsOne) {
    const ChildResult unscanned = Vexo({"status", "--port", Port(), "1"});
    EXPECT_EQ(unscanned.exitCode, 1);
    EXPECT_NE(unscanned.err.find("run 'vexo scan' first"), std::string::npos) << unscanned.err;
    ASSERT_EQ(Vexo({"scan", "--port", Port()}).exitCode, 0);
    const ChildResult missing = Vexo({"status", "--port", Port(), "9"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("no module at address 9: the network has 5 modules"),
              std::string::npos)
        << missing.err;
}

TEST_F(SimNet, StatusReadsAModuleLeftWithAnotherItemSet) {
    // Addressed by an earlier program that made it report position, aux, error and count.
    StartNet({{ModTypeServo, 75, 19200, 1, 0xC9}});
    sim_->SetServoPosition(0, -42);
    const ChildResult r = Vexo({"status", "--port", Port(), "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("  position                 -42 counts\n"), std::string::npos) << r.out;
}

TEST_F(SimNet, RunRefusesBadFilesBeforeAnythingMoves) {
    // Every distinct cause is named with its first line, and the network is not touched.
    const std::string bad = WriteTemp("bad.nc", "G1 X10 F600\nG28\nG1 X20\nG28\n");
    const ChildResult parse = Vexo({"run", bad, "--port", Port(), "--scale", "100"});
    EXPECT_EQ(parse.exitCode, 2);
    EXPECT_NE(parse.err.find("bad.nc:2: G28"), std::string::npos) << parse.err;
    EXPECT_NE(parse.err.find("nothing was moved"), std::string::npos) << parse.err;
    EXPECT_TRUE(sim_->Packets().empty());

    // A pause needs someone at a terminal to press Enter, or --continue-at-pauses.
    const std::string pause = WriteTemp("pause.nc", "G1 X10 F600\nM0\nG1 X20\n");
    const ChildResult paused = Vexo({"run", pause, "--port", Port(), "--scale", "100"});
    EXPECT_EQ(paused.exitCode, 2);
    EXPECT_NE(paused.err.find("pause.nc:2: program stop (M0)"), std::string::npos) << paused.err;
    EXPECT_NE(paused.err.find("--continue-at-pauses"), std::string::npos) << paused.err;
    EXPECT_TRUE(sim_->Packets().empty());

    const std::string flat = WriteTemp("flat.nc", "G1 X10 Z-1 F600\n");
    const ChildResult noZ =
        Vexo({"run", flat, "--port", Port(), "--scale", "100", "--axes", "1,2"});
    EXPECT_EQ(noZ.exitCode, 2);
    EXPECT_NE(noZ.err.find("flat.nc:1: the path moves along Z, but there is no Z axis"),
              std::string::npos)
        << noZ.err;

    // Outputs on a module that is not an I/O module, or a bit it does not have: refused
    // once the network is up, before anything moves.
    ASSERT_EQ(Vexo({"scan", "--port", Port()}).exitCode, 0);
    const std::string part = WriteTemp("spindle.nc", "M3 S1000\nG1 X10 F600\nM5\n");
    const ChildResult r =
        Vexo({"run", part, "--port", Port(), "--scale", "100", "--spindle", "4:0"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("module 4 is not an I/O module"), std::string::npos) << r.err;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(sim_->Module(i).servo.pathStarts, 0u);
}

TEST_F(SimNet, RunOnAPortEndsAtThePathsEndAndPlotsIt) {
    ASSERT_EQ(Vexo({"scan", "--port", Port()}).exitCode, 0);
    sim_->SetServoPosition(1, 500);  // Y stands at 500 counts: the path starts there
    const std::string part =
        WriteTemp("loop.nc", "G21 G90 F1200\nG1 X10\nG3 X20 Y10 J10\nG1 Y12\nG3 X10 Y22 R10\n");
    const std::string dir = vexo::test::MakeTempDir();
    const std::string plot = dir + "/loop.svg", trace = dir + "/loop.csv";
    const ChildResult r = Vexo({"run", part, "--port", Port(), "--scale", "100,50", "--axes",
                                "1,2", "--rate", "120", "--plot", plot, "--trace", trace});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Path complete"), std::string::npos);
    EXPECT_EQ(sim_->Module(0).servo.pos, 1000);      // X 10 mm at 100 counts/mm
    EXPECT_EQ(sim_->Module(1).servo.pos, 500 + 1100);  // Y 22 mm at 50 counts/mm
    EXPECT_EQ(sim_->Module(2).servo.pathStarts, 0u);  // no Z axis
    const std::string svg = vexo::test::ReadFile(plot);
    EXPECT_GT(PlotPoints(svg, "planned"), 30u);
    EXPECT_GT(PlotPoints(svg, "executed"), 10u);
    // The trace: the positions the axes reported, in the file's coordinates (Y's 500 counts
    // are its 0), their lines in order from the first move's to the last one's.
    std::ifstream in(trace);
    std::string row;
    ASSERT_TRUE(std::getline(in, row));
    double t = 0, x = 0, y = 0, z = 0, last = -1;
    int line = 0, lastLine = 0, rows = 0;
    while (std::getline(in, row)) {
        ASSERT_EQ(std::sscanf(row.c_str(), "%lf,%d,G54,%lf,%lf,%lf", &t, &line, &x, &y, &z), 5) << row;
        EXPECT_GT(t, last);
        EXPECT_GE(line, std::max(lastLine, 2)) << row;
        EXPECT_GE(y, -0.02) << row;  // never below the start: not placed off by Y's counts
        last = t;
        lastLine = line;
        ++rows;
    }
    EXPECT_GT(rows, 10);
    EXPECT_EQ(lastLine, 5);
    EXPECT_NEAR(x, 10.0, 0.01);
    EXPECT_NEAR(y, 22.0, 0.02);
    // Not a terminal: plain progress lines, ending at 100%.
    EXPECT_NE(r.err.find("progress 100%, segment 4 of 4 (line 5)"), std::string::npos) << r.err;
}

TEST(VexoRun, LongFileIsQueuedAsTheSegmentsRun) {
    // 2500 segments of 0.5 mm turning by 1 degree each: more than the planner's queue holds.
    std::string text = "G21 G90 G1 F12000\n";
    double x = 0, y = 0;
    for (int k = 0; k < 2500; ++k) {
        const double a = k * std::numbers::pi / 180.0;
        x += 0.5 * std::cos(a);
        y += 0.5 * std::sin(a);
        char line[64];
        std::snprintf(line, sizeof line, "X%.5f Y%.5f\n", x, y);
        text += line;
    }
    const std::string part = WriteTemp("spiral.nc", text);
    // Kept deep: this is about the queue, not about a host held up for tens of milliseconds
    // (a sanitizer build among parallel tests), which shallow buffers at 120 points a second
    // do not ride out.
    const ChildResult r = RunChild(kVexo,
                                   {"run", part, "--sim", "--scale", "100", "--axes", "1,2",
                                    "--rate", "120", "--buffer-min", "16"},
                                   90000);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::smatch header;
    ASSERT_TRUE(std::regex_search(r.out, header,
                                  std::regex("([0-9]+) elements from line 2 to line 2501")))
        << r.out;
    // The progress names the prepared path's elements (as the header counts them) in order,
    // each with the line of the file it comes from, and ends on the last.
    const std::regex progress("segment ([0-9]+) of ([0-9]+) \\(line ([0-9]+)\\)");
    int last = 0, lastLine = 0, total = 0, lines = 0;
    for (std::sregex_iterator it(r.err.begin(), r.err.end(), progress), end; it != end; ++it) {
        const int seg = std::stoi((*it)[1]), line = std::stoi((*it)[3]);
        total = std::stoi((*it)[2]);
        EXPECT_GE(seg, last);
        EXPECT_GE(line, lastLine);
        last = seg;
        lastLine = line;
        ++lines;
    }
    EXPECT_GE(lines, 10);
    EXPECT_EQ(total, std::stoi(header[1]));
    EXPECT_EQ(last, total);
    EXPECT_EQ(lastLine, 2501);
}

TEST(VexoRun, SegmentsTooShortToKeepUpWithStillEndOnTheEndPoint) {
    // 5000 segments of 0.01 mm, far more than a point's travel each: the generator's queue
    // fills and empties as the path runs, in one stream.
    std::string text = "G21 G90 G1 F3000\n";
    for (int k = 1; k <= 5000; ++k) text += "X" + std::to_string(k / 100) + "." +
                                            (k % 100 < 10 ? "0" : "") + std::to_string(k % 100) + "\n";
    const std::string part = WriteTemp("tiny.nc", text);
    const ChildResult r = RunChild(
        kVexo, {"run", part, "--sim", "--scale", "100", "--axes", "1", "--buffer", "87"}, 90000);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("X axis (address 1): at 5000 counts, path end 5000 counts"),
              std::string::npos)
        << r.out;
}

TEST(VexoRun, FaultsMidPathGoOnOrStopWithTheAxisNamed) {
    // A lost reply leaves every axis its points: with buffers deep enough to ride out the
    // line's recovery, the path goes on to its end. Packets the Y servo never heard (three
    // in a row, so that a point command is among them whatever the pings around it) would
    // leave it offset for the rest of the path: the path stops there, with the axes at rest,
    // naming the axis.
    const std::string part = WriteTemp("faults.nc", "G21 G90 F1500\nG1 X40\nG1 Y40\nG1 X0\n");
    struct Case {
        const char* fault;
        int exitCode;
        const char* says;
        const char* andSays;
    } cases[] = {
        {"drop:after=200,count=1,module=1", 0, "going on",
         "X axis (address 1): at 0 counts, path end 0 counts"},
        {"unheard:after=300,count=3,module=2", 1, "the Y axis missed a batch of points",
         "the axes were stopped, not reset"},
    };
    for (const Case& c : cases) {
        const ChildResult r = RunChild(kVexo, {"run", part, "--sim", "--scale", "100", "--axes",
                                               "1,2", "--buffer-min", "32", "--fault", c.fault,
                                               "--seed", "1"},
                                       60000);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.fault << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.fault << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.andSays), std::string::npos) << c.fault << "\n" << r.out << r.err;
        EXPECT_EQ((r.out + r.err).find("were reset"), std::string::npos) << r.out << r.err;
    }
}

// A job stopped by a fault leaves its trace and plot whole up to the stop: the executed
// points of both axes from the start to where they came to rest, on the lines they ran.
TEST(VexoRun, AFaultStopLeavesATraceAndPlotUpToTheStop) {
    const std::string part = WriteTemp("faults.nc", "G21 G90 F1500\nG1 X40\nG1 Y40\nG1 X0\n");
    const std::string dir = vexo::test::MakeTempDir();
    const std::string trace = dir + "/stop.csv", plot = dir + "/stop.svg";
    const ChildResult r = RunChild(
        kVexo, {"run", part, "--sim", "--scale", "100", "--axes", "1,2", "--buffer-min", "32",
                "--fault", "unheard:after=300,count=3,module=2", "--seed", "1", "--trace", trace,
                "--plot", plot},
        60000);
    ASSERT_EQ(r.exitCode, 1) << r.out << r.err;
    std::smatch stop;
    ASSERT_TRUE(std::regex_search(r.err, stop, std::regex("stopped at line ([0-9]+)"))) << r.err;
    EXPECT_NE(r.out.find("Trace written to " + trace), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Plot written to " + plot), std::string::npos) << r.out;

    std::ifstream in(trace);
    std::string row;
    ASSERT_TRUE(std::getline(in, row));
    std::vector<std::array<double, 3>> points;  // t, x, y
    std::vector<int> lines;
    while (std::getline(in, row)) {
        double t = 0, x = 0, y = 0, z = 0;
        int line = 0;
        ASSERT_EQ(std::sscanf(row.c_str(), "%lf,%d,G54,%lf,%lf,%lf", &t, &line, &x, &y, &z), 5) << row;
        points.push_back({t, x, y});
        lines.push_back(line);
    }
    ASSERT_GT(points.size(), 50u);
    EXPECT_LT(points.front()[1], 0.1);  // the first step from the start
    EXPECT_EQ(points.front()[2], 0.0);
    EXPECT_EQ(lines.front(), 2);
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
    EXPECT_EQ(lines.back(), std::stoi(stop[1]));
    // Up the second line, short of its end, and at rest there.
    EXPECT_NEAR(points.back()[1], 40.0, 0.01);
    EXPECT_GT(points.back()[2], 0.0);
    EXPECT_LT(points.back()[2], 40.0);
    const auto& a = points[points.size() - 2];
    EXPECT_EQ(a[2], points.back()[2]);
    const std::string svg = vexo::test::ReadFile(plot);
    EXPECT_GT(PlotPoints(svg, "executed"), 10u);
    EXPECT_GE(PlotPoints(svg, "planned"), 4u);  // the whole planned path
}

// Outputs that cannot be written are refused before the network is opened: nothing sent,
// nothing moved, the path and the reason given.
TEST_F(SimNet, UnwritableTraceOrPlotIsRefusedBeforeTheNetworkOpens) {
    ASSERT_EQ(Vexo({"scan", "--port", Port()}).exitCode, 0);
    const std::string part = WriteTemp("short.nc", "G21 G90 F1200\nG1 X10\n");
    const std::string dir = vexo::test::MakeTempDir();
    const std::string locked = dir + "/locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
    struct Case {
        const char* option;
        std::string path;
        const char* reason;
    };
    std::vector<Case> cases{{"--trace", dir + "/missing/t.csv", "No such file or directory"},
                            {"--plot", dir, "Is a directory"}};
    if (geteuid() != 0) cases.push_back({"--trace", locked + "/t.csv", "Permission denied"});
    for (const Case& c : cases) {
        sim_->ClearPackets();
        const ChildResult r = Vexo({"run", part, "--port", Port(), "--scale", "100", "--axes",
                                    "1", c.option, c.path});
        EXPECT_EQ(r.exitCode, 2) << c.path << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.path + ": " + c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(sim_->Packets().empty()) << c.path;
    }
    EXPECT_EQ(sim_->Module(0).servo.pathStarts, 0u);
    // A file that was not there is not left behind by the check.
    EXPECT_EQ(access((locked + "/t.csv").c_str(), F_OK), -1);
    rmdir(locked.c_str());
}

// Ctrl-C holds the job: the path brakes to a stand, no module is reset (the servos keep
// their positions and addresses), and the options the report names finish the job from
// the line where it stopped, up to the program's end point.
TEST_F(SimNet, CtrlCHoldsTheAxesAndFromLineFinishesTheJob) {
    ASSERT_EQ(Vexo({"scan", "--port", Port()}).exitCode, 0);
    const std::string part =
        WriteTemp("long.nc", "G21 G90 F1200\nG0 Z2\nG1 X200 Z0\nG1 X150 Y20\nG0 Z5\n");
    const std::vector<std::string> run = {"run", part, "--port", Port(), "--scale", "100",
                                          "--accel", "100"};
    vexo::test::Child child(kVexo, run);
    // Interrupt once the path runs at speed (progress past a tenth).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (child.ErrSoFar().find("progress  1") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(kill(child.Pid(), SIGINT), 0);
    const ChildResult r = child.Wait(30000);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    EXPECT_NE(r.out.find("line 3: interrupted: bringing the axes to a halt"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("vexo: held at line 3"), std::string::npos) << r.err;

    // Stopped short of the end, slowing down to a stand: the last steps are small.
    const std::vector<int32_t> x = sim_->ExecutedPositions(0);
    ASSERT_GT(x.size(), 20u);
    EXPECT_LT(x.back(), 20000);
    int32_t fastest = 0;
    for (size_t k = 1; k < x.size(); ++k) fastest = std::max(fastest, std::abs(x[k] - x[k - 1]));
    EXPECT_LE(std::abs(x.back() - x[x.size() - 2]), fastest / 5);
    // Still addressed and holding there.
    EXPECT_NE(sim_->Module(0).address, 0);
    EXPECT_EQ(sim_->Module(0).servo.pos, x.back());
    EXPECT_NE(r.out.find("The axes stand at X " + FormatMm(x.back() / 100.0)), std::string::npos)
        << r.out;

    // The options that go on, as the report gives them; run without a new scan.
    const std::string hint = "run the same command with ";
    const size_t at = r.out.find(hint);
    ASSERT_NE(at, std::string::npos) << r.out;
    std::istringstream words(r.out.substr(at + hint.size(), r.out.find(".\n", at) - at - hint.size()));
    std::vector<std::string> again = run;
    for (std::string w; words >> w;) again.push_back(w);
    ASSERT_EQ(again.size(), run.size() + 4) << r.out;
    const ChildResult done = RunChild(kVexo, again, 60000);
    ASSERT_EQ(done.exitCode, 0) << done.out << done.err;
    // The program's end point in counts, where the first run's origin put it.
    EXPECT_EQ(sim_->Module(0).servo.pos, 15000);
    EXPECT_EQ(sim_->Module(1).servo.pos, 2000);
    EXPECT_EQ(sim_->Module(2).servo.pos, 500);
}

// A closed session (SIGHUP) or the quit key (SIGQUIT) stops a job as Ctrl-C does: the path
// brought to rest, the spindle switched off, one line naming where it stopped.
TEST_F(SimNet, AClosedSessionStopsTheJobWithTheSpindleOff) {
    ASSERT_EQ(Vexo({"scan", "--port", Port()}).exitCode, 0);
    const std::string part = WriteTemp("spindle.nc", "G21 G90 F1200\nM3 S1000\nG1 X200\nM5\n");
    for (const int sig : {SIGHUP, SIGQUIT}) {
        vexo::test::Child child(kVexo, {"run", part, "--port", Port(), "--scale", "100", "--axes",
                                        "1", "--accel", "100", "--spindle", "5:0"});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (child.OutSoFar().find("spindle on") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_NE(child.OutSoFar().find("spindle on"), std::string::npos);
        EXPECT_EQ(sim_->Module(4).io.outBits & 1, 1);
        ASSERT_EQ(kill(child.Pid(), sig), 0);
        const ChildResult r = child.Wait(30000);
        EXPECT_EQ(r.exitCode, 130) << sig << "\n" << r.err;
        EXPECT_NE(r.err.find("vexo: held at line 3"), std::string::npos) << r.err;
        EXPECT_EQ(sim_->Module(4).io.outBits & 1, 0) << sig;
        // No reset: the next job finds the modules without a new scan.
        EXPECT_NE(sim_->Module(0).address, 0);
    }
}

TEST(VexoRun, CornersDwellsAndOutputsOnTheSimulatorWithATrace) {
    // A square corner, a half-second dwell with the spindle on, a tool change passed by, and
    // words the machine has no output for: reported once each.
    const std::string part = WriteTemp("part.nc",
                                       "G21 G90 F1200\n"
                                       "M3 S6000\n"
                                       "G1 X10\n"
                                       "G1 Y10\n"
                                       "G4 P0.5\n"
                                       "T2 M6\n"
                                       "M8\n"
                                       "G1 X0\n"
                                       "M8\n"
                                       "M5 M9\n"
                                       "M30\n"
                                       "G1 X5\n");
    const std::string trace = vexo::test::MakeTempDir() + "/part.csv";
    const ChildResult r = RunChild(
        kVexo, {"run", part, "--sim", "--modules", "servo:75,servo:75,io:1", "--axes", "1,2",
                "--scale", "100", "--spindle", "3:2", "--exact-stop", "--tool-changer",
                "--sim-speed", "4", "--trace", trace},
        90000);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("part.nc:7: M8: no flood coolant output"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("part.nc:11: the program ends here; 1 line after it not run"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("line 2: spindle on at 6000 rpm"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("line 6: spindle and coolant off"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("line 6: change to tool 2 (by the tool changer)"), std::string::npos)
        << r.out;
    // The tool change left the spindle off: the file's M5 has nothing to switch.
    EXPECT_EQ(r.out.find("line 10: spindle off"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("X axis (address 1): at 0 counts, path end 0 counts"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Y axis (address 2): at 1000 counts, path end 1000 counts"),
              std::string::npos)
        << r.out;

    // The trace: machine time, the line of each point, and the dwell as points standing at
    // the corner of line 4 and line 8, in one stream (no gap in time).
    std::ifstream in(trace);
    std::string row;
    ASSERT_TRUE(std::getline(in, row));
    EXPECT_EQ(row, "time_s,line,system,x_work_mm,y_work_mm,z_work_mm");
    double last = -1.0, widest = 0.0, standing = 0.0, longest = 0.0;
    double px = -1, py = -1, restX = -1, restY = -1;
    int rows = 0;
    std::vector<int> lines;
    while (std::getline(in, row)) {
        double t = 0, x = 0, y = 0, z = 0;
        int line = 0;
        ASSERT_EQ(std::sscanf(row.c_str(), "%lf,%d,G54,%lf,%lf,%lf", &t, &line, &x, &y, &z), 5) << row;
        if (last >= 0.0) widest = std::max(widest, t - last);
        standing = x == px && y == py ? standing + (t - last) : 0.0;
        if (standing > longest) {
            longest = standing;
            restX = x;
            restY = y;
        }
        EXPECT_GE(t, last);
        last = t;
        px = x;
        py = y;
        lines.push_back(line);
        ++rows;
    }
    EXPECT_GT(rows, 50);
    EXPECT_LT(widest, 0.02);  // a point every tick
    EXPECT_GE(longest, 0.5);
    EXPECT_LT(longest, 5.0);
    EXPECT_EQ(restX, 10.0);
    EXPECT_EQ(restY, 10.0);
    EXPECT_EQ(lines.front(), 3);
    EXPECT_EQ(lines.back(), 8);
}

// The trace of a run on the simulator against the path: every point within --accel (second
// differences, plus the counts' rounding), within --tolerance of the programmed lines, and
// the machine time check's estimate, within 1%.
TEST(VexoRun, TraceKeepsTheAccelerationTheToleranceAndChecksTime) {
    const std::vector<std::array<double, 2>> corners{{0, 0}, {30, 0}, {30, 20}, {5, 22}, {10, 2}};
    std::string text = "G21 G90 F3000\n";
    for (size_t k = 1; k < corners.size(); ++k) {
        char line[64];
        std::snprintf(line, sizeof line, "G1 X%g Y%g\n", corners[k][0], corners[k][1]);
        text += line;
        if (k == 2) text += "G4 P0.3\n";
    }
    const std::string part = WriteTemp("corners.nc", text);
    const std::string trace = vexo::test::MakeTempDir() + "/corners.csv";
    const std::vector<std::string> motion{"--scale", "1000", "--axes", "1,2", "--accel", "400",
                                          "--tolerance", "0.02"};
    std::vector<std::string> run{"run", part, "--sim", "--sim-speed", "4", "--trace", trace};
    run.insert(run.end(), motion.begin(), motion.end());
    const ChildResult r = RunChild(kVexo, run, 90000);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> check{"check", part};
    check.insert(check.end(), motion.begin(), motion.end());
    const ChildResult c = RunChild(kVexo, check, 30000);
    ASSERT_EQ(c.exitCode, 0) << c.err;
    std::smatch estimate;
    ASSERT_TRUE(std::regex_search(c.out, estimate, std::regex("Estimated time: ([0-9.]+) s")))
        << c.out;

    std::ifstream in(trace);
    std::string row;
    ASSERT_TRUE(std::getline(in, row));
    std::vector<std::array<double, 3>> points;  // t, x, y
    while (std::getline(in, row)) {
        double t = 0, x = 0, y = 0, z = 0;
        int line = 0;
        ASSERT_EQ(std::sscanf(row.c_str(), "%lf,%d,%*[^,],%lf,%lf,%lf", &t, &line, &x, &y, &z),
                  5);
        points.push_back({t, x, y});
    }
    ASSERT_GT(points.size(), 100u);
    const double tick = 16384e-6, count = 1e-3;
    // Machine time: a point every tick, as many as check counted.
    EXPECT_NEAR(points.back()[0] + tick, std::stod(estimate[1]), 0.01 * std::stod(estimate[1]));
    size_t rounding = 0;
    for (size_t k = 1; k + 1 < points.size(); ++k) {
        const double ax = (points[k + 1][1] - 2 * points[k][1] + points[k - 1][1]) / (tick * tick);
        const double ay = (points[k + 1][2] - 2 * points[k][2] + points[k - 1][2]) / (tick * tick);
        const double a = std::hypot(ax, ay);
        // Two counts of rounding on each axis at most.
        EXPECT_LE(a, 400 + std::sqrt(2.0) * 2 * count / (tick * tick)) << "point " << k;
        rounding += a > 400 ? 1 : 0;
    }
    EXPECT_LT(rounding, points.size() / 10);
    // Every point within the tolerance (and a count) of the programmed lines.
    for (const auto& p : points) {
        double nearest = 1e9;
        for (size_t k = 1; k < corners.size(); ++k) {
            const double ax = corners[k - 1][0], ay = corners[k - 1][1];
            const double dx = corners[k][0] - ax, dy = corners[k][1] - ay;
            const double u = std::clamp(((p[1] - ax) * dx + (p[2] - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
            nearest = std::min(nearest, std::hypot(p[1] - ax - u * dx, p[2] - ay - u * dy));
        }
        EXPECT_LE(nearest, 0.02 + 1.5 * count) << p[1] << ", " << p[2];
    }
}

TEST(VexoSim, ServesANetworkThatOtherProgramsOpenUntilInterrupted) {
    vexo::test::Child sim(kVexo, {"sim", "--modules", "servo:75,io:1"});
    const std::string device = vexo::test::SimDevice(sim);  // the first line, alone
    ASSERT_FALSE(device.empty());
    EXPECT_EQ(device.rfind("/dev/", 0), 0u) << device;

    const ChildResult scan = RunChild(kVexo, {"scan", "--port", device});
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_NE(scan.out.find("2 modules on " + device), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("   2  I/O"), std::string::npos) << scan.out;

    ASSERT_EQ(kill(sim.Pid(), SIGINT), 0);
    const ChildResult r = sim.Wait(10000);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, device + "\n");  // nothing else on standard output
}

// A small mill: X and Y home down onto limit1 at the low end of 20 mm of travel, Z up onto
// limit1 at the top of its 10 mm.
constexpr const char* kHomingMill = R"([network]
modules = "servo:75,servo:75,servo:75"

[homing]
order = "ZXY"

[axis.x]
address = 1
counts_per_mm = 100
travel = [0, 20]

[axis.x.homing]
input = "limit1"
direction = -1
speed = 1000
backoff = 2
position = 0

[axis.y]
address = 2
counts_per_mm = 100
travel = [0, 20]

[axis.y.homing]
input = "limit1"
direction = -1
speed = 1000
backoff = 2
position = 0

[axis.z]
address = 3
counts_per_mm = 100
travel = [-10, 0]

[axis.z.homing]
input = "limit1"
direction = 1
speed = 500
backoff = 2
position = 0
)";

// The axes start in the middle of their travel, counts 0 there: Z's home lies 5 mm up,
// X's and Y's 10 mm down.
constexpr const char* kZHomed = "Z axis (address 3): home at 500 counts, now at Z -2.000 mm (machine)\n";
constexpr const char* kXHomed = "X axis (address 1): home at -1000 counts, now at X 2.000 mm (machine)\n";
constexpr const char* kYHomed = "Y axis (address 2): home at -1000 counts, now at Y 2.000 mm (machine)\n";

TEST(VexoHome, HomesASimulatedMachineInTheFilesOrder) {
    const std::string mill = WriteTemp("mill.toml", kHomingMill);
    const ChildResult r = RunChild(kVexo, {"home", "--sim", "--machine", mill});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const size_t z = r.out.find(kZHomed), x = r.out.find(kXHomed), y = r.out.find(kYHomed);
    ASSERT_NE(z, std::string::npos) << r.out;
    ASSERT_NE(x, std::string::npos) << r.out;
    ASSERT_NE(y, std::string::npos) << r.out;
    EXPECT_LT(z, x);
    EXPECT_LT(x, y);
    // Each step printed as it goes: X searches after Z is homed, and latches before it is.
    const size_t xSearch = r.out.find("X axis (address 1): searching for its home switch at "
                                      "1000 mm/min\n");
    const size_t xLatch = r.out.find("X axis (address 1): found it, backed off; latching at "
                                     "100 mm/min\nX axis (address 1): latched at -1000 counts\n");
    EXPECT_LT(z, xSearch);
    EXPECT_LT(xSearch, xLatch);
    EXPECT_LT(xLatch, x);
}

TEST(VexoHome, OnAPortHomesTheAxesAskedAndNamesAMissingSwitch) {
    const std::string mill = WriteTemp("mill.toml", kHomingMill);
    // The machine's switches, Y's home switch moved out of reach.
    vexo::test::Child sim(kVexo, {"sim", "--machine", mill, "--switch", "2:limit1:<=:-1000000"});
    const std::string device = vexo::test::SimDevice(sim);
    ASSERT_FALSE(device.empty());
    ASSERT_EQ(RunChild(kVexo, {"scan", "--port", device}).exitCode, 0);

    const ChildResult zx = RunChild(kVexo, {"home", "--port", device, "--machine", mill, "--axes", "xz"});
    EXPECT_EQ(zx.exitCode, 0) << zx.err;
    const size_t z = zx.out.find(kZHomed), x = zx.out.find(kXHomed);
    EXPECT_NE(z, std::string::npos) << zx.out;
    EXPECT_NE(x, std::string::npos) << zx.out;
    EXPECT_LT(z, x);
    EXPECT_EQ(zx.out.find("Y axis"), std::string::npos) << zx.out;

    const ChildResult y = RunChild(kVexo, {"home", "--port", device, "--machine", mill, "--axes", "Y"});
    EXPECT_EQ(y.exitCode, 1);
    EXPECT_EQ(y.err, "vexo: Y axis (address 2): no home switch found within 20 mm; the axes were "
                     "stopped, not reset\n");
    // The network stays addressed: X still answers where homing left it.
    const ChildResult status = RunChild(kVexo, {"status", "--port", device, "1"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_NE(status.out.find("-800"), std::string::npos) << status.out;

    ASSERT_EQ(kill(sim.Pid(), SIGINT), 0);
    EXPECT_EQ(sim.Wait(10000).exitCode, 0);
}

TEST(VexoHome, AnAxisWithoutHomingIsAUsageError) {
    std::string text = kHomingMill;
    text.erase(text.find("[axis.z.homing]"));
    const std::string mill = WriteTemp("mill.toml", text);
    const ChildResult r = RunChild(kVexo, {"home", "--sim", "--machine", mill});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "vexo: the Z axis has no homing settings ([axis.z.homing] input, direction, "
                     "speed)\n");
    // Homing the others alone is fine.
    const ChildResult xy = RunChild(kVexo, {"home", "--sim", "--machine", mill, "--axes", "XY"});
    EXPECT_EQ(xy.exitCode, 0) << xy.err;
    EXPECT_LT(xy.out.find(kXHomed), xy.out.find(kYHomed)) << xy.out;
    EXPECT_NE(xy.out.find(kYHomed), std::string::npos) << xy.out;
}

TEST(VexoDemo, RunsEverythingAndPlotsBothPaths) {
    const std::string plot = vexo::test::MakeTempDir() + "/demo.svg";
    const ChildResult r = RunChild(kVexo, {"demo", "--plot", plot}, 90000);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("5 modules"), std::string::npos);
    EXPECT_NE(r.out.find("servos 1-3: trajectory to 2000, 4000, 6000 counts: arrived"),
              std::string::npos);
    EXPECT_NE(r.out.find("stepper 4: move to 1600 steps"), std::string::npos);
    EXPECT_NE(r.out.find("all match"), std::string::npos);
    EXPECT_NE(r.out.find("Demo complete: every axis ended at the path's end point."),
              std::string::npos);
    const std::string svg = vexo::test::ReadFile(plot);
    EXPECT_GT(PlotPoints(svg, "planned"), 200u);
    EXPECT_GT(PlotPoints(svg, "executed"), 200u);
    EXPECT_NE(svg.find(">X (mm)<"), std::string::npos);
    EXPECT_NE(svg.find("X-Z view"), std::string::npos);
}

}  // namespace
