// vexo run: reads a tool-path file, decides what the machine does with each of its actions,
// prepares the path into the look-ahead generator's elements, and streams them to the axis
// servos of a network that 'vexo scan' started (or of a simulated one).
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/bring_up.h"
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
#include "toolpath/toolpath_file.h"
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

// Files with more moves than this start without the dry walk of the whole path before the
// first point (no time estimate): its time would hold up the start.
constexpr size_t kWalkFirstMoves = 200000;

// What the preparation decided, counted as the path goes by.
struct JoinCounts {
    size_t stops = 0, needed = 0, blends = 0, slowed = 0;
    void Add(const Decision& d) {
        stops += IsStop(d.why) ? 1 : 0;
        needed += IsNeededStop(d.why) ? 1 : 0;
        blends += d.why == JoinWhy::Blended ? 1 : 0;
        slowed += d.why == JoinWhy::Slowed ? 1 : 0;
    }
    // "12 stops (12 needed), 30 corners blended, 4 slowed".
    std::string Text() const {
        return std::to_string(stops) + (stops == 1 ? " stop (" : " stops (") +
               std::to_string(needed) + " needed), " + std::to_string(blends) +
               " corners blended, " + std::to_string(slowed) + " slowed";
    }
};

// The network the run drives: a simulated one, or the port 'vexo scan' started.
struct Network {
    std::unique_ptr<vexosim::SimNetwork> sim;
    std::string where;
};

std::optional<int> OpenNetwork(const RunOptions& o, const MotionConfig& motion, Network& net) {
    std::vector<vexosim::FaultRule> faults;
    for (const std::string& text : o.faults) {
        std::string why;
        auto rule = vexosim::ParseFaultRule(text, &why);
        if (!rule) return Fail(kExitUsage, "--fault '" + text + "': " + why);
        faults.push_back(*rule);
    }
    int found = 0;
    if (o.sim) {
        vexosim::Options options;
        options.speed = motion.simSpeed;
        net.sim = std::make_unique<vexosim::SimNetwork>(motion.modules, options);
        if (!net.sim->Start()) return Fail(kExitFailed, "cannot start the simulated network");
        net.where = net.sim->SlavePath() + " (simulated)";
        found = VexoInit(net.sim->SlavePath().c_str(), o.baud);
        // The faults strike once the network is up: they are for the run, not the start-up.
        if (!faults.empty()) {
            net.sim->SeedFaults(o.seed);
            for (const vexosim::FaultRule& rule : faults) net.sim->AddFaultRule(rule);
        }
    } else {
        std::string reason;
        if (!CheckPort(o.port, reason)) return Fail(kExitUsage, reason);
        net.where = o.port;
        found = RestoreNetwork(o.port, o.baud);
    }
    if (found <= 0) {
        ReleasePort();
        return Fail(kExitFailed, "no module answered on " + net.where + " at " +
                                     std::to_string(o.baud) + " baud" +
                                     (o.sim ? "" : " (run 'vexo scan' first)"));
    }
    if (auto exit = BringUpAxes(motion)) {
        ReleasePort();
        return exit;
    }
    return std::nullopt;
}

// Leaves the network: a finished run leaves the modules addressed and standing at the
// path's end.
void CloseNetwork(const CoreResult& result, Network& net) {
    if (result.status == CoreStatus::Completed || result.status == CoreStatus::Refused) {
        if (net.sim)
            VexoShutdown();
        else
            ReleasePort();
    }
    if (net.sim) net.sim->Stop();
}

struct Announcing : ConsoleObserver {
    using ConsoleObserver::ConsoleObserver;
    std::function<void(size_t, double)> announce;
    void OnStart(size_t elements, double seconds) override { announce(elements, seconds); }
};

// With --trace or --plot: the program read and prepared whole (the drawing and the trace's
// lines need every element), then run.
int RunWhole(const RunOptions& o, MotionConfig& motion) {
    const RunConfig& config = motion.run;
    const std::string& name = o.motion.file;
    LoadedProgram loaded;
    if (auto exit = LoadProgram(motion, true, loaded)) return *exit;
    const Program& program = loaded.program;
    const Prepared& prepared = loaded.prepared;
    Network net;
    if (auto exit = OpenNetwork(o, motion, net)) return *exit;

    CountInterrupts();
    ProgressDisplay progress(stderr, IsTerminal(stderr));
    Announcing observer(stdout, progress);
    observer.announce = [&](size_t, double seconds) {
        JoinCounts joins;
        for (const Decision& d : prepared.decisions) joins.Add(d);
        const int first = program.moves.empty() ? 0 : program.moves.front().line;
        const int last = program.moves.empty() ? 0 : program.moves.back().line;
        std::printf("Running %s on %s: %zu elements from line %d to line %d (%s), about %s.\n",
                    name.c_str(), net.where.c_str(), prepared.elements.size(), first, last,
                    joins.Text().c_str(), FormatEstimate(seconds).c_str());
        std::fflush(stdout);
    };
    const CoreResult result =
        RunFromConsole(program, prepared, motion, net.sim ? net.sim->Speed() : 1.0,
                       !net.sim && (!o.trace.empty() || !o.plot.empty()), observer);
    progress.Finish("");
    const int code = ReportRun(result, name);

    const bool moved = result.status == CoreStatus::Completed ||
                       result.status == CoreStatus::Interrupted;
    const std::array<TraceAxis, 3> axes =
        !moved    ? std::array<TraceAxis, 3>{}
        : net.sim ? SimulatedAxes(*net.sim, result, config)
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
        const std::string label = net.sim ? "executed by the simulated servos" : "reported by the axes";
        std::string error;
        if (!WriteMotionPlot(o.plot, name, program, prepared, motion.prepare, config.accel, label,
                             TraceRows(axes, prepared.elements), error))
            written = Fail(kExitFailed, error);
        else
            std::printf("Plot written to %s.\n", o.plot.c_str());
    }
    std::fflush(stdout);
    CloseNetwork(result, net);
    return code != kExitOk ? code : written;
}

// The file streamed: checked whole first, then read, prepared and queued as the generator
// takes it, in the same memory whatever its length.
int RunStreamed(const RunOptions& o, MotionConfig& motion) {
    const std::string& name = o.motion.file;
    OpenedPath opened;
    if (auto exit = OpenToolPath(motion, true, opened)) return *exit;
    ToolPathFile& file = *opened.file;
    const FileFacts& facts = file.Facts();
    Network net;
    if (auto exit = OpenNetwork(o, motion, net)) return *exit;

    // The first walk (the dry one) counts the decisions for the announcement.
    JoinCounts joins;
    int walks = 0;
    PathInput path;
    path.walk = [&]() -> PreparedSource {
        file.Rewind();
        const bool count = walks++ == 0;
        return [&file, &joins, count](PreparedItem& item) {
            if (!file.NextPrepared(item)) return false;
            if (count && item.kind == PreparedItem::Kind::Decision) joins.Add(item.decision);
            return true;
        };
    };
    path.start = motion.gcode.start;
    path.lastLine = facts.lastMoveLine;
    path.chordTolerance = ChordTolerance(motion.prepare);
    path.walkFirst = facts.lines + facts.arcs <= kWalkFirstMoves;
    path.refusal = [&file] { return file.PrepareError(); };

    CountInterrupts();
    ProgressDisplay progress(stderr, IsTerminal(stderr));
    Announcing observer(stdout, progress);
    observer.announce = [&](size_t elements, double seconds) {
        if (path.walkFirst)
            std::printf("Running %s on %s: %zu elements from line %d to line %d (%s), about %s.\n",
                        name.c_str(), net.where.c_str(), elements, facts.firstMoveLine,
                        facts.lastMoveLine, joins.Text().c_str(), FormatEstimate(seconds).c_str());
        else
            std::printf("Running %s on %s: %zu moves from line %d to line %d, prepared as they "
                        "go (no time estimate for a file this long).\n",
                        name.c_str(), net.where.c_str(), facts.lines + facts.arcs,
                        facts.firstMoveLine, facts.lastMoveLine);
        std::fflush(stdout);
    };
    const CoreResult result =
        RunFromConsole(path, motion, net.sim ? net.sim->Speed() : 1.0, false, observer);
    progress.Finish("");
    const int code = ReportRun(result, name);
    CloseNetwork(result, net);
    return code;
}

int RunRun(const RunOptions& o) {
    MotionConfig motion;
    std::string reason;
    if (!MakeMotionConfig(o.motion, motion, reason)) return Fail(kExitUsage, reason);
    if (!o.trace.empty() || !o.plot.empty()) return RunWhole(o, motion);
    return RunStreamed(o, motion);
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
        "--tolerance; reversals, exact stops and actions stop. The whole file is read and\n"
        "checked before anything moves, then read again and prepared as the axes take it,\n"
        "in the same memory whatever its length (with --trace or --plot it is held whole);\n"
        "a file of up to 200,000 moves is also planned whole first, for its time. Ctrl-C\n"
        "brakes the path to rest, switches the outputs off and resets the modules; a second\n"
        "Ctrl-C resets them at once.");
    AddMotionOptions(*cmd, o->motion);
    CLI::Option* port = cmd->add_option("--port", o->port, "Serial device of the network");
    CLI::Option* sim = cmd->add_flag("--sim", o->sim, "Run on a simulated network instead of a port");
    port->excludes(sim);
    cmd->get_option("--modules")->needs(sim);
    cmd->get_option("--sim-speed")->needs(sim);
    CLI::Option* baud = cmd->add_option("--baud", o->baud, "Rate the network runs at (default 19200)")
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
    cmd->callback([o, port, sim, baud, &action] {
        const MachineSetup& machine = o->motion.setup;  // the port and rate, if not given
        if (port->count() == 0 && sim->count() == 0 && machine.port.empty())
            throw CLI::RequiredError("--port or --sim");
        if (port->count() == 0 && sim->count() == 0) o->port = machine.port;
        if (baud->count() == 0 && machine.baud != 0) o->baud = machine.baud;
        action = [o] { return RunRun(*o); };
    });
}

}  // namespace vexo::tool
