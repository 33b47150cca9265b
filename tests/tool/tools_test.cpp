// Tools in the reader: the tool table's text and its atomic write, the tool in the spindle
// (M6, M61), the length offsets (G43, G43.1, G43.2, G49) compared with the same program
// written out by hand, the table written by the program (G10 L1, L10, L11), the tool's
// parameters, and the refusals of tools and tables that cannot be used.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cli/machine_state.h"
#include "gcode_cases.h"
#include "toolpath/gcode.h"
#include "toolpath/tool_table.h"

namespace vexo::tool {
namespace {

using test::BadInput;
using test::Errors;
using test::TestName;

ToolTable Table(const char* text) {
    ToolTable t;
    std::string reason;
    // A table that fails to parse fails the test with its reason, and the empty or partial table
    // is still returned.
    EXPECT_TRUE(ParseToolTable(text, t, reason)) << reason;
    return t;
}

// Tool 1: 10 mm long, 6 mm across; tool 2: 25.5 mm; tool 7: -3 mm, with an X offset.
const char* kTable = "T1 P1 D6.000 Z+10.000 ;6 mm flat end mill\nT2 P5 Z25.5 D3\nT7 Z-3 X0.5\n";

// setUp runs after the table is set, so it can change the coordinates or even drop the table
// again, as the plain stream below does.
GcodeOptions WithTable(const std::function<void(GcodeOptions&)>& setUp = {}) {
    GcodeOptions o;
    o.tools = Table(kTable);
    if (setUp) setUp(o);
    return o;
}

// Only the end points of the moves are kept, in program order. Offsets show there without any
// regard to move kinds.
std::vector<Point3> Ends(const GcodeResult& r) {
    std::vector<Point3> ends;
    for (const Move& m : r.program.moves) ends.push_back(m.end);
    return ends;
}

// ---- The table's text.

TEST(ToolTable, ReadsLinuxCncEntriesAndWritesThemBack) {
    // The text mixes a comment line, a CRLF ending, a blank line, lower-case words and padded
    // comments; each must be read as if written plainly.
    const ToolTable t = Table(
        "; a comment line\n"
        "T1 P1 D6.000 Z+12.345 ;6 mm end mill\r\n"
        "\n"
        "t12 p3 z-1.5 x0.25 d0.8 q2   ;  engraver  \n"
        "T3 Z1\n");
    ASSERT_EQ(t.tools.size(), 3u);
    const ToolEntry* one = t.Find(1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->pocket, 1);
    EXPECT_DOUBLE_EQ(one->Length(), 12.345);
    EXPECT_DOUBLE_EQ(one->Diameter(), 6.0);
    EXPECT_EQ(one->comment, "6 mm end mill");
    const ToolEntry* twelve = t.Find(12);
    ASSERT_NE(twelve, nullptr);
    EXPECT_EQ(twelve->pocket, 3);
    EXPECT_DOUBLE_EQ(twelve->Value('X'), 0.25);
    EXPECT_DOUBLE_EQ(twelve->Value('Q'), 2.0);
    EXPECT_EQ(twelve->comment, "engraver");
    // A tool without P takes its own number as its pocket.
    EXPECT_EQ(t.Find(3)->pocket, 3);  // no P: the tool's own number
    EXPECT_EQ(t.Find(4), nullptr);

    // Written and read back: the same table, values to the last digit.
    ToolTable again;
    std::string reason;
    ToolTable precise = t;
    // tools[2] is tool 3. Since 0.1 + 0.2 is not exactly 0.3 as a double, reading the number back
    // equal proves the writer keeps every digit.
    precise.tools[2].Set('Z', 0.1 + 0.2);
    ASSERT_TRUE(ParseToolTable(FormatToolTable(precise), again, reason)) << reason;
    EXPECT_EQ(FormatToolTable(again), FormatToolTable(precise));
    EXPECT_EQ(again.Find(3)->Length(), 0.1 + 0.2);
    EXPECT_EQ(again.Find(12)->comment, "engraver");
    // The writer uses a fixed order, Z before D, whatever order the words were read in, and it
    // keeps the sign and three decimals shown.
    EXPECT_NE(FormatToolTable(t).find("T1 P1 Z+12.345 D6.000 ;6 mm end mill\n"), std::string::npos)
        << FormatToolTable(t);
}

TEST(ToolTable, GarbageIsRefusedWithItsLine) {
    const struct {
        const char* text;
        const char* reason;
    } kCases[] = {
        {"T1 Z1\nT2 Z?\n", "line 2: Z without a number"},
        {"T1 Z1\nZ1 T2\n", "line 2: a tool's line starts with T, its number"},
        {"T1 Z1 Z2\n", "line 1: two Z words on one line"},
        {"T1 Z1\n\nT1 Z2\n", "line 3: tool 1 is in the table twice"},
        {"T1 K1\n", "line 1: 'K': a tool's words are"},
        {"T1.5 Z1\n", "line 1: T: a whole number"},
        {"T-1 Z1\n", "line 1: T: a whole number"},
        {"T1 D-3\n", "line 1: D: a diameter is not negative"},
        {"T1 Z1e3\n", "line 1: 'e'"},
        {"T1 Z99999999\n", "line 1: Z: beyond"},
        {"hello\n", "line 1: 'h'"},
    };
    for (const auto& c : kCases) {
        ToolTable t;
        // The table starts with one empty tool so the check below can tell that a refusal neither
        // clears it nor adds to it.
        t.tools.push_back({});
        std::string reason;
        EXPECT_FALSE(ParseToolTable(c.text, t, reason)) << c.text;
        // rfind with position 0 checks that the reason starts with the expected text; the rest of
        // the message may go on.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.text << " gave: " << reason;
        EXPECT_EQ(t.tools.size(), 1u) << "a refused text leaves the table as it was";
    }
}

TEST(ToolTable, IsWrittenWholeByRenamingANewFileOverTheOld) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vexo-tools-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "mill.tbl").string();
    std::string reason;
    ToolTable t;
    // Loading a file that does not exist fails, and the reason names the path.
    EXPECT_FALSE(LoadToolTable(path, t, reason));
    EXPECT_NE(reason.find(path), std::string::npos);

    ASSERT_TRUE(SaveToolTable(path, Table(kTable), reason)) << reason;
    ASSERT_TRUE(LoadToolTable(path, t, reason)) << reason;
    EXPECT_EQ(FormatToolTable(t), FormatToolTable(Table(kTable)));
    // The save writes through path + ".new" and renames it over the old file, so no .new file may
    // be left behind.
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));

    { std::ofstream(path) << "T1 Z1\nT2 Zx\n"; }
    EXPECT_FALSE(LoadToolTable(path, t, reason));
    // Loaded from a file, the reason starts with path:line in place of the "line N:" that parsing
    // text gives.
    EXPECT_EQ(reason, path + ":2: Z without a number");

    // A directory where the file should be: the write fails and says so; nothing is left.
    const std::string blocked = (dir / "blocked").string();
    std::filesystem::create_directories(blocked);
    // A directory at the path makes the save fail. The .new file it wrote first must not be left
    // behind.
    EXPECT_FALSE(SaveToolTable(blocked, t, reason));
    EXPECT_NE(reason.find("cannot write"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(blocked + ".new"));
    std::filesystem::remove_all(dir);
}

// ---- Length offsets: each program against the same program written out by hand.

struct SameCase {
    const char* name;
    const char* text;
    const char* byHand;  // read without a table, nothing homed
    // Only its start is passed on to the by-hand reading, so that reading has no table, no tool
    // and no offset.
    GcodeOptions options;
};

// With tool 1's length of 10, G43 H1 and then G0 Z5 must land where a plain G0 Z15 does. In the
// G10 L10 case, Z30 minus that 10 puts the origin at Z20, so G0 Z0 under G43 H1 moves to 20 + 10 =
// 30.
const SameCase kSame[] = {
    {"G43 H applies the table's length", "G43 H1\nG0 Z5\nG1 X10 F600", "G0 Z15\nG1 X10 F600",
     WithTable()},
    {"G43 without H: the tool in the spindle", "T2 M6\nG43\nG0 Z0 X1", "G0 Z25.5 X1", WithTable()},
    {"the offset counts on the line of G43 itself", "T1 M6 G43 G0 Z0", "G0 Z10", WithTable()},
    {"a new tool's G43 replaces the length", "G43 H1\nG0 Z0\nT2 M6\nG43 H2\nG0 Z0",
     "G0 Z10\nG0 Z25.5", WithTable()},
    {"G49 cancels", "G43 H2\nG0 Z1\nG49\nG0 Z1", "G0 Z26.5\nG0 Z1", WithTable()},
    {"X offsets of the table are applied too", "G43 H7\nG0 X0 Z0", "G0 X0.5 Z-3", WithTable()},
    {"G43.1 by value, in the file's units", "G20 G43.1 Z1\nG0 Z0", "G20 G0 Z1", WithTable()},
    {"G43.1 replaces every axis's offset", "G43 H7\nG43.1 Z2\nG0 X0 Z0", "G0 X0 Z2", WithTable()},
    {"G43.2 H adds a tool's length", "G43 H1\nG43.2 H2\nG0 Z0", "G0 Z35.5", WithTable()},
    {"G43.2 Z adds a value", "G43 H1\nG43.2 Z-0.5\nG0 Z0", "G0 Z9.5", WithTable()},
    {"M61 sets the tool in the spindle without a pause", "M61 Q2\nG43\nG0 Z0", "G0 Z25.5",
     WithTable()},
    {"H0 and tool 0 have no length", "G43 H1\nG43 H0\nG0 Z0", "G0 Z0", WithTable()},
    {"a table written by G10 L1 applies at the next G43", "G10 L1 P1 Z4 R2\nG43 H1\nG0 Z0", "G0 Z4",
     WithTable()},
    {"G10 L1 does not change the offset in force", "G43 H1\nG10 L1 P1 Z4\nG0 Z0", "G0 Z10",
     WithTable()},
    {"G10 L10: where the axes stand reads Z0 with the tool's offset",
     "G0 Z30\nG10 L10 P1 Z0\nG43 H1\nG0 X1 Z0\nG0 Z2", "G0 Z30\nG0 X1 Z30\nG0 Z32",
     WithTable([](GcodeOptions& o) { o.coords.homed = true; })},
    {"G10 L11 is taken in G59.3", "G0 Z30\nG10 L11 P2 Z5\nG43 H2\nG0 Z5",
     "G0 Z30\nG0 Z25",  // 30 - 5 - 5 = 20 mm; Z5 in G54 (origin 0) is machine 25
     WithTable([](GcodeOptions& o) {
         // Homing gives the machine coordinates that G10 L10, L11 and L20 and G53 work in.
         // origins[8] is the ninth coordinate system, G59.3, here set to Z5.
         o.coords.homed = true;
         o.coords.origins[8] = {0, 0, 5};
     })},
    {"G92 counts the tool's offset", "G43 H1\nG0 Z5\nG92 Z0\nG0 Z1", "G0 Z15\nG0 Z16", WithTable()},
    {"G10 L20 counts the tool's offset", "G43 H1\nG0 Z5\nG10 L20 P1 Z0\nG0 Z1",
     "G0 Z15\nG0 Z16", WithTable([](GcodeOptions& o) { o.coords.homed = true; })},
    {"G53 is not offset", "G43 H1\nG53 G0 Z1", "G0 Z1",
     WithTable([](GcodeOptions& o) { o.coords.homed = true; })},
    {"a canned cycle drills with the length", "G43 H1\nG0 Z5\nG81 X1 Z-1 R1 F60",
     "G0 Z15\nG0 X1\nG0 Z11\nG1 Z9 F60\nG0 Z15", WithTable()},
    {"without a table G43 H is 0", "T1 M6\nG43 H1\nG0 Z5", "G0 Z5", GcodeOptions{}},
    {"a kept offset and tool carry into the next program", "G43\nG0 Z0", "G0 Z25.5",
     WithTable([](GcodeOptions& o) { o.coords.tool = 2; })},
};

class ToolOffsetSame : public ::testing::TestWithParam<SameCase> {};

TEST_P(ToolOffsetSame, MovesAsWrittenByHand) {
    const SameCase& c = GetParam();
    const GcodeResult r = ParseGcode(c.text, c.options);
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    GcodeOptions plain;
    // Sharing only the start point makes both readings begin at the same place, while the by-hand
    // text carries no tool or table.
    plain.start = c.options.start;
    const GcodeResult hand = ParseGcode(c.byHand, plain);
    ASSERT_TRUE(hand.errors.empty()) << Errors(hand);
    const auto got = Ends(r), want = Ends(hand);
    ASSERT_EQ(got.size(), want.size());
    // Every axis is compared, so an X offset such as tool 7's shows up as well as Z.
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, 1e-9) << "move " << i;
        EXPECT_NEAR(got[i].y, want[i].y, 1e-9) << "move " << i;
        EXPECT_NEAR(got[i].z, want[i].z, 1e-9) << "move " << i;
    }
}

// Each case is named from its description by TestName, so a failure reports which offset rule
// broke.
INSTANTIATE_TEST_SUITE_P(Table, ToolOffsetSame, ::testing::ValuesIn(kSame),
                         [](const auto& info) { return TestName(info.param.name); });

// ---- What the program leaves and what its parameters read.

TEST(Tools, TheToolInTheSpindleTheTableAndTheToolsUsedAreHandedBack) {
    const GcodeResult r = ParseGcode(
        "T1 M6\nG43 H1\nG1 Z1 F100\nT2 M6\nG43\nG10 L1 P2 Z20 R1.5\nG43.2 H7\nM61 Q7\n",
        WithTable());
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    // The stream's summary has what ParseGcode's program has not.
    GcodeStream s("T1 M6\nG43 H1\nG1 Z1 F100\nT2 M6\nG43\nG10 L1 P2 Z20 R1.5\nG43.2 H7\nM61 Q7\n",
                  WithTable());
    ProgramItem item;
    while (s.Next(item)) {
    }
    const ReadSummary& sum = s.Summary();
    EXPECT_EQ(sum.coords.tool, 7);
    // The G43 with tool 2 in the spindle takes 25.5. G10 L1 rewrites the table but not the offset
    // in force, G43.2 H7 adds tool 7's -3, and M61 leaves the offset alone, giving 22.5.
    EXPECT_NEAR(sum.coords.toolOffset.z, 25.5 - 3, 1e-12);
    EXPECT_TRUE(sum.toolsChanged);
    ASSERT_TRUE(sum.tools);
    // The table in the summary carries G10 L1's changes: Z20 sets the length, and radius R1.5
    // gives diameter 3.
    EXPECT_EQ(sum.tools->Find(2)->Length(), 20.0);
    EXPECT_EQ(sum.tools->Find(2)->Diameter(), 3.0);
    // Tools 1, 2 and 7 are each recorded once, in the order they were first used.
    ASSERT_EQ(sum.toolUses.size(), 3u);
    EXPECT_EQ(sum.toolUses[0].tool, 1);
    EXPECT_EQ(sum.toolUses[0].firstLine, 1);
    EXPECT_EQ(sum.toolUses[0].length, 10.0);
    EXPECT_EQ(sum.toolUses[1].tool, 2);
    // Tool 2 is recorded with its length at use, 25.5, not the 20 that G10 L1 wrote afterwards.
    EXPECT_EQ(sum.toolUses[1].length, 25.5);
    EXPECT_EQ(sum.toolUses[2].tool, 7);
    EXPECT_EQ(sum.toolUses[2].firstLine, 7);

    // With the table dropped, the program changes no table, yet tool 3 is still taken into the
    // spindle as a bare number.
    GcodeStream plain("T3 M6\nG1 X1 F100\n", WithTable([](GcodeOptions& o) { o.tools.reset(); }));
    while (plain.Next(item)) {
    }
    EXPECT_FALSE(plain.Summary().toolsChanged);
    EXPECT_EQ(plain.Summary().coords.tool, 3);
}

TEST(Tools, ParametersReadTheToolInForce) {
    const GcodeResult r = ParseGcode(
        "T1 M6 G43\nT2\n"
        "G0 X#5400 Y#5403 Z#5410\n"              // 1, 10, 6
        "G0 X#<_current_tool> Y#<_selected_tool>\n"  // 1, 2
        "G20\nG0 X[#5403 * 25.4]\n",            // 10 mm read in inches: X10 inches
        WithTable());
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    ASSERT_EQ(r.program.moves.size(), 3u);
    // Z is the tool tip: Z6 in work coordinates is 16 in the machine's.
    EXPECT_NEAR(r.program.moves[0].end.x, 1, 1e-9);
    EXPECT_NEAR(r.program.moves[0].end.y, 10, 1e-9);
    EXPECT_NEAR(r.program.moves[0].end.z, 16, 1e-9);
    EXPECT_NEAR(r.program.moves[1].end.y, 2, 1e-9);
    EXPECT_NEAR(r.program.moves[2].end.x, 10 * 25.4, 1e-9);
    // With no T word and no tool in the options, _selected_tool reads -1.
    const GcodeResult none = ParseGcode("G0 X#<_selected_tool>\n");
    ASSERT_TRUE(none.errors.empty()) << Errors(none);
    EXPECT_EQ(none.program.moves[0].end.x, -1.0);
}

// ---- Refusals.

const BadInput kBad[] = {
    {"a tool not in the table", "T5 M6", 1, "T5: tool 5 is not in the tool table"},
    {"G43 H of a missing tool", "G1 F1\nG43 H9", 2, "G43 H9: tool 9 is not in the tool table"},
    {"G43 of a missing tool in the spindle", "G43", 1, "G43: tool 4 is not in the tool table"},
    {"M61 of a missing tool", "M61 Q3", 1, "M61 Q3: tool 3 is not in the tool table"},
    {"M61 without Q", "M61", 1, "M61 without Q"},
    {"M61 with a fraction", "M61 Q1.5", 1, "M61 Q1.5: a tool number is a whole number"},
    {"H with a fraction", "G43 H1.5", 1, "G43 H1.5: a tool number is a whole number"},
    {"H without G43", "G0 H1", 1, "H1: H goes with G43 or G43.2"},
    {"G43.1 without values", "G43.1", 1, "G43.1 needs the offset's values"},
    {"G43.1 with a move", "G43.1 G1 Z1 F1", 1, "G43.1 and G1 on one line"},
    {"G43.1 with H", "G43.1 H1 Z1", 1, "H1: H goes with G43 or G43.2"},
    {"G10 L1 of a missing tool", "G10 L1 P8 Z1", 1, "G10 L1 P8: tool 8 is not in the tool table"},
    {"G10 L1 without P", "G10 L1 Z1", 1, "G10 L1 needs P, the tool"},
    {"G10 L1 with a negative radius", "G10 L1 P1 R-1", 1, "a tool's radius is not negative"},
    {"G10 L10 before homing", "G10 L10 P1 Z0", 1, "G10: needs machine coordinates"},
};

class ToolRefusals : public ::testing::TestWithParam<BadInput> {};

TEST_P(ToolRefusals, NamedWithTheirLine) {
    const BadInput& c = GetParam();
    // Tool 4 is kept in the spindle but is absent from the table, which is what the bare G43 case
    // refuses.
    const GcodeResult r = ParseGcode(c.text, WithTable([](GcodeOptions& o) { o.coords.tool = 4; }));
    ASSERT_TRUE(r.error) << c.text;
    EXPECT_EQ(r.error->line, c.line) << Errors(r);
    // The message must contain the expected text, and its line must match exactly.
    EXPECT_NE(r.error->message.find(c.message), std::string::npos) << Errors(r);
}

INSTANTIATE_TEST_SUITE_P(Table, ToolRefusals, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return TestName(info.param.name); });

TEST(Tools, WordsThatNeedATableAreRefusedWithoutOne) {
    // Both texts refer to a tool's entry in a table: G10 L1 writes one and G43.2 H reads one, so
    // each is refused when there is no table.
    for (const char* text : {"G10 L1 P1 Z3", "G43.2 H1"}) {
        const GcodeResult r = ParseGcode(text);
        ASSERT_TRUE(r.error) << text;
        EXPECT_NE(r.error->message.find("there is no tool table"), std::string::npos) << Errors(r);
    }
    // Without a table tools are only numbers: any tool may be changed to.
    const GcodeResult r = ParseGcode("T99 M6\nM61 Q42\nG43.1 Z1\n");
    // Without a table, T99, M61 Q42 and a G43.1 by value all pass with no error.
    EXPECT_TRUE(r.errors.empty()) << Errors(r);
}

}  // namespace
}  // namespace vexo::tool
