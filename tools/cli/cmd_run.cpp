// vexo run: reads a tool-path file, decides what the machine does with each of its actions,
// prepares the path into the look-ahead generator's elements, and streams them to the axis
// servos of a network that 'vexo scan' started (or of a simulated one).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/interrupt.h"
#include "cli/motion_options.h"
#include "stream/look_feed.h"
#include "cli/run_output.h"
#include "report/progress.h"
#include "report/svg_plot.h"
#include "report/trace.h"
#include "sim/fault_rule.h"
#include "sim/vexosim.h"
#include "stream/run_core.h"
#include "toolpath/gcode.h"
#include "toolpath/prepare.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

struct RunOptions {
    MotionOptions motion;
    std::string port;
    bool sim = false;
    int32_t baud = 19200;
    std::string plot;
    std::string trace;
    std::vector<std::string> faults;  // fault rules of the simulated line
    uint64_t seed = 0;
};

// What the preparation decided, as one line: "12 stops (12 needed), 30 corners blended,
// 4 slowed".
std::string JoinSummary(const Prepared& prepared) {
    size_t stops = 0, needed = 0, blends = 0, slowed = 0;
    for (const Decision& d : prepared.decisions) {
        stops += IsStop(d.why) ? 1 : 0;
        needed += IsNeededStop(d.why) ? 1 : 0;
        blends += d.why == JoinWhy::Blended ? 1 : 0;
        slowed += d.why == JoinWhy::Slowed ? 1 : 0;
    }
    return std::to_string(stops) + (stops == 1 ? " stop (" : " stops (") +
           std::to_string(needed) + " needed), " + std::to_string(blends) +
           " corners blended, " + std::to_string(slowed) + " slowed";
}

int RunRun(const RunOptions& o) {
    MotionConfig motion;
    std::string reason;
    if (!MakeMotionConfig(o.motion, motion, reason)) return Fail(kExitUsage, reason);
    const RunConfig& config = motion.run;
    const std::string& name = o.motion.file;

    // The whole file is read, checked and prepared before the network is touched.
    LoadedProgram loaded;
    if (auto exit = LoadProgram(motion, true, loaded)) return *exit;
    const Program& program = loaded.plan.program;
    const Prepared& prepared = loaded.prepared;

    std::vector<vexosim::FaultRule> faults;
    for (const std::string& text : o.faults) {
        std::string why;
        auto rule = vexosim::ParseFaultRule(text, &why);
        if (!rule) return Fail(kExitUsage, "--fault '" + text + "': " + why);
        faults.push_back(*rule);
    }

    std::unique_ptr<vexosim::SimNetwork> sim;
    int found = 0;
    std::string where;
    if (o.sim) {
        vexosim::Options options;
        options.speed = motion.simSpeed;
        sim = std::make_unique<vexosim::SimNetwork>(motion.modules, options);
        if (!sim->Start()) return Fail(kExitFailed, "cannot start the simulated network");
        where = sim->SlavePath() + " (simulated)";
        found = VexoInit(sim->SlavePath().c_str(), o.baud);
        // The faults strike once the network is up: they are for the run, not the start-up.
        if (!faults.empty()) {
            sim->SeedFaults(o.seed);
            for (const vexosim::FaultRule& rule : faults) sim->AddFaultRule(rule);
        }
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
    struct Announcing : ConsoleObserver {
        using ConsoleObserver::ConsoleObserver;
        std::function<void(double)> announce;
        void OnStart(size_t, double seconds) override { announce(seconds); }
    } observer(stdout, progress);
    observer.announce = [&](double seconds) {
        const int first = program.moves.empty() ? 0 : program.moves.front().line;
        const int last = program.moves.empty() ? 0 : program.moves.back().line;
        std::printf("Running %s on %s: %zu elements from line %d to line %d (%s), about %s.\n",
                    name.c_str(), where.c_str(), prepared.elements.size(), first, last,
                    JoinSummary(prepared).c_str(), FormatEstimate(seconds).c_str());
        std::fflush(stdout);
    };
    const CoreResult result =
        RunFromConsole(program, prepared, motion, sim ? sim->Speed() : 1.0,
                       !sim && (!o.trace.empty() || !o.plot.empty()), observer);
    progress.Finish("");
    const int code = ReportRun(result, name);

    const bool moved = result.status == CoreStatus::Completed ||
                       result.status == CoreStatus::Interrupted;
    const std::array<TraceAxis, 3> axes =
        !moved ? std::array<TraceAxis, 3>{} : sim ? SimulatedAxes(*sim, result, config)
                                                  : ReportedAxes(result, config);
    int written = code;
    if (!o.trace.empty()) {
        std::string error;
        if (!WriteTraceCsv(o.trace, TraceRows(axes, prepared.elements), error))
            written = Fail(kExitFailed, error);
        else
            std::printf("Trace written to %s.\n", o.trace.c_str());
    }
    if (!o.plot.empty()) {
        const std::string label = sim ? "executed by the simulated servos" : "reported by the axes";
        std::string error;
        if (!WriteMotionPlot(o.plot, name, program, prepared, motion.prepare, config.accel, label,
                             TraceRows(axes, prepared.elements), error))
            written = Fail(kExitFailed, error);
        else
            std::printf("Plot written to %s.\n", o.plot.c_str());
    }
    std::fflush(stdout);
    // A finished run leaves the modules addressed and standing at the path's end.
    if (result.status == CoreStatus::Completed || result.status == CoreStatus::Refused) {
        if (sim)
            VexoShutdown();
        else
            ReleasePort();
    }
    if (sim) sim->Stop();
    return code != kExitOk ? code : written;
}

}  // namespace

void AddRunCommand(CLI::App& app, Subcommand& action) {
    auto o = std::make_shared<RunOptions>();
    CLI::App* cmd = app.add_subcommand(
        "run", "Run a G-code tool path on the axis servos of a network that 'vexo scan' started");
    cmd->footer(
        "Path files: G0/G1 lines, G2/G3 arcs (I/J/K or R) and helices, G17/G18/G19, G90/G91,\n"
        "G20/G21, G61/G64 corners, G4 dwells, M0/M1/M6 pauses, M3/M4/M5 spindle, M7/M8/M9\n"
        "coolant, M2/M30. The file's origin is where the axes stand when the run begins (see\n"
        "--start). Corners slow down as far as their turn asks, or are blended within half of\n"
        "--tolerance; reversals, exact stops and actions stop. The whole file is read,\n"
        "prepared and planned before anything moves, as one stream. Ctrl-C brakes the path to\n"
        "rest, switches the outputs off and resets the modules; a second Ctrl-C resets them\n"
        "at once.");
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
    cmd->add_option("--fault", o->faults,
                    "A fault on the simulated line once the network is up (repeatable): "
                    "KIND[:KEY=VALUE,...] as vexo-sim --fault takes it")
        ->needs(sim);
    cmd->add_option("--seed", o->seed, "Seed of the simulated faults' random choices (default 0)")
        ->needs(sim);
    cmd->add_option("--trace", o->trace,
                    "Write a CSV of the path points (time_s,line,x_mm,y_mm,z_mm): those the "
                    "simulated servos took, or on a port the positions the axes reported");
    cmd->callback([o, port, sim, &action] {
        if (port->count() == 0 && sim->count() == 0)
            throw CLI::RequiredError("--port or --sim");
        action = [o] { return RunRun(*o); };
    });
}

}  // namespace vexo::tool
