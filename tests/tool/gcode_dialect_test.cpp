// The G-code reader's fuller dialect: canned cycles, parameters and expressions and O-word
// flow each give the same moves and actions as the same program written out by hand; files
// read as other controllers read them; and bad input in the new syntax refused with its line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gcode_cases.h"
#include "toolpath/gcode.h"

using vexo::tool::ActionType;
using vexo::tool::GcodeResult;
using vexo::tool::Move;
using vexo::tool::MoveType;
using vexo::tool::ParseGcode;
using vexo::tool::Point3;
using vexo::tool::Program;

namespace {

using vexo::tool::test::BadInput;
using vexo::tool::test::Repeat;
using vexo::tool::test::Errors;
using vexo::tool::test::TestName;

// Compares each coordinate on its own within an absolute 1e-9, which suits these millimetre paths;
// ExpectSamePath uses it for starts, ends, centres and normals, and the arc test uses it for an
// end point.
bool Near(const Point3& a, const Point3& b) {
    return std::fabs(a.x - b.x) < 1e-9 && std::fabs(a.y - b.y) < 1e-9 && std::fabs(a.z - b.z) < 1e-9;
}

// Formats a point with std::to_string, so with six decimals, only to make a failed comparison's
// message readable.
std::string Show(const Point3& p) {
    return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) + ")";
}

// The same path: moves of one kind, rate and geometry, dwells and other actions of one kind
// in the same places. Line numbers differ: one program is written out over more lines.
void ExpectSamePath(const Program& got, const Program& want) {
    // The sizes are asserted before the loop so that indexing want by got's index stays in range;
    // if the counts differ, the comparison stops there.
    ASSERT_EQ(got.moves.size(), want.moves.size());
    for (size_t i = 0; i < got.moves.size(); ++i) {
        const Move& g = got.moves[i];
        const Move& w = want.moves[i];
        // The label carries the index and the line of the move from the program under test, since
        // the line numbers of the two programs differ.
        const std::string what = "move " + std::to_string(i) + " (line " + std::to_string(g.line) + ")";
        EXPECT_EQ(g.type, w.type) << what;
        EXPECT_EQ(g.rapid, w.rapid) << what;
        EXPECT_NEAR(g.feed, w.feed, 1e-9) << what;
        EXPECT_TRUE(Near(g.start, w.start)) << what << " start " << Show(g.start) << " want " << Show(w.start);
        EXPECT_TRUE(Near(g.end, w.end)) << what << " end " << Show(g.end) << " want " << Show(w.end);
        // Centre and normal are compared only when the expected move is an arc; for straight moves
        // those fields are left out of the comparison.
        if (w.type == MoveType::Arc) {
            EXPECT_TRUE(Near(g.center, w.center)) << what;
            EXPECT_TRUE(Near(g.normal, w.normal)) << what;
        }
    }
    // Actions are matched by type, by beforeMove (the move they come before), by seconds and by
    // tool, but not by line, for the same reason as the moves.
    ASSERT_EQ(got.actions.size(), want.actions.size());
    for (size_t i = 0; i < got.actions.size(); ++i) {
        const auto& g = got.actions[i];
        const auto& w = want.actions[i];
        EXPECT_EQ(g.type, w.type) << "action " << i;
        EXPECT_EQ(g.beforeMove, w.beforeMove) << "action " << i;
        // Seconds are compared exactly, without a tolerance; in every table case the dwell is
        // written with the same P literal in both programs.
        EXPECT_EQ(g.seconds, w.seconds) << "action " << i;
        EXPECT_EQ(g.tool, w.tool) << "action " << i;
    }
}

// name becomes the test's name through TestName; text is the program in the fuller dialect; byHand
// is plain G-code that must give the same moves and actions.
struct SameCase {
    const char* name;
    const char* text;
    const char* byHand;
};

// Each of the three tables below (cycles, expressions, flow) is instantiated on this one fixture.
class GcodeWrittenOut : public ::testing::TestWithParam<SameCase> {};

// Both texts are parsed and both must come back without refusals; a refusal fails the case and
// prints every "line N: reason" before any path is compared.
TEST_P(GcodeWrittenOut, GivesTheSamePathAsTheProgramWrittenOutByHand) {
    const SameCase& c = GetParam();
    const auto got = ParseGcode(c.text);
    const auto want = ParseGcode(c.byHand);
    ASSERT_TRUE(got.errors.empty()) << Errors(got);
    ASSERT_TRUE(want.errors.empty()) << Errors(want);
    ExpectSamePath(got.program, want.program);
}

// ---- Canned cycles. Each starts at Z5 over the origin, F in mm/min.

const SameCase kCycles[] = {
    {"G81 G98 back to the start level, modal on the next line",
     "G0 Z5\nF300\nG98 G81 X10 Y10 Z-2 R1\nX20\nG80\nG0 X0",
     "G0 Z5\nF300\nG0 X10 Y10\nZ1\nG1 Z-2\nG0 Z5\nX20\nZ1\nG1 Z-2\nG0 Z5\nX0"},
    {"G82 G99 dwells at the bottom and goes from hole to hole at R",
     "G0 Z5\nG99 G82 X10 Y10 Z-2 R1 P0.5 F300\nY20\nG0 Z5",
     "G0 Z5\nG0 X10 Y10\nZ1\nG1 Z-2 F300\nG4 P0.5\nG0 Z1\nY20\nG1 Z-2\nG4 P0.5\nG0 Z1\nZ5"},
    {"G83 pecks out to R and back to 0.254 mm above the last depth",
     "G0 Z5\nG83 X10 Y0 Z-2.5 R1 Q1 F300",
     "G0 Z5\nG0 X10\nZ1\nG1 Z0 F300\nG0 Z1\nZ0.254\nG1 Z-1\nG0 Z1\nZ-0.746\nG1 Z-2\nG0 Z1\nZ-1.746\n"
     "G1 Z-2.5\nG0 Z5"},
    {"G73 backs off 0.254 mm between pecks",
     "G0 Z5\nG73 X10 Z-2.5 R1 Q1 F300",
     "G0 Z5\nG0 X10\nZ1\nG1 Z0 F300\nG0 Z0.254\nG1 Z-1\nG0 Z-0.746\nG1 Z-2\nG0 Z-1.746\nG1 Z-2.5\nG0 Z5"},
    {"G83 in inches: the clearance is 0.010 inch",
     "G20 G0 Z0.2\nG83 X0.5 Z-0.1 R0.05 Q0.04 F10",
     "G20 G0 Z0.2\nX0.5\nZ0.05\nG1 Z0.01 F10\nG0 Z0.05\nZ0.02\nG1 Z-0.03\nG0 Z0.05\nZ-0.02\nG1 Z-0.07\n"
     "G0 Z0.05\nZ-0.06\nG1 Z-0.1\nG0 Z0.2"},
    {"G85 and G89 feed back out to R, then rapid to the clearance level",
     "G0 Z5\nF300\nG85 X10 Z-2 R1\nG89 X20 P1",
     "G0 Z5\nF300\nG0 X10\nZ1\nG1 Z-2\nZ1\nG0 Z5\nX20\nZ1\nG1 Z-2\nG4 P1\nG1 Z1\nG0 Z5"},
    {"G91 with L: holes in a row, R from the start level, the depth from R",
     "G0 Z5\nG91 G81 X10 R-4 Z-3 L3 F300",
     "G0 Z5\nG0 X10\nZ1\nG1 Z-2 F300\nG0 Z5\nX20\nZ1\nG1 Z-2\nG0 Z5\nX30\nZ1\nG1 Z-2\nG0 Z5"},
    {"G90 with L: the same hole again",
     "G0 Z5\nG81 X10 Z-2 R1 L2 F300",
     "G0 Z5\nG0 X10\nZ1\nG1 Z-2 F300\nG0 Z5\nZ1\nG1 Z-2\nG0 Z5"},
    {"below R the tool first rises to R, and R is the clearance level in G98 too",
     "G0 Z0\nG98 G81 X10 Z-2 R2 F300\nX20",
     "G0 Z0\nZ2\nX10\nG1 Z-2 F300\nG0 Z2\nX20\nG1 Z-2\nG0 Z2"},
    {"G18 drills along Y, positions in Z and X",
     "G0 Y5\nG18 G81 X10 Z3 Y-2 R1 F300",
     "G0 Y5\nG0 X10 Z3\nY1\nG1 Y-2 F300\nG0 Y5"},
    {"G19 drills along X",
     "G0 X5\nG19 G99 G81 Y10 Z3 X-2 R1 F300",
     "G0 X5\nG0 Y10 Z3\nX1\nG1 X-2 F300\nG0 X1"},
    {"R, depth, P and Q kept from line to line; a line with the depth alone drills where it is",
     "G0 Z5\nG82 X1 Z-1 R1 P0.2 F300\nZ-3",
     "G0 Z5\nX1\nZ1\nG1 Z-1 F300\nG4 P0.2\nG0 Z5\nZ1\nG1 Z-3\nG4 P0.2\nG0 Z5"},
    {"a dwell between holes takes its own P",
     "G0 Z5\nG81 X1 Z-1 R1 F300\nG4 P1\nX2",
     "G0 Z5\nX1\nZ1\nG1 Z-1 F300\nG0 Z5\nG4 P1\nX2\nZ1\nG1 Z-1\nG0 Z5"},
    {"a motion code ends the cycle: Z is a move again",
     "G0 Z5\nG81 X1 Z-1 R1 F300\nG1 Z-4",
     "G0 Z5\nX1\nZ1\nG1 Z-1 F300\nG0 Z5\nG1 Z-4"},
};

// gtest accepts only letters, digits and underscores in a test's name, so the case's sentence goes
// through TestName, which makes every other character '_'.
INSTANTIATE_TEST_SUITE_P(Cycles, GcodeWrittenOut, ::testing::ValuesIn(kCycles),
                         [](const auto& info) { return TestName(info.param.name); });

// Each hole of G82 gives four moves: the rapid over the hole, the rapid down to R, the feed to the
// bottom and the rapid back up, with a dwell action between the last two.
TEST(GcodeCycles, MovesAndDwellsCarryTheLineOfTheCycle) {
    const auto r = ParseGcode("G0 Z5\nF300\nG82 X10 Z-2 R1 P0.5\nX20\n");
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    ASSERT_EQ(r.program.moves.size(), 9u);
    for (size_t i = 1; i < 9; ++i) EXPECT_EQ(r.program.moves[i].line, i < 5 ? 3 : 4) << i;
    ASSERT_EQ(r.program.actions.size(), 2u);
    EXPECT_EQ(r.program.actions[0].line, 3);
    EXPECT_EQ(r.program.actions[1].line, 4);
}

// ---- Parameters and expressions.

const SameCase kExpressions[] = {
    {"precedence: ** before * / MOD before + - before comparisons before logic",
     "G1 X[1+2*3] Y[2**3*2] Z[-[7 MOD 3]] F[1 + 2 LT 4 AND 1]",
     "G1 X7 Y16 Z-1 F1"},
    {"left to right within a level; MOD of a negative is not negative",
     "G1 X[8/2/2] Y[10-2-3] Z[-7 MOD 3] F600", "G1 X2 Y5 Z2 F600"},
    {"functions, angles in degrees",
     "G1 X[ABS[-2]] Y[SQRT[16]] Z[FIX[-1.5]] F600\nG1 X[FUP[1.2]] Y[ROUND[2.5]] Z[ATAN[1]/[-1]]\n"
     "G1 X[ACOS[0]] Y[ASIN[-1]] Z[COS[60]]\nG1 X[SIN[30]] Y[TAN[45]] Z[EXP[0] + LN[1]]",
     "G1 X2 Y4 Z-2 F600\nG1 X2 Y3 Z135\nG1 X90 Y-90 Z0.5\nG1 X0.5 Y1 Z1"},
    {"comparisons and logic give 1 or 0",
     "G1 X[2 EQ 2] Y[2 NE 2] Z[3 GT 2] F600\nG1 X[2 GE 3] Y[2 LE 2] Z[1 XOR 1]\nG1 X[0 OR 0] Y[1 AND 2] Z[2 LT 1]",
     "G1 X1 Y0 Z1 F600\nG1 X0 Y1 Z0\nG1 X0 Y1 Z0"},
    {"an assignment takes effect after its line",
     "#1 = 1\n#1 = 2 G1 X#1 F600\nG1 X#1\n#2 = [#1 * 2] #3 = #2\nG1 Y#2 Z#3",
     "G1 X1 F600\nG1 X2\nG1 Y4 Z0"},
    {"named parameters: local and global, case and blanks do not count",
     "#<Z Scale> = 2\n#<_feed_rate> = 300\nG1 Z[#<zscale> * -1.5] F#<_FEED_RATE>\nG1 X[-#<zscale>]",
     "G1 Z-3 F300\nG1 X-2"},
    {"indirect and computed parameter numbers, signs before values",
     "#1 = 5\n#5 = 7\n#[2 + 1] = 3\nG1 X##1 Y-#3 Z+[1] F600\nG1 X- [2]",
     "G1 X7 Y-3 Z1 F600\nG1 X-2"},
    {"numbered parameters without a value read 0; EXISTS tells named ones",
     "#<a> = 1\nG1 X#100 Y[EXISTS[#<a>]] Z[EXISTS[#<b>] + 2] F600", "G1 X0 Y1 Z2 F600"},
    {"the machine's state: position in the file's units, G54 offsets 0, the tool",
     "G20 G1 X1 F10\nT3 M6\nG1 Y[#5420 + #5221 + #5400] Z#<_x>\nG21\nG1 X[#5420]",
     "G20 G1 X1 F10\nT3 M6\nG1 Y4 Z1\nG21 G1 X25.4"},
    {"LinuxCNC's read-only named parameters",
     "G54 G99 G90.1 M3 S100 M8\n"
     "G1 X#<_line> Y#<_coord_system> Z#<_retract_r> F600\n"
     "G1 X#<_spindle_on> Y#<_spindle_cw> Z#<_flood>\n"
     "G1 X#<_mist> Y#<_ijk_absolute_mode> Z#<_ccomp>\n"
     "G1 X#<_units_per_minute> Y#<_inverse_time> Z#<_tool_offset>\n"
     "G43.1 Z1\nG1 X#<_tool_offset> Y#<_abs_z> Z#<_call_level>\n"
     "G1 X#<_selected_pocket> Y#<_current_pocket> Z#<_retract_old_z>",
     "G54 G99 G90.1 M3 S100 M8\nG1 X2 Y540 Z1 F600\nG1 X1 Y1 Z1\nG1 X0 Y1 Z400\n"
     "G1 X1 Y0 Z0\nG43.1 Z1\nG1 X1 Y0 Z0\nG1 X-1 Y0 Z0"},
    {"a comment between the arguments of a call",
     "o<f> sub\nG1 X#1 Y#2 Z#3 F600\no<f> endsub\no<f> call [1] (x) [2](y)[3] (z)",
     "G1 X1 Y2 Z3 F600"},
    {"words in G- and M-codes and T from parameters",
     "#1 = 1\n#2 = 3\nG#1 X1 F600 M#2 S1000", "G1 X1 F600 M3 S1000"},
};

// Uses the same name rule as the cycle table.
INSTANTIATE_TEST_SUITE_P(Expressions, GcodeWrittenOut, ::testing::ValuesIn(kExpressions),
                         [](const auto& info) { return TestName(info.param.name); });

// ---- O-word flow.

const SameCase kFlow[] = {
    {"a sub called with arguments, its #1 to #30 restored after",
     "o100 sub\n  G1 X#1 Y#2\n  #1 = 99\no100 endsub\n#1 = 5\nF600\no100 call [1] [2 * 2]\n"
     "G1 Z#1\no<named> sub\nG1 X#1\no<named> endsub\no<Named> call [3]",
     "F600\nG1 X1 Y4\nG1 Z5\nG1 X3"},
    {"named locals belong to their sub; globals are shared",
     "o1 sub\n#<a> = 2\n#<_g> = #<a>\no1 endsub\n#<a> = 7\no1 call\nG1 X#<a> Y#<_g> F600",
     "G1 X7 Y2 F600"},
    {"if, elseif, else",
     "F600\n#1 = 2\no1 if [#1 EQ 1]\nG1 X1\no1 elseif [#1 EQ 2]\nG1 X2\no1 else\nG1 X3\no1 endif\n"
     "o2 if [0]\nG1 Y1\no2 else\nG1 Y2\no2 endif\no3 if [0]\nG1 Z1\no3 endif",
     "F600\nG1 X2\nG1 Y2"},
    {"while, with break and continue",
     "F600\n#1 = 0\no1 while [#1 LT 5]\n#1 = [#1 + 1]\no2 if [#1 EQ 2]\no1 continue\no2 endif\n"
     "o3 if [#1 EQ 4]\no1 break\no3 endif\nG1 X#1\no1 endwhile",
     "F600\nG1 X1\nG1 X3"},
    {"do-while runs at least once",
     "F600\n#1 = 10\no1 do\nG1 X#1\n#1 = [#1 + 1]\no1 while [#1 LT 12]",
     "F600\nG1 X10\nG1 X11"},
    {"repeat, nested, with its own count in each call",
     "F600\no1 sub\no2 repeat [2]\nG91 G1 X1\no2 endrepeat\no1 endsub\no3 repeat [3]\no1 call\nG1 Y1\n"
     "o3 endrepeat\no4 repeat [0]\nG1 Z1\no4 endrepeat",
     "F600\nG91 G1 X1\nX1\nY1\nX1\nX1\nY1\nX1\nX1\nY1"},
    {"return with a value; recursion",
     "o<fact> sub\no1 if [#1 LE 1]\no<fact> return [1]\no1 endif\no<fact> call [#1 - 1]\n"
     "o<fact> return [#<_value> * #1]\no<fact> endsub\no<fact> call [4]\nG1 X#<_value> F600",
     "G1 X24 F600"},
    {"a drilling table in a loop",
     "G0 Z5\n#<x> = 0\no1 while [#<x> LT 3]\nG81 X[#<x> * 10] Y0 Z-1 R1 F300\n#<x> = [#<x> + 1]\n"
     "o1 endwhile\nG80",
     "G0 Z5\nZ1\nG1 Z-1 F300\nG0 Z5\nX10\nZ1\nG1 Z-1\nG0 Z5\nX20\nZ1\nG1 Z-1\nG0 Z5"},
};

// Uses the same name rule again; names must stay unique within each table.
INSTANTIATE_TEST_SUITE_P(Flow, GcodeWrittenOut, ::testing::ValuesIn(kFlow),
                         [](const auto& info) { return TestName(info.param.name); });

TEST(GcodeFlow, MovesCarryTheLinesThatWroteThemAndTheEndIsFound) {
    const auto r = ParseGcode(
        "o1 sub\n"           // 1
        "G1 X#1\n"           // 2
        "o1 endsub\n"        // 3
        "F600\n"             // 4
        "o1 call [1]\n"      // 5
        "o1 call [2]\n"      // 6
        "M30\n"              // 7
        "G1 X5\n");          // 8
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    ASSERT_EQ(r.program.moves.size(), 2u);
    EXPECT_EQ(r.program.moves[0].line, 2);
    EXPECT_EQ(r.program.moves[1].line, 2);
    EXPECT_EQ(r.program.endLine, 7);
    EXPECT_EQ(r.program.linesAfterEnd, 1);
}

// Only MSG and debug comments become messages; the "note" comment on the last line gives none. The
// braces pass default-constructed options as the second argument.
TEST(GcodeFlow, MessagesAreShownAsTheRunPassesThem) {
    const auto r = ParseGcode(
        "(MSG, starting)\n"
        "F600\n"
        "#1 = 0\n"
        "o1 while [#1 LT 2]\n"
        "G1 X[#1 + 1] (debug, pass #1 of #<_n>)\n"
        "#1 = [#1 + 1]\n"
        "o1 endwhile\n"
        "(note, not a message)\n",
        {});
    // #<_n> has no value: shown as written.
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    ASSERT_EQ(r.program.messages.size(), 3u);
    EXPECT_EQ(r.program.messages[0].line, 1);
    // beforeMove is the index of the move the message comes before. The MSG precedes every move,
    // so it is 0.
    EXPECT_EQ(r.program.messages[0].beforeMove, 0u);
    EXPECT_EQ(r.program.messages[0].text, "starting");
    EXPECT_EQ(r.program.messages[1].line, 5);
    EXPECT_EQ(r.program.messages[1].beforeMove, 0u);
    // #1 is put in with six decimals, as std::to_string writes a double, while #<_n>, which has no
    // value, is left as written and is not refused.
    EXPECT_EQ(r.program.messages[1].text, "pass 0.000000 of #<_n>");
    EXPECT_EQ(r.program.messages[2].beforeMove, 1u);
    EXPECT_EQ(r.program.messages[2].text, "pass 1.000000 of #<_n>");
}

// ---- Read as other controllers read.

TEST(GcodeArcs, EndsAHairApartRunTheShortWayInTheProgrammedDirection) {
    // As a CAM program rounds a fillet: the end 0.0001 mm from the start, the centre given
    // about 0.5 mm away on the side of the short way (0.0002 rad).
    const auto r = ParseGcode("G0 X24.3929 Y10\nG3 X24.3928 Y10 I0.1128 J-0.4871 F600\n");
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    ASSERT_EQ(r.program.moves.size(), 2u);
    // Move 0 is the G0 rapid to the start and move 1 is the arc.
    const Move& arc = r.program.moves[1];
    EXPECT_EQ(arc.type, MoveType::Arc);
    // The arc's length is the 0.0001 mm between its ends, so the short way is taken and not the
    // nearly full circle the other way round. The radius, the square root of 0.1128² + 0.4871²
    // (about 0.24999), comes to about 0.5.
    EXPECT_NEAR(vexo::tool::MoveLength(arc), 0.0001, 1e-8);
    EXPECT_NEAR(vexo::tool::Distance(arc.center, arc.start), 0.5, 1e-3);
    // The end is where the program put it, with Z 0 because no Z was given.
    EXPECT_TRUE(Near(arc.end, {24.3928, 10, 0}));

    // Clockwise, mirrored: the same.
    const auto cw = ParseGcode("G0 X24.3929 Y10\nG2 X24.3928 Y10 I0.1128 J0.4871 F600\n");
    ASSERT_TRUE(cw.errors.empty()) << Errors(cw);
    // Flipping the sign of J and using G2 mirrors the first arc, and it must again be the 0.0001
    // mm short way.
    EXPECT_NEAR(vexo::tool::MoveLength(cw.program.moves[1]), 0.0001, 1e-8);

    // Ends that coincide: a full circle.
    const auto full = ParseGcode("G0 X10\nG3 X10 Y0 I-10 F600\n");
    ASSERT_TRUE(full.errors.empty()) << Errors(full);
    // Coinciding ends are read as a whole turn, not as a move of no length: 2π·10, that is 20π.
    EXPECT_NEAR(vexo::tool::MoveLength(full.program.moves[1]), 20 * std::acos(-1.0), 1e-9);

    // The end a hair behind the start: nearly a full circle the programmed way.
    const auto behind = ParseGcode("G0 X10\nG3 X10 Y-0.0001 I-10 F600\n");
    ASSERT_TRUE(behind.errors.empty()) << Errors(behind);
    // With the end 0.0001 below the start, counter-clockwise takes almost the whole turn, 20π less
    // about the 0.0001 gap; the gap is a chord, hence the looser 1e-6.
    EXPECT_NEAR(vexo::tool::MoveLength(behind.program.moves[1]), 20 * std::acos(-1.0) - 0.0001, 1e-6);

    // Straight out from the start: neither way round; refused.
    const auto out = ParseGcode("G0 X10\nG3 X10.0001 I-10 F600\n");
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_NE(out.errors[0].message.find("0.0001 mm apart"), std::string::npos);
}

// Lines from a sender ($, ?, ~, !) are skipped, and unknown M-codes are kept along with the
// letters of their words, their values dropped. Both are recorded as notes and give no move.
TEST(GcodeNotes, UnknownMCodesTakeTheirWordsAndSenderLinesAreSkipped) {
    const auto r = ParseGcode(
        "$I\n"         // 1
        "?\n"          // 2
        "M888 P0\n"    // 3
        "G1 X1 F600\n" // 4
        " ? \n"        // 5
        "~\n"          // 6
        "!\n"          // 7
        "M888 P1 Q2\n" // 8
        "M777\n");     // 9
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    struct Want { const char* word; int line, count; };
    const Want want[] = {{"$", 1, 1}, {"?", 2, 2}, {"M888 P", 3, 1}, {"~", 6, 1}, {"!", 7, 1},
                         {"M888 P Q", 8, 1}, {"M777", 9, 1}};
    // Notes are checked in the order in which each word is first met.
    ASSERT_EQ(r.program.notes.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(r.program.notes[i].word, want[i].word);
        EXPECT_EQ(r.program.notes[i].firstLine, want[i].line) << want[i].word;
        EXPECT_EQ(r.program.notes[i].count, want[i].count) << want[i].word;
    }
    EXPECT_EQ(r.program.moves.size(), 1u);

    // A P no word takes is still refused, and a '?' among words is not a sender line.
    EXPECT_FALSE(ParseGcode("M3 P1\n").errors.empty());
    EXPECT_FALSE(ParseGcode("G1 X1 ? F600\n").errors.empty());
}

// ---- Bad input.

TEST(GcodeDialectBadInput, RefusedWithTheLineAndTheCauseNeverACrashOrAHang) {
    // Each case gives its text, the line expected of the first refusal (0 lets any line pass, as
    // for the branching recursion, whose line depends on where the count runs out) and a piece
    // that its message must contain.
    const BadInput cases[] = {
        {"division by zero", "G1 F600\nG1 X[1/0]", 2, "division by zero"},
        {"MOD zero", "#1 = [5 MOD 0]", 1, "division by zero"},
        {"zero to a negative power", "G1 X[0 ** -1] F600", 1, "division by zero"},
        {"negative to a fractional power", "G1 X[-8 ** 0.5] F600", 1, "fractional power"},
        {"square root of a negative", "G1 X[SQRT[-1]] F600", 1, "square root of a negative"},
        {"logarithm of 0", "G1 X[LN[0]] F600", 1, "logarithm"},
        {"ACOS beyond 1", "G1 X[ACOS[2]] F600", 1, "not within -1 to 1"},
        {"overflow", "G1 X[EXP[1000]] F600", 1, "out of range"},
        {"a value beyond the largest number", "G1 X[10**8] F600", 1, "out of range"},
        {"unknown named parameter", "G1 F600\n\nG1 X#<depth>", 3, "#<depth>: a parameter with no value"},
        {"a parameter that does not exist", "G1 X#6000 F600", 1, "#6000: there is no such parameter"},
        {"a fractional parameter number", "G1 X#1.5 F600", 1, "#1.5: there is no such parameter"},
        {"a machine parameter this tool does not keep", "G1 X#5231 F600", 1, "#5231: the machine's state"},
        {"setting the machine's state", "#5221 = 1", 1, "#5221: the machine's state, read only"},
        {"setting the position", "#<_x> = 1", 1, "#<_x>: the machine's state, read only"},
        {"a parameter without =", "#1 G1 X1 F600", 1, "set it with #1 = value"},
        {"unknown function", "G1 X[FOO[1]] F600", 1, "FOO: not a function"},
        {"ATAN without its second value", "G1 X[ATAN[1]] F600", 1, "ATAN[y]/[x]"},
        {"EXISTS of a number", "G1 X[EXISTS[#1]] F600", 1, "EXISTS[#<name>]"},
        {"unclosed bracket", "G1 X[1 + 2 F600", 1, "without its ']'"},
        {"a bracket on its own", "G1 [1] F600", 1, "belongs after a word's letter"},
        {"an empty name", "G1 X#<> F600", 1, "#<>"},
        {"a name never closed", "G1 X#<abc F600", 1, "without its '>'"},
        {"10 MB of nested brackets", "G1 F600\nG1 X" + std::string(10'000'000, '[') + "1", 2,
         "nested deeper than 64"},
        {"10 MB of signs", "G1 F600\nG1 X" + std::string(10'000'000, '-') + "[1]", 2, "nested deeper than 64"},
        {"10 MB of indirect parameters", "G1 F600\nG1 X" + std::string(10'000'000, '#') + "1", 2,
         "nested deeper than 64"},
        {"a 10 MB expression", "G1 F600\nG1 X[" + Repeat("9+", 5'000'000) + "9]", 2, "out of range"},
        {"a sub that calls itself forever", "o1 sub\no1 call\no1 endsub\no1 call", 2,
         "calls nested deeper than 100"},
        {"a loop that does not end", "#1 = 0\no1 while [1]\n#1 = [#1 + 1]\no1 endwhile", 4,
         "more than 1000000 passes"},
        {"a loop that only continues", "o1 while [1]\no1 continue\no1 endwhile", 2, "more than 1000000 passes"},
        {"a do that does not end", "o1 do\no1 while [1]", 2, "more than 1000000 passes"},
        {"recursion that branches", "o1 sub\no2 if [#1 LT 50]\no1 call [#1+1]\no1 call [#1+1]\no2 endif\n"
         "o1 endsub\no1 call [0]", 0, "more than 1000000 passes"},
        {"a call of a sub the file does not define", "G1 X1 F600\no7 call", 2, "defines no sub o7"},
        {"endif without its if", "G1 X1 F600\no1 endif", 2, "o1 endif: without its if"},
        {"if without its endif", "o1 if [1]\nG1 X1 F600", 1, "o1 if without its end"},
        {"labels that do not match", "o1 while [0]\no2 endwhile", 2, "without its start"},
        {"break outside a loop", "o1 break", 1, "outside its loop"},
        {"a sub inside a sub", "o1 sub\no2 sub\no2 endsub\no1 endsub", 2, "inside another block"},
        {"a sub defined twice", "o1 sub\no1 endsub\no1 sub\no1 endsub", 3, "defined twice"},
        {"a condition not in brackets", "o1 if 1\no1 endif", 1, "needs a value in brackets"},
        {"a condition that cannot be read", "o1 if [1/0]\no1 endif", 1, "division by zero"},
        {"an O-word without a keyword", "O1000 G1 X1 F600", 1, "need a keyword after the O-word"},
        {"an O-word without a label", "o if [1]", 1, "needs a number or a <name>"},
        {"more than 30 arguments", "o1 sub\no1 endsub\no1 call" + Repeat(" [1]", 31), 3, "more than 30 arguments"},
        {"G83 without Q", "G83 X1 Z-1 R1 F100", 1, "G83 needs Q"},
        {"G82 without P", "G82 X1 Z-1 R1 F100", 1, "G82 needs P"},
        {"a cycle without R", "G81 X1 Z-1 F100", 1, "G81 needs R"},
        {"a cycle without its depth", "G18 G81 X1 Z1 R1 F100", 1, "G81 needs Y"},
        {"a cycle without a feed", "G81 X1 Z-1 R1", 1, "no feedrate"},
        {"the bottom above R", "G81 X1 Z2 R1 F100", 1, "is above R"},
        {"L of no holes", "G81 X1 Z-1 R1 L0 F100", 1, "L0: the holes of a line"},
        {"a Q of 0", "G83 X1 Z-1 R1 Q0 F100", 1, "Q must be above 0"},
        {"pecks without end", "G83 X1 Z-10000 R1 Q0.0001 F100", 1, "more than 10000 pecks"},
        {"R and L outside a cycle", "G1 X1 L2 F600", 1, "L2: no word on the line takes L"},
    };
    // Only the first refusal of each case is checked: its line when one is given, and that its
    // message contains the expected piece.
    for (const BadInput& c : cases) {
        const auto r = ParseGcode(c.text);
        ASSERT_FALSE(r.errors.empty()) << c.name;
        if (c.line > 0) {
            EXPECT_EQ(r.errors.front().line, c.line) << c.name << ": " << r.errors.front().message;
        }
        EXPECT_NE(r.errors.front().message.find(c.message), std::string::npos)
            << c.name << ": " << r.errors.front().message;
        // Messages must stay under 400 characters, so that even the 10 MB inputs are not echoed
        // back into the refusal.
        EXPECT_LT(r.errors.front().message.size(), 400u) << c.name;
    }
}

// There is no nesting here, so the depth limit of 64 never applies, however long the text.
TEST(GcodeDialectBadInput, AFlatExpressionOf10MbIsReadInFull) {
    // Long but not deep: read to its value, not refused for its length.
    const auto r = ParseGcode("G1 X[" + Repeat("1+", 4'000'000) + "1] F600\n");
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    ASSERT_EQ(r.program.moves.size(), 1u);
    // Compared exactly: sums of whole numbers this small are exact in a double.
    EXPECT_EQ(r.program.moves[0].end.x, 4'000'001.0);
}

}  // namespace
