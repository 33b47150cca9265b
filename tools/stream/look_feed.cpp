// Feeding the look-ahead generator; see look_feed.h.
#include "stream/look_feed.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "vexolib.h"

namespace vexo::tool {

namespace {

// Points asked of the generator at a time in a dry walk: few, topping up the queue between
// them as the stream does, so that the queue never runs shorter than it does in a run (a
// plan always ends at rest at the end of what is queued).
constexpr int32_t kDryBatch = PathPointsPerBatch;
// Ticks counted at most per call when the points are not wanted: the generator stops sooner
// by itself whenever its queue takes more.
constexpr int32_t kCountBatch = 1 << 20;

}  // namespace

int32_t SetUpGenerator(const RunConfig& run, double chordTolerance) {
    const auto f = [](double v) { return static_cast<float>(v); };
    const int32_t r = SetPathParams(run.rate, run.buffer, run.axes[0], run.axes[1], run.axes[2],
                                    run.group, f(run.scales[0]), f(run.scales[1]),
                                    f(run.scales[2]), 0.0f, 0.0f);
    LookSetDepth(run.bufferMin > 0 ? run.bufferMin : 2);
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

PreparedSource ItemsOf(const Program& program, const Prepared& prepared) {
    // Walks the elements with the actions before each, the messages by the move they come
    // before, then the actions after the last element and the messages left.
    struct Walk {
        size_t element = 0, action = 0, message = 0, after = 0;
        bool actionsDone = false;
    };
    auto at = std::make_shared<Walk>();
    return [&program, &prepared, at](PreparedItem& item) {
        Walk& w = *at;
        const auto& elements = prepared.elements;
        const auto& messages = program.messages;
        if (w.element < elements.size()) {
            const PathSegment& s = elements[w.element];
            if (w.message < messages.size() && messages[w.message].beforeMove <= s.move) {
                item.kind = PreparedItem::Kind::Message;
                item.message = messages[w.message++];
                return true;
            }
            if (!w.actionsDone) {
                w.action = std::max(w.action, s.actionsFrom);
                if (w.action < s.actionsEnd && w.action < program.actions.size()) {
                    item.kind = PreparedItem::Kind::Action;
                    item.action = program.actions[w.action++];
                    return true;
                }
                w.actionsDone = true;
            }
            item.kind = PreparedItem::Kind::Element;
            item.element = s;
            ++w.element;
            w.actionsDone = false;
            return true;
        }
        if (w.after < prepared.actionsAfter.size()) {
            const size_t a = prepared.actionsAfter[w.after++];
            if (a < program.actions.size()) {
                item.kind = PreparedItem::Kind::Action;
                item.action = program.actions[a];
                return true;
            }
        }
        if (w.message < messages.size()) {
            item.kind = PreparedItem::Kind::Message;
            item.message = messages[w.message++];
            return true;
        }
        return false;
    };
}

GeneratorFeeder::GeneratorFeeder(PreparedSource source, Point3 start)
    : source_(std::move(source)), start_(start), end_(start) {}

GeneratorFeeder::GeneratorFeeder(const Program& program, const Prepared& prepared)
    : GeneratorFeeder(ItemsOf(program, prepared),
                      prepared.elements.empty() ? program.start : prepared.elements.front().start) {}

bool GeneratorFeeder::Draw() {
    PreparedItem item;
    while (!drained_) {
        if (!source_(item)) {
            drained_ = true;
            break;
        }
        switch (item.kind) {
            case PreparedItem::Kind::Decision:
                continue;
            case PreparedItem::Kind::Message:
                messages_.push_back(std::move(item.message));
                continue;
            case PreparedItem::Kind::Action:
                actions_.push_back(std::move(item.action));
                continue;
            case PreparedItem::Kind::Element:
                break;
        }
        if (elements_ == 0) start_ = item.element.start;
        MakeRests(elements_);
        FeedEntry e;
        e.kind = FeedEntry::Kind::Element;
        e.line = item.element.line;
        e.element = elements_++;
        e.move = item.element.move;
        e.segment = item.element;
        e.messages = std::move(messages_);
        messages_.clear();
        stops_ += item.element.stopBefore ? 1 : 0;
        lastLine_ = e.line;
        pending_.push_back(std::move(e));
        return true;
    }
    // The actions after the last element at the end; the messages after them stay in
    // messages_, shown once the path is done.
    MakeRests(elements_);
    return !pending_.empty();
}

// The actions drawn before the element `element` as rests: a dwell a rest of its time, a
// run of other actions one hold.
void GeneratorFeeder::MakeRests(size_t element) {
    for (size_t i = 0; i < actions_.size();) {
        FeedEntry e;
        e.element = element;
        e.line = actions_[i].line;
        if (actions_[i].type == ActionType::Dwell) {
            e.kind = FeedEntry::Kind::Dwell;
            e.seconds = actions_[i].seconds;
            e.actions.push_back(std::move(actions_[i++]));
        } else {
            e.kind = FeedEntry::Kind::Hold;
            while (i < actions_.size() && actions_[i].type != ActionType::Dwell)
                e.actions.push_back(std::move(actions_[i++]));
        }
        if (pending_.empty() || !messages_.empty()) {
            e.messages = std::move(messages_);
            messages_.clear();
        }
        pending_.push_back(std::move(e));
    }
    actions_.clear();
}

void GeneratorFeeder::Begin() {
    // The first element's start is the path's: draw it before anchoring.
    if (pending_.empty() && !drained_) Draw();
    LookClear(start_.x, start_.y, start_.z);
}

std::optional<GcodeError> GeneratorFeeder::TopUp() {
    for (;;) {
        if (pending_.empty() && !Draw()) return std::nullopt;
        const FeedEntry& e = pending_.front();
        int32_t r = 0;
        if (e.kind == FeedEntry::Kind::Element) {
            const PathSegment& s = e.segment;
            const double join = s.stopBefore ? 0.0 : -1.0;
            r = s.type == MoveType::Line
                    ? LookAddLine(s.end.x, s.end.y, s.end.z, s.feed, join)
                    : LookAddArc(s.end.x, s.end.y, s.end.z, s.center.x, s.center.y, s.center.z,
                                 s.normal.x, s.normal.y, s.normal.z, s.feed, join);
        } else {
            r = LookAddRest(e.kind == FeedEntry::Kind::Dwell ? e.seconds : 0.0,
                            e.kind == FeedEntry::Kind::Hold ? 1 : 0);
        }
        if (r == -1) return std::nullopt;
        if (r < 0 || r != queued_) {
            return GcodeError{e.line,
                              e.kind == FeedEntry::Kind::Element
                                  ? std::string("the path generator cannot take this ") +
                                        (e.segment.type == MoveType::Arc ? "arc" : "line")
                                  : std::string("the path generator cannot take this rest"),
                              1};
        }
        if (e.kind == FeedEntry::Kind::Element) end_ = e.segment.end;
        kept_.push_back(std::move(pending_.front()));
        pending_.pop_front();
        ++queued_;
    }
}

std::vector<Action> GeneratorFeeder::TakeActions() {
    std::vector<Action> all;
    for (FeedEntry& e : pending_)
        for (Action& a : e.actions) all.push_back(std::move(a));
    pending_.clear();
    return all;
}

void GeneratorFeeder::Passed(int64_t index) {
    while (!kept_.empty() && base_ < index && base_ + 1 < queued_) {
        kept_.pop_front();
        ++base_;
    }
}

const FeedEntry& GeneratorFeeder::Entry(int64_t index) const {
    if (kept_.empty()) return pending_.empty() ? none_ : pending_.front();
    const int64_t last = base_ + static_cast<int64_t>(kept_.size()) - 1;
    return kept_[static_cast<size_t>(std::clamp(index, base_, last) - base_)];
}

int GeneratorFeeder::LineOf(int64_t index) const { return Entry(index).line; }

DryWalk WalkDry(GeneratorFeeder& feeder, double tickSeconds,
                const std::function<void(const double*, int32_t, int32_t)>& sink) {
    DryWalk walk;
    feeder.Begin();
    // Without a sink the points are only counted.
    std::vector<double> xyz(sink ? 3 * kDryBatch : 0);
    for (int64_t before = 0;; before = feeder.Queued()) {
        if (auto e = feeder.TopUp()) {
            walk.refusal = e;
            break;
        }
        const int32_t n = sink ? LookDryPoints(kDryBatch, xyz.data()) : LookCountTicks(kCountBatch);
        if (n > 0) {
            if (sink) sink(xyz.data(), n, LookExecuting());
            feeder.Passed(LookExecuting());
            continue;
        }
        if (LookHolding() >= 0) {
            LookRelease();
            continue;
        }
        // Everything queued is made: done, or the queue takes more now.
        if (feeder.AllQueued()) break;
        if (feeder.Queued() == before) {
            walk.refusal = GcodeError{feeder.LineOf(before),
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
