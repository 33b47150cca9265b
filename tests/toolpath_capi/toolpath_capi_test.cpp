// The tool-path library through its C face, as a C host uses it: reading a text, its facts
// and refusals, preparing with libvexolib's generator speeds as the callbacks, and every
// bad argument answered with its code and a reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "vexo_toolpath.h"
#include "vexolib.h"

namespace {

// A 10 mm square at 600 mm/min with a dwell and a message on the way.
const char kSquare[] =
    "G21 G90\n"
    "G1 X10 F600\n"
    "G1 Y10\n"
    "(MSG, halfway)\n"
    "G4 P0.5\n"
    "G1 X0\n"
    "G1 Y0\n"
    "M2\n";

// Lines 3 and 5 are refused.
const char kBad[] = "G1 X1 F600\nG1 X2\nG1 X--1\nG1 Y1\nG1 XNaN\n";

// Default settings with libvexolib's generator speeds as both callbacks; TpNextElement refuses to
// prepare without them, and setting only one of the two is refused at open, as the settings test
// below shows.
TpSettings WithSpeeds() {
    TpSettings s;
    TpDefaultSettings(&s);
    s.join_speed = LookJoinSpeed;
    s.arc_speed = LookArcSpeed;
    return s;
}

// A handle on a text, closed at the end of the test.
struct Open {
    explicit Open(const std::string& text, const TpSettings* s = nullptr) {
        // Starts at 1, not 0, so the check below proves TpOpenText writes 0 on success rather than
        // leaving the value alone.
        int32_t error = 1;
        f = TpOpenText(text.data(), text.size(), s, &error);
        // EXPECT rather than ASSERT, since a constructor cannot return from the test; a failed
        // open leaves f null and the test goes on to fail at its own checks.
        EXPECT_NE(f, nullptr) << TpLastOpenError();
        EXPECT_EQ(error, 0);
    }
    ~Open() { TpClose(f); }
    TpFile* f = nullptr;
};

// An item with a copy of its text: the item's own pointers last only until the next call.
struct Got : TpItem {
    std::string text;
};

// Drives either pass to its end and collects every item: a return of 1 means an item was written,
// 0 means the end, and anything else is an error code.
std::vector<Got> All(TpFile* f, int32_t (*next)(TpFile*, TpItem*)) {
    std::vector<Got> items;
    Got got;
    int32_t r;
    while ((r = next(f, &got)) == 1) {
        // Picks the one text pointer the item's kind carries; moves and elements carry none and
        // get an empty string.
        const char* text = got.kind == TpItemMessage    ? got.message.text
                           : got.kind == TpItemAction   ? got.action.message
                           : got.kind == TpItemDecision ? got.decision.text
                                                        : "";
        // Copied at once because the next call may overwrite what the pointer addresses; the tests
        // read this copy, never the item's own pointer.
        got.text = text;
        items.push_back(got);
    }
    // A pass that stops on an error rather than at the end fails here, with the handle's reason
    // attached.
    EXPECT_EQ(r, 0) << TpErrorText(f);
    return items;
}

// The fixture sets the generator's limits before each test; the ToolPathCapiBadInput tests are
// plain TESTs and run without them.
class ToolPathCapi : public ::testing::Test {
protected:
    // The generator's limits, which its join and arc speeds answer under.
    void SetUp() override { ASSERT_EQ(LookSetLimits(500.0, 0, 0, 0, 0, 0, 0, 0.005), 0); }
};

// In the read pass, the setup line G21 G90 and the closing M2 yield no item, which leaves four
// moves, the message and the dwell.
TEST_F(ToolPathCapi, ReadsMovesActionsAndMessagesInFileOrder) {
    Open o(kSquare);
    const auto items = All(o.f, TpNextRead);
    ASSERT_EQ(items.size(), 6u);
    const int32_t kinds[] = {TpItemMove, TpItemMove, TpItemMessage, TpItemAction, TpItemMove,
                             TpItemMove};
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].kind, kinds[i]) << i;
    const TpMove& first = items[0].move;
    EXPECT_EQ(first.type, TpLine);
    EXPECT_EQ(first.line, 2);
    EXPECT_DOUBLE_EQ(first.end[0], 10.0);
    // F600 is in mm/min, so the feed is 600 / 60 = 10 mm/s.
    EXPECT_DOUBLE_EQ(first.feed_mm_per_s, 10.0);
    EXPECT_DOUBLE_EQ(first.length_mm, 10.0);
    EXPECT_EQ(items[2].text, "halfway");
    EXPECT_EQ(items[2].message.line, 4);
    EXPECT_EQ(items[3].action.kind, TpDwell);
    EXPECT_DOUBLE_EQ(items[3].action.dwell_seconds, 0.5);
    EXPECT_EQ(items[5].move.line, 7);
    // The last move starts at Y10 because the move before it, "G1 X0", ended at (0, 10).
    EXPECT_DOUBLE_EQ(items[5].move.start[1], 10.0);

    // Reading needs no callbacks, and starts over after a rewind.
    ASSERT_EQ(TpRewind(o.f), 0);
    TpItem again;
    ASSERT_EQ(TpNextRead(o.f, &again), 1);
    EXPECT_EQ(again.move.line, 2);
}

TEST_F(ToolPathCapi, ArcsAndHelicesAsRead) {
    // G3 from (10,0) with I-10 puts the centre at the origin, so it is a counter-clockwise quarter
    // circle of radius 10 (normal +Z, length about 15.708). The G2 runs clockwise back to (10,0)
    // while falling to Z-2, which makes it a helix with normal -Z.
    Open o("G1 X10 F600\nG3 X0 Y10 I-10\nG2 X10 Y0 Z-2 I0 J-10\n");
    const auto items = All(o.f, TpNextRead);
    ASSERT_EQ(items.size(), 3u);
    const TpMove& arc = items[1].move;
    EXPECT_EQ(arc.type, TpArc);
    EXPECT_DOUBLE_EQ(arc.normal[2], 1.0);
    EXPECT_NEAR(arc.length_mm, 10.0 * M_PI / 2, 1e-9);
    EXPECT_DOUBLE_EQ(items[2].move.normal[2], -1.0);
    TpFacts facts;
    ASSERT_EQ(TpCheck(o.f, &facts), 0);
    EXPECT_EQ(facts.moves, 3);
    // The helix is also counted as an arc, so arcs is 2 while helices is 1.
    EXPECT_EQ(facts.arcs, 2);
    EXPECT_EQ(facts.helices, 1);
    EXPECT_EQ(facts.refusals, 0);
    // The lowest Z is the helix's end at -2; the highest Y is the arc's end at (0,10).
    EXPECT_NEAR(facts.low_mm[2], -2.0, 1e-9);
    EXPECT_NEAR(facts.high_mm[1], 10.0, 1e-9);
}

TEST_F(ToolPathCapi, FactsOfTheFirstPass) {
    Open o(kSquare);
    TpFacts facts;
    ASSERT_EQ(TpCheck(o.f, &facts), 0);
    EXPECT_EQ(facts.lines, 8);
    EXPECT_EQ(facts.moves, 4);
    EXPECT_EQ(facts.line_moves, 4);
    EXPECT_EQ(facts.dwells, 1);
    EXPECT_EQ(facts.messages, 1);
    EXPECT_EQ(facts.refusals, 0);
    EXPECT_EQ(facts.end_line, 8);
    EXPECT_EQ(facts.first_move_line, 2);
    EXPECT_EQ(facts.last_move_line, 7);
    // The path is four sides of 10 mm each, so 4 × 10 = 40 mm.
    EXPECT_DOUBLE_EQ(facts.path_length_mm, 40.0);
    EXPECT_EQ(facts.moved, 1);
    EXPECT_DOUBLE_EQ(facts.high_mm[0], 10.0);
    EXPECT_DOUBLE_EQ(facts.chord_tolerance_mm, 0.005);
}

TEST_F(ToolPathCapi, ARefusedFileListsItsLinesAndIsNeverPrepared) {
    const TpSettings s = WithSpeeds();
    Open o(kBad, &s);
    TpFacts facts;
    ASSERT_EQ(TpCheck(o.f, &facts), 0);
    ASSERT_EQ(facts.refusals, 2);
    const int32_t lines[] = {3, 5};
    const char* words[] = {"X--1", "X word"};
    for (int32_t i = 0; i < 2; ++i) {
        int32_t line = 0, count = 0;
        // A null buffer of size 0 asks only for the text's length n, which excludes the NUL; the
        // second call, with n + 1 bytes, must return the same n.
        const int32_t n = TpRefusal(o.f, i, &line, &count, nullptr, 0);
        ASSERT_GT(n, 0);
        std::string text(size_t(n) + 1, '\0');
        ASSERT_EQ(TpRefusal(o.f, i, &line, &count, text.data(), text.size()), n);
        text.resize(size_t(n));
        EXPECT_EQ(line, lines[i]);
        EXPECT_EQ(count, 1);
        EXPECT_NE(text.find(words[i]), std::string::npos) << text;
    }
    TpItem item;
    // Set to 99 so the test can show a refused preparation leaves the item untouched.
    item.kind = 99;
    EXPECT_EQ(TpNextElement(o.f, &item), TpErrRefused);
    EXPECT_EQ(item.kind, 99);
    EXPECT_NE(std::string(TpErrorText(o.f)).find("line 3"), std::string::npos)
        << TpErrorText(o.f);
}

// The corners of the square: each decided, with its turn and line, before the element
// it leads into; the path joins up end to start and never runs above the feed.
TEST_F(ToolPathCapi, PreparedSquareHasItsCornersDecided) {
    struct Case {
        int32_t exactStop;
        bool stops;
    } cases[] = {{0, false}, {1, true}};
    // Each case runs the same square twice: once blending corners (exact_stop 0) and once stopping
    // at every one (exact_stop 1).
    for (const Case& c : cases) {
        TpSettings s = WithSpeeds();
        s.exact_stop = c.exactStop;
        Open o(kSquare, &s);
        const auto items = All(o.f, TpNextElement);
        std::vector<TpDecision> corners;
        size_t elements = 0, actions = 0, messages = 0;
        const TpElement* last = nullptr;
        for (size_t i = 0; i < items.size(); ++i) {
            const Got& it = items[i];
            if (it.kind == TpItemDecision) {
                // Decisions made because actions stand at a corner are left out of the corner
                // list, but every decision must carry a text.
                if (it.decision.reason != TpReasonActions) corners.push_back(it.decision);
                EXPECT_NE(it.text, "");
            } else if (it.kind == TpItemElement) {
                ++elements;
                const TpElement& e = it.element;
                // No element may run above F600 = 10 mm/s; 1e-9 allows for rounding.
                EXPECT_LE(e.feed_mm_per_s, 10.0 + 1e-9);
                if (last) {
                    // The path must be continuous: each element starts exactly where the one
                    // before it ended.
                    for (int k = 0; k < 3; ++k) EXPECT_NEAR(e.start[k], last->end[k], 1e-9);
                }
                // Points into items, which is const and never grows after this, so the pointer
                // stays valid for the checks after the loop.
                last = &it.element;
            } else if (it.kind == TpItemAction) {
                ++actions;
                EXPECT_EQ(it.action.kind, TpDwell);
            } else if (it.kind == TpItemMessage) {
                ++messages;
                EXPECT_EQ(it.text, "halfway");
            }
        }
        // At least one element per move, and more are allowed.
        EXPECT_GE(elements, 4u);
        EXPECT_EQ(actions, 1u);
        EXPECT_EQ(messages, 1u);
        // Corners after lines 2 and 6; the one after line 3 has the dwell at rest there.
        ASSERT_EQ(corners.size(), 2u) << "exact stop " << c.exactStop;
        for (const TpDecision& d : corners) {
            EXPECT_NEAR(d.angle_deg, 90.0, 1e-6);
            EXPECT_EQ(d.stop, c.stops ? 1 : 0);
            if (c.stops) {
                EXPECT_EQ(d.reason, TpReasonExactStopAll);
            }
            EXPECT_NE(TpReasonText(d.reason), nullptr);
        }
        EXPECT_EQ(corners[0].line, 2);
        EXPECT_EQ(corners[1].line, 6);
        ASSERT_NE(last, nullptr);
        EXPECT_NEAR(last->end[0], 0.0, 1e-9);
        EXPECT_NEAR(last->end[1], 0.0, 1e-9);
    }
}

TEST_F(ToolPathCapi, PassesStartOverWhenTheOtherIsAsked) {
    const TpSettings s = WithSpeeds();
    Open o(kSquare, &s);
    TpItem item;
    ASSERT_EQ(TpNextRead(o.f, &item), 1);
    ASSERT_EQ(TpNextRead(o.f, &item), 1);
    ASSERT_EQ(TpNextElement(o.f, &item), 1);
    ASSERT_EQ(item.kind, TpItemElement);
    EXPECT_EQ(item.element.line, 2);
    EXPECT_DOUBLE_EQ(item.element.start[0], 0.0);
    ASSERT_EQ(TpNextRead(o.f, &item), 1);
    EXPECT_EQ(item.move.line, 2);
}

TEST_F(ToolPathCapi, OpensFilesAndNamesWhyNot) {
    char path[] = "/tmp/tpcapiXXXXXX";
    // mkstemp creates a file with a unique name in /tmp, so parallel runs do not collide.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE* out = fdopen(fd, "w");
    std::fputs(kSquare, out);
    std::fclose(out);
    int32_t error = 1;
    TpFile* f = TpOpen(path, nullptr, &error);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(error, 0);
    TpFacts facts;
    ASSERT_EQ(TpCheck(f, &facts), 0);
    EXPECT_EQ(facts.moves, 4);
    TpClose(f);
    std::remove(path);

    // Once the file is removed, the open fails with TpErrOpen, and the open error text quotes the
    // path.
    EXPECT_EQ(TpOpen(path, nullptr, &error), nullptr);
    EXPECT_EQ(error, TpErrOpen);
    EXPECT_NE(std::string(TpLastOpenError()).find(path), std::string::npos);
}

TEST_F(ToolPathCapi, PreparingWithoutTheSpeedsIsRefusedReadingIsNot) {
    Open o(kSquare);
    TpItem item;
    EXPECT_EQ(TpNextElement(o.f, &item), TpErrNoSpeeds);
    EXPECT_NE(std::string(TpErrorText(o.f)).find("join_speed"), std::string::npos);
    // Reading still works without speeds, and the successful call clears the handle's error text
    // to empty.
    EXPECT_EQ(TpNextRead(o.f, &item), 1);
    EXPECT_STREQ(TpErrorText(o.f), "");
}

// Each case spoils one field of the defaults; the open must fail with TpErrSettings, and
// TpLastOpenError must name that field.
TEST(ToolPathCapiBadInput, SettingsOutOfRangeAreRefusedWithTheirName) {
    struct Case {
        const char* name;
        void (*spoil)(TpSettings&);
    } cases[] = {
        {"tick_rate", [](TpSettings& s) { s.tick_rate = NAN; }},
        {"tick_rate", [](TpSettings& s) { s.tick_rate = 0.0; }},
        {"tolerance_mm", [](TpSettings& s) { s.tolerance_mm = -0.01; }},
        {"tolerance_mm", [](TpSettings& s) { s.tolerance_mm = INFINITY; }},
        {"exact_stop", [](TpSettings& s) { s.exact_stop = 2; }},
        {"rapid_mm_per_min", [](TpSettings& s) { s.rapid_mm_per_min = -1.0; }},
        {"max_feed_mm_per_min", [](TpSettings& s) { s.max_feed_mm_per_min = 1e12; }},
        {"feed_override_percent", [](TpSettings& s) { s.feed_override_percent = 0.0; }},
        {"default_feed_mm_per_min", [](TpSettings& s) { s.default_feed_mm_per_min = NAN; }},
        {"start_mm[2]", [](TpSettings& s) { s.start_mm[2] = 1e9; }},
        {"join_speed and arc_speed", [](TpSettings& s) { s.join_speed = LookJoinSpeed; }},
    };
    for (const Case& c : cases) {
        TpSettings s;
        ASSERT_EQ(TpDefaultSettings(&s), 0);
        c.spoil(s);
        int32_t error = 0;
        // 10 is the length of "G1 X1 F600", so the text has no trailing newline.
        EXPECT_EQ(TpOpenText("G1 X1 F600", 10, &s, &error), nullptr) << c.name;
        EXPECT_EQ(error, TpErrSettings) << c.name;
        EXPECT_NE(std::string(TpLastOpenError()).find(c.name), std::string::npos)
            << c.name << ": " << TpLastOpenError();
    }
}

TEST(ToolPathCapiBadInput, NullAndClosedHandlesAndPointers) {
    int32_t error = 0;
    EXPECT_EQ(TpOpen(nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, TpErrNull);
    EXPECT_EQ(TpOpenText(nullptr, 5, nullptr, &error), nullptr);
    EXPECT_EQ(error, TpErrNull);
    EXPECT_EQ(TpDefaultSettings(nullptr), TpErrNull);
    // A null text of size 0 opens as an empty program, and the error pointer may be null; by
    // contrast, a null text with size 5 is refused.
    TpFile* empty = TpOpenText(nullptr, 0, nullptr, nullptr);  // an empty program
    ASSERT_NE(empty, nullptr);
    TpItem item;
    EXPECT_EQ(TpNextRead(empty, &item), 0);
    TpClose(empty);

    TpFile* closed = TpOpenText("G1 X1 F600", 10, nullptr, nullptr);
    ASSERT_NE(closed, nullptr);
    TpClose(closed);
    TpClose(closed);  // twice: ignored
    TpFacts facts;
    char text[8];
    // A null handle and a closed one must get the same answer: TpErrNull from every call, and a
    // non-empty error text.
    for (TpFile* f : {static_cast<TpFile*>(nullptr), closed}) {
        EXPECT_EQ(TpCheck(f, &facts), TpErrNull);
        EXPECT_EQ(TpRefusal(f, 0, nullptr, nullptr, text, sizeof text), TpErrNull);
        EXPECT_EQ(TpNote(f, 0, nullptr, nullptr, text, sizeof text), TpErrNull);
        EXPECT_EQ(TpWarning(f, 0, text, sizeof text), TpErrNull);
        EXPECT_EQ(TpNextRead(f, &item), TpErrNull);
        EXPECT_EQ(TpNextElement(f, &item), TpErrNull);
        EXPECT_EQ(TpRewind(f), TpErrNull);
        EXPECT_STRNE(TpErrorText(f), "");
    }

    Open o(kSquare);
    EXPECT_EQ(TpCheck(o.f, nullptr), TpErrNull);
    EXPECT_EQ(TpNextRead(o.f, nullptr), TpErrNull);
    EXPECT_EQ(TpNextElement(o.f, nullptr), TpErrNull);
    EXPECT_STRNE(TpErrorText(o.f), "");
}

TEST(ToolPathCapiBadInput, IndicesAndBuffers) {
    // T2 and $H are taken as notes rather than refusals, so the check passes while at least one
    // note is recorded.
    Open o("G1 X1 F600 T2\n$H\nG1 X2\n");
    TpFacts facts;
    ASSERT_EQ(TpCheck(o.f, &facts), 0);
    ASSERT_GE(facts.notes, 1);
    const int32_t n = TpNote(o.f, 0, nullptr, nullptr, nullptr, 0);
    ASSERT_GT(n, 2);
    std::string text(size_t(n), 'x');  // one byte short of the NUL
    // A buffer of exactly n bytes leaves no room for the NUL, so the call is refused and the
    // buffer stays untouched.
    EXPECT_EQ(TpNote(o.f, 0, nullptr, nullptr, text.data(), text.size()), TpErrBuffer);
    EXPECT_EQ(text, std::string(size_t(n), 'x'));
    EXPECT_NE(std::string(TpErrorText(o.f)).find("bytes"), std::string::npos);
    // A null buffer with a non-zero size is a null argument, not a length query.
    EXPECT_EQ(TpNote(o.f, 0, nullptr, nullptr, nullptr, 5), TpErrNull);
    int32_t line = -7;
    // Each index is out of range for all three lists: negative, one past the last note, or at
    // either int32 extreme; line must stay -7 throughout.
    for (int32_t i : {-1, int32_t(facts.notes), INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(TpNote(o.f, i, &line, nullptr, nullptr, 0), TpErrArgument) << i;
        EXPECT_EQ(TpRefusal(o.f, i, &line, nullptr, nullptr, 0), TpErrArgument) << i;
        EXPECT_EQ(TpWarning(o.f, i, nullptr, 0), TpErrArgument) << i;
    }
    EXPECT_EQ(line, -7);
    EXPECT_EQ(TpReasonText(-1), nullptr);
    // TpReasonFolded is the last reason, so both one before the first and one past it give a null
    // text.
    EXPECT_EQ(TpReasonText(TpReasonFolded + 1), nullptr);
    EXPECT_STREQ(TpReasonText(TpReasonBlended), "corner blended");
}

}  // namespace
