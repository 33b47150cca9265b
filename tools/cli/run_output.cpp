// Turning a run into lines for the user, a plot and a report.
#include "cli/run_output.h"

#include <algorithm>
#include <cmath>

#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/interrupt.h"
#include "report/svg_plot.h"
#include "stream/look_feed.h"
#include "toolpath/fixed_text.h"

namespace vexo::tool {

namespace {

std::string Lines(int count) { return count == 1 ? "1 line" : std::to_string(count) + " lines"; }

}  // namespace

int ReportRefusal(const std::string& name, const std::vector<GcodeError>& errors) {
    for (const GcodeError& e : errors)
        std::fprintf(stderr, "vexo: %s:%d: %s%s\n", name.c_str(), e.line, e.message.c_str(),
                     e.count > 1 ? (" (" + Lines(e.count) + ")").c_str() : "");
    return Fail(kExitUsage, name + ": refused; nothing was moved.");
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
    out.file->CheckMoves([run = motion.run, start = motion.gcode.start](const Move& m) {
        return CheckMoveAxes(m, run, start);
    });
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

LoadedProgram GatherProgram(ToolPathFile& file, const MotionConfig& motion) {
    LoadedProgram out;
    out.program.start = motion.gcode.start;
    ActionFilter filter(motion.outputs, motion.pauses);
    file.Rewind();
    ProgramItem item;
    while (file.NextRead(item)) {
        switch (item.kind) {
            case ProgramItem::Kind::Move: out.program.moves.push_back(item.move); break;
            case ProgramItem::Kind::Action:
                if (filter.Keep(item.action)) out.program.actions.push_back(std::move(item.action));
                break;
            case ProgramItem::Kind::Message: out.program.messages.push_back(std::move(item.message)); break;
        }
    }
    file.Rewind();
    out.prepared = PreparePath(out.program, motion.prepare);
    return out;
}

std::optional<int> LoadProgram(MotionConfig& motion, bool pausesNeedTerminal, LoadedProgram& out) {
    OpenedPath opened;
    if (auto exit = OpenToolPath(motion, pausesNeedTerminal, opened)) return exit;
    out = GatherProgram(*opened.file, motion);
    if (out.prepared.error) return ReportRefusal(motion.file, {*out.prepared.error});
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

void ConsoleObserver::Say(int line, const std::string& text) {
    if (showing_) progress_.Finish("");
    showing_ = false;
    std::fprintf(out_, "  line %d: %s\n", line, text.c_str());
    std::fflush(out_);
    StopOnFailedWrite(out_);
}

void ConsoleObserver::OnAction(const Action& action, const std::string& what) { Say(action.line, what); }

void ConsoleObserver::OnMessage(const GcodeMessage& message) { Say(message.line, message.text); }

void ConsoleObserver::OnFault(const std::string& reason, int line) { Say(line, reason); }

void ConsoleObserver::OnProgress(const ProgressState& state) {
    showing_ = true;
    progress_.Update(state);
}

void ConsoleObserver::OnHeld(const Standing& where, int line, bool canGoOn) {
    // A hold that ends the job is told by the run's report.
    if (canGoOn)
        Say(line, "held; the outputs are off. " + StandingText(where) +
                      ". Enter goes on; Ctrl-C or Escape ends the job here.");
}

void ConsoleObserver::OnOverride(double percent) {
    if (showing_) progress_.Finish("");
    showing_ = false;
    std::fprintf(out_, "  feed override %s%%\n", FormatFixed(percent, 0).c_str());
    std::fflush(out_);
    StopOnFailedWrite(out_);
}

void ConsoleObserver::OnState(RunState state, int line) {
    if (state == RunState::Hold) Say(line, "interrupted: bringing the axes to a halt");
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

std::string StandingText(const Standing& where) {
    std::string mm, counts;
    for (size_t i = 0; i < 3; ++i) {
        const AxisStand& a = where[i];
        if (!a.present || !a.read) continue;
        mm += std::string(mm.empty() ? "" : " ") + "XYZ"[i] + " " + FormatFixed(a.mm, 3);
        counts += (counts.empty() ? "" : ", ") + std::to_string(a.counts);
    }
    if (mm.empty()) return "";
    return "The axes stand at " + mm + " mm in the file's coordinates (counts " + counts + ")";
}

namespace {

// The options that run the same file on from `line` with the axes where they stand.
std::string GoOnOptions(const Standing& where, int line) {
    std::string at;
    for (size_t i = 0; i < 3; ++i) {
        const AxisStand& a = where[i];
        if (a.present && !a.read) return "";
        at += (i ? "," : "") + FormatFixed(a.present ? a.mm : 0.0, 3);
    }
    return "--from-line " + std::to_string(line) + " --at " + at;
}

// After a job that ended short of its end: where the axes stand and how to go on.
void ReportStanding(const CoreResult& result) {
    const std::string where = StandingText(result.standing);
    if (where.empty()) return;
    std::printf("%s.\n", where.c_str());
    const std::string options = GoOnOptions(result.standing, result.line);
    if (result.line > 0 && !options.empty())
        std::printf("To go on from line %d, run the same command with %s.\n", result.line,
                    options.c_str());
    std::fflush(stdout);
}

}  // namespace

int ReportRun(const CoreResult& result, const std::string& name) {
    switch (result.status) {
        case CoreStatus::Completed:
            // A path not walked first has no estimate to compare with.
            std::printf("Path complete in %.1f s: %zu %s, %zu %s; machine time %s%s.\n%s",
                        result.seconds, result.elements,
                        result.elements == 1 ? "element" : "elements", result.stops,
                        result.stops == 1 ? "stop" : "stops",
                        FormatEstimate(double(result.points) * result.tick).c_str(),
                        result.estimate > 0.0
                            ? (" (estimated " + FormatEstimate(result.estimate) + ")").c_str()
                            : "",
                        result.endReport.c_str());
            std::fflush(stdout);
            if (!result.endReached)
                return Fail(kExitFailed, "an axis did not end at the path's end point");
            return kExitOk;
        case CoreStatus::Refused:
            return Fail(kExitUsage, (result.line > 0 ? name + ":" + std::to_string(result.line) + ": "
                                                     : std::string()) +
                                        result.message + ". Nothing was moved.");
        case CoreStatus::Interrupted:
            ReportStanding(result);
            return Fail(kExitInterrupted, result.message);
        case CoreStatus::Failed:
        default:
            ReportStanding(result);
            return Fail(kExitFailed, result.message);
    }
}

}  // namespace vexo::tool
