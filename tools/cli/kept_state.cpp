// The kept state around one command.
#include "cli/kept_state.h"

#include "stream/machine_outputs.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cli/commands.h"
#include "cli/connection.h"
#include "cli/machine_file.h"
#include "cli/motion_options.h"
#include "stream/run_settings.h"
#include "toolpath/fixed_text.h"
#include "toolpath/gcode.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

// Seconds between two writes of a running job's line.
constexpr double kJobWriteEvery = 1.0;

// This is appended to every reason Open rejects a state file for. Deleting the file means Open
// finds no state, so the machine is no longer homed.
constexpr const char* kStartAfresh =
    " (delete it to start afresh: the machine must then be homed again)";

// The tolerance is kMovedMm converted to counts, with fabs so that a negative scale (a reversed
// axis) works too. At 100 counts/mm, ceil(0.05·100)=5 counts; at 40 counts/mm, ceil(2)=2, which is
// raised to the floor of 4.
int32_t MovedTolerance(double scale) {
    return std::max(kMovedCounts, static_cast<int32_t>(std::ceil(kMovedMm * std::fabs(scale))));
}

}  // namespace

// Both fields are reset first, so a rejected or unkept state leaves path_ empty and Active()
// false. Save and the Job… calls then do nothing.
bool KeptState::Open(const MotionOptions& options, bool simulated, std::string& reason) {
    path_.clear();
    state_ = MachineState{};
    if (simulated || options.machine.empty()) return true;
    const std::string path = StatePathFor(options.machine);
    if (!LoadMachineState(path, state_, reason)) {
        reason += kStartAfresh;
        return false;
    }
    if (const std::string fault = CoordsFault(state_.coords); !fault.empty()) {
        reason = path + ": " + fault + kStartAfresh;
        return false;
    }
    // path_ is set only once both the load and the coordinate check have passed.
    path_ = path;
    return true;
}

// path_ is left empty, so Homed() is true through homedHere_ while Active() stays false, and Save
// never writes this state.
void KeptState::HomedHere(const std::array<int32_t, 3>& zeroCounts,
                          const std::array<int32_t, 3>& counts) {
    state_ = MachineState{};
    state_.homed = true;
    state_.zeroCounts = zeroCounts;
    state_.counts = counts;
    homedHere_ = true;
}

std::string KeptState::Unfinished() const {
    // A non-empty job means JobStarted wrote it and no JobEnded cleared it afterwards.
    if (!Active() || state_.job.empty()) return {};
    return "the last job (" + state_.job + ") did not end: it was at line " +
           std::to_string(state_.jobLine) + " when the state was last written";
}

std::optional<std::string> KeptState::Frame(const MotionOptions& options,
                                            MotionConfig& config) const {
    if (!Homed()) {
        // The tool in the spindle and its length offset are kept homed or not.
        if (Active()) {
            config.gcode.coords.tool = state_.coords.tool;
            config.gcode.coords.toolOffset = state_.coords.toolOffset;
        }
        return std::nullopt;
    }
    if (!options.at.empty())
        return "--at: the machine is homed, and its kept state says where the axes stand; "
               "leave --at out";
    // The travel comes from the current machine setup each time, not from the state file;
    // TakeCoords carries the stored travel along only so the file keeps it.
    WorkCoords coords = state_.coords;
    coords.homed = true;
    for (size_t i = 0; i < 3; ++i)
        coords.travel[i] = options.setup.axes[i].travel;
    config.gcode.coords = coords;
    // The start point is converted from the last kept counts for each configured axis. When
    // resuming from a later line (fromLine > 0), it is also given as where the axes stand.
    if (state_.counts) {
        Point3 at;
        for (int i = 0; i < 3; ++i)
            if (config.run.axes[static_cast<size_t>(i)] != 0)
                Coord(at, i) = CountsToMachine((*state_.counts)[static_cast<size_t>(i)],
                                               state_.zeroCounts[static_cast<size_t>(i)],
                                               config.run.scales[static_cast<size_t>(i)]);
        config.gcode.start = at;
        if (config.gcode.fromLine > 0) config.gcode.axesAt = at;
    }
    return std::nullopt;
}

std::string KeptState::FrameText() const {
    // homedHere_ counts as well, so a simulated network homed in this process still gets the homed
    // line.
    if (!Active() && !homedHere_) return {};
    if (!Homed())
        return "The machine is not homed: positions are the file's, from where the axes stand "
               "(--start), and the travel is not checked.";
    const MachineState& s = state_;
    return std::string("Machine coordinates (homed), ") + WorkSystemName(s.coords.active) +
           (s.coords.g92Applied ? " with a G92 offset" : "") +
           " in force: the travel is checked.";
}

std::optional<std::string> KeptState::CheckAxes(const RunConfig& run) const {
    if (!Homed()) return std::nullopt;
    const std::string unfinished = Unfinished();
    const std::string home = ": home the machine again ('vexo home')";
    // A homed state without counts cannot be compared, so a new homing is asked for instead of
    // trusting the zeros.
    if (!state_.counts)
        return "the kept state (" + path_ + ") does not say where the axes stand" + home;
    for (size_t i = 0; i < 3; ++i) {
        if (run.axes[i] == 0) continue;
        const auto addr = run.axes[i];
        // A status read of 0 means the axis gave no position reply, so no comparison can be made
        // for it.
        if (VexoReadStatus(addr, ServoItemPos) == 0)
            return AxisLabel(static_cast<int>(i), addr) + " did not answer";
        const int32_t now = ServoGetPos(addr), kept = (*state_.counts)[i];
        // The difference is taken in 64 bits so that counts at opposite ends of int32 cannot
        // overflow. With a 5-count tolerance and 1000 kept, 1004 passes and 1006 fails.
        if (std::llabs(int64_t(now) - kept) <= MovedTolerance(run.scales[i])) continue;
        return AxisLabel(static_cast<int>(i), addr) + " stands at " + std::to_string(now) +
               " counts, not at " + std::to_string(kept) + " where the kept state (" + path_ +
               ") left it: " +
               (unfinished.empty() ? "it was moved by hand, or its module was reset"
                                   : unfinished + ", and the axes may have run on") +
               home;
    }
    return std::nullopt;
}

bool KeptState::ReadAxes(const RunConfig& run, bool ask) {
    // Starting from the kept counts means an axis that is not configured, or did not answer, keeps
    // its previous value instead of zero.
    std::array<int32_t, 3> counts = state_.counts.value_or(std::array<int32_t, 3>{});
    bool all = true;
    for (size_t i = 0; i < 3; ++i) {
        if (run.axes[i] == 0) continue;
        if (ask && VexoReadStatus(run.axes[i], ServoItemPos) == 0) {
            all = false;
            continue;
        }
        // With ask false, no status read is made: the last reply the library holds is taken, and
        // all stays true.
        counts[i] = ServoGetPos(run.axes[i]);
    }
    state_.counts = counts;
    return all;
}

void KeptState::JobStarted(const RunConfig& run, const std::string& file) {
    if (!Active()) return;
    ReadAxes(run, false);
    // Standard input is recorded as "-" because an empty job means no job was running.
    state_.job = file.empty() ? "-" : file;
    state_.jobLine = 0;
    Save();
}

void KeptState::JobAt(const RunConfig& run, int line, double now) {
    // lastWrite_ starts far in the past, so the first line is always written. After a write at
    // now=3.0, calls up to now=4.0 are skipped.
    if (!Active() || now - lastWrite_ < kJobWriteEvery) return;
    lastWrite_ = now;
    ReadAxes(run, false);
    state_.jobLine = line;
    Save();
}

void KeptState::JobEnded(const RunConfig& run, const std::optional<WorkCoords>& coords) {
    if (!Active()) return;
    // Only a failed fresh read clears homed. An already unhomed state needs no warning.
    if (!ReadAxes(run, true) && state_.homed) {
        // An axis that cannot be read may stand anywhere: its zero is no longer known.
        state_.homed = false;
        std::fprintf(stderr,
                     "vexo: an axis did not answer at the end: home the machine again "
                     "before the next job\n");
    }
    if (coords) TakeCoords(*coords);
    // Clearing the job is what makes Unfinished() empty for the next command.
    state_.job.clear();
    state_.jobLine = 0;
    Save();
}

void KeptState::KeepCoords(const WorkCoords& coords) {
    if (!Active()) return;
    TakeCoords(coords);
    Save();
}

void KeptState::TakeCoords(const WorkCoords& coords) {
    const auto travel = state_.coords.travel;
    state_.coords = coords;
    // The kept coordinates never carry homed themselves: Frame sets it from state_.homed, so only
    // a homing decides it.
    state_.coords.homed = false;
    state_.coords.travel = travel;
}

bool KeptState::Save() {
    if (!Active()) return true;
    std::string reason;
    if (SaveMachineState(path_, state_, reason)) return true;
    // Only the first failure is reported. JobAt may call Save about once a second, and repeating
    // the same line would flood standard error.
    if (!warned_)
        std::fprintf(stderr, "vexo: %s: the machine's state is not kept\n", reason.c_str());
    warned_ = true;
    return false;
}

void OutputsOffAfterUnfinishedJob(const KeptState& kept, const MachineOutputs& outputs) {
    // Nothing is sent when the last job ended or the machine has no spindle or coolant outputs.
    if (kept.Unfinished().empty() || !outputs.Any()) return;
    const bool off = AllOutputsOff(outputs);
    std::fprintf(stderr, "vexo: the last job did not end: %s\n",
                 off ? "its spindle and coolant outputs were switched off first"
                     : "switching its spindle and coolant outputs off failed; switch them off "
                       "by hand (the E-stop circuit should stop the spindle too)");
}

std::optional<int> OpenMachinePort(const std::string& port, int32_t baud,
                                   const MotionOptions& options, std::string& where) {
    where = port.empty() ? options.setup.port : port;
    // An explicit baud wins. Otherwise the machine file's is used, and 19200 when that is 0.
    if (baud == 0) baud = options.setup.baud != 0 ? options.setup.baud : 19200;
    std::string reason;
    if (!CheckPort(where, reason)) return Fail(kExitUsage, reason);
    // The port is closed again only on failure. On success it stays open for the command.
    if (RestoreNetwork(where, baud) > 0) return std::nullopt;
    ReleasePort();
    return Fail(kExitFailed, "no module answered on " + where + " at " + std::to_string(baud) +
                                 " baud (run 'vexo scan' first)");
}

bool MachineOnly(const std::string& path, MotionOptions& options, MotionConfig& config,
                 std::string& reason) {
    MachineFile file;
    // The options are reset first so that nothing from an earlier parse mixes with the machine
    // file's settings.
    options = MotionOptions{};
    if (!ReadMachineFile(path, file, reason) ||
        !ApplyMachineFile(
            file, [](const char*) { return false; }, options, reason))
        return false;
    options.file = "-";
    return MakeMotionConfig(options, config, reason);
}

std::string PositionLines(const MachineState& state, const RunConfig& run) {
    std::string out;
    // The work coordinates of where the axes stand (a rotated system mixes X and Y).
    Point3 machineAt{};
    if (state.counts)
        for (size_t i = 0; i < 3; ++i)
            if (run.axes[i] != 0)
                Coord(machineAt, static_cast<int>(i)) =
                    CountsToMachine((*state.counts)[i], state.zeroCounts[i], run.scales[i]);
    const Point3 work = state.coords.ToWork(machineAt);
    for (size_t i = 0; i < 3; ++i) {
        if (run.axes[i] == 0) continue;
        out +=
            std::string("  ") + "XYZ"[i] + " axis (address " + std::to_string(run.axes[i]) + "): ";
        if (!state.counts) {
            out += "not read\n";
            continue;
        }
        const int32_t counts = (*state.counts)[i];
        // Without a homing the zero counts mean nothing, so only the raw counts are shown. For
        // example, "X axis (address 1): 1250 counts".
        if (state.homed) {
            const double machine = CountsToMachine(counts, state.zeroCounts[i], run.scales[i]);
            out += FormatFixed(machine, 3) + " mm machine, " +
                   FormatFixed(Coord(work, static_cast<int>(i)), 3) + " mm work (" +
                   WorkSystemName(state.coords.active) +
                   (state.coords.g92Applied ? " with G92" : "") + "), ";
        }
        out += std::to_string(counts) + " counts\n";
    }
    return out;
}

}  // namespace vexo::tool
