// Where a path lands on the axes, in counts: the offset that puts the path's start point on
// the position an axis was anchored at, and the counts a coordinate becomes. The planner
// computes every point with these; the vexo tool uses the same definitions to know where
// each axis must end, so the two cannot round differently.
#pragma once

#include <cstdint>

namespace vexo::path {

// A value truncated toward zero, saturated at the ends of the 32-bit range (NaN gives the
// lowest value).
inline int32_t TruncToInt32(double v) {
    if (!(v > -2147483648.0)) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// Offset in user units that puts coordinate `start` on the anchored position `pathPos`
// (counts), kept in single precision like every planner value.
inline float AxisOffset(double pathPos, float scale, float start) {
    return static_cast<float>(pathPos / scale - start);
}

// Counts for a coordinate in user units: (coord + offset) * scale, truncated toward zero.
inline int32_t ToCounts(float coord, float offset, float scale) {
    return TruncToInt32((double(coord) + offset) * scale);
}

}  // namespace vexo::path
