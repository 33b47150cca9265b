// The trace of a run: the axes' points merged by time, placed in the coordinates the reader
// hands moves out in, matched to the prepared segments by a forward walk, and written in the
// work coordinates of each segment's move.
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
#include <chrono>
#include <deque>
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

// A segment as the walk sees it: the segment and its length in the present axes; an arc's
// shape is worked out when it is needed.
class SegmentView {
public:
    SegmentView(const PathSegment& s, const AxisMask& mask) : seg_(s) {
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

    const PathSegment& Segment() const { return seg_; }
    double Length() const { return length_; }

    // Distance from p to the segment at or after position uMin, and the position of the
    // nearest point there.
    double Locate(const Point3& p, double uMin, double& u, const AxisMask& mask) const {
        uMin = std::clamp(uMin, 0.0, 1.0);
        if (seg_.type != MoveType::Arc) {
            const Point3 d = mask.Apply(seg_.end - seg_.start);
            const double dd = Dot(d, d);
            u = dd > 0.0 ? Dot(mask.Apply(p - seg_.start), d) / dd : uMin;
            u = std::clamp(u, uMin, 1.0);
            return mask.Dist(p, seg_.start + (seg_.end - seg_.start) * u);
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
    ArcShape Shape() const { return MakeArcShape(seg_.start, seg_.end, seg_.center, seg_.normal); }

    PathSegment seg_;
    double length_ = 0.0;
};

// The walk over the path's elements, in order, as they are given; those behind the last
// match are let go.
class SegmentWalk {
public:
    SegmentWalk(const AxisMask& mask, double tolerance) : mask_(mask), tolerance_(tolerance) {}

    void Add(const PathSegment& s) { segments_.emplace_back(s, mask_); }
    size_t Kept() const { return segments_.size(); }

    // The segment p belongs to; null when there are no segments yet.
    const PathSegment* Match(const Point3& p) {
        if (segments_.empty()) return nullptr;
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
        // The walk never goes back: what lies behind it is not needed again.
        segments_.erase(segments_.begin(), segments_.begin() + static_cast<std::ptrdiff_t>(at_));
        at_ = 0;
        return &segments_.front().Segment();
    }

private:
    // The tolerance as a position on segment k.
    double Slack(size_t k) const {
        const double len = segments_[k].Length();
        return len > 0.0 ? tolerance_ / len : 1.0;
    }

    AxisMask mask_;
    double tolerance_;
    std::deque<SegmentView> segments_;
    size_t at_ = 0;
    double pos_ = 0.0;
    Point3 last_;
    bool first_ = true;
};

AxisMask PresentAxes(const std::array<TraceAxis, 3>& axes) {
    AxisMask present;
    for (size_t i = 0; i < 3; ++i) present.on[i] = Usable(axes[i]);
    return present;
}

// How far from its segment a point may lie and still be on it: a count either way on each
// present axis, with room for the planner's single precision.
double Tolerance(const std::array<TraceAxis, 3>& axes) {
    double quantum = 0.0;
    for (const TraceAxis& a : axes)
        if (Usable(a)) quantum += 1.0 / (a.scale * a.scale);
    return 1.5 * std::sqrt(quantum) + 1e-4;
}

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

struct TraceStream::Impl {
    std::array<TraceAxis, 3> axes;  // placement only
    AxisMask present;
    SegmentWalk walk;
    std::array<std::deque<AxisPoint>, 3> pending;  // points given, not yet in a row
    std::array<double, 3> newest;
    std::array<int32_t, 3> counts{};  // each axis's point of the last row
    bool started = false;
    double origin = 0.0;  // time of the first row
    WorkFrame frame;      // of the last segment matched

    Impl(const std::array<TraceAxis, 3>& placement, const WorkFrame& start)
        : axes(placement), present(PresentAxes(placement)), walk(present, Tolerance(placement)),
          frame(start) {
        newest.fill(-std::numeric_limits<double>::infinity());
        for (size_t i = 0; i < 3; ++i) {
            axes[i].points.clear();
            counts[i] = axes[i].anchor;
        }
    }

    // The earliest time with a point not yet in a row; infinity when none.
    double Earliest() const {
        double time = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < 3; ++i)
            if (present.on[i] && !pending[i].empty()) time = std::min(time, pending[i].front().time);
        return time;
    }

    // Every present axis has had its point at `time` given, or has gone past it.
    bool Reached(double time) const {
        for (size_t i = 0; i < 3; ++i)
            if (present.on[i] && newest[i] < time - kSameTime) return false;
        return true;
    }

    TraceRow Row(double time) {
        for (size_t i = 0; i < 3; ++i)
            if (present.on[i] && !pending[i].empty() && pending[i].front().time <= time + kSameTime) {
                counts[i] = pending[i].front().counts;
                pending[i].pop_front();
            }
        if (!started) origin = time;
        started = true;
        TraceRow row;
        row.time = time - origin;
        for (size_t i = 0; i < 3; ++i)
            if (present.on[i]) Coord(row.at, int(i)) = ToMm(axes[i], counts[i]);
        if (const PathSegment* s = walk.Match(row.at)) {
            row.line = s->line;
            row.feed = s->feed;
            frame = s->frame;
        }
        row.frame = frame;
        // An absent axis stands at the file's zero: 0 in its work coordinates.
        for (size_t i = 0; i < 3; ++i)
            if (!present.on[i]) Coord(row.at, int(i)) = Coord(frame.offset, int(i));
        return row;
    }
};

TraceStream::TraceStream(const std::array<TraceAxis, 3>& axes, const WorkFrame& start)
    : impl_(std::make_unique<Impl>(axes, start)) {}

TraceStream::~TraceStream() = default;

void TraceStream::AddElement(const PathSegment& element) { impl_->walk.Add(element); }

void TraceStream::AddPoint(size_t axis, AxisPoint point) {
    if (axis >= 3 || !impl_->present.on[axis] || !std::isfinite(point.time)) return;
    impl_->pending[axis].push_back(point);
    impl_->newest[axis] = std::max(impl_->newest[axis], point.time);
}

void TraceStream::TakeRows(std::vector<TraceRow>& out, bool all) {
    for (;;) {
        const double time = impl_->Earliest();
        if (time == std::numeric_limits<double>::infinity()) return;
        if (!all && !impl_->Reached(time)) return;
        out.push_back(impl_->Row(time));
    }
}

double TraceStream::Newest(size_t axis) const {
    return axis < 3 ? impl_->newest[axis] : -std::numeric_limits<double>::infinity();
}

size_t TraceStream::KeptElements() const { return impl_->walk.Kept(); }

std::vector<TraceRow> TraceRows(const std::array<TraceAxis, 3>& axes,
                                const std::vector<PathSegment>& elements) {
    TraceStream stream(axes);
    for (const PathSegment& s : elements) stream.AddElement(s);
    for (size_t i = 0; i < 3; ++i)
        for (const AxisPoint& p : axes[i].points) stream.AddPoint(i, p);
    std::vector<TraceRow> rows;
    stream.TakeRows(rows, true);
    return rows;
}

namespace {

void AppendRow(std::string& out, const TraceRow& r, bool machine) {
    AppendNumber(out, r.time);
    out += ',';
    out += std::to_string(r.line);
    out += ',';
    out += WorkFrameName(r.frame);
    const Point3 work = r.at - r.frame.offset;
    for (int i = 0; i < 3; ++i) {
        out += ',';
        AppendNumber(out, Coord(work, i));
    }
    for (int i = 0; machine && i < 3; ++i) {
        out += ',';
        AppendNumber(out, Coord(r.at, i));
    }
    out += '\n';
}

const char* CsvHeader(bool machine) {
    return machine ? "time_s,line,system,x_work_mm,y_work_mm,z_work_mm,x_machine_mm,y_machine_mm,"
                     "z_machine_mm\n"
                   : "time_s,line,system,x_work_mm,y_work_mm,z_work_mm\n";
}
// Rows are handed to the file in pieces about this large, and at least once a second.
constexpr size_t kCsvChunk = 64 * 1024;
constexpr double kCsvFlushEvery = 1.0;

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string TraceCsv(const std::vector<TraceRow>& rows, bool machine) {
    std::string out = CsvHeader(machine);
    out.reserve(out.size() + rows.size() * (machine ? 88 : 56));
    for (const TraceRow& r : rows) AppendRow(out, r, machine);
    return out;
}

bool WriteTraceCsv(const std::string& file, const std::vector<TraceRow>& rows, std::string& error,
                   bool machine) {
    TraceCsvWriter writer;
    if (!writer.Open(file, error, machine)) return false;
    writer.Append(rows);
    return writer.Close(error);
}

TraceCsvWriter::~TraceCsvWriter() {
    std::string ignored;
    Close(ignored);
}

bool TraceCsvWriter::Open(const std::string& file, std::string& error, bool machine) {
    std::string ignored;
    Close(ignored);
    name_ = file;
    error_ = 0;
    file_ = std::fopen(file.c_str(), "wb");
    if (!file_) {
        error = "cannot write the trace " + file + ": " + std::strerror(errno);
        return false;
    }
    machine_ = machine;
    text_ = CsvHeader(machine);
    flushed_ = SteadySeconds();
    return true;
}

void TraceCsvWriter::Append(const std::vector<TraceRow>& rows) {
    if (!file_) return;
    for (const TraceRow& r : rows) {
        AppendRow(text_, r, machine_);
        if (text_.size() >= kCsvChunk) WriteOut();
    }
    FlushIfDue();
}

void TraceCsvWriter::FlushIfDue() {
    if (!file_ || SteadySeconds() - flushed_ < kCsvFlushEvery) return;
    WriteOut();
    if (error_ == 0 && std::fflush(file_) != 0) error_ = errno;
    flushed_ = SteadySeconds();
}

// Hands the buffered rows to the file, keeping the first failure.
void TraceCsvWriter::WriteOut() {
    if (!text_.empty() && error_ == 0 &&
        std::fwrite(text_.data(), 1, text_.size(), file_) != text_.size())
        error_ = errno != 0 ? errno : EIO;
    text_.clear();
}

bool TraceCsvWriter::Close(std::string& error) {
    if (!file_) return true;
    WriteOut();
    if (std::fclose(file_) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
    file_ = nullptr;
    if (error_ == 0) return true;
    error = "cannot write the trace " + name_ + ": " + std::strerror(error_);
    return false;
}

}  // namespace vexo::tool
