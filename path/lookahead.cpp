// The look-ahead generator's queue, caps, backward pass and sampler.
#include "path/lookahead.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vexo::look {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;
// Lengths below this are no motion.
constexpr double kTinyLength = 1e-9;
// Joins whose unit tangents differ by less than this are tangent.
constexpr double kTangent = 1e-7;
// A join that turns back by more than about 179.2 degrees stops.
constexpr double kReversalCos = -0.9999;
// Phases of one element visited at most per advance, against rounding that never ends.
constexpr int kMaxPhases = 16;
// A stop that the profile's times put this share of a tick after a tick's end is made in
// that tick: the rounding of those times, not a tick (and a point) of its own. The point
// moves by a*(t*kStopSnap)^2/2 at most, far below any count.
constexpr double kStopSnap = 1e-6;

bool Finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The positive root of A v^2 + B v - C = 0 for A >= 0, B > 0, C >= 0, in a form that keeps
// its precision when A is tiny.
double PositiveRoot(double a, double b, double c) {
    return 2.0 * c / (b + std::sqrt(b * b + 4.0 * a * c));
}

// Where the state stands against the element's profile.
enum class Phase { SpeedUp, Cruise, Brake };

}  // namespace

double Norm(Vec3 a) { return std::sqrt(Dot(a, a)); }

Vec3 Unit(Vec3 v) {
    const double n = Norm(v);
    return n > 0.0 ? v * (1.0 / n) : Vec3{};
}

Vec3 Element::PointAt(double s) const {
    if (kind == Kind::Rest || s <= 0.0) return start;
    if (s >= length) return end;
    const double f = s / length;
    if (kind == Kind::Line) return start + (end - start) * f;
    const double theta = sweep * f;
    const double r = radius + (radiusEnd - radius) * f;
    return center + e1 * (r * std::cos(theta)) + e2 * (r * std::sin(theta)) + normal * (rise * f);
}

double TurnCap(Vec3 a, Vec3 b, double la, double lb, const Limits& limits) {
    const Vec3 du = b - a;
    const double turn = Norm(du);
    if (turn < kTangent) return kInf;
    if (Dot(a, b) < kReversalCos) return 0.0;
    // The turn as the most loaded axis sees it: on one axis the step adds to that axis's
    // share of speeding up or braking, so it gets what the along share leaves of the axis's
    // own limit.
    double seen = turn;
    const double axisShare = kSideShare / (1.0 - kAlongShare);
    for (int i = 0; i < 3; ++i)
        if (limits.axisAccel[i] > 0.0)
            seen = std::max(seen, std::fabs(Axis(du, i)) * axisShare * limits.accel /
                                      limits.axisAccel[i]);
    const double t = limits.tick;
    const double l = std::max(std::min(la, lb), kTinyLength);
    // Within a tick the drive sees the velocity step of every join the points around it
    // pass, each weighted by how far inside the two ticks it lies: for joins l apart, each
    // turning |du|, and a tick's travel d = v*t, the second difference of the points is at
    // most |du| * (d^2/l + min(d, l/4)) whatever the ticks' phase (one join when d < l, the
    // curve the joins make when d >> l). It stays within the sideways share of the
    // acceleration when
    //   seen * (v^2*t^2/l + min(v*t, l/4)) <= side * t^2.
    const double side = kSideShare * limits.accel;
    double vStep = PositiveRoot(seen * t / l, seen, side * t);
    if (vStep * t > 0.25 * l)
        vStep = std::sqrt(std::max(side * l / seen - l * l / (4.0 * t * t), 0.0));
    // A chord of a tick's travel d between points on the joins strays from them by at most
    // |du| * (d^2/(8l) + min(d/4, l/8)): over one join, (d/4)*|du| at the worst split; over
    // many close joins, the sag of the curve they make. Braking into the join and speeding up
    // out of it, half a tick each side, add along*t^2/4 to the v*t of that split:
    //   |du| * (d^2/(8l) + min(d/4, l/8)) <= chordTol.
    const double along = kAlongShare * limits.accel;
    double d = PositiveRoot(turn / (8.0 * l), turn / 4.0, limits.chordTol);
    if (d > 0.5 * l) d = std::sqrt(std::max(8.0 * l * limits.chordTol / turn - l * l, 0.0));
    const double vCut = std::max((d - 0.25 * along * t * t) / t, 0.0);
    const double v = std::min(vStep, vCut);
    return v * v;
}

ArcLimits ArcCaps(double r, Vec3 n, double turnShare, double climbShare, const Limits& limits) {
    // The plane's acceleration and speed as the axes allow them: an axis takes at most the
    // share sqrt(1 - n_i^2) of a vector in the plane, plus its share of a helix's climb.
    ArcLimits out;
    double plane = limits.accel, speed = kInf;
    for (int i = 0; i < 3; ++i) {
        const double ni = Axis(n, i);
        const double inPlane = std::sqrt(std::max(1.0 - ni * ni, 0.0));
        const double share = inPlane * turnShare + std::fabs(ni) * climbShare;
        const double accelShare = inPlane + std::fabs(ni) * climbShare;
        if (limits.axisAccel[i] > 0.0 && accelShare > 1e-12)
            plane = std::min(plane, limits.axisAccel[i] / accelShare);
        if (limits.axisSpeed[i] > 0.0 && share > 1e-12)
            speed = std::min(speed, limits.axisSpeed[i] / share);
    }
    out.plane = plane;
    out.speed = speed;
    // Sideways within its share of the acceleration, and a tick's chord within the chord
    // tolerance of the arc: (v*t)^2 / (8r) <= chordTol.
    const double t = limits.tick;
    out.cap = std::min({kSideShare * plane * r, 8.0 * limits.chordTol * r / (t * t), speed * speed});
    return out;
}

void Planner::Clear(Vec3 p) {
    if (ring_.empty()) ring_.resize(kFirstRing);
    first_ = count_ = nextIndex_ = planFrom_ = 0;
    dirty_ = replanAll_ = false;
    queuedLength_ = fastest_ = 0.0;
    UpdateHorizon();
    end_ = p;
    cur_ = Cursor{};
    cur_.pos = p;
}

void Planner::UpdateHorizon() {
    double a = limits_.accel;
    for (double axisAccel : limits_.axisAccel)
        if (axisAccel > 0.0) a = std::min(a, axisAccel);
    const double v = fastest_ * std::max(override_, 1.0);
    horizon_ = v * v / a + 3.0 * v;
}

bool Planner::Full() const {
    if (count_ >= kCapacity - 1) return true;
    // Beyond what the fastest feed needs to brake, and a few seconds of it, more queue only
    // costs planning time.
    return count_ > 64 && queuedLength_ - cur_.s > horizon_;
}

void Planner::SetCaps(Element& e) {
    if (e.kind == Kind::Rest) {
        e.cap = e.joinCap = 0.0;
        return;
    }
    const double feed = e.feed * override_;
    e.cap = std::min(e.geomCap, feed * feed);
    const bool turns = e.turnsIn || e.turnsOut;
    if (e.kind == Kind::Line) {
        // Held (override 0), every join is planned at rest: no turn is passed at speed, so a
        // line brakes with all of the acceleration.
        e.accel = turns && override_ > 0.0 ? kAlongShare * e.fullAccel : e.fullAccel;
    } else {
        // What the arc's sideways acceleration leaves of the plane's, at the arc's cap.
        const double r = std::min(e.radius, e.radiusEnd);
        const double side = r > 0.0 ? e.cap / r : 0.0;
        const double plane = e.planeAccel;
        double along = std::sqrt(std::max(plane * plane - side * side, 0.0));
        along = std::max(along, kAlongShare * plane);
        if (turns) along = std::min(along, kAlongShare * plane);
        e.accel = along;
    }
}

int64_t Planner::AddLine(Vec3 end, double feed, double join) {
    // A full queue is told first, before the element is looked at: a caller keeping the
    // queue topped up offers the next element again and again.
    if (ring_.empty() || Full()) return -1;
    if (!Finite(end) || !std::isfinite(feed) || !(feed > 0.0) || !std::isfinite(join))
        return -3;
    Element e;
    e.kind = Kind::Line;
    e.start = end_;
    e.end = end;
    e.length = Norm(end - e.start);
    if (!(e.length > kTinyLength) || !std::isfinite(e.length)) return -3;
    e.dirIn = e.dirOut = (end - e.start) * (1.0 / e.length);
    double accel = limits_.accel, speed = kInf;
    for (int i = 0; i < 3; ++i) {
        const double u = std::fabs(Axis(e.dirIn, i));
        if (u < 1e-12) continue;
        if (limits_.axisAccel[i] > 0.0) accel = std::min(accel, limits_.axisAccel[i] / u);
        if (limits_.axisSpeed[i] > 0.0) speed = std::min(speed, limits_.axisSpeed[i] / u);
    }
    e.fullAccel = accel;
    e.geomCap = speed * speed;
    e.feed = feed;
    e.askedJoin = join;
    return Push(e);
}

int64_t Planner::AddArc(Vec3 end, Vec3 center, Vec3 normal, double feed, double join) {
    if (ring_.empty() || Full()) return -1;
    if (!Finite(end) || !Finite(center) || !Finite(normal) || !std::isfinite(feed) ||
        !(feed > 0.0) || !std::isfinite(join))
        return -3;
    const double nn = Norm(normal);
    if (!(nn > 1e-12) || !std::isfinite(nn)) return -3;
    Element e;
    e.kind = Kind::Arc;
    e.start = end_;
    e.end = end;
    e.normal = normal * (1.0 / nn);
    const Vec3 n = e.normal;
    // The centre is taken into the start's plane; the radius may change a hair from the
    // start to the end (a file's rounding), which the arc follows evenly.
    const Vec3 r0 = e.start - center;
    const Vec3 r1 = end - center;
    const Vec3 r0p = r0 - n * Dot(r0, n);
    const Vec3 r1p = r1 - n * Dot(r1, n);
    e.center = e.start - r0p;
    e.radius = Norm(r0p);
    e.radiusEnd = Norm(r1p);
    e.rise = Dot(r1, n) - Dot(r0, n);
    if (!(e.radius > kTinyLength) || !std::isfinite(e.radius) || !std::isfinite(e.rise))
        return -3;
    if (std::fabs(e.radiusEnd - e.radius) > 1e-3 * e.radius + 1e-9) return -3;
    e.e1 = r0p * (1.0 / e.radius);
    e.e2 = Cross(n, e.e1);
    double angle = std::atan2(Dot(r1p, e.e2), Dot(r1p, e.e1));
    if (angle < 0.0) angle += 2.0 * kPi;
    // Ends that coincide in the plane make a full turn.
    if (angle == 0.0 || Norm(r1p - r0p) <= 1e-12 * e.radius) angle = 2.0 * kPi;
    e.sweep = angle;
    const double meanR = 0.5 * (e.radius + e.radiusEnd);
    e.length = std::hypot(meanR * e.sweep, e.rise);
    if (!(e.length > kTinyLength) || !std::isfinite(e.length)) return -3;
    const double climb = e.rise / e.sweep;
    e.dirIn = Unit(e.e2 * e.radius + n * climb);
    const Vec3 radialEnd = e.e1 * std::cos(e.sweep) + e.e2 * std::sin(e.sweep);
    e.dirOut = Unit(Cross(n, radialEnd) * e.radiusEnd + n * climb);

    const double turnShare = meanR * e.sweep / e.length, climbShare = std::fabs(e.rise) / e.length;
    const ArcLimits caps = ArcCaps(std::min(e.radius, e.radiusEnd), n, turnShare, climbShare, limits_);
    e.planeAccel = e.fullAccel = caps.plane;
    e.geomCap = caps.cap;
    e.feed = feed;
    e.askedJoin = join;
    return Push(e);
}

int64_t Planner::AddRest(double seconds, bool hold) {
    if (!std::isfinite(seconds) || seconds < 0.0) return -3;
    Element e;
    e.kind = Kind::Rest;
    e.start = e.end = end_;
    e.seconds = seconds;
    e.hold = hold;
    return Push(e);
}

void Planner::JoinPrevious(Element& e) {
    const bool hasPrev = count_ > 0;
    Element* prev = hasPrev ? &At(nextIndex_ - 1) : nullptr;
    e.turnsIn = false;
    e.turnCap = kInf;
    if (e.kind == Kind::Rest || prev == nullptr || prev->kind == Kind::Rest) {
        // From rest, or to rest: no turn is passed at speed.
        e.turnCap = 0.0;
        if (prev != nullptr && prev->kind != Kind::Rest && e.kind == Kind::Rest)
            prev->turnsOut = false;
    } else {
        e.turnCap = TurnCap(prev->dirOut, e.dirIn, prev->length, e.length, limits_);
        const bool stops = e.askedJoin == 0.0 || e.turnCap == 0.0;
        e.turnsIn = !stops && e.turnCap < kInf;
        prev->turnsOut = e.turnsIn;
    }
    if (prev != nullptr) SetCaps(*prev);
    SetCaps(e);
    double join = e.turnCap;
    if (prev != nullptr) join = std::min(join, prev->cap);
    join = std::min(join, e.cap);
    if (e.askedJoin >= 0.0) join = std::min(join, e.askedJoin * e.askedJoin);
    e.joinCap = e.kind == Kind::Rest ? 0.0 : join;
}

void Planner::Grow() {
    std::vector<Element> bigger(2 * ring_.size());
    for (int64_t k = first_; k < nextIndex_; ++k)
        bigger[static_cast<size_t>(k) & (bigger.size() - 1)] = At(k);
    ring_.swap(bigger);
}

int64_t Planner::Push(Element& e) {
    if (ring_.empty() || Full()) return -1;
    if (count_ + 1 >= static_cast<int64_t>(ring_.size())) Grow();
    // A path starts from rest: the first element's join is a stop.
    e.turnsOut = e.kind != Kind::Rest;
    JoinPrevious(e);
    e.index = nextIndex_;
    e.entry = 0.0;
    At(nextIndex_) = e;
    ++nextIndex_;
    ++count_;
    end_ = e.end;
    queuedLength_ += e.length;
    if (e.feed > fastest_) {
        fastest_ = e.feed;
        UpdateHorizon();
    }
    // The previous element's exit (and maybe its acceleration) changed.
    planFrom_ = std::min(planFrom_, std::max(e.index - 1, first_));
    dirty_ = true;
    return e.index;
}

int64_t Planner::Release() {
    for (int64_t k = std::max(cur_.elem, first_); k < nextIndex_; ++k) {
        Element& e = At(k);
        if (e.kind == Kind::Rest && e.hold && !e.released) {
            e.released = true;
            return k;
        }
    }
    return -1;
}

void Planner::SetOverride(double factor) {
    if (!std::isfinite(factor) || factor < 0.0) return;
    override_ = factor;
    UpdateHorizon();
    for (int64_t k = first_; k < nextIndex_; ++k) SetCaps(At(k));
    for (int64_t k = first_; k < nextIndex_; ++k) {
        Element& e = At(k);
        if (e.kind == Kind::Rest) continue;
        double join = std::min(e.turnCap, e.cap);
        if (k > first_ && At(k - 1).kind != Kind::Rest) join = std::min(join, At(k - 1).cap);
        if (e.askedJoin >= 0.0) join = std::min(join, e.askedJoin * e.askedJoin);
        e.joinCap = join;
    }
    dirty_ = replanAll_ = true;
}

void Planner::Replan() {
    if (!dirty_) return;
    // Backward from the end of the queue, which is planned at rest: each entry is what its
    // join allows and what braking through the element to the next entry allows. Appending
    // only raises entries, so the pass ends where an old entry stays as it was.
    double exit = 0.0;
    for (int64_t k = nextIndex_ - 1; k > cur_.elem; --k) {
        Element& e = At(k);
        const double x = e.kind == Kind::Rest
                             ? 0.0
                             : std::min(e.joinCap, exit + 2.0 * e.accel * e.length);
        if (!replanAll_ && k < planFrom_ && x == e.entry) break;
        e.entry = x;
        exit = x;
    }
    planFrom_ = nextIndex_;
    dirty_ = replanAll_ = false;
}

double Planner::ExitOf(int64_t index) const {
    return index + 1 < nextIndex_ ? At(index + 1).entry : 0.0;
}

namespace {

// Moves the state (s, v) along one element of length len, acceleration a, cap c and planned
// exit xOut by up to dt seconds; returns the time left when the element's end is reached.
// When the tick ends inside a phase, up to `spare` whole ticks more that the phase still
// holds are made at once (taken from spare), ending on a tick as the tick-by-tick walk does.
double AdvanceOnProfile(double len, double a, double c, double xOut, double& s, double& v,
                        double dt, double tick, int64_t& spare) {
    for (int guard = 0; guard < kMaxPhases && dt > 0.0; ++guard) {
        const double d = len - s;
        if (d <= 0.0) {
            s = len;
            return dt;
        }
        const double x = v * v;
        const double brakeAt = xOut + 2.0 * a * d;  // the braking curve here
        const double top = std::min(c, brakeAt);
        // Within rounding of the curves: of the speeds, and of what the braking curve's
        // distance to go carries at the element's scale (near a stop, where the speeds
        // themselves are tiny, that alone).
        const double slack = 1e-9 * std::max(top, 1e-12) + 1e-12 * (xOut + 2.0 * a * len);
        Phase phase;
        double tau, dist, vEnd;
        bool toEnd = false;
        if (x > top + slack) {
            phase = Phase::Brake;
            if (x > brakeAt + slack) {
                // Above the braking curve (a lower feed override came late): brake at the
                // limit through the element.
                const double x1 = std::max(x - 2.0 * a * d, 0.0);
                vEnd = std::sqrt(x1);
                dist = d;
                toEnd = true;
            } else {
                vEnd = std::sqrt(c);
                dist = (x - c) / (2.0 * a);
            }
            tau = (v - vEnd) / a;
        } else if (x < top - slack) {
            phase = Phase::SpeedUp;
            const double toCap = (c - x) / (2.0 * a);
            const double toPeak = (brakeAt - x) / (4.0 * a);
            if (std::min(toCap, toPeak) >= d) {
                // The exit is above what speeding up through the element reaches.
                dist = d;
                vEnd = std::sqrt(x + 2.0 * a * d);
                toEnd = true;
            } else if (toCap < toPeak) {
                dist = toCap;
                vEnd = std::sqrt(c);
            } else {
                dist = toPeak;
                vEnd = std::sqrt(x + 2.0 * a * toPeak);
            }
            tau = (vEnd - v) / a;
        } else if (c < brakeAt - slack) {
            phase = Phase::Cruise;
            if (x <= slack) {
                // Held at a cap of 0 (a rounding above it included): standing, time passes.
                v = 0.0;
                return 0.0;
            }
            dist = d - (c - xOut) / (2.0 * a);
            vEnd = v;
            tau = dist / v;
        } else {
            phase = Phase::Brake;
            vEnd = std::sqrt(xOut);
            dist = d;
            toEnd = true;
            tau = (v - vEnd) / a;
            if (v <= 0.0 && vEnd <= 0.0) {
                // At rest a rounding short of a stop: that is the end.
                s = len;
                return dt;
            }
        }
        tau = std::max(tau, 0.0);
        const bool stops = toEnd && phase == Phase::Brake && vEnd <= 0.0;
        if (tau <= dt || (stops && tau <= dt + kStopSnap * tick)) {
            s = toEnd ? len : std::min(s + std::max(dist, 0.0), len);
            v = vEnd;
            dt = std::max(dt - tau, 0.0);
            continue;
        }
        // The tick ends inside this phase, and so may whole ticks after it.
        const double k = phase == Phase::SpeedUp ? a : phase == Phase::Brake ? -a : 0.0;
        if (spare > 0) {
            const double more = std::floor((tau - dt) / tick);
            if (more >= 1.0) {
                const int64_t m = more < double(spare) ? static_cast<int64_t>(more) : spare;
                spare -= m;
                dt += double(m) * tick;
            }
        }
        s = std::min(s + v * dt + 0.5 * k * dt * dt, len);
        v = std::max(v + k * dt, 0.0);
        return 0.0;
    }
    if (dt > 0.0) s = len;  // rounding that never settled: take the end
    return dt;
}

}  // namespace

double Planner::Advance(Cursor& c, double dt, int64_t& spare) const {
    const double tick = limits_.tick;
    while (dt > 0.0) {
        if (c.elem >= nextIndex_) return dt;
        const Element& e = At(c.elem);
        if (e.kind == Kind::Rest) {
            c.v = 0.0;
            if (c.restLeft < 0.0) c.restLeft = e.seconds;
            if (c.restLeft > 0.0) {
                if (c.restLeft > dt && spare > 0) {
                    // Whole ticks of the rest at once.
                    const double more = std::floor((c.restLeft - dt) / tick);
                    if (more >= 1.0) {
                        const int64_t m =
                            more < double(spare) ? static_cast<int64_t>(more) : spare;
                        spare -= m;
                        c.restLeft -= double(m) * tick;
                    }
                }
                const double used = std::min(dt, c.restLeft);
                c.restLeft -= used;
                dt -= used;
                continue;
            }
            if (e.hold && !e.released) {
                c.holding = true;
                return dt;
            }
            c.holding = false;
            c.restLeft = -1.0;
            ++c.elem;
            c.s = 0.0;
            continue;
        }
        c.holding = false;
        dt = AdvanceOnProfile(e.length, e.accel, e.cap, ExitOf(c.elem), c.s, c.v, dt, tick,
                              spare);
        if (c.s >= e.length) {
            ++c.elem;
            c.s = 0.0;
            // A stop: the axes stand on the join for the rest of the tick, so that a point
            // falls on it and no chord cuts the corner.
            if (c.v == 0.0) return 0.0;
        }
    }
    return dt;
}

Step Planner::Next(Vec3& out) {
    const Step step = Tick();
    if (step != Step::Point) return step;
    cur_.pos = cur_.elem < nextIndex_ ? At(cur_.elem).PointAt(cur_.s) : end_;
    out = cur_.pos;
    return Step::Point;
}

Step Planner::Tick() {
    Replan();
    const double t = limits_.tick;
    int64_t spare = 0;
    const double left = Advance(cur_, t, spare);
    DropPassed();
    if (left >= t) return cur_.holding ? Step::Hold : Step::Done;
    return Step::Point;
}

int64_t Planner::Ticks(int64_t max, Step& step) {
    Replan();
    const double t = limits_.tick;
    int64_t made = 0;
    step = Step::Point;
    while (made < max) {
        // One tick, and the whole ticks after it that the same phase holds.
        int64_t spare = max - made - 1;
        const int64_t before = spare;
        const int64_t elem = cur_.elem;
        const double left = Advance(cur_, t, spare);
        if (left >= t) {
            step = cur_.holding ? Step::Hold : Step::Done;
            break;
        }
        made += 1 + (before - spare);
        // An element passed, and the queue takes more: the feeder tops it up before the
        // profile ahead is counted.
        if (cur_.elem != elem) {
            DropPassed();
            if (!Full()) break;
        }
    }
    DropPassed();
    return made;
}

void Planner::DropPassed() {
    while (first_ < cur_.elem && count_ > 0) {
        queuedLength_ -= At(first_).length;
        ++first_;
        --count_;
    }
    if (count_ == 0) queuedLength_ = 0.0;
}

double Planner::RemainingTime() {
    // Held by an override of 0, motion left never ends.
    if (override_ <= 0.0)
        for (int64_t k = cur_.elem; k < nextIndex_; ++k)
            if (At(k).kind != Kind::Rest && (k > cur_.elem || cur_.s < At(k).length)) return kInf;
    Replan();
    // Tick by tick on a copy, as the points will be made: holds count as no time.
    Cursor c = cur_;
    const double t = limits_.tick;
    double ticks = 0.0;
    constexpr double kMaxTicks = 1e9;
    while (ticks < kMaxTicks) {
        int64_t spare = 0;
        const double left = Advance(c, t, spare);
        if (left < t) {
            ticks += 1.0;
            continue;
        }
        if (!c.holding || c.elem >= nextIndex_) break;
        c.holding = false;
        c.restLeft = -1.0;
        ++c.elem;
        c.s = 0.0;
    }
    return ticks * t;
}

}  // namespace vexo::look
