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
#include "motion_options.h"
#include "path_runner.h"
#include "progress.h"
#include "run_output.h"
#include "connection.h"
#include "sim/vexosim.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

// Filled by the command-line parser in AddRunCommand. An empty `plot` means no picture is written;
// `port` and `sim` never both come from the command line, because the parser makes them exclude
// each other.
struct RunOptions {
    MotionOptions motion;
    std::string port;
    bool sim = false;
    int32_t baud = 19200;
    std::string plot;
};

// Works in a fixed order: settings, then the whole file read and parsed, then the network opened,
// the program run, the outcome reported, the plot written, and the network let go. The exit code
// is the one ReportRun gives unless an earlier step fails.
int RunRun(const RunOptions& o) {
    MotionConfig motion;
    std::string reason;
    if (!MakeMotionConfig(o.motion, motion, reason)) return Fail(kExitUsage, reason);
    const RunConfig& config = motion.run;

    // The whole file is read and checked before the network is touched.
    std::string text;
    if (!ReadWholeFile(o.motion.file, text, reason)) return Fail(kExitUsage, reason);
    const GcodeResult parsed = ParseGcode(text, motion.gcode);
    if (parsed.error)
        return Fail(kExitUsage, o.motion.file + ":" + std::to_string(parsed.error->line) + ": " +
                                    parsed.error->message + ". Nothing was moved.");
    const Program& program = parsed.program;
    // Ending here, before any network is opened, also keeps `announce` safe: it reads
    // moves.front() and moves.back(), which need at least one move.
    if (program.moves.empty()) {
        std::printf("%s: no motion in the file.\n", o.motion.file.c_str());
        return kExitOk;
    }

    std::unique_ptr<vexosim::SimNetwork> sim;
    int found = 0;
    std::string where;
    // `found` counts the modules that answered. The simulated network is reached through its slave
    // path, just as a real port would be.
    if (o.sim) {
        sim = std::make_unique<vexosim::SimNetwork>(motion.modules);
        if (!sim->Start()) return Fail(kExitFailed, "cannot start the simulated network");
        where = sim->SlavePath() + " (simulated)";
        found = VexoInit(sim->SlavePath().c_str(), o.baud);
    } else {
        if (!CheckPort(o.port, reason)) return Fail(kExitUsage, reason);
        where = o.port;
        found = RestoreNetwork(o.port, o.baud);
    }
    // The port is released before failing, so a failed start leaves nothing held open.
    if (found <= 0) {
        ReleasePort();
        return Fail(kExitFailed, "no module answered on " + where + " at " +
                                     std::to_string(o.baud) + " baud" +
                                     (o.sim ? "" : " (run 'vexo scan' first)"));
    }

    CountInterrupts();
    // Progress goes to standard error so standard output carries only the announcement, actions
    // and outcome; the display is told whether standard error is a terminal.
    ProgressDisplay progress(stderr, IsTerminal(stderr));
    // RunProgram calls this with its estimate in seconds. The flush makes the line show at once
    // even when standard output is a pipe or a file.
    const auto announce = [&](double seconds) {
        std::printf("Running %s on %s: %zu segments from line %d to line %d, about %s.\n",
                    o.motion.file.c_str(), where.c_str(), program.moves.size(),
                    program.moves.front().line, program.moves.back().line,
                    FormatDuration(seconds).c_str());
        std::fflush(stdout);
    };
    const RunResult result = RunProgram(program, config, progress, Interrupts, announce);
    // The exit code is fixed here. A plot that cannot be written prints its error through Fail,
    // but its return value is dropped, so the exit code does not change.
    const int code = ReportRun(result, o.motion.file);

    if (!o.plot.empty()) {
        // With a simulated network the picture shows the servos' executed path; on a port it shows
        // the positions the axes reported. A refused or failed run plots only the planned path.
        std::vector<Point3> actual = sim ? ExecutedPath(*sim, result, config) : result.reported;
        const std::string label = sim ? "executed by the simulated servos" : "reported by the axes";
        if (result.status == RunStatus::Refused || result.status == RunStatus::Failed)
            actual.clear();
        std::string error;
        if (!WriteRunPlot(o.plot, o.motion.file, program, label, actual, error))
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
    // The simulator is stopped on every path that gets this far, whatever the run's status.
    if (sim) sim->Stop();
    return code;
}

}  // namespace

void AddRunCommand(CLI::App& app, Subcommand& action) {
    // The options live in a shared_ptr because the callback and the deferred action outlast this
    // function.
    auto o = std::make_shared<RunOptions>();
    CLI::App* cmd = app.add_subcommand(
        "run", "Run a G-code tool path on the axis servos of a network that 'vexo scan' started");
    cmd->footer(
        "Path files: G0/G1 lines, G2/G3 arcs (I/J/K or R), G17/G18/G19, G90/G91, G20/G21,\n"
        "F in units per minute, comments. The file's origin is where the axes stand when the\n"
        "run begins (see --start). G0 moves run at the feedrate in force, like G1. Every\n"
        "segment is checked before anything moves. Ctrl-C brings the path to a halt and resets\n"
        "the modules; a second Ctrl-C resets them at once.");
    AddMotionOptions(*cmd, o->motion);
    CLI::Option* port = cmd->add_option("--port", o->port, "Serial device of the network");
    CLI::Option* sim = cmd->add_flag("--sim", o->sim, "Run on a simulated network instead of a port");
    port->excludes(sim);
    cmd->get_option("--modules")->needs(sim);
    cmd->get_option("--sim-speed")->needs(sim);
    cmd->add_option("--baud", o->baud, "Rate the network runs at (default 19200)")
        ->check(NetworkRateValidator());
    cmd->add_option("--plot", o->plot,
                    "Write an SVG picture of the planned path and the path the axes took");
    cmd->callback([o, port, sim, &action] {
        // Either --port or --sim must be given. The exclusion above keeps them from being given
        // together; this check keeps them from both being absent.
        if (port->count() == 0 && sim->count() == 0)
            throw CLI::RequiredError("--port or --sim");
        // Parsing only records the action; RunRun runs later, when the caller invokes `action`.
        action = [o] { return RunRun(*o); };
    });
}

}  // namespace vexo::tool
