// vexo scan: starts the network, addressing every module, and prints the module table.
// The modules stay addressed at the chosen rate afterwards, so that status and run find
// them again without a reset. A start-up resets them, so a homed machine's positions are
// lost: its kept state says so.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/interrupt.h"
#include "cli/kept_state.h"
#include "cli/motion_options.h"
#include "cli/module_info.h"
#include "report/progress.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

// What the scan was asked. --full and --restore exclude each other on the command line; machine,
// when given, both supplies a missing port or rate and names the kept state that ForgetHoming
// clears.
struct ScanOptions {
    std::string port;
    int32_t baud = 19200;
    bool full = false;
    bool restore = false;
    std::string machine;
};

// A start-up reset the machine's modules: where machine zero lay on their counts is lost.
void ForgetHoming(const ScanOptions& o) {
    // There is nothing to forget without a machine file, or after --restore, which finds the
    // modules without resetting them.
    if (o.machine.empty() || o.restore) return;
    MachineAlone m;
    std::string reason;
    // A machine file that cannot be loaded only gets a note on stderr: the scan has already
    // succeeded, so RunScan still returns kExitOk.
    if (!m.Load(o.machine, reason)) {
        std::fprintf(stderr, "vexo: %s\n", reason.c_str());
        return;
    }
    // An unhomed machine's state is left untouched and nothing is printed.
    if (!m.kept.Homed()) return;
    // The counts and the job record are dropped together with the homed flag, so no later command
    // trusts positions from before the reset.
    MachineState& state = m.kept.Edit();
    state.homed = false;
    state.counts.reset();
    state.job.clear();
    // The message appears only when the edited state was saved.
    if (m.kept.Save())
        std::printf("The modules were reset, so the machine's positions are lost: home it again "
                    "('vexo home').\n");
}

int RunScan(const ScanOptions& o) {
    std::string reason;
    if (!CheckPort(o.port, reason)) return Fail(kExitUsage, reason);

    // Only a label for the elapsed-time line; --full is tested first, though the parser never lets
    // both flags through.
    const char* how = o.full ? "full start-up" : o.restore ? "restoring" : "start-up";
    int found = 0;
    // found receives the number of modules that answered; zero or less means none did.
    RunWithElapsedTime(
        [&] {
            if (o.full)
                found = VexoFullInit(o.port.c_str(), o.baud);
            else if (o.restore)
                found = VexoRestoreNetwork(o.port.c_str(), o.baud);
            else
                found = VexoInit(o.port.c_str(), o.baud);
        },
        std::string(how) + " on " + o.port, stderr, IsTerminal(stderr));

    // The port is released on this path too. The hint follows the mode: after --restore the rate
    // may be wrong, after a plain start-up the modules may sit at another rate, and after --full
    // there is none.
    if (found <= 0) {
        ReleasePort();
        return Fail(kExitFailed, "no module answered on " + o.port + " at " +
                                     std::to_string(o.baud) + " baud" +
                                     (o.restore ? " (was the network scanned at this rate?)"
                                      : o.full ? ""
                                               : " (modules left at another rate need --full)"));
    }
    std::printf("%d module%s on %s at %d baud:\n", found, found == 1 ? "" : "s", o.port.c_str(),
                o.baud);
    // The table covers addresses 1 to found.
    std::fputs(FormatModuleTable(ReadModuleTable(found)).c_str(), stdout);
    ReleasePort();
    // Homing is forgotten only after a start-up that found modules, and only once the port is
    // free.
    ForgetHoming(o);
    std::fflush(stdout);
    return kExitOk;
}

}  // namespace

void AddScanCommand(CLI::App& app, Subcommand& action) {
    auto o = std::make_shared<ScanOptions>();
    CLI::App* cmd = app.add_subcommand(
        "scan", "Start the network and print the module table (address, type, version, status, group)");
    CLI::Option* port =
        cmd->add_option("--port", o->port, "Serial device of the network, e.g. /dev/ttyUSB0");
    CLI::Option* baud =
        cmd->add_option("--baud", o->baud, "Network rate to switch the modules to (default 19200)")
            ->check(NetworkRateValidator());
    cmd->add_option("--machine", o->machine,
                    "Machine file: gives the port and rate when --port and --baud do not; a "
                    "start-up resets the modules, so a homed machine must be homed again");
    CLI::Option* full = cmd->add_flag(
        "--full", o->full, "Also find modules left at another rate (takes several seconds)");
    CLI::Option* restore = cmd->add_flag(
        "--restore", o->restore,
        "Find modules still addressed at --baud from an earlier scan, without resetting them");
    full->excludes(restore);
    cmd->callback([o, port, baud, &action] {
        // The machine file is read only when it has something to give: a port or a rate missing
        // from the command line.
        if (!o->machine.empty() && (port->count() == 0 || baud->count() == 0)) {
            MotionOptions options;
            MotionConfig config;
            std::string reason;
            // A throw ends parsing with the file's own reason, before any action is set.
            if (!MachineOnly(o->machine, options, config, reason))
                throw CLI::FileError(reason, CLI::ExitCodes::FileError);
            if (port->count() == 0) o->port = options.setup.port;
            // A rate of 0 in the machine file keeps the default 19200.
            if (baud->count() == 0 && options.setup.baud != 0) o->baud = options.setup.baud;
        }
        // A missing port is refused while parsing, whether it came from --port or the machine
        // file.
        if (o->port.empty()) throw CLI::RequiredError("--port");
        action = [o] { return RunScan(*o); };
    });
}

}  // namespace vexo::tool
