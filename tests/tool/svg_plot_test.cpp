// The SVG picture of a path: both series drawn inside their panel, the views the path
// needs, axes named in millimetres, text escaped, and write failures reported; the motion
// plot's marks, its speed and acceleration panels, and thinning of long paths for drawing;
// the plot a run draws as it goes, bounded whatever its length.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "toolpath/gcode.h"
#include "toolpath/prepare.h"
#include "report/svg_plot.h"
#include "report/trace.h"

using vexo::tool::PlotOptions;
using vexo::tool::PlotSeries;
using vexo::tool::Point3;
using vexo::tool::RenderSvgPlot;

namespace {

std::vector<PlotSeries> TwoSeries(double z) {
    std::vector<Point3> planned, executed;
    for (int k = 0; k <= 40; ++k) {
        const double t = k * 0.05 * 3.14159;
        planned.push_back({10 * std::cos(t), 10 * std::sin(t), z * k / 40});
        executed.push_back({10 * std::cos(t) + 0.01, 10 * std::sin(t), z * k / 40});
    }
    return {{"planned", "planned path", "blue", false, planned},
            {"executed", "executed", "red", true, executed}};
}

// The value of attribute `attr` of every element that starts with `head`, in order
// (plain searching: a regular expression runs out of stack on 100,000 points).
std::vector<std::string> Attributes(const std::string& svg, const std::string& head,
                                    const std::string& attr) {
    std::vector<std::string> out;
    for (size_t at = svg.find(head); at != std::string::npos; at = svg.find(head, at + 1)) {
        const size_t end = svg.find('>', at);
        const size_t a = svg.find(" " + attr + "=\"", at);
        if (a == std::string::npos || a > end) continue;
        const size_t from = a + attr.size() + 3;
        out.push_back(svg.substr(from, svg.find('"', from) - from));
    }
    return out;
}

// Pairs of numbers "x,y" in a text, in order.
std::vector<std::pair<double, double>> Pairs(const std::string& text) {
    std::vector<std::pair<double, double>> pts;
    const char* p = text.c_str();
    while (*p != '\0') {
        while (*p != '\0' && *p != '-' && *p != '.' && (*p < '0' || *p > '9')) ++p;
        if (*p == '\0') break;
        char* end = nullptr;
        const double x = std::strtod(p, &end);
        if (*end != ',') {
            p = end;
            continue;
        }
        const double y = std::strtod(end + 1, &end);
        pts.emplace_back(x, y);
        p = end;
    }
    return pts;
}

// The points attribute of the polylines of one class, as pairs of numbers.
std::vector<std::pair<double, double>> PointsOf(const std::string& svg, const std::string& cls) {
    std::vector<std::pair<double, double>> pts;
    for (const std::string& p : Attributes(svg, "<polyline class=\"" + cls + "\"", "points")) {
        const auto more = Pairs(p);
        pts.insert(pts.end(), more.begin(), more.end());
    }
    return pts;
}

TEST(SvgPlot, FlatPathHasOneViewWithBothSeriesInsideIt) {
    const std::string svg = RenderSvgPlot(TwoSeries(0.0), PlotOptions{"demo", "mm"});
    EXPECT_NE(svg.find("X-Y view"), std::string::npos);
    EXPECT_EQ(svg.find("X-Z view"), std::string::npos);
    EXPECT_NE(svg.find(">X (mm)<"), std::string::npos);
    EXPECT_NE(svg.find(">Y (mm)<"), std::string::npos);
    for (const char* cls : {"planned", "executed"}) {
        const auto pts = PointsOf(svg, cls);
        ASSERT_EQ(pts.size(), 41u) << cls;
        // The panel's frame: 600 wide from x = 70, from y = 100 down.
        for (const auto& [x, y] : pts) {
            EXPECT_GE(x, 70.0);
            EXPECT_LE(x, 670.0);
            EXPECT_GE(y, 100.0);
        }
    }
    // A circle stays round: the same scale on both axes.
    const auto pts = PointsOf(svg, "planned");
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const auto& [x, y] : pts) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    EXPECT_NEAR(maxX - minX, maxY - minY, 2.0);
}

TEST(SvgPlot, PathMovingInZGetsAFrontView) {
    const std::string svg = RenderSvgPlot(TwoSeries(-5.0), PlotOptions{"demo", "mm"});
    EXPECT_NE(svg.find("X-Z view"), std::string::npos);
    EXPECT_NE(svg.find(">Z (mm)<"), std::string::npos);
    EXPECT_EQ(PointsOf(svg, "planned").size(), 82u);  // in both views
}

TEST(SvgPlot, TextIsEscapedAndBadPointsAreLeftOut) {
    auto series = TwoSeries(0.0);
    series[1].points.push_back({std::numeric_limits<double>::quiet_NaN(), 1, 0});
    series[1].label = "a<b & \"c\"";
    const std::string svg = RenderSvgPlot(series, PlotOptions{"<part>&\x01", "mm"});
    EXPECT_NE(svg.find("&lt;part&gt;&amp;<"), std::string::npos);
    EXPECT_NE(svg.find("a&lt;b &amp; &quot;c&quot;"), std::string::npos);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(PointsOf(svg, "executed").size(), 41u);
}

TEST(SvgPlot, EmptyPathSaysSo) {
    const std::string svg = RenderSvgPlot({{"planned", "planned", "blue", false, {}}}, {});
    EXPECT_NE(svg.find("no path to draw"), std::string::npos);
    EXPECT_EQ(svg.find("<polyline"), std::string::npos);
}

TEST(SvgPlot, WriteFailureGivesTheReason) {
    std::string error;
    EXPECT_FALSE(vexo::tool::WriteTextFile("/nonexistent-dir/x.svg", "<svg/>", error));
    EXPECT_NE(error.find("/nonexistent-dir/x.svg"), std::string::npos);
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

using vexo::tool::MotionPlot;
using vexo::tool::PlotMark;
using vexo::tool::SpeedSample;

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(MotionPlot, MarksShowStopsAndSlowedMovesWithTheirReasons) {
    MotionPlot plot;
    plot.title = "marks";
    plot.planned = {{0, 0, 0}, {50, 0, 0}, {50, 50, 0}};
    plot.marks = {{PlotMark::Kind::Stop, {50, 0, 0}, 3, "corner of 90.0 degrees"},
                  // the same place again: drawn once
                  {PlotMark::Kind::Stop, {50, 0.001, 0}, 3, "corner of 90.0 degrees"},
                  {PlotMark::Kind::Slowed, {25, 0, 0}, 2, "arc of radius <1 mm"}};
    const std::string svg = RenderMotionPlot(plot);
    EXPECT_EQ(Occurrences(svg, "<circle class=\"stop\""), 1u);
    EXPECT_EQ(Occurrences(svg, "<polygon class=\"slowed\""), 1u);
    EXPECT_NE(svg.find("<title>line 3: corner of 90.0 degrees</title>"), std::string::npos);
    EXPECT_NE(svg.find("<title>line 2: arc of radius &lt;1 mm</title>"), std::string::npos);
    EXPECT_NE(svg.find(">stop</text>"), std::string::npos);
    EXPECT_NE(svg.find(">slower than asked</text>"), std::string::npos);
    EXPECT_EQ(svg.find("path speed"), std::string::npos);  // no points taken: no time panels
}

// Stand-ins for the generator's speeds: every turn passed at 5 mm/s, no blend faster.
vexo::tool::PrepareConfig StandInConfig() {
    vexo::tool::PrepareConfig config;
    config.joinSpeed = [](const vexo::tool::Point3&, const vexo::tool::Point3&, double, double) {
        return 5.0;
    };
    config.arcSpeed = [](double, const vexo::tool::Point3&) { return 1.0; };
    return config;
}

TEST(MotionPlot, MarksComeFromThePreparedStopsAndSlowedCorners) {
    using namespace vexo::tool;
    // Two exact stops, then a corner the generator slows.
    const GcodeResult parsed =
        ParseGcode("G21 G90 G61 F3000\nG1 X10\nG1 Y10\nG64\nG1 X20\nG1 X30 Y11\n");
    ASSERT_TRUE(parsed.errors.empty());
    const Prepared prepared = PreparePath(parsed.program, StandInConfig());
    ASSERT_FALSE(prepared.error);
    std::vector<PlotMark> stops, slowed;
    for (const PlotMark& m : PlotMarks(parsed.program, prepared))
        (m.kind == PlotMark::Kind::Stop ? stops : slowed).push_back(m);
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].line, 2);
    EXPECT_NEAR(stops[0].at.x, 10.0, 1e-9);
    EXPECT_EQ(stops[0].why, "exact stop (G61)");
    EXPECT_EQ(stops[1].line, 3);
    EXPECT_NEAR(stops[1].at.y, 10.0, 1e-9);
    ASSERT_EQ(slowed.size(), 1u);
    EXPECT_EQ(slowed[0].line, 5);
    EXPECT_NEAR(slowed[0].at.x, 20.0, 1e-9);
    EXPECT_NE(slowed[0].why.find("passed at 300 mm/min (asked 3000 mm/min)"), std::string::npos)
        << slowed[0].why;
}

TEST(MotionPlot, SpeedAndAccelerationFromThePointsTaken) {
    using namespace vexo::tool;
    const GcodeResult parsed = ParseGcode("G21 G90 F600\nG1 X10\nG4 P2\nG1 Y5 F300\n");
    ASSERT_TRUE(parsed.errors.empty());
    const Prepared prepared = PreparePath(parsed.program, StandInConfig());
    // Points every 1/64 s: X at 10 mm/s from rest, a dwell of 2 s, then Y at 5 mm/s.
    const double T = 1.0 / 64;
    std::vector<TraceRow> rows;
    double t = 0.0;
    for (int k = 0; k <= 64; ++k, t += T) rows.push_back({t, 2, {10.0 * k * T, 0, 0}});
    t += 2.0;
    for (int k = 1; k <= 64; ++k, t += T) rows.push_back({t, 4, {10.0, 5.0 * k * T, 0}});
    const std::vector<SpeedSample> s = SpeedSamples(rows, parsed.program, prepared, 50.0);
    ASSERT_EQ(s.size(), rows.size());
    EXPECT_NEAR(s[10].speed, 10.0, 1e-9);
    EXPECT_NEAR(s[10].asked, 5.0, 1e-9);          // 600 mm/min at 50 percent
    EXPECT_NEAR(s[1].accel[0], 10.0 / T, 1e-6);   // from rest in one point
    EXPECT_NEAR(s[10].accel[0], 0.0, 1e-6);
    EXPECT_TRUE(s[65].resting);                   // after the dwell
    EXPECT_EQ(s[65].speed, 0.0);
    EXPECT_NEAR(s[70].speed, 5.0, 1e-9);
    EXPECT_NEAR(s[70].asked, 2.5, 1e-9);
    EXPECT_NEAR(s[66].accel[1], 5.0 / T, 1e-6);

    MotionPlot plot;
    plot.planned = {{0, 0, 0}, {10, 0, 0}, {10, 5, 0}};
    plot.speed = s;
    plot.accelLimit = 200.0;
    const std::string svg = RenderMotionPlot(plot);
    for (const char* part : {"id=\"panel-path speed\"", "id=\"panel-axis acceleration\"",
                             "class=\"speed\"", "class=\"asked\"", "class=\"accel-x\"",
                             "class=\"accel-y\"", "class=\"accel-limit\"", ">time (s)<"})
        EXPECT_NE(svg.find(part), std::string::npos) << part;
    EXPECT_EQ(svg.find("class=\"accel-z\""), std::string::npos);  // Z never moved
    // The dwell breaks the speed curve: it starts afresh after it.
    const auto speed = Attributes(svg, "<path class=\"speed\"", "d");
    ASSERT_EQ(speed.size(), 1u);
    EXPECT_EQ(Occurrences(speed[0], "M"), 2u);
}

TEST(MotionPlot, LongPathsAreThinnedForDrawingWithTheirExtremesKept) {
    MotionPlot plot;
    plot.title = "spiral";
    const int n = 100000;
    for (int k = 0; k < n; ++k) {
        const double a = k * 0.01, r = 5.0 + 45.0 * k / n;
        plot.planned.push_back({r * std::cos(a), r * std::sin(a), 0.0});
        SpeedSample s;
        s.time = k / 61.0;
        s.speed = k == n / 2 ? 99.0 : 10.0 + std::sin(a);  // one spike
        s.asked = 12.0;
        plot.speed.push_back(s);
    }
    const std::string svg = RenderMotionPlot(plot);
    EXPECT_LT(svg.size(), 600000u);
    EXPECT_EQ(plot.planned.size(), static_cast<size_t>(n));
    EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
    // Thinned, yet reaching the data's extremes on every side: the frame pads the data's
    // range by a twentieth on each side, so they lie 1/22 of the frame in from its edges.
    const auto thin = PointsOf(svg, "planned");
    EXPECT_LT(thin.size(), static_cast<size_t>(n) / 4);
    const auto heights = Attributes(svg, "<rect x=\"70.00\" y=\"100.00\"", "height");
    ASSERT_EQ(heights.size(), 1u);
    const double h = std::stod(heights[0]);
    std::array<double, 4> box{1e9, -1e9, 1e9, -1e9};
    for (const auto& [x, y] : thin) {
        box[0] = std::min(box[0], x), box[1] = std::max(box[1], x);
        box[2] = std::min(box[2], y), box[3] = std::max(box[3], y);
    }
    const std::array<double, 4> want{70 + 600.0 / 22, 70 + 600.0 * 21 / 22, 100 + h / 22,
                                     100 + h * 21 / 22};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(box[i], want[i], 0.3) << i;
    // The speed spike survives the thinning of the time panel: its curve reaches higher
    // (a smaller y) than the feed asked.
    const auto speed = Attributes(svg, "<path class=\"speed\"", "d");
    ASSERT_EQ(speed.size(), 1u);
    double top = 1e9;
    for (const auto& [x, y] : Pairs(speed[0])) top = std::min(top, y);
    const size_t rect = svg.find("<rect ", svg.find("id=\"panel-path speed\""));
    ASSERT_NE(rect, std::string::npos);
    double rx = 0.0, panelTop = 0.0;
    ASSERT_EQ(std::sscanf(svg.c_str() + rect, "<rect x=\"%lf\" y=\"%lf\"", &rx, &panelTop), 2);
    EXPECT_LT(top, panelTop + 12.0);  // the highest value sits at the top of the frame
}

// A run's plot from what came so far: the planned elements, a stop and the executed rows,
// framed on the path's extent (the executed path cut short where the run stopped), with the
// time panels and the front view when the path moves in Z.
TEST(RunPlot, DrawsWhatCameWithinTheFrameOfThePathsExtent) {
    using namespace vexo::tool;
    RunPlot plot("part.nc", "executed here", {0, 0, -2}, {40, 20, 0}, 500.0);
    PathSegment a, b;
    a.end = {40, 0, 0};
    b.start = a.end;
    b.end = {40, 20, -2};
    plot.AddPlanned(a);
    plot.AddPlanned(b);
    Decision stop;
    stop.why = JoinWhy::ExactStop;
    stop.line = 2;
    stop.at = a.end;
    plot.AddDecision(stop);
    for (int k = 0; k <= 100; ++k)
        plot.AddExecuted({k / 61.0, 2, {0.3 * k, 0, 0}, 20.0});  // stopped at x = 30
    const std::string svg = plot.Render();
    for (const char* part : {"X-Y view", "X-Z view", ">executed here<", "<circle class=\"stop\"",
                             "id=\"panel-path speed\"", "class=\"accel-limit\"", ">part.nc<"})
        EXPECT_NE(svg.find(part), std::string::npos) << part;
    const auto planned = PointsOf(svg, "planned");
    const auto executed = PointsOf(svg, "executed");
    ASSERT_EQ(planned.size(), 6u);  // three corners in each view
    ASSERT_GE(executed.size(), 4u);
    // X-Y view: the planned path spans the frame's width within its padding, the executed
    // one ends three quarters of the way along the first line.
    const double left = 70 + 600.0 / 22, right = 70 + 600.0 * 21 / 22;
    EXPECT_NEAR(planned[0].first, left, 0.01);
    EXPECT_NEAR(planned[1].first, right, 0.01);
    EXPECT_NEAR(executed[executed.size() / 2 - 1].first, left + 0.75 * (right - left), 0.01);
    EXPECT_NEAR(executed[executed.size() / 2 - 1].second, planned[0].second, 0.01);

    const std::string empty = RunPlot("none", "executed", {}, {}, 0.0).Render();
    EXPECT_NE(empty.find("no path to draw"), std::string::npos);
    EXPECT_EQ(empty.find("<polyline"), std::string::npos);
}

// Points closer than a fraction of a pixel to the last one drawn are let go; a run of any
// length stays within a bound (here a million points scribbling over the frame, which
// would be two and a half million at a quarter pixel each), and the line still ends where
// the path does.
TEST(RunPlot, ThinsAsItGoesAndStaysBoundedWhateverTheLength) {
    using namespace vexo::tool;
    RunPlot fine("fine", "executed", {0, 0, 0}, {50, 50, 0}, 0.0);
    for (int k = 0; k <= 10000; ++k) fine.AddExecuted({k / 61.0, 1, {10 + k * 0.001, 10, 0}, 0});
    const auto pts = PointsOf(fine.Render(), "executed");
    const double pixels = 10.0 * 600.0 / 55.0;  // 10 mm in a frame of 55 mm (padded)
    EXPECT_GT(pts.size(), size_t(pixels / 0.25 * 0.9));
    EXPECT_LT(pts.size(), size_t(pixels / 0.25 * 1.1));
    for (size_t k = 1; k + 1 < pts.size(); ++k)
        EXPECT_GE(std::hypot(pts[k].first - pts[k - 1].first, pts[k].second - pts[k - 1].second),
                  0.24) << k;

    RunPlot scribble("long", "executed", {0, 0, 0}, {50, 50, 0}, 0.0);
    const int passes = 1000, per = 1000;
    Point3 last;
    for (int p = 0; p < passes; ++p)
        for (int k = 0; k < per; ++k) {
            const double x = 50.0 * (p % 2 == 0 ? k : per - 1 - k) / (per - 1);
            last = {x, 50.0 * p / (passes - 1), 0};
            scribble.AddExecuted({(p * per + k) / 61.0, 1, last, 10.0});
        }
    const std::string svg = scribble.Render();
    EXPECT_LT(svg.size(), 4000000u);
    const auto drawn = PointsOf(svg, "executed");
    EXPECT_LT(drawn.size(), 60000u);
    EXPECT_GT(drawn.size(), 10000u);
    const double h = 600.0;  // a square extent: the frame as tall as it is wide
    EXPECT_NEAR(drawn.back().first, 70 + 600.0 / 22, 0.01);  // the last pass ends at x = 0
    EXPECT_NEAR(drawn.back().second, 100 + h / 22, 0.01);
    const auto speed = Attributes(svg, "<path class=\"speed\"", "d");
    ASSERT_EQ(speed.size(), 1u);
    EXPECT_LT(speed[0].size(), 200000u);
}

// ---- The frame a plot is drawn in, and the rapids apart from the cuts.

// The reader's options on a machine homed or not with G54 at (100, 50, -30) and the travel
// X 0..400, Y 0..300, Z -100..0; homed, the axes stand at the work zero.
vexo::tool::GcodeOptions G54Options(bool homed) {
    using namespace vexo::tool;
    GcodeOptions o;
    o.coords.homed = homed;
    if (homed) {
        o.coords.origins[0] = {100, 50, -30};
        o.start = {100, 50, -30};
        o.coords.travel = {std::array<double, 2>{0, 400}, std::array<double, 2>{0, 300},
                           std::array<double, 2>{-100, 0}};
    }
    return o;
}

// The centre of the first work zero drawn in the X-Y view.
std::pair<double, double> FirstZero(const std::string& svg) {
    const size_t g = svg.find("<g class=\"work-zero\"");
    if (g == std::string::npos) return {-1, -1};
    const auto cx = Attributes(svg.substr(g), "<circle", "cx");
    const auto cy = Attributes(svg.substr(g), "<circle", "cy");
    return {std::stod(cx.at(0)), std::stod(cy.at(0))};
}

TEST(MotionPlot, RapidsAreDrawnApartFromCutsEachBrokenWhereTheOtherRuns) {
    using namespace vexo::tool;
    const GcodeResult r =
        ParseGcode("G21 G90\nG0 X10\nG1 X20 F600\nG1 Y10\nG0 X0 Y0\nG1 X5\n");
    ASSERT_TRUE(r.errors.empty());
    const PlannedLines lines = PlannedPoints(r.program);
    MotionPlot plot;
    plot.planned = lines.cuts;
    plot.rapids = lines.rapids;
    const std::string svg = RenderMotionPlot(plot);
    const auto rapids = Attributes(svg, "<polyline class=\"rapid\"", "points");
    const auto cuts = Attributes(svg, "<polyline class=\"planned\"", "points");
    ASSERT_EQ(rapids.size(), 2u);
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_EQ(Attributes(svg, "<polyline class=\"rapid\"", "stroke-dasharray").size(), 2u);
    EXPECT_TRUE(Attributes(svg, "<polyline class=\"planned\"", "stroke-dasharray").empty());
    EXPECT_NE(Attributes(svg, "<polyline class=\"rapid\"", "stroke")[0],
              Attributes(svg, "<polyline class=\"planned\"", "stroke")[0]);
    EXPECT_NE(svg.find(">rapid (G0)</text>"), std::string::npos);
    // Each line starts where the other ended: the path stays whole.
    EXPECT_EQ(Pairs(rapids[0]).back(), Pairs(cuts[0]).front());
    EXPECT_EQ(Pairs(cuts[0]).back(), Pairs(rapids[1]).front());
    EXPECT_EQ(Pairs(rapids[1]).back(), Pairs(cuts[1]).front());
    EXPECT_EQ(Pairs(cuts[0]).size(), 3u);  // X10 to X20, then up Y: one line, no break
    // A file without rapids has no legend entry for them.
    plot.rapids.clear();
    EXPECT_EQ(RenderMotionPlot(plot).find("rapid (G0)"), std::string::npos);
}

struct FrameCase {
    const char* name;
    const char* text;
    bool homed;
    std::vector<std::string> has;   // in the picture
    std::vector<std::string> hasNot;
    size_t zeros;                   // work zeros drawn in the X-Y view
};

// The line under the title names the coordinates; the zero of the work system is marked and
// the tick labels read 0 there; the travel is drawn on a homed machine.
TEST(MotionPlot, APlotNamesItsFrameMarksTheWorkZeroAndDrawsTheTravel) {
    using namespace vexo::tool;
    const FrameCase cases[] = {
        {"homed in G54", "G21 G90\nG0 X10 Y5\nG1 X30 F600\nG1 Y20\n", true,
         {">In work coordinates (G54): its zero is at machine X 100.000 Y 50.000 Z -30.000.<",
          ">work zero (G54)<", ">machine travel<", "<rect class=\"travel\"", ">G54</text>"},
         {"machine coordinates:"}, 1},
        {"homed, a second system", "G21 G90\nG1 X20 F600\nG10 L2 P2 X250\nG55 G1 X10\n", true,
         {">In machine coordinates: the file moves in G54, G55, whose zeros are marked.<",
          ">work zeros<", ">G55</text>", "<rect class=\"travel\""},
         {"In work coordinates"}, 2},
        {"not homed", "G21 G90\nG0 X10 Y5\nG1 X30 F600\n", false,
         {">In the file's coordinates (G54); the machine is not homed: its coordinates are not "
          "known.<",
          ">work zero (G54)<"},
         {"machine travel", "class=\"travel\""}, 1},
    };
    const std::string dir = vexo::test::MakeTempDir();
    for (const FrameCase& c : cases) {
        const GcodeOptions o = G54Options(c.homed);
        const GcodeResult r = ParseGcode(c.text, o);
        ASSERT_TRUE(r.errors.empty()) << c.name << ": " << r.errors[0].message;
        const Prepared prepared = PreparePath(r.program, StandInConfig());
        std::string error;
        ASSERT_TRUE(WriteMotionPlot(dir + "/p.svg", c.name, r.program, prepared, StandInConfig(),
                                    0.0, "", {}, error, MachineFrameOf(o.coords)))
            << error;
        const std::string svg = vexo::test::ReadFile(dir + "/p.svg");
        for (const std::string& part : c.has)
            EXPECT_NE(svg.find(part), std::string::npos) << c.name << ": " << part;
        for (const std::string& part : c.hasNot)
            EXPECT_EQ(svg.find(part), std::string::npos) << c.name << ": " << part;
        const size_t xy = svg.find("id=\"view-X-Y\""), xz = svg.find("id=\"view-X-Z\"");
        EXPECT_EQ(Occurrences(svg.substr(xy, xz - xy), "<g class=\"work-zero\""), c.zeros)
            << c.name;
        // The first zero's tick labels read 0 on both axes in its own frame.
        const auto [zx, zy] = FirstZero(svg);
        if (c.zeros == 1) {
            char want[64];
            std::snprintf(want, sizeof want, "<text x=\"%.2f\" y=", zx);
            const size_t at = svg.find(want, xy);
            ASSERT_NE(at, std::string::npos) << c.name << ": no tick at the zero " << want;
            EXPECT_EQ(svg.substr(svg.find('>', at) + 1, 2), "0<") << c.name;
            std::snprintf(want, sizeof want, "\" y=\"%.2f\" text-anchor=\"end\" class=\"tick\">0<",
                          zy + 4);
            EXPECT_NE(svg.find(want, xy), std::string::npos) << c.name << ": " << want;
        }
        // The travel's rectangle holds the whole path.
        if (c.homed) {
            const double tx = std::stod(Attributes(svg, "<rect class=\"travel\"", "x")[0]);
            const double tw = std::stod(Attributes(svg, "<rect class=\"travel\"", "width")[0]);
            for (const auto& [x, y] : PointsOf(svg.substr(xy, xz - xy), "planned")) {
                EXPECT_GE(x, tx) << c.name;
                EXPECT_LE(x, tx + tw) << c.name;
            }
        }
    }
}

// A run's plot takes the rapids and the frame from the elements as they come; its header
// grows for the line on the frame and the views move down below it.
TEST(RunPlot, DrawsRapidsApartAndNamesTheFrameOfItsElements) {
    using namespace vexo::tool;
    MachineFrame machine;
    machine.homed = true;
    machine.start.offset = {100, 50, -30};
    machine.travel = {std::array<double, 2>{0, 400}, std::array<double, 2>{0, 300},
                      std::array<double, 2>{-100, 0}};
    RunPlot plot("part.nc", "executed", {100, 50, -30}, {140, 70, -30}, 0.0, machine);
    PathSegment rapid, cut;
    rapid.rapid = true;
    rapid.start = {100, 50, -30};
    rapid.end = {120, 50, -30};
    rapid.frame = machine.start;
    cut.start = rapid.end;
    cut.end = {140, 70, -30};
    cut.frame = machine.start;
    plot.AddPlanned(rapid);
    plot.AddPlanned(cut);
    const std::string svg = plot.Render();
    for (const char* part :
         {"<polyline class=\"rapid\"", "<polyline class=\"planned\"", ">rapid (G0)<",
          ">In work coordinates (G54): its zero is at machine X 100.000 Y 50.000 Z -30.000.<",
          "<rect class=\"travel\"", "<g class=\"work-zero\"", "<g transform=\"translate(0 "})
        EXPECT_NE(svg.find(part), std::string::npos) << part;
    // The zero sits where the rapid starts.
    const auto rapidPts = PointsOf(svg, "rapid");
    ASSERT_FALSE(rapidPts.empty());
    EXPECT_EQ(FirstZero(svg), rapidPts.front());

    // Elements in a second frame turn the picture to machine coordinates.
    PathSegment other = cut;
    other.start = cut.end;
    other.end = {150, 70, -30};
    other.frame.system = 1;
    other.frame.offset = {130, 60, -30};
    plot.AddPlanned(other);
    const std::string mixed = plot.Render();
    EXPECT_NE(mixed.find(">In machine coordinates: the file moves in G54, G55, whose zeros are "
                         "marked.<"),
              std::string::npos);
    EXPECT_EQ(Occurrences(mixed, "<g class=\"work-zero\""), 2u);
}

}  // namespace
