// The settings of a run on the network: which servos are the axes and at what scale, the
// planner's set-up, where the machine's outputs are wired and how pauses are taken; and
// what the path rate means for a point's time and step.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vexo::tool {

// The axis servos and the generator's set-up.
struct RunConfig {
    std::array<uint8_t, 3> axes{1, 2, 3};  // X, Y, Z servo addresses; 0 = no such axis
    std::array<double, 3> scales{};        // encoder counts per millimetre
    int32_t rate = 60;                     // path points per second: 30, 60 or 120
    int32_t buffer = 32;                   // most points kept ahead in each servo
    int32_t bufferMin = 0;                 // fewest points kept ahead; 0: as the stream needs
    uint8_t group = 0x81;                  // group address the axes run under
    double accel = 200.0;                  // mm/s^2: the path's acceleration vector
    std::array<double, 3> axisAccel{};     // mm/s^2 of each axis; 0: --accel alone
    std::array<double, 3> axisSpeed{};     // mm/s of each axis; 0: the point word alone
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
    // Seconds the spindle takes to come up to speed: the axes wait this long after it is
    // switched on (by the file, or again when a held job goes on).
    double spinUp = 0.0;
    // An S above spindleMaxRpm (with a PWM output) runs at the top speed instead of refusing
    // the file.
    bool spindleClamp = false;
    // M0 and M1 leave the spindle and coolant on (a tool change always switches them off).
    bool keepOnAtStops = false;
    std::optional<OutputBit> flood;
    std::optional<OutputBit> mist;

    bool Any() const { return spindle || spindlePwm || flood || mist; }
};

// Each output of MachineOutputs with the option that names it, for the checks that walk
// them all.
struct NamedOutput {
    const char* name;                     // "--spindle", "--spindle's direction bit", ...
    const std::optional<OutputBit>* bit;  // into the MachineOutputs given
    bool pwm;                             // a PWM channel rather than an output bit
};
std::array<NamedOutput, 5> NamedOutputs(const MachineOutputs& outputs);

// The PWM duty, 0 to 255, that runs the spindle at rpm: the share of the speed at full
// duty; 0 when the spindle is off or has no PWM output.
int SpindleDuty(const MachineOutputs& outputs, bool on, double rpm);

// How the program's pauses are taken.
struct PausePolicy {
    bool continueAtPauses = false;  // without a terminal: stop, say what is asked, go on
    bool optionalStop = false;      // M1 pauses
    // The machine changes tools itself: a tool change goes on without a person. Without it
    // a tool change always waits for Enter, and a run without a terminal is refused.
    bool toolChanger = false;
};

// "X axis (address 1)": an axis (0 X, 1 Y, 2 Z) and its servo, as messages name them.
std::string AxisLabel(int axis, uint8_t addr);

// Seconds between two path points at a path rate (30, 60 or 120 points per second).
double PathTickSeconds(int32_t rate);

// The largest step one path point carries on an axis at a rate, in counts.
int32_t PathPointStepLimit(int32_t rate);

// The fastest feed, mm/s, whose points every present axis can carry, with a count to
// spare for rounding; 0 when no axis is present.
double MaxPointFeed(const RunConfig& run);

// The speed limit of each axis, mm/s, handed to the generator: the user's, within what one
// point word carries (the generator's own bound on it, so that a plan made without the
// axes' scales, as check makes it, is the run's); 0 for an absent axis without a limit.
std::array<double, 3> AxisSpeedLimits(const RunConfig& run);

}  // namespace vexo::tool
