// vexo: commissioning a module network and running tool paths from the command line.
#include <cstdio>
#include <exception>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.h"

using namespace vexo::tool;

int main(int argc, char** argv) {
    CLI::App app{"vexo: look at a network of motion-control modules and run tool paths on it."};
    app.name("vexo");
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Print the help of every subcommand and exit");

    Subcommand action;
    AddScanCommand(app, action);
    AddStatusCommand(app, action);
    AddRunCommand(app, action);
    AddSimCommand(app, action);
    AddDemoCommand(app, action);
    AddCheckCommand(app, action);
    AddConfigCommand(app, action);
    AddHomeCommand(app, action);
    AddOriginCommand(app, action);
    AddJogCommand(app, action);

    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        for (const CLI::App* sub : app.get_subcommands({}))
            if (sub->get_name() == argv[1]) known = true;
        if (!known) {
            std::fprintf(stderr, "vexo: unknown subcommand '%s' (see 'vexo --help')\n", argv[1]);
            return kExitUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help
    } catch (const CLI::FileError& e) {
        // A machine file that cannot be used: its reason names the file and the line.
        std::fprintf(stderr, "vexo: %s\n", e.what());
        return kExitUsage;
    } catch (const CLI::ParseError& e) {
        // One line with the reason, and where to read more.
        std::string where = "vexo";
        for (const CLI::App* sub : app.get_subcommands()) where += " " + sub->get_name();
        std::fprintf(stderr, "vexo: %s (see '%s --help')\n", e.what(), where.c_str());
        return kExitUsage;
    }
    if (!action) return kExitUsage;
    try {
        return action();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vexo: %s\n", e.what());
        return kExitFailed;
    }
}
