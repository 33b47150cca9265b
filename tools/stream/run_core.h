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
#include <optional>
#include <string>
#include <vector>

#include "toolpath/gcode.h"
#include "toolpath/prepare.h"
#include "stream/progress_state.h"
#include "stream/run_checks.h"
#include "stream/look_feed.h"
#include "stream/run_settings.h"

namespace vexo::tool {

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
    // With CoreSettings::recordPositions, at each poll while the path runs: where the axes
    // said they stand (host seconds from the first point, counts of X, Y, Z; 0 on an
    // absent axis).
    virtual void OnPositions(double /*time*/, const std::array<int32_t, 3>& /*counts*/) {}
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
    // Tell the observer the positions the axes report while the paths run (OnPositions).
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

// A clock on std::chrono::steady_clock.
RunClock& SystemClock();

}  // namespace vexo::tool
