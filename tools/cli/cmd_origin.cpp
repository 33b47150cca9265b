// vexo origin: sets a work system's origin where the tool stands, on a homed machine, and
// keeps it for the jobs that follow.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/kept_state.h"
#include "cli/motion_options.h"

namespace vexo::tool {

namespace {

// Options of the origin subcommand. The work system defaults to G54 and the axes to all three.
struct OriginOptions {
    std::string machine;
    std::string port;
    int32_t baud = 0;
    std::string system = "G54";
    std::string axes = "XYZ";
};

// Linear search over the work system names, exact and case-sensitive. It returns -1 when none
// match, for example for "g54".
int SystemNumber(const std::string& name) {
    for (int n = 0; n < kWorkSystems; ++n)
        if (name == WorkSystemName(n)) return n;
    return -1;
}

int RunOrigin(const OriginOptions& o) {
    const int system = SystemNumber(o.system);
    if (system < 0) return Fail(kExitUsage, "--system: give G54 to G59, G59.1, G59.2 or G59.3");
    MachineAlone m;
    std::string reason;
    if (!m.Load(o.machine, reason)) return Fail(kExitUsage, reason);
    std::array<bool, 3> chosen{};
    // Letters may be either case, and a repeated letter is harmless. Any other character, or the
    // letter of an axis with address 0, is a usage error. An empty --axes chooses no axis.
    for (char c : o.axes) {
        const int i = c == 'X' || c == 'x'   ? 0
                      : c == 'Y' || c == 'y' ? 1
                      : c == 'Z' || c == 'z' ? 2
                                             : -1;
        if (i < 0 || m.config.run.axes[static_cast<size_t>(i)] == 0)
            return Fail(kExitUsage, "--axes: give the letters of the machine's axes (\"XY\")");
        chosen[static_cast<size_t>(i)] = true;
    }
    // The homed check comes before the port is opened, so an unhomed machine is refused without
    // touching the network.
    if (!m.kept.Homed())
        return Fail(kExitUsage,
                    "the machine is not homed: run 'vexo home' first, so that the "
                    "origin is kept in machine coordinates");
    std::string port;
    if (auto exit = OpenMachinePort(o.port, o.baud, m.options, port)) return *exit;
    OutputsOffAfterUnfinishedJob(m.kept, m.config.outputs);
    // Positions are read only when CheckAxes finds the axes where they were kept. The port is
    // released before either failure is reported, so both paths free it.
    const std::optional<std::string> moved = m.kept.CheckAxes(m.config.run);
    const bool read = !moved && m.kept.ReadAxes(m.config.run, true);
    ReleasePort();
    if (moved) return Fail(kExitUsage, *moved + ". The origin was not set.");
    if (!read)
        return Fail(kExitFailed, "an axis did not answer the status read; the origin was not set");

    // Edit returns the kept state for changing; nothing is written until Save.
    MachineState& state = m.kept.Edit();
    Point3& origin = state.coords.origins[static_cast<size_t>(system)];
    // The G92 offset is subtracted only while it is applied; otherwise it counts as zero.
    const Point3 g92 = state.coords.g92Applied ? state.coords.g92 : Point3{};
    for (size_t i = 0; i < 3; ++i) {
        if (!chosen[i]) continue;
        // For example, an axis standing at 120 mm machine with a G92 offset of 5 mm gets an origin
        // of 115 mm.
        const double machine =
            CountsToMachine((*state.counts)[i], state.zeroCounts[i], m.config.run.scales[i]);
        Coord(origin, static_cast<int>(i)) = machine - Coord(g92, static_cast<int>(i));
    }
    // A failed Save ends with kExitFailed before anything is printed.
    if (!m.kept.Save()) return kExitFailed;
    std::printf("%s origin set where the tool stands (%s); kept in %s.\n", WorkSystemName(system),
                o.axes.c_str(), m.kept.Path().c_str());
    std::fputs(PositionLines(state, m.config.run).c_str(), stdout);
    // The note appears when the system that was set is not the one in force.
    if (system != state.coords.active)
        std::printf("Note: %s is in force; a file that selects %s runs on this origin.\n",
                    WorkSystemName(state.coords.active), WorkSystemName(system));
    std::fflush(stdout);
    return kExitOk;
}

}  // namespace

void AddOriginCommand(CLI::App& app, Subcommand& action) {
    auto o = std::make_shared<OriginOptions>();
    CLI::App* cmd = app.add_subcommand(
        "origin",
        "Set a work origin where the tool stands on a homed machine, for the jobs "
        "that follow");
    cmd->footer(
        "The origin of the work system (G54 unless --system says) is set so that where the\n"
        "tool stands reads 0 on the axes given, and kept in the machine's state beside its\n"
        "machine file. Jobs run in the work system in force; a file that selects another\n"
        "(G55 ... G59.3) runs on that one's origin.");
    cmd->add_option("--machine", o->machine, "Machine file of the machine")->required();
    cmd->add_option("--port", o->port,
                    "Serial device of the network (default: the machine file's)");
    cmd->add_option("--baud", o->baud, "Rate the network runs at (default: the machine file's)")
        ->check(NetworkRateValidator());
    cmd->add_option("--system", o->system, "Work system: G54 to G59, G59.1, G59.2, G59.3")
        ->capture_default_str();
    cmd->add_option("--axes", o->axes, "Axes whose origin is set, e.g. XY")->capture_default_str();
    // The callback only stores a closure in action; RunOrigin runs when the caller invokes it.
    cmd->callback([o, &action] { action = [o] { return RunOrigin(*o); }; });
}

}  // namespace vexo::tool
