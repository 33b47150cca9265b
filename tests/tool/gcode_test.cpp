// The G-code reader: which moves and actions each construct becomes, which words are noted,
// and which lines are refused, with every distinct cause and its first line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "gcode_cases.h"
#include "toolpath/gcode.h"

using vexo::tool::Action;
using vexo::tool::ActionType;
using vexo::tool::CornerMode;
using vexo::tool::GcodeOptions;
using vexo::tool::GcodeResult;
using vexo::tool::Move;
using vexo::tool::MoveType;
using vexo::tool::ParseGcode;
using vexo::tool::PauseKind;
using vexo::tool::Point3;
using vexo::tool::SpindleState;

namespace {

using vexo::tool::test::BadInput;
using vexo::tool::test::Repeat;
using vexo::tool::test::TestName;

constexpr double kPi = std::numbers::pi;

// Each cause is printed with its first line, its repeat count and its message, one per line. A
// failed assertion on an empty error list then shows every refusal, not only how many there were.
std::string Errors(const GcodeResult& r) {
    std::string s;
    for (const auto& e : r.errors)
        s += "line " + std::to_string(e.line) + " (x" + std::to_string(e.count) + "): " + e.message + "\n";
    return s;
}

// ---- Moves.

struct Expect {
    // Only the fields of the move's type are compared. The centre and normal are checked for arcs
    // alone, so line cases leave them at zero.
    MoveType type;
    Point3 end;
    Point3 center{};
    Point3 normal{};
    int line = 0;
    // F600 is 600 mm/min, which is 10 mm/s. That is why this default lets most cases omit the
    // feed.
    double feed = 10.0;  // mm/s
    bool rapid = false;
};

Expect Line(Point3 end, int line, double feed = 10.0) { return {MoveType::Line, end, {}, {}, line, feed}; }
// A G0 move is expected with a feed of 0 and the rapid flag set, because the table's G0 cases
// carry no feed even when an F word shares the line.
Expect Rapid(Point3 end, int line) { return {MoveType::Line, end, {}, {}, line, 0.0, true}; }
// Arcs take the default feed of 10 mm/s, so every arc case sets F600 on an earlier line.
Expect Arc(Point3 end, Point3 center, Point3 normal, int line) {
    return {MoveType::Arc, end, center, normal, line};
}

// The options stay default-built except in the last two table rows, which give a default feed and
// a start point.
struct MoveCase {
    const char* name;
    const char* text;
    std::vector<Expect> moves;
    GcodeOptions options{};
};

// Each coordinate is allowed 1e-9 mm. The label says which move and which point failed.
void ExpectNear(const Point3& got, const Point3& want, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, 1e-9) << what;
    EXPECT_NEAR(got.y, want.y, 1e-9) << what;
    EXPECT_NEAR(got.z, want.z, 1e-9) << what;
}

// G3 in the XY plane is expected to turn about +Z and G2 about -Z. The XZ and YZ rows carry their
// own normals.
const Point3 kUp{0, 0, 1}, kDown{0, 0, -1};

const MoveCase kMoveCases[] = {
    {"line", "G1 X10 Y5 F600", {Line({10, 5, 0}, 1)}},
    {"modal motion and axes", "G1 X10 F600\nX20\nY5", {Line({10, 0, 0}, 1), Line({20, 0, 0}, 2), Line({20, 5, 0}, 3)}},
    {"incremental", "G91 G1 X10 F600\nX10 Y-5\nG90 X0", {Line({10, 0, 0}, 1), Line({20, -5, 0}, 2), Line({0, -5, 0}, 3)}},
    {"inches", "G20 G1 X1 F10", {Line({25.4, 0, 0}, 1, 25.4 * 10 / 60)}},
    {"feed kept across a unit change", "G20 F10\nG21 G1 X1", {Line({1, 0, 0}, 2, 25.4 * 10 / 60)}},
    {"G0 is rapid with no feed, and needs no F", "G0 X5\nG00 Y5 F600\nG1 X0",
     {Rapid({5, 0, 0}, 1), Rapid({5, 5, 0}, 2), Line({0, 5, 0}, 3)}},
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
    {"R a rounding short of half the chord", "G1 X10 F600\nG3 X-10 R9.999",
     {Line({10, 0, 0}, 1), Arc({-10, 0, 0}, {0, 0, 0}, kUp, 2)}},
    {"XZ plane", "G1 Z-5 F600\nG18 G2 X5 Z-10 I5 K0",
     {Line({0, 0, -5}, 1), Arc({5, 0, -10}, {5, 0, -5}, {0, -1, 0}, 2)}},
    {"YZ plane", "G1 Y10 F600\nG19 G3 Y20 Z10 K10",
     {Line({0, 10, 0}, 1), Arc({0, 20, 10}, {0, 10, 10}, {1, 0, 0}, 2)}},
    {"helix climbs along the normal, centre in the start's plane", "G1 X10 Z1 F600\nG3 X0 Y10 Z-2 I-10",
     {Line({10, 0, 1}, 1), Arc({0, 10, -2}, {0, 0, 1}, kUp, 2)}},
    {"zero offset on the normal axis", "G1 X10 F600\nG3 X0 Y10 I-10 J0 K0.000",
     {Line({10, 0, 0}, 1), Arc({0, 10, 0}, {0, 0, 0}, kUp, 2)}},
    {"absolute arc centres, then relative again", "G1 X10 F600\nG90.1 G3 X0 Y10 I0 J0\nG91.1 G3 X-10 Y0 J-10",
     {Line({10, 0, 0}, 1), Arc({0, 10, 0}, {0, 0, 0}, kUp, 2), Arc({-10, 0, 0}, {0, 0, 0}, kUp, 3)}},
    // A full turn and a quarter, 3 mm down over all of it: the turn ends 2.4 mm down.
    {"P turns expand into full turns then the arc", "G1 X10 F600\nG3 X0 Y10 Z-3 I-10 P2",
     {Line({10, 0, 0}, 1), Arc({10, 0, -2.4}, {0, 0, 0}, kUp, 2), Arc({0, 10, -3}, {0, 0, -2.4}, kUp, 2)}},
    {"comments, numbers, blank and tape lines", "%\n(header)\nN10 G1 X1 F600 ; note\n\nN20 (mid) X2\n%",
     {Line({1, 0, 0}, 3), Line({2, 0, 0}, 5)}},
    {"BOM, tape mark with a name, CR CR LF", "\xEF\xBB\xBF%O1000 part\r\r\nG1 X1 F600\r\r\nX2\r\r\n%\r\r\n",
     {Line({1, 0, 0}, 2), Line({2, 0, 0}, 3)}},
    {"CR alone ends a line", "G1 X1 F600\rX2\r", {Line({1, 0, 0}, 1), Line({2, 0, 0}, 2)}},
    {"program end stops reading", "G1 X1 F600\nM2\nG1 X5 Q1", {Line({1, 0, 0}, 1)}},
    {"zero-length moves are dropped", "G1 X1 F600\nG1 X1\nG1 X2", {Line({1, 0, 0}, 1), Line({2, 0, 0}, 3)}},
    {"lower case, blanks inside words, CRLF", "g1 x 1.5 f 600\r\ny-.5\r\n", {Line({1.5, 0, 0}, 1), Line({1.5, -0.5, 0}, 2)}},
    {"words run together", "G1X1Y2F600(c)Z3", {Line({1, 2, 3}, 1)}},
    {"default feed", "G1 X1", {Line({1, 0, 0}, 1, 2.0)}, GcodeOptions{120.0, {}}},
    {"start point", "G91 G1 X1 F600", {Line({2, 2, 3}, 1)}, GcodeOptions{0.0, {1, 2, 3}}},
};

class GcodeMoves : public ::testing::TestWithParam<MoveCase> {};

// Sizes are asserted before indexing. Each move's start must equal the previous move's end,
// beginning at options.start. A gap, a stray move or a wrongly dropped zero-length move therefore
// shows up as a start mismatch.
TEST_P(GcodeMoves, BecomeTheseMoves) {
    const MoveCase& c = GetParam();
    const auto r = ParseGcode(c.text, c.options);
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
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

// Each instance is named from its row's name through TestName, so a failure points to the table
// row.
INSTANTIATE_TEST_SUITE_P(Table, GcodeMoves, ::testing::ValuesIn(kMoveCases),
                         [](const auto& info) { return TestName(info.param.name); });

// The start is 10 mm from (0,0), and the end (0,10.003) is 10.003 mm from it. The reader must
// still accept the arc and pick a centre equally far from both ends.
TEST(GcodeArcs, AnEndOffItsCircleByRoundingMovesTheCentreOntoTheBisector) {
    // The end is 3 microns outside the circle about the given centre (0, 0).
    const auto r = ParseGcode("G1 X10 F600\nG3 X0 Y10.003 I-10 J0\n");
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    ASSERT_EQ(r.program.moves.size(), 2u);
    const Move& arc = r.program.moves[1];
    // Equal radii place the new centre on the perpendicular bisector of the chord. A radius within
    // 5 microns of 10 shows the centre hardly moved.
    const double rs = vexo::tool::Distance(arc.center, arc.start);
    const double re = vexo::tool::Distance(arc.center, arc.end);
    EXPECT_NEAR(rs, re, 1e-9);
    EXPECT_NEAR(rs, 10.0, 0.005);
    // Moved along the chord, the nearest such point to the given centre.
    const Point3 chord = arc.end - arc.start;
    const Point3 moved = arc.center - Point3{0, 0, 0};
    // The absolute dot product equals the product of the norms only when the shift is parallel to
    // the chord. Because the bisector is perpendicular to the chord, a parallel shift is the
    // shortest way onto it. A zero shift makes both sides 0 and also passes.
    EXPECT_NEAR(std::fabs(vexo::tool::Dot(moved, chord)),
                vexo::tool::Norm(moved) * vexo::tool::Norm(chord), 1e-9);
    EXPECT_LT(vexo::tool::Norm(moved), 0.005);
}

// Each move carries the corner mode and tolerances in force on its line. The settings persist
// until the next G64, G61 or G61.1, and a setting on the same line as the move already applies to
// it.
TEST(GcodeArcs, CornerSettingsInForceAreCopiedIntoEachMove) {
    const auto r = ParseGcode(
        "G64 P0.02 Q0.01\nG1 X1 F600\n"  // blend within 0.02, merge within 0.01
        "G61\nG1 X2\n"                   // exact stop
        "G61.1 G1 X3\n"                  // exact stop, same line
        "G20 G64 P0.001\nG1 X4\n"        // tolerance in inches
        "G64\nG21 G1 X5\n");             // the tool's default tolerance
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    ASSERT_EQ(r.program.moves.size(), 5u);
    // Where a G64 gave no P or no Q, the matching expected value is -1. On the fourth move, P0.001
    // under G20 becomes 0.0254 mm and the earlier Q is gone.
    struct Want { CornerMode mode; double tolerance, merge; };
    const Want want[] = {{CornerMode::Blend, 0.02, 0.01}, {CornerMode::ExactStop, 0.02, 0.01},
                         {CornerMode::ExactStop, 0.02, 0.01}, {CornerMode::Blend, 0.0254, -1.0},
                         {CornerMode::Blend, -1.0, -1.0}};
    // Tolerances are compared only for blending moves, so the values expected for exact-stop moves
    // are not checked.
    for (size_t i = 0; i < 5; ++i) {
        const auto& c = r.program.moves[i].corner;
        EXPECT_EQ(c.mode, want[i].mode) << i;
        if (want[i].mode == CornerMode::Blend) {
            EXPECT_NEAR(c.tolerance, want[i].tolerance, 1e-12) << i;
            EXPECT_NEAR(c.mergeTolerance, want[i].merge, 1e-12) << i;
        }
    }
}

// ---- Actions.

struct ActionCase {
    const char* name;
    const char* text;
    std::vector<Action> actions;
    // The number of moves the text must yield. Actions record their place by move index, so this
    // count confirms the indices refer to real moves.
    size_t moves = 0;
};

// Each helper fills only the fields that the test's switch compares for its type. The rest keep
// Action's defaults.
Action Spin(int line, size_t before, SpindleState state, double rpm) {
    Action a;
    a.type = ActionType::Spindle;
    a.line = line;
    // Per the mixed-line row, beforeMove is the number of moves emitted before the action. A
    // spindle start on "M0 G1 X5 F600 M3 S100" gets 0, and the stop gets 1.
    a.beforeMove = before;
    a.spindle = state;
    a.rpm = rpm;
    return a;
}
// The coolant helper leaves beforeMove at Action's default. The coolant row has no moves, so the
// parser's value there must match that default.
Action Cool(int line, bool mist, bool flood) {
    Action a;
    a.type = ActionType::Coolant;
    a.line = line;
    a.mist = mist;
    a.flood = flood;
    return a;
}
Action Dwell(int line, size_t before, double seconds) {
    Action a;
    a.type = ActionType::Dwell;
    a.line = line;
    a.beforeMove = before;
    a.seconds = seconds;
    return a;
}
Action Pause(int line, size_t before, PauseKind kind, int tool, const char* message) {
    Action a;
    a.type = ActionType::Pause;
    a.line = line;
    a.beforeMove = before;
    a.pause = kind;
    a.tool = tool;
    a.message = message;
    return a;
}

constexpr auto kCw = SpindleState::Clockwise;
constexpr auto kCcw = SpindleState::CounterClockwise;
constexpr auto kOff = SpindleState::Off;

const ActionCase kActionCases[] = {
    {"spindle on, new speed while running, same speed, off, speed while off",
     "S1000 M3\nG1 X1 F600\nS1000\nS2000 G1 X2\nM5\nS500\nM4\nM03 S500\nM3",
     {Spin(1, 0, kCw, 1000), Spin(4, 1, kCw, 2000), Spin(5, 2, kOff, 2000), Spin(7, 2, kCcw, 500),
      Spin(8, 2, kCw, 500)},
     2},
    {"spindle off first: the machine's state is not known", "M5\nM5", {Spin(1, 0, kOff, 0)}},
    {"coolant outlets", "M8\nM7\nM9\nM9\nM7 M8",
     {Cool(1, false, true), Cool(2, true, true), Cool(3, false, false), Cool(5, true, true)}},
    {"dwell in seconds", "G1 X1 F600\nG4 P1.5\nG04 P0", {Dwell(2, 1, 1.5), Dwell(3, 1, 0.0)}, 1},
    {"stops and tool changes with the text of their comments",
     "M0 (check the clamps)\nM1\n(T2 D=3 flat end mill)\nT2 M6\nT3\nM6 (3 mm drill)\nM06",
     {Pause(1, 0, PauseKind::ProgramStop, 0, "program stop (M0): check the clamps"),
      Pause(2, 0, PauseKind::OptionalStop, 0, "optional stop (M1)"),
      Pause(4, 0, PauseKind::ToolChange, 2, "change to tool 2: T2 D=3 flat end mill"),
      Pause(6, 0, PauseKind::ToolChange, 3, "change to tool 3: 3 mm drill"),
      Pause(7, 0, PauseKind::ToolChange, 3, "change to tool 3")}},
    {"tool change without a tool", "M6", {Pause(1, 0, PauseKind::ToolChange, 0, "change the tool (no T word selects one)")}},
    {"on one line: spindle before the move, stop after it", "M0 G1 X5 F600 M3 S100",
     {Spin(1, 0, kCw, 100), Pause(1, 1, PauseKind::ProgramStop, 0, "program stop (M0)")}, 1},
};

class GcodeActions : public ::testing::TestWithParam<ActionCase> {};

// The type is asserted, not expected, before the switch, so the fields compared belong to the
// action actually produced.
TEST_P(GcodeActions, BecomeTheseActions) {
    const ActionCase& c = GetParam();
    const auto r = ParseGcode(c.text);
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    EXPECT_EQ(r.program.moves.size(), c.moves);
    ASSERT_EQ(r.program.actions.size(), c.actions.size());
    for (size_t i = 0; i < c.actions.size(); ++i) {
        const Action& got = r.program.actions[i];
        const Action& want = c.actions[i];
        const std::string what = "action " + std::to_string(i);
        ASSERT_EQ(got.type, want.type) << what;
        EXPECT_EQ(got.line, want.line) << what;
        EXPECT_EQ(got.beforeMove, want.beforeMove) << what;
        switch (want.type) {
            case ActionType::Spindle:
                EXPECT_EQ(got.spindle, want.spindle) << what;
                // Exact equality is used because every expected speed and duration is written as a
                // literal in the input.
                EXPECT_EQ(got.rpm, want.rpm) << what;
                break;
            case ActionType::Coolant:
                EXPECT_EQ(got.mist, want.mist) << what;
                EXPECT_EQ(got.flood, want.flood) << what;
                break;
            case ActionType::Dwell:
                EXPECT_EQ(got.seconds, want.seconds) << what;
                break;
            case ActionType::Pause:
                EXPECT_EQ(got.pause, want.pause) << what;
                EXPECT_EQ(got.tool, want.tool) << what;
                EXPECT_EQ(got.message, want.message) << what;
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, GcodeActions, ::testing::ValuesIn(kActionCases),
                         [](const auto& info) { return TestName(info.param.name); });

TEST(GcodeNotes, WordsWithoutEffectAreNotedOncePerKindAndSetupWordsPassSilently) {
    const auto r = ParseGcode(
        "G17 G21 G40 G49 G54 G80 G90 G94\n"  // 1: set-up words: already so here
        "$H\n"                               // 2
        "T1\n"                               // 3
        "G43 H1 Z5 G0\n"                     // 4
        "M62 P1\n"                           // 5
        "T2\n"                               // 6
        "M100\n"                             // 7
        "$$\n");                             // 8
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    struct Want { const char* word; int line, count; };
    const Want want[] = {{"$", 2, 2}, {"T", 3, 2}, {"G43 H", 4, 1}, {"M62", 5, 1}, {"M100", 7, 1}};
    ASSERT_EQ(r.program.notes.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(r.program.notes[i].word, want[i].word);
        EXPECT_EQ(r.program.notes[i].firstLine, want[i].line) << want[i].word;
        EXPECT_EQ(r.program.notes[i].count, want[i].count) << want[i].word;
        EXPECT_FALSE(r.program.notes[i].what.empty());
    }
    EXPECT_EQ(r.program.notes[2].what, "tool length offset taken as 0: there is no tool table");
    ASSERT_EQ(r.program.moves.size(), 1u);  // G43 H's line still moves, the offset as 0
    ExpectNear(r.program.moves[0].end, {0, 0, 5}, "G43 line");
}

TEST(GcodeEnd, LinesWithCodeAfterTheEndAreCountedNotRunNorRefused) {
    const auto r = ParseGcode("G1 X1 F600\nM30 (end)\n\n(comment)\n%\nG1 X5 G28\nM3\n");
    EXPECT_TRUE(r.errors.empty()) << Errors(r);
    EXPECT_EQ(r.program.endLine, 2);
    EXPECT_EQ(r.program.linesAfterEnd, 2);
    EXPECT_EQ(r.program.moves.size(), 1u);
    EXPECT_TRUE(r.program.actions.empty());

    // With no end word, both endLine and linesAfterEnd stay 0.
    const auto open = ParseGcode("G1 X1 F600\n");
    EXPECT_EQ(open.program.endLine, 0);
    EXPECT_EQ(open.program.linesAfterEnd, 0);
}

// ---- Refusals.

TEST(GcodeRefusals, EveryDistinctCauseWithItsFirstLineAndCount) {
    const auto r = ParseGcode(
        "G21 G90\n"             // 1
        "G28\n"                 // 2  home position
        "G1 X10 F600\n"         // 3
        "G41 D1 G1 X20\n"       // 4  cutter compensation
        "G84 X1 Y1 Z-1 R1\n"    // 5  tapping cycle
        "G91 G28 Z0\n"          // 6  home position again
        "G55\n"                 // 7  other work offset
        "G1 X#<a>\n"            // 8  a parameter with no value
        "G1 Y[#<a>+1]\n"        // 9  again, in an expression
        "G1 X30 E0.5\n"         // 10 extrusion
        "M104 S200\n"           // 11 3D-printer word
        "G93\n"                 // 12 inverse time
        "O100 X1 (sub)\n"       // 13 program flow
        "G53 G0 Z0\n"           // 14 machine coordinates
        "G10 L2 P1 X0\n"        // 15 work origin
        "M30\n");
    // Each part is matched as a substring of the message, so messages may add detail beyond it.
    struct Want { int line, count; const char* part; };
    const Want want[] = {{2, 2, "G28: "},  {4, 1, "G41: the tool's diameter comes from the tool table"},
                         {5, 1, "G84: tapping cycles"}, {7, 1, "G55: needs machine coordinates"},
                         {8, 2, "#<a>: a parameter with no value"}, {10, 1, "E0.5: extrusion"},
                         {11, 1, "M104: a 3D-printer word"}, {12, 1, "G93: inverse-time"},
                         {13, 1, "O100: subroutines"}, {14, 1, "G53: needs machine"},
                         {15, 1, "G10: needs machine"}};
    ASSERT_EQ(r.errors.size(), std::size(want)) << Errors(r);
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(r.errors[i].line, want[i].line) << r.errors[i].message;
        EXPECT_EQ(r.errors[i].count, want[i].count) << r.errors[i].message;
        EXPECT_NE(r.errors[i].message.find(want[i].part), std::string::npos) << r.errors[i].message;
    }
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->line, 2);
    EXPECT_EQ(r.error->message, r.errors.front().message);
    EXPECT_EQ(r.program.endLine, 16);  // read to the end in spite of the refusals
}

struct ErrorCase {
    const char* text;
    int line;
    const char* message;  // part of the reason
};

// Examples. R0.5 from (1,0) to (3,0) is refused because the chord is 2, so R must be at least 1,
// whereas the moves table accepts R9.999 against a chord of 20. "G3 X0 Y10.5 I-10" leaves the
// start 10 mm from the centre and the end 10.5 mm, which is too far to move the centre as the
// 3-micron case does. G80 drops the motion mode, so the following X2 has none. G84 appears twice,
// to match two parts of one message.
const ErrorCase kErrorCases[] = {
    {"G1 X1\n", 1, "no feedrate for this move: give F in the file or --feed"},
    {"X10", 1, "without a motion mode"},
    {"G1 X1 F600\nG80 X2", 2, "without a motion mode"},
    {"G1 X1 F600\nG1 X2 I1", 2, "I1 outside an arc"},
    {"G0 G1 X1 F600", 1, "conflicting G-codes G0 and G1"},
    {"G17 G18", 1, "conflicting G-codes G17 and G18"},
    {"M3 M5", 1, "conflicting M-codes M3 and M5"},
    {"G1 X1 X2 F600", 1, "two X words"},
    {"G1 X1 F600 (not closed", 1, "comment not closed"},
    {"G1 X F600", 1, "X word without a number"},
    {"G1 X1 F0", 1, "feedrate F0 must be above 0"},
    {"G1 X99999999 F600", 1, "out of range"},
    {"G1 X1 F600\nG3 X2 Y1", 2, "arc without a centre"},
    {"G1 X1 F600\nG3 X0 Y1 R1 I1", 2, "either R or centre offsets"},
    {"G1 X1 F600\nG3 X3 R0.5", 2, "less than half the distance"},
    {"G1 X1 F600\nG3 R1", 2, "cannot end where it starts"},
    {"G1 X1 F600\nG3 X0 Y1 R0", 2, "is zero"},
    {"G1 X1 F600\nG3 I0 J0", 2, "radius is zero"},
    {"G1 X10 F600\nG3 X0 Y10.5 I-10", 2, "radius 10.0000 mm to the start, 10.5000 mm to the end"},
    {"G1 X10 F600\nG3 X9.9 Y0.1 I-10", 2, "the arc's end is not on its circle"},
    {"G1 X10 F600\nG3 X10.0001 I-10", 2, "ends are 0.0001 mm apart on a circle of radius 10.0000 mm"},
    {"G1 X1 F600\nG3 X0 Y1 K1", 2, "K1 is not a centre offset in the XY plane"},
    {"G18 G1 X1 F600\nG2 X0 Z1 J1", 2, "J1 is not a centre offset in the XZ plane"},
    {"G1 X10 F600\nG90.1 G3 X0 Y10 I0", 2, "give both I and J"},
    {"G1 X10 F600\nG3 X0 Y10 I-10 P0", 2, "P0: the turns of an arc are a whole number"},
    {"G1 X10 F600\nG3 X0 Y10 I-10 P1.5", 2, "P1.5: the turns"},
    {"G4", 1, "G4 without P"},
    {"G4 P-1", 1, "a dwell is not negative"},
    {"G64 P-0.1", 1, "a tolerance is not negative"},
    {"G1 X1 P2 F600", 1, "P2: no word on the line takes P"},
    {"G4 G64 P0.1", 1, "two words on the line would take this P"},
    {"G4 P1 P2", 1, "two P words"},
    {"Q1", 1, "Q1: no word on the line takes Q"},
    {"G1 X1 L2 F600", 1, "L2: no word"},
    {"H1", 1, "H1: H goes with G43"},
    {"S-5 M3", 1, "spindle speed S-5 is below 0"},
    {"T1.5 M6", 1, "T1.5: a tool number is a whole number"},
    {"G1 A10 F600", 1, "A10: there is no A axis here"},
    {"/G1 X1 F600", 1, "block delete"},
    {"G1 X1 F600\nX2\n\nG12", 4, "unsupported G-code G12"},
    {"G5 X1 Y1 I1 J1 P1 Q1", 1, "G5: splines (G5, G5.1, G5.2) are not supported: post the file with lines and arcs"},
    {"G74 X0 Y0 Z-5 R1 F100", 1, "G74: left-hand tapping cycles reverse the spindle"},
    {"G84 X0 Y0 Z-5 R1 F100", 1, "no spindle encoder"},
    {"G33.1 Z-5 K1", 1, "G33.1: rigid tapping follows the spindle's turns, and this machine has no spindle encoder"},
    {"G7", 1, "G7: lathe diameter mode: a lathe word"},
    {"G8", 1, "G8: lathe radius mode: a lathe word"},
    {"G96 S100", 1, "G96: constant surface speed is a lathe word"},
    {"G76 P1 Z-5 I1 J1 K1", 1, "G76: threading cycles are lathe words"},
    {"G1 B10 F600", 1, "B10: there is no B axis here: this machine moves X, Y and Z"},
    {"G1 X1 F600\nG61.5", 2, "unsupported G-code G61.5"},
    {"G38.2 Z-10 F100", 1, "G38.2: probing"},
    {"G84 X0 Y0 Z-5 R1 F100", 1, "G84: tapping cycles"},
    {"G30", 1, "G30: needs machine coordinates: home the machine first ('vexo home')"},
    {"G43.1", 1, "G43.1 needs the offset's values"},
    {"M109 S200", 1, "M109: a 3D-printer word"},
    {"G29", 1, "G29: bed levelling"},
    {"M98 P100", 1, "M98 P100: the file has no program O100"},
    {"M66 P0 L3 Q5", 1, "M66: waits for an input"},
};

class GcodeErrors : public ::testing::TestWithParam<ErrorCase> {};

// Every row must yield exactly one cause, so a row that also triggers a second refusal fails here.
TEST_P(GcodeErrors, RefuseWithLineAndReason) {
    const ErrorCase& c = GetParam();
    const auto r = ParseGcode(c.text);
    ASSERT_EQ(r.errors.size(), 1u) << Errors(r);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->line, c.line);
    EXPECT_NE(r.error->message.find(c.message), std::string::npos) << r.error->message;
}

// No name generator is given, so instances are numbered by their row.
INSTANTIATE_TEST_SUITE_P(Table, GcodeErrors, ::testing::ValuesIn(kErrorCases));

TEST(GcodeRefusals, ARefusedLineDoesNothingButTheFileStillEndsAtItsEnd) {
    // A refused line carries out none of its words; an end on it still ends the program.
    const auto r = ParseGcode("G1 X1 F600\nM5 M8 G28 M30\nG1 X5 E1\n");
    ASSERT_EQ(r.errors.size(), 1u) << Errors(r);
    EXPECT_TRUE(r.program.actions.empty());
    EXPECT_EQ(r.program.endLine, 2);
    EXPECT_EQ(r.program.linesAfterEnd, 1);
}

// ---- Bad input.

TEST(GcodeBadInput, RefusedWithTheLineNeverACrash) {
    // The binary case passes an explicit length of 15 (11 bytes of G-code and then 4) because the
    // embedded zero byte would end a C string. The 10 MB cases check that a huge input still gives
    // a short, located message.
    const BadInput cases[] = {
        {"binary", std::string("G1 X1 F600\n\x00\x01\xff\n", 15), 2, "unexpected character byte 0x00"},
        {"high bytes", "G1 X1 F600\n\xC3\xA9\n", 2, "byte 0xC3"},
        {"a 10 MB number", "G1 X" + std::string(10'000'000, '1') + " F600\n", 1, "out of range"},
        {"a 10 MB line of words", "G1 F600\n" + Repeat("X1 ", 3'500'000), 2, "two X words"},
        {"a 10 MB unclosed comment", "G1 X1 F600\n(" + std::string(10'000'000, 'c'), 2, "comment not closed"},
        {"10 MB of open parentheses", "G0 X1\n" + std::string(10'000'000, '('), 2, "comment not closed"},
        {"exponent", "G1 X1e999 F600", 1, "with an exponent"},
        {"NaN", "G1 XNaN F600", 1, "X word without a number"},
        {"two signs", "G1 X--1 F600", 1, "X--1: not a number"},
        {"two points", "G1 X1.2.3 F600", 1, "X1.2.3: not a number"},
        {"sign inside", "G1 X1-2 F600", 1, "X1-2: not a number"},
        {"huge G-code", "G99999999", 1, "out of range"},
        {"huge M-code", "M1e9", 1, "with an exponent"},
    };
    for (const BadInput& c : cases) {
        const auto r = ParseGcode(c.text);
        ASSERT_FALSE(r.errors.empty()) << c.name;
        EXPECT_EQ(r.errors.front().line, c.line) << c.name;
        EXPECT_NE(r.errors.front().message.find(c.message), std::string::npos)
            << c.name << ": " << r.errors.front().message;
        // The 200-byte cap means a message cannot echo a multi-megabyte word or line.
        EXPECT_LT(r.errors.front().message.size(), 200u) << c.name;
    }
}

TEST(GcodeBadInput, AMillionLinesOfOneCauseAreOneEntry) {
    // 500,000 copies make a million lines, with G5 on every even line. All of them fold into one
    // entry whose first line is 2.
    const auto r = ParseGcode(Repeat("G1 X1 F600\nG5 X0\n", 500'000));
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].line, 2);
    EXPECT_EQ(r.errors[0].count, 500'000);
}

// G1000 to G1299 are 300 distinct unsupported codes. The list must hold fewer entries, yet the
// counts must still add up to 300 lines. This means the last entry gathers the causes that were
// not listed one by one.
TEST(GcodeBadInput, ManyDistinctCausesAreBoundedByOneEntryForTheRest) {
    std::string text;
    for (int g = 0; g < 300; ++g) text += "G" + std::to_string(1000 + g) + "\n";
    const auto r = ParseGcode(text);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_LT(r.errors.size(), 300u);
    int lines = 0;
    for (const auto& e : r.errors) lines += e.count;
    EXPECT_EQ(lines, 300);
    EXPECT_NE(r.errors.back().message.find("further causes"), std::string::npos);
}

TEST(GcodeBadInput, AMillionMovesAreRead) {
    const auto r = ParseGcode("G1 F600\n" + Repeat("X1\nX0\n", 500'000));
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    ASSERT_EQ(r.program.moves.size(), 1'000'000u);
    EXPECT_EQ(r.program.moves.back().line, 1'000'001);
}

TEST(GcodeBadInput, ExtraArcTurnsAreBoundedOverTheFile) {
    // Each line asks 9999 extra turns; the file may have 100000 in all.
    const auto r = ParseGcode("G1 X10 F600\n" + Repeat("G3 I-10 P10000\n", 20));
    ASSERT_EQ(r.errors.size(), 1u) << Errors(r);
    EXPECT_EQ(r.errors[0].line, 12);
    EXPECT_NE(r.errors[0].message.find("extra arc turns"), std::string::npos);
    EXPECT_EQ(r.program.moves.size(), 1u + 10u * 10000u);
}

// ---- Geometry of the moves.

TEST(GcodeGeometry, ArcLengthsFollowTheirDirection) {
    // Move 2 runs clockwise from 90° to 180°, which covers 270°. Moves 4 to 6 are the three P3
    // turns, each 20π around and dropping 5/3 mm. Move 7, the straight line back, is not measured.
    // The end of move 8 is 10·(cos 0.0005, sin 0.0005), so its length is 10 × 0.0005 = 0.005 mm.
    // This proves a tiny arc is not taken as nearly a full turn.
    const auto r = ParseGcode(
        "G1 X10 F600\n"
        "G3 X0 Y10 I-10\n"      // quarter, counter-clockwise
        "G2 X-10 Y0 I0 J-10\n"  // clockwise from (0,10) to (-10,0) about (0,0): three quarters
        "G3 I10\n"              // full circle
        "G3 X-10 Y0 Z-5 I10 P3\n"  // three full turns down 5 mm
        "G1 X10 Y0 Z0\n"
        "G3 X9.99999875 Y0.005 I-10\n");  // half a thousandth of a radian: a short arc
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    ASSERT_EQ(r.program.moves.size(), 9u);
    const auto length = [&](size_t i) { return vexo::tool::MoveLength(r.program.moves[i]); };
    EXPECT_NEAR(length(0), 10.0, 1e-9);
    EXPECT_NEAR(length(1), 10.0 * kPi / 2, 1e-9);
    EXPECT_NEAR(length(2), 10.0 * 3 * kPi / 2, 1e-9);
    EXPECT_NEAR(length(3), 10.0 * 2 * kPi, 1e-9);
    for (size_t i = 4; i < 7; ++i) EXPECT_NEAR(length(i), std::hypot(20 * kPi, 5.0 / 3), 1e-9);
    EXPECT_NEAR(length(8), 0.005, 1e-6);
}

TEST(GcodeGeometry, HelixSamplesClimbEvenlyOnTheCylinderFromStartToEnd) {
    // From (10,0,2) clockwise about the origin to (0,10), the arc sweeps 1.5π while Z falls 3 mm
    // to -1.
    const auto ok = ParseGcode("G1 X10 Z2 F600\nG2 X0 Y10 Z-1 I-10\n");
    ASSERT_TRUE(ok.errors.empty()) << Errors(ok);
    const Move& arc = ok.program.moves[1];
    std::vector<Point3> pts;
    vexo::tool::SampleMove(arc, pts);
    ASSERT_GT(pts.size(), 50u);  // three quarters of a turn, a few degrees apart
    ExpectNear(pts.front(), arc.start, "first");
    ExpectNear(pts.back(), arc.end, "last");
    double angle = 0.0;
    for (size_t i = 1; i < pts.size(); ++i) {
        EXPECT_NEAR(std::hypot(pts[i].x, pts[i].y), 10.0, 1e-9);
        // Clockwise: the angle falls; the height follows the angle.
        double a = std::atan2(pts[i].y, pts[i].x);
        // atan2 returns values in (-π, π]. Once a clockwise sweep passes -π, the values turn
        // positive, and subtracting 2π keeps the angle falling steadily. At the end, π/2 becomes
        // -1.5π, giving z = 2 - 3 = -1.
        if (a > 0) a -= 2 * kPi;
        EXPECT_LT(a, angle + 1e-12);
        angle = a;
        EXPECT_NEAR(pts[i].z, 2.0 - 3.0 * (-a) / (1.5 * kPi), 1e-9);
    }
}

}  // namespace

namespace {

// Integer parts of 0 to 6 digits and fraction parts of 0 to 12 digits, six variants each, give 540
// numbers. Odd variants are negative. Variant 4 with no fraction ends in a bare point, and whole 0
// gives a leading point.
TEST(GcodeNumbers, AreReadToTheNearestDoubleWhateverTheirDigits) {
    // Numbers of every length up to 18 digits, the point anywhere, as the full conversion
    // of the C library reads them.
    std::string text = "G21 G90 F600\n";
    std::vector<std::string> numbers;
    // A fixed seed gives the same digits on every run, so a failing number can be reproduced from
    // the message.
    unsigned seed = 12345;
    const auto digit = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<char>('0' + (seed >> 16) % 10);
    };
    for (int whole = 0; whole <= 6; ++whole) {
        for (int fraction = 0; fraction <= 12; ++fraction) {
            if (whole + fraction == 0) continue;
            for (int k = 0; k < 6; ++k) {
                std::string n = k % 2 ? "-" : "";
                for (int i = 0; i < whole; ++i) n += digit();
                if (fraction > 0 || k == 4) n += '.';
                for (int i = 0; i < fraction; ++i) n += digit();
                numbers.push_back(n);
            }
        }
    }
    // Y steps by one on each line, so no move repeats the previous end and none is dropped as
    // zero-length, even when two X values are equal.
    for (size_t i = 0; i < numbers.size(); ++i)
        text += "G1 X" + numbers[i] + " Y" + std::to_string(i + 1) + "\n";
    const GcodeResult r = ParseGcode(text);
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    ASSERT_EQ(r.program.moves.size(), numbers.size());
    // Exact equality against strtod, not a tolerance, requires the parser to round every number
    // exactly as the C library does.
    for (size_t i = 0; i < numbers.size(); ++i)
        EXPECT_EQ(r.program.moves[i].end.x, std::strtod(numbers[i].c_str(), nullptr)) << numbers[i];
}

}  // namespace
