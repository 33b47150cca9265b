// The I/O module's words in the reader: handed on as actions carrying the word, in program
// order between the moves, when the run acts on them; noted (and M66 refused) when it does
// not; and the words that cannot be carried out refused with their line.
#include <gtest/gtest.h>

#include <string>

#include "gcode_cases.h"
#include "toolpath/gcode.h"

namespace vexo::tool {
namespace {

using test::BadInput;
using test::Errors;
using test::TestName;

GcodeOptions Io() {
    GcodeOptions o;
    o.ioWords = true;
    return o;
}

TEST(IoGcode, WordsAreActionsBetweenTheMoves) {
    const GcodeResult r = ParseGcode(
        "G1 X1 F600\n"
        "M62 P1\n"              // 2: on with the next move
        "G1 X2\n"
        "M65 P0\n"              // 4: off at once
        "M66 P3 L1 Q2.5\n"      // 5: wait for a rising edge
        "M67 E0 Q40\n"          // 6
        "M68 E1 Q100\n"         // 7
        "M63 P1 G1 X3\n",       // 8: off with this line's move
        Io());
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    ASSERT_EQ(r.program.actions.size(), 6u);
    const auto& a = r.program.actions;
    for (const Action& action : a) {
        ASSERT_TRUE(action.io);
        EXPECT_EQ(action.type, ActionType::Pause);  // a run that does not act on it stops
    }
    EXPECT_EQ(a[0].line, 2);
    EXPECT_EQ(a[0].beforeMove, 1u);
    EXPECT_EQ(a[0].io->kind, IoWord::Kind::Output);
    EXPECT_TRUE(a[0].io->on);
    EXPECT_TRUE(a[0].io->withMotion);
    EXPECT_EQ(a[0].message, "M62: output 1 on with the next move");
    EXPECT_FALSE(a[1].io->on);
    EXPECT_FALSE(a[1].io->withMotion);
    EXPECT_EQ(a[2].io->kind, IoWord::Kind::WaitInput);
    EXPECT_EQ(a[2].io->port, 3);
    EXPECT_EQ(a[2].io->wait, IoWord::Wait::Rise);
    EXPECT_EQ(a[2].io->timeout, 2.5);
    EXPECT_EQ(a[2].message, "M66: wait up to 2.5 s for input 3 to rise");
    EXPECT_EQ(a[3].io->kind, IoWord::Kind::Analog);
    EXPECT_EQ(a[3].io->percent, 40.0);
    EXPECT_TRUE(a[3].io->withMotion);
    EXPECT_FALSE(a[4].io->withMotion);
    EXPECT_EQ(a[5].line, 8);
    EXPECT_EQ(a[5].beforeMove, 2u);  // before the move of its own line
}

TEST(IoGcode, WithoutARunThatActsOnThemTheyAreNotedAsBefore) {
    const GcodeResult r = ParseGcode("M62 P1\nM67 E0 Q3\nG1 X1 F600\n");
    EXPECT_TRUE(r.errors.empty()) << Errors(r);
    EXPECT_TRUE(r.program.actions.empty());
    EXPECT_EQ(r.program.notes.size(), 2u);
    const GcodeResult wait = ParseGcode("M66 P1 L3 Q1\n");
    ASSERT_TRUE(wait.error);
    EXPECT_NE(wait.error->message.find("M66"), std::string::npos);
}

const BadInput kBad[] = {
    {"M62 without P", "M62", 1, "M62: give P, the output number"},
    {"M64 with a fraction", "M64 P1.5", 1, "M64: give P, the output number, 0 to 255"},
    {"M65 with Q", "M65 P1 Q2", 1, "M65: Q2: M65 takes no Q"},
    {"M66 without L", "M66 P1 Q5", 1, "M66: give L, what to wait for"},
    {"M66 L0", "M66 P1 L0 Q5", 1, "L0 reads the input into #5399"},
    {"M66 without a time-out", "M66 P1 L3", 1, "give Q, the seconds to wait at most"},
    {"M66 on an analog input", "M66 E0 L3 Q1", 1, "waiting for an analog input (E) is not supported"},
    {"M66 L5", "M66 P0 L5 Q1", 1, "give L, what to wait for: 1 rise, 2 fall, 3 high, 4 low"},
    {"M67 without E", "M67 Q20", 1, "M67: give E, the PWM channel number"},
    {"M68 beyond 100 percent", "M68 E0 Q150", 1, "M68: give Q, the duty in percent, 0 to 100"},
    {"M68 with P", "M68 P1 E0 Q10", 1, "M68: P1: M68 takes E"},
    {"two I/O words on a line", "M64 P1 M65 P2", 1, "two of M62 to M68 on one line"},
};

class IoGcodeRefusals : public ::testing::TestWithParam<BadInput> {};

TEST_P(IoGcodeRefusals, NamedWithTheirLine) {
    const BadInput& c = GetParam();
    const GcodeResult r = ParseGcode(c.text, Io());
    ASSERT_TRUE(r.error) << c.text;
    EXPECT_EQ(r.error->line, c.line) << Errors(r);
    EXPECT_NE(r.error->message.find(c.message), std::string::npos) << Errors(r);
    EXPECT_TRUE(r.program.actions.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, IoGcodeRefusals, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return TestName(info.param.name); });

}  // namespace
}  // namespace vexo::tool
