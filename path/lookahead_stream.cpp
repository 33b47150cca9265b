// The look-ahead generator on the network: anchoring its path at the axes' positions,
// topping up the servos' point buffers in batches by the axis that holds the fewest,
// keeping path mode alive through rests, stopping the stream when an axis fell out of step
// with the others; and its exported functions.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "network/exchange.h"
#include "network/net_state.h"
#include "path/axis_watch.h"
#include "path/lookahead.h"
#include "path/path_internal.h"
#include "servo/servo_axis.h"
#include "vexolib.h"

namespace vexo {

namespace {

using look::Vec3;

// Points kept in every axis servo while the path stands at a hold: enough that path mode does not
// run dry between two calls, few enough that a release moves on soon.
constexpr int32_t kHoldPoints = 2 * PathPointsPerBatch;
// Element and counts of each point recently sent, to tell which one the axes execute and
// where an axis that fell behind stands: more than a servo's buffer holds.
constexpr int kSentRing = 256;
// LookStream's answer once an axis fell out of step.
constexpr int32_t kOutOfStep = -4;

// How deep the axes' buffers are kept while the path runs. Every point waiting in a servo is
// travel that a hold or an override change cannot reach: the generator brakes from the newest
// point it made, so a feed hold runs on for as many points as the buffers hold before it
// slows. The buffers are therefore kept only as deep as the calls need: the most points the
// axes took between one top-up and the next, a maximum that falls slowly, and one point to
// spare. A top-up that comes later than any before raises the depth at once; a run of prompt
// calls lets it fall back within a second or two. A path starts a point deeper, until its
// calls are seen. Drives that take their points faster than the path rate says (a simulated
// network sped up) keep at least two ticks of the rate's own time in wall-clock time, so that
// a host held up between two axes' batches finds them no emptier than at the rate itself; and
// never less than three ticks of the fastest rate (25 ms).
class BufferDepth {
public:
    using Clock = std::chrono::steady_clock;

    // Starts afresh, before the first top-up of a path.
    void Reset() {
        need_ = kFirstNeed;
        after_ = -1;
        floor_ = 0;
        taken_ = seconds_ = 0.0;
    }
    // The emptiest buffer as a fresh exchange found it, before any top-up; `running`: every
    // axis ran its path since the last top-up, so the points it lost were taken. `tick`: the
    // path rate's seconds a point.
    void Seen(int32_t lowest, bool running, double tick) {
        const Clock::time_point now = Clock::now();
        const double since = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        if (!running || after_ < 0) {
            after_ = -1;
            return;
        }
        // A buffer found empty may have been empty a while: count it as a point more.
        const double taken = double(after_ - lowest) + (lowest <= 0 ? 1.0 : 0.0);
        need_ = std::max(taken, need_ * kFall);
        // The drives' pace in points a wall-clock second, over the last hundred calls or so.
        taken_ = taken_ * kPace + taken;
        seconds_ = seconds_ * kPace + since;
        if (seconds_ > 0.0)
            floor_ = int32_t(std::ceil(std::max(kFloorTicks * tick, kFloorSeconds) * taken_ /
                                           seconds_ -
                                       1e-9));
    }
    // The emptiest buffer after the top-up.
    void Left(int32_t lowest) { after_ = lowest; }
    // Points to keep in the emptiest buffer: at least the fewest asked, at most `deepest`.
    int32_t Target(int32_t deepest) const {
        const int32_t want = std::max(int32_t(std::ceil(need_ - 1e-9)) + 1, floor_);
        return std::clamp(want, std::min(fewest_, deepest), deepest);
    }
    // The fewest points kept, whatever the calls need (LookSetDepth).
    void Fewest(int32_t fewest) { fewest_ = fewest; }
    // Kept deep on purpose: topped up a whole batch at a time, as the batches' own packets
    // cost least, rather than point by point.
    bool Deep() const { return fewest_ > kFewest; }

    static constexpr int32_t kFewest = 2;

private:
    static constexpr double kFirstNeed = 2.0;  // points taken per call until calls are seen
    static constexpr double kFall = 0.995;     // per call: about 1.4 s to halve at 100 calls/s
    static constexpr double kPace = 0.99;
    static constexpr double kFloorTicks = 2.0;
    // At least three ticks of the fastest rate: a host is seldom held up longer, and a hold
    // at that rate runs on for no more than that.
    static constexpr double kFloorSeconds = 3 * PathTickUs120 * 1e-6;
    int32_t fewest_ = kFewest;
    double need_ = kFirstNeed;
    int32_t after_ = -1;  // emptiest buffer after the last top-up; -1: not known
    int32_t floor_ = 0;   // two ticks of the rate's time at the drives' pace, in points
    double taken_ = 0.0, seconds_ = 0.0;  // points taken and seconds, both decaying
    Clock::time_point last_{};
};

struct LookAhead {
    look::Planner planner;
    // The user's limits, before the point word's bound on each axis's speed.
    look::Limits asked;
    bool limitsSet = false;
    Vec3 start;
    // Anchoring: the count each axis stood at, where the path starts.
    bool anchored = false;
    int64_t base[3] = {0, 0, 0};
    double scale[3] = {0.0, 0.0, 0.0};
    // Points made since LookClear, and the element and counts of each recent one.
    int64_t made = 0;
    int64_t elementOf[kSentRing] = {};
    int32_t countsOf[3][kSentRing] = {};
    AxisWatch axes;
    int32_t waiting = 0;          // most points an axis held at the last exchanges
    AxisLag lag;                  // the axis that fell behind, once one did
    int64_t holdArrival = -1;     // the point at which the hold in work was reached
    int64_t calls = 0;
    int64_t modeStartCall = -1;   // the call that last started path mode
    BufferDepth depth;            // how deep the buffers are kept while the path runs
};

LookAhead& TheLookAhead() {
    static LookAhead la;
    return la;
}

// The limits LookJoinSpeed and LookArcSpeed read, on cache lines of their own: a path's
// preparation asks them on one thread while the generator works on another, and the
// generator's state is written at every point.
struct alignas(64) SpeedLimits {
    bool set = false;
    look::Limits limits;
};
SpeedLimits theSpeedLimits;

double TickSeconds(int32_t pathRate) { return 1.0 / TickRateOf(pathRate); }

// The largest step one point word carries at the planner's rate and fast path.
int32_t LargestStep(int32_t pathRate) {
    const int shift = pathRate == 120 ? PathPointShift120
                      : pathRate == 60 ? PathPointShift60
                                       : PathPointShift30;
    return (1 << (16 - shift)) - 1;
}

// The limits the planner works to: the user's, each axis's speed also bounded by what one
// point word carries, and the tick of the path rate.
void ApplyLimits(LookAhead& la, const PathParams& p) {
    look::Limits l = la.asked;
    l.tick = TickSeconds(p.pathRate);
    const double scales[3] = {p.xScale, p.yScale, p.zScale};
    const uint8_t addrs[3] = {p.xAddr, p.yAddr, p.zAddr};
    for (int i = 0; i < 3; ++i) {
        la.scale[i] = addrs[i] != 0 && std::isfinite(scales[i]) ? scales[i] : 0.0;
        if (la.scale[i] == 0.0) continue;
        // A step one count short of the word's limit leaves room for rounding.
        const double word = (LargestStep(p.pathRate) - 1) / std::fabs(la.scale[i]) / l.tick;
        l.axisSpeed[i] = l.axisSpeed[i] > 0.0 ? std::min(l.axisSpeed[i], word) : word;
    }
    la.planner.SetLimits(l);
    // Written only when they change, so that setting the same limits again races no reader.
    SpeedLimits& speed = theSpeedLimits;
    if (!speed.set || std::memcmp(&speed.limits, &l, sizeof l) != 0) {
        speed.limits = l;
        speed.set = true;
    }
}

int32_t ToCount(const LookAhead& la, int axis, double coord) {
    const double start = look::Axis(la.start, axis);
    const double c = double(la.base[axis]) + std::llround((coord - start) * la.scale[axis]);
    return path::TruncToInt32(c);
}

int32_t IndexResult(int64_t index) {
    return index > INT32_MAX ? INT32_MAX : static_cast<int32_t>(index);
}

void Remember(LookAhead& la, int32_t x = 0, int32_t y = 0, int32_t z = 0) {
    const int64_t slot = la.made % kSentRing;
    la.elementOf[slot] = la.planner.cursor().elem;
    la.countsOf[0][slot] = x;
    la.countsOf[1][slot] = y;
    la.countsOf[2][slot] = z;
    ++la.made;
}

// The count an axis was sent for its point number `executed` (the one it stands on once it
// has taken that many points): its anchor before the first.
int32_t CountAfter(const LookAhead& la, int axis, int64_t executed) {
    if (executed <= 0) return path::TruncToInt32(double(la.base[axis]));
    const int64_t point = std::max(executed - 1, la.made - kSentRing);
    return la.countsOf[axis][point % kSentRing];
}

// Makes up to `most` (at most PathPointsPerBatch) points into xs/ys/zs, standing points included while a hold
// waits and the emptiest buffer is low; returns how many, and whether all queued motion is made.
int MakeBatch(LookAhead& la, int32_t waiting, int most, int32_t* xs, int32_t* ys, int32_t* zs,
              bool& done) {
    int n = 0;
    done = false;
    while (n < most) {
        Vec3 p;
        const look::Step step = la.planner.Next(p);
        if (step == look::Step::Done) {
            done = true;
            break;
        }
        if (step == look::Step::Hold) {
            if (la.holdArrival < 0) la.holdArrival = la.made;
            if (waiting + n >= kHoldPoints) break;
            p = la.planner.cursor().pos;
        } else if (!la.planner.Holding()) {
            la.holdArrival = -1;
        } else if (la.holdArrival < 0) {
            la.holdArrival = la.made + 1;
        }
        xs[n] = ToCount(la, 0, p.x);
        ys[n] = ToCount(la, 1, p.y);
        zs[n] = ToCount(la, 2, p.z);
        Remember(la, xs[n], ys[n], zs[n]);
        ++n;
    }
    return n;
}

bool Anchor(NetState& net, LookAhead& la, const PathParams& p) {
    if (!AnchorAxes(net, p)) return false;
    const uint8_t addrs[3] = {p.xAddr, p.yAddr, p.zAddr};
    for (int i = 0; i < 3; ++i) la.base[i] = addrs[i] != 0 ? servo::PathAnchor(net, addrs[i]) : 0;
    la.axes.Reset(net, addrs);
    la.anchored = true;
    return true;
}

// True once the group start has reached the axes in an earlier call: from then on an axis
// that stands while another runs has fallen out of step.
bool PathStarted(const LookAhead& la) {
    return la.modeStartCall >= 0 && la.modeStartCall < la.calls;
}

// Whether the axes still run in step; false when a no-op fails. An axis out of step stops
// the stream for good: started again it would run the rest of the path behind the others.
bool InStep(NetState& net, LookAhead& la) {
    if (!PathStarted(la)) return true;
    AxisLag lag;
    if (!la.axes.Compare(net, la.made, lag)) return false;
    if (lag.axis >= 0) la.lag = lag;
    return true;
}

// Sends each axis its batch; every axis gets it even when an earlier axis's command failed,
// so that none falls a batch behind. False when a command failed.
bool SendBatch(NetState& net, LookAhead& la, const PathParams& p, int n,
               const int32_t* const pts[3]) {
    const uint8_t flag = (p.pathRate == 60 || p.pathRate == 120) ? 1 : 0;
    const uint8_t addrs[3] = {p.xAddr, p.yAddr, p.zAddr};
    bool sent = true;
    for (int i = 0; i < 3; ++i) {
        if (addrs[i] == 0) continue;
        sent = servo::AddPathPoints(net, addrs[i], n, pts[i], flag) != 0 && sent;
        la.axes.Take(net, i);
    }
    return sent;
}

int32_t Stream(NetState& net, LookAhead& la) {
    const PathParams& p = PathSettings();
    if (!la.limitsSet) return -2;
    if (la.lag.axis >= 0) return kOutOfStep;
    if (!la.anchored && !Anchor(net, la, p)) return -2;
    ++la.calls;
    // Every axis's count, fresh, and a check that none stood while another ran on. An axis
    // that did not answer is topped up by its last count: it gets its batch with the others.
    const bool fresh = la.axes.PingAll(net);
    if (fresh && !InStep(net, la)) return -2;
    if (la.lag.axis >= 0) return kOutOfStep;
    if (fresh)
        la.depth.Seen(la.axes.Lowest(), PathStarted(la) && la.axes.AllRunning(),
                      TickSeconds(p.pathRate));
    bool done = false;
    for (;;) {
        const int32_t lowest = la.axes.Lowest();
        int32_t target = kHoldPoints + PathPointsPerBatch;
        if (!la.planner.Holding()) {
            // The threshold is the count above which no batch is added: a batch beyond it
            // at most.
            const int32_t deepest = std::clamp<int32_t>(p.bufThreshold, 0, PathServoBuffer) +
                                    (la.depth.Deep() ? 0 : PathPointsPerBatch);
            target = la.depth.Target(std::min<int32_t>(deepest, PathServoBuffer));
        }
        // Topped up by the emptiest buffer, as long as the fullest has room: to the depth, or
        // kept deep, a whole batch while the emptiest holds no more than the depth.
        const int32_t room =
            la.depth.Deep() && !la.planner.Holding()
                ? (lowest > target || la.axes.Highest() > PathServoBuffer ? 0 : PathPointsPerBatch)
                : std::min(target - lowest, PathServoBuffer - la.axes.Highest());
        if (room <= 0) break;
        int32_t xs[PathPointsPerBatch], ys[PathPointsPerBatch], zs[PathPointsPerBatch];
        const int n = MakeBatch(la, lowest, std::min<int32_t>(room, PathPointsPerBatch), xs, ys,
                                zs, done);
        if (n == 0) break;
        const int32_t* const pts[3] = {xs, ys, zs};
        if (!SendBatch(net, la, p, n, pts)) {
            la.waiting = la.axes.Highest();
            la.depth.Left(-1);
            return -3;
        }
        if (done) break;
    }
    la.depth.Left(fresh ? la.axes.Lowest() : -1);
    la.waiting = la.axes.Highest();
    if (!fresh) return -2;
    if (la.axes.AnyStranded() && !servo::RunningPath(net, p.xAddr)) {
        // At the path's start, or after every axis ran dry together: start them again, one
        // packet to the group, unless one stood while another ran on.
        if (!InStep(net, la)) return -2;
        if (la.lag.axis >= 0) return kOutOfStep;
        // Counted as started even when the reply is lost: some axis may have heard it.
        const bool started = servo::StartPathMode(net, p.pathGroup) != 0;
        la.modeStartCall = la.calls;
        if (!started) return -2;
    }
    if (done && !la.planner.Holding()) return -1;
    return IndexResult(la.planner.cursor().elem);
}

int64_t Executing(const LookAhead& la) {
    const int64_t executed = la.made - std::max<int64_t>(la.waiting, 0);
    if (la.made == 0) return 0;
    const int64_t point = std::clamp<int64_t>(executed - 1, std::max<int64_t>(0, la.made - kSentRing),
                                              la.made - 1);
    return la.elementOf[point % kSentRing];
}

bool FiniteAll(std::initializer_list<double> values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

}  // namespace vexo

using namespace vexo;

extern "C" {

VEXO_API int32_t LookSetLimits(double accel, double xAccel, double yAccel, double zAccel,
                               double xSpeed, double ySpeed, double zSpeed, double chordTol) {
    if (!FiniteAll({accel, xAccel, yAccel, zAccel, xSpeed, ySpeed, zSpeed, chordTol}))
        return -2;
    if (!(accel > 0.0) || !(chordTol > 0.0) || xAccel < 0.0 || yAccel < 0.0 || zAccel < 0.0 ||
        xSpeed < 0.0 || ySpeed < 0.0 || zSpeed < 0.0)
        return -2;
    LookAhead& la = TheLookAhead();
    la.asked = look::Limits{};
    la.asked.accel = accel;
    la.asked.axisAccel[0] = xAccel;
    la.asked.axisAccel[1] = yAccel;
    la.asked.axisAccel[2] = zAccel;
    la.asked.axisSpeed[0] = xSpeed;
    la.asked.axisSpeed[1] = ySpeed;
    la.asked.axisSpeed[2] = zSpeed;
    la.asked.chordTol = chordTol;
    la.limitsSet = true;
    ApplyLimits(la, PathSettings());
    return 0;
}

VEXO_API int32_t LookClear(double x, double y, double z) {
    if (!FiniteAll({x, y, z})) return -3;
    LookAhead& la = TheLookAhead();
    la.start = Vec3{x, y, z};
    la.planner.Clear(la.start);
    la.anchored = false;
    la.made = 0;
    la.waiting = 0;
    la.holdArrival = -1;
    la.modeStartCall = -1;
    la.lag = AxisLag{};
    la.depth.Reset();
    if (la.limitsSet) ApplyLimits(la, PathSettings());
    // Dry points count from coordinate 0 at count 0 until the stream anchors the path.
    for (int i = 0; i < 3; ++i) la.base[i] = std::llround(look::Axis(la.start, i) * la.scale[i]);
    return 0;
}

VEXO_API int32_t LookAddLine(double x, double y, double z, double feed, double junction) {
    LookAhead& la = TheLookAhead();
    if (!la.limitsSet) return -3;
    const int64_t r = la.planner.AddLine(Vec3{x, y, z}, feed, junction);
    return r < 0 ? static_cast<int32_t>(r) : IndexResult(r);
}

VEXO_API int32_t LookAddArc(double x, double y, double z, double cx, double cy, double cz,
                            double nx, double ny, double nz, double feed, double junction) {
    LookAhead& la = TheLookAhead();
    if (!la.limitsSet) return -3;
    const int64_t r = la.planner.AddArc(Vec3{x, y, z}, Vec3{cx, cy, cz}, Vec3{nx, ny, nz},
                                        feed, junction);
    return r < 0 ? static_cast<int32_t>(r) : IndexResult(r);
}

VEXO_API int32_t LookAddRest(double seconds, int32_t hold) {
    LookAhead& la = TheLookAhead();
    if (!la.limitsSet) return -3;
    const int64_t r = la.planner.AddRest(seconds, hold != 0);
    return r < 0 ? static_cast<int32_t>(r) : IndexResult(r);
}

VEXO_API int32_t LookRelease(void) {
    const int64_t r = TheLookAhead().planner.Release();
    return r < 0 ? -1 : IndexResult(r);
}

VEXO_API int32_t LookHolding(void) {
    const LookAhead& la = TheLookAhead();
    if (!la.planner.Holding() || la.holdArrival < 0) return -1;
    // Every point up to the hold's taken by the servos, and one tick more, in which they
    // reach the last of them (dry points: made).
    const int64_t executed = la.made - std::max<int32_t>(la.waiting, 0);
    if (la.anchored && executed <= la.holdArrival) return -1;
    return IndexResult(la.planner.HoldIndex());
}

VEXO_API void LookSetOverride(double percent) {
    if (!std::isfinite(percent) || percent < 0.0) return;
    TheLookAhead().planner.SetOverride(std::min(percent, 1000.0) / 100.0);
}

VEXO_API int32_t LookStream(void) { return Stream(Net(), TheLookAhead()); }

VEXO_API int32_t LookSetDepth(int32_t fewest) {
    if (fewest < BufferDepth::kFewest || fewest > PathServoBuffer) return -2;
    TheLookAhead().depth.Fewest(fewest);
    return 0;
}

VEXO_API int32_t LookDryPoints(int32_t max, double* xyz) {
    if (xyz == nullptr || max < 0) return -3;
    LookAhead& la = TheLookAhead();
    int32_t n = 0;
    while (n < max) {
        Vec3 p;
        const look::Step step = la.planner.Next(p);
        if (step != look::Step::Point) {
            if (step == look::Step::Hold && la.holdArrival < 0) la.holdArrival = la.made;
            break;
        }
        xyz[3 * n] = p.x;
        xyz[3 * n + 1] = p.y;
        xyz[3 * n + 2] = p.z;
        Remember(la);
        la.waiting = 0;
        la.holdArrival = la.planner.Holding() ? la.made : -1;
        ++n;
    }
    return n;
}

VEXO_API int32_t LookDryTicks(int32_t max) {
    if (max < 0) return -3;
    LookAhead& la = TheLookAhead();
    int32_t n = 0;
    look::Step step = look::Step::Point;
    while (n < max && (step = la.planner.Tick()) == look::Step::Point) ++n;
    // Only the newest tick is asked about (LookExecuting, LookHolding): it alone is kept.
    if (n > 0) {
        la.made += n - 1;
        Remember(la);
        la.waiting = 0;
        la.holdArrival = la.planner.Holding() ? la.made : -1;
    }
    if (step == look::Step::Hold && la.holdArrival < 0) la.holdArrival = la.made;
    return n;
}

VEXO_API int32_t LookExecuting(void) { return IndexResult(Executing(TheLookAhead())); }

VEXO_API int32_t LookDeviation(int32_t* points, double* offset) {
    const LookAhead& la = TheLookAhead();
    const AxisLag& lag = la.lag;
    if (lag.axis < 0) return -1;
    if (points != nullptr)
        *points = static_cast<int32_t>(std::min<int64_t>(lag.ahead - lag.behind, INT32_MAX));
    if (offset != nullptr) {
        // Where the axis stands against where the path has it at the point the furthest
        // axis took.
        const int64_t counts = int64_t{CountAfter(la, lag.axis, lag.behind)} -
                               CountAfter(la, lag.axis, lag.ahead);
        const double scale = la.scale[lag.axis];
        *offset = scale != 0.0 ? double(counts) / scale : 0.0;
    }
    return lag.axis;
}

VEXO_API double LookVelocity(void) { return TheLookAhead().planner.Velocity(); }

VEXO_API double LookTime(void) { return TheLookAhead().planner.RemainingTime(); }

VEXO_API double LookJoinSpeed(double ax, double ay, double az, double bx, double by,
                              double bz, double la, double lb) {
    const SpeedLimits& speed = theSpeedLimits;
    if (!speed.set || !FiniteAll({ax, ay, az, bx, by, bz, la, lb}) || !(la > 0.0) ||
        !(lb > 0.0))
        return -1.0;
    const Vec3 a = look::Unit(Vec3{ax, ay, az}), b = look::Unit(Vec3{bx, by, bz});
    if (look::Norm(a) == 0.0 || look::Norm(b) == 0.0) return -1.0;
    const double cap = look::TurnCap(a, b, la, lb, speed.limits);
    return std::isinf(cap) ? HUGE_VAL : std::sqrt(cap);
}

VEXO_API double LookArcSpeed(double r, double nx, double ny, double nz) {
    const SpeedLimits& speed = theSpeedLimits;
    if (!speed.set || !FiniteAll({r, nx, ny, nz}) || !(r > 0.0)) return -1.0;
    const Vec3 n = look::Unit(Vec3{nx, ny, nz});
    if (look::Norm(n) == 0.0) return -1.0;
    return std::sqrt(look::ArcCaps(r, n, 1.0, 0.0, speed.limits).cap);
}

VEXO_API int64_t LookPointsMade(void) { return TheLookAhead().made; }

VEXO_API int32_t LookEndCounts(int32_t* x, int32_t* y, int32_t* z) {
    const LookAhead& la = TheLookAhead();
    if (la.planner.NextIndex() == 0) return -1;
    const Vec3 end = la.planner.QueueEnd();
    if (x != nullptr) *x = ToCount(la, 0, end.x);
    if (y != nullptr) *y = ToCount(la, 1, end.y);
    if (z != nullptr) *z = ToCount(la, 2, end.z);
    return 0;
}

VEXO_API int32_t LookCountTicks(int32_t max) {
    if (max < 0) return -3;
    LookAhead& la = TheLookAhead();
    look::Step step = look::Step::Point;
    const int32_t n = static_cast<int32_t>(la.planner.Ticks(max, step));
    // As LookDryTicks: only the newest tick is kept.
    if (n > 0) {
        la.made += n - 1;
        Remember(la);
        la.waiting = 0;
        la.holdArrival = la.planner.Holding() ? la.made : -1;
    }
    if (step == look::Step::Hold && la.holdArrival < 0) la.holdArrival = la.made;
    return n;
}


}  // extern "C"
