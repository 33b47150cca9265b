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

#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/interrupt.h"
#include "cli/job_network.h"
#include "cli/kept_state.h"
#include "cli/machine_homing.h"
#include "cli/motion_options.h"
#include "stream/look_feed.h"
#include "stream/prepared_ahead.h"
#include "cli/run_output.h"
#include "report/progress.h"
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
    bool home = false;  // home the machine before the job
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

// Opens the network of the run: the port, or a simulated one with the faults asked.
std::optional<int> OpenNetwork(const RunOptions& o, const MotionConfig& motion, JobNetwork& net) {
    NetworkChoice choice;
    choice.sim = o.sim;
    choice.port = o.port;
    choice.baud = o.baud;
    choice.seed = o.seed;
    for (const std::string& text : o.faults) {
        std::string why;
        auto rule = vexosim::ParseFaultRule(text, &why);
        if (!rule) return Fail(kExitUsage, "--fault '" + text + "': " + why);
        choice.faults.push_back(*rule);
    }
    return OpenJobNetwork(choice, o.motion, motion, net);
}

// Homes the machine on the network just opened, before the job: a simulated one is homed
// for this run alone, a real one keeps what homing found as 'vexo home' does.
std::optional<int> HomeFirst(const RunOptions& o, const MotionConfig& motion,
                             const JobNetwork& net, KeptState& kept) {
    CountInterrupts();
    HomingRun how;
    how.where = net.where;
    how.simulated = o.sim;
    how.timeScale = net.sim ? net.sim->Speed() : 1.0;
    HomingResult result;
    if (auto exit = HomeMachine(o.motion, motion.run, how, result)) return exit;
    if (!o.sim) {
        std::string reason;
        if (!kept.Open(o.motion, false, reason)) return Fail(kExitUsage, reason);
        return std::nullopt;
    }
    std::array<int32_t, 3> zero{}, counts{};
    for (const AxisHomed& a : result.axes) {
        zero[static_cast<size_t>(a.axis)] = a.zeroCounts;
        counts[static_cast<size_t>(a.axis)] = a.counts;
    }
    kept.HomedHere(zero, counts);
    return std::nullopt;
}

struct Announcing : ConsoleObserver {
    using ConsoleObserver::ConsoleObserver;
    std::function<void(size_t, double)> announce;
    std::function<void(int)> at;  // the line in work, as the progress goes
    void OnStart(size_t elements, double seconds) override {
        ConsoleObserver::OnStart(elements, seconds);
        announce(elements, seconds);
    }
    void OnProgress(const ProgressState& state) override {
        ConsoleObserver::OnProgress(state);
        if (at) at(state.line);
    }
};

// The file streamed: checked whole first, then read, prepared and queued as the generator
// takes it, in the same memory whatever its length; its trace and plot made as it goes.
int RunStreamed(const RunOptions& o, MotionConfig& motion) {
    const std::string& name = o.motion.file;
    RunRecorder recorder(o.trace, o.plot);
    if (auto exit = recorder.CheckOutputs()) return *exit;
    KeptState kept;
    std::string reason;
    if (!kept.Open(o.motion, o.sim, reason)) return Fail(kExitUsage, reason);
    if (const std::string last = kept.Unfinished(); !last.empty())
        std::fprintf(stderr, "vexo: note: %s.\n", last.c_str());
    // Homing first needs the network before the file, which is then read in the machine
    // coordinates homing found.
    JobNetwork net;
    bool open = false;
    const auto leave = [&](int code) {
        if (open) CloseJobNetwork(net);
        return code;
    };
    // A job that did not end may have left the outputs on: the network comes first then,
    // so that they go off even when the file is refused.
    const bool unfinished = !kept.Unfinished().empty() && motion.outputs.Any();
    if (o.home || unfinished) {
        if (auto exit = OpenNetwork(o, motion, net)) return *exit;
        open = true;
        OutputsOffAfterUnfinishedJob(kept, motion.outputs);
        if (o.home)
            if (auto exit = HomeFirst(o, motion, net, kept)) return leave(*exit);
    }
    if (auto why = kept.Frame(o.motion, motion)) return leave(Fail(kExitUsage, *why));
    if (kept.Homed()) {
        std::printf("%s\n", kept.FrameText().c_str());
        std::fflush(stdout);
    }
    OpenedPath opened;
    if (auto exit = OpenToolPath(motion, true, opened)) {
        if (*exit == kExitOk && opened.noMotion && kept.Active() &&
            !OffsetChanges(motion.gcode.coords, opened.file->Facts().read.coords).empty()) {
            kept.KeepCoords(opened.file->Facts().read.coords);
            std::printf("Kept in %s.\n", kept.Path().c_str());
        }
        return leave(*exit);
    }
    ToolPathFile& file = *opened.file;
    const FileFacts& facts = file.Facts();
    if (auto exit = recorder.Open(name, facts, motion, o.sim)) return leave(*exit);
    if (!open) {
        if (auto exit = OpenNetwork(o, motion, net)) return *exit;
        open = true;
    }
    if (auto moved = kept.CheckAxes(motion.run))
        return leave(Fail(kExitUsage, *moved + ". Nothing was moved."));
    recorder.UseSimulator(net.sim.get());

    // The first walk (the dry one, or the only one) counts the decisions for the
    // announcement and draws the planned path; the trace follows the walk the axes run. Each
    // walk reads and prepares the file on a thread of its own, so that the streaming thread
    // only plans and feeds the servos; a walk's thread is done with the file before it is
    // rewound for the next, and before the preparation's refusal is read.
    JoinCounts joins;
    int walks = 0;
    std::unique_ptr<PreparedAhead> ahead;
    PathInput path;
    path.walk = [&]() -> PreparedSource {
        ahead.reset();
        file.Rewind();
        const int walk = walks++;
        const bool first = walk == 0;
        const bool executing = walk == (path.walkFirst ? 1 : 0);
        ahead = std::make_unique<PreparedAhead>(
            [&file](PreparedItem& item) { return file.NextPrepared(item); });
        return recorder.Watch(
            [from = ahead.get(), &joins, first](PreparedItem& item) {
                if (!from->Next(item)) return false;
                if (first && item.kind == PreparedItem::Kind::Decision) joins.Add(item.decision);
                return true;
            },
            first, executing);
    };
    path.start = motion.gcode.start;
    path.lastLine = facts.lastMoveLine;
    path.chordTolerance = ChordTolerance(motion.prepare);
    path.walkFirst = facts.lines + facts.arcs <= kWalkFirstMoves;
    path.refusal = [&file, &ahead] {
        if (ahead) ahead->Stop();
        return file.PrepareError();
    };

    CountInterrupts();
    TerminalKeys keys;
    ProgressDisplay progress(stderr, IsTerminal(stderr));
    Announcing observer(stdout, progress);
    observer.Record(&recorder);
    observer.Homed(kept.Homed());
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
    kept.JobStarted(motion.run, name);
    observer.at = [&kept, &motion](int line) { kept.JobAt(motion.run, line, SystemClock().Now()); };
    const CoreResult result = RunFromConsole(path, motion, net.sim ? net.sim->Speed() : 1.0,
                                             recorder.Active(), observer);
    ahead.reset();
    progress.Finish("");
    kept.JobEnded(motion.run, result.status == CoreStatus::Completed
                                  ? std::optional<WorkCoords>(facts.read.coords)
                                  : std::nullopt);
    // A program that wrote the tool table (G10 L1, L10, L11) and ran: the table written back.
    if (result.status == CoreStatus::Completed && facts.read.toolsChanged && facts.read.tools &&
        !motion.toolsFile.empty()) {
        std::string why;
        if (!SaveToolTable(motion.toolsFile, *facts.read.tools, why))
            std::fprintf(stderr, "vexo: the tool table was not written: %s\n", why.c_str());
    }
    // Written before the network closes: the simulated servos' last points are read first.
    const int code = recorder.Finish(ReportRun(result, name, kept.Homed()));
    CloseJobNetwork(net);
    return code;
}

int RunRun(const RunOptions& o) {
    MotionConfig motion;
    std::string reason;
    if (!MakeMotionConfig(o.motion, motion, reason)) return Fail(kExitUsage, reason);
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
        "--start); on a homed machine (homed by 'vexo home', or --home) the file runs in\n"
        "machine coordinates with the work offsets kept beside the machine file (G54-G59.3,\n"
        "G10, G53, G28/G30, G92), within the axes' travel. Corners slow down as far as their\n"
        "turn asks, or are blended within half of --tolerance; reversals, exact stops and\n"
        "actions stop. The whole file is read and checked before anything moves, then read\n"
        "again and prepared as the axes take it, in the same memory whatever its length;\n"
        "--trace and --plot are written as it goes and complete at any stop. A file of up to\n"
        "200,000 moves is also planned whole first, for its time.\n"
        "Ctrl-C (or Space on a terminal) holds the feed: the path brakes to rest, the outputs\n"
        "go off and the run tells where the axes stand; Enter goes on (spindle and coolant\n"
        "back on first), a second Ctrl-C or Escape ends the job there with the axes held\n"
        "(no module is reset), and a third stops them at once. + and - change the feed\n"
        "override by 10%. A job that ended part-way names the --from-line and --at that go\n"
        "on from where it stopped.");
    AddMotionOptions(*cmd, o->motion);
    CLI::Option* port = cmd->add_option("--port", o->port, "Serial device of the network");
    CLI::Option* sim = cmd->add_flag("--sim", o->sim, "Run on a simulated network instead of a port");
    port->excludes(sim);
    cmd->get_option("--modules")->needs(sim);
    cmd->get_option("--sim-speed")->needs(sim);
    CLI::Option* baud = cmd->add_option("--baud", o->baud, "Rate the network runs at (default 19200)")
        ->check(NetworkRateValidator());
    cmd->add_option("--plot", o->plot,
                    "Write an SVG picture of the planned path and the path the axes took "
                    "(up to where they stopped, at any end)");
    cmd->add_option("--fault", o->faults,
                    "A fault on the simulated line once the network is up (repeatable): "
                    "KIND[:KEY=VALUE,...] as vexo-sim --fault takes it")
        ->needs(sim);
    cmd->add_option("--seed", o->seed, "Seed of the simulated faults' random choices (default 0)")
        ->needs(sim);
    cmd->add_flag("--home", o->home,
                  "Home the machine (as 'vexo home' does) before the job, which then runs in "
                  "machine coordinates; with --sim the simulated axes start mid-travel on the "
                  "machine file's switches")
        ->needs("--machine");
    cmd->add_option("--trace", o->trace,
                    "Write a CSV of the path points (time, line, work system, the file's "
                    "coordinates, and machine coordinates when homed) as the axes take them: "
                    "those the simulated servos took, or on a port the positions the axes "
                    "reported; complete at any end");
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
