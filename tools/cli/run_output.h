// What run and demo print and write around a path run: the reader's notes and the words the
// machine leaves alone, each once; the preparation's warnings and stops; the actions and the
// progress while the axes move; the outcome with its exit code; the trace and the plot of a
// run, made as it goes.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/motion_options.h"
#include "report/progress.h"
#include "report/svg_plot.h"
#include "report/trace.h"
#include "sim/vexosim.h"
#include "stream/run_core.h"
#include "toolpath/gcode.h"
#include "toolpath/prepare.h"
#include "toolpath/toolpath_file.h"

namespace vexo::tool {

// Every cause of a refused file, one line each, on standard error; returns the usage exit.
int ReportRefusal(const std::string& name, const std::vector<GcodeError>& errors);

// A file opened for streaming (by OpenToolPath: its first pass done, its notes printed).
struct OpenedPath {
    std::unique_ptr<ToolPathFile> file;
    // The choice of actions of the latest pass (for the words the machine leaves alone).
    std::shared_ptr<ActionFilter> filter;
    // The file has nothing to move or switch: it may only set offsets (the facts' coords).
    bool noMotion = false;
};

// What a program changed of the work offsets, for a file that only sets them: "G54 origin
// X 0.000 Y 0.000 Z 15.000 mm (machine)", joined by "; ". Empty when nothing changed.
std::string OffsetChanges(const WorkCoords& before, const WorkCoords& after);

// Opens the file of `motion` and runs its first pass over the whole file: refusals, the axes,
// the pauses (with `pausesNeedTerminal`), the notes printed. Returns nullopt when the file
// has motion to run; otherwise the exit status to end with, as LoadProgram.
std::optional<int> OpenToolPath(MotionConfig& motion, bool pausesNeedTerminal, OpenedPath& out);
// Its two halves: opening the file (the generator's speeds, the actions chosen, the moves
// checked against the axes), and reporting its facts (the first pass, unless one pass has
// gathered them).
std::optional<int> OpenToolPathFile(MotionConfig& motion, OpenedPath& out);
std::optional<int> ReportFileFacts(const MotionConfig& motion, bool pausesNeedTerminal,
                                   OpenedPath& out);

// A program gathered whole from an opened file (for check's plot): its moves, the actions
// the machine acts on, and the path prepared.
struct LoadedProgram {
    Program program;
    Prepared prepared;
};
LoadedProgram GatherProgram(ToolPathFile& file, const MotionConfig& motion);

// Runs a prepared program on the network the library has open, as the command line does:
// the settings of `motion`, the system clock, the person at the terminal, Ctrl-C, and
// `observer`. Machine time runs `timeScale` times the host's.
CoreResult RunFromConsole(const Program& program, const Prepared& prepared,
                          const MotionConfig& motion, double timeScale, bool recordPositions,
                          RunObserver& observer);

CoreResult RunFromConsole(const PathInput& path, const MotionConfig& motion, double timeScale,
                          bool recordPositions, RunObserver& observer);

// False with the reason when `file` cannot be written (no such directory, no permission, a
// directory); a file that was not there is not left behind.
bool CheckOutputFile(const std::string& file, std::string& reason);

// The trace and the plot of a run, made as it goes, in the same memory whatever the path's
// length: the path's elements and decisions as the run draws them, the axes' points as
// they are taken (on a simulated network the points its servos executed, polled; on a port
// the positions the axes reported), the trace's rows appended as they come, and both
// complete at every end.
class RunRecorder {
public:
    RunRecorder(std::string trace, std::string plot);
    ~RunRecorder();
    bool Active() const { return !traceFile_.empty() || !plotFile_.empty(); }
    // Refuses an output that cannot be written: nullopt, or the usage exit with the path
    // and the reason. Touches nothing.
    std::optional<int> CheckOutputs() const;
    // Creates the trace with its header and sets the plot's frame on the file's extent:
    // nullopt, or the usage exit when the trace cannot be created.
    // `simulated`: the points will be those of simulated servos (see UseSimulator).
    std::optional<int> Open(const std::string& title, const FileFacts& facts,
                            const MotionConfig& motion, bool simulated);
    // The points come from the servos of `sim` (null: the positions the run reports).
    void UseSimulator(const vexosim::SimNetwork* sim) { sim_ = sim; }
    // `source` handing its items on to the plot (planned: its elements and decisions) and to
    // the trace's lines (executing: the walk the axes run).
    PreparedSource Watch(PreparedSource source, bool planned, bool executing);

    // The run's first point is about to go out: where the axes stand is the path's start.
    void Start();
    // The positions the axes reported at a poll (see RunObserver::OnPositions).
    void Positions(double time, const std::array<int32_t, 3>& counts);
    // The last points, the trace closed and the plot written, each said on standard output;
    // returns `code`, or the failed exit when it was kExitOk and an output failed.
    int Finish(int code);

private:
    void PollSimulator(bool now);
    void AddReported(double time, const std::array<int32_t, 3>& counts);
    void AddRestingPositions();
    void Emit();

    std::string traceFile_, plotFile_;
    const vexosim::SimNetwork* sim_ = nullptr;
    MachineFrame machine_;                  // the frame the file is read in
    std::array<TraceAxis, 3> axes_{};       // placement; no points kept
    std::array<uint8_t, 3> addresses_{};
    std::unique_ptr<TraceStream> stream_;   // from Start
    std::vector<PathSegment> pending_;      // elements drawn before Start
    TraceCsvWriter csv_;
    std::unique_ptr<RunPlot> plot_;
    std::vector<TraceRow> rows_;            // made, being handed out
    std::array<int32_t, 3> lastCounts_{};
    bool anyCounts_ = false;
    double lastTime_ = 0.0, lastSteady_ = 0.0;  // the last reported positions' run and steady time
    double polled_ = -1e9;                  // steady seconds of the last poll of the simulator
};

// Shows a run as it goes: actions and pauses as lines on out, progress on the display; and
// hands the positions to a recorder, if any.
class ConsoleObserver : public RunObserver {
public:
    ConsoleObserver(std::FILE* out, ProgressDisplay& progress) : out_(out), progress_(progress) {}
    void Record(RunRecorder* recorder) { recorder_ = recorder; }
    // Positions are told in work and machine coordinates (a homed machine).
    void Homed(bool homed) { homed_ = homed; }
    void OnStart(size_t elements, double seconds) override;
    void OnPositions(double time, const std::array<int32_t, 3>& counts) override;
    void OnAction(const Action& action, const std::string& what) override;
    void OnMessage(const GcodeMessage& message) override;
    void OnProgress(const ProgressState& state) override;
    void OnState(RunState state, int line) override;
    void OnFault(const std::string& reason, int line) override;
    void OnHeld(const Standing& where, int line, bool canGoOn) override;
    void OnOverride(double percent) override;

private:
    // One line about the file's line `line`; a failed write stops the job (a closed output).
    void Say(int line, const std::string& text);

    std::FILE* out_;
    ProgressDisplay& progress_;
    RunRecorder* recorder_ = nullptr;
    bool showing_ = false;
    bool homed_ = false;
};

// The points the simulated axis servos took, per axis, placed by the run's offsets.
std::array<TraceAxis, 3> SimulatedAxes(const vexosim::SimNetwork& sim, const CoreResult& result,
                                       const RunConfig& config);

// Where the axes stand, in the file's coordinates and in counts; on a homed machine (`machine`)
// in work coordinates and machine coordinates beside them: "The axes stand at X 2.500 mm in
// work coordinates (G54), X 102.500 mm in machine coordinates (counts 10250)". Empty when no
// axis could be read.
std::string StandingText(const Standing& where, bool machine = false);

// Prints the outcome of a run of `name` and returns the exit code for it. A job that ended
// short of the path's end says where the axes stand and how to go on from its line (on a
// homed machine the kept state knows where they stand, so the line alone).
int ReportRun(const CoreResult& result, const std::string& name, bool homed = false);

}  // namespace vexo::tool
