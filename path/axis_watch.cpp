// The look-ahead stream's view of its axis servos, and the check that they run in step.
#include "path/axis_watch.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "network/exchange.h"
#include "servo/servo_axis.h"

namespace vexo {

void AxisWatch::Reset(const NetState& net, const uint8_t addrs[3]) {
    for (int i = 0; i < 3; ++i) {
        // Clearing first leaves an absent slot at waiting 0 and not running, and every query skips
        // slots whose addr is 0.
        axis_[i] = AxisStatus{};
        axis_[i].addr = addrs[i];
        if (addrs[i] != 0) Take(net, i);
    }
}

void AxisWatch::Take(const NetState& net, int i) {
    AxisStatus& a = axis_[i];
    if (a.addr == 0) return;
    // Only copies what the record holds and exchanges nothing, so a caller exchanges with the
    // servo first to get fresh values.
    a.waiting = servo::PointsWaiting(net, a.addr);
    a.running = servo::RunningPath(net, a.addr);
}

bool AxisWatch::PingAll(NetState& net) {
    bool all = true;
    for (int i = 0; i < 3; ++i) {
        if (axis_[i].addr == 0) continue;
        // A failure is remembered but the loop goes on, so later axes are still pinged and taken.
        if (NoOp(net, axis_[i].addr) == 0) all = false;
        Take(net, i);
    }
    return all;
}

int32_t AxisWatch::Lowest() const {
    int32_t lowest = INT32_MAX;
    for (const AxisStatus& a : axis_)
        if (a.addr != 0) lowest = std::min(lowest, a.waiting);
    // With no axis present the sentinel stays, and 0 is returned.
    return lowest == INT32_MAX ? 0 : lowest;
}

int32_t AxisWatch::Highest() const {
    int32_t highest = 0;
    for (const AxisStatus& a : axis_)
        if (a.addr != 0) highest = std::max(highest, a.waiting);
    return highest;
}

bool AxisWatch::AnyRunning() const {
    return std::any_of(std::begin(axis_), std::end(axis_),
                       [](const AxisStatus& a) { return a.addr != 0 && a.running; });
}

bool AxisWatch::AllRunning() const {
    return std::all_of(std::begin(axis_), std::end(axis_),
                       [](const AxisStatus& a) { return a.addr == 0 || a.running; });
}

bool AxisWatch::AnyStranded() const {
    return std::any_of(std::begin(axis_), std::end(axis_), [](const AxisStatus& a) {
        return a.addr != 0 && !a.running && a.waiting > 0;
    });
}

int64_t AxisWatch::Executed(int i, int64_t made) const {
    // Executed points are those made less those still waiting, clamped to 0..made: made 100 and
    // waiting 30 give 70, while waiting 120 gives 0.
    return std::clamp<int64_t>(made - axis_[i].waiting, 0, made);
}

AxisLag AxisWatch::LagOf(int64_t made) const {
    AxisLag lag;
    for (int i = 0; i < 3; ++i) {
        if (axis_[i].addr == 0) continue;
        const int64_t done = Executed(i, made);
        // On equal counts an axis that stands is behind one that runs; else the first.
        const bool behind = lag.axis < 0 || done < lag.behind ||
                            (done == lag.behind && !axis_[i].running && axis_[lag.axis].running);
        if (behind) {
            lag.axis = i;
            lag.behind = done;
        }
        // ahead starts at 0, and axis stays -1 when no slot holds an axis.
        lag.ahead = std::max(lag.ahead, done);
    }
    return lag;
}

bool AxisWatch::Compare(NetState& net, int64_t made, AxisLag& lag) {
    lag = AxisLag{};
    // When every axis runs, they count as in step without reading them again, and lag stays
    // cleared.
    if (AllRunning()) return true;
    AxisLag now = LagOf(made);
    if (!AnyRunning() && now.ahead == now.behind) return true;  // at rest together
    // Replies come one after the other: read the standing axes first, then the others.
    for (bool standing : {true, false})
        for (int i = 0; i < 3; ++i) {
            if (axis_[i].addr == 0 || axis_[i].running == standing) continue;
            // A failed no-op returns false with lag cleared, while axes read before it keep their
            // new status.
            if (NoOp(net, axis_[i].addr) == 0) return false;
            Take(net, i);
        }
    if (AllRunning()) return true;
    now = LagOf(made);
    // Counts apart, or an axis left standing with points while another runs on.
    const bool apart = now.ahead > now.behind || (AnyRunning() && AnyStranded());
    if (!apart) return true;
    // If the counts agree yet an axis stands stranded, the lag reported names the first stranded
    // axis.
    if (now.ahead == now.behind) {
        for (int i = 0; i < 3; ++i)
            if (axis_[i].addr != 0 && !axis_[i].running && axis_[i].waiting > 0) {
                now.axis = i;
                break;
            }
    }
    // lag is written only when the axes are apart; otherwise it stays as cleared above.
    lag = now;
    return true;
}

}  // namespace vexo
