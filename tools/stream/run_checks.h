// The checks of a run before anything moves, pure functions of the settings, the program and
// what the network holds; and the choice of the actions the machine acts on, as a file
// streams by or on a whole program.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "toolpath/gcode.h"
#include "stream/run_settings.h"

namespace vexo::tool {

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

// CheckMoveAxes for each move of a program, from its start.
std::optional<GcodeError> CheckProgramAxes(const Program& program, const RunConfig& run);
// A move may not run along an axis that is not there, nor take an axis further from where it
// stands (`start`, in the file's coordinates) than its 32-bit position counts.
std::optional<GcodeError> CheckMoveAxes(const Move& move, const RunConfig& run, const Point3& start);
// The same with the move's extent known (WidenExtent from its start).
std::optional<GcodeError> CheckMoveAxes(const Move& move, const Point3& low, const Point3& high,
                                        const RunConfig& run, const Point3& start);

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
    // The refusal of a run where nobody can press Enter, at the first pause kept: a tool
    // change needs a person (or a machine that changes tools itself) even with
    // --continue-at-pauses.
    std::optional<GcodeError> PauseRefusal(bool terminal) const;
    // The first word the machine cannot do as the file says (M4 with no direction output,
    // an S above the spindle's top speed): check and run refuse the file.
    const std::optional<GcodeError>& Refusal() const { return refusal_; }

private:
    void Ignore(const std::string& word, const std::string& what, int line);

    MachineOutputs outputs_;
    PausePolicy pauses_;
    std::map<std::string, size_t> noted_;
    std::vector<GcodeNote> ignored_;
    bool spindleOn_ = false, spindleCcw_ = false, flood_ = false, mist_ = false;
    int duty_ = 0;
    std::optional<Action> firstPause_;
    std::optional<Action> firstChange_;
    std::optional<GcodeError> refusal_;
};

}  // namespace vexo::tool
