// vexo run: reads a tool-path file, checks every segment with the planner, and runs it on
// the axis servos of a network that 'vexo scan' started (or of a simulated one).
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "gcode.h"
#include "interrupt.h"
#include "path_runner.h"
#include "progress.h"
#include "run_output.h"
#include "connection.h"
#include "sim/vexosim.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

struct RunOptions {
    std::string file;
    std::string port;
    bool sim = false;
    std::string modules = "servo:75,servo:75,servo:75";
    int32_t baud = 19200;
    std::string axes = "1,2,3";
    std::string scale;
    int32_t rate = 60;
    double accel = 200.0;
    double decel = 0.0;
    double feed = 0.0;
    double feedOverride = 100.0;
    double tolerance = 3.0;
    int32_t buffer = 32;
    int32_t group = 0x81;
    std::string start = "0,0,0";
    std::string plot;
};

// Fills the run settings from the options; false with a reason.
bool MakeConfig(const RunOptions& o, RunConfig& c, Point3& start, std::string& reason) {
    std::vector<double> v;
    if (!ParseNumberList(o.axes, 3, v, reason)) {
        reason = "--axes: " + reason;
        return false;
    }
    c.axes = {0, 0, 0};
    for (size_t i = 0; i < v.size(); ++i) {
        if (!(v[i] >= 0 && v[i] <= 32) || v[i] != std::floor(v[i])) {
            reason = "--axes: addresses are 1 to 32, or 0 for no axis";
            return false;
        }
        c.axes[i] = static_cast<uint8_t>(v[i]);
    }
    if (c.axes[0] == 0 || (c.axes[2] != 0 && c.axes[1] == 0)) {
        reason = "--axes: an X axis is required, and a Z axis needs a Y axis";
        return false;
    }
    if ((c.axes[1] != 0 && c.axes[1] == c.axes[0]) ||
        (c.axes[2] != 0 && (c.axes[2] == c.axes[0] || c.axes[2] == c.axes[1]))) {
        reason = "--axes: each axis needs a module of its own";
        return false;
    }
    if (!ParseNumberList(o.scale, 3, v, reason)) {
        reason = "--scale: " + reason;
        return false;
    }
    for (size_t i = 0; i < 3; ++i) c.scales[i] = v.size() == 1 ? v[0] : i < v.size() ? v[i] : 0.0;
    for (size_t i = 0; i < 3; ++i)
        if (c.axes[i] != 0 && c.scales[i] == 0.0) {
            reason = "--scale: the " + std::string(1, "XYZ"[i]) + " axis needs a scale other than 0";
            return false;
        }
    if (!ParseNumberList(o.start, 3, v, reason) || v.size() != 3) {
        reason = "--start: give X,Y,Z";
        return false;
    }
    start = {v[0], v[1], v[2]};
    c.rate = o.rate;
    c.buffer = o.buffer;
    c.group = static_cast<uint8_t>(o.group);
    c.accel = o.accel;
    c.decel = o.decel > 0.0 ? o.decel : o.accel;
    c.tolerance = o.tolerance;
    c.feedOverride = o.feedOverride;
    return true;
}

int RunRun(const RunOptions& o) {
    RunConfig config;
    Point3 start;
    std::string reason;
    if (!MakeConfig(o, config, start, reason)) return Fail(kExitUsage, reason);

    // The whole file is read and checked before the network is touched.
    std::string text;
    if (!ReadWholeFile(o.file, text, reason)) return Fail(kExitUsage, reason);
    GcodeOptions gopt;
    gopt.defaultFeed = o.feed;
    gopt.start = start;
    const GcodeResult parsed = ParseGcode(text, gopt);
    if (parsed.error)
        return Fail(kExitUsage, o.file + ":" + std::to_string(parsed.error->line) + ": " +
                                    parsed.error->message + ". Nothing was moved.");
    const Program& program = parsed.program;
    if (program.moves.empty()) {
        std::printf("%s: no motion in the file.\n", o.file.c_str());
        return kExitOk;
    }

    std::unique_ptr<vexosim::SimNetwork> sim;
    int found = 0;
    std::string where;
    if (o.sim) {
        auto specs = vexosim::ParseModuleList(o.modules);
        if (!specs) return Fail(kExitUsage, "--modules: cannot read '" + o.modules + "'");
        sim = std::make_unique<vexosim::SimNetwork>(*specs);
        if (!sim->Start()) return Fail(kExitFailed, "cannot start the simulated network");
        where = sim->SlavePath() + " (simulated)";
        found = VexoInit(sim->SlavePath().c_str(), o.baud);
    } else {
        if (!CheckPort(o.port, reason)) return Fail(kExitUsage, reason);
        where = o.port;
        found = RestoreNetwork(o.port, o.baud);
    }
    if (found <= 0) {
        ReleasePort();
        return Fail(kExitFailed, "no module answered on " + where + " at " +
                                     std::to_string(o.baud) + " baud" +
                                     (o.sim ? "" : " (run 'vexo scan' first)"));
    }

    CountInterrupts();
    ProgressDisplay progress(stderr, IsTerminal(stderr));
    const auto announce = [&](double seconds) {
        std::printf("Running %s on %s: %zu segments from line %d to line %d, about %s.\n",
                    o.file.c_str(), where.c_str(), program.moves.size(),
                    program.moves.front().line, program.moves.back().line,
                    FormatDuration(seconds).c_str());
        std::fflush(stdout);
    };
    const RunResult result = RunProgram(program, config, progress, Interrupts, announce);
    const int code = ReportRun(result, o.file);

    if (!o.plot.empty()) {
        std::vector<Point3> actual = sim ? ExecutedPath(*sim, result, config) : result.reported;
        const std::string label = sim ? "executed by the simulated servos" : "reported by the axes";
        if (result.status == RunStatus::Refused || result.status == RunStatus::Failed)
            actual.clear();
        std::string error;
        if (!WriteRunPlot(o.plot, o.file, program, label, actual, error))
            Fail(kExitFailed, error);
        else
            std::printf("Plot written to %s.\n", o.plot.c_str());
        std::fflush(stdout);
    }
    // A finished run leaves the modules addressed and standing at the path's end.
    if (result.status != RunStatus::Interrupted && result.status != RunStatus::Failed) {
        if (sim)
            VexoShutdown();
        else
            ReleasePort();
    }
    if (sim) sim->Stop();
    return code;
}

}  // namespace

void AddRunCommand(CLI::App& app, Subcommand& action) {
    auto o = std::make_shared<RunOptions>();
    CLI::App* cmd = app.add_subcommand(
        "run", "Run a G-code tool path on the axis servos of a network that 'vexo scan' started");
    cmd->footer(
        "Path files: G0/G1 lines, G2/G3 arcs (I/J/K or R), G17/G18/G19, G90/G91, G20/G21,\n"
        "F in units per minute, comments. The file's origin is where the axes stand when the\n"
        "run begins (see --start). G0 moves run at the feedrate in force, like G1. Every\n"
        "segment is checked before anything moves. Ctrl-C brings the path to a halt and resets\n"
        "the modules; a second Ctrl-C resets them at once.");
    cmd->add_option("FILE", o->file, "G-code file, or - for standard input")->required();
    CLI::Option* port = cmd->add_option("--port", o->port, "Serial device of the network");
    CLI::Option* sim = cmd->add_flag("--sim", o->sim, "Run on a simulated network instead of a port");
    port->excludes(sim);
    cmd->add_option("--modules", o->modules,
                    "Modules of the simulated network (default servo:75,servo:75,servo:75)")
        ->needs(sim);
    cmd->add_option("--baud", o->baud, "Rate the network runs at (default 19200)")
        ->check(NetworkRateValidator());
    cmd->add_option("--axes", o->axes,
                    "Addresses of the X,Y,Z servos; 0 or leaving one out means no such axis "
                    "(default 1,2,3)");
    cmd->add_option("--scale", o->scale,
                    "Encoder counts per millimetre: one value for every axis, or X,Y,Z")
        ->required();
    cmd->add_option("--rate", o->rate, "Path points per second: 30, 60 or 120 (default 60)")
        ->check(CLI::IsMember({30, 60, 120}));
    cmd->add_option("--accel", o->accel, "Acceleration in mm/s^2 (default 200)")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--decel", o->decel, "Deceleration in mm/s^2 (default: the acceleration)")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--feed", o->feed,
                    "Feedrate in mm/min for moves before the file's first F word")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--feed-override", o->feedOverride,
                    "Percentage of the file's feedrates to run at, 1 to 200 (default 100)")
        ->check(CLI::Range(1.0, 200.0));
    cmd->add_option("--tangent-tolerance", o->tolerance,
                    "Largest turn between segments in degrees, 0.1 to 90 (default 3)")
        ->check(CLI::Range(0.1, 90.0));
    cmd->add_option("--buffer", o->buffer,
                    "Path points kept ahead in the X servo, 1 to 87 (default 32)")
        ->check(CLI::Range(1, 87));
    cmd->add_option("--group", o->group,
                    "Group address the axes run under, 0x80 to 0xFE (default 0x81)")
        ->check(CLI::Range(0x80, 0xFE));
    cmd->add_option("--start", o->start,
                    "Where the axes stand in the file's coordinates, X,Y,Z in mm (default 0,0,0)");
    cmd->add_option("--plot", o->plot,
                    "Write an SVG picture of the planned path and the path the axes took");
    cmd->callback([o, port, sim, &action] {
        if (port->count() == 0 && sim->count() == 0)
            throw CLI::RequiredError("--port or --sim");
        action = [o] { return RunRun(*o); };
    });
}

}  // namespace vexo::tool
