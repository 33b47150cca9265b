// The trace of a run: one row per path point, the point each axis was sent in the file's
// work coordinates (and, on a homed machine, in machine coordinates beside them), when the
// axes took it (on their point clock, from the start of motion) and
// the line of the file whose segment it belongs to. Dwells and pauses show as gaps in the
// time. Rows are made as the run goes (TraceStream: the path's elements as the run draws
// them, the axes' points as they are taken) and written as they come (TraceCsvWriter), in
// the same memory whatever the path's length; TraceRows and WriteTraceCsv do the same for a
// whole record at once.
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
#include <cstdio>
#include <memory>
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
    // Millimetres as the reader handed the moves out: machine coordinates on a homed machine.
    // An absent axis stands at the file's zero (the offset of `frame`).
    Point3 at;
    double feed = 0.0;  // mm/s the segment asks (not written to the CSV); 0 when none
    // The work frame of the segment's move (of the last segment matched, or the start's,
    // when none): `at` minus its offset is the point in the file's coordinates.
    WorkFrame frame{};
};

// The rows of a run as it goes. Points of different axes taken at the same time (within half
// a base tick) make one row; an axis without a point at that time keeps its last one. Each
// point is given the segment it lies on (within the quantisation of the counts), walking the
// elements forward from the last match: never back, and no further than the step from the
// last point could have carried it; failing that, the nearest segment within that reach.
// The first point may lie anywhere along the path. Elements the walk has passed are
// forgotten, so that only those between the axes and the newest element given are kept.
class TraceStream {
public:
    // The axes' placement (their points are not used), and the work frame in force before
    // the first segment.
    explicit TraceStream(const std::array<TraceAxis, 3>& axes, const WorkFrame& start = {});
    ~TraceStream();
    TraceStream(const TraceStream&) = delete;
    TraceStream& operator=(const TraceStream&) = delete;

    // The path's next element, in path order, before the points that lie on it.
    void AddElement(const PathSegment& element);
    // The next point of axis 0 X, 1 Y or 2 Z, in time order; ignored for an absent axis.
    void AddPoint(size_t axis, AxisPoint point);
    // Appends the rows that are ready: those at times every present axis has reached (or,
    // with `all`, every point given: the record is complete).
    void TakeRows(std::vector<TraceRow>& out, bool all);
    // Time of the newest point given for an axis; -infinity before its first.
    double Newest(size_t axis) const;
    // Elements held for matching (those not yet passed).
    size_t KeptElements() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The rows for the points of the axes X, Y, Z, matched to the path's elements in order, as
// TraceStream makes them.
std::vector<TraceRow> TraceRows(const std::array<TraceAxis, 3>& axes,
                                const std::vector<PathSegment>& elements);

// The CSV text: a header naming the frame of each column, and one line per row, numbers with
// six decimals and a point for a decimal separator whatever the locale. The point is given
// in the file's work coordinates, with the work system of its line ("G54", "G55 with G92");
// with `machine` (a homed machine), in machine coordinates beside them:
//   time_s,line,system,x_work_mm,y_work_mm,z_work_mm[,x_machine_mm,y_machine_mm,z_machine_mm]
std::string TraceCsv(const std::vector<TraceRow>& rows, bool machine = false);

// Writes TraceCsv(rows, machine) to `file`; false with a reason when it cannot be written.
bool WriteTraceCsv(const std::string& file, const std::vector<TraceRow>& rows, std::string& error,
                   bool machine = false);

// The CSV of a run written as its rows come: the header at Open, rows appended through a
// buffer flushed at least once a second, the file complete at Close (or when destroyed).
class TraceCsvWriter {
public:
    TraceCsvWriter() = default;
    ~TraceCsvWriter();
    TraceCsvWriter(const TraceCsvWriter&) = delete;
    TraceCsvWriter& operator=(const TraceCsvWriter&) = delete;

    // Creates the file with its header (with the machine columns, as TraceCsv); false with
    // a reason when it cannot.
    bool Open(const std::string& file, std::string& error, bool machine = false);
    bool IsOpen() const { return file_ != nullptr; }
    void Append(const std::vector<TraceRow>& rows);
    // Writes out what is buffered if a second has passed since the last time.
    void FlushIfDue();
    // Closes the file; false with the reason of the first failed write, if any.
    bool Close(std::string& error);

private:
    void WriteOut();

    std::FILE* file_ = nullptr;
    std::string name_;
    bool machine_ = false;       // machine coordinates beside the work coordinates
    std::string text_;           // rows not yet handed to the file
    double flushed_ = 0.0;       // steady seconds of the last write-out
    int error_ = 0;              // errno of the first failed write
};

}  // namespace vexo::tool
