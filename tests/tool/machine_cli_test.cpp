// The vexo program with a machine file, end to end: the settings in force and where each came
// from, refusals naming the file's line, a job that brings the axes up (gains, amplifiers)
// before its first point on a network the file names, and G0 moves at the axes' rapid rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "sim/vexosim.h"
#include "vexolib.h"

using vexo::test::ChildResult;
using vexo::test::RunChild;

namespace {

const std::string kVexo = VEXO_PROGRAM;

std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = vexo::test::MakeTempDir() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

// Two axes with gains of their own, the spindle on the I/O module.
std::string MachineText(const std::string& network) {
    std::string text = "[network]\nmodules = \"servo:75,servo:75,io:1\"\n" + network +
                       "[path]\naccel = 400\n"
                       "[outputs]\nspindle = \"3:0\"\n";
    for (const char* axis : {"x", "y"}) {
        const bool x = axis[0] == 'x';
        text += std::string("[axis.") + axis + "]\naddress = " + (x ? "1" : "2") +
                "\ncounts_per_mm = 100\n[axis." + axis + ".servo]\nkp = " + (x ? "321" : "654") +
                "\nkd = 1200\nki = 2\nintegration_limit = 50\noutput_limit = 250\n"
                "current_limit = 0\nerror_limit = 3000\n";
    }
    return text;
}

TEST(VexoMachine, ConfigAndCheckTakeTheFileAndRefuseItsFaultsByLine) {
    const std::string machine = WriteFile("mill.toml", MachineText("baud = 57600\n"));
    const std::string bad = WriteFile("bad.toml", "[path]\nrate = 60\nratee = 30\n");
    const std::string part = WriteFile("part.nc", "G21 G90 F600\nG1 X10 Y5\n");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> says;  // in the output (standard output, then error)
    } cases[] = {
        {{"config", "--machine", machine, "--accel", "250"},
         0,
         {"accel = 250                       # command line (--accel)\n",
          "baud = 57600                      # " + machine + ":3\n",
          "rate = 60                         # default\n",
          "kp = 654                          # " + machine + ":23\n"}},
        {{"config", "--machine", machine, "--port", "/dev/ttyS3"},
         0,
         {"port = \"/dev/ttyS3\"               # command line (--port)\n"}},
        {{"config", "--machine", machine, "--spindle", "1:0"},
         2,
         {"vexo: --spindle: module 1 is an axis servo, not an I/O module (a run would refuse"}},
        {{"config", "--machine", bad}, 2, {"vexo: " + bad + ":3: unknown key 'ratee' in [path]\n"}},
        {{"run", part, "--sim", "--machine", bad}, 2, {bad + ":3: unknown key 'ratee'"}},
        {{"check", part, "--machine", bad}, 2, {bad + ":3: unknown key 'ratee'"}},
        {{"check", part, "--machine", "/nonexistent/m.toml"}, 2, {"cannot read /nonexistent/m.toml"}},
        // A device given by mistake is refused, not read for ever.
        {{"config", "--machine", "/dev/zero"}, 2, {"vexo: /dev/zero: longer than 1024 KiB\n"}},
        // The file gives the scale and the axes: no option needed.
        {{"check", part, "--machine", machine}, 0, {"vexo run would run"}},
        {{"check", part}, 2, {"vexo: --scale is required\n"}},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        const ChildResult r = RunChild(kVexo, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << shown << "\n" << r.out << r.err;
        for (const std::string& s : c.says) {
            EXPECT_NE((r.out + r.err).find(s), std::string::npos) << shown << "\n" << s << "\n"
                                                                  << r.out << r.err;
        }
        if (c.exitCode != 0) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
}

// Two path servos and an I/O module served in this process, on the port the file names.
class MachineNet : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ = std::make_unique<vexosim::SimNetwork>(std::vector<vexosim::ModuleSpec>{
            {ModTypeServo, 75}, {ModTypeServo, 75}, {ModTypeIo, 1}});
        ASSERT_TRUE(sim_->Start());
        ASSERT_EQ(RunChild(kVexo, {"scan", "--port", sim_->SlavePath()}).exitCode, 0);
        part_ = WriteFile("part.nc", "G21 G90 F1200\nG1 X10 Y5\nG1 X0\n");
    }
    // Index of the first packet to addr with the command code and, when given, first data
    // byte; the packets' count when there is none.
    size_t First(uint8_t addr, int code, int data = -1) const {
        const std::vector<vexosim::PacketRecord> packets = sim_->Packets();
        for (size_t i = 0; i < packets.size(); ++i) {
            const std::vector<uint8_t>& b = packets[i].bytes;
            if (b.size() < 4 || b[1] != addr || (b[2] & 0x0F) != code) continue;
            if (code == 13 && (b[2] >> 4) == 0) continue;  // path mode start: no points
            if (data < 0 || b[3] == data) return i;
        }
        return packets.size();
    }

    std::unique_ptr<vexosim::SimNetwork> sim_;
    std::string part_;
};

TEST_F(MachineNet, AJobBringsTheAxesUpBeforeItsFirstPoint) {
    const std::string machine =
        WriteFile("mill.toml", MachineText("port = \"" + sim_->SlavePath() + "\"\n"));
    sim_->ClearPackets();
    // No --port: the file's.
    const ChildResult r = RunChild(kVexo, {"run", part_, "--machine", machine});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Axes brought up (X 1, Y 2): servo gains set, amplifiers on."),
              std::string::npos)
        << r.out;
    const vexosim::ServoGains x = sim_->Module(0).servo.gains, y = sim_->Module(1).servo.gains;
    EXPECT_EQ(x.gain1, 321);
    EXPECT_EQ(y.gain1, 654);
    EXPECT_EQ(x.gain2, 1200);
    EXPECT_EQ(x.gain3, 2);
    EXPECT_EQ(x.gain4, 50);
    EXPECT_EQ(x.gain5, 250);
    EXPECT_EQ(x.gain7, 3000);
    EXPECT_EQ(x.servoRate, 1);
    for (uint8_t axis : {1, 2}) {
        SCOPED_TRACE(int(axis));
        const size_t point = First(axis, 13);
        ASSERT_LT(point, sim_->Packets().size());
        EXPECT_LT(First(axis, 6), point);        // gains
        EXPECT_LT(First(axis, 7, 0x05), point);  // amplifier on, holding
    }
    EXPECT_EQ(sim_->Module(0).servo.pos, 0);
    EXPECT_EQ(sim_->Module(1).servo.pos, 500);

    // The options alone, as before: no machine file, nothing brought up.
    ASSERT_EQ(RunChild(kVexo, {"scan", "--port", sim_->SlavePath()}).exitCode, 0);
    sim_->ClearPackets();
    const ChildResult plain = RunChild(kVexo, {"run", part_, "--port", sim_->SlavePath(),
                                               "--scale", "100", "--axes", "1,2"});
    ASSERT_EQ(plain.exitCode, 0) << plain.out << plain.err;
    EXPECT_EQ(plain.out.find("brought up"), std::string::npos) << plain.out;
    EXPECT_EQ(First(1, 6), sim_->Packets().size());
    EXPECT_EQ(sim_->Module(0).servo.gains.gain1, 0);
}

// The largest speed of one axis over the trace rows of one line, mm/s.
double FastestOnLine(const std::string& trace, int wanted, int axis) {
    std::ifstream in(trace);
    std::string row;
    std::getline(in, row);
    double fastest = 0.0, lastT = -1.0, last[3] = {};
    while (std::getline(in, row)) {
        double t = 0, p[3] = {};
        int line = 0;
        if (std::sscanf(row.c_str(), "%lf,%d,%*[^,],%lf,%lf,%lf", &t, &line, &p[0], &p[1],
                        &p[2]) != 5)
            return -1.0;
        if (line == wanted && lastT >= 0.0 && t > lastT)
            fastest = std::max(fastest, std::fabs(p[axis] - last[axis]) / (t - lastT));
        lastT = t;
        std::copy(p, p + 3, last);
    }
    return fastest;
}

TEST(VexoMachine, RapidsRunAtTheRateTheAxesAllowAlongThem) {
    // X at 3000 mm/min, Y at 1500: alone each at its own; together as fast as Y allows.
    const std::string part = WriteFile(
        "rapids.nc", "G21 G90 F600\nG0 X60\nG0 Y60\nG0 X0 Y0\nG1 X10\n");
    const std::string trace = vexo::test::MakeTempDir() + "/rapids.csv";
    const ChildResult r =
        RunChild(kVexo, {"run", part, "--sim", "--scale", "1000", "--axes", "1,2",
                         "--axis-rapid", "3000,1500,0", "--sim-speed", "4", "--trace", trace},
                 90000);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NEAR(FastestOnLine(trace, 2, 0), 50.0, 0.5);
    EXPECT_NEAR(FastestOnLine(trace, 3, 1), 25.0, 0.25);
    EXPECT_NEAR(FastestOnLine(trace, 4, 0), 25.0, 0.25);
    EXPECT_NEAR(FastestOnLine(trace, 4, 1), 25.0, 0.25);
    EXPECT_NEAR(FastestOnLine(trace, 5, 0), 10.0, 0.1);  // the feed, F600
}

}  // namespace
