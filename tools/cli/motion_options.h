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
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/machine_file.h"
#include "sim/vexosim.h"
#include "stream/run_settings.h"
#include "toolpath/gcode.h"
#include "toolpath/prepare.h"

// CLI11 itself is included only by the sources that declare options: it is slow to compile.
namespace CLI {
class App;
}  // namespace CLI

namespace vexo::tool {

// The options as given on the command line.
struct MotionOptions {
    std::string file;
    // Axes and their scales.
    std::string axes = "1,2,3";
    std::string scale;
    std::string start = "0,0,0";
    // Path rate and the servos' side of the generator.
    int32_t rate = 60;
    int32_t buffer = 32;
    int32_t bufferMin = 0;  // 0: as few as the stream needs
    int32_t group = 0x81;
    // Speeds, mm/s^2 and mm/min.
    double accel = 200.0;
    std::string axisAccel;        // X,Y,Z mm/s^2; empty or 0: --accel alone
    std::string axisSpeed;        // X,Y,Z mm/min; empty or 0: the point word alone
    std::string axisRapid;        // X,Y,Z mm/min of G0; empty or 0: --rapid alone
    double feed = 0.0;            // for moves before the file's first F
    double rapid = 0.0;           // G0; 0: the axes' rapid rates, else the fastest F
    double feedOverride = 100.0;  // percent
    // Corners.
    double tolerance = 0.01;        // mm: blends and chords, half each
    bool exactStop = false;
    // Machine outputs on I/O modules: "ADDR:BIT[,DIRBIT]", "ADDR:CHANNEL", "ADDR:BIT".
    std::string spindle;
    std::string spindlePwm;
    double spindleMax = 0.0;  // rpm at full PWM duty
    std::string coolant;
    std::string mist;
    double spinUp = 0.0;      // seconds the spindle takes to come up to speed
    bool spindleClamp = false;       // an S above --spindle-max runs at it, not refused
    bool keepOutputsAtStops = false; // M0 and M1 leave the spindle and coolant on
    // Pauses (M0, M1, tool changes).
    bool continueAtPauses = false;
    bool optionalStop = false;
    bool toolChanger = false;  // the machine changes tools itself: M6 needs no one
    // Starting part-way: the first line to run (0: the first) and the Z height to approach
    // it at (empty: the highest the file went before it).
    int32_t fromLine = 0;
    // The tool table (LinuxCNC's format); empty: none.
    std::string tools;
    std::string at;         // where the axes stand, X,Y,Z in the file's mm; empty: --start
    std::string clearance;
    double plungeFeed = 0.0;  // mm/min of the approach's way down; 0: the file's plunge feed
    // The simulated network.
    std::string modules = "servo:75,servo:75,servo:75";
    double simSpeed = 1.0;
    // The machine file (--machine) and what it says beyond the options above.
    std::string machine;
    MachineSetup setup;
};

// What a job does to the axes before the first point when a machine file describes them.
struct BringUp {
    bool enable = false;  // switch the axes' amplifiers on, holding where they stand
    std::array<std::optional<ServoGainSet>, 3> gains;  // X, Y, Z: set first when given
};

// Everything a run needs from its options.
struct MotionConfig {
    std::string file;
    GcodeOptions gcode;
    std::string toolsFile;  // where the tool table was read, written back after a run
    PrepareConfig prepare;
    RunConfig run;
    MachineOutputs outputs;
    PausePolicy pauses;
    std::vector<vexosim::ModuleSpec> modules;  // the simulated network
    double simSpeed = 1.0;
    BringUp bringUp;
    bool watchLimits = false;  // stop at the limit switches (a machine file's travel or homing)
};

// One motion option: its name, where its value lives in MotionOptions, the help, and for a
// number its unit and bounds. The table of them feeds both the parser (options, checks,
// help) and MakeMotionConfig (the same bounds for callers that fill MotionOptions
// themselves). Defaults are those of MotionOptions; a string's is shown when not empty.
struct MotionOptionSpec {
    using Field = std::variant<std::string MotionOptions::*, bool MotionOptions::*,
                               int32_t MotionOptions::*, double MotionOptions::*>;
    const char* name;  // "--accel"; "FILE" for the positional argument
    Field field;
    const char* help;  // what the option is; a number's bounds and default are added
    const char* unit = "";      // numbers: the unit of the bounds, "" for none
    double lo = 0.0, hi = 0.0;  // numbers: the values accepted
    std::span<const int> only{};  // numbers: when not empty, the only values accepted
    // Numbers: when not null, 0 (the default) stands for the option not given, and this
    // says what applies then ("" for nothing to say).
    const char* unset = nullptr;
    bool hex = false;       // a number shown in hexadecimal
    bool required = false;  // the option (or the machine file) must give it
};

// Every motion option, in the order the help lists them.
std::span<const MotionOptionSpec> MotionOptionTable();

// Adds the options to a subcommand, with --machine FILE; when withFile, FILE (the tool path)
// is its required positional argument. A machine file gives the options the command line
// leaves out; one that cannot be read or that a run would refuse stops the parse with
// CLI::FileError, its reason naming the file's line.
void AddMotionOptions(CLI::App& cmd, MotionOptions& options, bool withFile = true);

// Turns the options into settings; false with a one-line reason that names the option.
bool MakeMotionConfig(const MotionOptions& options, MotionConfig& config, std::string& reason);

}  // namespace vexo::tool
