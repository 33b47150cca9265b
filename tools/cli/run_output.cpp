// Turning a run into lines for the user, a plot and a report.
#include "cli/run_output.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <utility>

#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/interrupt.h"
#include "report/svg_plot.h"
#include "stream/look_feed.h"
#include "toolpath/fixed_text.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

std::string Lines(int count) { return count == 1 ? "1 line" : std::to_string(count) + " lines"; }

}  // namespace

// Prints each error to stderr as "name:line: message". When one error covers several lines, it
// adds the count, such as " (3 lines)". It then returns the usage exit code from Fail, so a
// refusal always means nothing was moved.
int ReportRefusal(const std::string& name, const std::vector<GcodeError>& errors) {
    for (const GcodeError& e : errors)
        std::fprintf(stderr, "vexo: %s:%d: %s%s\n", name.c_str(), e.line, e.message.c_str(),
                     e.count > 1 ? (" (" + Lines(e.count) + ")").c_str() : "");
    return Fail(kExitUsage, name + ": refused; nothing was moved.");
}

// Runs in two stages, and the first one that gives an exit code ends it. A nullopt result means
// the path is open and has something to run. The facts stage can also return kExitOk when the file
// has no motion, so callers must stop on any value.
std::optional<int> OpenToolPath(MotionConfig& motion, bool pausesNeedTerminal, OpenedPath& out) {
    if (auto exit = OpenToolPathFile(motion, out)) return exit;
    return ReportFileFacts(motion, pausesNeedTerminal, out);
}

std::optional<int> OpenToolPathFile(MotionConfig& motion, OpenedPath& out) {
    const std::string& name = motion.file;
    // The generator's limits, for its speeds at the joins; the axes come later, if at all.
    if (SetUpGenerator(motion.run, ChordTolerance(motion.prepare)) == -10)
        return Fail(kExitUsage, "the path generator refused the limits");
    UseGeneratorSpeeds(motion.prepare);
    std::string error;
    // On failure, Open leaves a null file and fills `error`, which becomes the usage failure
    // below.
    out.file = ToolPathFile::Open(name, motion.gcode, motion.prepare, error);
    if (!out.file) return Fail(kExitUsage, error);
    // The factory captures `motion` and `out` by reference, so both must outlive the file's use of
    // it. Each call builds a new ActionFilter and stores it in out.filter, so out.filter holds the
    // filter made last. The returned predicate holds its own shared_ptr to that filter.
    out.file->ChooseActions([&motion, &out] {
        auto filter = std::make_shared<ActionFilter>(motion.outputs, motion.pauses);
        out.filter = filter;
        return [filter](const Action& a) { return filter->Keep(a); };
    });
    // `run` and `start` are captured by value, so the check uses motion.run and the start point as
    // they are at this moment.
    out.file->CheckMoves([run = motion.run, start = motion.gcode.start](
                             const Move& m, const Point3& low, const Point3& high) {
        return CheckMoveAxes(m, low, high, run, start);
    });
    return std::nullopt;
}

// Refusals are checked in a fixed order: read errors, then the filter's refusal, then, only when
// pauses need a terminal and a filter exists, whether the pauses can be taken at this terminal.
// Notes, the end-of-program line and warnings go to stdout before the unprepared refusal and the
// no-motion case.
std::optional<int> ReportFileFacts(const MotionConfig& motion, bool pausesNeedTerminal,
                                   OpenedPath& out) {
    const std::string& name = motion.file;
    const FileFacts& facts = out.file->Facts();
    if (!facts.read.errors.empty()) return ReportRefusal(name, facts.read.errors);
    if (out.filter && out.filter->Refusal()) return ReportRefusal(name, {*out.filter->Refusal()});
    if (pausesNeedTerminal && out.filter) {
        // PauseRefusal is told whether the operator's side is an interactive terminal.
        if (auto e = out.filter->PauseRefusal(TerminalOperator().IsTerminal()))
            return ReportRefusal(name, {*e});
    }
    // The read's notes come first, then what the filter ignored. The second entry is null when no
    // filter was made, and it is skipped.
    for (const auto* notes : {&facts.read.notes, out.filter ? &out.filter->Ignored() : nullptr}) {
        if (!notes) continue;
        for (const GcodeNote& n : *notes)
            std::printf("%s:%d: %s: %s (%s)\n", name.c_str(), n.firstLine, n.word.c_str(),
                        n.what.c_str(), Lines(n.count).c_str());
    }
    // An endLine of 0 means no program end was found, so nothing is said about trailing lines.
    if (facts.read.endLine > 0 && facts.read.linesAfterEnd > 0)
        std::printf("%s:%d: the program ends here; %s after it not run\n", name.c_str(),
                    facts.read.endLine, Lines(facts.read.linesAfterEnd).c_str());
    for (const std::string& w : out.file->Warnings()) std::printf("%s: %s\n", name.c_str(), w.c_str());
    // Flushed before any refusal below, so the notes on stdout appear before the error lines on
    // stderr.
    std::fflush(stdout);
    if (facts.unprepared) return ReportRefusal(name, {*facts.unprepared});
    // With no lines, arcs or actions, the run stops here with kExitOk and noMotion set. Any
    // offsets the file set are still reported, because reading it changed them.
    if (facts.lines + facts.arcs == 0 && facts.actions == 0) {
        out.noMotion = true;
        const std::string set = OffsetChanges(motion.gcode.coords, facts.read.coords);
        if (set.empty())
            std::printf("%s: no motion in the file.\n", name.c_str());
        else
            std::printf("%s: no motion in the file; it sets %s.\n", name.c_str(), set.c_str());
        return kExitOk;
    }
    return std::nullopt;
}

// Lists, joined by "; ", each work system whose origin differs, a change in G92 state or offset,
// changed G28 and G30 positions, and a change of active system. The comparison is exact. The
// result is empty when nothing changed. A single moved origin gives "<name> origin X 10.000 Y
// 0.000 Z 0.000 mm (machine)".
std::string OffsetChanges(const WorkCoords& before, const WorkCoords& after) {
    const auto xyz = [](const Point3& p) {
        return "X " + FormatFixed(p.x, 3) + " Y " + FormatFixed(p.y, 3) + " Z " +
               FormatFixed(p.z, 3) + " mm";
    };
    const auto same = [](const Point3& a, const Point3& b) {
        return a.x == b.x && a.y == b.y && a.z == b.z;
    };
    std::string out;
    const auto add = [&out](const std::string& what) { out += (out.empty() ? "" : "; ") + what; };
    for (int k = 0; k < kWorkSystems; ++k)
        if (!same(before.origins[size_t(k)], after.origins[size_t(k)]))
            add(std::string(WorkSystemName(k)) + " origin " + xyz(after.origins[size_t(k)]) +
                " (machine)");
    // Either a toggle of the applied flag or a new offset is reported. If G92 is now off, the text
    // is "no G92 offset" rather than the stale numbers.
    if (after.g92Applied != before.g92Applied || !same(after.g92, before.g92))
        add(after.g92Applied ? "the G92 offset " + xyz(after.g92) : "no G92 offset");
    if (!same(before.g28, after.g28)) add("the G28 position " + xyz(after.g28) + " (machine)");
    if (!same(before.g30, after.g30)) add("the G30 position " + xyz(after.g30) + " (machine)");
    if (after.active != before.active) add(std::string(WorkSystemName(after.active)) + " in force");
    return out;
}

// Reads the whole file into one Program. Actions pass through a fresh ActionFilter built from the
// same outputs and pauses as the one attached when the file was opened.
LoadedProgram GatherProgram(ToolPathFile& file, const MotionConfig& motion) {
    LoadedProgram out;
    out.program.start = motion.gcode.start;
    ActionFilter filter(motion.outputs, motion.pauses);
    // Rewinding before and after lets the file be read here wherever its reader stood, and leaves
    // it at the start for the next reader.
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
    // Preparation runs only after every move and action is gathered.
    out.prepared = PreparePath(out.program, motion.prepare);
    return out;
}

namespace {

// Copies the motion's run, output and pause settings into the core's settings, with the caller's
// time scale and whether positions are recorded.
CoreSettings ConsoleSettings(const MotionConfig& motion, double timeScale, bool recordPositions) {
    CoreSettings settings;
    settings.run = motion.run;
    settings.outputs = motion.outputs;
    settings.pauses = motion.pauses;
    settings.timeScale = timeScale;
    settings.recordPositions = recordPositions;
    settings.watchLimits = motion.watchLimits;
    return settings;
}

// The hooks hold plain pointers, so `observer` must outlive the run they are passed to.
RunHooks ConsoleHooks(RunObserver& observer) {
    RunHooks hooks;
    hooks.clock = &SystemClock();
    hooks.person = &TerminalOperator();
    hooks.observer = &observer;
    hooks.interrupts = Interrupts;
    return hooks;
}

}  // namespace

// The overload for a path already gathered and prepared; the one below runs a PathInput through
// RunPath instead.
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

// If a progress line is showing, it is finished first so the message starts on its own line. After
// flushing, StopOnFailedWrite is called on the stream.
void ConsoleObserver::Say(int line, const std::string& text) {
    if (showing_) progress_.Finish("");
    showing_ = false;
    std::fprintf(out_, "  line %d: %s\n", line, text.c_str());
    std::fflush(out_);
    StopOnFailedWrite(out_);
}

// The recorder anchors the trace to where the axes stand at the run's start.
void ConsoleObserver::OnStart(size_t, double) {
    if (recorder_) recorder_->Start();
}

// Positions are forwarded only when a recorder exists.
void ConsoleObserver::OnPositions(double time, const std::array<int32_t, 3>& counts) {
    if (recorder_) recorder_->Positions(time, counts);
}

void ConsoleObserver::OnAction(const Action& action, const std::string& what) { Say(action.line, what); }

void ConsoleObserver::OnMessage(const GcodeMessage& message) { Say(message.line, message.text); }

void ConsoleObserver::OnFault(const std::string& reason, int line) { Say(line, reason); }

// Marks the progress line as showing, so the next message or override ends it before printing.
void ConsoleObserver::OnProgress(const ProgressState& state) {
    showing_ = true;
    progress_.Update(state);
}

// A hold the operator can continue from is announced here with the axes' position.
void ConsoleObserver::OnHeld(const Standing& where, int line, bool canGoOn) {
    // A hold that ends the job is told by the run's report.
    if (canGoOn)
        Say(line, "held; the outputs are off. " + StandingText(where, homed_) +
                      ". Enter goes on; Ctrl-C or Escape ends the job here.");
}

// Handled like Say but without a line number. A 150 percent override prints "feed override 150%".
void ConsoleObserver::OnOverride(double percent) {
    if (showing_) progress_.Finish("");
    showing_ = false;
    std::fprintf(out_, "  feed override %s%%\n", FormatFixed(percent, 0).c_str());
    std::fflush(out_);
    StopOnFailedWrite(out_);
}

// Only the Hold state is announced; other states print nothing.
void ConsoleObserver::OnState(RunState state, int line) {
    if (state == RunState::Hold) Say(line, "interrupted: bringing the axes to a halt");
}

// Checks that `file` can be written without touching its contents. A directory is refused with the
// EISDIR text, and an open failure gives errno's text.
bool CheckOutputFile(const std::string& file, std::string& reason) {
    std::error_code ec;
    const std::filesystem::path path(file);
    if (std::filesystem::is_directory(path, ec)) {
        reason = std::strerror(EISDIR);
        return false;
    }
    const bool existed = std::filesystem::exists(path, ec);
    // Appending to nothing leaves a file that was there as it was.
    std::FILE* f = std::fopen(file.c_str(), "ab");
    if (!f) {
        reason = std::strerror(errno);
        return false;
    }
    std::fclose(f);
    // A file created only by this check is removed again; the error code from remove is ignored.
    if (!existed) std::filesystem::remove(path, ec);
    return true;
}

namespace {

// How often the simulated servos' record is read while the path runs, host seconds: each
// read copies it whole.
constexpr double kSimulatorPollEvery = 0.25;

// A monotonic clock, so the time gaps measured between polls never go backwards.
double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

RunRecorder::RunRecorder(std::string trace, std::string plot)
    : traceFile_(std::move(trace)), plotFile_(std::move(plot)) {}

RunRecorder::~RunRecorder() = default;

// An empty name means that output was not asked for. The trace is checked before the plot, and the
// first failure ends the check.
std::optional<int> RunRecorder::CheckOutputs() const {
    for (const auto& [file, what] : {std::pair{&traceFile_, "trace"}, std::pair{&plotFile_, "plot"}}) {
        std::string reason;
        if (!file->empty() && !CheckOutputFile(*file, reason))
            return Fail(kExitUsage, std::string("cannot write the ") + what + " " + *file + ": " +
                                        reason + "; nothing was moved");
    }
    return std::nullopt;
}

std::optional<int> RunRecorder::Open(const std::string& title, const FileFacts& facts,
                                     const MotionConfig& motion, bool simulated) {
    // With neither a trace nor a plot asked for, nothing is set up.
    if (!Active()) return std::nullopt;
    const RunConfig& config = motion.run;
    for (size_t i = 0; i < 3; ++i) {
        addresses_[i] = config.axes[i];
        TraceAxis& a = axes_[i];
        // An axis address of 0 marks the axis absent; it gets no anchor and no points.
        a.present = config.axes[i] != 0;
        a.scale = config.scales[i];
        a.anchorMm = Coord(motion.gcode.start, static_cast<int>(i));
    }
    // The trace and the plot give the file's work coordinates, and machine coordinates
    // beside them on a homed machine.
    machine_ = MachineFrameOf(motion.gcode.coords);
    if (!traceFile_.empty()) {
        std::string error;
        // The CSV is told whether the machine is homed, so it can add machine coordinates beside
        // the work ones.
        if (!csv_.Open(traceFile_, error, machine_.homed))
            return Fail(kExitUsage, error + "; nothing was moved");
    }
    if (!plotFile_.empty()) {
        // A file that never moved gets a plot box of zero size at the start point.
        const Point3 low = facts.moved ? facts.low : motion.gcode.start;
        const Point3 high = facts.moved ? facts.high : motion.gcode.start;
        plot_ = std::make_unique<RunPlot>(
            title, simulated ? "executed by the simulated servos" : "reported by the axes", low,
            high, config.accel, machine_);
    }
    return std::nullopt;
}

PreparedSource RunRecorder::Watch(PreparedSource source, bool planned, bool executing) {
    // The source is returned unwrapped when nothing is recorded or the caller wants neither the
    // planned path nor the executed one.
    if (!Active() || (!planned && !executing)) return source;
    // Resetting the stream makes elements queue in pending_ until Start creates a stream for this
    // walk.
    if (executing) stream_.reset();  // a fresh walk: Start places the stream
    return [this, source = std::move(source), planned, executing](PreparedItem& item) {
        if (!source(item)) return false;
        if (item.kind == PreparedItem::Kind::Element) {
            if (planned && plot_) plot_->AddPlanned(item.element);
            if (executing) pending_.push_back(item.element);
        } else if (item.kind == PreparedItem::Kind::Decision && planned && plot_) {
            plot_->AddDecision(item.decision);
        }
        // Once Start has made the stream, queued elements are handed over item by item. Before
        // Start, they keep collecting.
        if (executing && stream_) {
            for (const PathSegment& s : pending_) stream_->AddElement(s);
            pending_.clear();
        }
        return true;
    };
}

// Up to three status reads are tried per axis. The anchor is the reported position plus the
// position error. If every read fails, the axis keeps the anchor it had.
void RunRecorder::Start() {
    if (!Active()) return;
    // The path is anchored where the axes stand now: their positions and position errors.
    for (size_t i = 0; i < 3; ++i) {
        if (!axes_[i].present) continue;
        for (int attempt = 0; attempt < 3; ++attempt)
            if (VexoReadStatus(addresses_[i], ServoItemPos | ServoItemPError) != 0) {
                axes_[i].anchor = ServoGetPos(addresses_[i]) + ServoGetPError(addresses_[i]);
                break;
            }
    }
    // Elements read before the start are fed to the new stream in order, then the queue is
    // emptied.
    stream_ = std::make_unique<TraceStream>(axes_, machine_.start);
    for (const PathSegment& s : pending_) stream_->AddElement(s);
    pending_.clear();
}

void RunRecorder::Positions(double time, const std::array<int32_t, 3>& counts) {
    if (!stream_) return;
    // On the simulator, executed points come from its record, and the counts passed in are not
    // used.
    if (sim_) {
        PollSimulator(false);
    } else {
        AddReported(time, counts);
    }
    // Passing false to TakeRows asks for the rows ready so far; Finish passes true for the rest.
    stream_->TakeRows(rows_, false);
    Emit();
}

void RunRecorder::AddReported(double time, const std::array<int32_t, 3>& counts) {
    // The host time and run time of this report are kept, so AddRestingPositions can place a later
    // reading on the run's clock.
    lastSteady_ = SteadySeconds();
    lastTime_ = time;
    // Positions the same as the last ones add nothing: the axes stand.
    if (anyCounts_ && counts == lastCounts_) return;
    // Each axis gets the same time stamp, including absent axes with counts of 0.
    for (size_t i = 0; i < 3; ++i) stream_->AddPoint(i, {time, counts[i]});
    lastCounts_ = counts;
    anyCounts_ = true;
}

// Where the axes came to rest, read once more: the run's last poll may have come before
// every axis had run out its points. Nothing when they do not answer (a reset stop).
void RunRecorder::AddRestingPositions() {
    std::array<int32_t, 3> counts{};
    for (size_t i = 0; i < 3; ++i) {
        if (!axes_[i].present) continue;
        // If any present axis fails to answer, nothing is added. This keeps a partial set from
        // appearing as a position.
        if (VexoReadStatus(addresses_[i], ServoItemPos) == 0) return;
        counts[i] = ServoGetPos(addresses_[i]);
    }
    // The resting time is the last run time plus the host seconds since then. A report at 12.0 s
    // followed 0.3 s later by this read gives 12.3 s.
    AddReported(lastTime_ + (SteadySeconds() - lastSteady_), counts);
}

// The points the simulated servos took since the last poll (at most once in a while, or
// `now`).
void RunRecorder::PollSimulator(bool now) {
    const double at = SteadySeconds();
    // Throttled to once every kSimulatorPollEvery seconds unless `now`, because each read copies
    // the whole record.
    if (!now && at - polled_ < kSimulatorPollEvery) return;
    polled_ = at;
    for (size_t i = 0; i < 3; ++i) {
        if (!axes_[i].present) continue;
        // Only points newer than the stream already holds are added, so rereading the full record
        // duplicates nothing.
        const double newest = stream_->Newest(i);
        // Module i of the chain is at address i + 1, as a start-up addresses them.
        for (const vexosim::ExecutedPoint& p : sim_->ExecutedPoints(addresses_[i] - 1u))
            if (p.time > newest) stream_->AddPoint(i, {p.time, p.pos});
    }
}

void RunRecorder::Emit() {
    // With no new rows, the CSV may still flush on its own schedule.
    if (rows_.empty()) {
        csv_.FlushIfDue();
        return;
    }
    csv_.Append(rows_);
    if (plot_)
        for (const TraceRow& r : rows_) plot_->AddExecuted(r);
    rows_.clear();
}

// Takes a last reading before flushing, so the trace reaches where the axes stopped. That reading
// is a final simulator poll, or one status read if positions were ever reported.
int RunRecorder::Finish(int code) {
    if (!Active()) return code;
    if (stream_) {
        if (sim_)
            PollSimulator(true);
        else if (anyCounts_)
            AddRestingPositions();
        stream_->TakeRows(rows_, true);
        Emit();
    }
    // Exit code for the file writes alone. Both files are attempted even if the first one fails.
    int written = kExitOk;
    if (!traceFile_.empty()) {
        std::string error;
        if (!csv_.Close(error))
            written = Fail(kExitFailed, error);
        else
            std::printf("Trace written to %s.\n", traceFile_.c_str());
    }
    if (plot_) {
        std::string error;
        if (!WriteTextFile(plotFile_, plot_->Render(), error))
            written = Fail(kExitFailed, error);
        else
            std::printf("Plot written to %s.\n", plotFile_.c_str());
    }
    std::fflush(stdout);
    // A failed run keeps its own code. Otherwise a write failure becomes the result, so a
    // completed run whose plot cannot be written exits with kExitFailed.
    return code != kExitOk ? code : written;
}

// Builds the trace axes after a simulated run, from every point each simulated servo executed. The
// anchor and origin come from the result, not from live reads.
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

// Skips axes that are absent or were not read, and returns empty when none were read. The work
// value is the position minus that axis's frame offset. With mm 110 and an X offset of 100, work
// shows "X 10.000".
std::string StandingText(const Standing& where, bool machine) {
    std::string work, mm, counts, system;
    for (size_t i = 0; i < 3; ++i) {
        const AxisStand& a = where[i];
        if (!a.present || !a.read) continue;
        const double own = a.mm - Coord(a.frame.offset, static_cast<int>(i));
        work += std::string(work.empty() ? "" : " ") + "XYZ"[i] + " " + FormatFixed(own, 3);
        mm += std::string(mm.empty() ? "" : " ") + "XYZ"[i] + " " + FormatFixed(a.mm, 3);
        counts += (counts.empty() ? "" : ", ") + std::to_string(a.counts);
        // The system named is the frame of the last axis read.
        system = WorkFrameName(a.frame);
    }
    if (mm.empty()) return "";
    // On a homed machine the path runs in machine coordinates: the file's own numbers are
    // its work coordinates, and the machine's go beside them.
    if (machine)
        return "The axes stand at " + work + " mm in work coordinates (" + system + "), " + mm +
               " mm in machine coordinates (counts " + counts + ")";
    return "The axes stand at " + work + " mm in the file's coordinates (" + system +
           ") (counts " + counts + ")";
}

namespace {

// The options that run the same file on from `line` with the axes where they stand. A
// homed machine keeps where they stand itself.
std::string GoOnOptions(const Standing& where, int line, bool homed) {
    // On a homed machine the line alone is enough, because the position is not needed.
    if (homed) return "--from-line " + std::to_string(line);
    std::string at;
    for (size_t i = 0; i < 3; ++i) {
        const AxisStand& a = where[i];
        // An axis present but not read gives no usable --at, so no suggestion is made.
        if (a.present && !a.read) return "";
        // Absent axes are written as 0. X 12.5, an absent Y and Z -1 give "--at
        // 12.500,0.000,-1.000".
        at += (i ? "," : "") + FormatFixed(a.present ? a.mm : 0.0, 3);
    }
    return "--from-line " + std::to_string(line) + " --at " + at;
}

// After a job that ended short of its end: where the axes stand and how to go on.
void ReportStanding(const CoreResult& result, bool homed) {
    const std::string where = StandingText(result.standing, homed);
    if (where.empty()) return;
    std::printf("%s.\n", where.c_str());
    const std::string options = GoOnOptions(result.standing, result.line, homed);
    // The way to go on is offered only when the stop has a known line and the position could be
    // written out.
    if (result.line > 0 && !options.empty())
        std::printf("To go on from line %d, run the same command with %s.\n", result.line,
                    options.c_str());
    std::fflush(stdout);
}

}  // namespace

int ReportRun(const CoreResult& result, const std::string& name, bool homed) {
    // Interrupted and Failed both print where the axes stand, but exit with different codes.
    // Failed also covers any status not listed.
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
            // A path that ran out but left an axis away from the end point still exits as a
            // failure.
            if (!result.endReached)
                return Fail(kExitFailed, "an axis did not end at the path's end point");
            return kExitOk;
        case CoreStatus::Refused:
            // The file name and line prefix the message only when the refusal has a line above 0.
            return Fail(kExitUsage, (result.line > 0 ? name + ":" + std::to_string(result.line) + ": "
                                                     : std::string()) +
                                        result.message + ". Nothing was moved.");
        case CoreStatus::Interrupted:
            ReportStanding(result, homed);
            return Fail(kExitInterrupted, result.message);
        case CoreStatus::Failed:
        default:
            ReportStanding(result, homed);
            return Fail(kExitFailed, result.message);
    }
}

}  // namespace vexo::tool
