// Path preparation: moves become elements (lines, arcs and helices; lines within a merge
// tolerance run as one), then every join between two elements is decided in path order: a
// stop where the file needs one, a blend where the tangent arc beats the sharp corner's
// speed, else left to the generator. See prepare.h.
#include "toolpath/prepare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <string>

#include "toolpath/blend.h"
#include "toolpath/fixed_text.h"

namespace vexo::tool {

namespace {

// Turns sharper than this are reversals: they stop, never blend.
constexpr double kReversalDeg = 150.0;
// Turns below this are tangent joins, radians.
constexpr double kTangentTurn = 1e-9;
// An arc that climbs more than this along its normal is a helix, mm.
constexpr double kHelixClimb = 1e-6;
// A blend whose trims are shorter than this changes nothing worth an element, mm.
constexpr double kShortestTrim = 1e-4;
// How far apart an arc's start and end radii may lie, mm and as a share of the radius (as
// the reader takes them, with room to spare), and beyond which share of it the generator
// wants the centre moved to where they are equal.
constexpr double kArcSlack = 0.005;
constexpr double kArcSlackRelative = 1e-4;
constexpr double kGeneratorArcSlack = 5e-4;
// What a blend leaves at least of an element that another blend trimmed before, mm.
constexpr double kLeastLeft = 1e-6;
// Moves whose ends are further apart than this do not join, mm.
constexpr double kJoinGap = 1e-6;
// Most elements a program may become, so that a huge file is refused instead of exhausting
// memory.
constexpr size_t kMaxElements = 8'000'000;
// Most lines merged into one (G64 Q), so that merging stays linear in the file's length.
constexpr size_t kMaxMerged = 64;
// The chord tolerance when the path tolerance leaves none, mm.
constexpr double kLeastChord = 1e-4;

std::string Fixed(double v, int digits) { return FormatFixed(v, digits); }
std::string PerMin(double mmPerSecond) { return Fixed(mmPerSecond * 60.0, 0); }
double Degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

// Coordinates within a kilometre: far beyond any machine, small enough that no length or
// product of lengths overflows.
bool InRange(const Point3& p) {
    constexpr double kFar = 1e6;
    return std::fabs(p.x) <= kFar && std::fabs(p.y) <= kFar && std::fabs(p.z) <= kFar;
}

// One piece of the path before its joins are decided.
struct Element {
    PathSegment seg;          // geometry; feed: asked, after the override, rapid rate and maximum
    double fullLength = 0.0;  // before any trim
    bool helix = false;
    bool endsMove = false;    // its end is the end of a programmed move
    double tolerance = 0.0;   // blend tolerance at its end, mm
    bool exactStop = false;   // G61 in force at its end
};

ArcShape ShapeOf(const PathSegment& s) { return MakeArcShape(s.start, s.end, s.center, s.normal); }

Point3 StartTangent(const PathSegment& s) {
    if (s.type == MoveType::Line) return Unit(s.end - s.start);
    return ShapeOf(s).TangentAt(0.0);
}
Point3 EndTangent(const PathSegment& s) {
    if (s.type == MoveType::Line) return Unit(s.end - s.start);
    const ArcShape a = ShapeOf(s);
    return a.TangentAt(a.sweep);
}

std::string ActionReason(const Action& a) {
    switch (a.type) {
        case ActionType::Spindle:
            return a.spindle == SpindleState::Off ? "spindle off" : "spindle on";
        case ActionType::Coolant:
            return a.mist || a.flood ? "coolant on" : "coolant off";
        case ActionType::Dwell:
            return "dwell of " + Fixed(a.seconds, 3) + " s";
        case ActionType::Pause:
            return a.pause == PauseKind::ToolChange     ? "tool change"
                   : a.pause == PauseKind::OptionalStop ? "optional stop"
                                                        : "program stop";
    }
    return "action";
}

std::optional<GcodeError> CheckConfig(const PrepareConfig& c) {
    auto positive = [](double v) { return std::isfinite(v) && v > 0.0; };
    auto nonNegative = [](double v) { return std::isfinite(v) && v >= 0.0; };
    const char* bad = nullptr;
    if (!positive(c.tickRate))
        bad = "path point rate must be above 0";
    else if (!nonNegative(c.tolerance))
        bad = "path tolerance must be 0 or more";
    else if (!nonNegative(c.rapidFeed))
        bad = "rapid feed must be 0 or more";
    else if (!nonNegative(c.maxFeed))
        bad = "largest feed must be 0 or more";
    else if (!positive(c.feedOverride))
        bad = "feed override must be above 0";
    else if (!nonNegative(c.defaultFeed))
        bad = "default feed must be 0 or more";
    else if (!c.joinSpeed || !c.arcSpeed)
        bad = "the generator's join and arc speeds are not set";
    if (!bad) return std::nullopt;
    return GcodeError{0, bad, 1};
}

// The centre of an arc moved, within its plane, onto the line of the points equally far
// from its start and its end: the file's rounding leaves them a little apart, and the
// generator takes an arc only with both on its circle.
Point3 Centered(const Move& m) {
    const Point3 n = Unit(m.normal);
    const Point3 end = m.end - n * Dot(m.end - m.start, n);  // in the start's plane
    const Point3 chord = end - m.start;
    if (Norm(chord) <= 1e-9 * std::max(1.0, Distance(m.start, m.center))) return m.center;
    const Point3 w = Unit(chord);
    const Point3 mid = (m.start + end) * 0.5;
    return m.center - w * Dot(m.center - mid, w);
}

// Builds the elements of the whole program; false with prepared.error set when a move
// cannot be prepared.
class Builder {
public:
    Builder(const Program& program, const PrepareConfig& config, Prepared& out)
        : program_(program), config_(config), out_(out) {}

    bool Build(std::vector<Element>& elements, std::vector<size_t>& firstOfMove);

private:
    bool Feeds();
    Element Base(const Move& m, size_t index) const;
    size_t MergeableLines(size_t first, const std::vector<bool>& actionBefore);
    void Deviation(double d, int line) {
        if (d > out_.maxDeviation) {
            out_.maxDeviation = d;
            out_.maxDeviationLine = line;
        }
    }
    bool Fail(int line, std::string message) {
        out_.error = GcodeError{line, std::move(message), 1};
        return false;
    }

    const Program& program_;
    const PrepareConfig& config_;
    Prepared& out_;
    std::vector<double> feeds_;  // per move, mm/s
};

bool Builder::Feeds() {
    const double scale = config_.feedOverride / 100.0;
    double fastest = 0.0;
    feeds_.assign(program_.moves.size(), 0.0);
    for (size_t i = 0; i < program_.moves.size(); ++i) {
        const Move& m = program_.moves[i];
        if (m.rapid) continue;
        const double asked = std::isfinite(m.feed) && m.feed > 0.0 ? m.feed : config_.defaultFeed;
        if (!(asked > 0.0)) return Fail(m.line, "move without a feedrate");
        feeds_[i] = asked * scale;
        fastest = std::max(fastest, feeds_[i]);
    }
    double rapid = config_.rapidFeed > 0.0 ? config_.rapidFeed : fastest;
    if (!(rapid > 0.0)) rapid = config_.maxFeed;
    int overLine = 0, overCount = 0;
    double overAsked = 0.0;
    for (size_t i = 0; i < program_.moves.size(); ++i) {
        const Move& m = program_.moves[i];
        if (m.rapid) {
            if (!(rapid > 0.0))
                return Fail(m.line, "rapid move without a rate: give a rapid feed or an F word");
            feeds_[i] = rapid;
        }
        if (config_.maxFeed > 0.0 && feeds_[i] > config_.maxFeed) {
            if (overCount++ == 0) overLine = m.line;
            overAsked = std::max(overAsked, feeds_[i]);
            feeds_[i] = config_.maxFeed;
        }
    }
    if (overCount > 0)
        out_.warnings.push_back(
            "feed of " + PerMin(overAsked) + " mm/min (line " + std::to_string(overLine) + ", " +
            std::to_string(overCount) + (overCount == 1 ? " move" : " moves") +
            ") above what the axes can take: run at " + PerMin(config_.maxFeed) + " mm/min");
    return true;
}

Element Builder::Base(const Move& m, size_t index) const {
    Element e;
    e.seg.type = MoveType::Line;
    e.seg.start = m.start;
    e.seg.end = m.end;
    e.seg.feed = feeds_[index];
    e.seg.line = m.line;
    e.seg.move = index;
    e.tolerance = m.corner.tolerance >= 0.0 && std::isfinite(m.corner.tolerance)
                      ? m.corner.tolerance
                      : config_.tolerance;
    e.exactStop = config_.exactStop || m.corner.mode == CornerMode::ExactStop;
    return e;
}

// The last of the lines from `first` on that may run as one straight line: each join in
// blend mode with a merge tolerance (G64 Q), the same feed, no action between, and every
// corner point within that tolerance of the line from the first start to the last end.
size_t Builder::MergeableLines(size_t first, const std::vector<bool>& actionBefore) {
    const auto& moves = program_.moves;
    size_t last = first;
    double deviation = 0.0;
    while (last + 1 < moves.size() && last + 1 - first < kMaxMerged) {
        const Move& join = moves[last];
        const Move& next = moves[last + 1];
        const double q = join.corner.mergeTolerance;
        if (!(q > 0.0) || !std::isfinite(q) || join.corner.mode != CornerMode::Blend ||
            config_.exactStop || next.type != MoveType::Line || next.rapid != join.rapid ||
            feeds_[last + 1] != feeds_[first] || actionBefore[last + 1])
            break;
        const Point3 a = moves[first].start, b = next.end;
        const Point3 d = b - a;
        const double length = Norm(d);
        if (!(length > 0.0)) break;
        double worst = 0.0, along = 0.0;
        bool fits = true;
        for (size_t k = first; k <= last && fits; ++k) {
            const Point3 p = moves[k].end;
            const double t = Dot(p - a, d) / (length * length);
            // Corner points in order along the line, strictly inside it.
            fits = t > along && t < 1.0;
            along = t;
            worst = std::max(worst, Distance(p, a + d * t));
            fits = fits && worst <= q;
        }
        if (!fits) break;
        deviation = worst;
        ++last;
    }
    if (last > first) {
        Deviation(deviation, moves[first].line);
        Decision d;
        d.why = JoinWhy::Merged;
        d.line = moves[first].line;
        d.at = moves[first].start;
        d.count = last - first + 1;
        d.deviation = deviation;
        out_.decisions.push_back(d);
    }
    return last;
}

bool Builder::Build(std::vector<Element>& elements, std::vector<size_t>& firstOfMove) {
    const auto& moves = program_.moves;
    for (size_t i = 0; i < moves.size(); ++i) {
        const Move& m = moves[i];
        if (!InRange(m.start) || !InRange(m.end) || !std::isfinite(m.feed) ||
            (m.type == MoveType::Arc && (!InRange(m.center) || !InRange(m.normal))))
            return Fail(m.line,
                        "move with a coordinate that is not a number or beyond a kilometre");
        if (i > 0 && Distance(moves[i - 1].end, m.start) > kJoinGap)
            return Fail(m.line, "move does not start where the previous one ended");
        if (m.type == MoveType::Arc &&
            (Norm(m.normal) < 1e-9 || Distance(m.start, m.center) < 1e-9))
            return Fail(m.line, "arc without a plane or a radius");
    }
    if (!Feeds()) return false;
    firstOfMove.assign(moves.size() + 1, 0);
    std::vector<bool> actionBefore(moves.size() + 1, false);
    for (const Action& a : program_.actions)
        if (a.beforeMove < actionBefore.size()) actionBefore[a.beforeMove] = true;
    for (size_t i = 0; i < moves.size();) {
        firstOfMove[i] = elements.size();
        const Move& m = moves[i];
        if (m.type == MoveType::Arc) {
            // Arcs of any sweep and helices are the generator's own elements, with the centre
            // where the start and the end are equally far from it.
            const Point3 n = Unit(m.normal);
            const double rs = Distance(m.start, m.center);
            const double re = Distance(m.end - n * Dot(m.end - m.start, n), m.center);
            if (std::fabs(rs - re) > 2.0 * std::max(kArcSlack, kArcSlackRelative * std::max(rs, re)))
                return Fail(m.line, "arc whose end is not on its circle");
            Point3 center = m.center;
            if (std::fabs(rs - re) > kGeneratorArcSlack * std::min(rs, re)) {
                center = Centered(m);
                Deviation(Distance(center, m.center), m.line);
            }
            const ArcShape a = MakeArcShape(m.start, m.end, center, m.normal);
            Element e = Base(m, i);
            e.seg.type = MoveType::Arc;
            e.seg.center = a.center;
            e.seg.normal = a.normal;
            e.seg.length = e.fullLength = a.Length();
            e.helix = std::fabs(a.climb) > kHelixClimb;
            e.endsMove = true;
            elements.push_back(e);
            ++i;
            if (elements.size() > kMaxElements)
                return Fail(m.line, "path divided into more than " + std::to_string(kMaxElements) +
                                        " elements");
            continue;
        }
        const size_t last = MergeableLines(i, actionBefore);
        Element e = Base(m, i);
        const Element atEnd = Base(moves[last], last);
        e.seg.end = moves[last].end;
        e.tolerance = atEnd.tolerance;
        e.exactStop = atEnd.exactStop;
        e.seg.length = e.fullLength = Distance(e.seg.start, e.seg.end);
        e.endsMove = true;
        elements.push_back(e);
        for (size_t k = i + 1; k <= last; ++k) firstOfMove[k] = elements.size() - 1;
        i = last + 1;
    }
    firstOfMove[moves.size()] = elements.size();
    return true;
}


// A corner blended: the arc, the two sides trimmed to where it touches them.
struct BlendPlan {
    PathSegment arc, in, out;
    double radius = 0.0;
    double deviation = 0.0;
};

// The blend of the corner between a (ending) and b (starting) within `tolerance`, each side
// trimmed by at most half of its element's length, if one exists. Helices are not blended.
std::optional<BlendPlan> PlanBlend(const PathSegment& a, const PathSegment& b, const Element& ea,
                                   const Element& eb, double tolerance) {
    if (ea.helix || eb.helix || !(tolerance > 0.0)) return std::nullopt;
    // Each side keeps at least kLeastLeft of what the blend before it left.
    const double keep = 0.5 * (1.0 - 1e-9);
    const double maxIn = std::min(keep * ea.fullLength, a.length - kLeastLeft),
                 maxOut = std::min(keep * eb.fullLength, b.length - kLeastLeft);
    if (!(maxIn > 0.0) || !(maxOut > 0.0)) return std::nullopt;
    BlendPlan plan;
    PathSegment& arc = plan.arc;
    arc.type = MoveType::Arc;
    double trimIn = 0.0, trimOut = 0.0;
    if (a.type == MoveType::Line && b.type == MoveType::Line) {
        const LineBlend lb =
            BlendLines(a.end, EndTangent(a), StartTangent(b), tolerance, maxIn, maxOut);
        if (!lb.ok) return std::nullopt;
        arc.start = lb.start;
        arc.end = lb.end;
        arc.center = lb.center;
        arc.normal = lb.normal;
        arc.length = lb.Length();
        trimIn = trimOut = lb.trim;
        plan.radius = lb.radius;
        plan.deviation = lb.deviation;
    } else {
        const CurveBlend cb = BlendCurves(a, b, tolerance, maxIn, maxOut);
        if (!cb.ok) return std::nullopt;
        arc.start = cb.start;
        arc.end = cb.end;
        arc.center = cb.center;
        arc.normal = cb.normal;
        arc.length = cb.Length();
        trimIn = cb.trimIn;
        trimOut = cb.trimOut;
        plan.radius = cb.radius;
        plan.deviation = cb.deviation;
    }
    if (std::min(trimIn, trimOut) < kShortestTrim) return std::nullopt;
    arc.line = a.line;
    arc.move = a.move;
    arc.origin = PathSegment::Origin::Blend;
    arc.feed = std::min(a.feed, b.feed);
    plan.in = a;
    plan.in.end = arc.start;
    plan.in.length = std::max(0.0, a.length - trimIn);
    plan.out = b;
    plan.out.start = arc.end;
    plan.out.length = std::max(0.0, b.length - trimOut);
    return plan;
}

// A corner between an arc (or helix) and a side that leaves its plane: the arc's last or
// first bit becomes its chord, short enough to sag by `sag` at most, so that the corner can
// be blended between lines. The chord's turn from the arc is left to the generator. Returns
// the chord, with `arc` shortened.
std::optional<PathSegment> SplitChord(PathSegment& arc, bool atEnd, double sag) {
    const ArcShape shape = ShapeOf(arc);
    if (!(shape.radius > 0.0) || !(shape.sweep > 0.0) || !(sag > 0.0)) return std::nullopt;
    // Sag of a chord over angle phi: r (1 - cos(phi / 2)).
    // At most half the arc, whose chord then sags less.
    const double phi =
        std::min(2.0 * std::acos(std::max(0.0, 1.0 - sag / shape.radius)), 0.5 * shape.sweep);
    if (!(phi > 0.0)) return std::nullopt;
    PathSegment chord = arc;
    chord.type = MoveType::Line;
    const double share = phi / shape.sweep;
    if (atEnd) {
        chord.start = shape.At(shape.sweep - phi);
    } else {
        chord.end = shape.At(phi);
    }
    chord.length = Distance(chord.start, chord.end);
    if (!(chord.length > kLeastLeft)) return std::nullopt;
    if (atEnd) {
        // The stop and the actions before the arc stay with it.
        arc.end = chord.start;
        chord.stopBefore = false;
        chord.actionsFrom = chord.actionsEnd = 0;
    } else {
        arc.start = chord.end;
        arc.stopBefore = false;
        arc.actionsFrom = arc.actionsEnd = 0;
    }
    arc.length *= 1.0 - share;
    if (arc.origin == PathSegment::Origin::Programmed) arc.origin = PathSegment::Origin::Trimmed;
    chord.origin = PathSegment::Origin::Trimmed;
    return chord;
}

void Trimmed(PathSegment& s, const PathSegment& to) {
    s.start = to.start;
    s.end = to.end;
    s.length = to.length;
    if (s.origin == PathSegment::Origin::Programmed) s.origin = PathSegment::Origin::Trimmed;
}

// Decides the joins of the elements in path order into out.elements.
class JoinDecider {
public:
    JoinDecider(const Program& program, const PrepareConfig& config, Prepared& out)
        : program_(program), config_(config), out_(out) {}

    void Add(const Element& ea, const Element& eb, size_t actionsFrom, size_t actionsEnd);

private:
    bool BlendThroughChords(const Element& ea, const Element& eb, PathSegment b, double tolerance,
                            double angle);
    Decision& Record(JoinWhy why, int line, double angle) {
        Decision d;
        d.why = why;
        d.line = line;
        d.at = out_.elements.back().end;
        d.angle = angle;
        out_.decisions.push_back(d);
        return out_.decisions.back();
    }

    const Program& program_;
    const PrepareConfig& config_;
    Prepared& out_;
};

// The join from the last element out (ea's, possibly trimmed) into eb, with the actions
// [actionsFrom, actionsEnd) done between them.
void JoinDecider::Add(const Element& ea, const Element& eb, size_t actionsFrom,
                      size_t actionsEnd) {
    PathSegment b = eb.seg;
    PathSegment& a = out_.elements.back();
    const double turn = TurnAngle(EndTangent(a), StartTangent(b));
    const double angle = Degrees(turn);
    auto stop = [&](JoinWhy why, int line) {
        Record(why, line, angle);
        b.stopBefore = true;
        out_.elements.push_back(b);
    };

    if (actionsFrom < actionsEnd) {
        const auto& actions = program_.actions;
        std::string what;
        for (size_t i = actionsFrom; i < actionsEnd; ++i)
            what += (what.empty() ? "" : ", ") + ActionReason(actions[i]);
        b.actionsFrom = actionsFrom;
        b.actionsEnd = actionsEnd;
        stop(JoinWhy::Actions, actions[actionsFrom].line);
        out_.decisions.back().count = actionsEnd - actionsFrom;
        out_.decisions.back().what = std::move(what);
        return;
    }
    if (ea.endsMove && ea.exactStop)
        return stop(config_.exactStop ? JoinWhy::ExactStopAll : JoinWhy::ExactStop, a.line);
    if (angle > kReversalDeg) return stop(JoinWhy::Reversal, a.line);
    if (turn <= kTangentTurn) {
        out_.elements.push_back(b);
        return;
    }

    // Passed by the generator at its join speed, or rounded by a blend whose arc is faster.
    const double wanted = std::min(a.feed, b.feed);
    const double sharp = config_.joinSpeed(EndTangent(a), StartTangent(b), a.length, b.length);
    if (sharp >= wanted) {
        out_.elements.push_back(b);
        return;
    }
    const double blendTol = std::max(0.0, ea.tolerance - out_.chordTolerance);
    if (auto blend = PlanBlend(a, b, ea, eb, blendTol)) {
        const double round = std::min(wanted, config_.arcSpeed(blend->radius, blend->arc.normal));
        if (round > sharp) {
            Decision& d = Record(JoinWhy::Blended, a.line, angle);
            d.radius = blend->radius;
            d.asked = wanted;
            d.given = round;
            if (blend->deviation > out_.maxDeviation) {
                out_.maxDeviation = blend->deviation;
                out_.maxDeviationLine = a.line;
            }
            Trimmed(a, blend->in);
            out_.elements.push_back(blend->arc);
            Trimmed(b, blend->out);
            out_.elements.push_back(b);
            return;
        }
    }
    if (!(sharp > 0.0) && blendTol > 0.0 && (a.type == MoveType::Arc || b.type == MoveType::Arc) &&
        BlendThroughChords(ea, eb, b, blendTol, angle))
        return;
    if (!(sharp > 0.0)) return stop(JoinWhy::Sharp, a.line);
    Decision& d = Record(JoinWhy::Slowed, a.line, angle);
    d.asked = wanted;
    d.given = sharp;
    out_.elements.push_back(b);
}

// The corner between an arc and a side out of its plane (or a helix), blended between the
// chords of the arcs' ends: a quarter of the tolerance for the chords' sag, the rest for the
// blend. False (nothing changed) when no blend fits or it is no faster than a stop.
bool JoinDecider::BlendThroughChords(const Element& ea, const Element& eb, PathSegment b,
                                     double tolerance, double angle) {
    PathSegment a = out_.elements.back();
    const double sag = 0.25 * tolerance;
    std::optional<PathSegment> chordIn, chordOut;
    if (a.type == MoveType::Arc && !(chordIn = SplitChord(a, true, sag))) return false;
    if (b.type == MoveType::Arc && !(chordOut = SplitChord(b, false, sag))) return false;
    const PathSegment& in = chordIn ? *chordIn : a;
    const PathSegment& out = chordOut ? *chordOut : b;
    Element sideIn = ea, sideOut = eb;
    sideIn.helix = sideOut.helix = false;
    if (chordIn) sideIn.fullLength = 2.0 * in.length;  // the whole chord may go
    if (chordOut) sideOut.fullLength = 2.0 * out.length;
    const auto blend = PlanBlend(in, out, sideIn, sideOut, tolerance - sag);
    if (!blend) return false;
    const double wanted = std::min(a.feed, b.feed);
    const double round = std::min(wanted, config_.arcSpeed(blend->radius, blend->arc.normal));
    if (!(round > 0.0)) return false;
    Decision& d = Record(JoinWhy::Blended, a.line, angle);
    d.radius = blend->radius;
    d.asked = wanted;
    d.given = round;
    if (blend->deviation + sag > out_.maxDeviation) {
        out_.maxDeviation = blend->deviation + sag;
        out_.maxDeviationLine = a.line;
    }
    out_.elements.back() = a;
    PathSegment trimmedIn = in;
    Trimmed(trimmedIn, blend->in);
    if (chordIn)
        out_.elements.push_back(trimmedIn);
    else
        out_.elements.back() = trimmedIn;
    out_.elements.push_back(blend->arc);
    PathSegment trimmedOut = out;
    Trimmed(trimmedOut, blend->out);
    out_.elements.push_back(trimmedOut);
    if (chordOut) out_.elements.push_back(b);
    return true;
}

}  // namespace

double ChordTolerance(const PrepareConfig& config) {
    const double half = std::isfinite(config.tolerance) ? config.tolerance / 2.0 : 0.0;
    return std::max(half, kLeastChord);
}

bool IsStop(JoinWhy why) {
    switch (why) {
        case JoinWhy::Reversal:
        case JoinWhy::ExactStop:
        case JoinWhy::ExactStopAll:
        case JoinWhy::Actions:
        case JoinWhy::Sharp: return true;
        case JoinWhy::Blended:
        case JoinWhy::Slowed:
        case JoinWhy::Merged: return false;
    }
    return false;
}

bool IsNeededStop(JoinWhy why) { return IsStop(why) && why != JoinWhy::Sharp; }

std::string DecisionKindText(JoinWhy why) {
    switch (why) {
        case JoinWhy::Reversal: return "reversal";
        case JoinWhy::ExactStop: return "exact stop (G61)";
        case JoinWhy::ExactStopAll: return "exact stop";
        case JoinWhy::Actions: return "actions at rest";
        case JoinWhy::Sharp: return "corner too sharp to pass";
        case JoinWhy::Blended: return "corner blended";
        case JoinWhy::Slowed: return "corner slowed";
        case JoinWhy::Merged: return "lines merged";
    }
    return "join";
}

std::string DecisionText(const Decision& d) {
    const std::string degrees = Fixed(d.angle, 1) + " degrees";
    switch (d.why) {
        case JoinWhy::Reversal: return "reversal of " + degrees;
        case JoinWhy::ExactStop: return "exact stop (G61)";
        case JoinWhy::ExactStopAll: return "exact stop";
        case JoinWhy::Actions: return d.what;
        case JoinWhy::Sharp: return "corner of " + degrees + " too sharp to pass, no room to blend";
        case JoinWhy::Blended:
            return "corner of " + degrees + " blended at radius " + Fixed(d.radius, 3) + " mm";
        case JoinWhy::Slowed:
            return "corner of " + Fixed(d.angle, 2) + " degrees passed at " + PerMin(d.given) +
                   " mm/min";
        case JoinWhy::Merged:
            return std::to_string(d.count) + " lines merged into one, within " +
                   Fixed(d.deviation, 4) + " mm";
    }
    return "join";
}

Prepared PreparePath(const Program& program, const PrepareConfig& config) {
    Prepared out;
    if (auto bad = CheckConfig(config)) {
        out.error = bad;
        return out;
    }
    out.chordTolerance = ChordTolerance(config);

    std::vector<Element> el;
    std::vector<size_t> firstOfMove;
    if (!Builder(program, config, out).Build(el, firstOfMove)) {
        out.elements.clear();
        return out;
    }

    // Actions by the element they come before.
    const auto& actions = program.actions;
    std::vector<size_t> actionsAt(el.size() + 1, actions.size());
    std::vector<size_t> actionsEnd(el.size() + 1, actions.size());
    {
        size_t a = 0;
        for (size_t m = 0; m <= program.moves.size(); ++m) {
            const size_t e = firstOfMove[m];
            const size_t first = a;
            while (a < actions.size() && (m == program.moves.size() || actions[a].beforeMove <= m))
                ++a;
            if (m < program.moves.size()) {
                if (first < a) {
                    actionsAt[e] = first;
                    actionsEnd[e] = a;
                }
            } else {
                for (size_t i = first; i < a; ++i) out.actionsAfter.push_back(i);
            }
        }
    }
    if (el.empty()) return out;

    out.elements.reserve(el.size() + el.size() / 2);
    PathSegment first = el[0].seg;
    if (actionsAt[0] < actionsEnd[0]) {
        first.actionsFrom = actionsAt[0];
        first.actionsEnd = actionsEnd[0];
    }
    out.elements.push_back(first);
    JoinDecider joins(program, config, out);
    for (size_t j = 0; j + 1 < el.size(); ++j) {
        const bool acts = actionsAt[j + 1] < actionsEnd[j + 1];
        joins.Add(el[j], el[j + 1], acts ? actionsAt[j + 1] : 0, acts ? actionsEnd[j + 1] : 0);
    }
    return out;
}

}  // namespace vexo::tool
