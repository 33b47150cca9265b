// Path preparation: which joins stop, blend or are left to the generator, the feed each
// element asks, helices and arcs as elements of their own, merged lines, and actions at
// rest. Every prepared path is also checked against the invariants the run relies on, and
// queued in the library's look-ahead generator.
#include "toolpath/prepare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "vexolib.h"

namespace vexo::tool {
namespace {

constexpr double kPi = std::numbers::pi;

// Moves along a polyline, each at its own feed (mm/s).
Program Polyline(const std::vector<Point3>& points, const std::vector<double>& feeds) {
    Program p;
    p.start = points.front();
    for (size_t i = 1; i < points.size(); ++i) {
        Move m;
        m.start = points[i - 1];
        m.end = points[i];
        m.feed = feeds[std::min(i - 1, feeds.size() - 1)];
        m.line = static_cast<int>(i);
        p.moves.push_back(m);
    }
    return p;
}

// An arc (or helix) move from `from`, turning `sweep` radians about centre c in the XY plane
// (counter-clockwise for sweep > 0), climbing `climb` in Z.
Move ArcMove(const Point3& from, const Point3& c, double sweep, double climb, double feed,
             int line) {
    Move m;
    m.type = MoveType::Arc;
    m.start = from;
    m.center = {c.x, c.y, from.z};
    m.normal = {0, 0, sweep >= 0 ? 1.0 : -1.0};
    const double r = Distance(from, m.center);
    const double a0 = std::atan2(from.y - c.y, from.x - c.x) + sweep;
    m.end = {c.x + r * std::cos(a0), c.y + r * std::sin(a0), from.z + climb};
    m.feed = feed;
    m.line = line;
    return m;
}

// The generator's speeds, as a stand-in: the velocity step of one tick within 160 mm/s^2 at
// a join, a stop for turns over 60 degrees, and v^2 = 160 r on an arc.
constexpr double kSide = 160.0;
constexpr double kTick = 1 / 61.035156;
double StandInJoin(const Point3& a, const Point3& b, double, double) {
    const double turn = std::acos(std::clamp(Dot(a, b), -1.0, 1.0));
    if (turn < 1e-9) return std::numeric_limits<double>::infinity();
    if (turn > kPi / 3) return 0.0;
    return kSide * kTick / (2 * std::sin(turn / 2));
}

PrepareConfig Config() {
    PrepareConfig c;
    c.joinSpeed = StandInJoin;
    c.arcSpeed = [](double r, const Point3&) { return std::sqrt(kSide * r); };
    return c;
}

std::vector<const Decision*> Find(const Prepared& p, JoinWhy why) {
    std::vector<const Decision*> out;
    for (const Decision& d : p.decisions)
        if (d.why == why) out.push_back(&d);
    return out;
}

size_t Stops(const Prepared& p) {
    size_t n = 0;
    for (const PathSegment& e : p.elements) n += e.stopBefore ? 1 : 0;
    return n;
}

// Queues every element in the library's look-ahead generator as the run will, making
// points whenever its queue is full.
void ExpectGeneratorTakes(const Prepared& p) {
    ASSERT_EQ(LookSetLimits(200, 0, 0, 0, 0, 0, 0, p.chordTolerance), 0);
    const Point3& s0 = p.elements.front().start;
    ASSERT_EQ(LookClear(s0.x, s0.y, s0.z), 0);
    std::vector<double> xyz(3 * 256);
    for (const PathSegment& s : p.elements) {
        const double join = s.stopBefore ? 0.0 : -1.0;
        for (;;) {
            const int32_t r =
                s.type == MoveType::Line
                    ? LookAddLine(s.end.x, s.end.y, s.end.z, s.feed, join)
                    : LookAddArc(s.end.x, s.end.y, s.end.z, s.center.x, s.center.y, s.center.z,
                                 s.normal.x, s.normal.y, s.normal.z, s.feed, join);
            if (r == -1 && LookDryPoints(256, xyz.data()) > 0) continue;
            ASSERT_GE(r, 0) << "line " << s.line << " type " << int(s.type) << " length "
                            << s.length << " feed " << s.feed << " radius "
                            << Distance(s.start, s.center) << " " << Distance(s.end, s.center);
            break;
        }
    }
}

// What every prepared path must hold: elements that continue one another from the program's
// start to its end, feeds within the file's, a stop at every join that a stop decision names
// and nowhere else, every action at one join, the deviation within the budget, and the
// generator taking every element.
void ExpectRunnable(const Program& program, const PrepareConfig& config, const Prepared& p) {
    ASSERT_FALSE(p.error) << p.error->message;
    ASSERT_FALSE(p.elements.empty());
    double fastest = 0.0;
    for (const Move& m : program.moves)
        if (!m.rapid) fastest = std::max(fastest, m.feed * config.feedOverride / 100);
    auto asked = [&](const Move& m) {
        return m.rapid ? (config.rapidFeed > 0 ? config.rapidFeed : fastest)
                       : m.feed * config.feedOverride / 100;
    };
    Point3 at = program.moves.front().start;
    size_t actions = p.actionsAfter.size();
    for (const PathSegment& s : p.elements) {
        EXPECT_LE(Distance(s.start, at), 1e-9) << "line " << s.line;
        at = s.end;
        EXPECT_GT(s.length, 0.0);
        EXPECT_GT(s.feed, 0.0);
        EXPECT_LE(s.feed, asked(program.moves[s.move]) * (1 + 1e-12));
        actions += s.actionsEnd - s.actionsFrom;
    }
    EXPECT_LE(Distance(at, program.moves.back().end), 1e-9);
    EXPECT_EQ(actions, program.actions.size());
    size_t stops = 0;
    for (const Decision& d : p.decisions) stops += IsStop(d.why) ? 1 : 0;
    EXPECT_EQ(Stops(p), stops);
    // Blends take what the chords leave of the tolerance; merges their own.
    double allowed = std::max(0.0, config.tolerance - p.chordTolerance);
    for (const Move& m : program.moves)
        allowed = std::max({allowed, m.corner.tolerance - p.chordTolerance,
                            m.corner.mergeTolerance});
    EXPECT_LE(p.maxDeviation, allowed * (1 + 1e-9) + 1e-12);
    ExpectGeneratorTakes(p);
}

// Zigzags in space with random turns of every size, lengths from a hundredth of a millimetre
// to tens, and feeds that rise and fall.
Program RandomPath(std::mt19937& rng, int moves) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Point3> points{{0, 0, 0}};
    std::vector<double> feeds;
    Point3 dir{1, 0, 0};
    for (int i = 0; i < moves; ++i) {
        const double kind = unit(rng);
        const double turn = kind < 0.3   ? 0.05 * unit(rng)
                            : kind < 0.8 ? 1.6 * unit(rng)
                                         : kPi * unit(rng);
        Point3 axis = Unit(Cross(dir, {unit(rng) - 0.5, unit(rng) - 0.5, unit(rng) - 0.5}));
        if (unit(rng) < 0.7) axis = {0, 0, 1};  // mostly in the plane, as cutters go
        const Point3 side = Unit(Cross(axis, dir));
        dir = Unit(dir * std::cos(turn) + side * std::sin(turn));
        const double length = unit(rng) < 0.3 ? 0.01 + 0.3 * unit(rng) : 0.3 + 20 * unit(rng);
        points.push_back(points.back() + dir * length);
        feeds.push_back(unit(rng) < 0.8 ? 30.0 : 5.0 + 60 * unit(rng));
    }
    return Polyline(points, feeds);
}

TEST(PreparePath, RandomPathsRunAndTheGeneratorTakesEveryElement) {
    std::mt19937 rng(7);
    size_t blends = 0, slowed = 0, stops = 0;
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        const Program program = RandomPath(rng, 60);
        const PrepareConfig config = Config();
        const Prepared p = PreparePath(program, config);
        ExpectRunnable(program, config, p);
        blends += Find(p, JoinWhy::Blended).size();
        slowed += Find(p, JoinWhy::Slowed).size();
        stops += Stops(p);
    }
    // The paths reach every way of taking a corner.
    EXPECT_GT(blends, 10u);
    EXPECT_GT(slowed, 10u);
    EXPECT_GT(stops, 5u);
}

// A program as CAM writes it: a rapid down, a pocket's zigzag whose passes reverse, square
// corners, facets of a curve, a tangent arc, a dwell and a spindle switch. It stops at the
// reversals and the actions, nowhere else: square corners are blended, facets passed.
TEST(PreparePath, CamLikeProgramStopsOnlyWhereItMust) {
    Program program;
    Point3 at{0, 0, 5};
    int line = 1;
    const auto lineTo = [&](Point3 to, double feed, bool rapid = false) {
        Move m;
        m.start = at;
        m.end = to;
        m.feed = rapid ? 0.0 : feed;
        m.rapid = rapid;
        m.line = line++;
        program.moves.push_back(m);
        at = to;
    };
    program.start = at;
    lineTo({0, 0, -1}, 5);
    for (int pass = 0; pass < 4; ++pass)  // reversals at the ends of the passes
        lineTo({pass % 2 == 0 ? 30.0 : 0.0, 0.5 * pass, -1}, 20);
    lineTo({0, 10, -1}, 20);   // square corner
    lineTo({30, 10, -1}, 20);  // square corner
    for (int k = 1; k <= 20; ++k)  // facets turning 1.5 degrees each, faster
        lineTo(at + Point3{std::cos(k * 0.026), std::sin(k * 0.026), 0} * 0.5, 200);
    const Point3 d = Unit(program.moves.back().end - program.moves.back().start);
    program.moves.push_back(ArcMove(at, at + Point3{-d.y, d.x, 0} * 4.0, kPi / 2, 0, 20, line++));
    at = program.moves.back().end;
    Action dwell;
    dwell.type = ActionType::Dwell;
    dwell.seconds = 0.5;
    dwell.beforeMove = program.moves.size();
    dwell.line = line++;
    program.actions.push_back(dwell);
    lineTo(at + Point3{0, 0, 6}, 20);
    Action off;
    off.type = ActionType::Spindle;
    off.beforeMove = program.moves.size();
    off.line = line++;
    program.actions.push_back(off);
    lineTo({0, 0, 5}, 0, true);

    PrepareConfig config = Config();
    config.tolerance = 0.02;
    const Prepared p = PreparePath(program, config);
    ExpectRunnable(program, config, p);
    EXPECT_EQ(Find(p, JoinWhy::Reversal).size(), 3u);
    EXPECT_EQ(Find(p, JoinWhy::Actions).size(), 2u);
    EXPECT_EQ(Stops(p), 5u);
    for (const Decision& d : p.decisions) EXPECT_TRUE(IsNeededStop(d.why) || !IsStop(d.why));
    // The plunge's and the square corners are blended; the joins between facets are slowed
    // (those beside slower moves are passed at the lower feed).
    EXPECT_EQ(Find(p, JoinWhy::Blended).size(), 3u);
    EXPECT_EQ(Find(p, JoinWhy::Slowed).size(), 19u);
    for (const Decision* b : Find(p, JoinWhy::Blended)) EXPECT_GT(b->angle, 60.0);
    for (const Decision* s : Find(p, JoinWhy::Slowed)) {
        EXPECT_LT(s->angle, 2.0);
        EXPECT_NEAR(s->given, StandInJoin({1, 0, 0}, {std::cos(s->angle * kPi / 180),
                                                      std::sin(s->angle * kPi / 180), 0}, 1, 1),
                    1e-6 * s->given);
    }
    // The blends use what the chords leave of the tolerance.
    EXPECT_NEAR(p.maxDeviation, config.tolerance / 2, 1e-9);
    EXPECT_DOUBLE_EQ(p.chordTolerance, config.tolerance / 2);
}

TEST(PreparePath, CornersWithArcsBlendInTheirPlaneOrThroughChords) {
    // A line, an arc leaving it 20 degrees off, a line leaving the arc 20 degrees off; then
    // the same arc tilted out of the plane of the lines: its ends become short chords and
    // the corners are blended between lines.
    for (bool tilted : {false, true}) {
        SCOPED_TRACE(tilted);
        Program program = Polyline({{0, 0, 0}, {10, 0, 0}}, {10});
        const double off = 20 * kPi / 180;
        const Point3 k = tilted ? Unit(Point3{0.3, 0, 1}) : Point3{0, 0, 1};
        const Point3 t{std::cos(off), std::sin(off), 0};
        Move arc;
        arc.type = MoveType::Arc;
        arc.start = {10, 0, 0};
        arc.normal = k;
        arc.center = arc.start + Unit(Cross(k, t)) * 8.0;
        // A quarter turn about the normal.
        const Point3 rho = arc.start - arc.center;
        arc.end = arc.center + Cross(k, rho);
        arc.feed = 10;
        arc.line = 2;
        program.moves.push_back(arc);
        Move out;
        out.start = arc.end;
        const Point3 leave = Unit(Cross(k, arc.end - arc.center));
        out.end = arc.end + Unit(leave + Point3{0.4, 0, 0}) * 10;
        out.feed = 10;
        out.line = 3;
        program.moves.push_back(out);
        PrepareConfig config = Config();
        config.tolerance = 0.1;
        config.joinSpeed = [](const Point3&, const Point3&, double, double) { return 0.0; };
        const Prepared p = PreparePath(program, config);
        ExpectRunnable(program, config, p);
        EXPECT_EQ(Find(p, JoinWhy::Blended).size(), 2u);
        EXPECT_EQ(Stops(p), 0u);
        // Each chord takes one element more.
        EXPECT_EQ(p.elements.size(), tilted ? 7u : 5u);
        EXPECT_LE(p.maxDeviation, config.tolerance / 2 + 1e-9);
    }
}

TEST(PreparePath, ShortReversalStopsAtBothJoins) {
    // 0.3 mm back and forward again.
    const Program program = Polyline({{0, 0, 0}, {20, 0, 0}, {19.7, 0, 0}, {40, 0, 0}}, {50});
    const PrepareConfig config = Config();
    const Prepared p = PreparePath(program, config);
    ExpectRunnable(program, config, p);
    const auto stops = Find(p, JoinWhy::Reversal);
    ASSERT_EQ(stops.size(), 2u);
    for (const Decision* d : stops) EXPECT_NEAR(d->angle, 180.0, 1e-9);
    EXPECT_EQ(DecisionText(*stops[0]), "reversal of 180.0 degrees");
    ASSERT_EQ(p.elements.size(), 3u);
    EXPECT_TRUE(p.elements[1].stopBefore && p.elements[2].stopBefore);
}

// Moves far below the chord tolerance (CAM rounding: 0.2 um back at a pocket's corner, 30 nm
// after an arc) fold into the next move: the corner is judged between the moves around them,
// the end points stay exact, and nothing stops that the file does not need. Where an action
// or an exact stop follows, the short move stays a move of its own.
TEST(PreparePath, MovesBelowTheToleranceFoldIntoTheNext) {
    const PrepareConfig config = Config();  // tolerance 0.01: moves under 0.5 um fold
    auto arcThenTiny = [] {
        Program p;
        p.start = {10, 0, 0};
        p.moves.push_back(ArcMove({10, 0, 0}, {0, 0, 0}, kPi / 2, 0, 30, 1));
        Move tiny;
        tiny.start = p.moves[0].end;
        tiny.end = tiny.start + Point3{3e-5, 0, 0};
        tiny.feed = 30;
        tiny.line = 2;
        Move out = tiny;
        out.start = tiny.end;
        out.end = {-10, 10.00001, 0};
        out.line = 3;
        p.moves.push_back(tiny);
        p.moves.push_back(out);
        return p;
    };
    auto tinyThenArc = [] {
        Program p = Polyline({{10, -10, 0}, {10.0002, 0, 0}, {10, 0, 0}}, {30});
        p.moves.push_back(ArcMove({10, 0, 0}, {0, 0, 0}, kPi / 2, 0, 30, 3));
        return p;
    };
    auto withDwell = [] {
        Program p = Polyline({{0, 0, 0}, {10, 0, 0}, {10, 2e-4, 0}, {10, 10, 0}}, {30});
        Action dwell;
        dwell.beforeMove = 2;
        dwell.seconds = 0.1;
        p.actions.push_back(dwell);
        return p;
    };
    auto exactStop = [] {
        Program p = Polyline({{0, 0, 0}, {10, 0, 0}, {10, 2e-4, 0}, {10, 10, 0}}, {30});
        p.moves[1].corner.mode = CornerMode::ExactStop;
        return p;
    };
    // A staircase of 0.1 um steps along a diagonal: 4 mm in 30,000 moves, each too short to
    // be a move alone.
    auto onlyTiny = [] {
        std::vector<Point3> pts{{0, 0, 0}};
        for (int i = 0; i < 30000; ++i)
            pts.push_back(pts.back() + (i % 2 ? Point3{1e-4, 0, 0} : Point3{0, 1e-4, 0}));
        return Polyline(pts, {30});
    };
    struct Case {
        const char* name;
        Program program;
        size_t folded;    // moves folded (SIZE_MAX: most of them)
        size_t stops;     // without a fold: a corner with no room to blend, and the action
        size_t elements;  // 0: many
    } cases[] = {
        // Along X, 0.2 um back, then up Y: one corner of 90 degrees, blended.
        {"reversal at a corner",
         Polyline({{0, 0, 0}, {10, 0, 0}, {9.9998, 0, 0}, {9.9998, 10, 0}}, {30}), 1, 0, 3},
        // 30 nm on, against the arc's direction, and on along the arc's tangent.
        {"after an arc", arcThenTiny(), 1, 0, 2},
        {"before an arc", tinyThenArc(), 1, 0, 2},
        {"before a dwell", withDwell(), 0, 2, 3},
        {"at an exact stop", exactStop(), 0, 2, 3},
        {"nothing but tiny moves", onlyTiny(), SIZE_MAX, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Prepared p = PreparePath(c.program, config);
        ExpectRunnable(c.program, config, p);
        size_t folded = 0;
        for (const Decision* d : Find(p, JoinWhy::Folded)) {
            folded += d->count;
            EXPECT_LT(d->deviation, 0.1 * p.chordTolerance);
        }
        if (c.folded == SIZE_MAX) {
            EXPECT_GT(folded, c.program.moves.size() / 2);
            EXPECT_GT(p.elements.size(), 1000u);
        } else {
            EXPECT_EQ(folded, c.folded);
            EXPECT_EQ(p.elements.size(), c.elements);
        }
        EXPECT_EQ(Stops(p), c.stops);
        // Every element (but one left at the end) is longer than what folds.
        for (size_t i = 0; c.folded > 0 && i + 1 < p.elements.size(); ++i)
            EXPECT_GE(p.elements[i].length, 0.1 * p.chordTolerance);
    }
    const Prepared p = PreparePath(cases[0].program, config);
    ASSERT_EQ(Find(p, JoinWhy::Folded).size(), 1u);
    EXPECT_EQ(DecisionText(*Find(p, JoinWhy::Folded)[0]), "1 move of 0.00020 mm folded into the next");
    EXPECT_EQ(Find(p, JoinWhy::Blended).size(), 1u);
}

TEST(PreparePath, CornersBlendWhereTheArcIsFasterElseStayWithTheGenerator) {
    struct Case {
        const char* name;
        double degrees, tolerance, feed;
        JoinWhy why;  // the decision at the corner
    };
    const Case cases[] = {
        {"square corner blended", 90, 0.02, 20, JoinWhy::Blended},
        {"square corner without tolerance stops", 90, 0.0, 20, JoinWhy::Sharp},
        {"30 degrees: the blend arc is faster", 30, 0.02, 20, JoinWhy::Blended},
        {"2 degrees: a large blend is faster", 2, 0.02, 100, JoinWhy::Blended},
        {"2 degrees: the sharp corner beats a small blend", 2, 0.002, 100, JoinWhy::Slowed},
        {"2 degrees without tolerance: slowed", 2, 0.0, 100, JoinWhy::Slowed},
        {"155 degrees: a reversal", 155, 0.02, 20, JoinWhy::Reversal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double r = c.degrees * kPi / 180;
        const Program program =
            Polyline({{0, 0, 0}, {50, 0, 0}, Point3{50, 0, 0} + Point3{std::cos(r), std::sin(r), 0} * 50},
                     {c.feed});
        PrepareConfig config = Config();
        config.tolerance = c.tolerance;
        const Prepared p = PreparePath(program, config);
        ExpectRunnable(program, config, p);
        ASSERT_EQ(p.decisions.size(), 1u);
        EXPECT_EQ(p.decisions[0].why, c.why) << DecisionText(p.decisions[0]);
        EXPECT_NEAR(p.decisions[0].angle, c.degrees, 1e-9);
        if (c.why == JoinWhy::Blended) {
            EXPECT_GT(p.decisions[0].given, StandInJoin({1, 0, 0}, {std::cos(r), std::sin(r), 0}, 1, 1));
            EXPECT_NEAR(p.maxDeviation, c.tolerance - p.chordTolerance, 1e-9);
            EXPECT_EQ(p.maxDeviationLine, 1);
        }
    }
}

TEST(PreparePath, HelicesAndArcsOfAnySweepAreElementsOfTheirOwn) {
    // A full turn of radius 3 down 4 mm, leaving tangentially along a line still going down
    // at the helix's slope; then arcs of a tiny sweep and a tiny radius.
    Program program;
    const Move h = ArcMove({3, 0, 0}, {0, 0, 0}, 2 * kPi, -4, 20, 1);
    program.moves.push_back(h);
    Move out;
    out.start = h.end;
    out.end = h.end + Point3{0, 10, -10 * 4 / (2 * kPi * 3)};
    out.feed = 20;
    out.line = 2;
    program.moves.push_back(out);
    program.moves.push_back(ArcMove(out.end, out.end + Point3{-5, 0, 0}, 0.0005, 0, 20, 3));
    const Move tiny = ArcMove(program.moves.back().end,
                              program.moves.back().end + Point3{-0.03, 0, 0}, kPi, 0, 20, 4);
    program.moves.push_back(tiny);
    const PrepareConfig config = Config();
    const Prepared p = PreparePath(program, config);
    ExpectRunnable(program, config, p);
    ASSERT_EQ(p.elements.size(), 4u);
    for (size_t i : {0u, 2u, 3u}) EXPECT_EQ(p.elements[i].type, MoveType::Arc);
    EXPECT_NEAR(p.elements[0].length, std::hypot(2 * kPi * 3, 4.0), 1e-9);
    EXPECT_EQ(Stops(p), 0u);
}

TEST(PreparePath, FeedAboveTheAxesLimitRunsAtItWithOneWarning) {
    const Program program =
        Polyline({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}}, {200, 300, 20});
    PrepareConfig config = Config();
    config.maxFeed = 50;
    const Prepared p = PreparePath(program, config);
    ASSERT_EQ(p.warnings.size(), 1u);
    EXPECT_NE(p.warnings[0].find("18000 mm/min"), std::string::npos) << p.warnings[0];
    EXPECT_NE(p.warnings[0].find("3000 mm/min"), std::string::npos) << p.warnings[0];
    // Each element asks its own feed: no run holds a later one down.
    ASSERT_EQ(p.elements.size(), 3u);
    EXPECT_DOUBLE_EQ(p.elements[0].feed, 50.0);
    EXPECT_DOUBLE_EQ(p.elements[1].feed, 50.0);
    EXPECT_DOUBLE_EQ(p.elements[2].feed, 20.0);
}

TEST(PreparePath, RapidsRunAtTheRapidRateOrTheFastestFeed) {
    for (double rapid : {0.0, 80.0}) {
        Program program = Polyline({{0, 0, 5}, {10, 0, 5}, {10, 0, 0}, {20, 0, 0}}, {0, 30, 40});
        program.moves[0].rapid = true;
        PrepareConfig config = Config();
        config.rapidFeed = rapid;
        const Prepared p = PreparePath(program, config);
        ASSERT_FALSE(p.elements.empty());
        EXPECT_DOUBLE_EQ(p.elements[0].feed, rapid > 0 ? rapid : 40.0);
    }
}

// With rapid rates per axis a G0 runs as fast as the axes it moves allow along its
// direction; an axis without a rate does not limit it, and a move of such axes alone keeps
// the rate without them (the fastest F here).
TEST(PreparePath, RapidsRunAtTheAxesRapidRatesAlongTheirDirection) {
    struct Case {
        const char* name;
        Point3 to;
        std::array<double, 3> axisRapid;
        double rapidFeed, maxFeed;
        double feed;  // asked by the rapid's element
    };
    const std::array<double, 3> rates{100, 50, 20};
    const Case cases[] = {
        {"along X", {10, 0, 0}, rates, 0, 0, 100},
        {"X and Y alike: Y's rate bounds it", {10, 10, 0}, rates, 0, 0, 50 * std::sqrt(2.0)},
        {"down Z", {0, 0, -5}, rates, 0, 0, 20},
        {"X and Z: Z's share bounds it", {3, 0, -4}, rates, 0, 0, 20 / 0.8},
        {"a rapid feed below the axes' rate", {10, 0, 0}, rates, 30, 0, 30},
        {"the axes' limit below the rate", {10, 0, 0}, rates, 0, 60, 60},
        {"Z without a rate, moved alone", {0, 0, -5}, {100, 50, 0}, 0, 0, 40},
        {"Z without a rate, moved with X", {3, 0, -4}, {100, 50, 0}, 0, 0, 100 / 0.6},
        {"no rates: the fastest F", {10, 10, 0}, {0, 0, 0}, 0, 0, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program program = Polyline({{0, 0, 0}, c.to, {c.to.x, c.to.y + 20, c.to.z}}, {0, 40});
        program.moves[0].rapid = true;
        PrepareConfig config = Config();
        config.axisRapid = c.axisRapid;
        config.rapidFeed = c.rapidFeed;
        config.maxFeed = c.maxFeed;
        const Prepared p = PreparePath(program, config);
        ASSERT_FALSE(p.error) << p.error->message;
        ASSERT_FALSE(p.elements.empty());
        EXPECT_NEAR(p.elements[0].feed, c.feed, 1e-9);
        // A rapid held below its rate by the axes' limit is said once, with its line.
        if (c.maxFeed > 0) {
            ASSERT_EQ(p.warnings.size(), 1u);
            EXPECT_NE(p.warnings[0].find("feed of 6000 mm/min (line 1, 1 move)"),
                      std::string::npos)
                << p.warnings[0];
        }
    }
}

TEST(PreparePath, NearlyCollinearLinesMergeWithinTheMergeTolerance) {
    struct Case {
        const char* name;
        double q;
        double feedOfLast;
        bool dwellBeforeLast;
        size_t elements;
    };
    const Case cases[] = {
        {"within Q: one line", 0.002, 20, false, 1},
        {"corners further than Q", 0.0005, 20, false, 4},
        {"no Q given", -1, 20, false, 4},
        {"a different feed ends the merge", 0.002, 30, false, 2},
        {"an action ends the merge", 0.002, 20, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Wobbling by a micrometre about the X axis, as CAM output of a straight cut does.
        Program program = Polyline({{0, 0, 0}, {1, 0.001, 0}, {2, 0, 0}, {3, 0.001, 0}, {4, 0, 0}},
                                   {20, 20, 20, c.feedOfLast});
        for (Move& m : program.moves) m.corner.mergeTolerance = c.q;
        if (c.dwellBeforeLast) {
            Action dwell;
            dwell.beforeMove = 3;
            program.actions.push_back(dwell);
        }
        PrepareConfig config = Config();
        config.tolerance = 0.0;  // no blends, so that the merge alone decides
        const Prepared p = PreparePath(program, config);
        ExpectRunnable(program, config, p);
        EXPECT_EQ(p.elements.size(), c.elements);
        EXPECT_EQ(Find(p, JoinWhy::Merged).size(), c.elements < 4 ? 1u : 0u);
        if (c.elements == 1) {
            EXPECT_NEAR(p.maxDeviation, 0.001, 1e-12);
            EXPECT_EQ(DecisionText(p.decisions[0]), "4 lines merged into one, within 0.0010 mm");
        }
    }
}

TEST(PreparePath, ExactStopModes) {
    // Collinear joins: nothing else would stop there.
    Program program = Polyline({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}}, {20});
    PrepareConfig config = Config();
    EXPECT_EQ(Stops(PreparePath(program, config)), 0u);
    program.moves[1].corner.mode = CornerMode::ExactStop;  // at the end of line 2 only
    Prepared p = PreparePath(program, config);
    ASSERT_EQ(p.elements.size(), 3u);
    EXPECT_TRUE(p.elements[2].stopBefore);
    EXPECT_EQ(Stops(p), 1u);
    ASSERT_EQ(p.decisions.size(), 1u);
    EXPECT_EQ(DecisionText(p.decisions[0]), "exact stop (G61)");
    EXPECT_EQ(p.decisions[0].line, 2);
    config.exactStop = true;
    p = PreparePath(program, config);
    EXPECT_EQ(Stops(p), 2u);
    EXPECT_EQ(DecisionText(p.decisions[0]), "exact stop");
}

TEST(PreparePath, ActionsStopAtTheirJoin) {
    Program program = Polyline({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}}, {20});
    Action spindle;
    spindle.type = ActionType::Spindle;
    spindle.spindle = SpindleState::Clockwise;
    spindle.beforeMove = 0;
    Action dwell;
    dwell.type = ActionType::Dwell;
    dwell.seconds = 0.5;
    dwell.beforeMove = 2;
    dwell.line = 7;
    Action off;
    off.type = ActionType::Spindle;
    off.beforeMove = 3;
    program.actions = {spindle, dwell, off};
    const Prepared p = PreparePath(program, Config());
    ExpectRunnable(program, Config(), p);
    ASSERT_EQ(p.elements.size(), 3u);
    EXPECT_EQ(p.elements[0].actionsFrom, 0u);
    EXPECT_EQ(p.elements[0].actionsEnd, 1u);
    EXPECT_FALSE(p.elements[0].stopBefore);  // the path starts at rest anyway
    EXPECT_EQ(p.elements[2].actionsFrom, 1u);
    EXPECT_EQ(p.elements[2].actionsEnd, 2u);
    EXPECT_TRUE(p.elements[2].stopBefore);
    EXPECT_EQ(p.elements[2].move, 2u);
    EXPECT_EQ(p.actionsAfter, std::vector<size_t>{2});
    const auto stops = Find(p, JoinWhy::Actions);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0]->line, 7);
    EXPECT_EQ(DecisionText(*stops[0]), "dwell of 0.500 s");
}

TEST(PreparePath, RefusesWhatCannotBePrepared) {
    const Program good = Polyline({{0, 0, 0}, {10, 0, 0}}, {20});
    const double nan = std::nan("");
    struct Case {
        const char* name;
        Program program;
        PrepareConfig config;
    };
    std::vector<Case> cases;
    auto withConfig = [&](const char* name, auto change) {
        PrepareConfig c = Config();
        change(c);
        cases.push_back({name, good, c});
    };
    withConfig("point rate NaN", [&](PrepareConfig& c) { c.tickRate = nan; });
    withConfig("negative tolerance", [&](PrepareConfig& c) { c.tolerance = -1; });
    withConfig("override 0", [&](PrepareConfig& c) { c.feedOverride = 0; });
    withConfig("no join speed", [&](PrepareConfig& c) { c.joinSpeed = nullptr; });
    withConfig("no arc speed", [&](PrepareConfig& c) { c.arcSpeed = nullptr; });
    Program noFeed = good;
    noFeed.moves[0].feed = 0;
    cases.push_back({"no feed", noFeed, Config()});
    Program gap = Polyline({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}}, {20});
    gap.moves[1].start = {11, 0, 0};
    cases.push_back({"moves that do not join", gap, Config()});
    Program notANumber = good;
    notANumber.moves[0].end.y = nan;
    cases.push_back({"coordinate NaN", notANumber, Config()});
    Program far = good;
    far.moves[0].end.x = 1e300;
    cases.push_back({"coordinate out of range", far, Config()});
    Program flat = good;
    flat.moves[0].type = MoveType::Arc;
    flat.moves[0].center = {5, 0, 0};
    cases.push_back({"arc without a normal", flat, Config()});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Prepared p = PreparePath(c.program, c.config);
        EXPECT_TRUE(p.error.has_value());
        EXPECT_TRUE(p.elements.empty());
    }
    // An empty program is nothing to do, not an error.
    const Prepared empty = PreparePath(Program{}, Config());
    EXPECT_FALSE(empty.error);
    EXPECT_TRUE(empty.elements.empty());
}

TEST(PreparePath, WildProgramsAreRefusedOrPreparedSoundly) {
    // Moves of every size and kind, arcs about any normal (none, tilted, tiny radii), feeds
    // and corner settings of any value, actions anywhere: never a crash, and whatever is
    // prepared holds the invariants.
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto wild = [&](double scale) { return (unit(rng) - 0.5) * scale; };
    const double specials[] = {0.0, -1.0, std::nan(""), 1e-9, 0.05, 1e9};
    int prepared = 0;
    for (int k = 0; k < 300; ++k) {
        Program program;
        Point3 at{};
        const int n = 1 + static_cast<int>(unit(rng) * 12);
        for (int i = 0; i < n; ++i) {
            const double scale = std::pow(10.0, -4 + 7 * unit(rng));
            Move m;
            m.start = at;
            m.end = at + Point3{wild(scale), wild(scale), unit(rng) < 0.5 ? 0.0 : wild(scale)};
            m.feed = unit(rng) < 0.9 ? 50 * unit(rng) : specials[k % 6];
            m.rapid = unit(rng) < 0.1;
            m.line = i + 1;
            if (unit(rng) < 0.5) {
                m.type = MoveType::Arc;
                m.normal = unit(rng) < 0.7 ? Point3{0, 0, unit(rng) < 0.5 ? 1.0 : -1.0}
                                           : Point3{wild(1), wild(1), wild(1)};
                const Point3 nn = Unit(m.normal);
                const Point3 off{wild(scale), wild(scale), wild(scale)};
                m.center = m.start + off - nn * Dot(off, nn);
                // The end on the arc's circle (the reader gives no other), or left off it.
                const double climb = Dot(m.end - m.start, nn);
                const Point3 flat = m.end - nn * climb - m.center;
                if (Norm(flat) > 0.0 && unit(rng) < 0.9)
                    m.end = m.center + Unit(flat) * Distance(m.start, m.center) + nn * climb;
            }
            if (unit(rng) < 0.2) m.corner.tolerance = specials[(k + i) % 6];
            if (unit(rng) < 0.2) m.corner.mergeTolerance = specials[(k + 2 * i) % 6];
            if (unit(rng) < 0.1) m.corner.mode = CornerMode::ExactStop;
            program.moves.push_back(m);
            at = m.end;
        }
        for (int i = 0; i < 3; ++i) {
            Action a;
            a.beforeMove = static_cast<size_t>(unit(rng) * (n + 3));
            program.actions.push_back(a);
        }
        std::sort(program.actions.begin(), program.actions.end(),
                  [](const Action& a, const Action& b) { return a.beforeMove < b.beforeMove; });
        PrepareConfig config = Config();
        config.tolerance = unit(rng) < 0.5 ? 0.01 : 0.2 * unit(rng);
        const Prepared p = PreparePath(program, config);
        if (p.error) continue;
        ++prepared;
        SCOPED_TRACE(k);
        if (p.elements.empty()) continue;
        ExpectRunnable(program, config, p);
    }
    EXPECT_GT(prepared, 100);
}

}  // namespace
}  // namespace vexo::tool
