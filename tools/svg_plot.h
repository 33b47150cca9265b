// Drawing tool paths as an SVG picture: the planned path and the path the axes executed,
// seen from above (X-Y) and, when the path moves in Z, from the front (X-Z), with axes
// labelled in millimetres.
#pragma once

#include <string>
#include <vector>

#include "gcode.h"

namespace vexo::tool {

struct PlotSeries {
    std::string id;     // "planned", "executed": the class of its polylines in the picture
    std::string label;  // legend text
    std::string color;  // an SVG colour
    bool dashed = false;
    std::vector<Point3> points;  // millimetres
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

// The planned path of a program as points for a plot.
std::vector<Point3> PlannedPoints(const Program& program);

}  // namespace vexo::tool
