// The streaming preparer: its items in path order equal to PreparePath's result, actions and
// messages between the right elements, decisions before the element after their join, a
// merge held until it closes, and an error that stops the output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "toolpath/prepare.h"

namespace vexo::tool {
namespace {

constexpr double kPi = std::numbers::pi;

PrepareConfig Config() {
    PrepareConfig c;
    // A stop above 60 degrees, a slowdown below, v^2 = 160 r on an arc.
    c.joinSpeed = [](const Point3& a, const Point3& b, double, double) {
        const double turn = std::acos(std::clamp(Dot(a, b), -1.0, 1.0));
        if (turn < 1e-9) return std::numeric_limits<double>::infinity();
        return turn > kPi / 3 ? 0.0 : 2.6 / (2 * std::sin(turn / 2));
    };
    c.arcSpeed = [](double r, const Point3&) { return std::sqrt(160.0 * r); };
    return c;
}

Move Line(const Point3& from, const Point3& to, double feed, int line) {
    Move m;
    m.start = from;
    m.end = to;
    m.feed = feed;
    m.line = line;
    return m;
}

Action Dwell(size_t beforeMove, int line) {
    Action a;
    a.type = ActionType::Dwell;
    a.seconds = 0.5;
    a.beforeMove = beforeMove;
    a.line = line;
    return a;
}

// A CAM-like program: turns of every size, runs of wobbling lines to merge (G64 Q), arcs in
// and out of the plane, actions and messages anywhere (at the start and the end too).
Program RandomProgram(std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Program p;
    Point3 at{}, dir{1, 0, 0};
    const int n = 20 + static_cast<int>(unit(rng) * 120);
    for (int i = 0; i < n; ++i) {
        auto gap = [&](size_t before) {
            if (unit(rng) < 0.06) p.actions.push_back(Dwell(before, 1000 + i));
            if (unit(rng) < 0.08) p.messages.push_back({2000 + i, before, "pass " + std::to_string(i)});
        };
        gap(p.moves.size());
        Move m;
        const double kind = unit(rng);
        if (kind < 0.35) {  // wobbling straight run
            const Point3 side = Unit(Cross({0, 0, 1}, dir));
            m = Line(at, at + dir * (0.5 + unit(rng)) + side * (0.0008 * (unit(rng) - 0.5)), 30,
                     i + 1);
        } else if (kind < 0.8) {
            const double turn = (unit(rng) < 0.5 ? 0.3 : 2.8) * (unit(rng) - 0.5);
            dir = Unit(dir * std::cos(turn) + Unit(Cross({0, 0, 1}, dir)) * std::sin(turn));
            m = Line(at, at + dir * (0.2 + 5 * unit(rng)), unit(rng) < 0.8 ? 30 : 12, i + 1);
        } else {  // arc of radius 2 about a normal mostly along Z
            m.type = MoveType::Arc;
            m.start = at;
            m.normal = unit(rng) < 0.7 ? Point3{0, 0, 1} : Unit(Point3{0.3, 0, 1});
            const Point3 toCenter = Unit(Cross(m.normal, dir));
            m.center = at + toCenter * 2.0;
            const double sweep = 0.3 + 2 * unit(rng);
            const Point3 r0 = at - m.center, v = Cross(m.normal, r0);
            m.end = m.center + r0 * std::cos(sweep) + v * std::sin(sweep);
            m.feed = 30;
            m.line = i + 1;
            dir = Unit(Cross(m.normal, m.end - m.center));
        }
        m.corner.mergeTolerance = unit(rng) < 0.7 ? 0.002 : -1;
        if (unit(rng) < 0.03) m.corner.mode = CornerMode::ExactStop;
        p.moves.push_back(m);
        at = m.end;
    }
    p.actions.push_back(Dwell(p.moves.size(), 3000));
    p.messages.push_back({3001, p.moves.size(), "done"});
    return p;
}

// The program fed in order, every item taken as soon as it is ready.
std::vector<PreparedItem> Stream(const Program& p, const PrepareConfig& config) {
    FeedSurvey survey(config);
    for (const Move& m : p.moves) survey.Add(m);
    PathPreparer preparer(config, survey);
    std::vector<PreparedItem> items;
    PreparedItem item;
    auto take = [&] {
        while (preparer.Next(item)) items.push_back(item);
    };
    size_t a = 0, g = 0;
    for (size_t i = 0; i <= p.moves.size(); ++i) {
        // Actions and messages of one gap in an order of their own: messages first.
        for (; g < p.messages.size() && p.messages[g].beforeMove <= i; ++g, take())
            preparer.Add(p.messages[g]);
        for (; a < p.actions.size() && p.actions[a].beforeMove <= i; ++a, take())
            preparer.Add(p.actions[a]);
        if (i < p.moves.size()) preparer.Add(p.moves[i]);
        take();
    }
    preparer.Finish();
    take();
    EXPECT_FALSE(preparer.Error());
    return items;
}

TEST(PathPreparer, ItemsInPathOrderAreThoseOfPreparePath) {
    std::mt19937 rng(11);
    size_t merged = 0, blended = 0, actions = 0, messages = 0;
    for (int k = 0; k < 40; ++k) {
        SCOPED_TRACE(k);
        const Program program = RandomProgram(rng);
        PrepareConfig config = Config();
        config.tolerance = 0.02;
        const Prepared whole = PreparePath(program, config);
        ASSERT_FALSE(whole.error) << whole.error->message;
        const std::vector<PreparedItem> items = Stream(program, config);
        const size_t actionsBefore = actions, messagesBefore = messages;

        std::vector<const PathSegment*> elements;
        std::vector<const Decision*> decisions;
        for (const PreparedItem& it : items) {
            if (it.kind == PreparedItem::Kind::Element) elements.push_back(&it.element);
            if (it.kind == PreparedItem::Kind::Decision) decisions.push_back(&it.decision);
        }
        ASSERT_EQ(elements.size(), whole.elements.size());
        for (size_t i = 0; i < elements.size(); ++i) {
            const PathSegment &s = *elements[i], &w = whole.elements[i];
            EXPECT_TRUE(s.type == w.type && Distance(s.start, w.start) == 0 &&
                        Distance(s.end, w.end) == 0 && s.length == w.length &&
                        s.move == w.move && s.stopBefore == w.stopBefore &&
                        s.actionsFrom == w.actionsFrom && s.actionsEnd == w.actionsEnd)
                << "element " << i;
        }
        ASSERT_EQ(decisions.size(), whole.decisions.size());
        for (size_t i = 0; i < decisions.size(); ++i)
            EXPECT_EQ(DecisionText(*decisions[i]), DecisionText(whole.decisions[i]));

        // Where each item stands: between the elements of the moves before it and after it.
        const PathSegment* before = nullptr;
        const Decision* decided = nullptr;  // since the last element
        for (size_t i = 0; i < items.size(); ++i) {
            const PreparedItem& it = items[i];
            const PathSegment* after = nullptr;
            for (size_t j = i + 1; j < items.size() && !after; ++j)
                if (items[j].kind == PreparedItem::Kind::Element) after = &items[j].element;
            switch (it.kind) {
                case PreparedItem::Kind::Element:
                    // A stop is told right before it; a blend arc follows its decision.
                    EXPECT_EQ(it.element.stopBefore, decided && IsStop(decided->why)) << i;
                    if (it.element.origin == PathSegment::Origin::Blend) {
                        EXPECT_TRUE(decided && decided->why == JoinWhy::Blended) << i;
                    }
                    before = &it.element;
                    decided = nullptr;
                    break;
                case PreparedItem::Kind::Decision:
                    if (it.decision.why != JoinWhy::Merged) decided = &it.decision;
                    ASSERT_TRUE(after);
                    if (it.decision.why == JoinWhy::Merged) {
                        EXPECT_EQ(after->line, it.decision.line);
                    }
                    break;
                case PreparedItem::Kind::Action: {
                    ++actions;
                    const size_t m = program.actions[it.index].beforeMove;
                    EXPECT_EQ(it.action.line, program.actions[it.index].line);
                    if (before) {
                        EXPECT_LT(before->move, m) << i;
                    }
                    if (after) {
                        EXPECT_EQ(after->move, m) << i;
                        EXPECT_TRUE(after->actionsFrom <= it.index && it.index < after->actionsEnd);
                    } else {
                        EXPECT_NE(std::find(whole.actionsAfter.begin(), whole.actionsAfter.end(),
                                            it.index),
                                  whole.actionsAfter.end());
                    }
                    break;
                }
                case PreparedItem::Kind::Message: {
                    ++messages;
                    const GcodeMessage& given = program.messages[it.index];
                    EXPECT_EQ(it.message.text, given.text);
                    if (before) {
                        EXPECT_LT(before->move, given.beforeMove) << i;
                    }
                    if (after) {
                        EXPECT_GE(after->move, given.beforeMove) << i;
                    }
                    break;
                }
            }
        }
        for (const Decision* d : decisions) {
            merged += d->why == JoinWhy::Merged;
            blended += d->why == JoinWhy::Blended;
        }
        // Every action and message out once.
        EXPECT_EQ(actions, actionsBefore + program.actions.size());
        EXPECT_EQ(messages, messagesBefore + program.messages.size());
    }
    // The programs reach what is to be placed.
    EXPECT_GT(merged, 40u);
    EXPECT_GT(blended, 100u);
    EXPECT_GT(actions, 100u);
    EXPECT_GT(messages, 100u);
}

// Lines wobbling within G64 Q merge, at most kMaxMerged (64) into one: nothing comes out while
// a merge is open, and each element comes out once the join at its end is decided.
TEST(PathPreparer, MergeIsHeldUntilItCloses) {
    PrepareConfig config = Config();
    config.tolerance = 0.0;
    std::vector<Move> moves;
    for (int i = 0; i < 150; ++i) {
        Move m = Line({double(i), i % 2 ? 0.0005 : 0.0, 0}, {i + 1.0, i % 2 ? 0.0 : 0.0005, 0}, 20,
                      i + 1);
        m.corner.mergeTolerance = 0.001;
        moves.push_back(m);
    }
    FeedSurvey survey(config);
    for (const Move& m : moves) survey.Add(m);
    PathPreparer preparer(config, survey);
    std::vector<PreparedItem> items;
    std::vector<size_t> elementsAfter;  // elements out after each move
    PreparedItem item;
    size_t elements = 0;
    for (size_t i = 0; i < moves.size(); ++i) {
        preparer.Add(moves[i]);
        if (i == 70) preparer.Add(GcodeMessage{500, 0, "inside the second merge"});
        while (preparer.Next(item)) {
            elements += item.kind == PreparedItem::Kind::Element;
            items.push_back(item);
        }
        elementsAfter.push_back(elements);
    }
    // The first element goes out when the second merge closes, full, with move 128.
    EXPECT_EQ(elementsAfter[126], 0u);
    EXPECT_EQ(elementsAfter[127], 1u);
    EXPECT_EQ(elementsAfter[149], 1u);
    preparer.Finish();
    while (preparer.Next(item)) items.push_back(item);
    std::vector<std::string> kinds;
    for (const PreparedItem& it : items) {
        switch (it.kind) {
            case PreparedItem::Kind::Element:
                kinds.push_back("element " + std::to_string(it.element.move));
                break;
            case PreparedItem::Kind::Decision: kinds.push_back(DecisionText(it.decision)); break;
            case PreparedItem::Kind::Message: kinds.push_back(it.message.text); break;
            case PreparedItem::Kind::Action: kinds.push_back("action"); break;
        }
    }
    const std::vector<std::string> expected = {
        "64 lines merged into one, within 0.0005 mm", "element 0",
        "64 lines merged into one, within 0.0005 mm", "element 64",
        "inside the second merge",  // the axes pass it within the second element
        "22 lines merged into one, within 0.0005 mm", "element 128"};
    EXPECT_EQ(kinds, expected);
}

// Actions before the first move, between two and after the last: out as soon as the element
// before them is, in the order given with the messages, the next element stopping for them.
TEST(PathPreparer, ActionsAtTheStartBetweenAndAtTheEnd) {
    const PrepareConfig config = Config();
    const std::vector<Move> moves = {Line({0, 0, 0}, {10, 0, 0}, 20, 2),
                                     Line({10, 0, 0}, {20, 0, 0}, 20, 3),
                                     Line({20, 0, 0}, {20, 10, 0}, 20, 6)};
    FeedSurvey survey(config);
    for (const Move& m : moves) survey.Add(m);
    PathPreparer preparer(config, survey);
    std::vector<std::string> out;
    PreparedItem item;
    auto take = [&] {
        std::vector<std::string> now;
        while (preparer.Next(item)) {
            switch (item.kind) {
                case PreparedItem::Kind::Element:
                    now.push_back("element " + std::to_string(item.element.line) +
                                  (item.element.stopBefore ? " stop" : "") + " actions " +
                                  std::to_string(item.element.actionsFrom) + "-" +
                                  std::to_string(item.element.actionsEnd));
                    break;
                case PreparedItem::Kind::Action:
                    now.push_back("action " + std::to_string(item.index) + " line " +
                                  std::to_string(item.action.line));
                    break;
                case PreparedItem::Kind::Message: now.push_back(item.message.text); break;
                case PreparedItem::Kind::Decision: now.push_back(DecisionText(item.decision)); break;
            }
        }
        out.insert(out.end(), now.begin(), now.end());
        return now.size();
    };
    Action spindle;
    spindle.type = ActionType::Spindle;
    spindle.spindle = SpindleState::Clockwise;
    spindle.line = 1;
    preparer.Add(spindle);
    EXPECT_EQ(take(), 1u);  // nothing before it to wait for
    preparer.Add(moves[0]);
    preparer.Add(moves[1]);
    EXPECT_EQ(take(), 1u);  // the first element: its join with the second is decided
    preparer.Add(Dwell(99, 4));
    EXPECT_EQ(take(), 2u);  // the second element, final: a stop follows it; the dwell
    preparer.Add(GcodeMessage{5, 0, "after the dwell"});
    preparer.Add(moves[2]);
    Action off;
    off.type = ActionType::Spindle;
    off.line = 7;
    preparer.Add(off);
    preparer.Finish();
    take();
    const std::vector<std::string> expected = {
        "action 0 line 1",  "element 2 actions 0-1", "element 3 actions 0-0",
        "action 1 line 4",  "after the dwell",       "dwell of 0.500 s",
        "element 6 stop actions 1-2", "action 2 line 7"};
    EXPECT_EQ(out, expected);
}

// An error mid-file: nothing more comes out, not even what was ready, and what is added
// after it is ignored.
TEST(PathPreparer, ErrorStopsTheOutput) {
    const PrepareConfig config = Config();
    FeedSurvey survey(config);
    PathPreparer preparer(config, survey);
    PreparedItem item;
    preparer.Add(Line({0, 0, 0}, {10, 0, 0}, 20, 1));
    preparer.Add(Line({10, 0, 0}, {10, 10, 0}, 20, 2));
    ASSERT_TRUE(preparer.Next(item));  // the first element
    preparer.Add(Line({10, 10, 0}, {0, 10, 0}, 20, 3));  // the second element is ready
    preparer.Add(Line({0, 11, 0}, {0, 20, 0}, 20, 4));   // does not start where 3 ended
    ASSERT_TRUE(preparer.Error());
    EXPECT_EQ(preparer.Error()->line, 4);
    EXPECT_FALSE(preparer.Next(item));
    preparer.Add(Line({0, 20, 0}, {0, 30, 0}, 20, 5));
    preparer.Finish();
    EXPECT_FALSE(preparer.Next(item));
    EXPECT_EQ(preparer.Error()->line, 4);
}

// What a first pass refuses before anything moves, move by move; a rapid takes the fastest
// feed of the whole file, even one given after it.
TEST(PathPreparer, CheckMoveRefusesBeforeAnyElement) {
    const PrepareConfig good = Config();
    Move rapid = Line({0, 0, 5}, {0, 0, 0}, 0, 1);
    rapid.rapid = true;
    const Move cut = Line({0, 0, 0}, {10, 0, 0}, 20, 2);
    FeedSurvey whole(good);
    whole.Add(rapid);
    whole.Add(cut);
    EXPECT_FALSE(CheckMove(rapid, good, whole));
    EXPECT_FALSE(CheckMove(cut, good, whole));
    EXPECT_DOUBLE_EQ(whole.FeedOf(rapid), 20.0);

    Move arc;
    arc.type = MoveType::Arc;
    arc.start = {0, 0, 0};
    arc.center = {5, 0, 0};
    arc.normal = {0, 0, 1};
    arc.end = {10, 0, 0};
    arc.feed = 20;
    arc.line = 3;
    EXPECT_FALSE(CheckMove(arc, good, whole));
    struct Case {
        const char* name;
        Move move;
        bool rapidsOnly;  // surveyed without the cut: no rate for rapids
        bool badConfig;
        int line;
    };
    std::vector<Case> cases;
    auto with = [&](const char* name, Move m, auto change) {
        change(m);
        cases.push_back({name, m, false, false, m.line});
    };
    with("coordinate NaN", cut, [](Move& m) { m.end.y = std::nan(""); });
    with("beyond a kilometre", cut, [](Move& m) { m.start.x = -2e6; });
    with("feed NaN", cut, [](Move& m) { m.feed = std::nan(""); });
    with("no feed", cut, [](Move& m) { m.feed = 0; });
    with("arc without a plane", arc, [](Move& m) { m.normal = {}; });
    with("arc without a radius", arc, [](Move& m) { m.center = m.start; });
    with("arc end off its circle", arc, [](Move& m) { m.end = {10.5, 0, 0}; });
    cases.push_back({"rapid without a rate", rapid, true, false, 1});
    cases.push_back({"bad configuration", cut, false, true, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrepareConfig config = good;
        if (c.badConfig) config.tickRate = 0;
        FeedSurvey survey(config);
        survey.Add(rapid);
        if (!c.rapidsOnly) survey.Add(cut);
        const auto error = CheckMove(c.move, config, survey);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->line, c.line) << error->message;
        // The preparer refuses it too, and gives nothing out.
        PathPreparer preparer(config, survey);
        preparer.Add(c.move);
        preparer.Finish();
        PreparedItem item;
        EXPECT_TRUE(preparer.Error());
        EXPECT_FALSE(preparer.Next(item));
    }
}

}  // namespace
}  // namespace vexo::tool
