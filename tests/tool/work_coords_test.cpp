// Machine and work coordinates in the reader: work systems and their origins, G53, the stored
// positions of G28 and G30, the G92 offset, the coordinate parameters, the words refused
// before the machine is homed, and the machine's travel.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gcode_cases.h"
#include "toolpath/gcode.h"

namespace vexo::tool {
namespace {

using test::Errors;
using test::TestName;

// A homed machine with the set-up of a case on top.
GcodeOptions Homed(const std::function<void(GcodeOptions&)>& setUp = {}) {
    // Options start from the defaults, with homed set before setUp runs. Whatever setUp sets
    // therefore wins, and it can rely on the machine being homed.
    GcodeOptions o;
    o.coords.homed = true;
    // An empty std::function throws if called, so the cases that pass no set-up need this check.
    if (setUp) setUp(o);
    return o;
}

// Each axis is compared within 1e-9 and every failure is labelled with `what`, so a table row
// reports both the move and the axis that went wrong.
void ExpectNear(const Point3& got, const Point3& want, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, 1e-9) << what;
    EXPECT_NEAR(got.y, want.y, 1e-9) << what;
    EXPECT_NEAR(got.z, want.z, 1e-9) << what;
}

// ---- Where the moves go, in machine coordinates.

struct EndsCase {
    const char* name;
    const char* text;
    std::vector<Point3> ends;  // of every move, machine coordinates
    // This is passed to ParseGcode as is. The rows built with GcodeOptions{} are unhomed and have
    // no origins.
    GcodeOptions options;
};

// A machine end is the active origin plus the G92 offset plus the word. For example, the G92
// family row works like this. G0 X10 stands at 10, and G92 X0 makes the offset 10, so X5 goes to
// 15. G92.2 suspends the offset, so X5 goes to 5. G92.3 applies it again, giving 15. G92.1 clears
// it, giving 5.
const EndsCase kEnds[] = {
    {"the active origin offsets absolute moves", "G0 X1 Y2 Z3", {{11, 22, -27}},
     Homed([](GcodeOptions& o) { o.coords.origins[0] = {10, 20, -30}; })},
    {"distances (G91) are not offset", "G91 G1 X1 F600\nX1",
     {{11, 20, -30}, {12, 20, -30}},
     Homed([](GcodeOptions& o) {
         // The start sits on the origin, so the first G91 distance X1 lands at machine 11 and the
         // next at 12. Distances add to where the axes stand and are never offset again.
         o.coords.origins[0] = {10, 20, -30};
         o.start = {10, 20, -30};
     })},
    {"G55 and back to G54: the axes stay, their coordinates change", "G0 X1\nG55\nX1\nG54 X1",
     {{1, 0, 0}, {101, 0, 0}, {1, 0, 0}},
     Homed([](GcodeOptions& o) { o.coords.origins[1] = {100, 0, 0}; })},
    {"G59.3 is the ninth system", "G59.3 G0 X1", {{91, 0, 0}},
     Homed([](GcodeOptions& o) { o.coords.origins[8] = {90, 0, 0}; })},
    {"G10 L2 sets the origin of the axes given", "G10 L2 P2 X50 Y5\nG55 G0 X0 Y0 Z1",
     {{50, 5, 1}}, Homed([](GcodeOptions& o) { o.coords.origins[1] = {7, 7, 0}; })},
    {"G10 L2 P0 is the system in force", "G56\nG10 L2 P0 X7\nG0 X1", {{8, 0, 0}}, Homed()},
    {"G10 L20: where the axes stand reads the values given", "G10 L20 P1 X0 Y1\nG0 X5 Y5",
     {{35, 44, 0}}, Homed([](GcodeOptions& o) { o.start = {30, 40, 0}; })},
    {"G10 L20 in inches", "G20 G10 L20 P1 X1\nG0 X2", {{55.4, 0, 0}},
     Homed([](GcodeOptions& o) { o.start = {30, 0, 0}; })},
    {"G10 L20 counts the G92 offset in force", "G92 X5\nG10 L20 P1 X0\nG0 X1", {{21, 0, 0}},
     Homed([](GcodeOptions& o) { o.start = {20, 0, 0}; })},
    {"G53 moves in machine coordinates for its line only", "G0 X1\nG53 G0 X1\nG1 X2 F600",
     {{11, 0, 0}, {1, 0, 0}, {12, 0, 0}},
     Homed([](GcodeOptions& o) { o.coords.origins[0] = {10, 0, 0}; })},
    {"G53 with G1 in force", "G1 F600\nG53 Z-5", {{0, 0, -5}},
     Homed([](GcodeOptions& o) { o.coords.origins[0] = {10, 10, 10}; })},
    {"G28 without axis words: all axes to the stored position", "G28", {{-5, -6, -7}},
     Homed([](GcodeOptions& o) { o.coords.g28 = {-5, -6, -7}; })},
    {"G28 Z10: up through Z 10, then Z alone to the stored position", "G0 Z5\nG28 Z10",
     {{10, 0, 5}, {10, 0, 10}, {10, 0, -1}},
     Homed([](GcodeOptions& o) {
         // G0 Z5 puts the axes at machine (10, 0, 5). Z10 in G54 is machine Z 10, the intermediate
         // point. From there Z alone goes to the stored -1, giving three ends.
         o.coords.origins[0] = {10, 0, 0};
         o.start = {10, 0, 0};
         o.coords.g28 = {-5, -6, -1};
     })},
    {"G91 G28 Z0: straight to the stored Z", "G91 G28 Z0", {{3, 4, -1}},
     Homed([](GcodeOptions& o) {
         // Under G91 a Z0 intermediate point is where the axes already stand. Only one move,
         // straight to the stored Z -1, is expected.
         o.start = {3, 4, 5};
         o.coords.g28 = {-5, -6, -1};
     })},
    {"G28.1 stores where the axes stand", "G0 X4\nG28.1\nG0 X0 Y0 Z0\nG28",
     {{4, 2, 3}, {0, 0, 0}, {4, 2, 3}},
     Homed([](GcodeOptions& o) { o.start = {1, 2, 3}; })},
    {"G30 and G30.1 keep their own position", "G30.1\nG0 X9\nG30 Y1\n",
     {{9, 0, 0}, {9, 1, 0}, {9, 0, 0}},
     Homed([](GcodeOptions& o) { o.coords.g28 = {50, 50, 50}; })},
    {"G92 family: set, suspend, apply again, clear",
     "G0 X10\nG92 X0\nX5\nG92.2\nX5\nG92.3\nX5\nG92.1\nX5",
     {{10, 0, 0}, {15, 0, 0}, {5, 0, 0}, {15, 0, 0}, {5, 0, 0}}, GcodeOptions{}},
    {"G92 leaves the axes not named as they read", "G0 X2 Y3\nG92 Y0\nG92 X0\nG0 X1 Y1",
     {{2, 3, 0}, {3, 4, 0}}, GcodeOptions{}},
    {"G92 after G92.2: the axes not named read as they do, unoffset",
     "G0 X10 Y10\nG92 X0 Y0\nG92.2\nG92 X0\nG0 X1 Y1", {{10, 10, 0}, {11, 1, 0}}, GcodeOptions{}},
    {"G92 then distances (G91) and back", "G0 X10\nG92 X0\nG91 G0 X5\nG90 G0 X0",
     {{10, 0, 0}, {15, 0, 0}, {10, 0, 0}}, GcodeOptions{}},
    {"G92 adds to every system", "G0 X10\nG92 X0\nG55 X0\nG54 X0", {{10, 0, 0}, {110, 0, 0}, {10, 0, 0}},
     Homed([](GcodeOptions& o) { o.coords.origins[1] = {100, 0, 0}; })},
    {"G52 offsets the work system locally, X0 Y0 clears it",
     "G52 X10 Y5\nG0 X1 Y1\nG1 X2 F600\nG52 X0 Y0\nG0 X1 Y1",
     {{111, 6, 0}, {112, 6, 0}, {101, 1, 0}},
     Homed([](GcodeOptions& o) { o.coords.origins[0] = {100, 0, 0}; })},
    {"G52 keeps the offset of the axes it does not name", "G52 X10\nG52 Y5\nG0 X0 Y0",
     {{10, 5, 0}}, GcodeOptions{}},
    {"G52 and G92 share one offset: the last replaces it", "G0 X10\nG92 X0\nG52 X3\nG0 X1",
     {{10, 0, 0}, {4, 0, 0}}, GcodeOptions{}},
    {"G52 in a drilling cycle", "G52 X5\nG0 Z5\nG81 X1 Z-1 R2 F600",
     {{0, 0, 5}, {6, 0, 5}, {6, 0, 2}, {6, 0, -1}, {6, 0, 5}}, GcodeOptions{}},
    {"a drilling cycle in an offset system", "G0 Z5\nG81 X1 Y1 Z-1 R2 F600",
     {{0, 0, 5}, {101, 1, 5}, {101, 1, 2}, {101, 1, -1}, {101, 1, 5}},
     Homed([](GcodeOptions& o) { o.coords.origins[0] = {100, 0, 0}; })},
};

// This is parameterised over kEnds, and each row becomes its own test.
class WorkCoordsEnds : public ::testing::TestWithParam<EndsCase> {};

TEST_P(WorkCoordsEnds, MovesEndInMachineCoordinates) {
    const EndsCase& c = GetParam();
    const GcodeResult r = ParseGcode(c.text, c.options);
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    // The move count is checked first, so a word that emits or swallows a move fails here rather
    // than as mismatched ends.
    ASSERT_EQ(r.program.moves.size(), c.ends.size());
    for (size_t i = 0; i < c.ends.size(); ++i) {
        ExpectNear(r.program.moves[i].end, c.ends[i], "move " + std::to_string(i));
        // Each move must start where the previous one ended, so an offset change between lines
        // never opens a gap in machine coordinates.
        if (i > 0) ExpectNear(r.program.moves[i].start, r.program.moves[i - 1].end, "joined");
    }
}

// Each instance is named through TestName from its case's name, so a failure points at the row.
INSTANTIATE_TEST_SUITE_P(Table, WorkCoordsEnds, ::testing::ValuesIn(kEnds),
                         [](const auto& info) { return TestName(info.param.name); });

// The G92 line stands at machine (100, 10) reading (20, 0), so the offset it sets is (80, 10). The
// R10 arc to work (10, -10) then ends at machine (90, 0). Its centre must lie 10 from both (100,
// 10) and (90, 0), and the counter-clockwise choice is machine (100, 0).
TEST(WorkCoords, ArcsAcrossOffsetChangesKeepTheirCentres) {
    // Offsets I/J from the start, absolute centres (G90.1) and R, each under a G54 origin and
    // after G92 moved the frame: the centre and the end are machine coordinates.
    const GcodeResult r = ParseGcode(
        "G0 X10\n"                      // machine 110
        "G3 X0 Y10 I-10 F600\n"         // about machine (100, 0)
        "G92 X20 Y0\n"                  // here, machine (100, 10), reads (20, 0)
        "G3 X10 Y-10 R10\n"             // about (20, -10), machine (100, 0), to (90, 0)
        "G90.1 G2 X20 Y0 I20 J-10\n",   // back about the same centre, given absolute
        Homed([](GcodeOptions& o) { o.coords.origins[0] = {100, 0, 0}; }));
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    // There are four moves because the G92 line moves nothing.
    ASSERT_EQ(r.program.moves.size(), 4u);
    const auto& m = r.program.moves;
    ExpectNear(m[1].center, {100, 0, 0}, "G3 I");
    ExpectNear(m[1].end, {100, 10, 0}, "G3 I end");
    ExpectNear(m[2].center, {100, 0, 0}, "G3 R");
    ExpectNear(m[2].end, {90, 0, 0}, "G3 R end");
    ExpectNear(m[3].center, {100, 0, 0}, "G2 absolute centre");
    ExpectNear(m[3].end, {100, 10, 0}, "G2 end");
}

// ---- What the program leaves, and what its parameters read.

TEST(WorkCoords, TheCoordinatesTheProgramLeavesAreHandedBack) {
    // Here is how the values arise. G10 L2 P2 makes the G55 origin (1, 2, 3), so G0 X5 Y5 Z5
    // stands at machine (6, 7, 8), which G28.1 stores. G92 Z0 there gives an offset Z of 5. G0 X6
    // reaches machine X 7, which G30.1 stores as (7, 7, 8). G10 L20 P9 X0 then sets the G59.3 X
    // origin to 7.
    const char* text =
        "G10 L2 P2 X1 Y2 Z3\nG55\nG0 X5 Y5 Z5\nG92 Z0\nG28.1\nG0 X6\nG30.1\nG10 L20 P9 X0\n";
    // Travel and g28 are given so the test can see that inputs the program never sets come back
    // unchanged.
    const GcodeOptions o = Homed([](GcodeOptions& opt) {
        opt.coords.travel[0] = std::array<double, 2>{-100, 100};
        opt.coords.g28 = {9, 9, 9};
    });
    const GcodeResult r = ParseGcode(text, o);
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    const WorkCoords& c = r.program.coords;
    EXPECT_TRUE(c.homed);
    // `active` counts from 0, so 1 is G55. That is why G59.3 is origins[8].
    EXPECT_EQ(c.active, 1);
    ExpectNear(c.origins[1], {1, 2, 3}, "G10 L2");
    // g92 holds the offset itself, not the reading. Z stood at machine 8 under a G55 Z origin of
    // 3, reading 5, and G92 Z0 made it read 0.
    ExpectNear(c.g92, {0, 0, 5}, "G92");
    EXPECT_TRUE(c.g92Applied);
    ExpectNear(c.g28, {6, 7, 8}, "G28.1");
    ExpectNear(c.g30, {7, 7, 8}, "G30.1");
    // G59.3: X 7 reads 0 with the G92 offset in force (0 along X).
    ExpectNear(c.origins[8], {7, 0, 0}, "G10 L20");
    // Travel entries are optional, and only X was given.
    ASSERT_TRUE(c.travel[0]);
    EXPECT_EQ((*c.travel[0])[1], 100.0);

    // The stream hands back the same in its summary.
    GcodeStream stream(text, o);
    ProgramItem item;
    // This drains the stream. Summary is read only after Next has returned false, once every line
    // has been seen.
    while (stream.Next(item)) {
    }
    EXPECT_EQ(stream.Summary().coords.active, 1);
    ExpectNear(stream.Summary().coords.g30, {7, 7, 8}, "stream");

    // A program's end (M2, M30) puts G54 back in force and suspends the G92 offset, keeping
    // its values and every origin and stored position.
    const GcodeResult ended = ParseGcode(std::string(text) + "M30\n", o);
    // The same program ends with M30, so the differences from `r` come from the end of program
    // alone.
    ASSERT_TRUE(ended.errors.empty()) << Errors(ended);
    EXPECT_EQ(ended.program.coords.active, 0);
    EXPECT_FALSE(ended.program.coords.g92Applied);
    ExpectNear(ended.program.coords.g92, {0, 0, 5}, "G92 kept");
    ExpectNear(ended.program.coords.origins[1], {1, 2, 3}, "origin kept");

    // A program that sets nothing hands back what it was given.
    const GcodeResult plain = ParseGcode("G0 X1\n", o);
    // G0 X1 changes no coordinates, so the stored G28 and the active system come back as passed
    // in.
    ExpectNear(plain.program.coords.g28, {9, 9, 9}, "kept");
    EXPECT_EQ(plain.program.coords.active, 0);
}

TEST(WorkCoords, ParametersReadTheCoordinatesInForce) {
    const GcodeOptions o = Homed([](GcodeOptions& opt) {
        opt.coords.g28 = {1, 2, 3};
        opt.coords.g30 = {4, 5, 6};
        opt.coords.origins[8] = {7, 8, 9};
        opt.coords.origins[0] = {10, 0, 0};
        opt.start = {15, 0, 0};
    });
    // The first G53 move leaves machine X at 1, so #5420 reads 1 - 10 = -9 in G54. G92 X-1 at a
    // reading of -19 makes the offset -18, which #5211 reads back. #5220 gives the system counting
    // from 1, which is 1 under G54 and 9 after G59.3.
    const GcodeResult r = ParseGcode(
        "G53 G0 X#5161 Y#5182 Z#5383\n"                 // G28 X, G30 Y, G59.3 Z
        "G53 G0 X#5420 Y#5210 Z#5220\n"                 // X in work coordinates, no G92, G54
        "G92 X-1\n"                                     // here, machine X -9, reads -1
        "G53 G0 X#5210 Y#5211 Z[#5221 + #5384]\n"       // G92 on and its X, G54 X; G59.3 A is 0
        "G59.3\n"
        "G53 G0 X#5220 Y#5381 Z#5213\n",                // system 9, G59.3 X, G92 Z
        o);
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    // These are machine ends, since every line with a move is G53.
    const std::vector<Point3> want = {{1, 5, 9}, {-9, 0, 1}, {1, -18, 10}, {9, 7, 0}};
    ASSERT_EQ(r.program.moves.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        ExpectNear(r.program.moves[i].end, want[i], "move " + std::to_string(i));

    // Between the systems' blocks of twenty there is nothing to read.
    const GcodeResult gap = ParseGcode("G1 X#5231 F600\n", o);
    // #5231 lies past G54's rotation at #5230, inside the twenty numbers of that system, so it
    // reads nothing. Exactly one error names it.
    ASSERT_EQ(gap.errors.size(), 1u);
    EXPECT_NE(gap.errors[0].message.find("#5231"), std::string::npos);
}

// ---- Refusals.

struct RefusalCase {
    const char* name;
    const char* text;
    // This is the line the single error must carry, counted from 1.
    int line;
    const char* message;  // part of the reason
    // Only this flag differs from default options, so origins and travel stay at their defaults.
    bool homed;
};

// The G10 row expects this whole sentence, instruction included, where the other unhomed rows
// match only the start of the reason.
constexpr const char* kHome = "needs machine coordinates: home the machine first ('vexo home')";

// Each row expects exactly one error. The last rows show that a line with two coordinate words, or
// a coordinate word beside a motion, is refused whole.
const RefusalCase kRefusals[] = {
    {"unhomed G55", "G0 X1\nG55", 2, "G55: needs machine coordinates", false},
    {"unhomed G59.3", "G59.3 G0 X1", 1, "G59.3: needs machine", false},
    {"unhomed G53", "G53 G0 Z0", 1, "G53: needs machine", false},
    {"unhomed G28", "G28", 1, "G28: needs machine", false},
    {"unhomed G28.1", "G28.1", 1, "G28.1: needs machine", false},
    {"unhomed G30", "G30 Z5", 1, "G30: needs machine", false},
    {"unhomed G30.1", "G30.1", 1, "G30.1: needs machine", false},
    {"unhomed G10", "G10 L2 P1 X0", 1, kHome, false},
    {"G53 with an arc", "G1 X1 F600\nG53 G2 X2 Y1 I1", 2, "G53 moves in a straight line", true},
    {"G53 with G91", "G91 G53 G0 X1", 1, "not distances (G91)", true},
    {"G10 L1 without a tool table", "G10 L1 P1 Z5", 1, "G10 L1: there is no tool table", true},
    {"G10 without L", "G10 P1 X0", 1, "G10 takes L1, L10, L11 (the tool table) or L2, L20", true},
    {"G10 without P", "G10 L2 X0", 1, "needs P, the work system", true},
    {"G10 P beyond G59.3", "G10 L20 P10 X0", 1, "needs P, the work system", true},
    {"G10 P not whole", "G10 L2 P1.5 X0", 1, "needs P", true},
    {"G10 rotation beyond a turn", "G10 L2 P1 X0 R400", 1, "R400: a rotation is an angle within 360 degrees", true},
    {"G92 without axis words", "G92", 1, "G92 without axis words", false},
    {"G92.1 with axis words", "G92.1 X0", 1, "G92.1 takes no axis words", false},
    {"G28.1 with axis words", "G28.1 Z0", 1, "G28.1 takes no axis words", true},
    {"G28 and a motion both take the axes", "G1 G28 X0 F600", 1, "both would take", true},
    {"G92 with an arc word", "G2 X2 I1 F600\nG92 X0 I1", 2, "I1: G92 takes no I", false},
    {"two coordinate words on a line", "G28 G92 X0", 1, "conflicting G-codes G28 and G92", true},
};

class WorkCoordsRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(WorkCoordsRefusals, RefusedWithTheLineAndWhatToDo) {
    const RefusalCase& c = GetParam();
    GcodeOptions o;
    o.coords.homed = c.homed;
    const GcodeResult r = ParseGcode(c.text, o);
    // Exactly one error is allowed, so a refusal must not lead to further errors on later lines.
    ASSERT_EQ(r.errors.size(), 1u) << Errors(r);
    EXPECT_EQ(r.errors[0].line, c.line);
    // This is matched by substring, so each row holds only the part of the reason it cares about.
    EXPECT_NE(r.errors[0].message.find(c.message), std::string::npos) << r.errors[0].message;
}

INSTANTIATE_TEST_SUITE_P(Table, WorkCoordsRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return TestName(info.param.name); });

TEST(WorkCoords, ARefusedLineChangesNoCoordinates) {
    // The refused G55 leaves G54 in force; the refused G10 sets no origin.
    GcodeOptions o;
    // G55 has an origin, but the machine is not homed. Both G55 and G10 are refused and give the
    // two errors.
    o.coords.origins[1] = {100, 0, 0};
    GcodeResult r = ParseGcode("G55\nG10 L2 P1 X50\nG0 X1\n", o);
    ASSERT_EQ(r.errors.size(), 2u) << Errors(r);
    ASSERT_EQ(r.program.moves.size(), 1u);
    // X1 reaches machine 1, not 101, because the refused G55 left G54 in force.
    ExpectNear(r.program.moves[0].end, {1, 0, 0}, "G54, unchanged");
    EXPECT_EQ(r.program.coords.active, 0);
    ExpectNear(r.program.coords.origins[0], {0, 0, 0}, "G10 not carried out");
}

TEST(WorkCoords, CoordinatesThatCannotBeUsedAreRefusedBeforeTheFirstLine) {
    const double nan = std::nan("");
    const struct {
        const char* what;
        std::function<void(WorkCoords&)> spoil;
    } cases[] = {
        {"work system 9 in force", [](WorkCoords& c) { c.active = 9; }},
        {"work system -1 in force", [](WorkCoords& c) { c.active = -1; }},
        {"the origin of G59.1 is not a number", [&](WorkCoords& c) { c.origins[6].y = nan; }},
        {"the G92 offset is not a number", [](WorkCoords& c) { c.g92.z = INFINITY; }},
        {"a stored position (G28, G30) is not a number", [&](WorkCoords& c) { c.g30.x = nan; }},
        {"the travel of Y is not a range",
         [](WorkCoords& c) { c.travel[1] = std::array<double, 2>{10, -10}; }},
        {"the travel of Z is not a range",
         [&](WorkCoords& c) { c.travel[2] = std::array<double, 2>{nan, 0}; }},
    };
    // Each case spoils a fresh Homed() set of options, so exactly one field is unusable at a time.
    for (const auto& c : cases) {
        GcodeOptions o = Homed();
        c.spoil(o.coords);
        const GcodeResult r = ParseGcode("G55 G0 X1\nG28\n", o);
        ASSERT_EQ(r.errors.size(), 1u) << c.what << "\n" << Errors(r);
        EXPECT_EQ(r.errors[0].line, 0);
        // The message must name the fault in the same words as the case's description.
        EXPECT_NE(r.errors[0].message.find(c.what), std::string::npos) << r.errors[0].message;
    }
}

// ---- The machine's travel.

struct TravelCase {
    const char* name;
    const char* text;
    // This is the line of the refused move, which is unused when message is empty.
    int line;
    const char* message;  // the whole reason; empty: within the travel
};

// The file's coordinate first, then the machine's against the travel; one number where the
// work offset of the axis is 0.
const TravelCase kTravel[] = {
    {"a line below the lowest", "G0 X10\nG0 X-3.5", 2,
     "X would leave its travel: -3.500 mm in work (G54) and machine coordinates, 3.500 mm "
     "below the lowest 0 mm"},
    {"a line above the highest after the origin", "G54 G0 X10\nG1 Y10 Z1 F600", 2,
     "Z would leave its travel: 1.000 mm in work (G54) and machine coordinates, 1.000 mm above "
     "the highest 0 mm"},
    {"an arc bulging past the travel between ends inside it", "G0 X40 Y5\nG3 X60 Y5 I10 F600", 2,
     "Y would leave its travel: -5.000 mm in work (G54) and machine coordinates, 5.000 mm below "
     "the lowest 0 mm"},
    {"a helix by its turn, not its ends", "G0 X50 Y10\nG2 X50 Y10 Z-5 J-10 F600", 2,
     "Y would leave its travel: -10.000 mm in work (G54) and machine coordinates, 10.000 mm "
     "below the lowest 0 mm"},
    {"the work origin counts", "G10 L2 P1 X50\nG0 X60", 2,
     "X would leave its travel: 60.000 mm in work coordinates (G54) is 110.000 mm in machine "
     "coordinates, 10.000 mm above the highest 100 mm"},
    {"another system names itself", "G10 L2 P2 Y20\nG55 G0 Y40", 2,
     "Y would leave its travel: 40.000 mm in work coordinates (G55) is 60.000 mm in machine "
     "coordinates, 10.000 mm above the highest 50 mm"},
    {"a G92 offset counts and is named", "G0 X10\nG92 X0\nG0 X95", 3,
     "X would leave its travel: 95.000 mm in work coordinates (G54 with G92) is 105.000 mm in "
     "machine coordinates, 5.000 mm above the highest 100 mm"},
    {"up to the limits is within", "G0 X0 Y0\nG0 X100 Y50 Z-80\nG3 X100 Y0 J-25 F600", 0, ""},
};

class WorkCoordsTravel : public ::testing::TestWithParam<TravelCase> {};

TEST_P(WorkCoordsTravel, AMoveLeavingTheTravelIsRefusedByHowMuch) {
    const TravelCase& c = GetParam();
    // Every row uses X 0 to 100, Y 0 to 50 and Z -80 to 0. For example, the G3 from (40, 5) about
    // (50, 5) dips to Y -5 at its lowest point, 5 below Y's lowest, though both ends sit at Y 5.
    const GcodeOptions o = Homed([](GcodeOptions& opt) {
        opt.coords.travel = {std::array<double, 2>{0, 100}, std::array<double, 2>{0, 50},
                             std::array<double, 2>{-80, 0}};
    });
    const GcodeResult r = ParseGcode(c.text, o);
    // An empty message marks a case that must parse with no error at all.
    if (c.message[0] == '\0') {
        EXPECT_TRUE(r.errors.empty()) << Errors(r);
        return;
    }
    ASSERT_EQ(r.errors.size(), 1u) << Errors(r);
    EXPECT_EQ(r.errors[0].line, c.line);
    // The whole message is compared, so wording and the three-decimal format are both fixed.
    EXPECT_EQ(r.errors[0].message, c.message);
}

INSTANTIATE_TEST_SUITE_P(Table, WorkCoordsTravel, ::testing::ValuesIn(kTravel),
                         [](const auto& info) { return TestName(info.param.name); });

TEST(WorkCoords, TravelBindsOnlyAHomedMachineAndCountsTheApproach) {
    // These are default options, so the machine is not homed here.
    GcodeOptions o;
    o.coords.travel[0] = std::array<double, 2>{0, 100};
    // Unhomed: the coordinates are the reader's own, the travel means nothing yet.
    EXPECT_TRUE(ParseGcode("G0 X-50\n", o).errors.empty());

    // A start at line 3 from axes standing at Z -20: the approach crosses at the clearance,
    // Z 5 in the file's coordinates, which is above the highest Z.
    o.coords.homed = true;
    o.coords.travel[2] = std::array<double, 2>{-80, 0};
    o.start = {0, 0, -20};
    o.fromLine = 3;
    o.clearance = 5.0;
    const GcodeResult r = ParseGcode("G0 Z-10\nG0 X10\nG1 Z-15 F300\n", o);
    ASSERT_EQ(r.errors.size(), 1u) << Errors(r);
    // The error is charged to the line the approach leads to.
    EXPECT_EQ(r.errors[0].line, 3);
    EXPECT_NE(r.errors[0].message.find("Z would leave its travel: 5.000 mm"), std::string::npos)
        << r.errors[0].message;
}

}  // namespace
}  // namespace vexo::tool

// ---- Rotated work systems (G10 L2 R): each program against the same path written out by
// hand in machine coordinates.

namespace vexo::tool {
namespace {

struct RotatedCase {
    const char* name;
    const char* text;
    // This is the same path written in machine coordinates and parsed with default options.
    const char* byHand;
    // This is where the axes stand before either program. Only the L20 and G92 rows need it away
    // from zero.
    Point3 start;
};

// For example, with R30 about origin (1, 2), work (2, 0) turns to (2cos30, 2sin30) = (1.732, 1)
// and lands at (2.732, 3). Turning work (2, 2) gives (0.732, 2.732), which lands at (1.732,
// 4.732). The XZ arc turned a quarter is expected as a G3 arc in YZ.
const RotatedCase kRotated[] = {
    {"a pocket with lines, an arc and distances, turned a quarter",
     "G10 L2 P1 X10 Y0 R90\nG0 X0 Y0\nG1 X5 F600\nG1 Y5\nG3 X0 Y10 I-5 J0\nG91 G1 X-2\nG90 G2 X0 Y10 R1",
     "G0 X10 Y0\nG1 X10 Y5 F600\nG1 X5 Y5\nG3 X0 Y0 I0 J-5\nG91 G1 Y-2\nG90 G2 X0 Y0 R1", {}},
    {"turned 30 degrees about an origin", "G10 L2 P1 X1 Y2 R30\nG0 X2 Y0\nG1 Y2 F60",
     "G0 X2.7320508075688772 Y3\nG1 X1.7320508075688772 Y4.7320508075688772 F60", {}},
    {"a drilling cycle turned with its system", "G10 L2 P1 R90\nG0 Z5\nG81 X1 Y0 Z-1 R2 F600",
     "G0 Z5\nG0 X0 Y1\nG0 Z2\nG1 Z-1 F600\nG0 Z5", {}},
    {"G10 L20 R: where the axes stand reads the values given", "G10 L20 P1 X0 Y0 R90\nG0 X1",
     "G0 X10 Y1", {10, 0, 0}},
    {"G92 in a turned system", "G10 L2 P1 R90\nG92 X0 Y0\nG0 X1", "G0 X10 Y2", {10, 1, 0}},
    {"an XZ arc turned about Z: its normal turns too", "G10 L2 P1 R90\nG18 G0 X0\nG2 X2 Z0 I1 K0 F60",
     "G0 X0\nG19 G3 Y2 Z0 J1 K0 F60", {}},
    {"G54 again: unturned", "G10 L2 P2 R45\nG55 G0 X1\nG54 G0 X1", "G0 X0.70710678118654757 Y0.70710678118654746\nG0 X1", {}},
};

class RotatedSystems : public ::testing::TestWithParam<RotatedCase> {};

TEST_P(RotatedSystems, MoveAsWrittenOutByHand) {
    const RotatedCase& c = GetParam();
    GcodeOptions o;
    o.coords.homed = true;
    o.start = c.start;
    const GcodeResult r = ParseGcode(c.text, o);
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    GcodeOptions plain;
    plain.start = c.start;
    // This has the same start as the rotated program, with no origin and no rotation, so its words
    // are taken as written.
    const GcodeResult hand = ParseGcode(c.byHand, plain);
    ASSERT_TRUE(hand.errors.empty()) << Errors(hand);
    ASSERT_EQ(r.program.moves.size(), hand.program.moves.size());
    for (size_t i = 0; i < hand.program.moves.size(); ++i) {
        const Move& a = r.program.moves[i];
        const Move& b = hand.program.moves[i];
        const std::string what = "move " + std::to_string(i);
        EXPECT_EQ(a.type, b.type) << what;
        ExpectNear(a.start, b.start, what + " start");
        ExpectNear(a.end, b.end, what + " end");
        // Centre and normal are compared only for arcs. The XZ row checks that the normal turns
        // with the system.
        if (b.type == MoveType::Arc) {
            ExpectNear(a.center, b.center, what + " centre");
            ExpectNear(a.normal, b.normal, what + " normal");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RotatedSystems, ::testing::ValuesIn(kRotated),
                         [](const auto& info) { return TestName(info.param.name); });

TEST(WorkCoords, TheRotationIsReadKeptAndHandedBack) {
    GcodeOptions o;
    o.coords.homed = true;
    // #5230 and #5270 read the rotations of P1 and P3, which are 15 and -30, so the move aims at
    // work (15, -30).
    const GcodeResult r = ParseGcode("G10 L2 P3 R-30\nG10 L2 P1 R15\nG0 X#5230 Y#5270", o);
    ASSERT_TRUE(r.errors.empty()) << Errors(r);
    EXPECT_EQ(r.program.coords.rotation[0], 15.0);
    EXPECT_EQ(r.program.coords.rotation[2], -30.0);
    // X15 Y-30 in G54 turned 15 degrees.
    ExpectNear(r.program.moves[0].end, WorkCoords::Turn({15, -30, 0}, 15), "parameters");
    GcodeOptions bad = o;
    // Rotation counts from G54 as index 0, so index 4 is G58. A NaN there refuses even a program
    // that never selects G58.
    bad.coords.rotation[4] = std::nan("");
    const GcodeResult refused = ParseGcode("G0 X1", bad);
    // This refusal is checked through the `error` member rather than the errors list.
    ASSERT_TRUE(refused.error);
    EXPECT_NE(refused.error->message.find("the rotation of G58"), std::string::npos);
}

}  // namespace
}  // namespace vexo::tool
