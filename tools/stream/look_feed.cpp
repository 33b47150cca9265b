// Feeding the look-ahead generator; see look_feed.h.
#include "stream/look_feed.h"

#include <algorithm>
#include <cmath>

#include "vexolib.h"

namespace vexo::tool {

namespace {

// Points asked of the generator at a time in a dry walk: few, topping up the queue between
// them as the stream does, so that the queue never runs shorter than it does in a run (a
// plan always ends at rest at the end of what is queued).
constexpr int32_t kDryBatch = PathPointsPerBatch;

}  // namespace

int32_t SetUpGenerator(const RunConfig& run, double chordTolerance) {
    const auto f = [](double v) { return static_cast<float>(v); };
    const int32_t r = SetPathParams(run.rate, run.buffer, run.axes[0], run.axes[1], run.axes[2],
                                    run.group, f(run.scales[0]), f(run.scales[1]),
                                    f(run.scales[2]), 0.0f, 0.0f);
    const std::array<double, 3> speed = AxisSpeedLimits(run);
    if (LookSetLimits(run.accel, run.axisAccel[0], run.axisAccel[1], run.axisAccel[2], speed[0],
                      speed[1], speed[2], chordTolerance) != 0)
        return -10;
    return r;
}

void UseGeneratorSpeeds(PrepareConfig& config) {
    config.joinSpeed = [](const Point3& a, const Point3& b, double la, double lb) {
        return LookJoinSpeed(a.x, a.y, a.z, b.x, b.y, b.z, la, lb);
    };
    config.arcSpeed = [](double r, const Point3& n) { return LookArcSpeed(r, n.x, n.y, n.z); };
}

std::vector<FeedEntry> FeedEntries(const Program& program, const Prepared& prepared) {
    std::vector<FeedEntry> entries;
    entries.reserve(prepared.elements.size() + 16);
    const auto rests = [&](size_t element, auto first, auto last) {
        for (auto it = first; it != last;) {
            const size_t a = *it;
            if (a >= program.actions.size()) {
                ++it;
                continue;
            }
            FeedEntry e;
            e.element = element;
            if (program.actions[a].type == ActionType::Dwell) {
                e.kind = FeedEntry::Kind::Dwell;
                e.actionsFrom = a;
                e.actionsEnd = a + 1;
                e.seconds = program.actions[a].seconds;
                ++it;
            } else {
                // Actions in a row share one hold.
                e.kind = FeedEntry::Kind::Hold;
                e.actionsFrom = a;
                e.actionsEnd = a + 1;
                for (++it; it != last && *it == e.actionsEnd &&
                           program.actions[*it].type != ActionType::Dwell;
                     ++it)
                    ++e.actionsEnd;
            }
            entries.push_back(e);
        }
    };
    for (size_t i = 0; i < prepared.elements.size(); ++i) {
        const PathSegment& s = prepared.elements[i];
        if (s.actionsFrom < s.actionsEnd) {
            std::vector<size_t> before;
            for (size_t a = s.actionsFrom; a < s.actionsEnd; ++a) before.push_back(a);
            rests(i, before.begin(), before.end());
        }
        FeedEntry e;
        e.element = i;
        entries.push_back(e);
    }
    rests(prepared.elements.size(), prepared.actionsAfter.begin(), prepared.actionsAfter.end());
    return entries;
}

GeneratorFeeder::GeneratorFeeder(const Program& program, const Prepared& prepared)
    : program_(program), prepared_(prepared), entries_(FeedEntries(program, prepared)) {
    start_ = prepared.elements.empty() ? program.start : prepared.elements.front().start;
    end_ = prepared.elements.empty() ? program.start : prepared.elements.back().end;
}

void GeneratorFeeder::Begin() {
    LookClear(start_.x, start_.y, start_.z);
    next_ = 0;
}

std::optional<GcodeError> GeneratorFeeder::TopUp() {
    while (next_ < entries_.size()) {
        const FeedEntry& e = entries_[next_];
        int32_t r = 0;
        if (e.kind == FeedEntry::Kind::Element) {
            const PathSegment& s = prepared_.elements[e.element];
            const double join = s.stopBefore ? 0.0 : -1.0;
            r = s.type == MoveType::Line
                    ? LookAddLine(s.end.x, s.end.y, s.end.z, s.feed, join)
                    : LookAddArc(s.end.x, s.end.y, s.end.z, s.center.x, s.center.y, s.center.z,
                                 s.normal.x, s.normal.y, s.normal.z, s.feed, join);
        } else {
            r = LookAddRest(e.kind == FeedEntry::Kind::Dwell ? e.seconds : 0.0,
                            e.kind == FeedEntry::Kind::Hold ? 1 : 0);
        }
        if (r == -1) break;
        if (r < 0 || static_cast<size_t>(r) != next_) {
            const int line = LineOf(static_cast<int64_t>(next_));
            return GcodeError{line,
                              e.kind == FeedEntry::Kind::Element
                                  ? std::string("the path generator cannot take this ") +
                                        (prepared_.elements[e.element].type == MoveType::Arc
                                             ? "arc"
                                             : "line")
                                  : std::string("the path generator cannot take this rest"),
                              1};
        }
        ++next_;
    }
    return std::nullopt;
}

const FeedEntry& GeneratorFeeder::Entry(int64_t index) const {
    const int64_t last = static_cast<int64_t>(entries_.size()) - 1;
    return entries_[static_cast<size_t>(std::clamp<int64_t>(index, 0, std::max<int64_t>(last, 0)))];
}

int GeneratorFeeder::LineOf(int64_t index) const {
    if (entries_.empty()) return 0;
    const FeedEntry& e = Entry(index);
    if (e.kind != FeedEntry::Kind::Element && e.actionsFrom < program_.actions.size())
        return program_.actions[e.actionsFrom].line;
    if (e.element < prepared_.elements.size()) return prepared_.elements[e.element].line;
    return prepared_.elements.empty() ? 0 : prepared_.elements.back().line;
}

DryWalk WalkDry(const Program& program, const Prepared& prepared, double tickSeconds,
                const std::function<void(const double*, int32_t, int32_t)>& sink) {
    DryWalk walk;
    GeneratorFeeder feeder(program, prepared);
    feeder.Begin();
    std::vector<double> xyz(3 * kDryBatch);
    for (size_t before = 0;; before = feeder.Queued()) {
        if (auto e = feeder.TopUp()) {
            walk.refusal = e;
            break;
        }
        const int32_t n = LookDryPoints(kDryBatch, xyz.data());
        if (n > 0) {
            if (sink) sink(xyz.data(), n, LookExecuting());
            continue;
        }
        if (LookHolding() >= 0) {
            LookRelease();
            continue;
        }
        // Everything queued is made: done, or the queue takes more now.
        if (feeder.AllQueued()) break;
        if (feeder.Queued() == before) {
            walk.refusal = GcodeError{feeder.LineOf(int64_t(before)),
                                      "the path generator takes no more of the path", 1};
            break;
        }
    }
    walk.points = LookPointsMade();
    walk.seconds = double(walk.points) * tickSeconds;
    LookClear(feeder.Start().x, feeder.Start().y, feeder.Start().z);
    return walk;
}

}  // namespace vexo::tool
