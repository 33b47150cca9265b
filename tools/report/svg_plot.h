// Drawing tool paths as an SVG picture: the planned path (its rapids apart from its cuts) and
// the path the axes executed, seen from above (X-Y) and, when the path moves in Z, from the
// front (X-Z), with axes labelled in millimetres. A plot of a file says the coordinates it
// is drawn in (see report/frame.h), marks the zero of its work system and, on a homed
// machine, draws the machine's travel. A motion plot adds where the path stops or runs slower than
// asked, and panels of the path speed and each axis's acceleration over time. Long paths
// are thinned for drawing only (to what a pixel can show); the data stay as they are. A run
// draws its plot as it goes (RunPlot), in the same memory whatever the path's length.
#pragma once

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "report/frame.h"
#include "report/trace.h"
#include "toolpath/gcode.h"
#include "toolpath/prepare.h"

namespace vexo::tool {

struct PlotSeries {
    std::string id;     // "planned", "executed": the class of its polylines in the picture
    std::string label;  // legend text
    std::string color;  // an SVG colour
    bool dashed = false;
    std::vector<Point3> points;  // millimetres; a point that is not a number breaks the line
};

struct PlotOptions {
    std::string title;
    std::string unit = "mm";
};

// The whole picture as SVG text. Series without points are left out of the drawing but
// kept in the legend; with no points at all the picture says so.
std::string RenderSvgPlot(const std::vector<PlotSeries>& series, const PlotOptions& options);

// Writes the picture to a file; false with a reason when the file cannot be written.
bool WriteTextFile(const std::string& path, const std::string& text, std::string& error);

// The planned path of a program as points for a plot: its cuts and its rapids apart, each
// broken (by a point that is not a number) where the other runs.
struct PlannedLines {
    std::vector<Point3> cuts, rapids;
};
PlannedLines PlannedPoints(const Program& program);

// A place where the path stops, or runs slower than the file asks, and why.
struct PlotMark {
    enum class Kind { Stop, Slowed } kind = Kind::Stop;
    Point3 at;
    int line = 0;
    std::string why;
};

// The joins where the path comes to rest, and those the generator passes slower than the
// feeds beside them, each at its join.
std::vector<PlotMark> PlotMarks(const Program& program, const Prepared& prepared);

// The path's speed and each axis's acceleration at a path point, from the points the axes
// took, against the feed the file asks there (mm/s; 0 where unknown).
struct SpeedSample {
    double time = 0.0;                // seconds
    double speed = 0.0;               // mm/s
    double asked = 0.0;               // mm/s
    std::array<double, 3> accel{};    // mm/s^2 of X, Y, Z
    bool resting = false;             // the first point after a gap (dwell, pause, stop)
};

// Speed and acceleration between successive trace rows, a row at a time. A gap in time
// longer than a few point periods (a pause, a hold) starts afresh from rest; the period is
// the smallest step in time among the first rows.
class SpeedTracker {
public:
    static constexpr int kPeriodRows = 64;
    SpeedSample Next(const TraceRow& row, double asked);
    double Period() const { return period_; }
    // The period known ahead (from the rows to come).
    void SetPeriod(double period) { period_ = period; }

private:
    int rows_ = 0;
    TraceRow last_;
    double period_ = std::numeric_limits<double>::infinity();
    std::array<double, 3> lastV_{};
};

// Speed and acceleration between successive trace rows, as SpeedTracker gives them. The feed
// asked at a row is that of the move of its line, times feedOverride percent; rapid moves
// get the prepared feed of their segments.
std::vector<SpeedSample> SpeedSamples(const std::vector<TraceRow>& rows, const Program& program,
                                      const Prepared& prepared, double feedOverride);

// What a plot says of its coordinates and draws besides the path: the machine's frame, and
// the work frames of the path's moves.
struct PlotFrame {
    MachineFrame machine;
    FrameTally moves;
};

struct MotionPlot {
    std::string title;
    std::vector<Point3> planned;      // the cuts, broken as PlotSeries
    std::vector<Point3> rapids;       // the rapids (G0), likewise
    std::optional<PlotFrame> frame;   // unset: the picture says nothing of its coordinates
    std::string executedLabel;
    std::vector<Point3> executed;     // empty: not drawn (vexo check)
    std::vector<PlotMark> marks;
    std::vector<SpeedSample> speed;   // empty: no speed and acceleration panels
    double accelLimit = 0.0;          // mm/s^2 drawn on the acceleration panel; 0 none
};

std::string RenderMotionPlot(const MotionPlot& plot);

// A motion plot drawn as a run goes. The frame is set ahead from the path's extent (low to
// high, mm: the programmed path's, from the file's first pass, as the reader hands it out),
// with the work zero and the travel of `machine` when given; the planned path (its
// prepared elements as they are drawn), the marks of the decisions and the executed rows are
// turned into pixels as they come: a point within a fraction of a pixel of the last one
// drawn is let go, and past a bound a series is thinned again at twice that distance. The
// time panels keep, past a bound, the first, lowest, highest and last values of each short
// stretch of time. Render gives the picture of all that came so far.
class RunPlot {
public:
    RunPlot(const std::string& title, const std::string& executedLabel, const Point3& low,
            const Point3& high, double accelLimit,
            const std::optional<MachineFrame>& machine = std::nullopt);
    ~RunPlot();
    RunPlot(const RunPlot&) = delete;
    RunPlot& operator=(const RunPlot&) = delete;

    void AddPlanned(const PathSegment& element);
    void AddDecision(const Decision& decision);
    // An executed point, with the feed its segment asks (row.feed).
    void AddExecuted(const TraceRow& row);
    std::string Render() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The motion plot of a run (rows from its trace; none for a check) written to a file; with
// `machine`, in the frame of the program's moves.
bool WriteMotionPlot(const std::string& file, const std::string& title, const Program& program,
                     const Prepared& prepared, const PrepareConfig& config, double accel,
                     const std::string& executedLabel, const std::vector<TraceRow>& rows,
                     std::string& error,
                     const std::optional<MachineFrame>& machine = std::nullopt);

}  // namespace vexo::tool
