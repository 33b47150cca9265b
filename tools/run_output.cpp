// Turning a finished run into a plot and a report.
#include "run_output.h"

#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "connection.h"
#include "svg_plot.h"

namespace vexo::tool {

// Each present axis's executed positions are read, and the path has as many points as the shortest
// of those lists, so index k pairs the k-th point of every axis; for example, X with 120 points
// and Y with 118 gives 118 points. An absent axis keeps the coordinate of `result.anchorAt`. With
// no axis present, n stays SIZE_MAX and the path is empty. A present axis with no positions makes
// n zero, which also gives an empty path.
std::vector<Point3> ExecutedPath(const vexosim::SimNetwork& sim, const RunResult& result,
                                 const RunConfig& config) {
    std::vector<int32_t> counts[3];
    size_t n = SIZE_MAX;
    for (int i = 0; i < 3; ++i) {
        const uint8_t addr = config.axes[static_cast<size_t>(i)];
        if (addr == 0) continue;
        counts[i] = sim.ExecutedPositions(addr - 1u);
        n = std::min(n, counts[i].size());
    }
    std::vector<Point3> path;
    if (n == SIZE_MAX) return path;
    for (size_t k = 0; k < n; ++k) {
        Point3 p = result.anchorAt;
        if (!counts[0].empty()) p.x = CountsToMm(result, config, 0, counts[0][k]);
        if (!counts[1].empty()) p.y = CountsToMm(result, config, 1, counts[1][k]);
        if (!counts[2].empty()) p.z = CountsToMm(result, config, 2, counts[2][k]);
        path.push_back(p);
    }
    return path;
}

bool WriteRunPlot(const std::string& file, const std::string& title, const Program& program,
                  const std::string& actualLabel, const std::vector<Point3>& actual,
                  std::string& error) {
    std::vector<PlotSeries> series;
    series.push_back({"planned", "planned path", "#1f5fa8", false, PlannedPoints(program)});
    if (!actual.empty()) series.push_back({"executed", actualLabel, "#e0501b", true, actual});
    PlotOptions options;
    options.title = title;
    return WriteTextFile(file, RenderSvgPlot(series, options), error);
}

// A Completed run still fails with kExitFailed when an axis did not end on the path's end point,
// after the time and end report have been printed. Failed and any unlisted status both give
// kExitFailed.
int ReportRun(const RunResult& result, const std::string& name) {
    switch (result.status) {
        case RunStatus::Completed:
            std::printf("Path complete in %.1f s.\n%s", result.seconds, result.endReport.c_str());
            // The report is flushed before returning, so it is out before any failure message that
            // follows.
            std::fflush(stdout);
            if (!result.endReached)
                return Fail(kExitFailed, "an axis did not end at the path's end point");
            return kExitOk;
        case RunStatus::Refused:
            return Fail(kExitUsage, name + ":" + std::to_string(result.line) + ": " +
                                        result.message + ". Nothing was moved.");
        case RunStatus::Interrupted:
            return Fail(kExitInterrupted, result.message);
        case RunStatus::Failed:
        default:
            return Fail(kExitFailed, result.message);
    }
}

}  // namespace vexo::tool
