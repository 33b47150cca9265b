// vexo sim: a simulated module network for host programs to use. Prints the device to
// open, first and alone on its line, then serves until Ctrl-C.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/interrupt.h"
#include "cli/module_info.h"
#include "sim/vexosim.h"

namespace vexo::tool {

namespace {

struct SimOptions {
    std::string modules = "servo:75,servo:75,servo:75,step:1,io:1";
    bool wireTiming = false;
};

int RunSim(const SimOptions& o) {
    const auto specs = vexosim::ParseModuleList(o.modules);
    if (!specs) return Fail(kExitUsage, "--modules: cannot read '" + o.modules + "'");
    vexosim::Options options;
    options.wireTiming = o.wireTiming;
    vexosim::SimNetwork sim(*specs, options);

    // The serving thread inherits the blocked signals, so they all reach the wait below.
    BlockInterrupts();
    // A reader that took the device's line and went away must not end the network.
    std::signal(SIGPIPE, SIG_IGN);
    if (!sim.Start()) return Fail(kExitFailed, "cannot create a pseudo-terminal for the network");
    std::printf("%s\n", sim.SlavePath().c_str());
    std::fflush(stdout);

    std::string chain;
    for (const vexosim::ModuleSpec& m : *specs) {
        if (!chain.empty()) chain += ", ";
        chain += ModuleTypeName(m.type) + " " + std::to_string(m.version);
    }
    std::fprintf(stderr, "Simulating %zu module%s (%s)%s; Ctrl-C to stop.\n", specs->size(),
                 specs->size() == 1 ? "" : "s", chain.empty() ? "none" : chain.c_str(),
                 o.wireTiming ? " with wire timing" : "");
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
        "code; @RATE gives a module left at another rate, #ADDR one left addressed.");
    cmd->add_option("--modules", o->modules,
                    "Modules in chain order (default servo:75,servo:75,servo:75,step:1,io:1)");
    cmd->add_flag("--wire-timing", o->wireTiming,
                  "Let every byte take its time on the line at the current rate");
    cmd->callback([o, &action] { action = [o] { return RunSim(*o); }; });
}

}  // namespace vexo::tool
