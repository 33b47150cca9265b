// Turning a run into lines for the user, a plot and a report.
#include "cli/run_output.h"

#include <algorithm>
#include <cmath>

#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/interrupt.h"
#include "report/svg_plot.h"
#include "stream/look_feed.h"

namespace vexo::tool {

namespace {

std::string Lines(int count) { return count == 1 ? "1 line" : std::to_string(count) + " lines"; }

}  // namespace

void PrintProgramNotes(std::FILE* out, const std::string& name, const Program& program,
                       const ActionPlan& plan, const Prepared& prepared) {
    for (const auto* notes : {&program.notes, &plan.ignored})
        for (const GcodeNote& n : *notes)
            std::fprintf(out, "%s:%d: %s: %s (%s)\n", name.c_str(), n.firstLine, n.word.c_str(),
                         n.what.c_str(), Lines(n.count).c_str());
    if (program.endLine > 0 && program.linesAfterEnd > 0)
        std::fprintf(out, "%s:%d: the program ends here; %s after it not run\n", name.c_str(),
                     program.endLine, Lines(program.linesAfterEnd).c_str());
    for (const std::string& w : prepared.warnings)
        std::fprintf(out, "%s: %s\n", name.c_str(), w.c_str());
    std::fflush(out);
}

int ReportRefusal(const std::string& name, const std::vector<GcodeError>& errors) {
    for (const GcodeError& e : errors)
        std::fprintf(stderr, "vexo: %s:%d: %s%s\n", name.c_str(), e.line, e.message.c_str(),
                     e.count > 1 ? (" (" + Lines(e.count) + ")").c_str() : "");
    return Fail(kExitUsage, name + ": refused; nothing was moved.");
}

std::optional<int> LoadProgram(MotionConfig& motion, bool pausesNeedTerminal,
                               LoadedProgram& out) {
    const std::string& name = motion.file;
    std::string text, reason;
    if (!ReadWholeFile(name, text, reason)) return Fail(kExitUsage, reason);
    out.parsed = ParseGcode(text, motion.gcode);
    if (!out.parsed.errors.empty()) return ReportRefusal(name, out.parsed.errors);
    if (auto e = CheckProgramAxes(out.parsed.program, motion.run)) return ReportRefusal(name, {*e});
    out.plan = PlanActions(out.parsed.program, motion.outputs, motion.pauses);
    if (pausesNeedTerminal) {
        if (auto e = CheckPauses(out.plan.program, motion.pauses, TerminalOperator().IsTerminal()))
            return ReportRefusal(name, {*e});
    }
    // The generator's limits, for its speeds at the joins; the axes come later, if at all.
    if (SetUpGenerator(motion.run, ChordTolerance(motion.prepare)) == -10)
        return Fail(kExitUsage, "the path generator refused the limits");
    UseGeneratorSpeeds(motion.prepare);
    out.prepared = PreparePath(out.plan.program, motion.prepare);
    PrintProgramNotes(stdout, name, out.parsed.program, out.plan, out.prepared);
    if (out.prepared.error) return ReportRefusal(name, {*out.prepared.error});
    if (out.plan.program.moves.empty() && out.plan.program.actions.empty()) {
        std::printf("%s: no motion in the file.\n", name.c_str());
        return kExitOk;
    }
    return std::nullopt;
}

std::optional<int> OpenToolPath(MotionConfig& motion, bool pausesNeedTerminal, OpenedPath& out) {
    const std::string& name = motion.file;
    // The generator's limits, for its speeds at the joins; the axes come later, if at all.
    if (SetUpGenerator(motion.run, ChordTolerance(motion.prepare)) == -10)
        return Fail(kExitUsage, "the path generator refused the limits");
    UseGeneratorSpeeds(motion.prepare);
    std::string error;
    out.file = ToolPathFile::Open(name, motion.gcode, motion.prepare, error);
    if (!out.file) return Fail(kExitUsage, error);
    out.file->ChooseActions([&motion, &out] {
        auto filter = std::make_shared<ActionFilter>(motion.outputs, motion.pauses);
        out.filter = filter;
        return [filter](const Action& a) { return filter->Keep(a); };
    });
    out.file->CheckMoves([run = motion.run](const Move& m) { return CheckMoveAxes(m, run); });
    const FileFacts& facts = out.file->Facts();
    if (!facts.read.errors.empty()) return ReportRefusal(name, facts.read.errors);
    if (pausesNeedTerminal && out.filter) {
        if (auto e = out.filter->PauseRefusal(TerminalOperator().IsTerminal()))
            return ReportRefusal(name, {*e});
    }
    for (const auto* notes : {&facts.read.notes, out.filter ? &out.filter->Ignored() : nullptr}) {
        if (!notes) continue;
        for (const GcodeNote& n : *notes)
            std::printf("%s:%d: %s: %s (%s)\n", name.c_str(), n.firstLine, n.word.c_str(),
                        n.what.c_str(), Lines(n.count).c_str());
    }
    if (facts.read.endLine > 0 && facts.read.linesAfterEnd > 0)
        std::printf("%s:%d: the program ends here; %s after it not run\n", name.c_str(),
                    facts.read.endLine, Lines(facts.read.linesAfterEnd).c_str());
    for (const std::string& w : out.file->Warnings()) std::printf("%s: %s\n", name.c_str(), w.c_str());
    std::fflush(stdout);
    if (facts.unprepared) return ReportRefusal(name, {*facts.unprepared});
    if (facts.lines + facts.arcs == 0 && facts.actions == 0) {
        std::printf("%s: no motion in the file.\n", name.c_str());
        return kExitOk;
    }
    return std::nullopt;
}

namespace {

CoreSettings ConsoleSettings(const MotionConfig& motion, double timeScale, bool recordPositions) {
    CoreSettings settings;
    settings.run = motion.run;
    settings.outputs = motion.outputs;
    settings.pauses = motion.pauses;
    settings.timeScale = timeScale;
    settings.recordPositions = recordPositions;
    return settings;
}

RunHooks ConsoleHooks(RunObserver& observer) {
    RunHooks hooks;
    hooks.clock = &SystemClock();
    hooks.person = &TerminalOperator();
    hooks.observer = &observer;
    hooks.interrupts = Interrupts;
    return hooks;
}

}  // namespace

CoreResult RunFromConsole(const Program& program, const Prepared& prepared,
                          const MotionConfig& motion, double timeScale, bool recordPositions,
                          RunObserver& observer) {
    RunHooks hooks = ConsoleHooks(observer);
    return RunPrepared(program, prepared, ConsoleSettings(motion, timeScale, recordPositions), hooks);
}

CoreResult RunFromConsole(const PathInput& path, const MotionConfig& motion, double timeScale,
                          bool recordPositions, RunObserver& observer) {
    RunHooks hooks = ConsoleHooks(observer);
    return RunPath(path, ConsoleSettings(motion, timeScale, recordPositions), hooks);
}

void ConsoleObserver::OnAction(const Action& action, const std::string& what) {
    if (showing_) progress_.Finish("");
    showing_ = false;
    std::fprintf(out_, "  line %d: %s\n", action.line, what.c_str());
    std::fflush(out_);
}

void ConsoleObserver::OnMessage(const GcodeMessage& message) {
    if (showing_) progress_.Finish("");
    showing_ = false;
    std::fprintf(out_, "  line %d: %s\n", message.line, message.text.c_str());
    std::fflush(out_);
}

void ConsoleObserver::OnFault(const std::string& reason, int line) {
    if (showing_) progress_.Finish("");
    showing_ = false;
    std::fprintf(out_, "  line %d: %s\n", line, reason.c_str());
    std::fflush(out_);
}

void ConsoleObserver::OnProgress(const ProgressState& state) {
    showing_ = true;
    progress_.Update(state);
}

void ConsoleObserver::OnState(RunState state, int line) {
    if (state != RunState::Hold) return;
    if (showing_) progress_.Finish("");
    showing_ = false;
    std::fprintf(out_, "  line %d: interrupted: bringing the axes to a halt\n", line);
    std::fflush(out_);
}

std::array<TraceAxis, 3> SimulatedAxes(const vexosim::SimNetwork& sim, const CoreResult& result,
                                       const RunConfig& config) {
    std::array<TraceAxis, 3> axes;
    for (size_t i = 0; i < 3; ++i) {
        const uint8_t addr = config.axes[i];
        if (addr == 0) continue;
        TraceAxis& a = axes[i];
        a.present = true;
        a.scale = config.scales[i];
        // The counts the axis stood at when the path began stand for its start point.
        a.anchor = result.anchor[i];
        a.anchorMm = Coord(result.origin, static_cast<int>(i));
        // Module i of the chain is at address i + 1, as a start-up addresses them.
        for (const vexosim::ExecutedPoint& p : sim.ExecutedPoints(addr - 1u))
            a.points.push_back({p.time, p.pos});
    }
    return axes;
}

std::array<TraceAxis, 3> ReportedAxes(const CoreResult& result, const RunConfig& config) {
    std::array<TraceAxis, 3> axes;
    for (size_t i = 0; i < 3; ++i) {
        if (config.axes[i] == 0) continue;
        TraceAxis& a = axes[i];
        a.present = true;
        a.scale = config.scales[i];
        a.anchor = result.anchor[i];
        a.anchorMm = Coord(result.origin, static_cast<int>(i));
        for (const CoreResult::Sample& s : result.reported) a.points.push_back({s.time, s.counts[i]});
    }
    return axes;
}

int ReportRun(const CoreResult& result, const std::string& name) {
    switch (result.status) {
        case CoreStatus::Completed:
            std::printf("Path complete in %.1f s: %zu elements, %zu %s; machine time %s "
                        "(estimated %s).\n%s",
                        result.seconds, result.elements, result.stops,
                        result.stops == 1 ? "stop" : "stops",
                        FormatEstimate(double(result.points) * result.tick).c_str(),
                        FormatEstimate(result.estimate).c_str(), result.endReport.c_str());
            std::fflush(stdout);
            if (!result.endReached)
                return Fail(kExitFailed, "an axis did not end at the path's end point");
            return kExitOk;
        case CoreStatus::Refused:
            return Fail(kExitUsage, (result.line > 0 ? name + ":" + std::to_string(result.line) + ": "
                                                     : std::string()) +
                                        result.message + ". Nothing was moved.");
        case CoreStatus::Interrupted:
            return Fail(kExitInterrupted, result.message);
        case CoreStatus::Failed:
        default:
            return Fail(kExitFailed, result.message);
    }
}

}  // namespace vexo::tool
