// The core of a path run, reachable without a process: pure checks of the settings and the
// program against the network, the choice of the actions the machine acts on, and the loop
// that streams prepared runs through the library's planner. The loop moves through named
// states (run, hold, stop at a corner, dwell, pause, abandon); terminal input, clocks and
// output go through the small interfaces below, so that tests drive them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "toolpath/gcode.h"
#include "toolpath/prepare.h"
#include "stream/progress_state.h"
#include "stream/run_settings.h"

namespace vexo::tool {

// ---- Pure checks ---------------------------------------------------------------------

// What the network says is at an address: module type and version; nullopt for nothing.
struct ModuleKind {
    uint8_t type = 0;
    uint8_t version = 0;
};
using ModuleLookup = std::function<std::optional<ModuleKind>(uint8_t addr)>;

// The modules of the library's network table (VexoGetModType and VexoGetModVer).
std::optional<ModuleKind> NetworkModule(uint8_t addr);

// Every axis a servo with path mode (versions 70 to 79), each with a usable scale; the
// reason otherwise.
std::optional<std::string> CheckAxisModules(const RunConfig& run, const ModuleLookup& modules);

// Every machine output on an I/O module that has that output bit (or PWM channel); the
// reason otherwise.
std::optional<std::string> CheckOutputModules(const MachineOutputs& outputs,
                                              const ModuleLookup& modules);

// The path may not move along an axis that is not there.
std::optional<GcodeError> CheckProgramAxes(const Program& program, const RunConfig& run);

// The actions the machine acts on, and the words it leaves alone.
struct ActionPlan {
    Program program;                 // the program with only the acted-on actions
    std::vector<GcodeNote> ignored;  // each kind of word once: first line and count
};
// Spindle and coolant words act only where an output is wired for them, and only when they
// change a wired output; M1 pauses only with the optional stop; dwells and the other
// pauses always act.
ActionPlan PlanActions(const Program& program, const MachineOutputs& outputs,
                       const PausePolicy& pauses);

// A program that pauses cannot run where nobody can press Enter, unless pauses are to be
// passed; the refusal names the first pause.
std::optional<GcodeError> CheckPauses(const Program& acted, const PausePolicy& pauses,
                                      bool terminal);

// The start point to hand the planner so that a path anchored at pathPos counts gets the
// offset `offset` (the one the first path got), or as near as single precision allows,
// keeping the file's coordinates on the same counts: always the coordinate `keep` (the
// path's end point), then the others as far as can be. `near` is the coordinate the path
// starts at in the file.
float AnchoredStart(int32_t pathPos, float scale, float offset, double near, double keep);

// ---- The loop's surroundings -----------------------------------------------------------

// Monotonic time in seconds and waiting.
class RunClock {
public:
    virtual ~RunClock() = default;
    virtual double Now() = 0;
    virtual void Sleep(double seconds) = 0;
};

// The person at the machine: is there a terminal, and waiting for Enter.
class RunOperator {
public:
    virtual ~RunOperator() = default;
    virtual bool IsTerminal() = 0;
    // Waits for Enter; false when the input ended or interrupted() turned true first.
    virtual bool WaitForEnter(const std::function<bool()>& interrupted) = 0;
};

enum class RunState { Run, Hold, CornerStop, Dwell, Pause, Abandon };
const char* RunStateName(RunState state);

// One planner path: a run of the prepared program, or a piece of one where the planner
// asked for a stop the preparation did not foresee.
struct PlannerPath {
    size_t run = 0;          // index into Prepared::runs
    size_t first = 0;        // first segment of that run in this path
    size_t end = 0;          // one past the last
    std::string stopReason;  // why the axes stop before this path (empty for the first)
    int stopLine = 0;        // line of the file where they stop
};

// Everything the loop tells the outside world.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Once every segment passed the planner's checks, before the first point goes out.
    virtual void OnStart(size_t /*paths*/, double /*seconds*/) {}
    virtual void OnState(RunState /*state*/, int /*line*/) {}
    virtual void OnPathStart(const PlannerPath& /*path*/, size_t /*index*/) {}
    virtual void OnAction(const Action& /*action*/, const std::string& /*what*/) {}
    // A failed exchange while a path streamed, and what was made of it.
    virtual void OnFault(const std::string& /*reason*/, int /*line*/) {}
    // About five times a second while a path runs.
    virtual void OnProgress(const ProgressState& /*state*/) {}
};

struct RunHooks {
    RunClock* clock = nullptr;
    RunOperator* person = nullptr;
    RunObserver* observer = nullptr;  // may stay null
    std::function<int()> interrupts;  // Ctrl-C count: 1 hold, 2 abandon
};

struct CoreSettings {
    RunConfig run;
    PrepareConfig prepare;  // for the planner's acceleration and tangent tolerance
    MachineOutputs outputs;
    PausePolicy pauses;
    // Machine time runs this many times faster than the host's clock (a fast simulated
    // network): dwells and every wait that stands for machine time are divided by it.
    double timeScale = 1.0;
    // Keep the positions the axes report while the paths run (CoreResult::reported).
    bool recordPositions = false;
};

enum class CoreStatus { Completed, Refused, Failed, Interrupted };

struct CoreResult {
    CoreStatus status = CoreStatus::Failed;
    int line = 0;
    std::string message;
    // Where the file's coordinates lie on the axes: count = ToCounts(coord, offset, scale).
    std::array<float, 3> offsets{};
    std::vector<PlannerPath> paths;
    size_t stops = 0;           // planner paths after the first: the axes stopped between
    size_t offPath = 0;         // axes found more than a count from a path's end at a stop
    size_t restarts = 0;        // Y or Z servos started again after running dry on their own
    size_t faults = 0;          // failed exchanges while the paths streamed
    double seconds = 0.0;       // from the first point to the end (host time)
    double deadTime = 0.0;      // host seconds between paths, all stops together
    double longestDead = 0.0;   // the longest of them
    // Completed: every axis ended on the path's end point, to a count.
    bool endReached = false;
    std::string endReport;
    // With CoreSettings::recordPositions: where the axes said they were at each poll while
    // a path ran (host seconds from the first point, counts of X, Y, Z).
    struct Sample {
        double time;
        std::array<int32_t, 3> counts;
    };
    std::vector<Sample> reported;
};

// Runs a prepared program on the network the library has open: sets up the axes and the
// outputs, checks every segment with the planner before anything moves, then streams the
// paths, doing the actions between them with the axes at rest. Outputs are switched off at
// the end, on Ctrl-C and on failures; an interrupted or failed run resets the modules.
CoreResult RunPrepared(const Program& program, const Prepared& prepared,
                       const CoreSettings& settings, RunHooks& hooks);

// A clock on std::chrono::steady_clock, and an operator on standard input.
RunClock& SystemClock();
RunOperator& TerminalOperator();

}  // namespace vexo::tool
