// Queueing read paths in the library's planner, without a network: refusals come back with
// the file's line, also in programs longer than the planner's queue, and the feeder keeps
// the queue's segments matched to the file's moves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "child_process.h"
#include "toolpath/gcode.h"
#include "stream/path_queue.h"
#include "vexolib.h"

using vexo::tool::CheckPath;
using vexo::tool::ParseGcode;
using vexo::tool::PathFeeder;
using vexo::tool::Program;

namespace {

// A polygon that turns by turnDeg at every vertex, with segments of 1 mm, written one
// segment per line after a first line that sets the feed; with a 90-degree corner before
// segment `corner` (none for a negative value).
std::string Polygon(int segments, double turnDeg, int corner = -1) {
    std::string text = "G90 G1 F600\n";
    double x = 0, y = 0, heading = 0;
    for (int k = 0; k < segments; ++k) {
        if (k == corner) heading += 90.0;
        x += std::cos(heading * std::numbers::pi / 180.0);
        y += std::sin(heading * std::numbers::pi / 180.0);
        char line[80];
        std::snprintf(line, sizeof line, "X%.6f Y%.6f\n", x, y);
        text += line;
        heading += turnDeg;
    }
    return text;
}

Program Read(const std::string& text) {
    auto r = ParseGcode(text);
    EXPECT_FALSE(r.error) << r.error->message;
    return r.program;
}

TEST(PathCheck, TangentBreakNamesItsLineAndTheTurn) {
    const Program p = Read("G1 X10 F600\nG1 X20\n\nG1 X20 Y10\n");
    const auto e = CheckPath(p, 3.0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->line, 4);
    EXPECT_NE(e->message.find("tangent break"), std::string::npos) << e->message;
    EXPECT_NE(e->message.find("90.0 degrees"), std::string::npos) << e->message;
    EXPECT_EQ(SegmentsInBuffer(), 0);  // nothing stays queued
}

TEST(PathCheck, ArcWhoseEndIsOffItsCircleIsInconsistent) {
    // The reader refuses such an arc itself; made by hand, the planner's refusal is named.
    Program p = Read("G1 X10 F600\nG3 X0 Y10 I-10\n");
    ASSERT_EQ(p.moves.size(), 2u);
    p.moves[1].end = {0.0, 11.0, 0.0};
    const auto e = CheckPath(p, 3.0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->line, 2);
    EXPECT_NE(e->message.find("inconsistent arc"), std::string::npos) << e->message;
    EXPECT_NE(e->message.find("10.0000"), std::string::npos) << e->message;
    EXPECT_NE(e->message.find("11.0000"), std::string::npos) << e->message;
}

TEST(PathCheck, SmoothLinesAndArcsPass) {
    // Gentle polygon turns, and arcs joined tangentially in three planes.
    EXPECT_FALSE(CheckPath(Read(Polygon(200, 1.0)), 3.0));
    EXPECT_FALSE(CheckPath(Read("G1 X10 F600\nG3 X20 Y10 J10\nG1 Y20\nG3 X10 Y30 R10\n"
                                "G1 X0\nG3 I0 J-10\n"),
                           3.0));
}

TEST(PathCheck, BundledDemoPartPasses) {
    const Program p = Read(vexo::test::ReadFile(VEXO_DEMO_PART_FILE));
    ASSERT_GT(p.moves.size(), 10u);
    const auto e = CheckPath(p, 3.0);
    EXPECT_FALSE(e) << "line " << e->line << ": " << e->message;
}

// Programs longer than the queue: a corner anywhere, also right where the queue is full,
// is still found at its line.
class LongPathCheck : public ::testing::TestWithParam<int> {};

TEST_P(LongPathCheck, CornerFoundAtItsLine) {
    const int corner = GetParam();
    const auto e = CheckPath(Read(Polygon(2600, 0.5, corner)), 3.0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->line, corner + 2);  // segment k is on line k + 2
    EXPECT_EQ(SegmentsInBuffer(), 0);
}

INSTANTIATE_TEST_SUITE_P(Corners, LongPathCheck, ::testing::Values(5, 1998, 1999, 2000, 2500));

TEST(PathCheck, LongSmoothPathPasses) {
    EXPECT_FALSE(CheckPath(Read(Polygon(4500, 0.5)), 3.0));
}

TEST(PathFeeder, QueuesWhatFitsAndMapsSegmentsToMoves) {
    const Program p = Read(Polygon(2500, 0.5));
    PathFeeder feeder(p, 3.0);
    feeder.Begin();
    ASSERT_FALSE(feeder.TopUp());
    EXPECT_EQ(feeder.Queued(), 1999u);
    EXPECT_FALSE(feeder.AllQueued());
    EXPECT_EQ(SegmentsInBuffer(), 1999);
    EXPECT_EQ(feeder.MoveAt(0), 0u);
    EXPECT_EQ(feeder.MoveAt(1998), 1998u);

    // A new path from move 600 on: the rest fits, and the queue's index 0 holds move 600.
    feeder.Begin(600);
    ASSERT_FALSE(feeder.TopUp());
    EXPECT_TRUE(feeder.AllQueued());
    EXPECT_EQ(SegmentsInBuffer(), 1900);
    EXPECT_EQ(feeder.MoveAt(0), 600u);
    EXPECT_EQ(feeder.MoveAt(1899), 2499u);
}

}  // namespace
