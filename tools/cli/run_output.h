// What run and demo print and write around a path run: the reader's notes and the words the
// machine leaves alone, each once; the preparation's warnings and stops; the actions and the
// progress while the axes move; the outcome with its exit code; the executed path of a
// simulated network for the plot and the trace.
#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/motion_options.h"
#include "report/progress.h"
#include "report/trace.h"
#include "sim/vexosim.h"
#include "stream/run_core.h"
#include "toolpath/gcode.h"
#include "toolpath/prepare.h"
#include "toolpath/toolpath_file.h"

namespace vexo::tool {

// Every cause of a refused file, one line each, on standard error; returns the usage exit.
int ReportRefusal(const std::string& name, const std::vector<GcodeError>& errors);

// A file opened for streaming: its first pass done, its notes printed.
struct OpenedPath {
    std::unique_ptr<ToolPathFile> file;
    // The choice of actions of the latest pass (for the words the machine leaves alone).
    std::shared_ptr<ActionFilter> filter;
};

// Opens the file of `motion` and runs its first pass over the whole file: refusals, the axes,
// the pauses (with `pausesNeedTerminal`), the notes printed. Returns nullopt when the file
// has motion to run; otherwise the exit status to end with, as LoadProgram.
std::optional<int> OpenToolPath(MotionConfig& motion, bool pausesNeedTerminal, OpenedPath& out);

// A program gathered whole from an opened file (for the plot and the trace, which hold every
// element): its moves, the actions the machine acts on, and the path prepared.
struct LoadedProgram {
    Program program;
    Prepared prepared;
};
LoadedProgram GatherProgram(ToolPathFile& file, const MotionConfig& motion);

// OpenToolPath, then GatherProgram: nullopt when `out` holds a program with motion to run.
std::optional<int> LoadProgram(MotionConfig& motion, bool pausesNeedTerminal, LoadedProgram& out);

// Runs a prepared program on the network the library has open, as the command line does:
// the settings of `motion`, the system clock, the person at the terminal, Ctrl-C, and
// `observer`. Machine time runs `timeScale` times the host's.
CoreResult RunFromConsole(const Program& program, const Prepared& prepared,
                          const MotionConfig& motion, double timeScale, bool recordPositions,
                          RunObserver& observer);

CoreResult RunFromConsole(const PathInput& path, const MotionConfig& motion, double timeScale,
                          bool recordPositions, RunObserver& observer);

// Shows a run as it goes: actions and pauses as lines on out, progress on the display.
class ConsoleObserver : public RunObserver {
public:
    ConsoleObserver(std::FILE* out, ProgressDisplay& progress) : out_(out), progress_(progress) {}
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
    bool showing_ = false;
};

// The points the simulated axis servos took, per axis, placed by the run's offsets.
std::array<TraceAxis, 3> SimulatedAxes(const vexosim::SimNetwork& sim, const CoreResult& result,
                                       const RunConfig& config);
// The positions the axes reported while the paths ran, per axis.
std::array<TraceAxis, 3> ReportedAxes(const CoreResult& result, const RunConfig& config);

// Where the axes stand, in the file's coordinates and in counts: "X 12.500 Y 4.000 mm
// (counts 1250, 400)"; empty when no axis could be read.
std::string StandingText(const Standing& where);

// Prints the outcome of a run of `name` and returns the exit code for it. A job that ended
// short of the path's end says where the axes stand and how to go on from its line.
int ReportRun(const CoreResult& result, const std::string& name);

}  // namespace vexo::tool
