// vexo check: judges a tool-path file as 'vexo run' would, without moving anything. It reads
// and prepares the file with run's options, plans every run through the library's planner
// on a simulated network of the configured modules, and reports what a user decides by:
// the runs and why they stop, the feeds that were capped, dwells and pauses, the largest
// deviation from the programmed path, the time and the extent of the path.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/motion_options.h"
#include "cli/run_output.h"
#include "report/check_report.h"
#include "report/svg_plot.h"
#include "sim/vexosim.h"
#include "stream/run_core.h"
#include "toolpath/gcode.h"
#include "toolpath/prepare.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

struct CheckOptions {
    MotionOptions motion;
    std::string plot;
};

// The network checks and the planning, on a simulated network that lives as long as this.
class PlanningNetwork {
public:
    explicit PlanningNetwork(const MotionConfig& motion)
        : sim_(motion.modules, vexosim::Options{}) {}
    ~PlanningNetwork() {
        if (up_) VexoShutdown();
        sim_.Stop();
    }
    bool Start(std::string& reason) {
        if (!sim_.Start()) {
            reason = "cannot start the simulated network";
            return false;
        }
        up_ = VexoInit(sim_.SlavePath().c_str(), 19200) > 0;
        if (!up_) reason = "no module of the simulated network (--modules) answered";
        return up_;
    }

private:
    vexosim::SimNetwork sim_;
    bool up_ = false;
};

int RunCheck(const CheckOptions& o) {
    MotionConfig motion;
    std::string reason;
    if (!MakeMotionConfig(o.motion, motion, reason)) return Fail(kExitUsage, reason);
    const RunConfig& config = motion.run;
    const std::string& name = o.motion.file;

    std::string text;
    if (!ReadWholeFile(name, text, reason)) return Fail(kExitUsage, reason);
    const GcodeResult parsed = ParseGcode(text, motion.gcode);
    if (!parsed.errors.empty()) return ReportRefusal(name, parsed.errors);
    if (auto e = CheckProgramAxes(parsed.program, config)) return ReportRefusal(name, {*e});
    const ActionPlan plan = PlanActions(parsed.program, motion.outputs, motion.pauses);
    const Program& program = plan.program;
    const Prepared prepared = PreparePath(program, motion.prepare);
    PrintProgramNotes(stdout, name, parsed.program, plan, prepared);
    if (prepared.error) return ReportRefusal(name, {*prepared.error});
    if (program.moves.empty() && program.actions.empty()) {
        std::printf("%s: no motion in the file.\n", name.c_str());
        return kExitOk;
    }

    // The modules and the planner, as run would find them on a network of --modules.
    PlanningNetwork network(motion);
    if (!network.Start(reason)) return Fail(kExitFailed, reason);
    for (const auto& e : {CheckAxisModules(config, NetworkModule),
                          CheckOutputModules(motion.outputs, NetworkModule)})
        if (e) return Fail(kExitUsage, name + ": " + *e + "; run would refuse it.");
    const auto f = [](double v) { return static_cast<float>(v); };
    const double accel = PlannerAccel(motion.prepare), decel = PlannerDecel(motion.prepare);
    const int32_t r = SetPathParams(config.rate, config.buffer, config.axes[0], config.axes[1],
                                    config.axes[2], config.group, f(config.scales[0]),
                                    f(config.scales[1]), f(config.scales[2]), f(accel), f(decel));
    if (r != 0)
        return Fail(kExitFailed, "the planner refused the axis set-up (code " + std::to_string(r) + ")");
    SetTangentTolerance(f(PlannerToleranceDeg(motion.prepare)));
    const PlannerPlan planned = PlanOnPlanner(prepared, accel, decel);
    if (planned.refusal) return ReportRefusal(name, {*planned.refusal});

    CheckInput input;
    input.program = &program;
    input.prepared = &prepared;
    input.plan = &planned;
    std::fputs(CheckReportText(name, SummarizeCheck(input)).c_str(), stdout);
    if (!o.plot.empty()) {
        std::string error;
        if (!WriteMotionPlot(o.plot, name, program, prepared, motion.prepare, "", {}, error))
            return Fail(kExitFailed, error);
        std::printf("Plot written to %s.\n", o.plot.c_str());
    }
    std::printf("vexo run would run %s.\n", name.c_str());
    std::fflush(stdout);
    return kExitOk;
}

}  // namespace

void AddCheckCommand(CLI::App& app, Subcommand& action) {
    auto o = std::make_shared<CheckOptions>();
    CLI::App* cmd = app.add_subcommand(
        "check", "Judge a G-code tool path as 'vexo run' would, without moving anything");
    cmd->footer(
        "Takes the options of 'vexo run' that shape the motion. Reads and prepares the file,\n"
        "plans it through the library's planner on a simulated network of --modules, and\n"
        "reports the runs and why each one stops, capped feeds, dwells and pauses, the\n"
        "largest deviation from the programmed path, the time it takes and its extent.\n"
        "Exit 0 when run would run the file, 2 when it would refuse it.");
    AddMotionOptions(*cmd, o->motion);
    cmd->add_option("--plot", o->plot,
                    "Write an SVG picture of the planned path with its stops and slowed moves");
    cmd->callback([o, &action] { action = [o] { return RunCheck(*o); }; });
}

}  // namespace vexo::tool
