// Starting a program at a line: the lines before it leave their state without moving, and
// the program begins with an approach from where the axes stand: the last tool change, up
// to the clearance, across, spindle and coolant as they were, down at the plunge feed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "toolpath/from_line.h"
#include "toolpath/gcode.h"

namespace vexo::tool {
namespace {

// A pocket-like program: a safe height of 5 mm, cuts at Z -1 with the spindle and flood on.
constexpr const char* kPart =
    "G21 G90\n"                  // 1
    "T2 M6\n"                    // 2
    "G0 Z5\n"                    // 3
    "M3 S9000\n"                 // 4
    "M8\n"                       // 5
    "G0 X10 Y10\n"               // 6
    "G1 Z-1 F300\n"              // 7
    "G1 X30 F600\n"              // 8
    "(MSG, half way)\n"          // 9
    "G1 Y30\n"                   // 10
    "G2 X10 Y30 I-10 J0\n"       // 11
    "G0 Z5\n"                    // 12
    "M5 M9\n"                    // 13
    "M30\n";                     // 14

// One item per text: "move L rapid|F<mm/min> x,y,z", "spindle L on|off", "coolant L ...",
// "tool L N", "message L text", ending points to 0.001 mm.
std::vector<std::string> Items(const GcodeResult& r) {
    std::vector<std::string> out;
    size_t action = 0, message = 0;
    const auto flush = [&](size_t beforeMove) {
        for (; action < r.program.actions.size() &&
               r.program.actions[action].beforeMove <= beforeMove;
             ++action) {
            const Action& a = r.program.actions[action];
            const std::string l = std::to_string(a.line);
            if (a.type == ActionType::Spindle)
                out.push_back("spindle " + l + (a.spindle == SpindleState::Off ? " off" : " on"));
            if (a.type == ActionType::Coolant)
                out.push_back("coolant " + l + (a.flood ? " flood" : " off"));
            if (a.type == ActionType::Pause) out.push_back("tool " + l + " " + std::to_string(a.tool));
        }
        for (; message < r.program.messages.size() &&
               r.program.messages[message].beforeMove <= beforeMove;
             ++message)
            out.push_back("message " + std::to_string(r.program.messages[message].line));
    };
    const auto mm = [](double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3f", v);
        return std::string(buf);
    };
    for (size_t k = 0; k < r.program.moves.size(); ++k) {
        flush(k);
        const Move& m = r.program.moves[k];
        out.push_back("move " + std::to_string(m.line) +
                      (m.rapid ? " rapid " : " F" + mm(m.feed * 60.0) + " ") + mm(m.end.x) + "," +
                      mm(m.end.y) + "," + mm(m.end.z));
    }
    flush(r.program.moves.size());
    return out;
}

GcodeResult From(int line, Point3 axesAt, double clearance = std::nan("")) {
    GcodeOptions o;
    o.fromLine = line;
    o.axesAt = axesAt;
    o.clearance = clearance;
    return ParseGcode(kPart, o);
}

TEST(StartAtLine, TheApproachRestoresTheStateAndComesDownAtTheFeedInForce) {
    // Held at X 20 Y 10 Z -1 in line 8's cut: line 8 runs again from its start.
    const GcodeResult r = From(8, {20, 10, -1});
    ASSERT_TRUE(r.errors.empty()) << r.errors.front().message;
    const std::vector<std::string> want = {
        "tool 8 2",                            // the tool asked last, confirmed first
        "move 8 rapid 20.000,10.000,5.000",    // up to the safe height the file used
        "move 8 rapid 10.000,10.000,5.000",    // across to above line 8's start
        "spindle 8 on", "coolant 8 flood",     // as lines 4 and 5 left them
        "move 8 F300.000 10.000,10.000,-1.000",  // down at the plunge feed in force
        "move 8 F600.000 30.000,10.000,-1.000",  // then the file as written
        "message 9",
        "move 10 F600.000 30.000,30.000,-1.000",
    };
    const std::vector<std::string> got = Items(r);
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + want.size()), want);
    // Approach legs end at rest.
    EXPECT_EQ(r.program.moves[0].corner.mode, CornerMode::ExactStop);
}

// The feed, in mm/min, of the approach's last leg (down to where `line` begins) when the
// moves of `text` run through a start at `line` with the axes at X0 Y0 Z10 and `plunge`
// (mm/min; NaN: none given). -1 when that leg is a rapid; NaN when there is none.
double DownFeed(const char* text, int line, double plunge) {
    const GcodeResult whole = ParseGcode(text);
    EXPECT_TRUE(whole.errors.empty()) << whole.errors.front().message;
    StartAtLine start(line, whole.program.start, {0, 0, 10}, std::nan(""), plunge / 60.0);
    for (const Move& m : whole.program.moves) {
        ProgramItem item;
        item.move = m;
        start.Take(item);
    }
    // The approach's legs come first: up, across, then the first straight move down.
    ProgramItem item;
    while (start.Pop(item)) {
        const Move& m = item.move;
        if (item.kind == ProgramItem::Kind::Move && m.end.z < m.start.z &&
            m.start.x == m.end.x && m.start.y == m.end.y)
            return m.rapid ? -1.0 : m.feed * 60.0;
    }
    return std::nan("");
}

TEST(StartAtLine, TheApproachComesDownAtThePlungeFeed) {
    // Plunges at 333, cuts at 1000; a ramp down at 250 and a retract at feed 2000.
    constexpr const char* kPlunge =
        "G21 G90 G0 X0 Y0 Z5\n"    // 1
        "G1 Z-1 F333\n"            // 2
        "G1 X20 F1000\n"           // 3
        "G1 Y20\n"                 // 4
        "G1 Z2 F2000\n"            // 5 (up: not a plunge)
        "G1 X0 Y0 Z-2 F250\n"      // 6 (a ramp down)
        "G1 X10 F1000\n"           // 7
        "G2 X10 Y0 Z-3 I5 J0 F150\n"  // 8 (a helix down)
        "G1 X20 F1000\n";          // 9
    // Never down in Z: the feed in force, or the line's own before any feed move.
    constexpr const char* kFlat = "G21 G90 G0 X0 Y0 Z-1\nG1 X10 F400\nG1 Y10 F700\n";
    const double none = std::nan("");
    struct Case {
        const char* what;
        const char* text;
        int line;
        double plunge, want;
    };
    const Case cases[] = {
        {"the plunge before the cut, not the cut's feed", kPlunge, 4, none, 333},
        {"a retract at a feed is not a plunge", kPlunge, 6, none, 333},
        {"a ramp down is the last move down", kPlunge, 7, none, 250},
        {"a helix down is too", kPlunge, 9, none, 150},
        {"the feed given wins over the file's", kPlunge, 4, 100, 100},
        {"also where the file never went down", kFlat, 3, 120, 120},
        {"no move down: the feed in force", kFlat, 3, none, 400},
        {"no feed move before the line: the line's own", kFlat, 2, none, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(DownFeed(c.text, c.line, c.plunge), c.want, 1e-9);
    }
    // The same through the reader: line 4 is approached down at 333.
    GcodeOptions o;
    o.fromLine = 4;
    o.axesAt = Point3{0, 0, 10};
    const GcodeResult r = ParseGcode(kPlunge, o);
    ASSERT_TRUE(r.errors.empty()) << r.errors.front().message;
    const std::vector<std::string> want = {
        "move 4 rapid 20.000,0.000,10.000",     // across at the axes' height
        "move 4 F333.000 20.000,0.000,-1.000",  // down at line 2's plunge feed
        "move 4 F1000.000 20.000,20.000,-1.000",
    };
    const std::vector<std::string> got = Items(r);
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + want.size()), want);
    // --plunge-feed, in the reader's mm/s.
    o.plungeFeed = 100.0 / 60.0;
    const std::vector<std::string> given = Items(ParseGcode(kPlunge, o));
    ASSERT_GE(given.size(), 2u);
    EXPECT_EQ(given[1], "move 4 F100.000 20.000,0.000,-1.000");
}

TEST(StartAtLine, ClearanceStartLineAndRefusals) {
    // A clearance given is used (never below the line's start), and a start before any move
    // has no state to restore and moves straight from the axes.
    GcodeResult r = From(10, {30, 10, -1}, 12.0);
    ASSERT_TRUE(r.errors.empty());
    EXPECT_EQ(Items(r)[1], "move 10 rapid 30.000,10.000,12.000");
    r = From(1, {0, 0, 0});
    ASSERT_TRUE(r.errors.empty());
    EXPECT_EQ(Items(r), Items(ParseGcode(kPart)));

    // Past the program's last item, or in a file whose lines run more than once: refused.
    r = From(15, {0, 0, 0});
    ASSERT_FALSE(r.errors.empty());
    EXPECT_NE(r.errors.front().message.find("nothing to run"), std::string::npos);
    GcodeOptions o;
    o.fromLine = 3;
    r = ParseGcode("o100 repeat [2]\nG1 X1 F100\no100 endrepeat\n", o);
    ASSERT_FALSE(r.errors.empty());
    EXPECT_NE(r.errors.front().message.find("O-word"), std::string::npos);
}

TEST(StartAtLine, TheLinesBeforeSetTheWorkCoordinatesAndTheClearanceIsInThem) {
    // G10 and G55 put the part's X zero at machine X 100 and G92 its Z zero at machine Z -10:
    // line 7 starts where the whole program would have it, and the clearance of 2 is the
    // file's Z 2 at that line, machine Z -8.
    constexpr const char* kOffsetPart =
        "G21 G90\n"         // 1
        "G10 L2 P2 X100\n"  // 2
        "G55\n"             // 3
        "G92 Z10\n"         // 4
        "G0 X0 Y0 Z5\n"     // 5
        "G1 Z-1 F300\n"     // 6
        "G1 X10\n";         // 7
    GcodeOptions o;
    o.coords.homed = true;
    o.fromLine = 7;
    o.axesAt = Point3{0, 0, -20};
    o.clearance = 2.0;
    const GcodeResult r = ParseGcode(kOffsetPart, o);
    ASSERT_TRUE(r.errors.empty()) << r.errors.front().message;
    const std::vector<std::string> want = {
        "move 7 rapid 0.000,0.000,-8.000",     // up to the clearance
        "move 7 rapid 100.000,0.000,-8.000",   // across to above line 7's start
        "move 7 F300.000 100.000,0.000,-11.000",
        "move 7 F300.000 110.000,0.000,-11.000",
    };
    EXPECT_EQ(Items(r), want);
    EXPECT_EQ(r.program.coords.active, 1);
    EXPECT_EQ(r.program.coords.g92.z, -10.0);
}

}  // namespace
}  // namespace vexo::tool
