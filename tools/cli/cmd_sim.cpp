// vexo sim: a simulated module network for host programs to use. Prints the device to
// open, first and alone on its line, then serves until Ctrl-C.
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/interrupt.h"
#include "cli/machine_homing.h"
#include "cli/module_info.h"
#include "cli/motion_options.h"
#include "sim/vexosim.h"

namespace vexo::tool {

namespace {

// modulesGiven records whether --modules appeared on the command line, since the default text
// cannot tell a given list from an unset one.
struct SimOptions {
    std::string modules = "servo:75,servo:75,servo:75,step:1,io:1";
    bool modulesGiven = false;
    bool wireTiming = false;
    std::vector<std::string> switches;  // ADDR:INPUT:SIDE:COUNTS
    std::string machine;                // a machine file's modules and switches
};

// The machine file's modules (unless --modules gave them) and its axes' switches.
std::optional<int> UseSimMachine(SimOptions& o, vexosim::Options& options) {
    MachineFile file;
    MotionOptions motion;
    MotionConfig config;
    std::string reason;
    // Given to ApplyMachineFile as a callback that answers false for every name it is asked.
    const auto none = [](const char*) { return false; };
    // The three steps short-circuit, so reason holds the first failure's text.
    if (!ReadMachineFile(o.machine, file, reason) || !ApplyMachineFile(file, none, motion, reason) ||
        !MakeMotionConfig(motion, config, reason))
        return Fail(kExitUsage, reason);
    // The machine's module list replaces the default only when --modules was not given.
    if (!o.modulesGiven) o.modules = motion.modules;
    // This assigns the machine's switches; RunSim appends any --switch items afterwards.
    options.switches = MachineSwitches(config.run, motion.setup);
    return std::nullopt;
}

int RunSim(SimOptions& o) {
    vexosim::Options options;
    options.wireTiming = o.wireTiming;
    // The machine file goes first, so its assignment of options.switches cannot wipe out the
    // --switch items, and the module list parsed next may be the machine's.
    if (!o.machine.empty())
        if (auto exit = UseSimMachine(o, options)) return *exit;
    for (const std::string& text : o.switches) {
        const auto sw = vexosim::ParseLimitSwitch(text);
        if (!sw) return Fail(kExitUsage, "--switch: cannot read '" + text + "'");
        options.switches.push_back(*sw);
    }
    const auto specs = vexosim::ParseModuleList(o.modules);
    // An unreadable list is refused before the simulator is built.
    if (!specs) return Fail(kExitUsage, "--modules: cannot read '" + o.modules + "'");
    vexosim::SimNetwork sim(*specs, options);

    // The serving thread inherits the blocked signals, so they all reach the wait below.
    BlockInterrupts();
    // A reader that took the device's line and went away must not end the network.
    std::signal(SIGPIPE, SIG_IGN);
    // Nothing has been printed yet, so on failure stdout stays empty and a reader waiting for the
    // device line sees none.
    if (!sim.Start()) return Fail(kExitFailed, "cannot create a pseudo-terminal for the network");
    // The device path goes alone to stdout and is flushed at once, so a program reading that line
    // can open it; all other text goes to stderr.
    std::printf("%s\n", sim.SlavePath().c_str());
    std::fflush(stdout);

    // The modules, joined with commas, as a type name followed by its version; an empty list
    // prints "none".
    std::string chain;
    for (const vexosim::ModuleSpec& m : *specs) {
        if (!chain.empty()) chain += ", ";
        chain += ModuleTypeName(m.type) + " " + std::to_string(m.version);
    }
    const size_t switches = options.switches.size();
    // With two switches the tail reads ", 2 limit switches"; with none it is omitted. The
    // temporary string lives until the call returns.
    std::fprintf(stderr, "Simulating %zu module%s (%s)%s%s; Ctrl-C to stop.\n", specs->size(),
                 specs->size() == 1 ? "" : "s", chain.empty() ? "none" : chain.c_str(),
                 o.wireTiming ? " with wire timing" : "",
                 switches == 0 ? ""
                               : (", " + std::to_string(switches) + " limit switch" +
                                  (switches == 1 ? "" : "es"))
                                     .c_str());
    // This blocks until the blocked interrupt arrives; only then is the network stopped.
    WaitForInterrupt();
    sim.Stop();
    return kExitOk;
}

}  // namespace

void AddSimCommand(CLI::App& app, Subcommand& action) {
    auto o = std::make_shared<SimOptions>();
    CLI::App* cmd = app.add_subcommand(
        "sim", "Serve a simulated module network on a pseudo-terminal until Ctrl-C");
    cmd->footer(
        "The first line of output is the device to open: while the simulator runs, vexo scan,\n"
        "status and run (or your own program) open it as they would a serial port.\n"
        "Module list items are TYPE:VERSION with TYPE servo, servo90, step, io or a type\n"
        "code; @RATE gives a module left at another rate, #ADDR one left addressed.\n"
        "A switch is ADDR:INPUT:SIDE:COUNTS: on the servo at ADDR (its place in the list\n"
        "from 1), INPUT limit1 or limit2, active while the position is <= or >= COUNTS\n"
        "(1:limit1:<=:-20000). With --machine each axis with homing and travel gets its home\n"
        "switch at its homing position and the other limit switch at the far end of its\n"
        "travel; the axes start in the middle of their travel, at count 0.");
    CLI::Option* modules = cmd->add_option(
        "--modules", o->modules,
        "Modules in chain order (default servo:75,servo:75,servo:75,step:1,io:1, or the "
        "machine file's)");
    cmd->add_option("--switch", o->switches,
                    "A limit switch on a servo (repeatable): ADDR:limit1|limit2:<=|>=:COUNTS");
    cmd->add_option("--machine", o->machine,
                    "Machine file: its modules, and the home and limit switches of its axes");
    cmd->add_flag("--wire-timing", o->wireTiming,
                  "Let every byte take its time on the line at the current rate");
    cmd->callback([o, modules, &action] {
        // Set here because the callback runs after parsing, when the option's count is known.
        o->modulesGiven = modules->count() > 0;
        action = [o] { return RunSim(*o); };
    });
}

}  // namespace vexo::tool
