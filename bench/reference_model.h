// A grbl-style look-ahead model of machining time: the yardstick the look-ahead generator's
// time is compared with on the same path and acceleration. Arcs become chords within a
// tolerance, every join between blocks gets the junction-deviation cap, backward and forward
// passes over the whole path plan the entry speeds, and each block's trapezoid is timed in
// closed form. There is no tick, no blend and no per-axis limit: the path's acceleration is
// the one limit, used alike along the path and across a join.
//
// Units: mm, mm/s, mm/s^2, seconds. Speeds are planned in x = v^2.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "path/lookahead.h"

namespace vexo::bench {

// The generator's vector type and its operations.
using P3 = look::Vec3;
using look::Dot;
using look::Norm;

// One programmed move of a generated file: a line to `end`, or an arc in the XY plane about
// `center` to `end`, counter-clockwise seen from +Z when `ccw`. An arc whose end lies over
// its start is a full circle; a change of Z along an arc makes a helix.
struct PathMove {
    bool arc = false;
    P3 end;
    P3 center;
    bool ccw = true;
};

inline constexpr double kRefPi = 3.14159265358979323846;

// The angle an arc sweeps from `from`, in (0, 2*pi], positive either way round.
inline double ArcSweep(P3 from, const PathMove& m) {
    const double a0 = std::atan2(from.y - m.center.y, from.x - m.center.x);
    const double a1 = std::atan2(m.end.y - m.center.y, m.end.x - m.center.x);
    double sweep = m.ccw ? a1 - a0 : a0 - a1;
    while (sweep <= 1e-12) sweep += 2.0 * kRefPi;
    while (sweep > 2.0 * kRefPi + 1e-12) sweep -= 2.0 * kRefPi;
    return sweep;
}

inline double ArcRadius(P3 from, const PathMove& m) {
    return std::hypot(from.x - m.center.x, from.y - m.center.y);
}

// The programmed length of a move from `from` (along the helix for an arc).
inline double MoveLength(P3 from, const PathMove& m) {
    if (!m.arc) return Norm(m.end - from);
    return std::hypot(ArcRadius(from, m) * ArcSweep(from, m), m.end.z - from.z);
}

// The chords of an arc from `from`, their end points appended to `out` (the last is the
// arc's end): n = floor((sweep*R/2) / sqrt(tol*(2R - tol))) chords, at least one, with
// their ends on the arc.
inline void AppendArcChords(P3 from, const PathMove& m, double tol, std::vector<P3>& out) {
    const double r = ArcRadius(from, m);
    const double sweep = ArcSweep(from, m);
    const double a0 = std::atan2(from.y - m.center.y, from.x - m.center.x);
    const double dir = m.ccw ? 1.0 : -1.0;
    const double half = std::sqrt(tol * std::max(2.0 * r - tol, tol));
    const long n = std::max(1L, static_cast<long>(std::floor(sweep * r / 2.0 / half)));
    for (long i = 1; i < n; ++i) {
        const double f = static_cast<double>(i) / static_cast<double>(n);
        const double a = a0 + dir * sweep * f;
        out.push_back({m.center.x + r * std::cos(a), m.center.y + r * std::sin(a),
                       from.z + (m.end.z - from.z) * f});
    }
    out.push_back(m.end);
}

struct ReferenceSettings {
    double feed = 0.0;                // every move's, mm/s
    double accel = 0.0;               // the path's acceleration, mm/s^2
    double junctionDeviation = 0.01;  // mm
    double arcTolerance = 0.002;      // mm, between a chord and its arc
};

struct ReferenceResult {
    double seconds = 0.0;
    size_t blocks = 0;  // lines and chords
    size_t stops = 0;   // joins planned at rest (reversals), the path's ends not counted
};

// The junction cap on x between blocks of unit directions u1 -> u2: 0 at a reversal, none
// straight on, else a * delta * sin(theta/2) / (1 - sin(theta/2)) with theta the angle
// between the blocks (180 degrees straight on); at most the feed's.
inline double JunctionCap(P3 u1, P3 u2, const ReferenceSettings& s) {
    const double feed2 = s.feed * s.feed;
    const double cosTheta = -Dot(u1, u2);
    if (cosTheta > 0.999999) return 0.0;
    if (cosTheta < -0.999999) return feed2;
    const double sinHalf = std::sqrt(0.5 * (1.0 - cosTheta));
    return std::min(s.accel * s.junctionDeviation * sinHalf / (1.0 - sinHalf), feed2);
}

// Time of a block of length len entered at x0 and left at x1 (both reachable from the other
// within the block), cruising at most at cap, speeding up and braking at a.
inline double TrapezoidTime(double len, double x0, double x1, double cap, double a) {
    const double peak = std::min(cap, 0.5 * (x0 + x1) + a * len);
    const double v0 = std::sqrt(x0), v1 = std::sqrt(x1), vp = std::sqrt(peak);
    const double ramps = (peak - x0) / (2.0 * a) + (peak - x1) / (2.0 * a);
    const double cruise = std::max(len - ramps, 0.0);
    return (vp - v0) / a + (vp - v1) / a + (vp > 0.0 ? cruise / vp : 0.0);
}

// Machining time of the moves from `start`, from rest to rest.
inline ReferenceResult ReferenceTime(P3 start, const std::vector<PathMove>& moves,
                                     const ReferenceSettings& s) {
    std::vector<P3> pts{start};
    for (const PathMove& m : moves) {
        if (m.arc)
            AppendArcChords(pts.back(), m, s.arcTolerance, pts);
        else
            pts.push_back(m.end);
    }
    struct Block {
        double len;
        P3 u;
    };
    std::vector<Block> blocks;
    blocks.reserve(pts.size());
    for (size_t i = 1; i < pts.size(); ++i) {
        const P3 d = pts[i] - pts[i - 1];
        const double len = Norm(d);
        if (len > 1e-9) blocks.push_back({len, d * (1.0 / len)});
    }
    const size_t n = blocks.size();
    // x[k]: the planned x at the entry of block k; x[n] the exit of the last, at rest.
    std::vector<double> cap(n + 1, 0.0), x(n + 1, 0.0);
    for (size_t k = 1; k < n; ++k) cap[k] = JunctionCap(blocks[k - 1].u, blocks[k].u, s);
    const double a = s.accel;
    for (size_t k = n; k-- > 0;) x[k] = std::min(cap[k], x[k + 1] + 2.0 * a * blocks[k].len);
    for (size_t k = 0; k < n; ++k) x[k + 1] = std::min(x[k + 1], x[k] + 2.0 * a * blocks[k].len);

    ReferenceResult r;
    r.blocks = n;
    const double feed2 = s.feed * s.feed;
    for (size_t k = 0; k < n; ++k) r.seconds += TrapezoidTime(blocks[k].len, x[k], x[k + 1], feed2, a);
    for (size_t k = 1; k < n; ++k) r.stops += x[k] == 0.0;
    return r;
}

}  // namespace vexo::bench
