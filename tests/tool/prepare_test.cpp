// Path preparation: which joins stop, blend or pass, the feed each segment runs at, helices
// and arcs the planner cannot take as chords, and actions between runs. Every prepared path
// is also checked against the invariants the runner relies on, and queued in the library's
// own planner.
#include "toolpath/prepare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "toolpath/corner_rules.h"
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

PathSegment Line(const Point3& a, const Point3& b) {
    PathSegment s;
    s.start = a;
    s.end = b;
    s.length = Distance(a, b);
    return s;
}

PrepareConfig Config() {
    PrepareConfig c;
    c.minLength = 0.04;
    return c;
}

std::vector<const Decision*> Find(const Prepared& p, Decision::Kind kind) {
    std::vector<const Decision*> out;
    for (const Decision& d : p.decisions)
        if (d.kind == kind) out.push_back(&d);
    return out;
}

// What every prepared path must hold: runs that continue one another from the program's
// start to its end, joins the planner accepts, arcs it takes, feeds that never fall within a
// run and never exceed the file's, no arc asking more sideways acceleration than allowed.
void ExpectRunnable(const Program& program, const PrepareConfig& config, const Prepared& p) {
    ASSERT_FALSE(p.error) << p.error->message;
    ASSERT_FALSE(p.runs.empty());
    const float cosTol = PlannerTanTolCos(PlannerToleranceDeg(config));
    double fastest = 0.0;
    for (const Move& m : program.moves)
        if (!m.rapid) fastest = std::max(fastest, m.feed * config.feedOverride / 100);
    auto asked = [&](const Move& m) {
        return m.rapid ? (config.rapidFeed > 0 ? config.rapidFeed : fastest)
                       : m.feed * config.feedOverride / 100;
    };
    Point3 at = program.moves.front().start;
    for (const tool::Run& run : p.runs) {
        ASSERT_FALSE(run.segments.empty());
        for (size_t i = 0; i < run.segments.size(); ++i) {
            const PathSegment& s = run.segments[i];
            EXPECT_LE(Distance(s.start, at), 1e-9);
            at = s.end;
            EXPECT_GT(s.feed, 0.0);
            EXPECT_LE(s.feed, asked(program.moves[s.move]) * (1 + 1e-12));
            if (s.type == MoveType::Arc) {
                EXPECT_TRUE(PlannerTakesArc(s, config.minLength));
                EXPECT_LE(s.feed * s.feed,
                          SideAccel(config) * Distance(s.start, s.center) * (1 + 1e-9));
            }
            if (i == 0) continue;
            const PathSegment& prev = run.segments[i - 1];
            EXPECT_TRUE(PlannerAcceptsJoin(prev, s, config.minLength, cosTol)) << "line " << s.line;
            EXPECT_LE(prev.feed, s.feed);
        }
    }
    EXPECT_LE(Distance(at, program.moves.back().end), 1e-9);
    double allowed = config.tolerance;
    for (const Move& m : program.moves)
        allowed = std::max({allowed, m.corner.tolerance, m.corner.mergeTolerance});
    EXPECT_LE(p.maxDeviation, allowed * (1 + 1e-9));
}

// Queues every run in the library's planner as the runner will; with no network its
// shortest length stays 0, so every join is tested.
void ExpectPlannerTakes(const Prepared& p, const PrepareConfig& config) {
    SetTangentTolerance(static_cast<float>(PlannerToleranceDeg(config)));
    for (const tool::Run& run : p.runs) {
        const Point3& s0 = run.segments.front().start;
        ClearSegList(float(s0.x), float(s0.y), float(s0.z));
        for (const PathSegment& s : run.segments) {
            const int32_t r =
                s.type == MoveType::Line
                    ? AddLineSeg(float(s.end.x), float(s.end.y), float(s.end.z))
                    : AddArcSeg(float(s.end.x), float(s.end.y), float(s.end.z), float(s.center.x),
                                float(s.center.y), float(s.center.z), float(s.normal.x),
                                float(s.normal.y), float(s.normal.z));
            ASSERT_GE(r, 0) << "line " << s.line;
        }
    }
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

TEST(PreparePath, RandomPathsRunAndThePlannerTakesEveryRun) {
    std::mt19937 rng(7);
    size_t blends = 0, stops = 0;
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        const Program program = RandomPath(rng, 60);
        PrepareConfig config = Config();
        config.minLength = 0.0;  // the planner's own value while no axes are set
        const Prepared p = PreparePath(program, config);
        ExpectRunnable(program, config, p);
        ExpectPlannerTakes(p, config);
        blends += Find(p, Decision::Kind::Blend).size();
        stops += Find(p, Decision::Kind::Stop).size();
    }
    // The paths reach both ways of taking a corner.
    EXPECT_GT(blends, 10u);
    EXPECT_GT(stops, 20u);
}

TEST(PreparePath, CornersWithArcsBlendInTheirPlane) {
    // A line, an arc leaving it 20 degrees off, a line leaving the arc 20 degrees off; then
    // the same arc tilted out of the plane of the lines, which cannot be blended.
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
        config.tolerance = 0.05;
        // The planner takes an arc only with its radii equal within its shortest length.
        config.minLength = 0.001;
        const Prepared p = PreparePath(program, config);
        ExpectRunnable(program, config, p);
        EXPECT_EQ(Find(p, Decision::Kind::Blend).size(), tilted ? 0u : 2u);
        EXPECT_EQ(p.runs.size(), tilted ? 3u : 1u);
        EXPECT_NEAR(p.maxDeviation, tilted ? 0.0 : config.tolerance, 1e-6);
    }
}

TEST(PreparePath, ShortReversalStopsAtBothJoins) {
    // 0.3 mm back and forward again: shorter than nothing the planner checks, but a reversal.
    const Program program = Polyline({{0, 0, 0}, {20, 0, 0}, {19.7, 0, 0}, {40, 0, 0}}, {50});
    PrepareConfig config = Config();
    config.minLength = 0.5;
    const Prepared p = PreparePath(program, config);
    ExpectRunnable(program, config, p);
    ASSERT_EQ(p.runs.size(), 3u);
    const auto stops = Find(p, Decision::Kind::Stop);
    ASSERT_EQ(stops.size(), 2u);
    for (const Decision* d : stops) EXPECT_NEAR(d->angle, 180.0, 1e-9);
    EXPECT_NE(p.runs[1].stopReason.find("reversal"), std::string::npos);
}

TEST(PreparePath, SquareCornersStopOrBlendByCost) {
    // A 90 degree corner at a tolerance too small for the feed: stopping costs less than
    // crawling along the whole line before it. With a large tolerance the blend keeps speed.
    struct Case {
        double tolerance;
        size_t runs;
        size_t blends;
    };
    for (const Case c : {Case{0.01, 2, 0}, Case{5.0, 1, 1}}) {
        SCOPED_TRACE(c.tolerance);
        const Program program = Polyline({{0, 0, 0}, {50, 0, 0}, {50, 50, 0}}, {20});
        PrepareConfig config = Config();
        config.tolerance = c.tolerance;
        const Prepared p = PreparePath(program, config);
        ExpectRunnable(program, config, p);
        EXPECT_EQ(p.runs.size(), c.runs);
        EXPECT_EQ(Find(p, Decision::Kind::Blend).size(), c.blends);
        if (c.runs == 2) {
            EXPECT_EQ(p.runs[1].stopReason, "corner of 90.0 degrees");
        }
        if (c.blends == 1) {
            EXPECT_NEAR(p.maxDeviation, c.tolerance, 1e-9);
            EXPECT_EQ(p.maxDeviationLine, 1);
        }
    }
}

TEST(PreparePath, PlannerToleranceTakesAJoinAtExactlyTheToolsTolerance) {
    // SetTangentTolerance(90) turns with 0.017453, a hair above pi/180: its cosine is
    // negative and a square corner would be refused.
    const PathSegment a = Line({0, 0, 0}, {10, 0, 0});
    for (double deg : {1.0, 3.0, 10.0, 45.0, 90.0}) {
        SCOPED_TRACE(deg);
        PrepareConfig config;
        config.tangentToleranceDeg = deg;
        const double r = deg * kPi / 180;
        const PathSegment at = Line(a.end, a.end + Point3{std::cos(r), std::sin(r), 0} * 10);
        const double over = r + 0.2 * kPi / 180;
        const PathSegment beyond =
            Line(a.end, a.end + Point3{std::cos(over), std::sin(over), 0} * 10);
        const float cosTol = PlannerTanTolCos(PlannerToleranceDeg(config));
        EXPECT_TRUE(PlannerAcceptsJoin(a, at, 0.0, cosTol));
        EXPECT_FALSE(PlannerAcceptsJoin(a, beyond, 0.0, cosTol));
    }
    EXPECT_FALSE(PlannerAcceptsJoin(a, Line(a.end, {10, 10, 0}), 0.0, PlannerTanTolCos(90)));
}

TEST(PreparePath, HelixBecomesChordsWithinToleranceWithoutStops) {
    // A full turn of radius 3 down 4 mm, then on along a line leaving tangentially, still
    // going down at the helix's slope.
    Program program;
    const Move h = ArcMove({3, 0, 0}, {0, 0, 0}, 2 * kPi, -4, 20, 1);
    program.moves.push_back(h);
    Move out;
    out.start = h.end;
    out.end = h.end + Point3{0, 10, -10 * 4 / (2 * kPi * 3)};
    out.feed = 20;
    out.line = 2;
    program.moves.push_back(out);
    PrepareConfig config = Config();
    const Prepared p = PreparePath(program, config);
    ExpectRunnable(program, config, p);
    EXPECT_EQ(p.runs.size(), 1u);
    ASSERT_EQ(Find(p, Decision::Kind::Chords).size(), 1u);
    EXPECT_TRUE(Find(p, Decision::Kind::Stop).empty());
    EXPECT_GT(p.maxDeviation, 0.0);
    const double r = 3.0;
    double z = 0.0;
    for (const PathSegment& s : p.runs[0].segments) {
        if (s.move != 0) continue;
        // Chords, and blends between them, inside the helix within the tolerance, always
        // going down.
        EXPECT_TRUE(s.origin == PathSegment::Origin::Chord ||
                    s.origin == PathSegment::Origin::Blend);
        const Point3 mid =
            s.type == MoveType::Line
                ? (s.start + s.end) * 0.5
                : s.center + Unit((s.start + s.end) * 0.5 - s.center) * Distance(s.start, s.center);
        for (const Point3& q : {s.start, mid, s.end}) {
            EXPECT_LE(std::hypot(q.x, q.y), r + 1e-9);
            EXPECT_GE(std::hypot(q.x, q.y), r - config.tolerance - 1e-9);
        }
        EXPECT_LE(s.end.z, z + 1e-12);
        z = s.end.z;
    }
}

TEST(PreparePath, ArcsThePlannerCannotTakeBecomeChordsOrALine) {
    struct Case {
        const char* name;
        double radius, sweep;
        const char* decision;
    };
    const Case cases[] = {
        {"radius below the shortest length", 0.03, kPi, "arc of radius 0.030 mm as"},
        {"sweep the planner takes for a circle", 5.0, 0.0005, "arc of radius 5.000 mm as a line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program program;
        program.moves.push_back(ArcMove({c.radius, 0, 0}, {0, 0, 0}, c.sweep, 0, 20, 1));
        PrepareConfig config = Config();
        const Prepared p = PreparePath(program, config);
        ExpectRunnable(program, config, p);
        const auto chords = Find(p, Decision::Kind::Chords);
        ASSERT_EQ(chords.size(), 1u);
        EXPECT_EQ(chords[0]->reason.rfind(c.decision, 0), 0u) << chords[0]->reason;
        for (const tool::Run& run : p.runs)
            for (const PathSegment& s : run.segments) EXPECT_EQ(s.type, MoveType::Line);
    }
}

TEST(PreparePath, FeedCaps) {
    // Side acceleration 0.8 * 200 = 160 mm/s^2; a point every 1/61.035 s.
    const double side = 160.0, tick = 1 / 61.035156;
    struct Case {
        const char* name;
        Program program;
        double tolerance;
        size_t runs;
        std::vector<double> feeds;  // of the first run's segments
    };
    Program arc;
    arc.moves.push_back(ArcMove({1, 0, 0}, {0, 0, 0}, kPi, 0, 100, 1));
    const double kink = 2 * kPi / 180;
    const double kinkFeed = side * tick / (2 * std::sin(kink / 2));
    const Case cases[] = {
        {"arc of radius 1", arc, 0.01, 1, {std::sqrt(side * 1.0)}},
        {"kink of 2 degrees",
         Polyline({{0, 0, 0}, {20, 0, 0}, {20 + 20 * std::cos(kink), 20 * std::sin(kink), 0}},
                  {100}),
         0.0,
         1,
         {kinkFeed, 100}},
        {"feed falls after a long line: stop",
         Polyline({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}}, {100, 10}),
         0.01,
         2,
         {100}},
        {"feed falls after a short line: capped",
         Polyline({{0, 0, 0}, {1, 0, 0}, {20, 0, 0}}, {100, 10}),
         0.01,
         1,
         {10, 10}},
        {"feed rises at its line",
         Polyline({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}}, {10, 100}),
         0.01,
         1,
         {10, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrepareConfig config = Config();
        config.tolerance = c.tolerance;
        const Prepared p = PreparePath(c.program, config);
        ExpectRunnable(c.program, config, p);
        ASSERT_EQ(p.runs.size(), c.runs);
        const auto& segs = p.runs[0].segments;
        ASSERT_EQ(segs.size(), c.feeds.size());
        for (size_t i = 0; i < segs.size(); ++i)
            EXPECT_NEAR(segs[i].feed, c.feeds[i], 1e-6 * c.feeds[i]);
        if (c.runs == 2) {
            EXPECT_EQ(p.runs[1].stopReason, "feed falls from 6000 to 600 mm/min");
        }
    }
}

TEST(PreparePath, KinkCapCountsEveryKinkWithinOnePoint) {
    // A curve of 0.02 mm facets turning 2 degrees each: a point at speed v passes v*T/0.02 of
    // them, so the speed is held to what the curve's radius allows, not one kink's.
    std::vector<Point3> pts{{0, 0, 0}};
    const double step = 0.02, turn = 2 * kPi / 180;
    for (int i = 0; i < 60; ++i)
        pts.push_back(pts.back() + Point3{std::cos(i * turn), std::sin(i * turn), 0} * step);
    const Program program = Polyline(pts, {100});
    PrepareConfig config = Config();
    config.tolerance = 0.0;
    config.minLength = 0.0;
    const Prepared p = PreparePath(program, config);
    ExpectRunnable(program, config, p);
    const double radius = step / (2 * std::sin(turn / 2));
    // Every facet that ends at a kink; the last one is free to speed up into the end.
    ASSERT_EQ(p.runs.size(), 1u);
    const auto& segs = p.runs[0].segments;
    for (size_t i = 0; i + 1 < segs.size(); ++i)
        EXPECT_LE(segs[i].feed, 1.05 * std::sqrt(SideAccel(config) * radius));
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
    double fastest = 0;
    for (const tool::Run& run : p.runs)
        for (const PathSegment& s : run.segments) fastest = std::max(fastest, s.feed);
    EXPECT_DOUBLE_EQ(fastest, 50.0);
}

TEST(PreparePath, RapidsRunAtTheRapidRateOrTheFastestFeed) {
    for (double rapid : {0.0, 80.0}) {
        Program program = Polyline({{0, 0, 5}, {10, 0, 5}, {10, 0, 0}, {20, 0, 0}}, {0, 30, 40});
        program.moves[0].rapid = true;
        PrepareConfig config = Config();
        config.rapidFeed = rapid;
        const Prepared p = PreparePath(program, config);
        ASSERT_FALSE(p.runs.empty());
        EXPECT_DOUBLE_EQ(p.runs[0].segments[0].feed, rapid > 0 ? rapid : 40.0);
    }
}

TEST(PreparePath, NearlyCollinearLinesMergeWithinTheMergeTolerance) {
    struct Case {
        const char* name;
        double q;
        double feedOfLast;
        bool dwellBeforeLast;
        size_t segments;  // in the prepared path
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
        config.tolerance = 0.0;  // kinks only, so that the merge alone decides
        const Prepared p = PreparePath(program, config);
        ExpectRunnable(program, config, p);
        size_t segments = 0;
        for (const tool::Run& run : p.runs) segments += run.segments.size();
        EXPECT_EQ(segments, c.segments);
        EXPECT_EQ(Find(p, Decision::Kind::Merged).size(), c.segments < 4 ? 1u : 0u);
        if (c.segments == 1) {
            EXPECT_NEAR(p.maxDeviation, 0.001, 1e-12);
        }
    }
}

TEST(PreparePath, ExactStopModes) {
    // Collinear joins: nothing else would stop there.
    Program program = Polyline({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}}, {20});
    PrepareConfig config = Config();
    EXPECT_EQ(PreparePath(program, config).runs.size(), 1u);
    program.moves[1].corner.mode = CornerMode::ExactStop;  // at the end of line 2 only
    Prepared p = PreparePath(program, config);
    ASSERT_EQ(p.runs.size(), 2u);
    EXPECT_EQ(p.runs[1].stopReason, "exact stop (G61)");
    EXPECT_EQ(p.runs[1].segments.front().line, 3);
    config.exactStop = true;
    p = PreparePath(program, config);
    EXPECT_EQ(p.runs.size(), 3u);
    EXPECT_EQ(p.runs[1].stopReason, "exact stop");
}

TEST(PreparePath, ActionsSplitRuns) {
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
    ASSERT_EQ(p.runs.size(), 2u);
    EXPECT_EQ(p.runs[0].actionsBefore, std::vector<size_t>{0});
    EXPECT_EQ(p.runs[1].actionsBefore, std::vector<size_t>{1});
    EXPECT_EQ(p.runs[1].stopReason, "dwell of 0.500 s");
    EXPECT_EQ(p.runs[1].segments.front().move, 2u);
    EXPECT_EQ(p.actionsAfter, std::vector<size_t>{2});
    const auto stops = Find(p, Decision::Kind::Stop);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0]->line, 7);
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
    withConfig("acceleration NaN", [&](PrepareConfig& c) { c.accel = nan; });
    withConfig("no deceleration", [&](PrepareConfig& c) { c.decel = 0; });
    withConfig("negative tolerance", [&](PrepareConfig& c) { c.tolerance = -1; });
    withConfig("tangent tolerance past 180",
               [&](PrepareConfig& c) { c.tangentToleranceDeg = 200; });
    withConfig("override 0", [&](PrepareConfig& c) { c.feedOverride = 0; });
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
        EXPECT_TRUE(p.runs.empty());
    }
    // An empty program is nothing to do, not an error.
    const Prepared empty = PreparePath(Program{}, Config());
    EXPECT_FALSE(empty.error);
    EXPECT_TRUE(empty.runs.empty());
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
        config.tangentToleranceDeg = unit(rng) < 0.7 ? 3.0 : 180 * unit(rng);
        const Prepared p = PreparePath(program, config);
        if (p.error) continue;
        ++prepared;
        SCOPED_TRACE(k);
        ExpectRunnable(program, config, p);
        size_t actions = p.actionsAfter.size();
        for (const tool::Run& run : p.runs) actions += run.actionsBefore.size();
        EXPECT_EQ(actions, program.actions.size());
    }
    EXPECT_GT(prepared, 100);
}

}  // namespace
}  // namespace vexo::tool
