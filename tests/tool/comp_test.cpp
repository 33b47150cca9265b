// Cutter radius compensation (G41, G42, G41.1, G42.1, G40): compensated contours outside and
// inside, with lines and arcs, compared with the offset path written out by hand; actions
// and Z moves in their place; and the paths that would gouge refused with their line.
#include <gtest/gtest.h>

#include <string>

#include "gcode_cases.h"
#include "toolpath/gcode.h"

namespace vexo::tool {
namespace {

using test::BadInput;
using test::Errors;
using test::TestName;

// Builds options carrying a small tool table that the table-form cases (G41/G42 with D as a tool
// number) look up. The pocket case's offset of 1 with D1 shows tool 1's D2 acts as a diameter. The
// D2 case's refusal shows T2's D0 counts as no diameter. EXPECT_TRUE does not stop the test, so a
// failed parse still returns the options.
GcodeOptions WithTable() {
    GcodeOptions o;
    ToolTable t;
    std::string reason;
    EXPECT_TRUE(ParseToolTable("T1 P1 D2 Z0\nT2 D0\nT3 D4\n", t, reason)) << reason;
    o.tools = t;
    return o;
}

// One row: a compensated program and the same toolpath written by hand with no compensation, so
// both parses must produce the same moves.
struct SameCase {
    const char* name;
    const char* text;
    const char* byHand;  // the offset path, read without compensation
};

// Worked example from the arc rows: G3 X10 Y10 J5 is centred at (10,5) with radius 5. To the right
// (outside) the radius becomes 6, ending at Y11 with J6. To the left (inside) it becomes 4, ending
// at Y9 with J4.
const SameCase kSame[] = {
    {"outside a square, right of a counter-clockwise path: round arcs at the corners",
     "G0 X-5 Y-5\nG42.1 D2 G1 X0 Y0 F600\nG1 X10\nG1 Y10\nG1 X0\nG1 Y0\nG40\nG0 X-5 Y-5",
     "G0 X-5 Y-5\nG1 X0 Y-1 F600\nG1 X10 Y-1\nG3 X11 Y0 I0 J1\nG1 Y10\nG3 X10 Y11 I-1 J0\n"
     "G1 X0\nG3 X-1 Y10 I0 J-1\nG1 Y0\nG0 X-5 Y-5"},
    {"inside a pocket, left of a counter-clockwise path: the corners meet",
     "G0 X5 Y5\nG41.1 D2 G1 X5 Y0 F600\nG1 X10\nG1 Y10\nG1 X0\nG1 Y0\nG1 X5\nG40 G0 X5 Y5",
     "G0 X5 Y5\nG1 X5 Y1 F600\nG1 X9 Y1\nG1 Y9\nG1 X1\nG1 Y1\nG1 X5\nG0 X5 Y5"},
    {"the same pocket clockwise with G42, the tool from the table (D)",
     "G0 X5 Y5\nG42 D1 G1 X5 Y0 F600\nG1 X0\nG1 Y10\nG1 X10\nG1 Y0\nG1 X5\nG40 G0 X5 Y5",
     "G0 X5 Y5\nG1 X5 Y1 F600\nG1 X1 Y1\nG1 Y9\nG1 X9\nG1 Y1\nG1 X5\nG0 X5 Y5"},
    {"a convex arc outside: its radius grows by the tool's",
     "G0 X-5 Y0\nG42.1 D2 G1 X0 Y0 F600\nG1 X10\nG3 X10 Y10 J5\nG1 X0\nG40 G0 X-5",
     "G0 X-5 Y0\nG1 X0 Y-1 F600\nG1 X10\nG3 X10 Y11 J6\nG1 X0\nG0 X-5 Y10"},
    {"a concave arc inside: its radius shrinks by the tool's",
     "G0 X-5 Y0\nG41.1 D2 G1 X0 Y0 F600\nG1 X10\nG3 X10 Y10 J5\nG1 X0\nG40 G0 X-5",
     "G0 X-5 Y0\nG1 X0 Y1 F600\nG1 X10\nG3 X10 Y9 J4\nG1 X0\nG0 X-5 Y10"},
    {"an inside corner between a line and an arc",
     "G0 X0 Y-5\nG41.1 D2 G1 X0 Y0 F600\nG1 X0 Y5\nG2 X10 Y5 I5 J0\nG40 G0 X10 Y-5",
     // x = -1 meets the circle about (5,5) of radius 6 at y = 5.
     "G0 X0 Y-5\nG1 X-1 Y0 F600\nG1 X-1 Y5\nG2 X11 Y5 I6 J0\nG0 X10 Y-5"},
    {"a move along Z at a corner stays there",
     "G0 X5 Y5\nG41.1 D2 G1 X5 Y0 F600\nG1 X10\nG1 Z-1\nG1 Y10\nG40 G0 Z5",
     "G0 X5 Y5\nG1 X5 Y1 F600\nG1 X9 Y1\nG1 Z-1\nG1 Y10\nG0 X10 Z5"},  // the exit goes back onto the programmed path
    {"in inches", "G20 G0 X0 Y0\nG42.1 D0.1 G1 X1 F60\nG1 X2\nG40 G1 X3",
     "G20 G0 X0 Y0\nG1 X1 Y-0.05 F60\nG1 X2\nG1 X3 Y0"},
};

class CompSame : public ::testing::TestWithParam<SameCase> {};

TEST_P(CompSame, MovesAsTheOffsetPathWrittenByHand) {
    const SameCase& c = GetParam();
    // Only the compensated text needs the table; the hand-written text has no D word, so default
    // options are used below.
    const GcodeResult r = ParseGcode(c.text, WithTable());
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    const GcodeResult hand = ParseGcode(c.byHand);
    ASSERT_TRUE(hand.errors.empty()) << Errors(hand);
    // Checked before the loop so the index into r's moves never runs past its end.
    ASSERT_EQ(r.program.moves.size(), hand.program.moves.size());
    // Coordinates agree to 1e-9 per axis; the message names the move and which point differs.
    const auto near = [](const Point3& a, const Point3& b, const std::string& what) {
        EXPECT_NEAR(a.x, b.x, 1e-9) << what;
        EXPECT_NEAR(a.y, b.y, 1e-9) << what;
        EXPECT_NEAR(a.z, b.z, 1e-9) << what;
    };
    for (size_t i = 0; i < hand.program.moves.size(); ++i) {
        const Move& a = r.program.moves[i];
        const Move& b = hand.program.moves[i];
        const std::string what = "move " + std::to_string(i);
        // Type and rapid flag must match exactly, so an offset line may not come out as an arc or
        // a feed as a rapid.
        EXPECT_EQ(a.type, b.type) << what;
        EXPECT_EQ(a.rapid, b.rapid) << what;
        near(a.start, b.start, what + " start");
        near(a.end, b.end, what + " end");
        // Centre and normal are compared only for arcs; lines leave them unchecked.
        if (b.type == MoveType::Arc) {
            near(a.center, b.center, what + " centre");
            near(a.normal, b.normal, what + " normal");
        }
    }
}

// TestName makes each row's name into the test's suffix, which gtest requires to be unique per
// instantiation.
INSTANTIATE_TEST_SUITE_P(Table, CompSame, ::testing::ValuesIn(kSame),
                         [](const auto& info) { return TestName(info.param.name); });

// Actions and messages are tied to moves by the index of the move they precede, so offsetting must
// not shift them past the corner arc it inserts.
TEST(Comp, ActionsAndMessagesKeepTheirPlaceBetweenTheOffsetMoves) {
    const GcodeResult r = ParseGcode(
        "G0 X-5 Y-5\nG42.1 D2 G1 X0 Y0 F600\nG1 X10\nM8 (MSG, corner)\nG1 Y10\nG40\nM9\n",
        WithTable());
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    // Moves: the rapid, the entry, X10 (to the corner's start), the corner's arc, Y10.
    ASSERT_EQ(r.program.moves.size(), 5u);
    // M8 and M9; the MSG comment is counted separately as a message.
    ASSERT_EQ(r.program.actions.size(), 2u);
    EXPECT_EQ(r.program.actions[0].line, 4);
    EXPECT_EQ(r.program.actions[0].beforeMove, 3u);  // after X10, before the corner's arc
    // M9 comes after G40 with no further move, so it precedes index 5, one past the last of the
    // five moves.
    EXPECT_EQ(r.program.actions[1].beforeMove, 5u);
    ASSERT_EQ(r.program.messages.size(), 1u);
    EXPECT_EQ(r.program.messages[0].beforeMove, 3u);
    // The stream hands the same on, the end of the file ending compensation.
    GcodeStream s("G0 X-5 Y-5\nG42.1 D2 G1 X0 Y0 F600\nG1 X10\n", WithTable());
    ProgramItem item;
    size_t moves = 0;
    Point3 last;
    while (s.Next(item))
        if (item.kind == ProgramItem::Kind::Move) {
            ++moves;
            last = item.move.end;
        }
    // No exit move is added at the end of input: the rapid, the entry and X10 only, and the last
    // move ends on the offset path at Y -1.
    EXPECT_EQ(moves, 3u);
    EXPECT_NEAR(last.y, -1.0, 1e-12);
}

// The parameter's values are read back as the last move's X and Y: 420 while G42.1 is on, 400
// after G40.
TEST(Comp, TheParameterTellsTheSide) {
    const GcodeResult r = ParseGcode(
        "G42.1 D2 G1 X5 F600\n#1 = #<_ccomp>\nG1 X10\nG40\n#2 = #<_ccomp>\nG1 X#1 Y#2",
        WithTable());
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    EXPECT_NEAR(r.program.moves.back().end.x, 420, 1e-9);
    EXPECT_NEAR(r.program.moves.back().end.y, 400, 1e-9);
}

// Each row gives the text, the 1-based line the refusal must name, and a substring of its message.
const BadInput kBad[] = {
    {"a concave arc smaller than the tool", "G0 X-5\nG41.1 D4 G1 X0 F600\nG1 X10\nG3 X10 Y2 J1", 4,
     "this arc's radius 1.000 mm is not larger than the tool's radius 2.000 mm"},
    {"an entry too short", "G41.1 D2 G1 X0.5 F600\nG1 X10", 2,
     "the entry move (the first after G41 or G42) is not longer than the tool's radius"},
    {"an arc as the entry", "G41.1 D2 G2 X2 Y0 I1 F600\nG1 X5", 1, "the entry) is a straight line"},
    {"a move shorter than the radius at an inside corner",
     "G0 X5 Y5\nG41.1 D2 G1 X5 Y0 F600\nG1 X10\nG1 Y0.5\nG1 X0", 4,
     "does not fit this inside corner"},
    {"radius 0", "G41.1 D0 G1 X5 F600", 1, "G41.1 D0: give D, the tool's diameter, above 0"},
    {"a negative radius", "G42.1 D-2", 1, "G42.1 D-2: give D, the tool's diameter, above 0"},
    {"a tool without a diameter", "G41 D2", 1, "tool 2 has no diameter in the tool table"},
    {"a tool not in the table", "G41 D9", 1, "G41 D9: tool 9 is not in the tool table"},
    {"compensation twice", "G41.1 D2\nG42.1 D2", 2, "compensation is on already"},
    {"another plane", "G18 G41.1 D2", 1, "compensation offsets the path in the XY plane (G17)"},
    {"a canned cycle", "G41.1 D2 G1 X5 F600\nG81 X1 Y1 Z-1 R1", 2, "canned cycles cannot run under cutter compensation"},
    {"an arc as the exit", "G41.1 D2 G1 X5 F600\nG1 X10\nG40 G2 X12 Y0 I1", 3,
     "the move after G40 (the exit from compensation) is a straight line"},
};

class CompRefusals : public ::testing::TestWithParam<BadInput> {};

TEST_P(CompRefusals, NamedWithTheirLineBeforeAnythingMoves) {
    const BadInput& c = GetParam();
    const GcodeResult r = ParseGcode(c.text, WithTable());
    // Asserted so that the error is never dereferenced when the parse succeeded.
    ASSERT_TRUE(r.error) << c.text;
    EXPECT_EQ(r.error->line, c.line) << Errors(r);
    // Only a substring is required, so the rest of the message may change.
    EXPECT_NE(r.error->message.find(c.message), std::string::npos) << Errors(r);
}

INSTANTIATE_TEST_SUITE_P(Table, CompRefusals, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return TestName(info.param.name); });

// Without a tool table the table form G41 is refused with a hint toward the value form. The value
// form then parses cleanly even with G40 as the last line.
TEST(Comp, WithoutATableTheDiameterIsGivenByValue) {
    const GcodeResult r = ParseGcode("G41 G1 X5 F600");
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->message.find("give the diameter: G41.1 D6"), std::string::npos) << Errors(r);
    EXPECT_TRUE(ParseGcode("G41.1 D6 G1 X5 F600\nG1 X10\nG40\n").errors.empty());
}

}  // namespace
}  // namespace vexo::tool

namespace vexo::tool {
namespace {

// Starting mid-program under compensation must reproduce the offset move of that line, not the
// programmed one.
TEST(Comp, AStartFromALineUnderCompensationGoesToItsOffsetStart) {
    const char* text =
        "G0 X5 Y5 Z1\nG41.1 D2 G1 X5 Y0 F600\nG1 X10\nG1 Y10\nG1 X0\nG1 Y0\nG1 X5\nG40 G0 X5 Y5\n";
    GcodeOptions o = WithTable();
    o.fromLine = 5;  // G1 X0: offset from (9, 9) to (1, 9)
    const GcodeResult r = ParseGcode(text, o);
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    // The approach carries the line too: the line's own move is the last of line 5.
    size_t first = 0;
    while (first + 1 < r.program.moves.size() && r.program.moves[first + 1].line <= 5) ++first;
    // Fails only when no moves were produced at all, since first then stays 0.
    ASSERT_LT(first, r.program.moves.size());
    const Move& m = r.program.moves[first];
    EXPECT_NEAR(m.start.x, 9, 1e-9);
    EXPECT_NEAR(m.start.y, 9, 1e-9);
    EXPECT_NEAR(m.end.x, 1, 1e-9);
    EXPECT_NEAR(m.end.y, 9, 1e-9);
    // The approach ends where that move starts.
    ASSERT_GT(first, 0u);
    EXPECT_NEAR(r.program.moves[first - 1].end.x, 9, 1e-9);
    EXPECT_NEAR(r.program.moves[first - 1].end.y, 9, 1e-9);
}

}  // namespace
}  // namespace vexo::tool
