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

// The person at the machine: is there a terminal, waiting for Enter, and the keys pressed
// while the path runs.
class RunOperator {
public:
    virtual ~RunOperator() = default;
    virtual bool IsTerminal() = 0;
    // Waits for Enter; false when the input ended, Escape was pressed or interrupted()
    // turned true first.
    virtual bool WaitForEnter(const std::function<bool()>& interrupted) = 0;
    // A key pressed since the last call, without waiting; -1 when none.
    virtual int PollKey() { return -1; }
};

// Keys a run answers while the path runs: Space holds the feed, + and - change the feed
// override by kOverrideStep percent; at a hold Enter goes on and Escape ends the job.
constexpr int kKeyHold = ' ', kKeyFaster = '+', kKeySlower = '-', kKeyEscape = 27;
constexpr double kOverrideStep = 10.0;

// Where the axes stand: each present axis's counts, as read from its servo, and the
// file coordinate (mm) those counts stand for on the path that ran.
struct AxisStand {
    bool present = false;
    bool read = false;  // the servo answered
    int32_t counts = 0;
    double mm = 0.0;
    // The work coordinates the file wrote the move in work there (the offset from them to
    // the path's coordinates and the system): mm less frame.offset is the file's own number.
    WorkFrame frame{};
};
using Standing = std::array<AxisStand, 3>;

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
    // The path came to rest at a feed hold, the outputs off: where the axes stand, and
    // whether Enter goes on (a person at a terminal) or the job ends here.
    virtual void OnHeld(const Standing& /*where*/, int /*line*/, bool /*canGoOn*/) {}
    // The feed override changed (percent of the file's feedrates).
    virtual void OnOverride(double /*percent*/) {}
    // With CoreSettings::recordPositions, at each poll while the path runs: where the axes
    // said they stand (host seconds from the first point, counts of X, Y, Z; 0 on an
    // absent axis).
    virtual void OnPositions(double /*time*/, const std::array<int32_t, 3>& /*counts*/) {}
};

struct RunHooks {
    RunClock* clock = nullptr;
    RunOperator* person = nullptr;
    RunObserver* observer = nullptr;  // may stay null
    // Ctrl-C count since the process began: one holds the feed, a second ends the job with
    // the axes held, a third stops them at once.
    std::function<int()> interrupts;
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
    // Watch the axes' limit switches (status bits 0x20 limit1, 0x40 limit2): a run does not
    // start with an axis on one, and an axis whose reply shows one while the path runs stops
    // every axis at once. Set when the machine's travel or homing is known.
    bool watchLimits = false;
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
    // A job that ended before the path's end (held, stopped or failed): where the axes
    // stood, when they could be read.
    Standing standing{};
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
// axes at rest. Outputs are switched off at the end, on Ctrl-C and on failures; no module
// is reset, so the servos keep their positions. Ctrl-C (or Space) is a feed hold: the path
// brakes to rest within the acceleration, the outputs go off and, with a person at a
// terminal, Enter goes on (outputs back on first); a second Ctrl-C or Escape ends the job
// with the axes held where they stand, and a third stops them at once.
CoreResult RunPrepared(const Program& program, const Prepared& prepared,
                       const CoreSettings& settings, RunHooks& hooks);

// A clock on std::chrono::steady_clock.
RunClock& SystemClock();

}  // namespace vexo::tool
