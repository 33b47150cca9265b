/*
 * Replays a program's items up to a chosen line without passing them on, keeping the tool's
 * position, feeds, the highest Z and the last spindle, coolant and tool-change actions. At the
 * first item whose line is at or past the start line, it queues an approach followed by that item,
 * then passes every later item straight through. Take must be given items in program order, and
 * Pop drains the queue it fills. Emit counts the moves it queues so that each action and message
 * records how many moves come before it.
 */
#include "toolpath/from_line.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vexo::tool {

namespace {

// Moves shorter than this (mm) are left out of the approach.
constexpr double kLeast = 1e-9;

}  // namespace

StartAtLine::StartAtLine(int line, const Point3& programStart, const Point3& axesAt,
                         double clearance, double plungeFeed)
    : line_(line),
      at_(programStart),
      axes_(axesAt),
      clearance_(clearance),
      highest_(axesAt.z),
      plungeGiven_(plungeFeed) {}

void StartAtLine::Take(ProgramItem item, double workZ) {
    // The item's source line comes from whichever member its kind fills.
    const int line = item.kind == ProgramItem::Kind::Move     ? item.move.line
                     : item.kind == ProgramItem::Kind::Action ? item.action.line
                                                              : item.message.line;
    // The approach is queued once, before the first reached item, so it always leaves Pop ahead of
    // that item.
    if (!reached_ && line >= line_) {
        reached_ = true;
        const bool move = item.kind == ProgramItem::Kind::Move;
        // Down at the feed given, else the program's plunge feed, else the feed in force
        // (the line's own when no feed move came before it).
        double down = move && !item.move.rapid && feed_ == 0.0 ? item.move.feed : feed_;
        // Later tests override earlier ones: the caller's feed beats the program's plunge feed,
        // which beats the feed in force. A NaN plungeGiven_ fails `> 0.0` and is ignored; with
        // feed_ 0 and a line that is a feed move at 5, down is 5.
        if (plunge_ > 0.0) down = plunge_;
        if (plungeGiven_ > 0.0) down = plungeGiven_;
        // A move is approached at its own start; any other item is approached where the program's
        // tool stands, which is programStart if no move came before it.
        Approach(move ? item.move.start : at_, down, workZ);
    }
    if (reached_) {
        Emit(std::move(item));
        return;
    }
    switch (item.kind) {
        case ProgramItem::Kind::Move: {
            const Move& m = item.move;
            // highest_ starts at the axes' Z, so the crossing height is never below where the axes
            // began.
            highest_ = std::max({highest_, m.start.z, m.end.z});
            at_ = m.end;
            if (!m.rapid) feed_ = m.feed;
            // Only a feed move that drops more than kLeast in Z sets the plunge feed.
            if (!m.rapid && m.end.z < m.start.z - kLeast) plunge_ = m.feed;
            break;
        }
        case ProgramItem::Kind::Action:
            if (item.action.type == ActionType::Spindle) spindle_ = item.action;
            if (item.action.type == ActionType::Coolant) coolant_ = item.action;
            if (item.action.type == ActionType::Pause &&
                item.action.pause == PauseKind::ToolChange) {
                // The change leaves the spindle and coolant off until the file says again.
                tool_ = item.action;
                spindle_.reset();
                coolant_.reset();
            }
            break;
        case ProgramItem::Kind::Message: break;
    }
}

void StartAtLine::Approach(const Point3& to, double feed, double workZ) {
    const auto action = [this](Action a) {
        a.line = line_;
        ProgramItem item;
        item.kind = ProgramItem::Kind::Action;
        item.action = std::move(a);
        Emit(std::move(item));
    };
    if (tool_) action(*tool_);
    const double clear =
        std::isnan(clearance_) ? std::max({highest_, axes_.z, to.z}) : std::max(clearance_ + workZ, to.z);
    Point3 p = axes_;
    // The tool only rises here, so axes already above the clearance cross at their own height.
    if (clear > p.z + kLeast) {
        const Point3 up{p.x, p.y, clear};
        AddMove(p, up, true, 0.0);
        p = up;
    }
    const Point3 above{to.x, to.y, p.z};
    AddMove(p, above, true, 0.0);
    p = above;
    // The spindle is restored only when it was on, and the coolant only when flood or mist was on.
    if (spindle_ && spindle_->spindle != SpindleState::Off) action(*spindle_);
    if (coolant_ && (coolant_->flood || coolant_->mist)) action(*coolant_);
    // Down at the plunge feed; with no feed known yet, at the rapid rate.
    AddMove(p, to, !(feed > 0.0), feed > 0.0 ? feed : 0.0);
}

void StartAtLine::AddMove(const Point3& from, const Point3& to, bool rapid, double feed) {
    // Legs shorter than kLeast are dropped, for example the rise when the axes already stand at
    // the clearance, or the cross when they are already above the target.
    if (Distance(from, to) < kLeast) return;
    ProgramItem item;
    item.kind = ProgramItem::Kind::Move;
    Move& m = item.move;
    m.type = MoveType::Line;
    m.rapid = rapid;
    m.start = from;
    m.end = to;
    m.feed = feed;
    m.line = line_;
    // Each leg of the approach ends at rest.
    m.corner.mode = CornerMode::ExactStop;
    Emit(std::move(item));
}

void StartAtLine::Emit(ProgramItem item) {
    if (item.kind == ProgramItem::Kind::Move) ++moves_;
    // beforeMove holds the number of moves queued before this item.
    if (item.kind == ProgramItem::Kind::Action) item.action.beforeMove = moves_;
    if (item.kind == ProgramItem::Kind::Message) item.message.beforeMove = moves_;
    out_.push_back(std::move(item));
}

bool StartAtLine::Pop(ProgramItem& item) {
    if (out_.empty()) return false;
    item = std::move(out_.front());
    out_.pop_front();
    return true;
}

}  // namespace vexo::tool
