// vexo status: finds the network an earlier scan addressed and prints every status item of
// one module by name, or, with a machine file, where the machine's axes stand.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/kept_state.h"
#include "cli/motion_options.h"
#include "cli/module_info.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

// An addr of 0 means no ADDR was given and the machine status is wanted; a baud of 0, set by the
// callback, means the machine file's rate.
struct StatusOptions {
    std::string port;
    int32_t baud = 19200;
    int addr = 0;
    std::string machine;
};

// The machine's axes: homed or not, where they stand in counts and, homed, in machine and
// work coordinates; a note when they stand elsewhere than the kept state says.
int MachineStatus(const StatusOptions& o) {
    MachineAlone m;
    std::string reason;
    if (!m.Load(o.machine, reason)) return Fail(kExitUsage, reason);
    std::string port;
    // port receives the device actually opened, for the heading line.
    if (auto exit = OpenMachinePort(o.port, o.baud, m.options, port)) return *exit;
    // Outputs a job left on are switched off before the axes are read.
    OutputsOffAfterUnfinishedJob(m.kept, m.config.outputs);
    // moved holds a message when the axes stand elsewhere than the kept state says; it changes the
    // heading and adds a note.
    const std::optional<std::string> moved = m.kept.CheckAxes(m.config.run);
    // A failed read does not stop the report: it is printed anyway, and the exit code becomes
    // kExitFailed.
    const bool read = m.kept.ReadAxes(m.config.run, true);
    // The port is released before printing; everything below comes from the kept state.
    ReleasePort();
    const MachineState& state = m.kept.State();
    // Three cases in order: not homed, homed but moved, or homed with the active work system
    // named.
    std::printf("Machine %s on %s: %s\n", o.machine.c_str(), port.c_str(),
                !m.kept.Homed() ? "not homed (run 'vexo home')"
                : moved       ? "homed, but the axes have moved since (home it again)"
                              : (std::string("homed, ") + WorkSystemName(state.coords.active) +
                                 " in force")
                                    .c_str());
    std::fputs(PositionLines(state, m.config.run).c_str(), stdout);
    if (const std::string last = m.kept.Unfinished(); !last.empty())
        std::printf("Note: %s.\n", last.c_str());
    if (moved) std::printf("Note: %s.\n", moved->c_str());
    std::fflush(stdout);
    return read ? kExitOk : Fail(kExitFailed, "an axis did not answer the status read");
}

int RunStatus(const StatusOptions& o) {
    // Without ADDR the machine status is reported, and none of the module checks below apply.
    if (o.addr == 0) return MachineStatus(o);
    std::string reason;
    if (!CheckPort(o.port, reason)) return Fail(kExitUsage, reason);

    // The network is found as an earlier scan left it, without a reset.
    const int found = RestoreNetwork(o.port, o.baud);
    // The cast cannot overflow: ADDR is checked to lie between 1 and 32.
    const auto addr = static_cast<uint8_t>(o.addr);
    int code = kExitOk;
    if (found <= 0) {
        code = Fail(kExitFailed, "no module answered on " + o.port + " at " +
                                     std::to_string(o.baud) + " baud (run 'vexo scan' first)");
    } else if (o.addr > found) {
        code = Fail(kExitFailed, "no module at address " + std::to_string(o.addr) +
                                     ": the network has " + std::to_string(found) + " module" +
                                     (found == 1 ? "" : "s"));
    } else {
        const uint8_t type = VexoGetModType(addr), version = VexoGetModVer(addr);
        // Only these four types have status items this tool can name.
        if (type != ModTypeServo && type != ModTypeServo90 && type != ModTypeStep &&
            type != ModTypeIo) {
            code = Fail(kExitFailed, "module " + std::to_string(o.addr) + " is of type " +
                                         std::to_string(type) + ", which this tool cannot read");
        } else if (VexoReadStatus(addr, AllStatusItems(type, version)) == 0) {
            code = Fail(kExitFailed, "module " + std::to_string(o.addr) +
                                         " did not answer the status read");
        } else {
            std::printf("Module %d on %s: %s, version %u\n", o.addr, o.port.c_str(),
                        ModuleTypeName(type).c_str(), version);
            std::fputs(FormatStatus(DescribeStatus(addr)).c_str(), stdout);
            std::fflush(stdout);
        }
    }
    // Every branch falls through to here, so the port is released whatever the outcome.
    ReleasePort();
    return code;
}

}  // namespace

void AddStatusCommand(CLI::App& app, Subcommand& action) {
    auto o = std::make_shared<StatusOptions>();
    CLI::App* cmd = app.add_subcommand(
        "status", "Print every status item of one module of a network that 'vexo scan' "
                  "started, or where a machine's axes stand");
    cmd->add_option("ADDR", o->addr, "Address of the module, 1 to 32")->check(CLI::Range(1, 32));
    CLI::Option* port = cmd->add_option("--port", o->port, "Serial device of the network");
    CLI::Option* baud =
        cmd->add_option("--baud", o->baud, "Rate the network runs at (default 19200)")
            ->check(NetworkRateValidator());
    cmd->add_option("--machine", o->machine,
                    "Machine file: without ADDR, print whether the machine is homed and where "
                    "its axes stand in counts, machine and work coordinates; it gives the port "
                    "and rate when --port and --baud do not");
    cmd->callback([o, port, baud, &action] {
        if (o->addr == 0 && o->machine.empty()) throw CLI::RequiredError("ADDR or --machine");
        // A module read needs --port: the machine file supplies a port only for the machine
        // status.
        if (o->addr != 0 && port->count() == 0) throw CLI::RequiredError("--port");
        // With ADDR the default 19200 stays; without it, 0 lets OpenMachinePort take the machine
        // file's rate.
        if (o->addr == 0 && baud->count() == 0) o->baud = 0;  // the machine file's, if it has one
        action = [o] { return RunStatus(*o); };
    });
}

}  // namespace vexo::tool
