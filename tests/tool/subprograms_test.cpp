// Numbered subprograms (O1000 ... M99, run by M98 P1000 [L n]): each program against the same
// program written out by hand, and the files refused with their line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gcode_cases.h"
#include "toolpath/gcode.h"

namespace vexo::tool {
namespace {

using test::BadInput;
using test::Errors;
using test::TestName;

// One case: a file that uses subprograms, and the same motion written out inline as the move list
// it must match.
struct SameCase {
    const char* name;
    const char* text;
    const char* byHand;
};

// Worked examples: with G91, three passes of X1 Y1 end at X3 Y3 before G90 X0. P1 L2 runs X1 and
// then P2 twice, which gives ten moves. Four passes add 1 to #1 each time, so the one move is X4.
// P[2 * 500] calls O1000 twice.
const SameCase kSame[] = {
    {"a call runs the program once", "G1 F600\nM98 P1000\nG1 X9\nM30\nO1000\nG1 X1\nG1 Y1\nM99\n",
     "G1 F600\nG1 X1\nG1 Y1\nG1 X9\n"},
    {"L repeats it, with distances moving on each pass",
     "G1 F600\nG91\nM98 P20 L3\nG90 G1 X0\nM30\nO20\nG1 X1\nG1 Y1\nM99\n",
     "G1 F600\nG91\nX1\nY1\nX1\nY1\nX1\nY1\nG90 X0\n"},
    {"calls nest", "G1 F600\nM98 P1 L2\nM2\nO1\nG1 X1\nM98 P2 L2\nM99\nO2\nG1 Y1\nG1 Y0\nM99\n",
     "G1 F600\nX1\nY1\nY0\nY1\nY0\nX1\nY1\nY0\nY1\nY0\n"},
    {"the main program's number at the top is only its name",
     "%\nO0001 (MAIN)\nG1 F600 X1\nM98 P0002\nM30\nO0002 (POCKET)\nG1 Y2\nM99\n%\n",
     "G1 F600 X1\nG1 Y2\n"},
    {"programs written before the main program are skipped where they stand",
     "G1 F600\nM98 P7\nG1 X3\nM2\nO7\nG1 Y7\nM99\n", "G1 F600\nG1 Y7\nG1 X3\n"},
    {"parameters are shared with the caller", "#1 = 0\nG1 F600\nM98 P5 L4\nG1 X#1\nM30\nO5\n#1 = [#1 + 1]\nM99\n",
     "G1 F600\nG1 X4\n"},
    {"lower case, blanks and a line number", "g1 f600\nN10 m 98 p 3 l 2 (twice)\nm30\no3\ng91 g1 x1\nm99\n",
     "G1 F600\nG91 X1\nX1\n"},
    {"M98 with an expression", "#<n> = 2\nG1 F600\nM98 P[#<n> * 500] L#<n>\nM30\nO1000\nG91 G1 X1\nM99\n",
     "G1 F600\nG91 X1\nX1\n"},
};

class SubprogramSame : public ::testing::TestWithParam<SameCase> {};

// Both texts must parse without errors. Then the move counts and each end point must agree within
// 1e-9; feeds and line numbers are not compared.
TEST_P(SubprogramSame, MovesAsWrittenByHand) {
    const SameCase& c = GetParam();
    const GcodeResult r = ParseGcode(c.text);
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    const GcodeResult hand = ParseGcode(c.byHand);
    ASSERT_TRUE(hand.errors.empty()) << Errors(hand);
    ASSERT_EQ(r.program.moves.size(), hand.program.moves.size());
    for (size_t i = 0; i < hand.program.moves.size(); ++i) {
        const Point3 a = r.program.moves[i].end, b = hand.program.moves[i].end;
        EXPECT_NEAR(a.x, b.x, 1e-9) << "move " << i;
        EXPECT_NEAR(a.y, b.y, 1e-9) << "move " << i;
        EXPECT_NEAR(a.z, b.z, 1e-9) << "move " << i;
    }
    // The programs after M30 are definitions, not lines left after the end.
    EXPECT_EQ(r.program.linesAfterEnd, 0);
}

// Each table entry becomes its own test, named from the case's name.
INSTANTIATE_TEST_SUITE_P(Table, SubprogramSame, ::testing::ValuesIn(kSame),
                         [](const auto& info) { return TestName(info.param.name); });

TEST(Subprograms, MovesCarryTheLinesOfTheProgram) {
    const GcodeResult r = ParseGcode("G1 F600\nM98 P9 L2\nM30\nO9\nG91 G1 X1\nM99\n");
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    ASSERT_EQ(r.program.moves.size(), 2u);
    EXPECT_EQ(r.program.moves[0].line, 5);
    EXPECT_EQ(r.program.moves[1].line, 5);
}

const BadInput kBad[] = {
    {"a call of a missing program", "G1 F1\nM98 P1234\nM30\n", 2,
     "M98 P1234: the file has no program O1234 ending in M99"},
    {"M98 without P", "M98 L2\nM30\nO1\nM99\n", 1, "M98 needs P"},
    {"L below 1", "M98 P1 L0\nM30\nO1\nM99\n", 1, "M98 L: the passes are a whole number"},
    {"a word M98 does not take", "M98 P1 Q2\nM30\nO1\nM99\n", 1, "M98 takes P"},
    {"M98 with other words", "G1 X1 M98 P1\nM30\nO1\nM99\n", 1, "M98 stands on a line of its own"},
    {"a recursion", "M98 P1\nM30\nO1\nM98 P1\nM99\n", 4, "calls nested deeper than 100"},
    {"M99 in the main program", "G1 F1 X1\nM99\n", 2, "M99 in the main program"},
    {"a program defined twice", "M30\nO1\nM99\nO1\nM99\n", 4, "O1: this program is defined twice"},
    {"a program number inside a block", "o1 if [1]\nO5\no1 endif\n", 2,
     "a program number inside another block"},
    {"M99 with other words", "G1 F1\nG1 X1 M99\n", 2, "M99 stands on a line of its own"},
};

class SubprogramRefusals : public ::testing::TestWithParam<BadInput> {};

// Only the first error is checked: it must exist, name the expected line, and hold the expected
// text anywhere in its message.
TEST_P(SubprogramRefusals, NamedWithTheirLine) {
    const BadInput& c = GetParam();
    const GcodeResult r = ParseGcode(c.text);
    ASSERT_TRUE(r.error) << c.text;
    EXPECT_EQ(r.error->line, c.line) << Errors(r);
    EXPECT_NE(r.error->message.find(c.message), std::string::npos) << Errors(r);
}

INSTANTIATE_TEST_SUITE_P(Table, SubprogramRefusals, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return TestName(info.param.name); });

}  // namespace
}  // namespace vexo::tool
