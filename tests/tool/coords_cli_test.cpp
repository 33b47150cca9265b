// A homed machine end to end against simulated networks: files run in the work coordinates
// in force and end where machine coordinates say, the offsets a file sets are kept for the
// next job, the reports name the frame of their positions, the travel refuses a file before
// motion, the kept state notices axes moved by
// hand and a job that never ended, and on the simulator's switches a machine is homed, given
// a work origin and run, and a limit switch stops a run.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "sim/vexosim.h"
#include "vexolib.h"

namespace {

using vexo::test::Child;
using vexo::test::ChildResult;
using vexo::test::MakeTempDir;
using vexo::test::ReadFile;
using vexo::test::RunChild;

const std::string kVexo = VEXO_PROGRAM;

// Three axes at 100 counts/mm, X counting backwards; travel X 0..400, Y 0..300, Z -100..0.
std::string Machine(const std::string& port) {
    std::string text = "[network]\nport = \"" + port + "\"\nbaud = 19200\n[path]\naccel = 1000\n";
    const char* axes[] = {"x", "y", "z"};
    const char* travel[] = {"[0, 400]", "[0, 300]", "[-100, 0]"};
    for (int i = 0; i < 3; ++i)
        text += std::string("[axis.") + axes[i] + "]\naddress = " + std::to_string(i + 1) +
                "\ncounts_per_mm = 100\ndirection = " + (i == 0 ? "-1" : "1") +
                "\nmax_speed = 6000\nrapid = 6000\ntravel = " + travel[i] + "\n";
    return text;
}

class HomedMachine : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ = std::make_unique<vexosim::SimNetwork>(std::vector<vexosim::ModuleSpec>{
            {ModTypeServo, 75}, {ModTypeServo, 75}, {ModTypeServo, 75}});
        ASSERT_TRUE(sim_->Start());
        dir_ = MakeTempDir();
        machine_ = Write("mill.toml", Machine(sim_->SlavePath()));
        ASSERT_EQ(RunChild(kVexo, {"scan", "--port", sim_->SlavePath()}).exitCode, 0);
        // Homed, with machine zero where X reads 5000 and Y -3000 and Z 200 counts: the axes
        // (all at 0 counts) stand at machine X 50, Y 30, Z -2.
        Write("mill.state",
              "version = 1\nhomed = true\nzero_counts = [5000, -3000, 200]\n"
              "counts = [0, 0, 0]\n");
    }
    std::string Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ + "/" + name) << text;
        return dir_ + "/" + name;
    }
    ChildResult Vexo(std::vector<std::string> args) { return RunChild(kVexo, args); }
    // Machine mm of a servo's counts.
    double MachineMm(size_t servo) const {
        const double zero[] = {5000, -3000, 200}, scale[] = {-100, 100, 100};
        return (sim_->Module(servo).servo.pos - zero[servo]) / scale[servo];
    }
    std::string State() const { return ReadFile(dir_ + "/mill.state"); }

    std::unique_ptr<vexosim::SimNetwork> sim_;
    std::string dir_, machine_;
};

TEST_F(HomedMachine, FilesRunInTheWorkCoordinatesAndLeaveTheirOffsetsKept) {
    ASSERT_EQ(Vexo({"origin", "--machine", machine_, "--axes", "XY"}).exitCode, 0);
    EXPECT_NE(State().find("origin_g54 = [50, 30, 0]"), std::string::npos) << State();
    // G54 at (50, 30); G55 set by G10 L20 where the tool stands; G53, G28 with its stored
    // position, G30 through a point, and G92.
    const std::string part = Write("part.nc",
                                   "G21 G90 G54\n"
                                   "G1 X10 Y5 F3000\n"   // machine 60, 35
                                   "G10 L20 P2 X0 Y0\n"  // G55 origin (60, 35)
                                   "G55 G1 X5\n"         // machine 65
                                   "G53 G0 Z-10\n"       // machine Z -10
                                   "G28.1\n"             // G28 at (65, 35, -10)
                                   "G0 X20 Y20\n"        // machine 80, 55
                                   "G28 Z-5\n"           // Z -5 in G55, then Z -10
                                   "G10 L2 P0 X100\n"    // G55 origin X 100
                                   "G0 X0\n"             // machine X 100
                                   "G30.1\n"             // G30 at (100, 55, -10)
                                   "G54 G92 X0\n"        // X reads 0 at machine 100
                                   "G1 X2\n"             // machine X 102
                                   "G92.1\n"
                                   "G30 Y10\n"  // Y 10 in G54 (40), then 55
                                   "M30\n");
    const ChildResult run = Vexo({"run", part, "--machine", machine_});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Machine coordinates (homed), G54 in force"), std::string::npos)
        << run.out;
    EXPECT_DOUBLE_EQ(MachineMm(0), 102.0);
    EXPECT_DOUBLE_EQ(MachineMm(1), 55.0);
    EXPECT_DOUBLE_EQ(MachineMm(2), -10.0);
    const std::string state = State();
    EXPECT_NE(state.find("origin_g55 = [100, 35, 0]"), std::string::npos) << state;
    EXPECT_NE(state.find("g28 = [65, 35, -10]"), std::string::npos) << state;
    EXPECT_NE(state.find("g30 = [100, 55, -10]"), std::string::npos) << state;
    EXPECT_NE(state.find("counts = [-5200, 2500, -800]"), std::string::npos) << state;
    EXPECT_EQ(state.find("job ="), std::string::npos) << state;

    // The next job starts from the kept state: G28 goes back to its stored position.
    const ChildResult back = Vexo({"run", Write("back.nc", "G21 G28\n"), "--machine", machine_});
    ASSERT_EQ(back.exitCode, 0) << back.out << back.err;
    EXPECT_DOUBLE_EQ(MachineMm(0), 65.0);
    EXPECT_DOUBLE_EQ(MachineMm(1), 35.0);
    const ChildResult status = Vexo({"status", "--machine", machine_});
    ASSERT_EQ(status.exitCode, 0) << status.out << status.err;
    EXPECT_NE(status.out.find("X axis (address 1): 65.000 mm machine, 15.000 mm work (G54), "
                              "-1500 counts"),
              std::string::npos)
        << status.out;
}

TEST_F(HomedMachine, TheTravelRefusesAFileBeforeMotion) {
    // From machine X 50: X -60 in G54 (origin 0) is 60 mm below the lowest 0.
    const std::string part = Write("part.nc", "G21 G90\nG1 X100 F600\nG1 X-60\n");
    for (const char* command : {"check", "run"}) {
        const ChildResult r = Vexo({command, part, "--machine", machine_});
        EXPECT_EQ(r.exitCode, 2) << command << r.out << r.err;
        EXPECT_NE(r.err.find("part.nc:3: X would leave its travel: -60.000 mm in work (G54) and "
                             "machine coordinates, 60.000 mm below the lowest 0 mm"),
                  std::string::npos)
            << command << r.err;
    }
    EXPECT_EQ(sim_->Module(0).servo.pos, 0);
    // An arc that bulges past the travel between end points inside it.
    const ChildResult arc =
        Vexo({"check", Write("arc.nc", "G21 G90\nG0 Y5\nG2 X50 Y5 I0 J-10 F600\n"), "--machine",
              machine_});
    EXPECT_EQ(arc.exitCode, 2) << arc.out << arc.err;
    EXPECT_NE(arc.err.find("Y would leave its travel"), std::string::npos) << arc.err;
}

// With G54 at (100, 50, -30), every position the reports give names its frame: check's
// extent in the file's work coordinates and the machine's against the travel, the plot's
// line on its frame with the work zero, the travel and the rapids drawn, the trace's
// columns, and the travel's refusal with the file's number and the machine's.
TEST_F(HomedMachine, ReportsNameTheFrameOfEveryPosition) {
    Write("mill.state",
          "version = 1\nhomed = true\nzero_counts = [5000, -3000, 200]\ncounts = [0, 0, 0]\n"
          "origin_g54 = [100, 50, -30]\n");
    // From machine (50, 30, -2): work (-50, -20, 28).
    const std::string part = "G21 G90 G54\nG0 X0 Y0 Z5\nG1 Z-1 F3000\nG1 X20\nG1 Y10\nG0 Z5\nM30\n";
    const std::string inG54 = ">In work coordinates (G54): its zero is at machine X 100.000 Y "
                              "50.000 Z -30.000.<";
    const std::string traceHeader = "time_s,line,system,x_work_mm,y_work_mm,z_work_mm,"
                                    "x_machine_mm,y_machine_mm,z_machine_mm\n";
    struct Output {
        std::string file;
        std::vector<std::string> has;
    };
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> args;  // after the command, the file and --machine
        int exit;
        std::vector<std::string> out, err;
        std::vector<Output> files;
    } cases[] = {
        {"check", part, {"--plot", "check.svg"}, 0,
         {"Extent in work coordinates (G54): X -50.000 to 20.000 mm (70.000), Y -20.000 to "
          "10.000 mm (30.000), Z -1.000 to 28.000 mm (29.000).",
          "Extent in machine coordinates: X 50.000 to 120.000 mm (70.000) of the travel 0 to "
          "400, Y 30.000 to 60.000 mm (30.000) of the travel 0 to 300, Z -31.000 to -2.000 mm "
          "(29.000) of the travel -100 to 0."},
         {},
         {{"check.svg",
           {inG54, ">work zero (G54)<", "<g class=\"work-zero\"", ">machine travel<",
            "<rect class=\"travel\"", ">rapid (G0)<", "<polyline class=\"rapid\""}}}},
        {"two systems", "G21 G90\nG10 L2 P2 X200 Y50 Z-30\nG0 X0 Y0\nG55 G0 X10\nM30\n",
         {"--plot", "two.svg"}, 0,
         {"Extent in work coordinates (G54): X -50.000 to 0.000 mm (50.000), Y -20.000 to 0.000 "
          "mm (20.000), Z stays at 28.000.",
          "Extent in work coordinates (G55): X -100.000 to 10.000 mm (110.000), Y stays at 0.000, "
          "Z stays at 28.000.",
          "Extent in machine coordinates: X 50.000 to 210.000 mm (160.000) of the travel 0 to "
          "400, "},
         {},
         {{"two.svg", {">In machine coordinates: the file moves in G54, G55, whose zeros are "
                       "marked.<", ">G55</text>"}}}},
        {"beyond the travel", "G21 G90\nG0 X500\n", {}, 2, {},
         {"part.nc:2: X would leave its travel: 500.000 mm in work coordinates (G54) is 600.000 mm "
          "in machine coordinates, 200.000 mm above the highest 400 mm"},
         {}},
        // Last: the run moves the axes the others start from.
        {"run", part, {"--trace", "run.csv", "--plot", "run.svg"}, 0, {}, {},
         {{"run.csv", {traceHeader}},
          {"run.svg", {inG54, "<g class=\"work-zero\"", "<rect class=\"travel\"",
                       "<polyline class=\"rapid\"", ">reported by the axes<"}}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{std::string(c.name) == "run" ? "run" : "check",
                                      Write("part.nc", c.text), "--machine", machine_};
        for (const std::string& a : c.args)
            args.push_back(a.find('.') != std::string::npos ? dir_ + "/" + a : a);
        const ChildResult r = Vexo(args);
        EXPECT_EQ(r.exitCode, c.exit) << c.name << r.out << r.err;
        for (const std::string& l : c.out)
            EXPECT_NE(r.out.find(l), std::string::npos) << c.name << ": " << l << "\n" << r.out;
        for (const std::string& l : c.err)
            EXPECT_NE(r.err.find(l), std::string::npos) << c.name << ": " << l << "\n" << r.err;
        for (const Output& o : c.files) {
            const std::string text = ReadFile(dir_ + "/" + o.file);
            for (const std::string& l : o.has)
                EXPECT_NE(text.find(l), std::string::npos) << c.name << ": " << o.file << ": " << l;
        }
    }
    // The run ended where the machine's coordinates say.
    EXPECT_DOUBLE_EQ(MachineMm(0), 120.0);
    EXPECT_DOUBLE_EQ(MachineMm(1), 60.0);
    EXPECT_DOUBLE_EQ(MachineMm(2), -25.0);
    // Every row of the trace: the machine's coordinates are the file's plus G54's origin.
    std::ifstream trace(dir_ + "/run.csv");
    std::string row;
    std::getline(trace, row);
    int rows = 0;
    double highestWorkZ = -1e9;
    while (std::getline(trace, row)) {
        double t, w[3], m[3];
        int line;
        char system[16] = {};
        ASSERT_EQ(std::sscanf(row.c_str(), "%lf,%d,%15[^,],%lf,%lf,%lf,%lf,%lf,%lf", &t, &line,
                              system, &w[0], &w[1], &w[2], &m[0], &m[1], &m[2]),
                  9)
            << row;
        EXPECT_STREQ(system, "G54") << row;
        const double origin[3] = {100, 50, -30};
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(m[i] - w[i], origin[i], 1e-6) << row;
        highestWorkZ = std::max(highestWorkZ, w[2]);
        ++rows;
    }
    EXPECT_GT(rows, 5);
    EXPECT_NEAR(highestWorkZ, 28.0, 0.02);  // where the axes stood: machine Z -2
}

TEST_F(HomedMachine, MachineWordsNeedHomingAndMovedAxesAskForIt) {
    const std::string part = Write("part.nc", "G21 G90\nG0 G53 Z-10.0\n");
    Write("mill.state", "version = 1\nhomed = false\n");
    const ChildResult unhomed = Vexo({"check", part, "--machine", machine_});
    EXPECT_EQ(unhomed.exitCode, 2);
    EXPECT_NE(unhomed.err.find("G53: needs machine coordinates: home the machine first "
                               "('vexo home')"),
              std::string::npos)
        << unhomed.err;

    Write("mill.state",
          "version = 1\nhomed = true\nzero_counts = [5000, -3000, 200]\n"
          "counts = [0, 0, 0]\n");
    sim_->SetServoPosition(1, 250);  // Y moved 2.5 mm by hand
    const ChildResult moved = Vexo({"run", part, "--machine", machine_});
    EXPECT_EQ(moved.exitCode, 2) << moved.out << moved.err;
    EXPECT_NE(moved.err.find("Y axis (address 2) stands at 250 counts, not at 0 where the kept "
                             "state"),
              std::string::npos)
        << moved.err;
    EXPECT_NE(moved.err.find("home the machine again ('vexo home'). Nothing was moved."),
              std::string::npos)
        << moved.err;
    EXPECT_EQ(sim_->Module(2).servo.pos, 0);
}

TEST_F(HomedMachine, AKilledJobLeavesItsLineInTheState) {
    std::string text = "G21 G90 F600\n";
    for (int i = 0; i < 40; ++i)
        text += i % 2 ? "G1 X0\n" : "G1 X10\n";
    Child job(kVexo, {"run", Write("long.nc", text), "--machine", machine_});
    // Wait for the job to be written past its first line, then kill it outright.
    for (int i = 0; i < 200 && State().find("job_line = 0") != std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 200 && State().find("job =") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(kill(job.Pid(), SIGKILL), 0);
    job.Wait(10000);
    const std::string state = State();
    EXPECT_NE(state.find("job = \"" + dir_ + "/long.nc\""), std::string::npos) << state;
    EXPECT_EQ(state.find("job_line = 0\n"), std::string::npos) << state;
    const ChildResult status = Vexo({"status", "--machine", machine_});
    EXPECT_NE(
        status.out.find("Note: the last job (" + dir_ + "/long.nc) did not end: it was at line "),
        std::string::npos)
        << status.out << status.err;
}

// A job killed with the spindle on leaves it on (nothing is left to switch it), until the
// next command opens the machine: that one switches it off before anything else and says so,
// even a run whose file is refused.
TEST(KilledJob, TheNextCommandSwitchesTheOutputsOff) {
    vexosim::SimNetwork sim({{ModTypeServo, 75}, {ModTypeServo, 75}, {ModTypeServo, 75},
                             {ModTypeIo, 1}});
    ASSERT_TRUE(sim.Start());
    const std::string dir = MakeTempDir();
    const auto write = [&dir](const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name) << text;
        return dir + "/" + name;
    };
    const std::string machine =
        write("mill.toml", Machine(sim.SlavePath()) + "[outputs]\nspindle = \"4:0\"\n");
    ASSERT_EQ(RunChild(kVexo, {"scan", "--port", sim.SlavePath()}).exitCode, 0);
    std::string text = "G21 G90 F600\nM3\n";
    for (int i = 0; i < 40; ++i) text += i % 2 ? "G1 X0\n" : "G1 X10\n";
    const std::string part = write("long.nc", text);
    const std::string refused = write("refused.nc", "G21 G90 G53 G0 X900\n");
    for (const std::vector<std::string>& next :
         {std::vector<std::string>{"status", "--machine", machine},
          std::vector<std::string>{"run", refused, "--machine", machine}}) {
        SCOPED_TRACE(next[0]);
        write("mill.state",
              "version = 1\nhomed = true\nzero_counts = [5000, -3000, 200]\ncounts = [" +
                  std::to_string(sim.Module(0).servo.pos) + ", " +
                  std::to_string(sim.Module(1).servo.pos) + ", " +
                  std::to_string(sim.Module(2).servo.pos) + "]\n");
        Child job(kVexo, {"run", part, "--machine", machine});
        for (int i = 0; i < 400 && (sim.Module(3).io.outBits & 1) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_EQ(sim.Module(3).io.outBits & 1, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // the state written
        ASSERT_EQ(kill(job.Pid(), SIGKILL), 0);
        job.Wait(10000);
        EXPECT_EQ(sim.Module(3).io.outBits & 1, 1);  // nobody switched it off
        const ChildResult r = RunChild(kVexo, next);
        EXPECT_EQ(sim.Module(3).io.outBits & 1, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("the last job did not end: its spindle and coolant outputs were "
                             "switched off first"),
                  std::string::npos)
            << r.err;
    }
}

// A mill on the simulator's switches, each home 2 mm outside the travel: the axes power up
// mid-travel (X at 245 mm, Y at 195, Z at -50, counts 0 there) and home to its edges.
std::string SwitchedMill() {
    std::string text = "[path]\naccel = 1000\n[homing]\norder = \"ZXY\"\n";
    const char* axes[] = {"x", "y", "z"};
    const char* travel[] = {"[-10, 500]", "[-10, 400]", "[-100, 0]"};
    const char* home[] = {"direction = -1\nposition = -12", "direction = -1\nposition = -12",
                          "direction = 1\nposition = 2"};
    for (int i = 0; i < 3; ++i)
        text += std::string("[axis.") + axes[i] + "]\naddress = " + std::to_string(i + 1) +
                "\ncounts_per_mm = 100\nmax_speed = 6000\nrapid = 6000\ntravel = " + travel[i] +
                "\n[axis." + axes[i] + ".homing]\ninput = \"limit1\"\nspeed = 3000\nbackoff = 2\n" +
                home[i] + "\n";
    return text;
}

// Post-processors end with "M05 G28 M30" and retract with "G0 G53 Z-10.0": after homing on
// the simulator both run to the machine coordinates they name.
TEST(SimulatedHoming, FilesWithMachineWordsRunToTheirMachineCoordinates) {
    const std::string dir = MakeTempDir();
    std::ofstream(dir + "/mill.toml") << SwitchedMill();
    const std::string retract = dir + "/retract.nc";
    std::ofstream(retract) << "G90 G21\nG0 G53 Z-10.0\nG0 X10 Y10\nG1 Z-11 F600\nG1 X20\n"
                              "G0 G53 Z-10.0\nM30\n";
    const std::string home = dir + "/home.nc";
    std::ofstream(home) << "G21 G90 G54\nG0 X20 Y30\nG1 Z-5 F900\nG2 X40 Y30 I10 J0\n"
                           "M05 G28 M30\n";
    const std::vector<std::string> sim = {"--sim", "--machine", dir + "/mill.toml", "--home",
                                          "--sim-speed", "10"};
    struct Case {
        std::string file;
        int32_t x, y, z;  // counts at the end: machine zero lies at -24500, -19500, 5000
    } cases[] = {{retract, -24500 + 2000, -19500 + 1000, 5000 - 1000},
                 {home, -24500, -19500, 5000}};
    for (const Case& c : cases) {
        std::vector<std::string> args = {"run", c.file};
        args.insert(args.end(), sim.begin(), sim.end());
        const ChildResult r = RunChild(kVexo, args);
        ASSERT_EQ(r.exitCode, 0) << c.file << r.out << r.err;
        EXPECT_NE(r.out.find("Homing ZXY on "), std::string::npos) << r.out;
        for (const auto& [axis, counts] : {std::pair{"X axis (address 1)", c.x},
                                           std::pair{"Y axis (address 2)", c.y},
                                           std::pair{"Z axis (address 3)", c.z}}) {
            const std::string end = std::string(axis) + ": at " + std::to_string(counts) +
                                    " counts, path end " + std::to_string(counts) + " counts";
            EXPECT_NE(r.out.find(end), std::string::npos) << c.file << "\n" << end << "\n" << r.out;
        }
    }
    // Without homing the same words are refused before anything moves.
    const ChildResult unhomed =
        RunChild(kVexo, {"run", home, "--sim", "--machine", dir + "/mill.toml"});
    EXPECT_EQ(unhomed.exitCode, 2);
    EXPECT_NE(unhomed.err.find("G28: needs machine coordinates"), std::string::npos) << unhomed.err;
}

// The whole way on a simulated network with switches, as on a machine: home, set a work
// origin, and run a file of every coordinate word; the servos end where machine coordinates
// say, read back by status.
TEST(SimulatedHoming, HomeSetAnOriginAndRunEveryCoordinateWord) {
    const std::string dir = MakeTempDir();
    std::ofstream(dir + "/switches.toml") << SwitchedMill();
    Child sim(kVexo, {"sim", "--machine", dir + "/switches.toml", "--modules",
                      "servo:75,servo:75,servo:75"});
    const std::string device = vexo::test::SimDevice(sim);
    ASSERT_FALSE(device.empty());
    const std::string machine = dir + "/mill.toml";
    std::ofstream(machine) << "[network]\nport = \"" + device + "\"\n" + SwitchedMill();
    ASSERT_EQ(RunChild(kVexo, {"scan", "--machine", machine}).exitCode, 0);
    const ChildResult home = RunChild(kVexo, {"home", "--machine", machine});
    ASSERT_EQ(home.exitCode, 0) << home.out << home.err;
    EXPECT_NE(home.out.find("Machine homed; kept in " + dir + "/mill.state."), std::string::npos)
        << home.out;
    // The axes stand at the edges of the travel: X -10, Y -10, Z 0. G54 there.
    ASSERT_EQ(RunChild(kVexo, {"origin", "--machine", machine, "--axes", "XY"}).exitCode, 0);
    const std::string part = dir + "/part.nc";
    std::ofstream(part) << "G21 G90 G54\n"
                           "G0 Z-20\n"
                           "G1 X30 Y20 F3000\n"     // machine 20, 10
                           "G10 L20 P2 X0 Y0\n"     // G55 origin there
                           "G55 G0 X10\n"           // machine X 30
                           "G28.1\n"                // G28 at (30, 10, -20)
                           "G53 G0 Z-5\n"
                           "G30.1\n"                // G30 at (30, 10, -5)
                           "G54 G92 X0 Y0\n"        // X and Y read 0 at machine 30, 10
                           "G1 X5 Y5\n"             // machine 35, 15
                           "G92.1\n"
                           "G28 Z-3\n"              // Z -3 in G54, then -20
                           "G30 X50\n"              // X 50 in G54 (40), then G30's X 30
                           "M30\n";
    const ChildResult run = RunChild(kVexo, {"run", part, "--machine", machine});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const ChildResult status = RunChild(kVexo, {"status", "--machine", machine});
    ASSERT_EQ(status.exitCode, 0) << status.err;
    for (const char* line : {"X axis (address 1): 30.000 mm machine, 40.000 mm work (G54)",
                             "Y axis (address 2): 15.000 mm machine, 25.000 mm work (G54)",
                             "Z axis (address 3): -20.000 mm machine, -20.000 mm work (G54)"})
        EXPECT_NE(status.out.find(line), std::string::npos) << line << "\n" << status.out;
    ASSERT_EQ(kill(sim.Pid(), SIGINT), 0);
    sim.Wait(10000);
}

// Not homed, the travel is not known and nothing refuses the file: the switch stops it.
TEST(SimulatedHoming, ARunThatMeetsALimitSwitchStopsWithTheAxisNamed) {
    const std::string dir = MakeTempDir();
    std::ofstream(dir + "/mill.toml") << SwitchedMill();
    std::ofstream(dir + "/far.nc") << "G21 G91\nG1 X-300 F6000\nG1 X300\nM30\n";
    const ChildResult r = RunChild(kVexo, {"run", dir + "/far.nc", "--sim", "--machine",
                                           dir + "/mill.toml", "--sim-speed", "10"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("X axis (address 1) reached its limit switch (limit1) at line 2; the "
                         "axes were stopped at once, not reset"),
              std::string::npos)
        << r.err;
}

}  // namespace
