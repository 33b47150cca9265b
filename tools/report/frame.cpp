// The work frames of a path, gathered for the reports.
#include "report/frame.h"

#include <cmath>

namespace vexo::tool {

MachineFrame MachineFrameOf(const WorkCoords& coords) {
    return {coords.homed, FrameOf(coords), coords.homed ? coords.travel : Travel{}};
}

bool SameFrame(const WorkFrame& a, const WorkFrame& b) {
    constexpr double kSame = 1e-3;
    return a.system == b.system && a.g92 == b.g92 && std::fabs(a.offset.x - b.offset.x) < kSame &&
           std::fabs(a.offset.y - b.offset.y) < kSame && std::fabs(a.offset.z - b.offset.z) < kSame;
}

size_t FrameTally::Add(const WorkFrame& frame) {
    // Moves mostly keep the frame of the one before: look there first.
    if (last_ < seen_.size() && SameFrame(seen_[last_], frame)) return last_;
    for (size_t k = 0; k < seen_.size(); ++k)
        if (SameFrame(seen_[k], frame)) return last_ = k;
    if (seen_.size() == kMost) {
        more_ = true;
        return kMost;
    }
    seen_.push_back(frame);
    return last_ = seen_.size() - 1;
}

std::string WorkWords(const WorkFrame& frame, bool homed) {
    return (homed ? "work coordinates (" : "the file's coordinates (") + WorkFrameName(frame) + ")";
}

}  // namespace vexo::tool
