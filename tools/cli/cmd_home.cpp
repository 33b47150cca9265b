// vexo home: homes the axes a machine file describes, in its order, with the servos' own
// home capture, and reports where machine zero lies on each. The network stays addressed
// (no reset), as after a run.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/interrupt.h"
#include "cli/job_network.h"
#include "cli/kept_state.h"
#include "cli/machine_homing.h"
#include "cli/motion_options.h"
#include "stream/homing.h"

namespace vexo::tool {

namespace {

// Options of the home subcommand, filled by the command line and then completed from the machine
// file in RunHome.
struct HomeOptions {
    MotionOptions motion;
    std::string machineFile;
    std::string port;
    bool sim = false;
    int32_t baud = 19200;
    // Set in the callback so that RunHome can tell an explicit --baud from the default.
    bool baudGiven = false;
    std::string axes;  // letters; empty: every axis
};

int RunHome(HomeOptions& o) {
    std::string reason;
    MotionConfig motion;
    // Loads the machine file into both the option set and the motion configuration; a failure is a
    // usage error.
    if (!MachineOnly(o.machineFile, o.motion, motion, reason)) return Fail(kExitUsage, reason);
    // The axes are checked before the network is opened.
    HomingSettings settings;
    // An unknown or unsuitable axis letter fails here, before any port is touched.
    if (!MakeHomingSettings(motion.run, o.motion.setup, o.axes, settings, reason))
        return Fail(kExitUsage, reason);
    // The rate is chosen in this order: --baud when given, else the machine file's nonzero rate,
    // else 19200.
    if (!o.baudGiven && o.motion.setup.baud != 0) o.baud = o.motion.setup.baud;
    // The port comes from --port, else from the machine file. --sim needs neither, and the command
    // line forbids --port together with --sim.
    if (!o.sim && o.port.empty()) {
        if (o.motion.setup.port.empty())
            return Fail(kExitUsage, "--port or --sim (the machine file gives no port)");
        o.port = o.motion.setup.port;
    }

    NetworkChoice choice;
    choice.sim = o.sim;
    choice.port = o.port;
    choice.baud = o.baud;
    JobNetwork net;
    // OpenJobNetwork returns an exit code only when the network cannot be opened.
    if (auto exit = OpenJobNetwork(choice, o.motion, motion, net)) return *exit;
    KeptState kept;
    // Kept state is consulted only on a real network; when it opens, outputs left on by an
    // unfinished job are switched off.
    if (!o.sim && kept.Open(o.motion, false, reason)) OutputsOffAfterUnfinishedJob(kept, motion.outputs);
    CountInterrupts();
    HomingRun how;
    how.only = o.axes;
    how.where = net.where;
    how.simulated = o.sim;
    // The homing time scale follows the simulator's speed and is 1 on a real port.
    how.timeScale = net.sim ? net.sim->Speed() : 1.0;
    HomingResult result;
    // HomeMachine returns an exit code only on failure. The network is closed either way, and no
    // code means kExitOk.
    const std::optional<int> failed = HomeMachine(o.motion, motion.run, how, result);
    CloseJobNetwork(net);
    return failed.value_or(kExitOk);
}

}  // namespace

void AddHomeCommand(CLI::App& app, Subcommand& action) {
    auto o = std::make_shared<HomeOptions>();
    CLI::App* cmd = app.add_subcommand(
        "home", "Home the axes a machine file describes and report where machine zero lies");
    cmd->footer(
        "Each axis in the file's [homing] order (ZXY when it gives none) moves off its home\n"
        "switch if it stands on it, searches toward the switch at its search_speed, backs\n"
        "off, comes back at its latch_speed (a tenth of the search speed by default), lets\n"
        "its servo capture the position where the switch trips, and backs off by its backoff.\n"
        "Each step of each axis is printed as it begins.\n"
        "Machine zero lies `position` mm from the captured home. An axis whose switch is not\n"
        "found within its travel fails with the axis named, and the axes stop where they\n"
        "stand (no module is reset). Ctrl-C stops the axes at once.\n"
        "With --sim the simulated axes start in the middle of their travel, with their home\n"
        "and limit switches where the machine file puts them.");
    cmd->add_option("--machine", o->machineFile,
                    "Machine file: the network, the axes with their travel and homing settings")
        ->required();
    CLI::Option* port = cmd->add_option("--port", o->port, "Serial device of the network");
    CLI::Option* sim =
        cmd->add_flag("--sim", o->sim, "Home on a simulated network with the machine's switches");
    port->excludes(sim);
    CLI::Option* baud =
        cmd->add_option("--baud", o->baud, "Rate the network runs at (default 19200)")
            ->check(NetworkRateValidator());
    cmd->add_option("--axes", o->axes,
                    "The axes to home, as letters (\"ZX\"); homed in the file's order "
                    "(default: every axis of the machine)");
    cmd->callback([o, baud, &action] {
        // count() is above 0 only when --baud appeared, so the default 19200 never overrides the
        // machine file's rate.
        o->baudGiven = baud->count() > 0;
        action = [o] { return RunHome(*o); };
    });
}

}  // namespace vexo::tool
