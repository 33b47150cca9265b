// Arcs: the centre of an arc line, full circles and the extra turns of P; the length and
// the drawing of an arc move.
//
// Coordinates in the arc's plane are named after the plane's axes: a and b span it (in the
// order whose cross product is the normal), n is the normal's axis.
#include "toolpath/gcode_arcs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "toolpath/fixed_text.h"
#include "toolpath/gcode_reader.h"

namespace vexo::tool {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// An arc whose end lies this close to its start in the arc's plane is a full circle: 1e-9 mm,
// or 1e-9 of a radius above 1 mm (as the preparation sees a full turn).
double FullCircleChord(double radius) { return kSamePoint * std::max(1.0, std::fabs(radius)); }
// The two radii of an arc (centre to start, centre to end) may differ by the rounding of a
// file's numbers: a few microns absolute, or a small fraction of a large radius. Beyond
// this the arc is refused; within it the centre moves to where both radii agree.
constexpr double kArcRadiusSlackMm = 0.005;
constexpr double kArcRadiusSlackRelative = 1e-4;
// Extra full turns of arcs with a P word: per arc, and over the whole file (each turn is
// one move in the program).
constexpr int kMaxTurnsPerArc = 10000;
constexpr long kMaxExtraTurns = 100000;

std::string Mm(double v) { return FormatFixed(v, 4); }

// Ends closer together than the radius slack, the given centre on the side of the short
// way round in the programmed direction: the arc is that short way (a fillet left by
// rounding), on the circle through both ends of the start's radius, its centre on the
// given centre's side. Whatever its exact shape, it stays within the slack of both ends.
bool ShortArcCentre(const Point3& s, const Point3& e, const Point3& given, const Plane& pl,
                    bool ccw, double slack, Point3& centre) {
    const double ca = Coord(e, pl.a) - Coord(s, pl.a), cb = Coord(e, pl.b) - Coord(s, pl.b);
    const double chord = std::hypot(ca, cb);
    if (chord > slack) return false;
    // Left of the chord, seen from the positive end of the plane's normal.
    const double la = -cb / chord, lb = ca / chord;
    const double side =
        (Coord(given, pl.a) - Coord(s, pl.a)) * la + (Coord(given, pl.b) - Coord(s, pl.b)) * lb;
    if (ccw ? side <= 0.0 : side >= 0.0) return false;
    const double rs =
        std::hypot(Coord(s, pl.a) - Coord(given, pl.a), Coord(s, pl.b) - Coord(given, pl.b));
    const double h =
        std::sqrt(std::max(rs * rs - chord * chord / 4.0, 0.0)) * (side > 0.0 ? 1.0 : -1.0);
    centre = s;
    Coord(centre, pl.a) = (Coord(s, pl.a) + Coord(e, pl.a)) / 2.0 + h * la;
    Coord(centre, pl.b) = (Coord(s, pl.b) + Coord(e, pl.b)) / 2.0 + h * lb;
    return true;
}

// The centre of an R arc: on the chord's perpendicular bisector; a positive R takes the
// short way round, a negative one the long way.
bool RadiusCentre(const ArcLine& arc, Point3& c, Refusal& refusal) {
    const Plane& pl = *arc.plane;
    const Point3& s = arc.start;
    const Point3& e = arc.end;
    const double ca = Coord(e, pl.a) - Coord(s, pl.a), cb = Coord(e, pl.b) - Coord(s, pl.b);
    const double chord = std::hypot(ca, cb);
    const double radius = arc.r->value * arc.mmPerUnit;
    if (chord <= FullCircleChord(radius)) {
        refusal = {"R full circle",
                   "an R arc cannot end where it starts: give centre offsets for a full circle"};
        return false;
    }
    if (radius == 0.0) {
        refusal = {"R zero", "arc radius " + std::string(arc.r->text) + " is zero"};
        return false;
    }
    double h2 = radius * radius - chord * chord / 4.0;
    if (h2 < 0.0) {
        const double slack =
            std::max(kArcRadiusSlackMm, kArcRadiusSlackRelative * std::fabs(radius));
        if (chord / 2.0 - std::fabs(radius) > slack) {
            refusal = {"R short", "arc radius " + std::string(arc.r->text) +
                                      " is less than half the distance to its end (" +
                                      Mm(chord / 2.0) + " mm)"};
            return false;
        }
        h2 = 0.0;
    }
    double h = std::sqrt(h2);
    if (!arc.ccw) h = -h;
    if (radius < 0.0) h = -h;
    // (-cb, ca) points to the left of the chord: the centre side of a short
    // counter-clockwise arc.
    c = s;
    Coord(c, pl.a) = (Coord(s, pl.a) + Coord(e, pl.a)) / 2.0 - h * cb / chord;
    Coord(c, pl.b) = (Coord(s, pl.b) + Coord(e, pl.b)) / 2.0 + h * ca / chord;
    return true;
}

// The centre of an arc with centre offsets, moved within the radius slack to where both ends
// are equally far from it; a full circle's end moved onto its start in the plane.
bool OffsetCentre(const ArcLine& arc, Point3& c, Point3& e, Refusal& refusal) {
    const Plane& pl = *arc.plane;
    const Point3& s = arc.start;
    const double va = arc.offsetA ? arc.offsetA->value * arc.mmPerUnit : 0.0;
    const double vb = arc.offsetB ? arc.offsetB->value * arc.mmPerUnit : 0.0;
    c = s;
    Coord(c, pl.a) = arc.absoluteCentre ? va + Coord(arc.origin, pl.a) : Coord(s, pl.a) + va;
    Coord(c, pl.b) = arc.absoluteCentre ? vb + Coord(arc.origin, pl.b) : Coord(s, pl.b) + vb;
    const double rs = std::hypot(Coord(s, pl.a) - Coord(c, pl.a), Coord(s, pl.b) - Coord(c, pl.b));
    if (rs <= kSamePoint) {
        refusal = {"radius zero", "arc radius is zero: the centre is the start point"};
        return false;
    }
    const double ca = Coord(e, pl.a) - Coord(s, pl.a), cb = Coord(e, pl.b) - Coord(s, pl.b);
    const double chord = std::hypot(ca, cb);
    if (chord <= FullCircleChord(rs)) {
        // A full circle: its end is its start, in the plane.
        Coord(e, pl.a) = Coord(s, pl.a);
        Coord(e, pl.b) = Coord(s, pl.b);
        return true;
    }
    const double re = std::hypot(Coord(e, pl.a) - Coord(c, pl.a), Coord(e, pl.b) - Coord(c, pl.b));
    const double slack = std::max(kArcRadiusSlackMm, kArcRadiusSlackRelative * std::max(rs, re));
    // The nearest centre from which both ends are equally far: the given centre moved along
    // the chord onto its perpendicular bisector.
    const double ua = ca / chord, ub = cb / chord;
    const double along = (Coord(c, pl.a) - (Coord(s, pl.a) + Coord(e, pl.a)) / 2.0) * ua +
                         (Coord(c, pl.b) - (Coord(s, pl.b) + Coord(e, pl.b)) / 2.0) * ub;
    Point3 moved = c;
    Coord(moved, pl.a) -= along * ua;
    Coord(moved, pl.b) -= along * ub;
    const double rm =
        std::hypot(Coord(s, pl.a) - Coord(moved, pl.a), Coord(s, pl.b) - Coord(moved, pl.b));
    if (std::fabs(rs - re) > slack) {
        refusal = {"radii", "the arc's end is not on its circle: radius " + Mm(rs) +
                                " mm to the start, " + Mm(re) + " mm to the end"};
        return false;
    }
    if (std::fabs(rm - rs) <= slack) {
        c = moved;
    } else if (!ShortArcCentre(s, e, c, pl, arc.ccw, slack, c)) {
        // Ends a hair apart, the given centre on the side of the long way round: no centre
        // near the given one fits.
        refusal = {"ends too close", "the arc's ends are " + Mm(chord) +
                                         " mm apart on a circle of radius " + Mm(rs) +
                                         " mm: end a full circle exactly where it starts"};
        return false;
    }
    return true;
}

// The arc or helix of a move, as the reader made it: start and end are taken relative to
// the centre in the plane of the arc, and ends within kSamePoint of each other there are a
// full turn.
ArcShape ArcOf(const Move& m) {
    ArcShape g;
    g.center = m.center;
    g.normal = Unit(m.normal);
    g.climb = Dot(m.end - m.start, g.normal);
    // Start and end relative to the centre, in the plane of the arc.
    Point3 sr = m.start - g.center, er = m.end - g.center;
    sr = sr - g.normal * Dot(sr, g.normal);
    er = er - g.normal * Dot(er, g.normal);
    g.radius = Norm(sr);
    g.u = Unit(sr);
    g.v = Cross(g.normal, g.u);
    if (Distance(er, sr) <= kSamePoint) {
        g.sweep = kTwoPi;  // ends where it starts: a full turn
        return g;
    }
    double theta = std::atan2(Dot(er, g.v), Dot(er, g.u));
    if (theta <= 0.0) theta += kTwoPi;
    g.sweep = theta;
    return g;
}

}  // namespace

bool CheckArcCentreWords(const ArcLine& arc, Refusal& refusal) {
    const Plane& pl = *arc.plane;
    // A zero offset along the normal (K0 in G17) is what CAM programs write on every arc;
    // anything else is not a centre in this plane.
    if (arc.offsetOut != nullptr) {
        const double v = arc.offsetOut->value * arc.mmPerUnit;
        const bool zero = arc.absoluteCentre
                              ? std::fabs(v + Coord(arc.origin, pl.n) - Coord(arc.start, pl.n)) <=
                                        kSamePoint ||
                                    v == 0.0
                              : v == 0.0;
        if (!zero) {
            refusal = {"centre off plane", std::string(arc.offsetOut->text) +
                                               " is not a centre offset in the " + pl.name};
            return false;
        }
    }
    const bool offsets = arc.offsetA != nullptr || arc.offsetB != nullptr;
    if (arc.r != nullptr && offsets) {
        refusal = {"R and offsets", "an arc takes either R or centre offsets, not both"};
        return false;
    }
    if (arc.r == nullptr && !offsets) {
        refusal = {"no centre", std::string("arc without a centre: give ") + pl.offsetA + "/" +
                                    pl.offsetB + " offsets or R"};
        return false;
    }
    if (arc.absoluteCentre && arc.r == nullptr &&
        (arc.offsetA == nullptr || arc.offsetB == nullptr)) {
        refusal = {"absolute centre", std::string("with absolute arc centres (G90.1) give both ") +
                                          pl.offsetA + " and " + pl.offsetB};
        return false;
    }
    return true;
}

bool FindArcCentre(const ArcLine& arc, Point3& centre, Point3& end, Refusal& refusal) {
    end = arc.end;
    if (arc.r != nullptr) return RadiusCentre(arc, centre, refusal);
    return OffsetCentre(arc, centre, end, refusal);
}

void Reader::Arc(const LineWords& w, int motion, const Point3& target, Move& m, int lineNo) {
    const Plane& pl = PlaneOf(state_.plane);
    ArcLine arc;
    arc.plane = &pl;
    arc.start = state_.pos;
    arc.end = target;
    arc.ccw = motion == 3;
    arc.r = w['R'];
    arc.offsetA = w[pl.offsetA];
    arc.offsetB = w[pl.offsetB];
    arc.offsetOut = w[pl.offsetOut];
    arc.mmPerUnit = state_.mmPerUnit;
    arc.absoluteCentre = state_.absoluteArcCentre;
    arc.origin = Coords().Offset();
    // In a rotated system the arc is worked out in the system's own axes and turned into the
    // machine's as it is handed on.
    const bool rotated = Coords().Rotation() != 0.0;
    if (rotated) {
        arc.start = Coords().ToWork(state_.pos);
        arc.end = Coords().ToWork(target);
        arc.origin = {};
        m.start = arc.start;
        turnArcs_ = true;
    }
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{turnArcs_};
    Refusal refusal;
    if (!CheckArcCentreWords(arc, refusal)) return Refuse(lineNo, refusal.key, refusal.message);
    int turns = 1;
    if (!ArcTurns(w['P'], turns, lineNo)) return;
    if (axesLost_) return;  // the start of the arc is not known: nothing sound to check

    Point3 centre, end;
    if (!FindArcCentre(arc, centre, end, refusal))
        return Refuse(lineNo, refusal.key, refusal.message);
    Point3 normal;
    Coord(normal, pl.n) = arc.ccw ? 1.0 : -1.0;
    m.type = MoveType::Arc;
    m.center = centre;
    m.normal = normal;
    m.end = end;
    if (turns == 1) {
        Emit(m, lineNo);
        return;
    }
    EmitTurns(m, turns, pl, lineNo);
}

// The turns of a P word, within the limits per arc and per file; false when refused.
bool Reader::ArcTurns(const Word* pw, int& turns, int lineNo) {
    if (pw == nullptr) return true;
    if (pw->value < 1.0 || pw->value != std::floor(pw->value) || pw->value > kMaxTurnsPerArc) {
        Refuse(lineNo, "arc P",
               std::string(pw->text) + ": the turns of an arc are a whole number from 1 to " +
                   std::to_string(kMaxTurnsPerArc));
        return false;
    }
    turns = static_cast<int>(pw->value);
    if (extraTurns_ + (turns - 1) > kMaxExtraTurns) {
        Refuse(lineNo, "arc turns",
               std::string(pw->text) + ": more than " + std::to_string(kMaxExtraTurns) +
                   " extra arc turns in one file");
        return false;
    }
    return true;
}

// Extra full turns first, then the arc to its end; a helix climbs evenly over all.
void Reader::EmitTurns(Move& m, int turns, const Plane& pl, int lineNo) {
    extraTurns_ += turns - 1;
    const Point3 s = m.start;
    const double sweep = ArcOf(m).sweep;
    const double total = sweep + kTwoPi * (turns - 1);
    const double climb = Coord(m.end, pl.n) - Coord(s, pl.n);
    Move turn = m;
    Point3 at = s;
    for (int k = 1; k < turns; ++k) {
        // Each turn's centre lies in the plane through its own start.
        turn.start = at;
        Coord(turn.center, pl.n) = Coord(at, pl.n);
        Coord(at, pl.n) = Coord(s, pl.n) + climb * (kTwoPi * k / total);
        turn.end = at;
        Emit(turn, lineNo);
    }
    m.start = at;
    Coord(m.center, pl.n) = Coord(at, pl.n);
    Emit(m, lineNo);
}

double MoveLength(const Move& move) {
    if (move.type != MoveType::Arc) return Distance(move.start, move.end);
    return ArcOf(move).Length();
}

void WidenExtent(const Move& move, Point3& low, Point3& high) {
    const auto add = [&](const Point3& p) {
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    };
    add(move.start);
    add(move.end);
    if (move.type != MoveType::Arc) return;
    // Along axis i the circle's coordinate is centre + r (u_i cos t + v_i sin t): extreme at
    // atan2(v_i, u_i) and half a turn from it.
    const ArcShape a = MakeArcShape(move.start, move.end, move.center, move.normal);
    for (int i = 0; i < 3; ++i) {
        const double t0 = std::atan2(Coord(a.v, i), Coord(a.u, i));
        for (double t : {t0, t0 + std::numbers::pi, t0 + 2 * std::numbers::pi})
            if (t >= 0.0 && t <= a.sweep) add(a.At(t));
    }
}

void SampleMove(const Move& move, std::vector<Point3>& out) {
    out.push_back(move.start);
    if (move.type != MoveType::Arc) {
        out.push_back(move.end);
        return;
    }
    const ArcShape g = ArcOf(move);
    // About three degrees per step.
    const double steps = std::ceil(g.sweep / 0.05);
    const int n = std::isfinite(steps) ? std::clamp(static_cast<int>(steps), 2, 200) : 2;
    for (int k = 1; k < n; ++k) {
        const double t = g.sweep * k / n;
        const double ca = g.radius * std::cos(t), sb = g.radius * std::sin(t);
        const double up = g.climb * k / n;
        out.push_back(g.center + g.u * ca + g.v * sb + g.normal * up);
    }
    out.push_back(move.end);
}

}  // namespace vexo::tool
