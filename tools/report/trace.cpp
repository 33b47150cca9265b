// The trace of a run: the axes' points merged by time, placed in the file's coordinates and
// matched to the prepared segments by a forward walk.
//
// Matching works in the space of the present axes only: an absent axis has no points, so a
// segment is seen through the axes that moved along it. Each segment has a position from 0
// (its start) to 1 (its end); the walk keeps the segment and the position of the last point.
// A point stays on that segment when it lies on it no further back than the tolerance; if
// not, the walk looks at the segments ahead, in order, for one the point lies on, as far as
// the step from the last point could have carried the path (twice the step, plus the
// tolerance twice over: the path between two points is hardly longer than the chord between
// them), and takes the nearest one in that reach when the point lies on none.
#include "report/trace.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>

namespace vexo::tool {
namespace {

// Points of different axes this close in time were taken at the same tick.
constexpr double kSameTime = 0.5 / 1953.125;
// How much longer than the chord between two points the path between them may be.
constexpr double kReachPerStep = 2.0;
// Sections of an arc whose chords measure its length in the space of the present axes.
constexpr int kArcSections = 32;

bool Usable(const TraceAxis& axis) { return axis.present && std::isfinite(axis.scale) && axis.scale != 0.0; }

double ToMm(const TraceAxis& axis, int32_t counts) {
    return axis.anchorMm + (double(counts) - double(axis.anchor)) / axis.scale;
}

// The axes that take part: distances are measured in their coordinates alone.
struct AxisMask {
    std::array<bool, 3> on{};

    bool All() const { return on[0] && on[1] && on[2]; }
    Point3 Apply(Point3 p) const {
        for (int i = 0; i < 3; ++i)
            if (!on[size_t(i)]) Coord(p, i) = 0.0;
        return p;
    }
    double Dist(const Point3& a, const Point3& b) const { return Norm(Apply(a - b)); }
};

// A segment as the walk sees it: the segment and its length in the present axes. Kept
// small, since a long program has millions; an arc's shape is worked out when it is needed.
class SegmentView {
public:
    SegmentView(const PathSegment& s, const AxisMask& mask) : seg_(&s) {
        if (s.type != MoveType::Arc) {
            length_ = mask.Dist(s.start, s.end);
            return;
        }
        const ArcShape arc = Shape();
        if (mask.All()) {
            length_ = arc.Length();
            return;
        }
        for (int i = 1; i <= kArcSections; ++i)
            length_ += mask.Dist(arc.At(arc.sweep * (i - 1) / kArcSections), arc.At(arc.sweep * i / kArcSections));
    }

    int Line() const { return seg_->line; }
    double Length() const { return length_; }

    // Distance from p to the segment at or after position uMin, and the position of the
    // nearest point there.
    double Locate(const Point3& p, double uMin, double& u, const AxisMask& mask) const {
        uMin = std::clamp(uMin, 0.0, 1.0);
        if (seg_->type != MoveType::Arc) {
            const Point3 d = mask.Apply(seg_->end - seg_->start);
            const double dd = Dot(d, d);
            u = dd > 0.0 ? Dot(mask.Apply(p - seg_->start), d) / dd : uMin;
            u = std::clamp(u, uMin, 1.0);
            return mask.Dist(p, seg_->start + (seg_->end - seg_->start) * u);
        }
        const ArcShape arc = Shape();
        if (!(arc.sweep > 0.0)) {
            u = uMin;
            return mask.Dist(p, arc.At(0.0));
        }
        // The angle of p about the centre, an absent coordinate taken as the centre's.
        Point3 q = p;
        for (int i = 0; i < 3; ++i)
            if (!mask.on[size_t(i)]) Coord(q, i) = Coord(arc.center, i);
        const Point3 r = q - arc.center;
        double t = std::atan2(Dot(r, arc.v), Dot(r, arc.u));
        if (t < 0.0) t += 2.0 * std::numbers::pi;
        const double tMin = uMin * arc.sweep;
        if (t < tMin || t > arc.sweep) {
            // Outside the part of the arc still ahead: the nearer end of it, going round.
            auto around = [](double a, double b) {
                return std::fabs(std::remainder(a - b, 2.0 * std::numbers::pi));
            };
            t = around(t, tMin) <= around(t, arc.sweep) ? tMin : arc.sweep;
        }
        u = t / arc.sweep;
        return mask.Dist(p, arc.At(t));
    }

private:
    ArcShape Shape() const { return MakeArcShape(seg_->start, seg_->end, seg_->center, seg_->normal); }

    const PathSegment* seg_;
    double length_ = 0.0;
};

// The walk over the path's elements, in order.
class SegmentWalk {
public:
    SegmentWalk(const std::vector<PathSegment>& elements, const AxisMask& mask, double tolerance)
        : mask_(mask), tolerance_(tolerance) {
        for (const PathSegment& s : elements) segments_.emplace_back(s, mask);
    }

    // The line of the segment p belongs to; 0 when there are no segments.
    int Match(const Point3& p) {
        if (segments_.empty()) return 0;
        double u = 0.0;
        double bestDist = segments_[at_].Locate(p, pos_ - Slack(at_), u, mask_);
        if (bestDist <= tolerance_) {
            pos_ = std::max(pos_, u);
        } else {
            size_t best = at_;
            double bestU = u;
            // The first point may come from anywhere along the path (a record that kept
            // only its newest points): it may go as far as it must.
            const double budget = first_ ? std::numeric_limits<double>::infinity()
                                         : kReachPerStep * mask_.Dist(p, last_) + 2.0 * tolerance_;
            double reach = (1.0 - pos_) * segments_[at_].Length();
            for (size_t k = at_ + 1; k < segments_.size() && reach <= budget; ++k) {
                double uk = 0.0;
                const double d = segments_[k].Locate(p, 0.0, uk, mask_);
                if (d < bestDist) {
                    best = k;
                    bestDist = d;
                    bestU = uk;
                    if (d <= tolerance_) break;
                }
                reach += segments_[k].Length();
            }
            pos_ = best == at_ ? std::max(pos_, bestU) : bestU;
            at_ = best;
        }
        last_ = p;
        first_ = false;
        return segments_[at_].Line();
    }

private:
    // The tolerance as a position on segment k.
    double Slack(size_t k) const {
        const double len = segments_[k].Length();
        return len > 0.0 ? tolerance_ / len : 1.0;
    }

    AxisMask mask_;
    double tolerance_;
    std::vector<SegmentView> segments_;
    size_t at_ = 0;
    double pos_ = 0.0;
    Point3 last_;
    bool first_ = true;
};

void AppendNumber(std::string& out, double v) {
    char buf[512];  // room for the largest double written out in full
    if (!std::isfinite(v)) v = 0.0;
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    if (r.ec != std::errc()) r.ptr = buf;
    std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    if (text == "-0.000000") text.remove_prefix(1);  // a value that rounds to zero is zero
    out.append(text);
}

}  // namespace

std::vector<TraceRow> TraceRows(const std::array<TraceAxis, 3>& axes,
                                const std::vector<PathSegment>& elements) {
    AxisMask present;
    std::array<bool, 3>& mask = present.on;
    double quantum = 0.0;
    for (size_t i = 0; i < 3; ++i) {
        mask[i] = Usable(axes[i]);
        if (mask[i]) quantum += 1.0 / (axes[i].scale * axes[i].scale);
    }
    // A count either way on each axis, with room for the planner's single precision.
    const double tolerance = 1.5 * std::sqrt(quantum) + 1e-4;

    std::vector<TraceRow> rows;
    std::array<size_t, 3> next{};
    std::array<int32_t, 3> counts{};
    for (size_t i = 0; i < 3; ++i) counts[i] = axes[i].anchor;
    SegmentWalk walk(elements, present, tolerance);
    double origin = 0.0;
    for (;;) {
        // The earliest point not yet taken, and every axis's point at that time.
        double time = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < 3; ++i)
            if (mask[i] && next[i] < axes[i].points.size())
                time = std::min(time, axes[i].points[next[i]].time);
        if (time == std::numeric_limits<double>::infinity()) break;
        for (size_t i = 0; i < 3; ++i)
            if (mask[i] && next[i] < axes[i].points.size() &&
                axes[i].points[next[i]].time <= time + kSameTime)
                counts[i] = axes[i].points[next[i]++].counts;
        if (rows.empty()) origin = time;

        TraceRow row;
        row.time = time - origin;
        for (size_t i = 0; i < 3; ++i)
            if (mask[i]) Coord(row.at, int(i)) = ToMm(axes[i], counts[i]);
        row.line = walk.Match(row.at);
        rows.push_back(row);
    }
    return rows;
}

std::string TraceCsv(const std::vector<TraceRow>& rows) {
    std::string out = "time_s,line,x_mm,y_mm,z_mm\n";
    out.reserve(out.size() + rows.size() * 48);
    for (const TraceRow& r : rows) {
        AppendNumber(out, r.time);
        out += ',';
        out += std::to_string(r.line);
        for (int i = 0; i < 3; ++i) {
            out += ',';
            AppendNumber(out, Coord(r.at, i));
        }
        out += '\n';
    }
    return out;
}

bool WriteTraceCsv(const std::string& file, const std::vector<TraceRow>& rows, std::string& error) {
    const std::string text = TraceCsv(rows);
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) {
        error = "cannot write the trace " + file + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int savedErrno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        error = "cannot write the trace " + file + ": " + std::strerror(written ? errno : savedErrno);
        return false;
    }
    return true;
}

}  // namespace vexo::tool
