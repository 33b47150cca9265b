// What the tool keeps of a machine between commands: whether it is homed and where machine
// zero lies on each axis's counts, where the axes stood when the state was last written,
// the work offsets and stored positions a program set, and the job that was running. It
// lives in a small text file beside the machine file, written whole and atomically (a new
// file renamed over the old one) after every command that moves or sets anything and
// every second while a job runs, so that a crash, a kill or a pulled cable leaves the last
// state written, never half of one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "toolpath/tool_table.h"
#include "toolpath/work_coords.h"

namespace vexo::tool {

struct MotionOptions;

struct MachineState {
    // Machine zero on each axis: the counts the axis reads there. Known once homed.
    bool homed = false;
    std::array<int32_t, 3> zeroCounts{};
    // Where the axes stood (counts) when this was written; unknown before the first write.
    std::optional<std::array<int32_t, 3>> counts;
    // The job running when this was written (its file and the line the axes were at);
    // empty when the last job ended.
    std::string job;
    int jobLine = 0;
    // The work systems, G92 offset and stored positions (travel is the machine file's).
    WorkCoords coords;
};

// Reads the state; a file that does not exist is the state of a machine never homed
// (true, default state). False with "FILE:LINE: reason" for a file that cannot be used.
bool LoadMachineState(const std::string& path, MachineState& state, std::string& reason);

// Writes the state whole: to a new file beside it, flushed to the disk, then renamed over
// the old one. False with the reason; the old file is then untouched.
bool SaveMachineState(const std::string& path, const MachineState& state, std::string& reason);

// Writes a tool table whole, as the state is written; false with the reason.
bool SaveToolTable(const std::string& path, const ToolTable& table, std::string& reason);

// Writes a file whole or not at all: a new file beside it, forced to the disk, renamed over
// it, and the directory forced after. False with the reason; the old file is then as it was.
bool WriteWhole(const std::string& path, const std::string& text, std::string& reason);

// The state file of a machine file: "mill.toml" keeps its state in "mill.state" beside it.
// Empty without a machine file: no state is kept.
std::string StatePathFor(const std::string& machineFile);

// The text of a state, and a state read from text ("where" names it in the reasons).
std::string FormatMachineState(const MachineState& state);
bool ParseMachineState(const std::string& where, const std::string& text, MachineState& state,
                       std::string& reason);

// Machine coordinates (mm) of counts on a homed machine; scale is counts per mm with the
// axis's direction as its sign.
double CountsToMachine(int32_t counts, int32_t zeroCounts, double scale);
int32_t MachineToCounts(double machine, int32_t zeroCounts, double scale);

}  // namespace vexo::tool
