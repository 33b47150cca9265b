// The trace of a run: one row per path point, the point each axis was sent in the file's
// coordinates, when the axes took it (on their point clock, from the start of motion) and
// the line of the file whose segment it belongs to. Dwells and pauses show as gaps in the
// time. Pure functions: points, axis placement and prepared elements in, rows out; and a writer
// for the CSV that `vexo run --trace` leaves.
//
// Where the points come from. On a simulated network they are what each axis servo took,
// with its module time (SimNetwork::ExecutedPoints): one row per path point. A real port
// gives the tool no such record (the library writes the path-point packets itself and the
// modules keep no history), so there the rows are the positions the axes reported each
// time the runner asked while the paths ran, on the host's clock: fewer rows than points,
// each where the axis actually stood, following error included.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "toolpath/geom.h"
#include "toolpath/prepare.h"

namespace vexo::tool {

// A path point an axis took: seconds on the axes' point clock and its position in counts.
struct AxisPoint {
    double time = 0.0;
    int32_t counts = 0;
};

// One axis of the trace: the points it took, in order, and how the file's coordinate of the
// axis lies on it. An axis that is not present (or has no usable scale) shows as 0 and
// plays no part in finding segments.
struct TraceAxis {
    bool present = false;
    std::vector<AxisPoint> points;
    int32_t anchor = 0;     // counts where the axis stood when the path began
    double anchorMm = 0.0;  // the file coordinate those counts stand for
    double scale = 0.0;     // counts per millimetre
};

struct TraceRow {
    double time = 0.0;  // seconds from the first point
    int line = 0;       // line of the file of the segment the point lies on; 0 when none
    Point3 at;          // millimetres in the file's coordinates; 0 on an absent axis
};

// The rows for the points of the axes X, Y, Z, matched to the path's elements in order.
// Points of different axes taken at the same time (within half a base tick) make one row;
// an axis without a point at that time keeps its last one. Each point is given the segment
// it lies on (within the quantisation of the counts), walking the elements forward
// from the last match: never back, and no further than the step from the last point could
// have carried it; failing that, the nearest segment within that reach. The first point
// may lie anywhere along the path.
std::vector<TraceRow> TraceRows(const std::array<TraceAxis, 3>& axes,
                                const std::vector<PathSegment>& elements);

// The CSV text: a header `time_s,line,x_mm,y_mm,z_mm` and one line per row, numbers with
// six decimals and a point for a decimal separator whatever the locale.
std::string TraceCsv(const std::vector<TraceRow>& rows);

// Writes TraceCsv(rows) to `file`; false with a reason when it cannot be written.
bool WriteTraceCsv(const std::string& file, const std::vector<TraceRow>& rows, std::string& error);

}  // namespace vexo::tool
