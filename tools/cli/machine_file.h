// A machine file: one place for what a machine is, so that a job needs no list of options.
// It gives the network (port, rate, the simulated modules), each axis (its servo's address,
// counts per mm, direction, speed, rapid rate, acceleration, travel, servo gains, homing),
// the path settings, the outputs and defaults for the run options:
//
//   [network]       port, baud, modules, sim_speed
//   [path]          rate, buffer, group, accel, tolerance, exact_stop
//   [run]           feed, rapid, feed_override, start, continue_at_pauses, optional_stop
//   [outputs]       spindle, spindle_pwm, spindle_max, coolant, mist
//   [homing]        order
//   [axis.x]        address, counts_per_mm, direction, max_speed, rapid, accel, travel
//   [axis.x.servo]  kp, kd, ki, integration_limit, output_limit, current_limit,
//                   error_limit, servo_rate, deadband
//   [axis.x.homing] input, direction, search_speed (or speed), latch_speed, backoff,
//                   position
//   (and the same for y and z)
//
// Most keys give a default for a motion option, which the option on the command line
// overrides; the rest (gains, travel, homing) have no option. Unknown sections and keys,
// and values of the wrong kind or out of bounds, are refused with the file's line.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexo::tool {

struct MotionOptions;

// The nine values of a servo drive's gain command, by what each does.
struct ServoGainSet {
    int32_t kp = 0, kd = 0, ki = 0;
    int32_t integrationLimit = 0;
    int32_t outputLimit = 0, currentLimit = 0;
    int32_t errorLimit = 0;  // counts of position error at which the drive gives up
    int32_t servoRate = 1;   // servo loop every this many base ticks
    int32_t deadband = 0;
};

// How an axis finds its home; what the file gives, for the homing command.
struct AxisHoming {
    std::string input;      // "limit1", "limit2" or "index"; empty: not given
    int32_t direction = 0;  // -1 or 1 (toward the switch); 0: not given
    double speed = 0.0;       // mm/min of the search (search_speed, or speed); 0: not given
    double latchSpeed = 0.0;  // mm/min of the slow pass; 0: not given (a tenth of speed)
    double backoff = 0.0;   // mm off the switch after it is found
    double position = 0.0;  // mm: the machine coordinate of the home
};

// What a machine file says of one axis beyond the motion options.
struct AxisSetup {
    std::optional<ServoGainSet> gains;              // set at the start of every job
    std::optional<std::array<double, 2>> travel;    // machine coordinates, lowest and highest
    std::optional<AxisHoming> homing;
};

// What a machine file says beyond the motion options, and where it said everything.
struct MachineSetup {
    std::string path;  // the file; empty when no machine file is given
    std::string port;  // empty: not given
    int32_t baud = 0;  // 0: not given
    std::array<AxisSetup, 3> axes;
    std::string homingOrder;  // axis letters, first homed first; empty: not given
    // Line of each key the file gives, by its full name ("axis.x.servo.kp", "path.rate").
    std::map<std::string, int> lines;
};

// The file read and checked on its own: its setup, and the value it gives each motion
// option it sets (as the option's text, "1,2,3" for the per-axis lists).
struct MachineFile {
    MachineSetup setup;
    struct OptionValue {
        std::string option;  // "--rate"
        std::string key;     // "path.rate"; for a per-axis list the first key of it
        std::string text;    // strings and lists
        double number = 0.0;
        bool flag = false;
        int line = 0;
    };
    std::vector<OptionValue> options;
};

// Reads and checks the file; false with "FILE:LINE: reason" (or "FILE: reason").
bool ReadMachineFile(const std::string& path, MachineFile& out, std::string& reason);
// The same for text already read, named `path` in the reasons.
bool ParseMachineFile(const std::string& path, const std::string& text, MachineFile& out,
                      std::string& reason);

// Sets each motion option the file gives and the command line does not (`given` says which
// options it gave), and the file's setup. Then checks what the file set as a run would:
// false with "FILE:LINE: [section] key: reason" for a value the run refuses.
bool ApplyMachineFile(const MachineFile& file, const std::function<bool(const char*)>& given,
                      MotionOptions& options, std::string& reason);

// The settings in force as a machine file: every section and key with its value and, in a
// comment, where it came from: the file and its line, the command line (with the option)
// or the default (`given` says which options the command line gave, --port and --baud
// among them). port and baud are those in force.
std::string FormatSettings(const MotionOptions& options,
                           const std::function<bool(const char*)>& given, const std::string& port,
                           int32_t baud);

}  // namespace vexo::tool
