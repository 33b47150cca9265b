// What the look-ahead stream knows of each axis servo it feeds: the points waiting in its
// buffer and whether it runs path mode, as its latest status reply gave them; and whether
// the axes still execute their points in step.
//
// Every axis is sent the same points, so the points an axis has executed are the points
// made less those it still holds. A servo whose buffer runs dry leaves path mode and stands
// on the last point it took; points that reach it later wait until path mode is started
// again, and it then takes them up where it stopped, as many ticks behind the others as it
// stood. The axes run in step while their executed counts agree; once one stood while
// another ran on, the path is off and no restart can mend it.
#pragma once

#include <cstdint>

#include "network/net_state.h"

namespace vexo {

struct AxisStatus {
    uint8_t addr = 0;  // 0: no such axis
    int32_t waiting = 0;
    bool running = false;
};

// How far apart the axes are: the one furthest behind (the lowest executed count) and the
// executed counts of it and of the one furthest along.
struct AxisLag {
    int axis = -1;  // -1: in step
    int64_t behind = 0;
    int64_t ahead = 0;
};

class AxisWatch {
public:
    // The axes at these addresses (0: none), from the records' last replies.
    void Reset(const NetState& net, const uint8_t addrs[3]);
    // The status the record of axis i holds now (after any exchange with it).
    void Take(const NetState& net, int i);
    // One no-op to every axis; false when one fails (its status stays as it was).
    bool PingAll(NetState& net);

    int32_t Lowest() const;   // fewest points waiting in an axis
    int32_t Highest() const;  // most points waiting in an axis
    bool AnyRunning() const;
    bool AllRunning() const;
    // An axis stands with points waiting: it would take them only when path mode starts.
    bool AnyStranded() const;

    // Whether the axes execute in step, `made` points having been sent to each. Reads them
    // again (the standing ones first, so that an axis seen running was running after they
    // stood) unless every one runs or every one stands with the same count; false when a
    // no-op fails.
    bool Compare(NetState& net, int64_t made, AxisLag& lag);

private:
    int64_t Executed(int i, int64_t made) const;
    AxisLag LagOf(int64_t made) const;

    AxisStatus axis_[3];
};

}  // namespace vexo
