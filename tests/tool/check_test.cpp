// vexo check: the report built from a prepared program (stops and capped feeds grouped by
// reason, the extent of arcs, the time split), and the command end to end on small files:
// exit codes, the refusals run would give, and the lines a user decides by.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "report/check_report.h"
#include "child_process.h"
#include "toolpath/gcode.h"
#include "toolpath/prepare.h"

using namespace vexo::tool;
using vexo::test::ChildResult;
using vexo::test::RunChild;

namespace {

// ---- The report, from prepared data --------------------------------------------------

struct Fixture {
    Program program;
    Prepared prepared;
    PlannerPlan plan;
};

Fixture Prepare(const std::string& text, PrepareConfig config = {}) {
    Fixture f;
    const GcodeResult parsed = ParseGcode(text);
    EXPECT_TRUE(parsed.errors.empty()) << parsed.errors.front().message;
    f.program = parsed.program;
    config.minLength = 0.04;
    f.prepared = PreparePath(f.program, config);
    EXPECT_FALSE(f.prepared.error) << f.prepared.error->message;
    return f;
}

CheckSummary Summarize(const Fixture& f) {
    CheckInput in;
    in.program = &f.program;
    in.prepared = &f.prepared;
    in.plan = &f.plan;
    return SummarizeCheck(in);
}

// Sharp corners of a zigzag become stops; many of them show as one line per reason.
std::string Zigzag(int corners, const char* mode) {
    std::string text = std::string("G21 G90 ") + mode + " F600\n";
    for (int k = 1; k <= corners + 1; ++k)
        text += "G1 X" + std::to_string(k) + " Y" + std::to_string((k % 2) * 5) + "\n";
    return text;
}

TEST(CheckReport, DecisionKindDropsTheNumbers) {
    const struct {
        const char* reason;
        const char* kind;
    } cases[] = {
        {"corner of 90.0 degrees", "corner"},
        {"reversal of 170.0 degrees", "reversal"},
        {"feed falls from 3000 to 600 mm/min", "feed falls"},
        {"feed falls to 600 mm/min", "feed falls"},
        {"arc of radius 2.000 mm", "arc"},
        {"kink of 1.20 degrees", "kink"},
        {"corner of 30.0 degrees blended at radius 1.420 mm", "corner blended"},
        {"exact stop (G61)", "exact stop (G61)"},
        {"tool change", "tool change"},
        {"dwell of 2.000 s, tool change", "dwell"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecisionKind(c.reason), c.kind) << c.reason;
}

TEST(CheckReport, ManyStopsAreGroupedAndFewAreListed) {
    Fixture many = Prepare(Zigzag(40, "G61"));
    const CheckSummary s = Summarize(many);
    ASSERT_EQ(s.stops.size(), 1u);
    EXPECT_EQ(s.stops[0].kind, "exact stop (G61)");
    EXPECT_EQ(s.stops[0].count, 40u);
    EXPECT_EQ(s.stops[0].firstLine, 2);
    const std::string text = CheckReportText("z.nc", s);
    EXPECT_NE(text.find("  exact stop (G61): 40 stops, first at line 2\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("z.nc:3: exact stop"), std::string::npos) << text;

    Fixture few = Prepare(Zigzag(3, "G61"));
    const std::string listed = CheckReportText("z.nc", Summarize(few));
    for (const char* l : {"  z.nc:2: exact stop (G61)\n", "  z.nc:3: exact stop (G61)\n",
                          "  z.nc:4: exact stop (G61)\n"})
        EXPECT_NE(listed.find(l), std::string::npos) << listed;
}

TEST(CheckReport, CappedFeedsShowTheLowestAndTheCountPerReason) {
    // Arcs of falling radius at one feed: each is capped by its sideways acceleration, the
    // smallest the most.
    std::string text = "G21 G90 F3000\nG1 X0 Y0\n";
    double x = 0.0;
    const double radii[] = {10, 8, 6, 4, 2, 1, 0.5, 3, 5, 7};
    for (double r : radii) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "G3 X%.3f Y0 I%.3f J0\n", x + 2 * r, r);
        text += buf;
        x += 2 * r;
        std::snprintf(buf, sizeof buf, "G1 X%.3f\n", x + 1.0);
        text += buf;
        x += 1.0;
    }
    Fixture f = Prepare(text);
    const CheckSummary s = Summarize(f);
    const DecisionGroup* arcs = nullptr;
    for (const DecisionGroup& g : s.caps)
        if (g.kind == "arc") arcs = &g;
    ASSERT_NE(arcs, nullptr);
    EXPECT_EQ(arcs->count, 10u);
    EXPECT_EQ(arcs->lowestLine, 15);  // the arc of radius 0.5
    const double side = SideAccel(PrepareConfig{});
    EXPECT_NEAR(arcs->lowest, std::sqrt(side * 0.5), 1e-6);
    EXPECT_NEAR(arcs->askedAtLowest, 50.0, 1e-9);
    const std::string report = CheckReportText("a.nc", s);
    char line[128];
    std::snprintf(line, sizeof line, "  arc: 10 places, lowest %.0f mm/min (asked 3000 mm/min) at line 15\n",
                  std::sqrt(side * 0.5) * 60.0);
    EXPECT_NE(report.find(line), std::string::npos) << report;
}

TEST(CheckReport, ExtentReachesTheArcsFarthestPoints) {
    // Three quarters of a circle clockwise from (10,0) to (0,10) about the origin passes
    // (0,-10) and (-10,0); the quarter counter-clockwise does not.
    struct Case {
        const char* arc;
        double xlo, ylo;
    } cases[] = {{"G2 X0 Y10 I-10 J0", -10.0, -10.0}, {"G3 X0 Y10 I-10 J0", 0.0, 0.0}};
    for (const Case& c : cases) {
        Fixture f = Prepare(std::string("G21 G90 F600\nG0 X10 Y0\n") + c.arc + "\n");
        const CheckSummary s = Summarize(f);
        EXPECT_NEAR(s.extent[0].lo, c.xlo, 1e-9) << c.arc;
        EXPECT_NEAR(s.extent[0].hi, 10.0, 1e-9) << c.arc;
        EXPECT_NEAR(s.extent[1].lo, c.ylo, 1e-9) << c.arc;
        EXPECT_NEAR(s.extent[1].hi, 10.0, 1e-9) << c.arc;
        EXPECT_FALSE(s.extent[2].moves);
    }
}

TEST(CheckReport, TimeAddsRunsStopsAndDwells) {
    Fixture f = Prepare("G21 G90 F600\nG1 X10\nG4 P1.5\nG1 X20\nG4 P0.5\n");
    ASSERT_EQ(f.prepared.runs.size(), 2u);
    f.plan.paths.push_back(TimedPath{0, 0, 1, "", 0, 1.25, 1.0});
    f.plan.paths.push_back(TimedPath{1, 0, 1, "dwell", 4, 1.5, 1.0});
    const CheckSummary s = Summarize(f);
    EXPECT_EQ(s.runs, 2u);
    EXPECT_EQ(s.dwells, 2u);
    EXPECT_DOUBLE_EQ(s.dwellSeconds, 2.0);
    EXPECT_DOUBLE_EQ(s.runSeconds, 2.0);
    EXPECT_DOUBLE_EQ(s.stopSeconds, 0.75);
    EXPECT_NE(CheckReportText("d.nc", s)
                  .find("Estimated time: 4.8 s (moving at feed 2.0 s, speeding up and braking "
                        "0.8 s, dwells 2.0 s)."),
              std::string::npos);
}

TEST(CheckReport, RampedSecondsFollowsTheTrapezoid) {
    const auto line = [](double length, double feed) {
        PathSegment s;
        s.length = length;
        s.feed = feed;
        return s;
    };
    const double a = 100.0, d = 50.0;
    const struct {
        std::vector<PathSegment> segs;
        double seconds;
    } cases[] = {
        // Long enough to reach the feed: cruise plus half of each ramp.
        {{line(100, 10)}, 10.0 + 10 / (2 * a) + 10 / (2 * d)},
        // The same length in pieces at one feed: no stop between them.
        {{line(40, 10), line(60, 10)}, 10.0 + 10 / (2 * a) + 10 / (2 * d)},
        // Feed rising from 10 to 20: speeding up from one to the other, braking only at the end.
        {{line(50, 10), line(50, 20)},
         5.0 + 10 / (2 * a) + 2.5 + (20 - 10) * (20 - 10) / (2 * a * 20) + 20 / (2 * d)},
        // Too short to reach the feed: a triangle, peak sqrt(2 a d L / (a + d)).
        {{line(0.3, 100)},
         std::sqrt(2 * a * d * 0.3 / (a + d)) / a + std::sqrt(2 * a * d * 0.3 / (a + d)) / d},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(RampedSeconds(c.segs, 0, c.segs.size(), a, d), c.seconds, 1e-9);
}

// ---- The command end to end ------------------------------------------------------------

const std::string kVexo = VEXO_PROGRAM;

std::string Write(const std::string& dir, const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    return path;
}

struct CommandCase {
    const char* name;
    std::string text;
    std::vector<std::string> options;
    int exit;
    std::vector<std::string> out;  // lines (or parts of lines) on standard output
    std::vector<std::string> err;  // and on standard error
};

TEST(VexoCheck, JudgesFilesAsRunWould) {
    const CommandCase cases[] = {
        {"square.nc", "G21 G90 F600\nG1 X20\nG1 Y20\nG1 X0\nG1 Y0\nM2\n", {}, 0,
         {"square.nc: 4 moves from line 2 to line 5 (4 lines, 0 arcs), 80.0 mm of path.",
          "Runs: 4; the axes stop 3 times between them:",
          "  square.nc:2: corner of 90.0 degrees",
          "Extent: X 0.000 to 20.000 mm (20.000), Y 0.000 to 20.000 mm (20.000), Z stays at 0.000.",
          "vexo run would run "},
         {}},
        {"dwell.nc", "G21 G90 F600\nG1 X10\nG4 P2\nG1 X20\nM0\nG1 X30\nM5\n", {}, 0,
         {"  dwell.nc:3: dwell", "Dwells: 1, 2.0 s in all.", "Pauses: 1",
          "  dwell.nc:5: program stop", "dwells 2.0 s; pauses not counted).",
          "dwell.nc:7: M5: no spindle output"},
         {}},
        {"circle.nc", "G21 G90 F600\nG0 X10\nG2 X10 Y0 I-10 J0\n", {}, 0,
         {"(1 line, 1 arc; 1 of them rapid (G0))",
          "Extent: X -10.000 to 10.000 mm (20.000), Y -10.000 to 10.000 mm (20.000)"},
         {}},
        // Every cause of a refused file, each once.
        {"bad.nc", "G21 G90 F600\nG28\nG1 X10\nG5.1 X3\nG28\n", {}, 2, {},
         {"bad.nc:2: G28", "bad.nc:4: G5.1", "bad.nc: refused; nothing was moved."}},
        {"z.nc", "G21 G90 F600\nG1 X10\nG1 Z-1\n", {"--axes", "1,2"}, 2, {},
         {"z.nc:3: the path moves along Z, but there is no Z axis"}},
        {"stepper.nc", "G21 G90 F600\nG1 X10\n", {"--modules", "step:1,servo:75"}, 2, {},
         {"X axis (address 1) is not a servo with path mode"}},
        {"coolant.nc", "G21 G90 F600\nM8\nG1 X10\n", {"--axes", "1,2", "--coolant", "3:0"}, 2,
         {}, {"--coolant: module 3 is not an I/O module"}},
        {"wired.nc", "G21 G90 F600\nM8\nG1 X10\nM9\n",
         {"--axes", "1,2", "--coolant", "3:0", "--modules", "servo:75,servo:75,io:1"}, 0,
         {"Runs: 1; the axes stop 0 times between them.", "vexo run would run "}, {}},
        {"empty.nc", "", {}, 0, {"empty.nc: no motion in the file."}, {}},
    };
    const std::string dir = vexo::test::MakeTempDir();
    for (const CommandCase& c : cases) {
        std::vector<std::string> args{"check", Write(dir, c.name, c.text), "--scale", "1000"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Names as the user gave them: run from the directory of the files.
        args[1] = c.name;
        std::vector<std::string> sh{"-c", "cd '" + dir + "' && exec \"$0\" \"$@\"", kVexo};
        sh.insert(sh.end(), args.begin(), args.end());
        const ChildResult res = RunChild("/bin/sh", sh, 60000);
        EXPECT_EQ(res.exitCode, c.exit) << c.name << "\n" << res.out << res.err;
        for (const std::string& l : c.out)
            EXPECT_NE(res.out.find(l), std::string::npos) << c.name << ": " << l << "\n" << res.out;
        for (const std::string& l : c.err)
            EXPECT_NE(res.err.find(l), std::string::npos) << c.name << ": " << l << "\n" << res.err;
        if (c.exit != 0) {
            EXPECT_EQ(res.out.find("would run"), std::string::npos) << c.name;
        }
    }
}

// The estimated time of a path the planner's queue holds whole (timed by the planner), and
// of the same path in more segments than the queue holds (timed along its ramps), agree.
TEST(VexoCheck, LongPathsAreTimedInPiecesWithoutFalseStops) {
    const std::string dir = vexo::test::MakeTempDir();
    std::string many = "G21 G90 F600\n";
    for (int k = 1; k <= 3000; ++k) many += "G1 X" + std::to_string(k / 10.0) + "\n";
    const auto seconds = [&](const std::string& name, const std::string& text) {
        const ChildResult r = RunChild(kVexo, {"check", Write(dir, name, text), "--scale", "1000",
                                               "--accel", "10"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string head = "Estimated time: ";
        const size_t at = r.out.find(head);
        return at == std::string::npos ? -1.0 : std::strtod(r.out.c_str() + at + head.size(), nullptr);
    };
    const double one = seconds("one.nc", "G21 G90 F600\nG1 X300\n");
    const double pieces = seconds("many.nc", many);
    // 300 mm at 10 mm/s, plus speeding up and braking at 6 mm/s^2 (a stop more would add 1.7 s).
    EXPECT_GT(one, 30.5);
    EXPECT_LT(one, 32.0);
    EXPECT_NEAR(pieces, one, 0.3);
}

TEST(VexoCheck, PlotMarksTheStops) {
    const std::string dir = vexo::test::MakeTempDir();
    const std::string svg = dir + "/z.svg";
    const ChildResult r = RunChild(kVexo, {"check", Write(dir, "z.nc", Zigzag(5, "G61")),
                                           "--scale", "1000", "--plot", svg});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string text = vexo::test::ReadFile(svg);
    size_t stops = 0;
    for (size_t at = text.find("<circle class=\"stop\""); at != std::string::npos;
         at = text.find("<circle class=\"stop\"", at + 1))
        ++stops;
    EXPECT_EQ(stops, 5u);
    EXPECT_NE(text.find("<title>line 2: exact stop (G61)</title>"), std::string::npos);
    EXPECT_EQ(text.find("executed"), std::string::npos);  // nothing ran
}

}  // namespace
