// Path preparation: moves become elements as they come (lines, arcs and helices; lines
// within a merge tolerance run as one), and each element's join with the one before is
// decided as soon as it is known: a stop where the file needs one, a blend where the tangent
// arc beats the sharp corner's speed, else left to the generator. See prepare.h.
#include "toolpath/prepare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>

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
// Most lines merged into one (G64 Q), so that merging stays linear in the file's length.
constexpr size_t kMaxMerged = 64;
// The chord tolerance when the path tolerance leaves none, mm.
constexpr double kLeastChord = 1e-4;
// Moves shorter than this share of the chord tolerance fold into the next move: far below
// what the drives draw, they only turn one corner into two with no room between.
constexpr double kFoldShare = 0.1;
// A move folded into an arc may turn its sweep by at most this, radians.
constexpr double kFoldSweep = 1e-3;
// Actions told in words at one stop; beyond them only counted, so that a stop's text stays
// short whatever the file repeats.
constexpr size_t kMaxWordedActions = 16;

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
    if (a.io) return IoWordText(*a.io);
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
    else if (!nonNegative(c.rapidFeed) || !nonNegative(c.axisRapid[0]) ||
             !nonNegative(c.axisRapid[1]) || !nonNegative(c.axisRapid[2]))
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


// The feed a move asks before the override: its F, else the default feed.
double AskedFeed(const Move& m, double defaultFeed) {
    return std::isfinite(m.feed) && m.feed > 0.0 ? m.feed : defaultFeed;
}

// CheckMove without the configuration's own check.
std::optional<GcodeError> CheckOneMove(const Move& m, const PrepareConfig& config,
                                       const FeedSurvey& survey) {
    const bool arc = m.type == MoveType::Arc;
    if (!InRange(m.start) || !InRange(m.end) || !std::isfinite(m.feed) ||
        (arc && (!InRange(m.center) || !InRange(m.normal))))
        return GcodeError{m.line, "move with a coordinate that is not a number or beyond a kilometre",
                          1};
    if (arc && (Norm(m.normal) < 1e-9 || Distance(m.start, m.center) < 1e-9))
        return GcodeError{m.line, "arc without a plane or a radius", 1};
    if (!m.rapid && !(AskedFeed(m, config.defaultFeed) > 0.0))
        return GcodeError{m.line, "move without a feedrate", 1};
    if (m.rapid && !(survey.RapidFeedOf(m) > 0.0))
        return GcodeError{m.line, "rapid move without a rate: give a rapid feed or an F word", 1};
    if (arc) {
        const Point3 n = Unit(m.normal);
        const double rs = Distance(m.start, m.center);
        const double re = Distance(m.end - n * Dot(m.end - m.start, n), m.center);
        if (std::fabs(rs - re) > 2.0 * std::max(kArcSlack, kArcSlackRelative * std::max(rs, re)))
            return GcodeError{m.line, "arc whose end is not on its circle", 1};
    }
    return std::nullopt;
}

// The actions done at rest before an element: program.actions[from .. end).
struct Attached {
    size_t from = 0, end = 0;
    int line = 0;  // of the first of them
    bool Any() const { return from < end; }
};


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
    arc.rapid = a.rapid && b.rapid;
    arc.frame = a.frame;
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
        case JoinWhy::Merged:
        case JoinWhy::Folded: return false;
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
        case JoinWhy::Folded: return "moves folded";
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
        case JoinWhy::Folded:
            return std::to_string(d.count) + (d.count == 1 ? " move" : " moves") +
                   " of " + Fixed(d.deviation, 5) + " mm folded into the next";
    }
    return "join";
}


FeedSurvey::FeedSurvey(const PrepareConfig& config)
    : scale_(config.feedOverride / 100.0),
      defaultFeed_(config.defaultFeed),
      maxFeed_(config.maxFeed),
      rapidFeed_(config.rapidFeed),
      axisRapid_(config.axisRapid) {}

namespace {

// The rate of a move within per-axis rates (0: no rate), mm/s; 0 when no axis it moves has
// one. A line runs at the lowest of rate / |u| over the axes it moves (u its direction);
// an arc's direction turns, so it takes the lowest rate of the axes it moves.
double AxisRateOf(const Move& m, const std::array<double, 3>& rates) {
    double part[3];
    if (m.type == MoveType::Line) {
        const Point3 u = Unit(m.end - m.start);
        part[0] = std::fabs(u.x), part[1] = std::fabs(u.y), part[2] = std::fabs(u.z);
    } else {
        const Point3 n = Unit(m.normal);
        const Point3 climb = m.end - m.start;
        part[0] = 1.0 - n.x * n.x + std::fabs(climb.x * n.x);
        part[1] = 1.0 - n.y * n.y + std::fabs(climb.y * n.y);
        part[2] = 1.0 - n.z * n.z + std::fabs(climb.z * n.z);
        for (double& p : part) p = p > 1e-12 ? 1.0 : 0.0;
    }
    double rate = 0.0;
    for (size_t i = 0; i < 3; ++i) {
        if (!(rates[i] > 0.0) || !(part[i] > 1e-12)) continue;
        const double allowed = rates[i] / part[i];
        rate = rate > 0.0 ? std::min(rate, allowed) : allowed;
    }
    return rate;
}

}  // namespace

double FeedSurvey::RapidFeedOf(const Move& m) const {
    const double rate = AxisRateOf(m, axisRapid_);
    if (!(rate > 0.0)) return RapidFeed();
    return rapidFeed_ > 0.0 ? std::min(rate, rapidFeed_) : rate;
}

void FeedSurvey::Add(const Move& m) {
    if (m.rapid && AxisRateOf(m, axisRapid_) > 0.0) {
        // A rate of its own, known now: counted against the axes' limit as a feed is.
        const double feed = RapidFeedOf(m);
        if (maxFeed_ > 0.0 && feed > maxFeed_) {
            if (overCount_++ == 0) {
                overFirst_ = moves_;
                overLine_ = m.line;
            }
            overAsked_ = std::max(overAsked_, feed);
        }
    } else if (m.rapid) {
        if (rapids_++ == 0) {
            firstRapid_ = moves_;
            rapidLine_ = m.line;
        }
    } else {
        const double feed = AskedFeed(m, defaultFeed_) * scale_;
        fastest_ = std::max(fastest_, feed);
        if (maxFeed_ > 0.0 && feed > maxFeed_) {
            if (overCount_++ == 0) {
                overFirst_ = moves_;
                overLine_ = m.line;
            }
            overAsked_ = std::max(overAsked_, feed);
        }
    }
    ++moves_;
}

double FeedSurvey::RapidFeed() const {
    const double rapid = rapidFeed_ > 0.0 ? rapidFeed_ : fastest_;
    return rapid > 0.0 ? rapid : maxFeed_;
}

bool FeedSurvey::RapidsKnown() const {
    return rapidFeed_ > 0.0 ||
           std::all_of(axisRapid_.begin(), axisRapid_.end(), [](double r) { return r > 0.0; });
}

double FeedSurvey::FeedOf(const Move& m) const {
    const double feed = m.rapid ? RapidFeedOf(m) : AskedFeed(m, defaultFeed_) * scale_;
    return maxFeed_ > 0.0 && feed > maxFeed_ ? maxFeed_ : feed;
}

std::string FeedSurvey::Warning() const {
    size_t count = overCount_, first = overFirst_;
    int line = overLine_;
    double asked = overAsked_;
    const double rapid = RapidFeed();
    if (rapids_ > 0 && maxFeed_ > 0.0 && rapid > maxFeed_) {
        if (count == 0 || firstRapid_ < first) line = rapidLine_;
        count += rapids_;
        asked = std::max(asked, rapid);
    }
    if (count == 0) return {};
    return "feed of " + PerMin(asked) + " mm/min (line " + std::to_string(line) + ", " +
           std::to_string(count) + (count == 1 ? " move" : " moves") +
           ") above what the axes can take: run at " + PerMin(maxFeed_) + " mm/min";
}

std::optional<GcodeError> CheckMove(const Move& move, const PrepareConfig& config,
                                    const FeedSurvey& survey) {
    if (auto bad = CheckConfig(config)) return bad;
    return CheckOneMove(move, config, survey);
}

std::optional<GcodeError> CheckPrepareConfig(const PrepareConfig& config) {
    return CheckConfig(config);
}

std::optional<GcodeError> CheckMoveAlone(const Move& move, const PrepareConfig& config,
                                         const FeedSurvey& survey) {
    return CheckOneMove(move, config, survey);
}

// The preparer's state. Moves become elements (lines of a G64 Q merge collected first), and
// each element's join with the one before is decided as it comes: the element before is
// then final and goes out, the new one is held until its own end join is decided.
struct PathPreparer::State {
    State(const PrepareConfig& c, const FeedSurvey& s)
        : config(c),
          survey(s),
          chordTolerance(vexo::tool::ChordTolerance(c)),
          foldLength(kFoldShare * chordTolerance) {
        if (auto bad = CheckConfig(config)) error = bad;
        group.ends.reserve(kMaxMerged);
    }

    void AddMove(const Move& m);
    void AddAction(const Action& a);
    void AddMessage(const GcodeMessage& m);
    void Finish();

    // Elements.
    Element Base(const Move& m, size_t index, double feed) const;
    Element ArcElement(const Move& m, size_t index, double feed);
    bool Joinable() const;
    bool Extends(const Move& next, double feed);
    void StartGroup(const Move& m, size_t index, double feed, const Attached& attached);
    void CloseGroup();
    void AddElement(const Element& e, const Attached& attached, const Decision* own);
    void Take(const Move& m, size_t index, const Attached& attached);

    // Moves below the fold length.
    bool Foldable(const Move& m) const;
    bool FoldInto(Move& m);
    void FlushFold();

    // Joins.
    void Join(const Element& eb, const Attached& attached);
    bool BlendThroughChords(const Element& eb, PathSegment b, double tolerance, double angle);
    Decision Made(JoinWhy why, int line, double angle) const {
        Decision d;
        d.why = why;
        d.line = line;
        d.at = pending.end;
        d.angle = angle;
        return d;
    }
    // The join decided (`d` null: nothing to tell): what is before it goes out, b is held.
// Messages come out before the first element of a move after them (after a blend arc,
// which belongs to the move before), so that they are shown as the axes reach that move.
    void Pass(const Decision* d, const PathSegment& b, const Element& eb);
    void Hold(const PathSegment& b, const Element& eb);

    // Output.
    // A slot of the ready queue: slots are reused, not rebuilt, so that the steady state
    // allocates nothing.
    PreparedItem& Emit(PreparedItem::Kind kind) {
        if (writeAt == ready.size()) ready.emplace_back();
        PreparedItem& item = ready[writeAt++];
        item.kind = kind;
        item.index = 0;
        return item;
    }
    void EmitElement(const PathSegment& s) { Emit(PreparedItem::Kind::Element).element = s; }
    void EmitDecision(const Decision& d) { Emit(PreparedItem::Kind::Decision).decision = d; }
    void ReleasePending();
    void FlushHeld(size_t beforeMove);
    void Deviation(double d, int line) {
        if (d > maxDeviation) {
            maxDeviation = d;
            maxDeviationLine = line;
        }
    }
    void Fail(GcodeError e) {
        error = std::move(e);
        readAt = writeAt = 0;
        held.clear();
        heldAt = 0;
    }

    const PrepareConfig config;
    const FeedSurvey survey;
    const double chordTolerance;
    std::optional<GcodeError> error;
    double maxDeviation = 0.0;
    int maxDeviationLine = 0;
    bool finished = false;

    // What was added so far.
    size_t moves = 0, actions = 0, messages = 0;
    Point3 lastEnd;

    // The gap after the last move: open once everything before it is out, so that what is
    // added now goes out at once. Its actions, and the first of them in words.
    bool gapOpen = true;
    Attached gap;
    std::string words;

    // Lines of a G64 Q merge in progress: the first, the ends of all, the last's settings.
    struct Group {
        bool open = false;
        Move first;
        size_t firstIndex = 0;
        double feed = 0.0;
        CornerSettings lastCorner;
        bool lastRapid = false;
        std::vector<Point3> ends;
        double deviation = 0.0;
        Attached attached;
    } group;

    // Moves below the fold length waiting for the move they fold into: the first (its start
    // is the folded move's), the last (its end), how many, their actions before them, and
    // the farthest programmed end from the first start. Decisions of folds made, told with
    // the next element.
    struct Fold {
        bool open = false;
        Move first, last;
        size_t firstIndex = 0, lastIndex = 0, count = 0;
        Attached attached;
        double shift = 0.0;
    } fold;
    const double foldLength;
    std::vector<Decision> foldsTold;

    // The last element, whose end join is still open (out already when actions follow it).
    bool hasPending = false, pendingOut = false;
    PathSegment pending;
    Element pendingElement;

    // Items ready, and messages held until the elements before them are out.
    std::vector<PreparedItem> ready;
    size_t readAt = 0, writeAt = 0;
    struct Held {
        GcodeMessage message;
        size_t index = 0;
    };
    std::vector<Held> held;
    size_t heldAt = 0;
};

void PathPreparer::State::AddMove(const Move& m) {
    if (error || finished) return;
    const size_t index = moves++;
    if (auto bad = CheckOneMove(m, config, survey)) return Fail(std::move(*bad));
    if (index > 0 && Distance(lastEnd, m.start) > kJoinGap)
        return Fail({m.line, "move does not start where the previous one ended", 1});
    lastEnd = m.end;
    gapOpen = false;
    Attached attached = gap;
    gap = Attached{};
    Move move = m;
    if (fold.open) {
        if (!attached.Any() && FoldInto(move)) {
            attached = fold.attached;
        } else {
            FlushFold();
        }
    }
    if (Foldable(move)) {
        if (!fold.open) {
            fold.open = true;
            fold.first = move;
            fold.firstIndex = index;
            fold.count = 0;
            fold.shift = 0.0;
            fold.attached = attached;
        }
        fold.last = move;
        fold.lastIndex = index;
        ++fold.count;
        fold.shift = std::max(fold.shift, Distance(fold.first.start, move.end));
        return;
    }
    if (fold.open) {
        // The folded moves end here: the move taking them starts where they started.
        Decision d;
        d.why = JoinWhy::Folded;
        d.line = fold.first.line;
        d.at = fold.first.start;
        d.count = fold.count;
        d.deviation = fold.shift;
        Deviation(fold.shift, fold.first.line);
        foldsTold.push_back(d);
        fold.open = false;
    }
    Take(move, index, attached);
}

// A move of the path, its join gap and folds seen to: an element, or a line of a merge.
void PathPreparer::State::Take(const Move& m, size_t index, const Attached& attached) {
    const double feed = survey.FeedOf(m);
    if (group.open && !(!attached.Any() && Extends(m, feed))) CloseGroup();
    if (group.open) {
        group.ends.push_back(m.end);
        group.lastCorner = m.corner;
        group.lastRapid = m.rapid;
        if (!Joinable()) CloseGroup();
        return;
    }
    if (m.type == MoveType::Arc) return AddElement(ArcElement(m, index, feed), attached, nullptr);
    StartGroup(m, index, feed, attached);
    if (!Joinable()) CloseGroup();
}

// A move (from the start of the moves folded so far) short enough to fold into the next,
// and whose end need not be passed exactly (no exact stop there).
bool PathPreparer::State::Foldable(const Move& m) const {
    if (config.exactStop || m.corner.mode == CornerMode::ExactStop) return false;
    const double length = m.type == MoveType::Line
                              ? Distance(m.start, m.end)
                              : MakeArcShape(m.start, m.end, m.center, m.normal).Length();
    return length < foldLength;
}

// The move made to start where the folded moves started; false when it cannot (an arc whose
// plane, sweep or circle the shift would change).
bool PathPreparer::State::FoldInto(Move& m) {
    const Point3 from = fold.first.start;
    if (m.type == MoveType::Line) {
        m.start = from;
        return true;
    }
    const ArcShape before = MakeArcShape(m.start, m.end, m.center, m.normal);
    const Point3 n = Unit(m.normal);
    if (std::fabs(Dot(from - m.start, n)) > kHelixClimb ||
        !(before.radius > 10.0 * foldLength))
        return false;
    Move shifted = m;
    shifted.start = from;
    shifted.center = Centered(shifted);
    const ArcShape after =
        MakeArcShape(shifted.start, shifted.end, shifted.center, shifted.normal);
    if (!(std::fabs(after.sweep - before.sweep) < kFoldSweep)) return false;
    fold.shift = std::max(fold.shift, Distance(shifted.center, m.center));
    m = shifted;
    return true;
}

// The folded moves with no move to take them (actions or the program's end follow): one
// element of their own, ending on the last one's end.
void PathPreparer::State::FlushFold() {
    if (!fold.open) return;
    fold.open = false;
    Move m = fold.count == 1 ? fold.first : fold.last;
    if (fold.count > 1) {
        m.type = MoveType::Line;
        m.start = fold.first.start;
    }
    // Nothing to move (folded back onto its start): the actions after it are done here.
    if (Distance(m.start, m.end) <= kLeastLeft && m.type == MoveType::Line) return;
    Take(m, fold.lastIndex, fold.attached);
}

void PathPreparer::State::AddAction(const Action& a) {
    if (error || finished) return;
    const size_t index = actions++;
    if (!gapOpen) {
        // The join after the last element is a stop: it is final and goes out, with all
        // that came after it.
        FlushFold();
        CloseGroup();
        ReleasePending();
        FlushHeld(SIZE_MAX);
        gapOpen = true;
    }
    if (!gap.Any()) {
        gap.from = index;
        gap.line = a.line;
        words.clear();
    }
    gap.end = index + 1;
    if (gap.end - gap.from <= kMaxWordedActions)
        words += (words.empty() ? "" : ", ") + ActionReason(a);
    PreparedItem& item = Emit(PreparedItem::Kind::Action);
    item.action = a;
    item.action.beforeMove = moves;
    item.index = index;
}

void PathPreparer::State::AddMessage(const GcodeMessage& m) {
    if (error || finished) return;
    const size_t index = messages++;
    if (gapOpen) {
        PreparedItem& item = Emit(PreparedItem::Kind::Message);
        item.message = m;
        item.message.beforeMove = moves;
        item.index = index;
        return;
    }
    Held& h = held.emplace_back();
    h.message = m;
    h.message.beforeMove = moves;
    h.index = index;
}

void PathPreparer::State::Finish() {
    if (error || finished) return;
    FlushFold();
    CloseGroup();
    ReleasePending();
    FlushHeld(SIZE_MAX);
    finished = true;
}

Element PathPreparer::State::Base(const Move& m, size_t index, double feed) const {
    Element e;
    e.seg.type = MoveType::Line;
    e.seg.start = m.start;
    e.seg.end = m.end;
    e.seg.feed = feed;
    e.seg.line = m.line;
    e.seg.move = index;
    e.seg.rapid = m.rapid;
    e.seg.frame = m.frame;
    e.tolerance = m.corner.tolerance >= 0.0 && std::isfinite(m.corner.tolerance)
                      ? m.corner.tolerance
                      : config.tolerance;
    e.exactStop = config.exactStop || m.corner.mode == CornerMode::ExactStop;
    e.endsMove = true;
    return e;
}

// Arcs of any sweep and helices are the generator's own elements, with the centre where the
// start and the end are equally far from it (CheckMove took the arc).
Element PathPreparer::State::ArcElement(const Move& m, size_t index, double feed) {
    const Point3 n = Unit(m.normal);
    const double rs = Distance(m.start, m.center);
    const double re = Distance(m.end - n * Dot(m.end - m.start, n), m.center);
    Point3 center = m.center;
    if (std::fabs(rs - re) > kGeneratorArcSlack * std::min(rs, re)) {
        center = Centered(m);
        Deviation(Distance(center, m.center), m.line);
    }
    const ArcShape a = MakeArcShape(m.start, m.end, center, m.normal);
    Element e = Base(m, index, feed);
    e.seg.type = MoveType::Arc;
    e.seg.center = a.center;
    e.seg.normal = a.normal;
    e.seg.length = e.fullLength = a.Length();
    e.helix = std::fabs(a.climb) > kHelixClimb;
    return e;
}

// Whether the merge in progress may take another line: room left, and the join at its end
// in blend mode with a merge tolerance (G64 Q).
bool PathPreparer::State::Joinable() const {
    const double q = group.lastCorner.mergeTolerance;
    return group.ends.size() < kMaxMerged && q > 0.0 && std::isfinite(q) &&
           group.lastCorner.mode == CornerMode::Blend && !config.exactStop;
}

// Whether `next` extends the merge in progress: a line of the same kind and feed, with every
// corner point within the merge tolerance of the line from the first start to its end.
bool PathPreparer::State::Extends(const Move& next, double feed) {
    if (!Joinable() || next.type != MoveType::Line || next.rapid != group.lastRapid ||
        feed != group.feed)
        return false;
    const double q = group.lastCorner.mergeTolerance;
    const Point3 a = group.first.start, b = next.end;
    const Point3 d = b - a;
    const double length = Norm(d);
    if (!(length > 0.0)) return false;
    double worst = 0.0, along = 0.0;
    for (const Point3& p : group.ends) {
        const double t = Dot(p - a, d) / (length * length);
        // Corner points in order along the line, strictly inside it.
        if (!(t > along && t < 1.0)) return false;
        along = t;
        worst = std::max(worst, Distance(p, a + d * t));
        if (!(worst <= q)) return false;
    }
    group.deviation = worst;
    return true;
}

void PathPreparer::State::StartGroup(const Move& m, size_t index, double feed,
                                     const Attached& attached) {
    group.open = true;
    group.first = m;
    group.firstIndex = index;
    group.feed = feed;
    group.lastCorner = m.corner;
    group.lastRapid = m.rapid;
    group.ends.clear();
    group.ends.push_back(m.end);
    group.deviation = 0.0;
    group.attached = attached;
}

// The lines of the merge in progress become one element.
void PathPreparer::State::CloseGroup() {
    if (!group.open) return;
    group.open = false;
    const Move& m = group.first;
    Element e = Base(m, group.firstIndex, group.feed);
    e.seg.end = group.ends.back();
    Move last;
    last.corner = group.lastCorner;
    const Element atEnd = Base(last, 0, 0.0);
    e.tolerance = atEnd.tolerance;
    e.exactStop = atEnd.exactStop;
    e.seg.length = e.fullLength = Distance(e.seg.start, e.seg.end);
    if (group.ends.size() == 1) return AddElement(e, group.attached, nullptr);
    Deviation(group.deviation, m.line);
    Decision d;
    d.why = JoinWhy::Merged;
    d.line = m.line;
    d.at = m.start;
    d.count = group.ends.size();
    d.deviation = group.deviation;
    AddElement(e, group.attached, &d);
}

// A new element: its join with the one before decided, then what it tells of itself.
void PathPreparer::State::AddElement(const Element& e, const Attached& attached,
                                     const Decision* own) {
    if (hasPending) {
        Join(e, attached);
    } else {
        PathSegment first = e.seg;
        first.actionsFrom = attached.from;
        first.actionsEnd = attached.end;
        Hold(first, e);
    }
    if (own) EmitDecision(*own);
    for (const Decision& d : foldsTold) EmitDecision(d);
    foldsTold.clear();
}

void PathPreparer::State::Hold(const PathSegment& b, const Element& eb) {
    pending = b;
    pendingElement = eb;
    hasPending = true;
    pendingOut = false;
}

void PathPreparer::State::ReleasePending() {
    if (!hasPending || pendingOut) return;
    EmitElement(pending);
    pendingOut = true;
}

void PathPreparer::State::FlushHeld(size_t beforeMove) {
    for (; heldAt < held.size() && held[heldAt].message.beforeMove <= beforeMove; ++heldAt) {
        PreparedItem& item = Emit(PreparedItem::Kind::Message);
        item.message = std::move(held[heldAt].message);
        item.index = held[heldAt].index;
    }
    if (heldAt == held.size()) {
        held.clear();
        heldAt = 0;
    }
}

void PathPreparer::State::Pass(const Decision* d, const PathSegment& b, const Element& eb) {
    ReleasePending();
    FlushHeld(b.move);
    if (d) EmitDecision(*d);
    Hold(b, eb);
}

// The join from the held element (possibly trimmed at its start) into eb, with the actions
// `attached` done between them.
void PathPreparer::State::Join(const Element& eb, const Attached& attached) {
    PathSegment b = eb.seg;
    PathSegment& a = pending;
    const Element& ea = pendingElement;
    const double turn = TurnAngle(EndTangent(a), StartTangent(b));
    const double angle = Degrees(turn);
    auto stop = [&](Decision d) {
        b.stopBefore = true;
        Pass(&d, b, eb);
    };

    if (attached.Any()) {
        b.actionsFrom = attached.from;
        b.actionsEnd = attached.end;
        Decision d = Made(JoinWhy::Actions, attached.line, angle);
        d.count = attached.end - attached.from;
        d.what = words;
        if (d.count > kMaxWordedActions)
            d.what += ", and " + std::to_string(d.count - kMaxWordedActions) + " more";
        return stop(std::move(d));
    }
    if (ea.endsMove && ea.exactStop)
        return stop(Made(config.exactStop ? JoinWhy::ExactStopAll : JoinWhy::ExactStop, a.line,
                         angle));
    if (angle > kReversalDeg) return stop(Made(JoinWhy::Reversal, a.line, angle));
    if (turn <= kTangentTurn) return Pass(nullptr, b, eb);

    // Passed by the generator at its join speed, or rounded by a blend whose arc is faster.
    const double wanted = std::min(a.feed, b.feed);
    const double sharp = config.joinSpeed(EndTangent(a), StartTangent(b), a.length, b.length);
    if (sharp >= wanted) return Pass(nullptr, b, eb);
    const double blendTol = std::max(0.0, ea.tolerance - chordTolerance);
    if (auto blend = PlanBlend(a, b, ea, eb, blendTol)) {
        const double round = std::min(wanted, config.arcSpeed(blend->radius, blend->arc.normal));
        if (round > sharp) {
            Decision d = Made(JoinWhy::Blended, a.line, angle);
            d.radius = blend->radius;
            d.asked = wanted;
            d.given = round;
            Deviation(blend->deviation, a.line);
            Trimmed(a, blend->in);
            Trimmed(b, blend->out);
            ReleasePending();
            EmitDecision(d);
            EmitElement(blend->arc);
            FlushHeld(b.move);
            return Hold(b, eb);
        }
    }
    if (!(sharp > 0.0) && blendTol > 0.0 && (a.type == MoveType::Arc || b.type == MoveType::Arc) &&
        BlendThroughChords(eb, b, blendTol, angle))
        return;
    if (!(sharp > 0.0)) return stop(Made(JoinWhy::Sharp, a.line, angle));
    Decision d = Made(JoinWhy::Slowed, a.line, angle);
    d.asked = wanted;
    d.given = sharp;
    Pass(&d, b, eb);
}

// The corner between an arc and a side out of its plane (or a helix), blended between the
// chords of the arcs' ends: a quarter of the tolerance for the chords' sag, the rest for the
// blend. False (nothing changed) when no blend fits or it is no faster than a stop.
bool PathPreparer::State::BlendThroughChords(const Element& eb, PathSegment b, double tolerance,
                                             double angle) {
    const Element& ea = pendingElement;
    PathSegment a = pending;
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
    const double round = std::min(wanted, config.arcSpeed(blend->radius, blend->arc.normal));
    if (!(round > 0.0)) return false;
    Decision d = Made(JoinWhy::Blended, a.line, angle);
    d.radius = blend->radius;
    d.asked = wanted;
    d.given = round;
    Deviation(blend->deviation + sag, a.line);
    PathSegment trimmedIn = in;
    Trimmed(trimmedIn, blend->in);
    pending = chordIn ? a : trimmedIn;
    ReleasePending();
    if (chordIn) EmitElement(trimmedIn);
    EmitDecision(d);
    EmitElement(blend->arc);
    FlushHeld(b.move);
    PathSegment trimmedOut = out;
    Trimmed(trimmedOut, blend->out);
    if (!chordOut) return Hold(trimmedOut, eb), true;
    EmitElement(trimmedOut);
    Hold(b, eb);
    return true;
}

PathPreparer::PathPreparer(const PrepareConfig& config, const FeedSurvey& survey)
    : s_(std::make_unique<State>(config, survey)) {}
PathPreparer::~PathPreparer() = default;
PathPreparer::PathPreparer(PathPreparer&&) noexcept = default;
PathPreparer& PathPreparer::operator=(PathPreparer&&) noexcept = default;

void PathPreparer::Add(const Move& move) { s_->AddMove(move); }
void PathPreparer::Add(const Action& action) { s_->AddAction(action); }
void PathPreparer::Add(const GcodeMessage& message) { s_->AddMessage(message); }
void PathPreparer::Finish() { s_->Finish(); }

void HandOver(PreparedItem& from, PreparedItem& to) {
    to.kind = from.kind;
    to.index = from.index;
    switch (from.kind) {
        case PreparedItem::Kind::Element: to.element = from.element; break;
        case PreparedItem::Kind::Action: std::swap(to.action, from.action); break;
        case PreparedItem::Kind::Message: std::swap(to.message, from.message); break;
        case PreparedItem::Kind::Decision: std::swap(to.decision, from.decision); break;
    }
}

bool PathPreparer::Next(PreparedItem& out) {
    State& s = *s_;
    if (s.error || s.readAt >= s.writeAt) return false;
    HandOver(s.ready[s.readAt], out);
    if (++s.readAt == s.writeAt) s.readAt = s.writeAt = 0;
    return true;
}

const std::optional<GcodeError>& PathPreparer::Error() const { return s_->error; }
double PathPreparer::MaxDeviation() const { return s_->maxDeviation; }
int PathPreparer::MaxDeviationLine() const { return s_->maxDeviationLine; }
double PathPreparer::ChordTolerance() const { return s_->chordTolerance; }

std::vector<std::string> PathPreparer::Warnings() const {
    std::string w = s_->survey.Warning();
    if (w.empty()) return {};
    return {std::move(w)};
}

Prepared PreparePath(const Program& program, const PrepareConfig& config) {
    Prepared out;
    if (auto bad = CheckConfig(config)) {
        out.error = bad;
        return out;
    }
    out.chordTolerance = ChordTolerance(config);
    const auto& moves = program.moves;
    const auto& actions = program.actions;
    FeedSurvey survey(config);
    for (const Move& m : moves) survey.Add(m);
    for (const Move& m : moves)
        if (auto bad = CheckOneMove(m, config, survey)) {
            out.error = std::move(bad);
            return out;
        }

    PathPreparer preparer(config, survey);
    out.elements.reserve(moves.size() + moves.size() / 2);
    PreparedItem item;
    std::vector<size_t> actionsAfter;  // since the last element
    auto take = [&] {
        while (preparer.Next(item)) {
            switch (item.kind) {
                case PreparedItem::Kind::Element:
                    out.elements.push_back(item.element);
                    actionsAfter.clear();
                    break;
                case PreparedItem::Kind::Action: actionsAfter.push_back(item.index); break;
                case PreparedItem::Kind::Decision:
                    out.decisions.push_back(std::move(item.decision));
                    break;
                case PreparedItem::Kind::Message: break;
            }
        }
    };
    size_t a = 0;
    for (size_t i = 0; i < moves.size(); ++i) {
        for (; a < actions.size() && actions[a].beforeMove <= i; ++a) preparer.Add(actions[a]);
        preparer.Add(moves[i]);
        take();
    }
    for (; a < actions.size(); ++a) preparer.Add(actions[a]);
    preparer.Finish();
    take();
    if (preparer.Error()) {
        Prepared refused;
        refused.error = preparer.Error();
        return refused;
    }
    out.actionsAfter = std::move(actionsAfter);
    out.maxDeviation = preparer.MaxDeviation();
    out.maxDeviationLine = preparer.MaxDeviationLine();
    out.warnings = preparer.Warnings();
    return out;
}

}  // namespace vexo::tool
