// The subcommands of vexo. Each Add...Command registers its options with the parser and,
// when the user picked it, leaves the work to do in `action`.
#pragma once

#include <functional>
#include <string>

// CLI11 itself is included only by the sources that declare options: it is slow to compile.
namespace CLI {
class App;
}  // namespace CLI

namespace vexo::tool {

// Exit codes shared by every subcommand.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,       // the network or the modules did not do what was asked
    kExitUsage = 2,        // bad arguments, a file or port that cannot be used
    kExitInterrupted = 130 // stopped by Ctrl-C
};

using Subcommand = std::function<int()>;

void AddScanCommand(CLI::App& app, Subcommand& action);
void AddStatusCommand(CLI::App& app, Subcommand& action);
void AddRunCommand(CLI::App& app, Subcommand& action);
void AddSimCommand(CLI::App& app, Subcommand& action);
void AddDemoCommand(CLI::App& app, Subcommand& action);
void AddCheckCommand(CLI::App& app, Subcommand& action);
void AddConfigCommand(CLI::App& app, Subcommand& action);
void AddHomeCommand(CLI::App& app, Subcommand& action);
void AddOriginCommand(CLI::App& app, Subcommand& action);
void AddJogCommand(CLI::App& app, Subcommand& action);

}  // namespace vexo::tool
