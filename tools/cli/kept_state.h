// The kept state around one command: read before it, checked against where the axes stand
// once the network is up, turned into the frame a program is read in, and written again as
// the command goes and when it ends.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/machine_state.h"
#include "cli/motion_options.h"

namespace vexo::tool {


// How far (mm) the axes may stand from where the state says before the machine counts as
// moved by hand; never less than kMovedCounts counts.
constexpr double kMovedMm = 0.05;
constexpr int32_t kMovedCounts = 4;

class KeptState {
public:
    // Reads the state of the machine file the options name. Nothing is kept without a
    // machine file, nor on a simulated network, whose axes start afresh every time.
    // False with the reason for a state file that cannot be used.
    bool Open(const MotionOptions& options, bool simulated, std::string& reason);
    bool Active() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }
    const MachineState& State() const { return state_; }
    MachineState& Edit() { return state_; }
    bool Homed() const { return (Active() || homedHere_) && state_.homed; }

    // A simulated network homed in this process: its axes are homed for this command alone,
    // and nothing is kept.
    void HomedHere(const std::array<int32_t, 3>& zeroCounts, const std::array<int32_t, 3>& counts);

    // A job the last command did not end (the process was killed, or the cable pulled):
    // a line saying so, empty when there was none.
    std::string Unfinished() const;

    // The frame a program is read in. Homed: machine coordinates, the kept offsets, the
    // machine's travel, and the axes standing where the state last saw them. Otherwise the
    // options' own frame (--start), unchanged. A reason naming the option when the options
    // give what the state knows better (--at on a homed machine).
    std::optional<std::string> Frame(const MotionOptions& options, MotionConfig& config) const;

    // One line on the frame, for the start of a check or a run: "Machine coordinates
    // (homed), G54 in force: the travel is checked." Empty when nothing is kept.
    std::string FrameText() const;

    // Once the network is up: on a homed machine every axis must stand where the state says;
    // a reason naming the axis otherwise (moved by hand, or the modules were reset).
    std::optional<std::string> CheckAxes(const RunConfig& run) const;

    // Reads where the axes stand into the state (the servos' last replies when `ask` is
    // false, a status read each otherwise); false when an axis did not answer.
    bool ReadAxes(const RunConfig& run, bool ask);

    // A job begins, is at a line (written at most once a second), and ends. At the end the
    // axes are read again; `coords`, when set, are the offsets the program left.
    void JobStarted(const RunConfig& run, const std::string& file);
    void JobAt(const RunConfig& run, int line, double now);
    void JobEnded(const RunConfig& run, const std::optional<WorkCoords>& coords);
    // The offsets a program without motion left, kept as a completed job's are.
    void KeepCoords(const WorkCoords& coords);

    // Writes the state; a failure is told on standard error once and returns false.
    bool Save();

private:
    void TakeCoords(const WorkCoords& coords);

    std::string path_;
    MachineState state_;
    bool homedHere_ = false;
    double lastWrite_ = -1e9;
    bool warned_ = false;
};

// A job the last command did not end (a killed process, a pulled cable) may have left the
// spindle and coolant on: once the network is up, they are switched off before anything
// else, with a line on standard error saying so. Nothing happens after a job that ended.
void OutputsOffAfterUnfinishedJob(const KeptState& kept, const MachineOutputs& outputs);

// Opens the network a machine's modules are on: the port and rate given, else the machine
// file's (19200 baud when neither says). nullopt once modules answered, else the exit code
// after one line saying why; the port is then closed again. `where` is the port used.
std::optional<int> OpenMachinePort(const std::string& port, int32_t baud,
                                   const MotionOptions& options, std::string& where);

// The settings a machine file gives alone, with no options over them, for the commands that
// need only its axes and network; false with the reason.
bool MachineOnly(const std::string& path, MotionOptions& options, MotionConfig& config,
                 std::string& reason);

// A machine file read alone, with its kept state: what the commands that need only the
// machine's axes and network (status, origin, jog) begin with.
struct MachineAlone {
    MotionOptions options;
    MotionConfig config;
    KeptState kept;
    // False with the reason when the file or its state cannot be used.
    bool Load(const std::string& path, std::string& reason) {
        return MachineOnly(path, options, config, reason) && kept.Open(options, false, reason);
    }
};

// Where the axes stand in machine and work coordinates, a line each, for status and the ends
// of commands: "X  12.500 mm machine, 2.500 mm work (G54), 1250 counts".
std::string PositionLines(const MachineState& state, const RunConfig& run);

}  // namespace vexo::tool
