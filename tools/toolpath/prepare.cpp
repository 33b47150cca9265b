// Path preparation: moves become elements the planner can take (lines, planar arcs, chords
// of helices and of arcs it cannot take), then every join between two elements is decided in
// path order: passed as a kink, blended, or made a stop, whichever costs the least time
// within the acceleration allowed. A run is the chain between two stops; within it segment
// feeds never fall, so a cap at a join also caps everything before it in its run.
#include "toolpath/prepare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <string>

#include "toolpath/blend.h"
#include "toolpath/corner_rules.h"
#include "toolpath/fixed_text.h"

namespace vexo::tool {

namespace {

// Shares of the acceleration: along the path for the planner's ramps, sideways for arcs,
// blends and kinks; 0.6^2 + 0.8^2 = 1, so the two together never exceed the whole.
constexpr double kAlongShare = 0.6;
constexpr double kSideShare = 0.8;
// Turns sharper than this are reversals: they stop, never blend.
constexpr double kReversalDeg = 150.0;
// Added to the tangent tolerance handed to the planner, for single-precision rounding.
constexpr double kPlannerMarginDeg = 0.05;
// An arc that climbs more than this along its normal is a helix, mm.
constexpr double kHelixClimb = 1e-6;
// Arcs sweeping less than this are taken by the planner for full circles, radians.
constexpr double kPlannerSmallestSweep = 0.002;
// A blend whose trims are shorter than this changes nothing worth a segment, mm.
constexpr double kShortestTrim = 1e-4;
// Moves whose ends are further apart than this do not join, mm.
constexpr double kJoinGap = 1e-6;
constexpr int kMaxChords = 5000;
// Most segments a program may become, so that a file of needlessly fine helices is refused
// instead of exhausting memory.
constexpr size_t kMaxElements = 8'000'000;
// Most lines merged into one (G64 Q), so that merging stays linear in the file's length.
constexpr size_t kMaxMerged = 64;
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string Fixed(double v, int digits) { return FormatFixed(v, digits); }
std::string PerMin(double mmPerSecond) { return Fixed(mmPerSecond * 60.0, 0); }
double Degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

// Coordinates within a kilometre: far beyond any machine, small enough that no length or
// product of lengths overflows.
bool InRange(const Point3& p) {
    constexpr double kFar = 1e6;
    return std::fabs(p.x) <= kFar && std::fabs(p.y) <= kFar && std::fabs(p.z) <= kFar;
}

// The settings derived once from the configuration.
struct Limits {
    double alongAccel = 0.0, alongDecel = 0.0;  // the planner's ramps, mm/s^2
    double side = 0.0;                          // sideways, mm/s^2
    double tick = 0.0;                          // seconds per path point
    double tangentRad = 0.0;                    // largest kink passed, radians
    float tanTolCos = 1.0f;                     // the planner's tangent test
    double minLength = 0.0;
};

// One piece of the path before its corners are decided: a line or an arc the planner takes.
struct Element {
    PathSegment seg;           // geometry; feed: asked, after the override, rapid rate and maximum
    double fullLength = 0.0;   // before any trim
    double ownCap = kInf;      // mm/s its own curvature allows
    double curveRadius = 0.0;  // radius of the arc or helix it follows, mm; 0 for lines
    bool endsMove = false;     // its end is the end of a programmed move
    double tolerance = 0.0;    // blend tolerance at its end, mm
    bool exactStop = false;    // G61 in force at its end
};

Point3 StartTangent(const PathSegment& s) {
    if (s.type == MoveType::Line) return Unit(s.end - s.start);
    return Unit(Cross(s.normal, s.start - s.center));
}
Point3 EndTangent(const PathSegment& s) {
    if (s.type == MoveType::Line) return Unit(s.end - s.start);
    return Unit(Cross(s.normal, s.end - s.center));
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
    if (!positive(c.accel))
        bad = "acceleration must be above 0";
    else if (!positive(c.decel))
        bad = "deceleration must be above 0";
    else if (!positive(c.tickRate))
        bad = "path point rate must be above 0";
    else if (!nonNegative(c.tangentToleranceDeg) || c.tangentToleranceDeg > 180.0)
        bad = "tangent tolerance must be 0 to 180 degrees";
    else if (!nonNegative(c.tolerance))
        bad = "blend tolerance must be 0 or more";
    else if (!nonNegative(c.rapidFeed))
        bad = "rapid feed must be 0 or more";
    else if (!nonNegative(c.maxFeed))
        bad = "largest feed must be 0 or more";
    else if (!positive(c.feedOverride))
        bad = "feed override must be above 0";
    else if (!nonNegative(c.defaultFeed))
        bad = "default feed must be 0 or more";
    else if (!nonNegative(c.minLength))
        bad = "shortest length must be 0 or more";
    if (!bad) return std::nullopt;
    return GcodeError{0, bad, 1};
}

// Builds the elements of the whole program; false with prepared.error set when a move
// cannot be prepared.
class Builder {
public:
    Builder(const Program& program, const PrepareConfig& config, const Limits& limits,
            Prepared& out)
        : program_(program), config_(config), limits_(limits), out_(out) {}

    bool Build(std::vector<Element>& elements, std::vector<size_t>& firstOfMove);

private:
    bool Feeds();
    void AddArc(const Move& m, size_t index, std::vector<Element>& elements);
    void AddChords(const Move& m, size_t index, const ArcShape& a, bool helix,
                   std::vector<Element>& elements);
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
    const Limits& limits_;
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
        d.kind = Decision::Kind::Merged;
        d.line = moves[first].line;
        d.reason = std::to_string(last - first + 1) + " lines merged into one, within " +
                   Fixed(deviation, 4) + " mm";
        out_.decisions.push_back(d);
    }
    return last;
}

void Builder::AddChords(const Move& m, size_t index, const ArcShape& a, bool helix,
                        std::vector<Element>& elements) {
    const double tol = Base(m, index).tolerance;
    double step = a.sweep;
    // Chord error within the tolerance.
    if (tol < 2.0 * a.radius) step = std::min(step, 2.0 * std::acos(1.0 - tol / a.radius));
    // Turns between chords below the tangent tolerance, so that they pass without stops.
    if (limits_.tangentRad > 0.0) step = std::min(step, 0.9 * limits_.tangentRad);
    // Short enough that one point's step turns no more than the arc itself would.
    step = std::min(step, limits_.tick * std::sqrt(limits_.side / a.radius));
    const int count = static_cast<int>(
        std::clamp(std::ceil(a.sweep / std::max(step, 1e-12)), 1.0, double(kMaxChords)));
    const double angle = a.sweep / count;
    Deviation(a.radius * (1.0 - std::cos(angle / 2.0)), m.line);
    const double cap = std::sqrt(limits_.side * a.radius);
    Point3 from = m.start;
    for (int k = 1; k <= count; ++k) {
        Element e = Base(m, index);
        e.seg.origin = PathSegment::Origin::Chord;
        e.seg.start = from;
        e.seg.end = k == count ? m.end : a.At(angle * k);
        e.seg.length = e.fullLength = Distance(e.seg.start, e.seg.end);
        e.ownCap = cap;
        e.curveRadius = a.radius;
        e.endsMove = k == count;
        from = e.seg.end;
        elements.push_back(e);
    }
    Decision d;
    d.kind = Decision::Kind::Chords;
    d.line = m.line;
    d.radius = a.radius;
    d.reason = std::string(helix ? "helix" : "arc") + " of radius " + Fixed(a.radius, 3) +
               " mm as " + (count == 1 ? std::string("a line") : std::to_string(count) + " chords");
    out_.decisions.push_back(d);
}

void Builder::AddArc(const Move& m, size_t index, std::vector<Element>& elements) {
    const ArcShape a = MakeArcShape(m.start, m.end, m.center, m.normal);
    const bool helix = std::fabs(a.climb) > kHelixClimb;
    Element e = Base(m, index);
    e.seg.type = MoveType::Arc;
    e.seg.center = a.center;
    e.seg.normal = a.normal;
    e.seg.length = e.fullLength = a.Length();
    e.endsMove = true;
    const bool planarOk =
        !helix && a.sweep >= kPlannerSmallestSweep && PlannerTakesArc(e.seg, limits_.minLength) &&
        std::fabs(PlannerArcLength(e.seg) - e.seg.length) <= std::max(0.5 * e.tolerance, 1e-3);
    if (!planarOk) {
        AddChords(m, index, a, helix, elements);
        return;
    }
    e.ownCap = std::sqrt(limits_.side * a.radius);
    e.curveRadius = a.radius;
    if (e.ownCap < e.seg.feed) {
        Decision d;
        d.kind = Decision::Kind::FeedCapped;
        d.line = m.line;
        d.asked = e.seg.feed;
        d.given = e.ownCap;
        d.radius = a.radius;
        d.reason = "arc of radius " + Fixed(a.radius, 3) + " mm";
        out_.decisions.push_back(d);
    }
    elements.push_back(e);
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
            AddArc(m, i, elements);
            ++i;
            if (elements.size() > kMaxElements)
                return Fail(m.line, "path divided into more than " + std::to_string(kMaxElements) +
                                        " segments");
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

// The turn of the kinks near each join, to bound what a point passing several of them asks.
class KinkWindows {
public:
    KinkWindows(const std::vector<double>& positions, const std::vector<double>& turns)
        : positions_(positions), sums_(turns.size() + 1, 0.0) {
        for (size_t j = 0; j < turns.size(); ++j) sums_[j + 1] = sums_[j] + turns[j];
    }
    // The larger total turn of the kinks within `width` before join j, or after it, j's own
    // included.
    double Around(size_t j, double width) const {
        const double s = positions_[j];
        const size_t lo =
            std::lower_bound(positions_.begin(), positions_.end(), s - width) - positions_.begin();
        const size_t hi =
            std::upper_bound(positions_.begin(), positions_.end(), s + width) - positions_.begin();
        return std::max(sums_[j + 1] - sums_[lo], sums_[hi] - sums_[j]);
    }

private:
    const std::vector<double>& positions_;
    std::vector<double> sums_;
};

// The fastest speed, up to `wanted`, at which kink j asks no more than the sideways
// acceleration: a point period at speed v passes every kink within v*T, and the velocity
// turns by their sum.
double KinkCap(const KinkWindows& windows, size_t j, double turn, double wanted,
               const Limits& lim) {
    if (!(turn > 0.0)) return kInf;
    auto fits = [&](double v) {
        const double sum = std::min(windows.Around(j, v * lim.tick), std::numbers::pi);
        return 2.0 * std::sin(sum / 2.0) * v / lim.tick <= lim.side;
    };
    double hi = std::min(wanted, lim.side * lim.tick / (2.0 * std::sin(turn / 2.0)));
    if (fits(hi)) return hi;
    // Below this even a half turn within one point fits.
    double lo = lim.side * lim.tick / 2.0;
    if (lo >= hi) return hi;
    for (int k = 0; k < 20 && hi > lo * 1.001; ++k) {
        const double mid = std::sqrt(lo * hi);
        (fits(mid) ? lo : hi) = mid;
    }
    return lo;
}

// A corner blended: the arc, the two sides trimmed to where it touches them, and the speed
// the arc allows.
struct BlendPlan {
    PathSegment arc, in, out;
    double radius = 0.0;
    double deviation = 0.0;
    double cap = 0.0;
};

// The blend of the corner between a (ending) and b (starting), each trimmed by at most half
// of its element's length, if it exists and the planner takes all three pieces and both
// joins as they are.
std::optional<BlendPlan> PlanBlend(const PathSegment& a, const PathSegment& b, const Element& ea,
                                   const Element& eb, const Limits& lim) {
    const double keep = 0.5 * (1.0 - 1e-9);
    const double maxIn = keep * ea.fullLength, maxOut = keep * eb.fullLength;
    BlendPlan plan;
    PathSegment& arc = plan.arc;
    arc.type = MoveType::Arc;
    double trimIn = 0.0, trimOut = 0.0;
    if (a.type == MoveType::Line && b.type == MoveType::Line) {
        const LineBlend lb =
            BlendLines(a.end, EndTangent(a), StartTangent(b), ea.tolerance, maxIn, maxOut);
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
        const CurveBlend cb = BlendCurves(a, b, ea.tolerance, maxIn, maxOut);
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
    if (plan.radius < lim.minLength || std::min(trimIn, trimOut) < kShortestTrim)
        return std::nullopt;
    arc.line = ea.seg.line;
    arc.move = ea.seg.move;
    arc.origin = PathSegment::Origin::Blend;
    plan.in = a;
    plan.in.end = arc.start;
    plan.in.length = std::max(0.0, a.length - trimIn);
    plan.out = b;
    plan.out.start = arc.end;
    plan.out.length = std::max(0.0, b.length - trimOut);
    plan.cap = std::sqrt(lim.side * plan.radius);
    arc.feed = std::min({plan.cap, ea.seg.feed, b.feed});
    // A trimmed arc must still measure, in the planner's precision, what it is.
    const double slack = std::max(0.5 * ea.tolerance, 1e-3);
    auto takes = [&](const PathSegment& s) {
        return s.type == MoveType::Line || (PlannerTakesArc(s, lim.minLength) &&
                                            std::fabs(PlannerArcLength(s) - s.length) <= slack);
    };
    if (!takes(arc) || !takes(plan.in) || !takes(plan.out) ||
        !PlannerAcceptsJoin(plan.in, arc, lim.minLength, lim.tanTolCos) ||
        !PlannerAcceptsJoin(arc, plan.out, lim.minLength, lim.tanTolCos))
        return std::nullopt;
    return plan;
}

// The run being built, with its feeds grouped into levels that rise along it, so that the
// time a cap costs is found without walking the whole run.
class RunBuilder {
public:
    RunBuilder(const Limits& limits, Prepared& out) : limits_(limits), out_(out) {}

    PathSegment& Last() { return run_.segments.back(); }
    double TopFeed() const { return levels_.empty() ? kInf : levels_.back().feed; }

    // Time lost by holding everything queued so far in this run to speed c, seconds.
    double CapCost(double c) const {
        double cost = 0.0;
        for (size_t i = levels_.size(); i-- > 0 && levels_[i].feed > c;)
            cost += levels_[i].length * (1.0 / c - 1.0 / levels_[i].feed);
        return cost;
    }
    // Time lost by stopping here and starting again at speed next, seconds.
    double StopCost(double next) const {
        return TopFeed() / (2.0 * limits_.alongDecel) + next / (2.0 * limits_.alongAccel);
    }
    void Cap(double c) {
        double length = 0.0;
        while (!levels_.empty() && levels_.back().feed > c) {
            length += levels_.back().length;
            levels_.pop_back();
        }
        if (length > 0.0) levels_.push_back({c, length});
        if (!run_.segments.empty()) Last().feed = std::min(Last().feed, c);
    }
    void Push(const PathSegment& s) {
        Cap(s.feed);
        if (!levels_.empty() && levels_.back().feed == s.feed)
            levels_.back().length += s.length;
        else
            levels_.push_back({s.feed, s.length});
        run_.segments.push_back(s);
    }
    void AddActions(size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) run_.actionsBefore.push_back(i);
    }
    // Ends the run; the next one starts after a stop for `reason`.
    void End(const std::string& reason) {
        Finish();
        run_ = Run{};
        run_.stopReason = reason;
        levels_.clear();
    }
    void Finish() {
        auto& segs = run_.segments;
        for (size_t i = segs.size(); i-- > 1;)
            segs[i - 1].feed = std::min(segs[i - 1].feed, segs[i].feed);
        if (!segs.empty()) out_.runs.push_back(std::move(run_));
    }

private:
    struct Level {
        double feed;
        double length;
    };
    const Limits& limits_;
    Prepared& out_;
    Run run_;
    std::vector<Level> levels_;
};

}  // namespace

double PlannerAccel(const PrepareConfig& config) { return kAlongShare * config.accel; }
double PlannerDecel(const PrepareConfig& config) { return kAlongShare * config.decel; }
double SideAccel(const PrepareConfig& config) {
    return kSideShare * std::min(config.accel, config.decel);
}
double PlannerToleranceDeg(const PrepareConfig& config) {
    const double tol = std::isfinite(config.tangentToleranceDeg)
                           ? std::clamp(config.tangentToleranceDeg, 0.0, 180.0)
                           : 0.0;
    const double plannerDegrees = tol * (std::numbers::pi / 180.0) / double(0.017453f);
    return std::min(plannerDegrees + kPlannerMarginDeg, 180.0);
}

Prepared PreparePath(const Program& program, const PrepareConfig& config) {
    Prepared out;
    if (auto bad = CheckConfig(config)) {
        out.error = bad;
        return out;
    }
    Limits lim;
    lim.alongAccel = PlannerAccel(config);
    lim.alongDecel = PlannerDecel(config);
    lim.side = SideAccel(config);
    lim.tick = 1.0 / config.tickRate;
    lim.tangentRad = config.tangentToleranceDeg * std::numbers::pi / 180.0;
    lim.tanTolCos = PlannerTanTolCos(PlannerToleranceDeg(config));
    lim.minLength = config.minLength;

    std::vector<Element> el;
    std::vector<size_t> firstOfMove;
    if (!Builder(program, config, lim, out).Build(el, firstOfMove)) {
        out.runs.clear();
        return out;
    }

    // Actions by the move they come before: a join before move m with actions is a stop.
    const auto& actions = program.actions;
    std::vector<size_t> actionsAt(el.size() + 1, actions.size());  // first action before element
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

    // The turn at every join, and where it lies along the path.
    const size_t joins = el.size() - 1;
    std::vector<double> turn(joins), position(joins), kinkTurn(joins);
    double along = 0.0;
    for (size_t j = 0; j < joins; ++j) {
        along += el[j].fullLength;
        position[j] = along;
        turn[j] = TurnAngle(EndTangent(el[j].seg), StartTangent(el[j + 1].seg));
        kinkTurn[j] = turn[j] <= lim.tangentRad ? turn[j] : 0.0;
    }
    const KinkWindows windows(position, kinkTurn);

    auto record = [&](Decision::Kind kind, int line, double angle, std::string reason) {
        Decision d;
        d.kind = kind;
        d.line = line;
        d.angle = angle;
        d.reason = std::move(reason);
        out.decisions.push_back(std::move(d));
        return &out.decisions.back();
    };

    RunBuilder run(lim, out);
    auto own = [&](const Element& e) {
        PathSegment s = e.seg;
        s.feed = std::min(s.feed, e.ownCap);
        return s;
    };
    run.AddActions(actionsAt[0], actionsEnd[0]);
    run.Push(own(el[0]));
    for (size_t j = 0; j < joins; ++j) {
        const Element& ea = el[j];
        const Element& eb = el[j + 1];
        PathSegment b = own(eb);
        const double angle = Degrees(turn[j]);

        auto stop = [&](const std::string& reason, int line) {
            record(Decision::Kind::Stop, line, angle, reason);
            run.End(reason);
            run.AddActions(actionsAt[j + 1], actionsEnd[j + 1]);
            run.Push(b);
        };

        // Stops the file asks for.
        if (actionsAt[j + 1] < actionsEnd[j + 1]) {
            std::string reason;
            for (size_t i = actionsAt[j + 1]; i < actionsEnd[j + 1]; ++i)
                reason += (reason.empty() ? "" : ", ") + ActionReason(actions[i]);
            stop(reason, actions[actionsAt[j + 1]].line);
            continue;
        }
        if (ea.endsMove && ea.exactStop) {
            stop(config.exactStop ? "exact stop" : "exact stop (G61)", ea.seg.line);
            continue;
        }

        // The ways through: a kink within the tangent tolerance, or a blend.
        const PathSegment& a = run.Last();
        enum class Way { None, Kink, Blend } way = Way::None;
        double through = 0.0;  // the speed the run is held to when passing
        double cornerCap = kInf;
        const double wanted = std::min(run.TopFeed(), b.feed);
        if (turn[j] <= lim.tangentRad && PlannerAcceptsJoin(a, b, lim.minLength, lim.tanTolCos)) {
            way = Way::Kink;
            cornerCap = KinkCap(windows, j, turn[j], wanted, lim);
            through = std::min(cornerCap, b.feed);
        }
        std::optional<BlendPlan> blend;
        if (through < wanted && angle <= kReversalDeg && ea.tolerance > 0.0) {
            blend = PlanBlend(a, b, ea, eb, lim);
            if (blend && blend->arc.feed > through) {
                way = Way::Blend;
                through = blend->arc.feed;
                cornerCap = blend->cap;
            }
        }
        const std::string corner =
            (angle > kReversalDeg ? "reversal of " : "corner of ") + Fixed(angle, 1) + " degrees";
        if (way == Way::None) {
            stop(corner, ea.seg.line);
            continue;
        }
        const double top = run.TopFeed();
        const bool feedFalls = b.feed <= cornerCap;
        if (through < top && run.StopCost(b.feed) < run.CapCost(through)) {
            std::string falls =
                "feed falls from " + PerMin(top) + " to " + PerMin(b.feed) + " mm/min";
            if (b.feed < eb.seg.feed)
                falls += " for the curve of radius " + Fixed(eb.curveRadius, 3) + " mm";
            stop(feedFalls ? falls : corner, feedFalls ? eb.seg.line : ea.seg.line);
            continue;
        }
        if (through < top * (1.0 - 1e-9)) {
            Decision* d =
                record(Decision::Kind::FeedCapped, feedFalls ? eb.seg.line : ea.seg.line, angle,
                       feedFalls ? "feed falls to " + PerMin(b.feed) + " mm/min"
                       : way == Way::Kink
                           ? "kink of " + Fixed(angle, 2) + " degrees"
                           : corner + " blended at radius " + Fixed(blend->radius, 3) + " mm");
            d->asked = top;
            d->given = through;
        }
        run.Cap(through);
        if (way == Way::Blend) {
            Decision* d = record(Decision::Kind::Blend, ea.seg.line, angle,
                                 corner + ", radius " + Fixed(blend->radius, 3) + " mm");
            d->radius = blend->radius;
            if (blend->deviation > out.maxDeviation) {
                out.maxDeviation = blend->deviation;
                out.maxDeviationLine = ea.seg.line;
            }
            // The geometry of the trimmed sides; their feeds stay as capped.
            auto trimmed = [](PathSegment& s, const PathSegment& to) {
                s.start = to.start;
                s.end = to.end;
                s.length = to.length;
                if (s.origin == PathSegment::Origin::Programmed)
                    s.origin = PathSegment::Origin::Trimmed;
            };
            trimmed(run.Last(), blend->in);
            run.Push(blend->arc);
            trimmed(b, blend->out);
        }
        run.Push(b);
    }
    run.Finish();
    return out;
}

}  // namespace vexo::tool
