// The G-code reader: which segments each line queues, and which lines it refuses, with
// their line numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "gcode.h"

using vexo::tool::GcodeOptions;
using vexo::tool::Move;
using vexo::tool::MoveType;
using vexo::tool::ParseGcode;
using vexo::tool::Point3;

namespace {

constexpr double kPi = std::numbers::pi;

struct Expect {
    MoveType type;
    Point3 end;
    Point3 center{};
    Point3 normal{};
    int line = 0;
    double feed = 10.0;  // mm/s
    bool rapid = false;
};

Expect Line(Point3 end, int line, double feed = 10.0) { return {MoveType::Line, end, {}, {}, line, feed}; }
Expect Arc(Point3 end, Point3 center, Point3 normal, int line) {
    return {MoveType::Arc, end, center, normal, line};
}

struct MoveCase {
    const char* name;
    const char* text;
    std::vector<Expect> moves;
    GcodeOptions options{};
};

void ExpectNear(const Point3& got, const Point3& want, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, 1e-9) << what;
    EXPECT_NEAR(got.y, want.y, 1e-9) << what;
    EXPECT_NEAR(got.z, want.z, 1e-9) << what;
}

const Point3 kUp{0, 0, 1}, kDown{0, 0, -1};

const MoveCase kMoveCases[] = {
    {"line", "G1 X10 Y5 F600", {Line({10, 5, 0}, 1)}},
    {"modal motion and axes", "G1 X10 F600\nX20\nY5", {Line({10, 0, 0}, 1), Line({20, 0, 0}, 2), Line({20, 5, 0}, 3)}},
    {"incremental", "G91 G1 X10 F600\nX10 Y-5\nG90 X0", {Line({10, 0, 0}, 1), Line({20, -5, 0}, 2), Line({0, -5, 0}, 3)}},
    {"inches", "G20 G1 X1 F10", {Line({25.4, 0, 0}, 1, 25.4 * 10 / 60)}},
    {"feed kept across a unit change", "G20 F10\nG21 G1 X1", {Line({1, 0, 0}, 2, 25.4 * 10 / 60)}},
    {"G0 is a line at the feedrate in force", "F600\nG0 X5", {{MoveType::Line, {5, 0, 0}, {}, {}, 2, 10.0, true}}},
    {"G3 quarter with offsets", "G1 X10 F600\nG3 X0 Y10 I-10 J0",
     {Line({10, 0, 0}, 1), Arc({0, 10, 0}, {0, 0, 0}, kUp, 2)}},
    {"G2 runs about the negated normal", "G1 X10 F600\nG2 X0 Y-10 I-10",
     {Line({10, 0, 0}, 1), Arc({0, -10, 0}, {0, 0, 0}, kDown, 2)}},
    {"full circle ends at its start", "G1 X10 F600\nG3 I-10", {Line({10, 0, 0}, 1), Arc({10, 0, 0}, {0, 0, 0}, kUp, 2)}},
    {"R takes the short way", "G1 X10 F600\nG3 X0 Y10 R10", {Line({10, 0, 0}, 1), Arc({0, 10, 0}, {0, 0, 0}, kUp, 2)}},
    {"negative R takes the long way", "G1 X10 F600\nG3 X0 Y10 R-10",
     {Line({10, 0, 0}, 1), Arc({0, 10, 0}, {10, 10, 0}, kUp, 2)}},
    {"G2 with R", "G1 X10 F600\nG2 X0 Y-10 R10", {Line({10, 0, 0}, 1), Arc({0, -10, 0}, {0, 0, 0}, kDown, 2)}},
    {"R of a half circle", "G1 X10 F600\nG3 X-10 R10", {Line({10, 0, 0}, 1), Arc({-10, 0, 0}, {0, 0, 0}, kUp, 2)}},
    {"XZ plane", "G1 Z-5 F600\nG18 G2 X5 Z-10 I5 K0",
     {Line({0, 0, -5}, 1), Arc({5, 0, -10}, {5, 0, -5}, {0, -1, 0}, 2)}},
    {"YZ plane", "G1 Y10 F600\nG19 G3 Y20 Z10 K10",
     {Line({0, 10, 0}, 1), Arc({0, 20, 10}, {0, 10, 10}, {1, 0, 0}, 2)}},
    {"comments, numbers, blank and tape lines", "%\n(header)\nN10 G1 X1 F600 ; note\n\nN20 (mid) X2\n%",
     {Line({1, 0, 0}, 3), Line({2, 0, 0}, 5)}},
    {"program end stops reading", "G1 X1 F600\nM2\nG1 X5 Q1", {Line({1, 0, 0}, 1)}},
    {"zero-length moves are dropped", "G1 X1 F600\nG1 X1\nG1 X2", {Line({1, 0, 0}, 1), Line({2, 0, 0}, 3)}},
    {"lower case, blanks inside words, CRLF", "g1 x 1.5 f 600\r\ny-.5\r\n", {Line({1.5, 0, 0}, 1), Line({1.5, -0.5, 0}, 2)}},
    {"default feed", "G1 X1", {Line({1, 0, 0}, 1, 2.0)}, GcodeOptions{120.0, {}}},
    {"start point", "G91 G1 X1 F600", {Line({2, 2, 3}, 1)}, GcodeOptions{0.0, {1, 2, 3}}},
};

class GcodeMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(GcodeMoves, QueueTheseSegments) {
    const MoveCase& c = GetParam();
    const auto r = ParseGcode(c.text, c.options);
    ASSERT_FALSE(r.error) << "line " << r.error->line << ": " << r.error->message;
    ASSERT_EQ(r.program.moves.size(), c.moves.size());
    Point3 at = c.options.start;
    for (size_t i = 0; i < c.moves.size(); ++i) {
        const Move& got = r.program.moves[i];
        const Expect& want = c.moves[i];
        const std::string what = "move " + std::to_string(i);
        EXPECT_EQ(got.type, want.type) << what;
        EXPECT_EQ(got.line, want.line) << what;
        EXPECT_EQ(got.rapid, want.rapid) << what;
        EXPECT_NEAR(got.feed, want.feed, 1e-9) << what;
        ExpectNear(got.start, at, what + " start");
        ExpectNear(got.end, want.end, what + " end");
        if (want.type == MoveType::Arc) {
            ExpectNear(got.center, want.center, what + " centre");
            ExpectNear(got.normal, want.normal, what + " normal");
        }
        at = got.end;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, GcodeMoves, ::testing::ValuesIn(kMoveCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

struct ErrorCase {
    const char* text;
    int line;
    const char* message;  // part of the reason
    size_t movesBefore;   // moves read before the refused line
};

const ErrorCase kErrorCases[] = {
    {"G1 X1 F600\nG4 P1", 2, "unsupported G-code G4", 1},
    {"G1 X1 F600\nM3", 2, "unsupported M-code M3", 1},
    {"G1 X1 S100 F600", 1, "unsupported word S100", 0},
    {"G91.1", 1, "unsupported G-code G91.1", 0},
    {"G1 X1\n", 1, "no feedrate", 0},
    {"X10", 1, "without a motion mode", 0},
    {"G1 X1 F600\nG1 X2 I1", 2, "I1 outside an arc", 1},
    {"G0 G1 X1 F600", 1, "conflicting G-codes G0 and G1", 0},
    {"G17 G18", 1, "conflicting G-codes G17 and G18", 0},
    {"G1 X1 X2 F600", 1, "two X words", 0},
    {"G1 X1 F600 (not closed", 1, "comment not closed", 0},
    {"G1 X F600", 1, "X word without a number", 0},
    {"G1 X1 F0", 1, "feedrate F0 must be above 0", 0},
    {"G1 X1 F600\n#1=5", 2, "unexpected character '#'", 1},
    {"G1 X99999999 F600", 1, "out of range", 0},
    {"G1 X1 F600\nG3 X2 Y1", 2, "arc without a centre", 1},
    {"G1 X1 F600\nG3 X0 Y1 R1 I1", 2, "either R or centre offsets", 1},
    {"G1 X1 F600\nG3 X3 R0.5", 2, "less than half the distance", 1},
    {"G1 X1 F600\nG3 R1", 2, "cannot end where it starts", 1},
    {"G1 X1 F600\nG3 X0 Y1 R0", 2, "is zero", 1},
    {"G1 X1 F600\nG3 I0 J0", 2, "radius is zero", 1},
    {"G1 X1 F600\nG3 X2 Z1 I1", 2, "helical", 1},
    {"G1 X1 F600\nG3 X0 Y1 K1", 2, "K1 is not a centre offset in the XY plane", 1},
    {"G18 G1 X1 F600\nG2 X0 Z1 J1", 2, "J1 is not a centre offset in the XZ plane", 1},
    {"G1 X1 F600\nX2\n\nG5", 4, "unsupported G-code G5", 2},
};

class GcodeErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(GcodeErrors, RefuseWithLineAndReason) {
    const ErrorCase& c = GetParam();
    const auto r = ParseGcode(c.text);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->line, c.line);
    EXPECT_NE(r.error->message.find(c.message), std::string::npos) << r.error->message;
    EXPECT_EQ(r.program.moves.size(), c.movesBefore);
}

INSTANTIATE_TEST_SUITE_P(Table, GcodeErrors, ::testing::ValuesIn(kErrorCases));

TEST(GcodeGeometry, ArcLengthsFollowTheirDirection) {
    const auto r = ParseGcode(
        "G1 X10 F600\n"
        "G3 X0 Y10 I-10\n"   // quarter, counter-clockwise
        "G2 X-10 Y0 I0 J-10\n"  // clockwise from (0,10) to (-10,0) about (0,0): three quarters
        "G3 I10\n");         // full circle
    ASSERT_FALSE(r.error);
    ASSERT_EQ(r.program.moves.size(), 4u);
    EXPECT_NEAR(vexo::tool::MoveLength(r.program.moves[0]), 10.0, 1e-9);
    EXPECT_NEAR(vexo::tool::MoveLength(r.program.moves[1]), 10.0 * kPi / 2, 1e-9);
    EXPECT_NEAR(vexo::tool::MoveLength(r.program.moves[2]), 10.0 * 3 * kPi / 2, 1e-9);
    EXPECT_NEAR(vexo::tool::MoveLength(r.program.moves[3]), 10.0 * 2 * kPi, 1e-6);
}

TEST(GcodeGeometry, ArcSamplesLieOnTheArcFromStartToEnd) {
    const auto ok = ParseGcode("G1 X10 F600\nG2 X0 Y10 I-10\n");
    ASSERT_FALSE(ok.error);
    const Move& arc = ok.program.moves[1];
    std::vector<Point3> pts;
    vexo::tool::SampleMove(arc, pts);
    ASSERT_GT(pts.size(), 50u);  // three quarters of a turn, a few degrees apart
    ExpectNear(pts.front(), arc.start, "first");
    ExpectNear(pts.back(), arc.end, "last");
    for (const Point3& p : pts) {
        EXPECT_NEAR(std::hypot(p.x, p.y), 10.0, 1e-9);
        EXPECT_EQ(p.z, 0.0);
    }
    // Clockwise from (10,0) the path first goes to negative Y.
    EXPECT_LT(pts[5].y, 0.0);
}

}  // namespace
