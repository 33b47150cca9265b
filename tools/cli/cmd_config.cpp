// vexo config: the settings a job would run with, from a machine file and the options given
// over it, each with where it came from; checked as a run checks them.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/machine_file.h"
#include "cli/motion_options.h"

namespace vexo::tool {

namespace {

struct ConfigOptions {
    MotionOptions motion;
    std::string port;
    int32_t baud = 19200;
};

int RunConfigCommand(const ConfigOptions& o, const CLI::App& cmd) {
    // An option counts as given only when it exists on this command and appeared at least once on
    // the command line.
    const auto given = [&cmd](const char* name) {
        const CLI::Option* option = cmd.get_option_no_throw(name);
        return option != nullptr && option->count() > 0;
    };
    // The --port given on the command line overrides the machine file's port.
    const std::string port = given("--port") ? o.port : o.motion.setup.port;
    // An explicit --baud wins. A machine file baud of 0 counts as unset, so the option's default
    // 19200 applies. For example, a file with 38400 and no --baud gives 38400, while a file with 0
    // gives 19200.
    const int32_t baud = given("--baud") || o.motion.setup.baud == 0 ? o.baud : o.motion.setup.baud;
    std::printf("# Settings in force: %s, the options given over it, else the defaults.\n\n",
                o.motion.machine.empty() ? "no machine file"
                                         : ("the machine file " + o.motion.machine).c_str());
    std::fputs(FormatSettings(o.motion, given, port, baud).c_str(), stdout);
    std::fflush(stdout);
    // The settings are checked on a copy whose file is "-", leaving o as given. Printing comes
    // first, so a refusal still shows every setting.
    MotionOptions checked = o.motion;
    checked.file = "-";
    MotionConfig config;
    std::string reason;
    // A refusal ends in exit code kExitUsage, with the reason on one line.
    if (!MakeMotionConfig(checked, config, reason))
        return Fail(kExitUsage, reason + " (a run would refuse these settings)");
    return kExitOk;
}

}  // namespace

void AddConfigCommand(CLI::App& app, Subcommand& action) {
    // The options live in a shared_ptr because the callbacks below outlive this function and are
    // run after parsing.
    auto o = std::make_shared<ConfigOptions>();
    CLI::App* cmd = app.add_subcommand(
        "config", "Print the settings a job runs with: the machine file's, the options given "
                  "over it and the defaults, each with where it came from");
    cmd->footer(
        "Takes --machine FILE and the options of 'vexo run' that shape the motion. Prints the\n"
        "settings as a machine file, each with a comment naming its source: the file and its\n"
        "line, the command line, or the default. Exit 0 when a run would take them, 2 when it\n"
        "would refuse them (the reason on one line).");
    AddMotionOptions(*cmd, o->motion, false);
    cmd->add_option("--port", o->port, "Serial device of the network");
    // The rate is validated when the command line is parsed, before RunConfigCommand runs.
    cmd->add_option("--baud", o->baud, "Rate the network runs at (default 19200)")
        ->check(NetworkRateValidator());
    // Parsing only stores the action; the caller runs it later. cmd is captured so that given()
    // can look up the options that were typed.
    cmd->callback([o, cmd, &action] { action = [o, cmd] { return RunConfigCommand(*o, *cmd); }; });
}

}  // namespace vexo::tool
