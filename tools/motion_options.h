// The options that shape a run's motion, shared by every subcommand that reads a tool path
// (run, demo, check): which modules are the axes and at what scale, how fast and how
// exactly the path runs, what the machine's outputs are and how pauses are taken. One
// struct holds them as typed, one function adds them to a subcommand, and one turns them
// into the settings of the reader, the preparation stage and the runner, or a reason why
// they cannot work.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "gcode.h"
#include "prepare.h"
#include "sim/vexosim.h"

namespace vexo::tool {

// The options as given on the command line.
struct MotionOptions {
    std::string file;
    // Axes and their scales.
    std::string axes = "1,2,3";
    std::string scale;
    std::string start = "0,0,0";
    // Path rate and the servos' side of the planner.
    int32_t rate = 60;
    int32_t buffer = 32;
    int32_t group = 0x81;
    // Speeds, mm/s^2 and mm/min.
    double accel = 200.0;
    double decel = 0.0;           // 0: the acceleration
    double feed = 0.0;            // for moves before the file's first F
    double rapid = 0.0;           // G0; 0: the fastest F of the file
    double feedOverride = 100.0;  // percent
    // Corners.
    double tangentTolerance = 3.0;  // degrees
    double tolerance = 0.01;        // mm
    bool exactStop = false;
    // Machine outputs on I/O modules: "ADDR:BIT[,DIRBIT]", "ADDR:CHANNEL", "ADDR:BIT".
    std::string spindle;
    std::string spindlePwm;
    double spindleMax = 0.0;  // rpm at full PWM duty
    std::string coolant;
    std::string mist;
    // Pauses (M0, M1, tool changes).
    bool continueAtPauses = false;
    bool optionalStop = false;
    // The simulated network.
    std::string modules = "servo:75,servo:75,servo:75";
    double simSpeed = 1.0;
};

// The axis servos and the planner's set-up.
struct RunConfig {
    std::array<uint8_t, 3> axes{1, 2, 3};  // X, Y, Z servo addresses; 0 = no such axis
    std::array<double, 3> scales{};        // encoder counts per millimetre
    int32_t rate = 60;                     // path points per second: 30, 60 or 120
    int32_t buffer = 32;                   // points kept ahead in the X servo
    uint8_t group = 0x81;                  // group address the axes run under
    double accel = 200.0;                  // mm/s^2
    double decel = 200.0;                  // mm/s^2
    double tolerance = 3.0;                // largest turn between segments, degrees
    double feedOverride = 100.0;           // percent of the file's feedrates
};

// One output bit of an I/O module.
struct OutputBit {
    uint8_t addr = 0;
    int32_t bit = 0;
};

// Where the machine's spindle and coolant are wired; an absent one means the file's words
// for it are reported and not acted on.
struct MachineOutputs {
    std::optional<OutputBit> spindle;     // on while the spindle turns
    std::optional<OutputBit> spindleDir;  // set for counter-clockwise (M4)
    std::optional<OutputBit> spindlePwm;  // addr and PWM channel (1 or 2): the speed as a duty
    double spindleMaxRpm = 0.0;           // speed at full duty
    std::optional<OutputBit> flood;
    std::optional<OutputBit> mist;

    bool Any() const { return spindle || spindlePwm || flood || mist; }
};

// How the program's pauses are taken.
struct PausePolicy {
    bool continueAtPauses = false;  // without a terminal: stop, say what is asked, go on
    bool optionalStop = false;      // M1 pauses
};

// Everything a run needs from its options.
struct MotionConfig {
    std::string file;
    GcodeOptions gcode;
    PrepareConfig prepare;
    RunConfig run;
    MachineOutputs outputs;
    PausePolicy pauses;
    std::vector<vexosim::ModuleSpec> modules;  // the simulated network
    double simSpeed = 1.0;
};

// Adds the options to a subcommand; FILE is its required positional argument.
void AddMotionOptions(CLI::App& cmd, MotionOptions& options);

// Turns the options into settings; false with a one-line reason that names the option.
bool MakeMotionConfig(const MotionOptions& options, MotionConfig& config, std::string& reason);

// Seconds between two path points at a path rate (30, 60 or 120 points per second).
double PathTickSeconds(int32_t rate);

// The largest step one path point carries on an axis at a rate, in counts.
int32_t PathPointStepLimit(int32_t rate);

// The fastest feed, mm/s, whose points every present axis can carry, with a count to
// spare for rounding; 0 when no axis is present.
double MaxPointFeed(const RunConfig& run);

}  // namespace vexo::tool
