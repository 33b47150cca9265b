// Handing moves to the planner's segment queue and putting its refusals into words.
#include "stream/path_queue.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "vexolib.h"

namespace vexo::tool {

namespace {

// Entries of the planner's segment ring: one more than it lets the host fill.
constexpr int32_t kRingEntries = PathQueueSize + 1;

using Vec = std::array<double, 3>;

Vec V(const Point3& p) { return {p.x, p.y, p.z}; }

Vec Sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

double Len(const Vec& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// A zero-length vector gives the zero vector instead of a division by 0, so a line of no length
// has no direction.
Vec Unit(const Vec& a) {
    const double l = Len(a);
    return l > 0.0 ? Vec{a[0] / l, a[1] / l, a[2] / l} : Vec{0.0, 0.0, 0.0};
}

Vec Cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Direction of travel at the start or the end of a move.
Vec Tangent(const Move& m, bool atEnd) {
    // For an arc, the tangent is the normal crossed with the unit radius at that end, so its sense
    // follows the way the normal points.
    if (m.type == MoveType::Line) return Unit(Sub(V(m.end), V(m.start)));
    const Vec radius = Unit(Sub(V(atEnd ? m.end : m.start), V(m.center)));
    return Cross(V(m.normal), radius);
}

std::string Fixed(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

}  // namespace

// Coordinates reach the planner as float. An arc passes only its end, centre and normal, and no
// start: it continues from the end of the path queued so far.
int32_t QueueSegment(const PathSegment& s) {
    const auto f = [](double v) { return static_cast<float>(v); };
    if (s.type == MoveType::Line) return AddLineSeg(f(s.end.x), f(s.end.y), f(s.end.z));
    return AddArcSeg(f(s.end.x), f(s.end.y), f(s.end.z), f(s.center.x), f(s.center.y),
                     f(s.center.z), f(s.normal.x), f(s.normal.y), f(s.normal.z));
}

void ClearSegListAt(const Point3& p) {
    ClearSegList(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
}

int32_t QueueMove(const Move& m) {
    const auto f = [](double v) { return static_cast<float>(v); };
    if (m.type == MoveType::Line) return AddLineSeg(f(m.end.x), f(m.end.y), f(m.end.z));
    return AddArcSeg(f(m.end.x), f(m.end.y), f(m.end.z), f(m.center.x), f(m.center.y),
                     f(m.center.z), f(m.normal.x), f(m.normal.y), f(m.normal.z));
}

std::string RefusalReason(int32_t code, const Move& move, const Move* previous,
                          double toleranceDegrees) {
    switch (code) {
        // The turn is the angle between the previous move's end tangent and this move's start
        // tangent. A dot product of 0, for example, reads as 90.0 degrees.
        case -1: {
            std::string turn;
            if (previous != nullptr) {
                const Vec a = Tangent(*previous, true), b = Tangent(move, false);
                double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
                // Rounding can push the dot product just past ±1, and acos would then give NaN.
                dot = std::fmax(-1.0, std::fmin(1.0, dot));
                turn = " by " + Fixed(std::acos(dot) * 180.0 / std::numbers::pi, 1) + " degrees";
            }
            return "tangent break: the path turns" + turn + " here, more than the tangent " +
                   "tolerance of " + Fixed(toleranceDegrees, 1) +
                   " degrees; round the corner with an arc or raise the tolerance";
        }
        case -2:
            return "the planner's queue is full";
        case -3:
            if (move.type == MoveType::Arc) {
                // Both distances are given, so the mismatch between the start radius and the end
                // radius can be read straight off the message.
                const double rs = Len(Sub(V(move.start), V(move.center)));
                const double re = Len(Sub(V(move.end), V(move.center)));
                return "inconsistent arc: the start is " + Fixed(rs, 4) +
                       " mm from the centre and the end " + Fixed(re, 4) +
                       " mm; they must agree, and the radius be at least as long, to within "
                       "40 counts of the coarsest axis";
            }
            return "coordinate out of range";
        default:
            return "refused by the planner (code " + std::to_string(code) + ")";
    }
}

std::optional<GcodeError> CheckPath(const Program& program, double toleranceDegrees) {
    const auto clearAt = [](const Point3& p) {
        ClearSegList(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
    };
    clearAt(program.start);
    const Move* previous = nullptr;
    for (const Move& m : program.moves) {
        int32_t r = QueueMove(m);
        // Only a full queue after the first move is retried. A full queue on the first move falls
        // through and is reported as a refusal.
        if (r == -2 && previous != nullptr) {
            // Queue full: start a fresh piece with the previous segment again, so that the
            // join to this one is still checked.
            clearAt(previous->start);
            QueueMove(*previous);
            r = QueueMove(m);
        }
        // The queue is cleared before returning, so a refusal leaves it empty just as success
        // does.
        if (r < 0) {
            clearAt(program.start);
            return GcodeError{m.line, RefusalReason(r, m, previous, toleranceDegrees)};
        }
        previous = &m;
    }
    clearAt(program.start);
    return std::nullopt;
}

void PathFeeder::Begin(size_t first, const Point3* from) {
    // A `first` past the end is clamped to the move count: nothing gets queued, and the planner
    // path starts at the program's start unless `from` is given.
    first_ = first < program_.moves.size() ? first : program_.moves.size();
    next_ = first_;
    Point3 at = first_ < program_.moves.size() ? program_.moves[first_].start : program_.start;
    if (from != nullptr) at = *from;
    ClearSegList(static_cast<float>(at.x), static_cast<float>(at.y), static_cast<float>(at.z));
}

std::optional<GcodeError> PathFeeder::TopUp() {
    while (next_ < program_.moves.size()) {
        // Stops once the buffer holds PathQueueSize segments, or on a -2 from the planner. Both
        // leave next_ in place, so the next TopUp resumes at the same move.
        if (SegmentsInBuffer() >= PathQueueSize) break;
        const Move& m = program_.moves[next_];
        const int32_t r = QueueMove(m);
        if (r == -2) break;
        if (r < 0) {
            // Only moves queued since Begin count as the previous move, because the earlier ones
            // are not on this planner path.
            const Move* previous = next_ > first_ ? &program_.moves[next_ - 1] : nullptr;
            return GcodeError{m.line, RefusalReason(r, m, previous, tolerance_)};
        }
        ++next_;
    }
    return std::nullopt;
}

// With queued=2500 since Begin, the last move (2499) sits at ring 499. Ring 500 gives back=1999,
// so move first_+500. With queued=3, ring 10 gives back=1992 > 2, so the result falls back to
// first_, as it does for a ring index out of range.
size_t PathFeeder::MoveAt(int32_t ring) const {
    const size_t queued = next_ - first_;
    if (queued == 0 || ring < 0 || ring >= kRingEntries) return first_;
    // The k-th segment since Begin sits at ring index k mod 2000, and at most 1999 are
    // queued at a time: the newest k with that index is the one.
    const size_t last = queued - 1;
    const size_t back = (last % kRingEntries + kRingEntries - static_cast<size_t>(ring)) %
                        kRingEntries;
    return back > last ? first_ : first_ + last - back;
}

}  // namespace vexo::tool
