// The look-ahead generator on its own: join caps against their closed forms, where the last
// tick of a path falls, the same points however the queue is fed, a feeder that stalls, and
// generated CAM-like paths checked point by point (acceleration, speed, chord error, end).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "path/lookahead.h"

namespace vexo::look {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTick = 16384e-6;  // 61 points a second

Limits TestLimits(double accel = 200.0, double chordTol = 0.005) {
    Limits l;
    l.accel = accel;
    l.chordTol = chordTol;
    l.tick = kTick;
    return l;
}

Vec3 Dir(double deg) { return {std::cos(deg * kPi / 180), std::sin(deg * kPi / 180), 0}; }

TEST(LookAheadJoin, CapsOverAnglesMatchTheirClosedForms) {
    const Limits l = TestLimits();
    const double side = kSideShare * l.accel;
    for (double deg : {0.0, 1.0, 45.0, 90.0, 135.0, 179.0, 180.0}) {
        SCOPED_TRACE(deg);
        // Long elements: one join within a tick's travel.
        const double cap = TurnCap(Dir(0), Dir(deg), 1e9, 1e9, l);
        if (deg == 0.0) {
            EXPECT_TRUE(std::isinf(cap));
            continue;
        }
        if (deg == 180.0) {
            EXPECT_EQ(cap, 0.0);
            continue;
        }
        const double half = std::sin(deg * kPi / 360);
        // The velocity step 2v*sin(turn/2) within the side share in one tick, and the corner
        const double step = side * kTick / (2 * half);
        // cut (d/2)*sin(turn/2) within the chord tolerance for the tick's travel d = v*t plus
        // what speeding up next to the join adds.
        const double cut = std::max(2 * l.chordTol / (kTick * half) - kAlongShare * l.accel * kTick / 4, 0.0);
        EXPECT_NEAR(std::sqrt(cap), std::min(step, cut), 1e-6 * std::min(step, cut) + 1e-12);
    }
}

TEST(LookAheadJoin, ChordsOfAnArcGetTheArcsCap) {
    // Joins of short chords of a circle of radius r: about the centripetal and chord-error
    // caps of the circle itself, whatever the chord length.
    const Limits l = TestLimits(500.0, 0.01);
    for (double r : {2.0, 20.0, 200.0}) {
        for (double chord : {0.01, 0.05}) {
            SCOPED_TRACE(testing::Message() << "r " << r << " chord " << chord);
            const double turn = chord / r * 180 / kPi;
            const double cap = TurnCap(Dir(0), Dir(turn), chord, chord, l);
            const double arc = std::min(kSideShare * l.accel * r, 8 * l.chordTol * r / (kTick * kTick));
            // Never above the circle's own caps, and not much below them.
            EXPECT_LE(cap, arc * 1.0001);
            EXPECT_GE(cap, arc * 0.5);
        }
    }
}

// The points of a whole queue, with the rest before the first and after the last.
struct Stream {
    std::vector<Vec3> pts;
    std::vector<Cursor> at;
};

Stream Drain(Planner& p, Vec3 start, size_t limit = 2'000'000) {
    Stream s;
    s.pts.push_back(start);
    s.at.push_back(p.cursor());
    Vec3 pt;
    while (s.pts.size() < limit && p.Next(pt) == Step::Point) {
        s.pts.push_back(pt);
        s.at.push_back(p.cursor());
    }
    return s;
}

// Largest second difference of the points over the tick squared, with rest assumed before
// the first point and after the last, along the path's vector and per axis.
double MaxAccel(const std::vector<Vec3>& pts, int axis = -1) {
    std::vector<Vec3> q;
    q.push_back(pts.front());
    q.insert(q.end(), pts.begin(), pts.end());
    q.push_back(pts.back());
    double worst = 0.0;
    for (size_t k = 1; k + 1 < q.size(); ++k) {
        const Vec3 d = q[k + 1] - q[k] * 2.0 + q[k - 1];
        const double a = (axis < 0 ? Norm(d) : std::fabs(Axis(d, axis))) / (kTick * kTick);
        worst = std::max(worst, a);
    }
    return worst;
}

double MaxSpeed(const std::vector<Vec3>& pts) {
    double worst = 0.0;
    for (size_t k = 1; k < pts.size(); ++k) worst = std::max(worst, Norm(pts[k] - pts[k - 1]) / kTick);
    return worst;
}

TEST(LookAheadEnd, EveryEndPhaseStaysWithinTheAccelerationAndEndsOnThePoint) {
    // A rest-to-rest line whose motion lasts n + phase ticks, as a triangle and with a cruise.
    const double accel = 200.0;
    for (double feed : {1000.0, 20.0}) {
        for (double phase : {0.0, 0.01, 0.5, 0.99, 1.0}) {
            SCOPED_TRACE(testing::Message() << "feed " << feed << " phase " << phase);
            const double t = (40 + phase) * kTick;
            // Triangle: length a*(t/2)^2. Trapezoid at feed v: t = L/v + v/a.
            const double len = feed > 100 ? accel * t * t / 4 : feed * (t - feed / accel);
            Planner p;
            p.SetLimits(TestLimits(accel));
            p.Clear({1, 2, 3});
            ASSERT_EQ(p.AddRest(0.0, false), 0);  // a straight line: no turn either end
            ASSERT_EQ(p.AddLine({1 + len, 2, 3}, feed, -1), 1);
            ASSERT_EQ(p.AddRest(0.0, false), 2);
            const Stream s = Drain(p, {1, 2, 3});
            EXPECT_LE(MaxAccel(s.pts), accel * (1 + 1e-9));
            EXPECT_LE(MaxSpeed(s.pts), feed * (1 + 1e-9));
            EXPECT_EQ(s.pts.back().x, 1 + len);
            // The first tick at or after the end of the motion is the last point.
            EXPECT_EQ(s.pts.size() - 1, static_cast<size_t>(std::ceil(t / kTick - 1e-9)));
            Vec3 none;
            EXPECT_EQ(p.Next(none), Step::Done);
        }
    }
}

// A CAM-like path: pockets of lines with sharp corners, polygons of small arcs, real arcs
// and helices, zigzags, dwells.
struct Piece {
    enum { Line, Arc, Rest } kind;
    Vec3 end, center, normal;
    double feed = 0, join = -1, seconds = 0;
};

std::vector<Piece> CamLike(unsigned seed, size_t count) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Piece> out;
    Vec3 at{0, 0, 0};
    double heading = 0.0;
    while (out.size() < count) {
        const double r = u(rng);
        const double feed = 5.0 + 60.0 * u(rng);
        if (r < 0.35) {  // a polygon of a curve: short chords turning a little each
            const double step = 0.02 + 0.3 * u(rng), turn = (u(rng) - 0.5) * 0.3;
            for (int i = 0; i < 30; ++i) {
                heading += turn;
                at = at + Vec3{std::cos(heading), std::sin(heading), 0} * step;
                out.push_back({Piece::Line, at, {}, {}, feed});
            }
        } else if (r < 0.6) {  // a corner: a line off at any angle
            heading += (u(rng) - 0.5) * 2.6;
            at = at + Vec3{std::cos(heading), std::sin(heading), (u(rng) - 0.5) * 0.2} * (0.5 + 5 * u(rng));
            out.push_back({Piece::Line, at, {}, {}, feed, u(rng) < 0.1 ? 0.0 : -1.0});
        } else if (r < 0.85) {  // an arc or a helix, either way round
            const double radius = 0.3 + 10 * u(rng);
            const double side = u(rng) < 0.5 ? 1.0 : -1.0;
            const Vec3 n{0, 0, side};
            const Vec3 c = at + Vec3{-std::sin(heading), std::cos(heading), 0} * (radius * side);
            const double sweep = 0.2 + 4 * u(rng);
            const double a0 = std::atan2(at.y - c.y, at.x - c.x) + side * sweep;
            at = Vec3{c.x + radius * std::cos(a0), c.y + radius * std::sin(a0),
                      at.z + (u(rng) < 0.3 ? 0.5 : 0.0)};
            out.push_back({Piece::Arc, at, c, n, feed});
            heading = a0 + side * kPi / 2;
        } else if (r < 0.95) {  // a zigzag of reversals
            for (int i = 0; i < 4; ++i) {
                heading += kPi;
                at = at + Vec3{std::cos(heading), std::sin(heading), 0} * 0.7;
                out.push_back({Piece::Line, at, {}, {}, feed});
            }
        } else {
            out.push_back({Piece::Rest, at, {}, {}, 0, 0, 0.05 * u(rng)});
        }
    }
    return out;
}

int64_t Queue(Planner& p, const Piece& piece) {
    switch (piece.kind) {
        case Piece::Line: return p.AddLine(piece.end, piece.feed, piece.join);
        case Piece::Arc: return p.AddArc(piece.end, piece.center, piece.normal, piece.feed, piece.join);
        case Piece::Rest: return p.AddRest(piece.seconds, false);
    }
    return -3;
}

// Feeds the pieces while the queue takes them, planning again after every one when asked
// (as a feeder that hands them over one by one does), then makes `points` points; the whole
// stream.
std::vector<Vec3> Feed(const std::vector<Piece>& pieces, bool planEach, int points,
                       const Limits& l) {
    Planner p;
    p.SetLimits(l);
    p.Clear({0, 0, 0});
    std::vector<Vec3> pts{{0, 0, 0}};
    size_t next = 0;
    for (;;) {
        while (next < pieces.size()) {
            const int64_t r = Queue(p, pieces[next]);
            EXPECT_NE(r, -3);
            if (r < 0) break;
            ++next;
            if (planEach) p.Plan();
        }
        Vec3 pt;
        Step step = Step::Point;
        for (int n = 0; n < points && step == Step::Point; ++n) {
            step = p.Next(pt);
            if (step == Step::Point) pts.push_back(pt);
        }
        if (step != Step::Point && next == pieces.size()) break;
    }
    return pts;
}

TEST(LookAheadQueue, PointsDoNotDependOnHowTheQueueIsFed) {
    // Long enough that the queue fills up many times over.
    const std::vector<Piece> pieces = CamLike(7, 3000);
    const Limits l = TestLimits();
    const std::vector<Vec3> whole = Feed(pieces, false, 1, l);
    for (auto [planEach, points] : {std::pair{true, 1}, std::pair{false, 7}, std::pair{true, 7}}) {
        SCOPED_TRACE(testing::Message() << "planned each " << planEach << ", points " << points);
        const std::vector<Vec3> fed = Feed(pieces, planEach, points, l);
        ASSERT_EQ(fed.size(), whole.size());
        for (size_t k = 0; k < fed.size(); ++k) {
            ASSERT_EQ(fed[k].x, whole[k].x) << k;
            ASSERT_EQ(fed[k].y, whole[k].y) << k;
            ASSERT_EQ(fed[k].z, whole[k].z) << k;
        }
    }
}

// Counting ticks a phase of the profile at a time gives what the tick-by-tick walk gives,
// tick for tick: wherever the count stops (a batch's end, or an element passed with room in
// the queue, where the feeder tops it up) the walk has the cursor on the same element at the
// same place after as many ticks, and both end after the same number. Paths: CAM-like ones
// (short chords, sharp corners, arcs, reversals, dwells), long lines and long dwells, and
// random lines across a square at a slow feed: phases and rests of many ticks.
TEST(LookAheadCount, CountingByPhaseMatchesTheTickWalk) {
    std::vector<std::vector<Piece>> paths = {CamLike(3, 3000), CamLike(11, 3000)};
    std::vector<Piece> longOnes;
    for (int i = 0; i < 40; ++i) {
        const double y = (i % 2) ? 0.0 : 80.0 + i;
        longOnes.push_back({Piece::Line, {double(i), y, 0}, {}, {}, 20.0 + 7 * i, i % 3 ? -1.0 : 0.0});
        if (i % 5 == 0) longOnes.push_back({Piece::Rest, {}, {}, {}, 0, 0, 0.37 * i});
    }
    paths.push_back(longOnes);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.0, 60.0);
    std::vector<Piece> slow;
    for (int i = 0; i < 300; ++i) slow.push_back({Piece::Line, {u(rng), u(rng), 0}, {}, {}, 100.0 / 60});
    paths.push_back(slow);

    // Queues what the planner takes; false when all is queued.
    auto topUp = [](Planner& p, const std::vector<Piece>& pieces, size_t& next) {
        for (; next < pieces.size(); ++next) {
            const int64_t r = Queue(p, pieces[next]);
            EXPECT_NE(r, -3);
            if (r < 0) return;
        }
    };
    for (size_t k = 0; k < paths.size(); ++k) {
        // The walk, a tick at a time and topped up after each: where every tick leaves it.
        std::vector<Cursor> walk;
        {
            Planner p;
            p.SetLimits(TestLimits());
            p.Clear({0, 0, 0});
            size_t next = 0;
            for (;;) {
                topUp(p, paths[k], next);
                if (p.Tick() != Step::Point) {
                    if (next == paths[k].size()) break;
                    continue;
                }
                walk.push_back(p.cursor());
            }
        }
        ASSERT_GT(walk.size(), 1000u);
        for (int64_t batch : {int64_t{61}, int64_t{1} << 40}) {
            SCOPED_TRACE(testing::Message() << "path " << k << ", batch " << batch);
            Planner p;
            p.SetLimits(TestLimits());
            p.Clear({0, 0, 0});
            size_t next = 0, total = 0, calls = 0;
            for (;;) {
                topUp(p, paths[k], next);
                Step step = Step::Point;
                const int64_t n = p.Ticks(batch, step);
                ASSERT_LE(n, batch);
                ++calls;
                if (n == 0) {
                    ASSERT_EQ(step, Step::Done);
                    if (next == paths[k].size()) break;
                    continue;
                }
                total += size_t(n);
                ASSERT_LE(total, walk.size());
                const Cursor& a = walk[total - 1];
                const Cursor& b = p.cursor();
                ASSERT_EQ(a.elem, b.elem) << "tick " << total;
                ASSERT_NEAR(a.s, b.s, 1e-6) << "tick " << total;
                ASSERT_NEAR(a.v, b.v, 1e-6) << "tick " << total;
            }
            EXPECT_EQ(total, walk.size());
            // Far fewer calls than ticks when nothing else stops the count.
            if (batch > 61) {
                EXPECT_LT(calls, walk.size() / 2);
            }
        }
    }
}

TEST(LookAheadQueue, AQueueFilledToCapacityKeepsEveryElementInItsPlace) {
    // Tiny elements at a high feed: the queue takes all it can hold, the ring doubling on
    // the way, and every point then lies on the element the cursor has it on.
    Planner p;
    p.SetLimits(TestLimits(5000.0));
    p.Clear({0, 0, 0});
    const auto end = [](int64_t k) { return Vec3{0.05 * double(k + 1), 0.01 * double(k % 2), 0}; };
    int64_t queued = 0;
    while (p.AddLine(end(queued), 1000.0, -1) == queued) ++queued;
    EXPECT_EQ(queued, Planner::kCapacity - 1);
    EXPECT_EQ(p.AddLine(end(queued), 1000.0, -1), -1);
    Vec3 pt;
    size_t points = 0;
    double worst = 0.0;
    while (p.Next(pt) == Step::Point) {
        ++points;
        const int64_t k = std::min(p.cursor().elem, queued - 1);
        const Vec3 a = k == 0 ? Vec3{} : end(k - 1), b = end(k);
        const Vec3 u = Unit(b - a);
        const Vec3 off = (pt - a) - u * Dot(pt - a, u);
        worst = std::max(worst, Norm(off));
    }
    EXPECT_GT(points, 100u);
    EXPECT_LT(worst, 1e-9);
    EXPECT_EQ(pt.x, end(queued - 1).x);
    EXPECT_EQ(pt.y, end(queued - 1).y);
}

TEST(LookAheadQueue, AFeederThatStallsLeavesTheAxesAtRestOnThePath) {
    const std::vector<Piece> pieces = CamLike(3, 80);
    const Limits l = TestLimits();
    Planner p;
    p.SetLimits(l);
    p.Clear({0, 0, 0});
    std::vector<Vec3> pts{{0, 0, 0}};
    // Half the path, run until the generator has nothing more; then the rest.
    for (size_t half : {pieces.size() / 2, pieces.size()}) {
        for (size_t k = pts.size() > 1 ? pieces.size() / 2 : 0; k < half; ++k)
            ASSERT_GE(Queue(p, pieces[k]), 0);
        Vec3 pt;
        while (p.Next(pt) == Step::Point) pts.push_back(pt);
        EXPECT_EQ(pts.back().x, pieces[half - 1].end.x);
        EXPECT_EQ(pts.back().y, pieces[half - 1].end.y);
        EXPECT_EQ(p.Velocity(), 0.0);
    }
    EXPECT_LE(MaxAccel(pts), l.accel * 1.001);
}

// Distance from q to the segment a-b.
double ToSegment(Vec3 q, Vec3 a, Vec3 b) {
    const Vec3 ab = b - a;
    const double len2 = Dot(ab, ab);
    const double f = len2 > 0 ? std::clamp(Dot(q - a, ab) / len2, 0.0, 1.0) : 0.0;
    return Norm(q - (a + ab * f));
}

TEST(LookAheadProperty, CamLikePathsKeepEveryLimitAtEveryPoint) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        Limits l = TestLimits(300.0, 0.005);
        l.axisAccel[2] = 100.0;  // a slow Z
        l.axisSpeed[2] = 10.0;
        const std::vector<Piece> pieces = CamLike(seed, 400);
        Planner p;
        p.SetLimits(l);
        p.Clear({0, 0, 0});
        std::vector<Element> elems;
        std::vector<Vec3> pts{{0, 0, 0}};
        std::vector<Cursor> at{p.cursor()};
        size_t next = 0;
        double fastest = 0.0;
        for (;;) {
            while (next < pieces.size() && Queue(p, pieces[next]) >= 0) {
                fastest = std::max(fastest, pieces[next].feed);
                ++next;
            }
            Vec3 pt;
            const Step step = p.Next(pt);
            if (step != Step::Point) break;
            pts.push_back(pt);
            at.push_back(p.cursor());
        }
        ASSERT_EQ(next, pieces.size());
        // Acceleration of the path's vector and of the slow axis, speed, the end.
        EXPECT_LE(MaxAccel(pts), l.accel * 1.02);
        EXPECT_LE(MaxAccel(pts, 2), l.axisAccel[2] * 1.02);
        EXPECT_LE(MaxSpeed(pts), fastest * (1 + 1e-9));
        double zSpeed = 0.0;
        for (size_t k = 1; k < pts.size(); ++k)
            zSpeed = std::max(zSpeed, std::fabs(pts[k].z - pts[k - 1].z) / kTick);
        EXPECT_LE(zSpeed, l.axisSpeed[2] * (1 + 1e-9));
        EXPECT_EQ(pts.back().x, pieces.back().end.x);
        EXPECT_EQ(pts.back().y, pieces.back().end.y);
        EXPECT_EQ(pts.back().z, pieces.back().end.z);
        // Every programmed corner lies within the chord tolerance of the chord drawn across
        // it: the drives' straight lines stay near the path.
        size_t k = 1;
        Vec3 corner{0, 0, 0};
        double worst = 0.0;
        for (const Piece& piece : pieces) {
            corner = piece.end;
            while (k < pts.size() && Norm(pts[k] - corner) > 1e-12 &&
                   ToSegment(corner, pts[k - 1], pts[k]) > Norm(pts[k] - pts[k - 1]) + 1)
                ++k;
            double best = 1e9;
            for (size_t j = k; j < std::min(pts.size(), k + 400); ++j)
                best = std::min(best, ToSegment(corner, pts[j - 1], pts[j]));
            worst = std::max(worst, best);
        }
        EXPECT_LE(worst, l.chordTol * 1.01);
    }
}

// A trochoidal pocket written as short lines along circles of 5 mm, at a feed the circle
// cannot take: the joins, closer together than a tick's travel, are passed at about the
// circle's own speed (its sideways share of the acceleration, and the sag of a tick's chord
// within the tolerance), not each at a tiny corner's; the longer the lines against a tick's
// travel, the more their corners show and the slower. Every point stays within the
// acceleration, every vertex within the chord tolerance of the drawn chords, the last
// point on the end.
TEST(LookAheadProperty, PolylinesOfACircleRunAtTheCirclesSpeed) {
    const double r = 5.0, feed = 50.0;
    for (auto [stepDeg, slower] : {std::pair{1.0, 1.1}, std::pair{3.0, 1.3}}) {
        SCOPED_TRACE(stepDeg);
        const Limits l = TestLimits(200.0, 0.005);
        Planner p;
        p.SetLimits(l);
        p.Clear({r, 0, 0});
        std::vector<Vec3> ends;
        for (int i = 1; i <= int(4 * 360 / stepDeg); ++i) {
            const double t = i * stepDeg * kPi / 180;
            ends.push_back({0.3 * t / (2 * kPi) + r * std::cos(t), r * std::sin(t), 0});
        }
        std::vector<Vec3> pts{{r, 0, 0}};
        size_t next = 0;
        for (;;) {
            while (next < ends.size() && p.AddLine(ends[next], feed, -1.0) >= 0) ++next;
            Vec3 pt;
            if (p.Next(pt) != Step::Point) break;
            pts.push_back(pt);
        }
        ASSERT_EQ(next, ends.size());
        EXPECT_LE(MaxAccel(pts), l.accel * 1.001);
        EXPECT_EQ(pts.back().x, ends.back().x);
        EXPECT_EQ(pts.back().y, ends.back().y);
        double worst = 0.0;
        size_t k = 1;
        for (const Vec3& v : ends) {
            double best = 1e9;
            for (size_t j = k; j < pts.size() && j < k + 50; ++j) {
                const double dist = ToSegment(v, pts[j - 1], pts[j]);
                if (dist < best) {
                    best = dist;
                    k = j;
                }
            }
            worst = std::max(worst, best);
        }
        EXPECT_LE(worst, l.chordTol * 1.01);
        // The circle's speed: the sideways share of the acceleration, and a tick's chord
        // sagging by the tolerance.
        const double circle = std::min(std::sqrt(kSideShare * l.accel * r),
                                       std::sqrt(8 * l.chordTol * r) / kTick);
        double length = 0.0;
        for (size_t i = 0; i < ends.size(); ++i) length += Norm(ends[i] - (i ? ends[i - 1] : Vec3{r, 0, 0}));
        const double seconds = double(pts.size() - 1) * kTick;
        EXPECT_LE(seconds, slower * length / circle);
    }
}

TEST(LookAheadHold, ARestHoldsUntilReleasedAndAnOverrideOfZeroBrakesOnThePath) {
    Planner p;
    p.SetLimits(TestLimits());
    p.Clear({0, 0, 0});
    ASSERT_EQ(p.AddLine({10, 0, 0}, 50, -1), 0);
    ASSERT_EQ(p.AddRest(0.1, true), 1);
    ASSERT_EQ(p.AddLine({10, 100, 0}, 50, -1), 2);
    std::vector<Vec3> pts{{0, 0, 0}};
    Vec3 pt;
    while (p.Next(pt) == Step::Point) pts.push_back(pt);
    EXPECT_TRUE(p.Holding());
    EXPECT_EQ(p.HoldIndex(), 1);
    EXPECT_EQ(pts.back().x, 10.0);
    // The dwell's standing points are there: at least 0.1 s of them at the corner.
    const auto standing = std::count_if(pts.begin(), pts.end(), [](Vec3 q) { return q.x == 10 && q.y == 0; });
    EXPECT_GE(standing, static_cast<long>(0.1 / kTick));
    EXPECT_EQ(p.Next(pt), Step::Hold);
    EXPECT_EQ(p.Release(), 1);
    // Half way along the last line the feed is taken away: the axes brake within the
    // acceleration and stand still short of its end; given back, they finish.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(p.Next(pt), Step::Point);
        pts.push_back(pt);
    }
    p.SetOverride(0.0);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(p.Next(pt), Step::Point);
        pts.push_back(pt);
    }
    EXPECT_EQ(p.Velocity(), 0.0);
    EXPECT_LT(pts.back().y, 50.0);
    // Held, the motion left never ends: its time is infinite, at once.
    EXPECT_EQ(p.RemainingTime(), std::numeric_limits<double>::infinity());
    // The last line, braked with all of the acceleration: one that may turn at its end
    // brakes on its share only while it runs.
    double decel = 0.0;
    for (size_t k = pts.size() - 200; k + 1 < pts.size(); ++k)
        decel = std::max(decel, -(pts[k + 1].y - 2 * pts[k].y + pts[k - 1].y) / (kTick * kTick));
    EXPECT_GT(decel, 200.0 * 0.9);
    p.SetOverride(1.0);
    EXPECT_GT(p.RemainingTime(), 0.0);
    EXPECT_LT(p.RemainingTime(), 10.0);
    while (p.Next(pt) == Step::Point) pts.push_back(pt);
    EXPECT_EQ(pts.back().y, 100.0);
    EXPECT_LE(MaxAccel(pts), 200.0 * 1.001);
}

TEST(LookAheadQueue, RefusesWhatCannotBeAPath) {
    Planner p;
    p.SetLimits(TestLimits());
    p.Clear({0, 0, 0});
    const double nan = std::nan("");
    EXPECT_EQ(p.AddLine({nan, 0, 0}, 10, -1), -3);
    EXPECT_EQ(p.AddLine({1, 0, 0}, 0, -1), -3);
    EXPECT_EQ(p.AddLine({1, 0, 0}, 10, nan), -3);
    EXPECT_EQ(p.AddLine({0, 0, 0}, 10, -1), -3);                   // no length
    EXPECT_EQ(p.AddArc({2, 0, 0}, {1, 0, 0}, {0, 0, 0}, 10, -1), -3);  // no normal
    EXPECT_EQ(p.AddArc({3, 0, 0}, {1, 0, 0}, {0, 0, 1}, 10, -1), -3);  // ends off the circle
    EXPECT_EQ(p.AddRest(-1, false), -3);
    EXPECT_EQ(p.AddArc({2, 0, 0}, {1, 0, 0}, {0, 0, 1}, 10, -1), 0);   // half a circle
    EXPECT_EQ(p.AddArc({2, 0, 0}, {1, 0, 0}, {0, 0, 1}, 10, -1), 1);   // a full one
    // The time planned is the time the points take, to a tick.
    const double planned = p.RemainingTime();
    const Stream s = Drain(p, {0, 0, 0});
    EXPECT_NEAR(planned, double(s.pts.size() - 1) * kTick, 1e-9);
    EXPECT_GT(planned, 3 * kPi / std::sqrt(kSideShare * 200.0));  // at most the arc's speed
}

}  // namespace
}  // namespace vexo::look
