// The core of a path run, reachable without a process: pure checks of the settings and the
// program against the network, the choice of the actions the machine acts on, and the loop
// that streams a prepared program through the library's look-ahead generator as one
// stream. The loop moves through named states (run, hold, rest, dwell, pause, abandon);
// terminal input, clocks and output go through the small interfaces below, so that tests
// drive them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "toolpath/gcode.h"
#include "toolpath/prepare.h"
#include "stream/progress_state.h"
#include "stream/look_feed.h"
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
std::optional<GcodeError> CheckMoveAxes(const Move& move, const RunConfig& run);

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

// The same choice made one action at a time, as a file streams by: the outputs' state
// carried from action to action.
class ActionFilter {
public:
    ActionFilter(const MachineOutputs& outputs, const PausePolicy& pauses);
    // True when the machine acts on the action.
    bool Keep(const Action& action);
    // The words left alone so far, each kind once: first line and count.
    const std::vector<GcodeNote>& Ignored() const { return ignored_; }
    // The refusal of a run where nobody can press Enter, at the first pause kept.
    std::optional<GcodeError> PauseRefusal(bool terminal) const;

private:
    void Ignore(const std::string& word, const std::string& what, int line);

    MachineOutputs outputs_;
    PausePolicy pauses_;
    std::map<std::string, size_t> noted_;
    std::vector<GcodeNote> ignored_;
    bool spindleOn_ = false, spindleCcw_ = false, flood_ = false, mist_ = false;
    int duty_ = 0;
    std::optional<Action> firstPause_;
};

// A program that pauses cannot run where nobody can press Enter, unless pauses are to be
// passed; the refusal names the first pause.
std::optional<GcodeError> CheckPauses(const Program& acted, const PausePolicy& pauses,
                                      bool terminal);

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

enum class RunState { Run, Hold, Rest, Dwell, Pause, Abandon };
const char* RunStateName(RunState state);

// Everything the loop tells the outside world.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Once the whole path went through the generator without the network (its elements
    // and machine seconds, check's figures), before the first point goes out.
    virtual void OnStart(size_t /*elements*/, double /*seconds*/) {}
    virtual void OnState(RunState /*state*/, int /*line*/) {}
    virtual void OnAction(const Action& /*action*/, const std::string& /*what*/) {}
    // A (MSG, ...) or (DEBUG, ...) of the file, as the axes pass it.
    virtual void OnMessage(const GcodeMessage& /*message*/) {}
    // A failed exchange while a path streamed, and what was made of it.
    virtual void OnFault(const std::string& /*reason*/, int /*line*/) {}
    // About five times a second while the path runs.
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
    // Where the file's coordinates lie on the axes: the counts each axis stood at when the
    // path was anchored, standing for the path's start point (mm).
    std::array<int32_t, 3> anchor{};
    Point3 origin;
    size_t elements = 0;        // elements of the path
    size_t stops = 0;           // joins where the axes came to rest (rests included)
    size_t faults = 0;          // failed exchanges while the path streamed
    double estimate = 0.0;      // machine seconds the dry walk gave (check's estimate)
    double seconds = 0.0;       // from the first point to the end (host time)
    int64_t points = 0;         // points the generator made for the axes
    double tick = 0.0;          // seconds per point: points * tick is the machine time
    // Completed: every axis ended on the path's end point, to a count.
    bool endReached = false;
    std::string endReport;
    // With CoreSettings::recordPositions: where the axes said they were at each poll while
    // the path ran (host seconds from the first point, counts of X, Y, Z).
    struct Sample {
        double time;
        std::array<int32_t, 3> counts;
    };
    std::vector<Sample> reported;
};

// A prepared path as a run takes it: drawn item by item, from its start each time the run
// asks (once for the dry walk that gives the time, once to stream).
struct PathInput {
    std::function<PreparedSource()> walk;  // a fresh walk of the path from its start
    Point3 start;                          // where the path begins, file coordinates (mm)
    size_t elements = 0;                   // elements of the path; 0 when not known ahead
    int lastLine = 0;                      // line of the path's last move
    double chordTolerance = 0.0;           // the generator's, mm
    // Walk the whole path dry before anything moves, for the time and any refusal; off for
    // long files, whose first point would wait for it.
    bool walkFirst = true;
    // A refusal of the preparation met while the path was drawn (the walk then ended early).
    std::function<std::optional<GcodeError>()> refusal;
};

// Runs a prepared path on the network the library has open, as RunPrepared does.
CoreResult RunPath(const PathInput& path, const CoreSettings& settings, RunHooks& hooks);

// Runs a prepared program on the network the library has open: sets up the axes, the
// generator and the outputs, walks the whole path through the generator without the network
// before anything moves (a refusal anywhere stops the run before it starts, and the walk
// gives the time), then streams it, doing the actions at the generator's holds with the
// axes at rest. Outputs are switched off at the end, on Ctrl-C and on failures; an
// interrupted or failed run resets the modules. Ctrl-C brakes to rest on the path first; a
// second one resets at once.
CoreResult RunPrepared(const Program& program, const Prepared& prepared,
                       const CoreSettings& settings, RunHooks& hooks);

// A clock on std::chrono::steady_clock, and an operator on standard input.
RunClock& SystemClock();
RunOperator& TerminalOperator();

}  // namespace vexo::tool
