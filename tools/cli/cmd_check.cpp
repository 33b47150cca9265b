// vexo check: judges a tool-path file as 'vexo run' would, without moving anything. It reads
// and prepares the file with run's options, walks the whole path through the library's
// look-ahead generator without the network (the points a run sends, made and counted), and
// reports what a user decides by: the stops and why each is there, the corners blended and
// slowed, dwells and pauses, the largest deviation from the programmed path, the time and
// the extent of the path.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/kept_state.h"
#include "cli/motion_options.h"
#include "stream/look_feed.h"
#include "stream/prepared_ahead.h"
#include "cli/run_output.h"
#include "report/check_report.h"
#include "report/svg_plot.h"
#include "sim/vexosim.h"
#include "stream/run_core.h"
#include "toolpath/gcode.h"
#include "toolpath/prepare.h"
#include "toolpath/toolpath_file.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

struct CheckOptions {
    MotionOptions motion;
    std::string plot;
};

// The modules of --modules as a start-up addresses them: module i of the chain at i + 1.
ModuleLookup SpecifiedModules(const std::vector<vexosim::ModuleSpec>& specs) {
    return [specs](uint8_t addr) -> std::optional<ModuleKind> {
        if (addr == 0 || addr > specs.size()) return std::nullopt;
        const vexosim::ModuleSpec& m = specs[addr - 1u];
        return ModuleKind{m.type, m.version};
    };
}

// The picture of the planned path, drawn from the program gathered whole (the plot holds
// every move).
int WritePlot(const CheckOptions& o, const MotionConfig& motion, ToolPathFile& file) {
    const LoadedProgram loaded = GatherProgram(file, motion);
    std::string error;
    if (!WriteMotionPlot(o.plot, o.motion.file, loaded.program, loaded.prepared, motion.prepare,
                         motion.run.accel, "", {}, error, MachineFrameOf(motion.gcode.coords)))
        return Fail(kExitFailed, error);
    std::printf("Plot written to %s.\n", o.plot.c_str());
    return kExitOk;
}

// The tools the file uses and the lengths it applies: "Tools: T1 (line 3, length 12.345
// mm), T2 (line 40, no G43)." Empty for a file that names none.
std::string ToolsText(const ReadSummary& read, bool table) {
    if (read.toolUses.empty()) return {};
    std::string s = "Tools:";
    for (size_t i = 0; i < read.toolUses.size(); ++i) {
        const ToolUse& u = read.toolUses[i];
        char buf[128];
        if (u.length)
            std::snprintf(buf, sizeof buf, "%s T%d (line %d, length %.3f mm)", i ? "," : "", u.tool,
                          u.firstLine, *u.length);
        else
            std::snprintf(buf, sizeof buf, "%s T%d (line %d, %s)", i ? "," : "", u.tool, u.firstLine,
                          table ? "no G43" : "no tool table");
        s += buf;
    }
    return s + ".\n";
}

int RunCheck(const CheckOptions& o) {
    MotionConfig motion;
    std::string reason;
    if (!MakeMotionConfig(o.motion, motion, reason)) return Fail(kExitUsage, reason);
    // A homed machine's file is read in machine coordinates, within its travel.
    KeptState kept;
    if (!kept.Open(o.motion, false, reason)) return Fail(kExitUsage, reason);
    if (auto why = kept.Frame(o.motion, motion)) return Fail(kExitUsage, *why);
    const RunConfig& config = motion.run;
    const std::string& name = o.motion.file;
    OpenedPath opened;
    if (auto exit = OpenToolPathFile(motion, opened)) return *exit;
    ToolPathFile& file = *opened.file;
    // Nothing moves, so the file is read once when its preparation needs nothing of the
    // whole file beforehand; what the first pass would have refused is refused at the end.
    const bool onePass = file.TakeOnePass();
    // The modules as run would find them on a network of --modules.
    const auto modulesRefused = [&]() -> std::optional<int> {
        for (const auto& e :
             {CheckAxisModules(config, SpecifiedModules(motion.modules)),
              CheckOutputModules(motion.outputs, SpecifiedModules(motion.modules))})
            if (e) return Fail(kExitUsage, name + ": " + *e + "; run would refuse it.");
        return std::nullopt;
    };
    if (!onePass) {
        if (auto exit = ReportFileFacts(motion, false, opened)) return *exit;
        if (auto exit = modulesRefused()) return *exit;
    }

    // The path through the generator as run streams it. The file is read and prepared on a
    // second thread while the generator walks the path on this one.
    CheckTally tally(motion.gcode.start, MachineFrameOf(motion.gcode.coords));
    PreparedAhead ahead([&file](PreparedItem& item) { return file.NextPrepared(item); });
    GeneratorFeeder feeder(
        [&](PreparedItem& item) {
            if (!ahead.Next(item)) return false;
            switch (item.kind) {
                case PreparedItem::Kind::Element: tally.Add(item.element); break;
                case PreparedItem::Kind::Action: tally.Add(item.action); break;
                case PreparedItem::Kind::Decision: tally.Add(item.decision); break;
                case PreparedItem::Kind::Message: break;
            }
            return true;
        },
        motion.gcode.start);
    const double tick = PathTickSeconds(config.rate);
    const DryWalk walk = WalkDry(feeder, tick);
    ahead.Stop();
    if (onePass) {
        if (auto exit = ReportFileFacts(motion, false, opened)) return *exit;
        if (auto exit = modulesRefused()) return *exit;
    }
    tally.Moves(file.Facts());
    // A file that changes work frames: its moves read again give each frame's extent.
    if (tally.WorkMovesWanted() && !file.PrepareError() && !walk.refusal) {
        file.Rewind();
        ProgramItem item;
        while (file.NextRead(item))
            if (item.kind == ProgramItem::Kind::Move) tally.AddWork(item.move);
        file.Rewind();
    }
    if (file.PrepareError()) return ReportRefusal(name, {*file.PrepareError()});
    if (walk.refusal) return ReportRefusal(name, {*walk.refusal});
    if (file.ReadFailed()) return Fail(kExitUsage, "cannot read " + name + " to its end");

    const CheckSummary summary = tally.Finish(file.MaxDeviation(), file.MaxDeviationLine(),
                                              ChordTolerance(motion.prepare), walk.points, tick);
    if (const std::string frame = kept.FrameText(); !frame.empty())
        std::printf("%s\n", frame.c_str());
    std::fputs(CheckReportText(name, summary).c_str(), stdout);
    std::fputs(ToolsText(file.Facts().read, motion.gcode.tools.has_value()).c_str(), stdout);
    if (!o.plot.empty()) {
        if (const int exit = WritePlot(o, motion, file); exit != kExitOk) return exit;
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
        "makes every path point as run would (without a network), and reports the stops and\n"
        "why each is there, the corners blended and slowed, dwells and pauses, the largest\n"
        "deviation from the programmed path, the time it takes and its extent.\n"
        "Exit 0 when run would run the file, 2 when it would refuse it.");
    AddMotionOptions(*cmd, o->motion);
    cmd->add_option("--plot", o->plot,
                    "Write an SVG picture of the planned path with its stops and slowed corners");
    cmd->callback([o, &action] { action = [o] { return RunCheck(*o); }; });
}

}  // namespace vexo::tool
