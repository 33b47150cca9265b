// The homing of a machine file, and its switches on the simulator. See machine_homing.h.
#include "cli/machine_homing.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/home_record.h"
#include "cli/interrupt.h"
#include "cli/machine_keys.h"

namespace vexo::tool {

namespace {

// Same X,Y,Z order as the axis index used by RunConfig and MachineSetup.
constexpr const char* kHomingLetters = "XYZ";
// Used when the file gives no homing.order.
constexpr const char* kDefaultHomingOrder = "ZXY";

std::string HomingLetter(size_t i) { return std::string(1, kHomingLetters[i]); }

// Any other name, including an empty one, homes on limit1.
HomeInput InputNamed(const std::string& name) {
    if (name == "limit2") return HomeInput::Limit2;
    if (name == "index") return HomeInput::Index;
    return HomeInput::Limit1;
}

// Which of the run's axes `only` names; false with a reason.
bool ChosenAxes(const RunConfig& run, const std::string& only, std::array<bool, 3>& chosen,
                std::string& reason) {
    // With no letters, every axis with a nonzero address is chosen; otherwise only the letters
    // given.
    for (size_t i = 0; i < 3; ++i) chosen[i] = only.empty() && run.axes[i] != 0;
    for (const char c : only) {
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string letters = kHomingLetters;
        const size_t i = letters.find(upper);
        // Refuses a letter not in XYZ, a repeated letter, or an axis the run has no address for.
        if (upper == '\0' || i == std::string::npos || chosen[i] || run.axes[i] == 0) {
            reason = "--axes: the letters of the machine's axes, each once (\"ZX\")";
            return false;
        }
        chosen[i] = true;
    }
    return true;
}

}  // namespace

bool MakeHomingSettings(const RunConfig& run, const MachineSetup& setup, const std::string& only,
                        HomingSettings& out, std::string& reason) {
    std::array<bool, 3> chosen{};
    if (!ChosenAxes(run, only, chosen, reason)) return false;
    // The homing order comes from the file or the default, never from `only`: with the default
    // order, "XZ" still homes Z before X. A chosen axis that the order leaves out is skipped.
    const std::string order = setup.homingOrder.empty() ? kDefaultHomingOrder : setup.homingOrder;
    out.axes.clear();
    for (const char letter : order) {
        const size_t i = std::string(kHomingLetters).find(letter);
        if (i == std::string::npos || !chosen[i]) continue;
        const AxisSetup& a = setup.axes[i];
        const std::string head = "the " + HomingLetter(i) + " axis has no ";
        // Input, direction and a positive speed are needed; latch speed, backoff and position may
        // stay 0.
        if (!a.homing || a.homing->input.empty() || a.homing->direction == 0 ||
            a.homing->speed <= 0.0) {
            reason = head + "homing settings ([axis." +
                     std::string(1, static_cast<char>(std::tolower(kHomingLetters[i]))) +
                     ".homing] input, direction, speed)";
            return false;
        }
        // Travel is also required, since it bounds the search.
        if (!a.travel) {
            reason = head + "travel (travel = [lowest, highest] mm), which bounds its search";
            return false;
        }
        HomingAxis h;
        h.axis = static_cast<int>(i);
        h.address = run.axes[i];
        h.scale = run.scales[i];
        h.travel = *a.travel;
        h.input = InputNamed(a.homing->input);
        h.direction = a.homing->direction;
        h.speed = a.homing->speed;
        h.latchSpeed = a.homing->latchSpeed;
        h.backoff = a.homing->backoff;
        h.position = a.homing->position;
        // The per-axis acceleration when positive, otherwise the path acceleration.
        h.accel = run.axisAccel[i] > 0.0 ? run.axisAccel[i] : run.accel;
        out.axes.push_back(h);
    }
    // Also reached when the file's order names none of the chosen axes.
    if (out.axes.empty()) {
        reason = "no axis to home";
        return false;
    }
    return true;
}

// Each axis with homing, travel, a direction, an address and a usable scale gets two switches: its
// home switch and one at the other end of travel.
std::vector<vexosim::LimitSwitch> MachineSwitches(const RunConfig& run, const MachineSetup& setup) {
    std::vector<vexosim::LimitSwitch> switches;
    for (size_t i = 0; i < 3; ++i) {
        const AxisSetup& a = setup.axes[i];
        const double scale = run.scales[i];
        if (run.axes[i] == 0 || !a.homing || !a.travel || a.homing->direction == 0 ||
            !std::isfinite(scale) || scale == 0.0)
            continue;
        const auto [lo, hi] = *a.travel;
        const double middle = (lo + hi) / 2.0;
        const auto counts = [&](double mm) {
            // Counts are measured from the middle of travel: with travel [0, 300] and scale 100, 0
            // mm gives -15000 counts.
            return static_cast<int32_t>(std::llround((mm - middle) * scale));
        };
        const bool towardLow = a.homing->direction < 0;
        // Active at or below the place in counts when the switch's side and the counts agree.
        const bool homeBelow = towardLow == (scale > 0.0);
        const HomeInput input = InputNamed(a.homing->input);
        // An index search finds its switch at the travel end it moves toward; a limit switch sits
        // at the home position.
        const double home = input == HomeInput::Index ? (towardLow ? lo : hi) : a.homing->position;
        // Limit2 uses input 2, the others input 1; the far-end switch takes the other input, 3 -
        // homeInput.
        const int homeInput = input == HomeInput::Limit2 ? 2 : 1;
        // Modules are counted from 0 and addresses from 1.
        const size_t module = static_cast<size_t>(run.axes[i] - 1);
        switches.push_back({module, homeInput, homeBelow, counts(home)});
        // The far-end switch is active past the end opposite the search, on the side opposite the
        // home switch.
        switches.push_back({module, 3 - homeInput, !homeBelow, counts(towardLow ? hi : lo)});
    }
    return switches;
}

std::string HomingStepLine(HomingStep step, const HomingAxis& axis, const AxisHomed& found) {
    const std::string label = AxisLabel(axis.axis, axis.address) + ": ";
    switch (step) {
        case HomingStep::Searching:
            return label + "searching for its home switch at " + MachineNumberText(axis.speed) +
                   " mm/min";
        case HomingStep::Latching:
            return label + "found it, backed off; latching at " +
                   MachineNumberText(LatchSpeed(axis)) + " mm/min";
        case HomingStep::Latched:
            return label + "latched at " + std::to_string(found.home) + " counts";
        // Homed falls through to the same line HomedLine prints.
        case HomingStep::Homed: break;
    }
    return HomedLine(found);
}

std::string HomedLine(const AxisHomed& a) {
    char text[64];
    std::snprintf(text, sizeof text, "%c %.3f mm (machine)", kHomingLetters[a.axis], a.machine);
    return AxisLabel(a.axis, a.address) + ": home at " + std::to_string(a.home) +
           " counts, now at " + text;
}

// nullopt when every axis homed; otherwise the exit code from Fail, with the reason.
std::optional<int> HomeMachine(const MotionOptions& options, const RunConfig& run,
                               const HomingRun& how, HomingResult& result) {
    HomingSettings settings;
    std::string reason;
    if (!MakeHomingSettings(run, options.setup, how.only, settings, reason))
        return Fail(kExitUsage, reason);
    settings.timeScale = how.timeScale;
    std::string order;
    // The letters in the order the axes will be homed, for example "ZX".
    for (const HomingAxis& a : settings.axes) order += kHomingLetters[a.axis];
    std::printf("Homing %s on %s.\n", order.c_str(), how.where.c_str());
    std::fflush(stdout);
    // Each step is printed and flushed at once, so progress shows while the search runs.
    settings.report = [](HomingStep step, const HomingAxis& axis, const AxisHomed& found) {
        std::printf("%s\n", HomingStepLine(step, axis, found).c_str());
        std::fflush(stdout);
    };
    // The search polls for an interrupt between steps through this callback.
    result = HomeAxes(settings, [] { return Interrupts() > 0; });
    // The result is recorded whatever its status, before the exit is decided.
    RecordHoming(options, run, how.simulated, result);
    switch (result.status) {
        case HomingStatus::Homed: return std::nullopt;
        case HomingStatus::Interrupted:
            return Fail(kExitInterrupted, result.message + "; the axes were stopped, not reset");
        case HomingStatus::Failed: break;
    }
    return Fail(kExitFailed, result.message + "; the axes were stopped, not reset");
}

}  // namespace vexo::tool
