// What run and demo make of a finished path: the executed path of a simulated network, the
// plot, and the report with its exit code.
#pragma once

#include <string>
#include <vector>

#include "gcode.h"
#include "path_runner.h"
#include "sim/vexosim.h"

namespace vexo::tool {

// The path points the simulated axis servos took, in millimetres. Module i of the chain is
// at address i + 1, as a start-up addresses them.
std::vector<Point3> ExecutedPath(const vexosim::SimNetwork& sim, const RunResult& result,
                                 const RunConfig& config);

// Writes the planned path and, when there are any, the points the axes executed (or
// reported); false with a reason when the file cannot be written.
bool WriteRunPlot(const std::string& file, const std::string& title, const Program& program,
                  const std::string& actualLabel, const std::vector<Point3>& actual,
                  std::string& error);

// Prints the outcome of a run of `name` and returns the exit code for it.
int ReportRun(const RunResult& result, const std::string& name);

}  // namespace vexo::tool
