// The look-ahead generator: a queue of path elements (lines, arcs, helices, rests), each with
// its own speed cap and a cap on the join into it, whose speeds are planned together by a
// backward pass over the queue, always ending at rest at the end of what is queued, and
// whose points are sampled from that exact speed profile at the ticks. Pure computation:
// the network side (anchoring, batches, path mode) lives in lookahead_stream.cpp.
//
// Speeds are planned in x = v^2 along the path length s. Inside an element of tangential
// acceleration a, cap c and planned exit x_out, the profile from the current state (s0, v0)
// is x(s) = min(v0^2 + 2a(s - s0), c, x_out + 2a(L - s)): speed up, cruise, brake. Sampled at
// the ticks, such a profile never gives a second difference above a, however the ticks fall.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexo::look {

struct Vec3 {
    double x = 0.0, y = 0.0, z = 0.0;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
inline double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Norm(Vec3 a);
// The unit vector along v; the zero vector for a zero v.
Vec3 Unit(Vec3 v);
inline double Axis(Vec3 v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }

// What bounds the motion, in user units.
struct Limits {
    double accel = 0.0;                 // the path's acceleration vector
    double axisAccel[3] = {0, 0, 0};    // per axis; 0: none of its own
    double axisSpeed[3] = {0, 0, 0};    // per axis, including what a point word carries
    double chordTol = 0.0;              // between the drawn chords and the path
    double tick = 0.0;                  // seconds per point
};

// Of the acceleration, what a join's turn or an arc may use sideways; the rest is left for
// speeding up and braking along the path (0.6^2 + 0.8^2 = 1), so that the two together stay
// within the limit.
inline constexpr double kSideShare = 0.8;
inline constexpr double kAlongShare = 0.6;

enum class Kind : uint8_t { Line, Arc, Rest };

struct Element {
    Kind kind = Kind::Line;
    int64_t index = 0;
    Vec3 start, end;
    // Arcs and helices: centre (in the start's plane), in-plane frame e1 (towards the start)
    // and e2 = normal x e1, radius, swept angle and the climb along the normal.
    Vec3 center, e1, e2, normal;
    double radius = 0.0, radiusEnd = 0.0, sweep = 0.0, rise = 0.0;
    double length = 0.0;
    Vec3 dirIn, dirOut;      // unit tangents at the start and the end
    double feed = 0.0;       // asked, before the override
    double askedJoin = -1.0; // the caller's cap on the join into it (speed; < 0 none)
    double turnCap = 0.0;    // v^2 the turn of the join into it allows
    // Planned in v^2: the caps from the geometry and the axes (without the feed), the cap
    // with the feed, the cap on the join into it, and the planned entry.
    double geomCap = 0.0;
    double cap = 0.0;
    double joinCap = 0.0;
    double entry = 0.0;
    double accel = 0.0;      // along the path
    double fullAccel = 0.0;  // along the path when neither join turns
    double planeAccel = 0.0; // arcs: in the arc's plane
    bool turnsIn = false;    // the join into it turns at speed (a kink)
    bool turnsOut = true;    // the join out of it may turn (unknown until the next comes)
    // Rests.
    double seconds = 0.0;
    bool hold = false;
    bool released = false;

    Vec3 PointAt(double s) const;
};

// Where the sampler stands.
struct Cursor {
    int64_t elem = 0;     // index of the element in work (== next index when all is done)
    double s = 0.0;       // along it
    double v = 0.0;       // path speed
    double restLeft = -1.0;  // seconds of the rest in work still to stand; < 0 not begun
    bool holding = false;    // standing at a hold that was not released
    Vec3 pos;                // where the newest point lies
};

// What one tick of the sampler made.
enum class Step { Point, Hold, Done };

class Planner {
public:
    // Most elements queued; the ring starts small and doubles up to this as the queue needs.
    static constexpr int kCapacity = 8192;
    static constexpr int kFirstRing = 256;
    static_assert((kCapacity & (kCapacity - 1)) == 0 && kCapacity % kFirstRing == 0);

    // Empties the queue and starts at p.
    void Clear(Vec3 p);
    void SetLimits(const Limits& limits) {
        limits_ = limits;
        UpdateHorizon();
    }
    const Limits& limits() const { return limits_; }

    // Queue elements; each returns its index, -1 when full (told first), -3 for a refused
    // element.
    int64_t AddLine(Vec3 end, double feed, double join);
    int64_t AddArc(Vec3 end, Vec3 center, Vec3 normal, double feed, double join);
    int64_t AddRest(double seconds, bool hold);
    // Releases the hold in work or the next one; its index, or -1.
    int64_t Release();
    void SetOverride(double factor);

    // Advances one tick: a point (its position in out), or nothing because a hold waits or
    // all queued motion is made.
    Step Next(Vec3& out);
    // The same tick without working out where its point lies (counting and timing a path).
    Step Tick();
    // Up to `max` ticks as Tick makes them one by one, counted a phase of the planned
    // profile at a time: the same count and the same cursor (within rounding). Stops early
    // once an element is passed and the queue takes more (so that a feeder keeps it as full
    // as the tick walk would). Returns the ticks made; `step` is Point, or what stopped it
    // early (Hold, Done).
    int64_t Ticks(int64_t max, Step& step);
    // Seconds of motion still planned, as whole ticks the way the points will be made
    // (holds count as no time), on a copy of the state.
    double RemainingTime();
    // Plans the queue as it stands (done anyway before a point is made).
    void Plan() { Replan(); }

    const Cursor& cursor() const { return cur_; }
    Vec3 QueueEnd() const { return end_; }
    int64_t NextIndex() const { return nextIndex_; }
    bool Empty() const { return count_ == 0; }
    double Velocity() const { return cur_.v; }
    // True while the newest point stands at a hold whose motion before it is all made.
    bool Holding() const { return cur_.holding; }
    int64_t HoldIndex() const { return cur_.holding ? cur_.elem : -1; }

private:
    // The ring's size is a power of two.
    Element& At(int64_t index) { return ring_[static_cast<size_t>(index) & (ring_.size() - 1)]; }
    const Element& At(int64_t index) const {
        return ring_[static_cast<size_t>(index) & (ring_.size() - 1)];
    }
    // Doubles the ring, each kept element at its place in the larger one.
    void Grow();
    bool Full() const;
    // How far ahead of the cursor the queue need reach: what the fastest feed queued needs to
    // brake, and a few seconds of it. Kept as the feeds, limits and override change.
    void UpdateHorizon();
    int64_t Push(Element& e);
    void SetCaps(Element& e);
    void JoinPrevious(Element& e);
    void Replan();
    // Advances the cursor by dt seconds, and by up to `spare` whole ticks more (taken from
    // it) where they fall inside one phase or rest; returns the time it could not use (a
    // hold, the end of the queue).
    double Advance(Cursor& c, double dt, int64_t& spare) const;
    // Forgets the elements behind the cursor.
    void DropPassed();
    double ExitOf(int64_t index) const;

    Limits limits_;
    std::vector<Element> ring_;
    int64_t first_ = 0;      // oldest element kept (the one in work)
    int64_t count_ = 0;      // elements from first_
    int64_t nextIndex_ = 0;
    int64_t planFrom_ = 0;   // replan from the newest element down to here
    bool dirty_ = false;
    bool replanAll_ = false;
    double override_ = 1.0;
    double queuedLength_ = 0.0;  // beyond the element in work
    double fastest_ = 0.0;       // largest feed queued
    double horizon_ = 0.0;       // UpdateHorizon
    Vec3 end_;
    Cursor cur_;
};

// The cap on v^2 at a join that turns by the unit tangents a -> b, between elements of
// lengths la and lb, under these limits: the velocity step and the corner cut of one tick.
double TurnCap(Vec3 a, Vec3 b, double la, double lb, const Limits& limits);

// An arc's plane acceleration, its top speed from the axes, and its cap on v^2 from the
// sideways share and the chord of one tick, for radius r (meanR * sweep / length = turnShare
// of its travel turning, climbShare climbing along the unit normal n).
struct ArcLimits {
    double plane = 0.0;
    double speed = 0.0;
    double cap = 0.0;
};
ArcLimits ArcCaps(double r, Vec3 n, double turnShare, double climbShare, const Limits& limits);

}  // namespace vexo::look
