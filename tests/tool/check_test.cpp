// vexo check: the report built from a prepared program (stops and slowed corners grouped by
// reason, the extent of arcs and its frames, the time from the points), and the command end
// to end on small files: exit codes, the refusals run would give, and the lines a user
// decides by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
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
    int64_t points = 0;
};

// The generator's speeds, as a stand-in: a turn of t radians passed at 2/t mm/s, a blend
// arc of radius r at 10 r mm/s.
Fixture Prepare(const std::string& text, double tolerance = 0.01) {
    Fixture f;
    const GcodeResult parsed = ParseGcode(text);
    EXPECT_TRUE(parsed.errors.empty()) << parsed.errors.front().message;
    f.program = parsed.program;
    PrepareConfig config;
    config.tolerance = tolerance;
    config.joinSpeed = [](const Point3& a, const Point3& b, double, double) {
        const double t = std::acos(std::clamp(Dot(a, b), -1.0, 1.0));
        return t > 0.0 ? 2.0 / t : INFINITY;
    };
    config.arcSpeed = [](double r, const Point3&) { return 10.0 * r; };
    f.prepared = PreparePath(f.program, config);
    EXPECT_FALSE(f.prepared.error) << f.prepared.error->message;
    return f;
}

CheckSummary Summarize(const Fixture& f) {
    CheckInput in;
    in.program = &f.program;
    in.prepared = &f.prepared;
    in.points = f.points;
    in.tick = 0.016384;
    return SummarizeCheck(in);
}

// Sharp corners of a zigzag become stops; many of them show as one line per reason.
std::string Zigzag(int corners, const char* mode) {
    std::string text = std::string("G21 G90 ") + mode + " F600\n";
    for (int k = 1; k <= corners + 1; ++k)
        text += "G1 X" + std::to_string(k) + " Y" + std::to_string((k % 2) * 5) + "\n";
    return text;
}

TEST(CheckReport, ManyStopsAreGroupedAndFewAreListed) {
    Fixture many = Prepare(Zigzag(40, "G61"));
    const CheckSummary s = Summarize(many);
    ASSERT_EQ(s.stops.size(), 1u);
    EXPECT_EQ(s.stops[0].why, JoinWhy::ExactStop);
    EXPECT_EQ(s.stops[0].count, 40u);
    EXPECT_EQ(s.neededStops, 40u);
    EXPECT_EQ(s.stops[0].firstLine, 2);
    const std::string text = CheckReportText("z.nc", s);
    EXPECT_NE(text.find("Stops: 40 (40 the file needs: reversals, exact stops, actions):\n"
                        "  exact stop (G61): 40 stops, first at line 2\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("z.nc:3: exact stop"), std::string::npos) << text;

    Fixture few = Prepare(Zigzag(3, "G61"));
    const std::string listed = CheckReportText("z.nc", Summarize(few));
    for (const char* l : {"  z.nc:2: exact stop (G61)\n", "  z.nc:3: exact stop (G61)\n",
                          "  z.nc:4: exact stop (G61)\n"})
        EXPECT_NE(listed.find(l), std::string::npos) << listed;
}

TEST(CheckReport, SlowedCornersShowTheSlowestAndTheCount) {
    // Facets turning 2, 3, ... 6 degrees at 3000 mm/min, without tolerance to blend: each
    // join passed at what the stand-in gives its turn (2 degrees: faster than the feed), the
    // sharpest the slowest.
    std::string text = "G21 G90 F3000\nG1 X0 Y0\n";
    double x = 0.0, y = 0.0, heading = 0.0;
    for (int k = 1; k <= 6; ++k) {
        heading += k * std::numbers::pi / 180;
        x += 5 * std::cos(heading);
        y += 5 * std::sin(heading);
        char buf[96];
        std::snprintf(buf, sizeof buf, "G1 X%.6f Y%.6f\n", x, y);
        text += buf;
    }
    const Fixture f = Prepare(text, 0.0);
    const CheckSummary s = Summarize(f);
    EXPECT_TRUE(s.stops.empty());
    ASSERT_EQ(s.slowed.size(), 1u);
    EXPECT_EQ(s.slowed[0].count, 4u);
    EXPECT_EQ(s.slowed[0].lowestLine, 7);  // the join of 6 degrees
    EXPECT_NEAR(s.slowed[0].lowest, 2.0 / (6 * std::numbers::pi / 180), 1e-3);
    EXPECT_NEAR(s.slowed[0].askedAtLowest, 50.0, 1e-9);
    const std::string report = CheckReportText("a.nc", s);
    EXPECT_NE(report.find("Corners slowed by the generator: 4, 3.0 to 6.0 degrees; the slowest "
                          "1146 mm/min (asked 3000 mm/min) at line 7."),
              std::string::npos)
        << report;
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

// On a homed machine with G54 at (100, 50, -30): the extent in the file's work coordinates
// of each system it moves in, and in machine coordinates against the travel, each labelled.
// The check itself tallies the elements (the first pass gave the moves' extent); a summary
// of the program tallies the moves: both give the same words.
TEST(CheckReport, ExtentInTheFilesWorkCoordinatesAndTheMachinesAgainstTheTravel) {
    struct Case {
        const char* name;
        const char* text;
        bool perSystem;  // the work extents come from the moves or elements of each system
        std::vector<std::string> lines;
    } cases[] = {
        {"one system", "G21 G90 G61 F600\nG1 X20\nG1 Y10\n", false,
         {"Extent in work coordinates (G54): X 0.000 to 20.000 mm (20.000), Y 0.000 to 10.000 "
          "mm (10.000), Z stays at 0.000.\n",
          "Extent in machine coordinates: X 100.000 to 120.000 mm (20.000) of the travel 0 to "
          "400, Y 50.000 to 60.000 mm (10.000) of the travel 0 to 300, Z stays at -30.000 of the "
          "travel -100 to 0.\n"}},
        {"a second system",
         "G21 G90 G61 F600\nG1 X20\nG10 L2 P2 X200 Y50 Z-30\nG55 G1 X5\nG1 Y5\n", true,
         {"Extent in work coordinates (G54): X 0.000 to 20.000 mm (20.000), Y stays at 0.000, Z "
          "stays at 0.000.\n",
          "Extent in work coordinates (G55): X -80.000 to 5.000 mm (85.000), Y 0.000 to 5.000 mm "
          "(5.000), Z stays at 0.000.\n",
          "Extent in machine coordinates: X 100.000 to 205.000 mm (105.000) of the travel 0 to "
          "400, "}},
    };
    GcodeOptions o;
    o.coords.homed = true;
    o.coords.origins[0] = {100, 50, -30};
    o.coords.travel = {std::array<double, 2>{0, 400}, std::array<double, 2>{0, 300},
                       std::array<double, 2>{-100, 0}};
    o.start = {100, 50, -30};
    for (const Case& c : cases) {
        Fixture f;
        const GcodeResult parsed = ParseGcode(c.text, o);
        ASSERT_TRUE(parsed.errors.empty()) << c.name << ": " << parsed.errors[0].message;
        f.program = parsed.program;
        PrepareConfig config;
        config.joinSpeed = [](const Point3&, const Point3&, double, double) { return 0.0; };
        config.arcSpeed = [](double, const Point3&) { return 1.0; };
        f.prepared = PreparePath(f.program, config);
        ASSERT_FALSE(f.prepared.error) << c.name;
        CheckInput in;
        in.program = &f.program;
        in.prepared = &f.prepared;
        in.tick = 0.016384;
        in.machine = MachineFrameOf(o.coords);
        const std::string fromMoves = CheckReportText("p.nc", SummarizeCheck(in));

        CheckTally elements(o.start, MachineFrameOf(o.coords));
        for (const PathSegment& e : f.prepared.elements) elements.Add(e);
        const std::string fromElements = CheckReportText("p.nc", elements.Finish(0, 0, 0, 0, 0.01));
        for (const std::string& l : c.lines) {
            EXPECT_NE(fromMoves.find(l), std::string::npos) << c.name << ": " << l << fromMoves;
            // The machine's extent comes from the first pass, and with it the extent of a
            // file in one system: not here.
            if (c.perSystem && l.rfind("Extent in work", 0) == 0) {
                EXPECT_NE(fromElements.find(l), std::string::npos) << c.name << ": " << l
                                                                  << fromElements;
            }
        }
    }
    // Not homed: the file's coordinates alone, and no machine line.
    Fixture plain = Prepare("G21 G90 F600\nG1 X20\n");
    const std::string text = CheckReportText("p.nc", Summarize(plain));
    EXPECT_NE(text.find("Extent in the file's coordinates (G54): X 0.000 to 20.000 mm"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("machine coordinates"), std::string::npos) << text;
}

TEST(CheckReport, TimeIsThePointsAtTheTick) {
    Fixture f = Prepare("G21 G90 F600\nG1 X10\nG4 P1.5\nG1 X20\nG4 P0.5\n");
    f.points = 300;
    const CheckSummary s = Summarize(f);
    EXPECT_EQ(s.dwells, 2u);
    EXPECT_DOUBLE_EQ(s.dwellSeconds, 2.0);
    EXPECT_DOUBLE_EQ(s.seconds, 300 * 0.016384);
    EXPECT_DOUBLE_EQ(s.cruise, 2.0);  // 20 mm at 10 mm/s
    EXPECT_NE(CheckReportText("d.nc", s)
                  .find("Estimated time: 4.9 s (300 points of 16.384 ms, dwells included; at the "
                        "feeds without speeding up or braking 2.0 s)."),
              std::string::npos)
        << CheckReportText("d.nc", s);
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
          "Elements: 7; corners blended: 3",
          "Stops: 0 (0 the file needs: reversals, exact stops, actions).",
          "Largest deviation from the programmed path: 0.0050 mm, at line 2; the drawn chords "
          "add up to 0.0050 mm.",
          "Extent in the file's coordinates (G54): X 0.000 to 20.000 mm (20.000), Y 0.000 to "
          "20.000 mm (20.000), Z stays at 0.000.",
          "vexo run would run "},
         {}},
        {"dwell.nc", "G21 G90 F600\nG1 X10\nG4 P2\nG1 X20\nM0\nG1 X30\nM5\n", {}, 0,
         {"  dwell.nc:3: dwell of 2.000 s", "  dwell.nc:5: program stop", "Dwells: 1, 2.0 s in all.",
          "Pauses: 1", "dwells included;", "; pauses not counted).",
          "dwell.nc:7: M5: no spindle output"},
         {}},
        {"circle.nc", "G21 G90 F600\nG0 X10\nG2 X10 Y0 I-10 J0\n", {}, 0,
         {"(1 line, 1 arc; 1 of them rapid (G0))",
          "Extent in the file's coordinates (G54): X -10.000 to 10.000 mm (20.000), Y -10.000 to "
          "10.000 mm (20.000)"},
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
         {"Stops: 0 (0 the file needs", "vexo run would run "}, {}},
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

// A line, and the same line in more pieces than the generator queues at once, take the same
// time: collinear joins cost nothing.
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
    // 300 mm at 10 mm/s, plus speeding up and braking (a stop more would add a second).
    EXPECT_GT(one, 30.5);
    EXPECT_LT(one, 32.0);
    EXPECT_GT(pieces, 30.5);
    EXPECT_LE(pieces, one + 0.05);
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
