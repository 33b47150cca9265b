// The run's checks before anything moves, and the choice of the actions the machine acts on.
#include "stream/run_checks.h"

#include <algorithm>
#include <cmath>

#include "toolpath/fixed_text.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

// Indexed by axis number, 0 to 2, to name an axis in messages.
constexpr const char* kAxisNames = "XYZ";
// Counts an axis may travel from where it stands: its position is a signed 32-bit count.
constexpr double kMaxTravelCounts = 2147483647.0;



// Whether a move travels along an axis: a line that changes that coordinate, or an arc
// that is not flat in it (a helix climbing along it counts too).
bool MovesAlong(const Move& m, int axis) {
    // Endpoints that differ by more than 1e-9 along the axis count as travel, whatever the move's
    // type.
    if (std::fabs(Coord(m.end, axis) - Coord(m.start, axis)) > 1e-9) return true;
    // An arc whose ends agree on this axis still travels along it, unless its normal lies along
    // that axis to within 1e-9.
    return m.type == MoveType::Arc && std::fabs(Coord(m.normal, axis)) < 1.0 - 1e-9;
}


}  // namespace

std::optional<ModuleKind> NetworkModule(uint8_t addr) {
    const uint8_t type = VexoGetModType(addr);
    // Gives nullopt when no module answers at the address, and otherwise the module's type and
    // version for the checks below.
    if (type == ModTypeNone) return std::nullopt;
    return ModuleKind{type, VexoGetModVer(addr)};
}

std::optional<std::string> CheckAxisModules(const RunConfig& run, const ModuleLookup& modules) {
    for (int i = 0; i < 3; ++i) {
        const uint8_t addr = run.axes[static_cast<size_t>(i)];
        // Address 0 means the axis is absent, so it is skipped here. Moves along an absent axis
        // are caught by CheckMoveAxes.
        if (addr == 0) continue;
        const auto m = modules(addr);
        if (!m || VexoHasPathMode(m->type, m->version) == 0)
            return AxisLabel(i, addr) + " is not a servo with path mode (versions 70 to 79)";
        const double scale = run.scales[static_cast<size_t>(i)];
        // Written as a negation so that a NaN or infinite scale also fails, though the message
        // names only 0.
        if (!(scale != 0.0 && std::isfinite(scale)))
            return "the scale of the " + std::string(1, kAxisNames[i]) + " axis must not be 0";
    }
    return std::nullopt;
}

std::optional<std::string> CheckOutputModules(const MachineOutputs& outputs,
                                              const ModuleLookup& modules) {
    for (const NamedOutput& n : NamedOutputs(outputs)) {
        if (!*n.bit) continue;
        const OutputBit& b = **n.bit;
        const auto m = modules(b.addr);
        if (!m || m->type != ModTypeIo)
            return std::string(n.name) + ": module " + std::to_string(b.addr) +
                   " is not an I/O module";
        if (n.pwm) {
            // A PWM output takes channel 1 or 2. A plain output takes any bit from 0 up to the
            // highest bit the module's version has.
            if (b.bit != 1 && b.bit != 2)
                return std::string(n.name) + ": an I/O module has PWM channels 1 and 2";
        } else if (b.bit < 0 || b.bit > IoHighestOutputBit(m->version)) {
            return std::string(n.name) + ": the I/O module at " + std::to_string(b.addr) +
                   " (version " + std::to_string(m->version) + ") has output bits 0 to " +
                   std::to_string(IoHighestOutputBit(m->version));
        }
    }
    return std::nullopt;
}

std::optional<GcodeError> CheckMoveAxes(const Move& m, const RunConfig& run, const Point3& start) {
    // The extent starts as the move's start point, and WidenExtent grows it over the move, giving
    // the low and high corners that are checked.
    Point3 low = m.start, high = m.start;
    WidenExtent(m, low, high);
    return CheckMoveAxes(m, low, high, run, start);
}

std::optional<GcodeError> CheckMoveAxes(const Move& m, const Point3& low, const Point3& high,
                                        const RunConfig& run, const Point3& start) {
    for (int i = 0; i < 3; ++i) {
        const size_t k = static_cast<size_t>(i);
        // A missing axis is an error only for a move that travels along it.
        if (run.axes[k] == 0) {
            if (!MovesAlong(m, i)) continue;
            return GcodeError{m.line,
                              std::string("the path moves along ") + kAxisNames[i] +
                                  ", but there is no " + kAxisNames[i] + " axis (see --axes)"};
        }
        // The counts an axis travels from where it stands must fit its 32-bit position.
        const double scale = std::fabs(static_cast<float>(run.scales[k]));
        // Travel is the farther of the extent's two sides from the start, in counts. With a scale
        // of 1000 counts per unit, 3000 units out gives 3,000,000 counts, well inside the limit.
        const double travel = std::max(std::fabs(Coord(low, i) - Coord(start, i)),
                                       std::fabs(Coord(high, i) - Coord(start, i))) * scale;
        if (travel > kMaxTravelCounts)
            return GcodeError{m.line, std::string("the path takes the ") + kAxisNames[i] +
                                          " axis " + FormatFixed(travel, 0) +
                                          " counts from where it stands: beyond the " +
                                          FormatFixed(kMaxTravelCounts, 0) +
                                          " counts of its position (see --scale)"};
    }
    return std::nullopt;
}

std::optional<GcodeError> CheckProgramAxes(const Program& program, const RunConfig& run) {
    // Every move is measured from the program's start, where the axes stand, and not from the
    // move's own start. The first refusal ends the check.
    for (const Move& m : program.moves)
        if (auto e = CheckMoveAxes(m, run, program.start)) return e;
    return std::nullopt;
}

ActionFilter::ActionFilter(const MachineOutputs& outputs, const PausePolicy& pauses)
    : outputs_(outputs), pauses_(pauses) {}

void ActionFilter::Ignore(const std::string& word, const std::string& what, int line) {
    // There is one note per word: the first occurrence fixes its text and line, and later
    // occurrences only raise its count.
    auto [it, fresh] = noted_.emplace(word, ignored_.size());
    if (fresh) ignored_.push_back(GcodeNote{word, what, line, 0});
    ++ignored_[it->second].count;
}

// Tracks the spindle and coolant as the actions leave them. Returns true only for a positive
// dwell, a pause that is not a passed optional stop, or an action that changes a configured
// output.
bool ActionFilter::Keep(const Action& a) {
    const MachineOutputs& outputs = outputs_;
    bool act = false;
    switch (a.type) {
        case ActionType::Dwell:
            act = a.seconds > 0.0;
            break;
        case ActionType::Pause:
            act = a.pause != PauseKind::OptionalStop || pauses_.optionalStop;
            if (!act) Ignore("M1", "optional stop passed (see --optional-stop)", a.line);
            break;
        case ActionType::Spindle: {
            const char* word = a.spindle == SpindleState::Clockwise          ? "M3"
                               : a.spindle == SpindleState::CounterClockwise ? "M4"
                                                                             : "M5";
            // With neither spindle output the word is only noted, and the break skips the state
            // updates below, so the tracked spindle stays as it was.
            if (!outputs.spindle && !outputs.spindlePwm) {
                Ignore(word, "no spindle output (see --spindle, --spindle-pwm)", a.line);
                break;
            }
            const bool on = a.spindle != SpindleState::Off;
            const bool ccw = a.spindle == SpindleState::CounterClockwise;
            const int newDuty = SpindleDuty(outputs, on, a.rpm);
            // An action acts only when it changes what a configured output would show, so a second
            // M3 with the same on state and duty returns false.
            if (outputs.spindle && on != spindleOn_) act = true;
            if (outputs.spindleDir && on && ccw != spindleCcw_) act = true;
            if (outputs.spindlePwm && newDuty != duty_) act = true;
            // Only the first refusal is kept, and the action is still judged as usual.
            if (on && !outputs.spindleDir && ccw && !refusal_)
                refusal_ = GcodeError{a.line, "M4 turns the spindle counter-clockwise, and the "
                                              "spindle has no direction output: it would run "
                                              "clockwise (give one as --spindle ADDR:BIT,DIRBIT)"};
            const double top = outputs.spindleMaxRpm;
            // A top speed of 0 or less turns this check off. With --spindle-clamp, an over-speed S
            // is noted instead of refused.
            if (on && outputs.spindlePwm && top > 0.0 && a.rpm > top) {
                const std::string asked = "S" + FormatFixed(a.rpm, 0);
                if (outputs.spindleClamp)
                    Ignore(asked, "runs at the spindle's top speed, " + FormatFixed(top, 0) +
                                      " rpm (--spindle-clamp)",
                           a.line);
                else if (!refusal_)
                    refusal_ = GcodeError{a.line, asked + " is above the spindle's top speed, " +
                                                      FormatFixed(top, 0) +
                                                      " rpm (--spindle-max; --spindle-clamp "
                                                      "runs such speeds at the top speed)"};
            }
            spindleOn_ = on;
            // The direction is remembered only while the spindle is on, so M5 then M4 still
            // compares against the last running direction.
            if (on) spindleCcw_ = ccw;
            duty_ = newDuty;
            break;
        }
        case ActionType::Coolant:
            if (outputs.flood && a.flood != flood_) act = true;
            if (outputs.mist && a.mist != mist_) act = true;
            // The flags are tracked even without the output, so repeated M8 with no off between
            // them is noted once per switch-on.
            if (!outputs.flood && a.flood && !flood_)
                Ignore("M8", "no flood coolant output (see --coolant)", a.line);
            if (!outputs.mist && a.mist && !mist_)
                Ignore("M7", "no mist coolant output (see --mist)", a.line);
            flood_ = a.flood;
            mist_ = a.mist;
            break;
    }
    // Only pauses that act are recorded for PauseRefusal: the first tool change and the first
    // other pause, each kept separately.
    if (act && a.type == ActionType::Pause) {
        const bool change = a.pause == PauseKind::ToolChange;
        if (!firstPause_ && !change) firstPause_ = a;
        if (!firstChange_ && change) firstChange_ = a;
        if (change) {
            // A tool change switches the spindle and coolant off: the program switches them
            // on again, and those words act.
            spindleOn_ = flood_ = mist_ = false;
            duty_ = 0;
        }
    }
    return act;
}

std::optional<GcodeError> ActionFilter::PauseRefusal(bool terminal) const {
    // With a terminal, every pause can wait for Enter, so none is refused.
    if (terminal) return std::nullopt;
    // A tool change is checked first and is refused even with --continue-at-pauses; only
    // --tool-changer lets it through.
    if (firstChange_ && !pauses_.toolChanger)
        return GcodeError{firstChange_->line,
                          firstChange_->message + ": a tool change waits for Enter, and there "
                                                  "is no terminal (a machine that changes "
                                                  "tools itself: --tool-changer)"};
    if (pauses_.continueAtPauses || !firstPause_) return std::nullopt;
    return GcodeError{firstPause_->line,
                      firstPause_->message + ": the run would wait for Enter, and there is "
                                             "no terminal (see --continue-at-pauses)"};
}

// Copies everything in the program except its actions, then runs every action through one filter
// in order, since each decision depends on the state the earlier ones left.
ActionPlan PlanActions(const Program& program, const MachineOutputs& outputs,
                       const PausePolicy& pauses) {
    ActionPlan plan;
    plan.program.start = program.start;
    plan.program.moves = program.moves;
    plan.program.notes = program.notes;
    plan.program.messages = program.messages;
    plan.program.endLine = program.endLine;
    plan.program.linesAfterEnd = program.linesAfterEnd;
    ActionFilter filter(outputs, pauses);
    for (const Action& a : program.actions)
        if (filter.Keep(a)) plan.program.actions.push_back(a);
    // The ignored notes carry their counts from every action, whether it was kept or not.
    plan.ignored = filter.Ignored();
    return plan;
}

}  // namespace vexo::tool
