// The trace rows: points placed in the file's coordinates, matched to the segments they lie
// on across runs, gaps in time, absent axes, made as the points and elements come; and the
// CSV they are written as, as they come, in the file's work coordinates with the machine's
// beside them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <locale>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "child_process.h"
#include "report/trace.h"

namespace vexo::tool {
namespace {

constexpr double kTick = 32.0 / 1953.125;  // 61 points per second

PathSegment Line(Point3 a, Point3 b, int line) {
    PathSegment s;
    s.start = a;
    s.end = b;
    s.length = Distance(a, b);
    s.line = line;
    return s;
}

// An arc in the XY plane about c from a, counter-clockwise for sweep > 0.
PathSegment Arc(Point3 a, Point3 c, double sweep, int line) {
    PathSegment s;
    s.type = MoveType::Arc;
    s.start = a;
    s.center = c;
    s.normal = sweep > 0 ? Point3{0, 0, 1} : Point3{0, 0, -1};
    const double r = Distance(a, c);
    const double a0 = std::atan2(a.y - c.y, a.x - c.x);
    s.end = {c.x + r * std::cos(a0 + sweep), c.y + r * std::sin(a0 + sweep), a.z};
    s.length = r * std::fabs(sweep);
    s.line = line;
    return s;
}

// Pieces of path the walk runs from rest to rest; the trace sees their elements in one row.
using PathRun = std::vector<PathSegment>;
PathRun MakeRun(std::vector<PathSegment> segments) { return segments; }
std::vector<PathSegment> Elements(const std::vector<PathRun>& runs) {
    std::vector<PathSegment> out;
    for (const PathRun& r : runs) out.insert(out.end(), r.begin(), r.end());
    return out;
}

// The path of `runs` walked at `step` mm per point, one point per tick, with `pause`
// seconds between runs; each sample with the line of the segment it was taken on.
struct Sample {
    double time;
    Point3 at;
    int line;
};
std::vector<Sample> Walk(const std::vector<PathRun>& runs, double step, double pause = 0.0) {
    std::vector<Sample> out;
    double time = 0.0;
    for (const PathRun& run : runs) {
        double carry = step;  // distance to the next point from the segment start
        for (const PathSegment& s : run) {
            const ArcShape arc = MakeArcShape(s.start, s.end, s.center, s.normal);
            const double length = s.type == MoveType::Arc ? arc.Length() : Distance(s.start, s.end);
            for (; carry < length; carry += step) {
                const double f = carry / length;
                const Point3 p = s.type == MoveType::Arc ? arc.At(f * arc.sweep)
                                                         : s.start + (s.end - s.start) * f;
                out.push_back({time, p, s.line});
                time += kTick;
            }
            carry -= length;
        }
        out.push_back({time, run.back().end, run.back().line});  // at rest
        time += kTick + pause;
    }
    return out;
}

// The axes as the generator puts the file on them: anchored at `anchor` counts for the
// file's start point, each coordinate rounded to the nearest count from there.
std::array<TraceAxis, 3> Axes(const std::vector<Sample>& samples, Point3 start, double scale,
                              std::array<bool, 3> present = {true, true, true}) {
    std::array<TraceAxis, 3> axes;
    const std::array<int32_t, 3> anchor{1000, -250, 7};
    for (size_t i = 0; i < 3; ++i) {
        TraceAxis& a = axes[i];
        a.present = present[i];
        a.anchor = anchor[i];
        a.anchorMm = Coord(start, int(i));
        a.scale = scale;
        if (!a.present) continue;
        for (const Sample& s : samples)
            a.points.push_back(
                {s.time, anchor[i] + int32_t(std::llround((Coord(s.at, int(i)) - a.anchorMm) * scale))});
    }
    return axes;
}

// Rows must match the samples one to one, in the file's coordinates within the counts'
// quantisation; a sample within a count on each axis of a join may carry either neighbour's
// line.
void ExpectRows(const std::vector<TraceRow>& rows, const std::vector<Sample>& samples, double scale,
                const std::vector<PathRun>& runs) {
    ASSERT_EQ(rows.size(), samples.size());
    std::vector<Point3> joins;
    for (const PathSegment& s : Elements(runs)) joins.push_back(s.start);
    int wrong = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Sample& s = samples[i];
        EXPECT_NEAR(rows[i].time, s.time - samples[0].time, 1e-12);
        EXPECT_LE(Distance(rows[i].at, s.at), 2.0 / scale) << i;
        bool nearJoin = false;
        for (const Point3& j : joins) nearJoin |= Distance(j, s.at) < 1.5 * std::sqrt(3.0) / scale + 1e-4;
        if (rows[i].line != s.line && !nearJoin) {
            if (++wrong <= 5)
                ADD_FAILURE() << "point " << i << " (" << s.at.x << ", " << s.at.y << ", " << s.at.z
                              << ") given line " << rows[i].line << ", lies on line " << s.line;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(TraceRows, PointsAreMatchedToTheSegmentsTheyLieOn) {
    const Point3 o{0, 0, 0};
    struct Case {
        const char* what;
        std::vector<PathRun> runs;
        double step;
        double scale;
    } cases[] = {
        {"lines and arcs across a stop",
         {MakeRun({Line(o, {10, 0, 0}, 10), Arc({10, 0, 0}, {10, 5, 0}, std::numbers::pi / 2, 11),
                   Line({15, 5, 0}, {15, 20, 0}, 12)}),
          MakeRun({Line({15, 20, 0}, {5, 20, 0}, 20), Arc({5, 20, 0}, {5, 15, 0}, std::numbers::pi, 21),
                   Line({5, 10, 0}, {5, 10, -2}, 22), Arc({5, 10, -2}, {5, 12, -2}, -std::numbers::pi, 23)})},
         0.37, 100},
        // Out, back over the same stretch, and out again: each pass keeps its own line.
        {"a line retraced",
         {MakeRun({Line(o, {20, 0, 0}, 5)}), MakeRun({Line({20, 0, 0}, {2, 0, 0}, 6)}),
          MakeRun({Line({2, 0, 0}, {18, 0, 0}, 7)})},
         0.5, 1000},
        // A full circle ending where the next lap begins.
        {"two full circles", {MakeRun({Arc(o, {3, 0, 0}, 2 * std::numbers::pi, 30),
                                        Arc(o, {3, 0, 0}, 2 * std::numbers::pi, 31)})},
         0.21, 500},
        // CAM output: segments far shorter than a point's step, several skipped per point.
        {"short segments", {MakeRun([] {
             std::vector<PathSegment> s;
             Point3 at{0, 0, 0};
             for (int i = 0; i < 200; ++i) {
                 const Point3 next{at.x + 0.05, 0.5 * std::sin(0.01 * i), 0};
                 s.push_back(Line(at, next, 100 + i));
                 at = next;
             }
             return s;
         }())},
         0.13, 2000},
        // Coarse counts: a count is 0.25 mm, more than a short segment.
        {"coarse scale", {MakeRun({Line(o, {10, 0, 0}, 1), Line({10, 0, 0}, {10.1, 3, 0}, 2),
                                    Line({10.1, 3, 0}, {0, 3, 0}, 3)})},
         0.6, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Sample> samples = Walk(c.runs, c.step);
        const std::vector<TraceRow> rows = TraceRows(Axes(samples, c.runs[0][0].start, c.scale), Elements(c.runs));
        ExpectRows(rows, samples, c.scale, c.runs);
    }
}

// A point off the path (the axes went somewhere the runs do not say) is not taken for a
// segment further on than the path could have gone since the last point: here the next
// pass of a raster, a millimetre over.
TEST(TraceRows, APointOffThePathDoesNotJumpAhead) {
    const std::vector<PathRun> runs{
        MakeRun({Line({0, 0, 0}, {10, 0, 0}, 1), Line({10, 0, 0}, {10, 1, 0}, 2), Line({10, 1, 0}, {0, 1, 0}, 3)})};
    std::vector<Sample> samples;
    for (int i = 0; i < 6; ++i) samples.push_back({i * kTick, {1.0 * i, 0, 0}, 1});
    samples.push_back({6 * kTick, {5.5, 0.7, 0}, 1});  // nearer to line 3 than to line 1
    for (int i = 7; i < 10; ++i) samples.push_back({i * kTick, {1.0 * i, 0, 0}, 1});
    const std::vector<TraceRow> rows = TraceRows(Axes(samples, {0, 0, 0}, 100), Elements(runs));
    ASSERT_EQ(rows.size(), samples.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].line, 1) << i;
}

// A record that kept only its newest points starts partway along the path.
TEST(TraceRows, PointsMayStartPartwayAlongThePath) {
    const std::vector<PathRun> runs{
        MakeRun({Line({0, 0, 0}, {10, 0, 0}, 1), Arc({10, 0, 0}, {10, 4, 0}, std::numbers::pi, 2)}),
        MakeRun({Line({10, 8, 0}, {0, 8, 0}, 3), Line({0, 8, 0}, {0, 20, 0}, 4)})};
    std::vector<Sample> samples = Walk(runs, 0.3);
    samples.erase(samples.begin(), samples.begin() + static_cast<long>(samples.size() * 2 / 3));
    ASSERT_EQ(samples.front().line, 3);
    ExpectRows(TraceRows(Axes(samples, {0, 0, 0}, 100), Elements(runs)), samples, 100, runs);
}

TEST(TraceRows, DwellsShowAsGapsInTime) {
    const std::vector<PathRun> runs{MakeRun({Line({0, 0, 0}, {3, 0, 0}, 4)}),
                                MakeRun({Line({3, 0, 0}, {3, 3, 0}, 6)})};
    std::vector<Sample> samples = Walk(runs, 0.5, 2.5);
    for (Sample& s : samples) s.time += 100.0;  // the clock started long before the path
    const std::vector<TraceRow> rows = TraceRows(Axes(samples, {0, 0, 0}, 100), Elements(runs));
    ExpectRows(rows, samples, 100, runs);
    size_t gaps = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        const double dt = rows[i].time - rows[i - 1].time;
        if (dt > 2 * kTick) {
            ++gaps;
            EXPECT_NEAR(dt, kTick + 2.5, 1e-9);
            EXPECT_EQ(rows[i].line, 6);
        }
    }
    EXPECT_EQ(gaps, 1u);
    EXPECT_EQ(rows.front().time, 0.0);
}

TEST(TraceRows, AbsentAxesShowAsZeroAndPlayNoPart) {
    // The file plunges in Z and cuts at Z -1; the machine has no Z axis.
    const std::vector<PathRun> runs{MakeRun({Line({0, 0, 5}, {0, 0, -1}, 8)}),
                                MakeRun({Line({0, 0, -1}, {4, 0, -1}, 9), Line({4, 0, -1}, {4, 4, -1}, 10)})};
    const std::vector<Sample> samples = Walk(runs, 0.3);
    const std::vector<TraceRow> rows = TraceRows(Axes(samples, {0, 0, 5}, 200, {true, true, false}), Elements(runs));
    ASSERT_EQ(rows.size(), samples.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].at.z, 0.0);
        EXPECT_NEAR(rows[i].at.x, samples[i].at.x, 0.01);
        EXPECT_NEAR(rows[i].at.y, samples[i].at.y, 0.01);
        // Off the plunge's spot, every point has its cut's line.
        if (samples[i].at.x > 0.01 || samples[i].at.y > 0.01) {
            EXPECT_EQ(rows[i].line, samples[i].line) << i;
        }
    }

    // Only Y: the X column is 0 too, and Y still finds its segments.
    const std::vector<TraceRow> yOnly = TraceRows(Axes(samples, {0, 0, 5}, 200, {false, true, false}), Elements(runs));
    ASSERT_EQ(yOnly.size(), samples.size());
    for (size_t i = 0; i < yOnly.size(); ++i) {
        EXPECT_EQ(yOnly[i].at.x, 0.0);
        if (samples[i].at.y > 0.01) {
            EXPECT_EQ(yOnly[i].line, 10) << i;
        }
    }

    // No axis, or an axis without a usable scale: nothing to place.
    std::array<TraceAxis, 3> none = Axes(samples, {0, 0, 5}, 200, {false, false, false});
    EXPECT_TRUE(TraceRows(none, Elements(runs)).empty());
    std::array<TraceAxis, 3> bad = Axes(samples, {0, 0, 5}, 200, {true, false, false});
    bad[0].scale = std::nan("");
    EXPECT_TRUE(TraceRows(bad, Elements(runs)).empty());
}

TEST(TraceRows, AxesAreMergedByTimeAndKeepTheirLastPoint) {
    std::array<TraceAxis, 3> axes;
    for (TraceAxis& a : axes) {
        a.present = true;
        a.scale = 10;
    }
    axes[0].points = {{1.0, 10}, {1.1, 20}, {1.2, 30}};
    axes[1].points = {{1.0, 5}, {1.1 + 1e-5, 6}};  // the same tick, seen a little later
    axes[2].points = {{1.15, -10}};
    axes[2].anchor = -20;
    axes[2].anchorMm = 3;
    const std::vector<TraceRow> rows = TraceRows(axes, {});
    ASSERT_EQ(rows.size(), 4u);
    const double want[4][4] = {{0.0, 1.0, 0.5, 3.0}, {0.1, 2.0, 0.6, 3.0}, {0.15, 2.0, 0.6, 4.0}, {0.2, 3.0, 0.6, 4.0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(rows[i].time, want[i][0], 1e-12) << i;
        EXPECT_DOUBLE_EQ(rows[i].at.x, want[i][1]) << i;
        EXPECT_DOUBLE_EQ(rows[i].at.y, want[i][2]) << i;
        EXPECT_DOUBLE_EQ(rows[i].at.z, want[i][3]) << i;
        EXPECT_EQ(rows[i].line, 0);  // no segments
    }
}

// As a run gives them: elements a few ahead of the axes, X's points as they come and Y's in
// late batches. Rows wait for the late axis, come out the same as from the whole record,
// and only the elements between the axes and the newest one given are kept.
TEST(TraceStream, RowsComeAsEveryAxisReachesThemAndPassedElementsAreLetGo) {
    std::vector<PathSegment> path;
    Point3 at{0, 0, 0};
    for (int k = 0; k < 120; ++k) {
        const Point3 next{at.x + 1.0, k % 2 == 0 ? 0.7 : 0.0, 0};
        path.push_back(k % 3 == 2 ? Arc(at, {at.x + 0.5, at.y, 0}, k % 2 == 0 ? -3.0 : 3.0, k + 2)
                                  : Line(at, next, k + 2));
        path.back().feed = 10.0 + k;
        at = path.back().end;
    }
    const std::vector<PathRun> runs{path};
    const std::vector<Sample> samples = Walk(runs, 0.05);
    const std::array<TraceAxis, 3> axes = Axes(samples, {0, 0, 0}, 1000, {true, true, false});

    TraceStream stream(axes);
    std::vector<TraceRow> rows;
    size_t given = 0, mostKept = 0;
    constexpr size_t kAhead = 6, kBatch = 25;
    for (size_t k = 0; k < samples.size(); ++k) {
        while (given < path.size() && path[given].line <= samples[k].line + int(kAhead))
            stream.AddElement(path[given++]);
        stream.AddPoint(0, axes[0].points[k]);
        if ((k + 1) % kBatch == 0)
            for (size_t j = k + 1 - kBatch; j <= k; ++j) stream.AddPoint(1, axes[1].points[j]);
        stream.TakeRows(rows, false);
        // Not past the late axis's newest point.
        EXPECT_LE(rows.size(), (k + 1) / kBatch * kBatch) << k;
        mostKept = std::max(mostKept, stream.KeptElements());
    }
    for (size_t j = samples.size() / kBatch * kBatch; j < samples.size(); ++j)
        stream.AddPoint(1, axes[1].points[j]);
    stream.TakeRows(rows, true);
    ExpectRows(rows, samples, 1000, runs);
    EXPECT_LE(mostKept, kAhead + 3);
    const std::vector<TraceRow> whole = TraceRows(axes, path);
    ASSERT_EQ(whole.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(whole[i].line, rows[i].line) << i;
        EXPECT_EQ(rows[i].feed, path[size_t(rows[i].line - 2)].feed) << i;
    }
}

// A locale whose decimal separator is a comma and which groups thousands.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(TraceCsv, PlainNumbersWhateverTheLocale) {
    const std::locale before = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    const std::vector<TraceRow> rows{{0.0, 12, {1234.5, -0.0000001, -7.25}},
                                     {1.0 / 3, 0, {0.1234567, 1e6, 0}}};
    const std::string csv = TraceCsv(rows);
    std::locale::global(before);
    EXPECT_EQ(csv,
              "time_s,line,system,x_work_mm,y_work_mm,z_work_mm\n"
              "0.000000,12,G54,1234.500000,0.000000,-7.250000\n"
              "0.333333,0,G54,0.123457,1000000.000000,0.000000\n");
    EXPECT_EQ(TraceCsv({}), "time_s,line,system,x_work_mm,y_work_mm,z_work_mm\n");

    // Values no machine has still come out whole: a NaN as 0, the largest double in full.
    const std::string wild = TraceCsv({{std::nan(""), -1, {std::numeric_limits<double>::max(), 0, 0}}});
    const std::string row = wild.substr(wild.find('\n') + 1);
    EXPECT_EQ(row.rfind("0.000000,-1,G54,17976931348623157", 0), 0u) << row;
    EXPECT_EQ(row.size(), 16 + 309 + 26u) << row;  // all 309 digits of the integer part
    EXPECT_EQ(row.substr(row.size() - 26), ".000000,0.000000,0.000000\n");
}

// On a homed machine, G54 at (100, 50, -30) and G55 at (200, 50, -30): each row carries the
// work frame of its segment's move (the start's before the first segment), and the CSV gives
// the file's work coordinates with the system, machine coordinates beside them. The machine
// has no Z axis: Z reads 0 in the file's coordinates.
TEST(TraceCsv, TheFilesWorkCoordinatesWithTheMachinesBeside) {
    const WorkFrame start{{100, 50, -30}, 0, true}, g54{{100, 50, -30}, 0, false},
        g55{{200, 50, -30}, 1, false};
    std::vector<PathSegment> path{Line({100, 50, -30}, {150, 60, -30}, 3),
                                  Line({150, 60, -30}, {220, 60, -30}, 5)};
    path[0].frame = g54;
    path[1].frame = g55;
    const std::vector<Sample> samples = Walk({path}, 0.5);
    const std::array<TraceAxis, 3> axes = Axes(samples, {100, 50, -30}, 100, {true, true, false});
    TraceStream stream(axes, start);
    std::vector<TraceRow> rows;
    for (size_t i = 0; i < 2; ++i) stream.AddPoint(i, axes[i].points[0]);
    stream.TakeRows(rows, true);  // before any segment
    for (const PathSegment& e : path) stream.AddElement(e);
    for (size_t i = 0; i < 2; ++i)
        for (size_t k = 1; k < axes[i].points.size(); ++k) stream.AddPoint(i, axes[i].points[k]);
    stream.TakeRows(rows, true);
    ASSERT_EQ(rows.size(), samples.size());

    const std::string csv = TraceCsv(rows, true);
    const std::string header = "time_s,line,system,x_work_mm,y_work_mm,z_work_mm,x_machine_mm,"
                               "y_machine_mm,z_machine_mm\n";
    ASSERT_EQ(csv.rfind(header, 0), 0u) << csv.substr(0, 200);
    size_t at = header.size(), count = 0;
    std::map<std::string, int> systems;
    while (at < csv.size()) {
        const std::string row = csv.substr(at, csv.find('\n', at) - at);
        at += row.size() + 1;
        double t, w[3], m[3];
        int line = 0;
        char system[16] = {};
        ASSERT_EQ(std::sscanf(row.c_str(), "%lf,%d,%15[^,],%lf,%lf,%lf,%lf,%lf,%lf", &t, &line,
                              system, &w[0], &w[1], &w[2], &m[0], &m[1], &m[2]),
                  9)
            << row;
        const WorkFrame& f = line == 0 ? start : line == 3 ? g54 : g55;
        EXPECT_EQ(system, WorkFrameName(f)) << row;
        ++systems[system];
        for (int i = 0; i < 2; ++i)
            EXPECT_NEAR(m[i] - w[i], Coord(f.offset, i), 1e-6) << row;
        EXPECT_EQ(w[2], 0.0) << row;
        EXPECT_EQ(m[2], -30.0) << row;
        EXPECT_NEAR(m[0], samples[count].at.x, 0.02) << row;
        ++count;
    }
    EXPECT_EQ(count, samples.size());
    EXPECT_EQ(systems["G54 with G92"], 1);  // the first row, before any segment
    EXPECT_GT(systems["G54"], 10);
    EXPECT_GT(systems["G55"], 10);
    // Without the machine's columns (not homed), the file's coordinates alone.
    const std::string plain = TraceCsv(rows);
    EXPECT_EQ(plain.rfind("time_s,line,system,x_work_mm,y_work_mm,z_work_mm\n"
                          "0.000000,0,G54 with G92,",
                          0),
              0u);
    EXPECT_EQ(std::count(plain.begin(), plain.end(), ','), 5 * std::ptrdiff_t(rows.size() + 1));
}

TEST(TraceCsv, WritesTheFileOrSaysWhyNot) {
    const std::vector<TraceRow> rows{{0.5, 3, {1, 2, 3}}};
    const std::string dir = test::MakeTempDir();
    std::string error;
    ASSERT_TRUE(WriteTraceCsv(dir + "/t.csv", rows, error)) << error;
    EXPECT_EQ(test::ReadFile(dir + "/t.csv"), TraceCsv(rows));
    unlink((dir + "/t.csv").c_str());

    EXPECT_FALSE(WriteTraceCsv(dir + "/missing/t.csv", rows, error));
    EXPECT_NE(error.find("missing/t.csv"), std::string::npos) << error;
    rmdir(dir.c_str());
}

// Rows reach the file as they come (not only at the end), the file is whole when the
// writer goes without a Close (a run ended some other way), and a write the disk refuses
// is reported at Close.
TEST(TraceCsv, TheWriterAppendsAsRowsComeAndSaysWhenTheDiskFails) {
    std::vector<TraceRow> first, second;
    for (int k = 0; k < 4000; ++k) first.push_back({k * kTick, 3, {k * 0.01, 1, 2}});
    for (int k = 0; k < 10; ++k) second.push_back({(4000 + k) * kTick, 4, {40, k * 0.1, 2}});
    std::vector<TraceRow> all = first;
    all.insert(all.end(), second.begin(), second.end());
    const std::string file = test::MakeTempDir() + "/t.csv";
    std::string error;
    {
        TraceCsvWriter writer;
        ASSERT_TRUE(writer.Open(file, error)) << error;
        writer.Append(first);
        EXPECT_GT(test::ReadFile(file).size(), TraceCsv(first).size() / 2);
        writer.Append(second);
    }
    EXPECT_EQ(test::ReadFile(file), TraceCsv(all));
    unlink(file.c_str());

    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    TraceCsvWriter full;
    ASSERT_TRUE(full.Open("/dev/full", error)) << error;
    full.Append(all);
    EXPECT_FALSE(full.Close(error));
    EXPECT_NE(error.find("cannot write the trace /dev/full: "), std::string::npos) << error;
}

}  // namespace
}  // namespace vexo::tool
