// The options that shape a run's motion, and the settings they become.
#include "cli/motion_options.h"

#include <cmath>
#include <cstdlib>

#include "cli/connection.h"
#include "toolpath/fixed_text.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

constexpr const char* kAxisNames = "XYZ";
// Individual module addresses a start-up hands out.
constexpr int kMaxModuleAddress = 32;
// Output bits an I/O module can have (version 1: 0 to 11); the module's own limit is checked
// when the network is up.
constexpr int kMaxOutputBit = 11;

// Reads a whole number from text, all of it; false otherwise.
bool ParseInt(const std::string& text, long lo, long hi, long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() + text.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

// "ADDR:N" with an optional ",M" when second is given; false with a reason.
bool ParseAddressed(const std::string& name, const std::string& text, int maxN, int minN,
                    OutputBit& out, std::optional<OutputBit>* second, std::string& reason) {
    const auto colon = text.find(':');
    const std::string what = second ? "ADDR:BIT[,DIRBIT]" : minN == 1 ? "ADDR:CHANNEL" : "ADDR:BIT";
    reason = name + ": give " + what + " (address 1 to " + std::to_string(kMaxModuleAddress) +
             ", " + (minN == 1 ? "channel 1 or 2" : "bit 0 to " + std::to_string(maxN)) + ")";
    if (colon == std::string::npos) return false;
    long addr = 0, n = 0;
    if (!ParseInt(text.substr(0, colon), 1, kMaxModuleAddress, addr)) return false;
    std::string rest = text.substr(colon + 1);
    std::string more;
    if (const auto comma = rest.find(','); comma != std::string::npos) {
        if (second == nullptr) return false;
        more = rest.substr(comma + 1);
        rest = rest.substr(0, comma);
    }
    if (!ParseInt(rest, minN, maxN, n)) return false;
    out = {static_cast<uint8_t>(addr), static_cast<int32_t>(n)};
    if (second != nullptr && !more.empty()) {
        long m = 0;
        if (!ParseInt(more, 0, maxN, m)) return false;
        *second = OutputBit{static_cast<uint8_t>(addr), static_cast<int32_t>(m)};
    }
    reason.clear();
    return true;
}

bool MakeAxes(const MotionOptions& o, RunConfig& c, std::string& reason) {
    std::vector<double> v;
    if (!ParseNumberList(o.axes, 3, v, reason)) {
        reason = "--axes: " + reason;
        return false;
    }
    c.axes = {0, 0, 0};
    for (size_t i = 0; i < v.size(); ++i) {
        if (!(v[i] >= 0 && v[i] <= kMaxModuleAddress) || v[i] != std::floor(v[i])) {
            reason = "--axes: addresses are 1 to 32, or 0 for no axis";
            return false;
        }
        c.axes[i] = static_cast<uint8_t>(v[i]);
    }
    if (c.axes[0] == 0 || (c.axes[2] != 0 && c.axes[1] == 0)) {
        reason = "--axes: an X axis is required, and a Z axis needs a Y axis";
        return false;
    }
    if ((c.axes[1] != 0 && c.axes[1] == c.axes[0]) ||
        (c.axes[2] != 0 && (c.axes[2] == c.axes[0] || c.axes[2] == c.axes[1]))) {
        reason = "--axes: each axis needs a module of its own";
        return false;
    }
    if (!ParseNumberList(o.scale, 3, v, reason)) {
        reason = "--scale: " + reason;
        return false;
    }
    for (size_t i = 0; i < 3; ++i) c.scales[i] = v.size() == 1 ? v[0] : i < v.size() ? v[i] : 0.0;
    for (size_t i = 0; i < 3; ++i) {
        if (c.axes[i] == 0) {
            c.scales[i] = 0.0;
            continue;
        }
        // A point's coordinate becomes counts in single precision: keep the scale where
        // that stays meaningful.
        if (!(std::fabs(c.scales[i]) >= 1e-3 && std::fabs(c.scales[i]) <= 1e6)) {
            reason = "--scale: the " + std::string(1, kAxisNames[i]) +
                     " axis needs a scale of 0.001 to 1000000 counts/mm (either sign)";
            return false;
        }
    }
    return true;
}

bool MakeOutputs(const MotionOptions& o, const RunConfig& run, MachineOutputs& out,
                 std::string& reason) {
    out = {};
    OutputBit b;
    if (!o.spindle.empty()) {
        if (!ParseAddressed("--spindle", o.spindle, kMaxOutputBit, 0, b, &out.spindleDir, reason))
            return false;
        out.spindle = b;
    }
    if (!o.spindlePwm.empty()) {
        if (!ParseAddressed("--spindle-pwm", o.spindlePwm, 2, 1, b, nullptr, reason)) return false;
        out.spindlePwm = b;
        if (!(o.spindleMax > 0.0 && std::isfinite(o.spindleMax))) {
            reason = "--spindle-pwm needs --spindle-max: the speed in rpm at full duty";
            return false;
        }
        out.spindleMaxRpm = o.spindleMax;
    } else if (o.spindleMax != 0.0) {
        reason = "--spindle-max is the speed at full duty of --spindle-pwm, which is not given";
        return false;
    }
    if (!o.coolant.empty()) {
        if (!ParseAddressed("--coolant", o.coolant, kMaxOutputBit, 0, b, nullptr, reason))
            return false;
        out.flood = b;
    }
    if (!o.mist.empty()) {
        if (!ParseAddressed("--mist", o.mist, kMaxOutputBit, 0, b, nullptr, reason)) return false;
        out.mist = b;
    }
    // Each output a bit of its own, on a module that is not an axis.
    struct Named {
        const char* name;
        const std::optional<OutputBit>* bit;
        bool pwm;
    };
    const Named all[] = {{"--spindle", &out.spindle, false},
                         {"--spindle's direction bit", &out.spindleDir, false},
                         {"--spindle-pwm", &out.spindlePwm, true},
                         {"--coolant", &out.flood, false},
                         {"--mist", &out.mist, false}};
    for (size_t i = 0; i < std::size(all); ++i) {
        if (!*all[i].bit) continue;
        const OutputBit& x = **all[i].bit;
        for (uint8_t axis : run.axes)
            if (axis != 0 && axis == x.addr) {
                reason = std::string(all[i].name) + ": module " + std::to_string(x.addr) +
                         " is an axis servo, not an I/O module";
                return false;
            }
        for (size_t j = 0; j < i; ++j) {
            if (!*all[j].bit || all[i].pwm != all[j].pwm) continue;
            const OutputBit& y = **all[j].bit;
            if (x.addr == y.addr && x.bit == y.bit) {
                reason = std::string(all[i].name) + " and " + all[j].name + " name the same output";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

void AddMotionOptions(CLI::App& cmd, MotionOptions& o) {
    cmd.add_option("FILE", o.file, "G-code file, or - for standard input")->required();
    cmd.add_option("--axes", o.axes,
                   "Addresses of the X,Y,Z servos; 0 or leaving one out means no such axis "
                   "(default 1,2,3)");
    cmd.add_option("--scale", o.scale,
                   "Encoder counts per millimetre: one value for every axis, or X,Y,Z")
        ->required();
    cmd.add_option("--start", o.start,
                   "Where the axes stand in the file's coordinates, X,Y,Z in mm (default 0,0,0)");
    cmd.add_option("--rate", o.rate, "Path points per second: 30, 60 or 120 (default 60)")
        ->check(CLI::IsMember({30, 60, 120}));
    cmd.add_option("--buffer", o.buffer,
                   "Path points kept ahead in the X servo, 1 to 87 (default 32)")
        ->check(CLI::Range(1, static_cast<int>(PathServoBuffer)));
    cmd.add_option("--group", o.group,
                   "Group address the axes run under, 0x80 to 0xFE (default 0x81)")
        ->check(CLI::Range(0x80, 0xFE));
    cmd.add_option("--accel", o.accel,
                   "Largest acceleration of the path, along and across it together, in "
                   "mm/s^2 (default 200)")
        ->check(CLI::Range(1e-3, 1e6));
    cmd.add_option("--axis-accel", o.axisAccel,
                   "Largest acceleration of each axis, X,Y,Z in mm/s^2 (0: --accel alone), "
                   "narrowing --accel by direction");
    cmd.add_option("--axis-speed", o.axisSpeed,
                   "Largest speed of each axis, X,Y,Z in mm/min (0: what a path point "
                   "carries)");
    cmd.add_option("--feed", o.feed,
                   "Feedrate in mm/min for moves before the file's first F word")
        ->check(CLI::Range(1e-3, 1e7));
    cmd.add_option("--rapid", o.rapid,
                   "Feedrate in mm/min for G0 moves (default: the fastest F in the file), "
                   "within what the axes can take")
        ->check(CLI::Range(1e-3, 1e7));
    cmd.add_option("--feed-override", o.feedOverride,
                   "Percentage of the file's feedrates to run at, 1 to 200 (default 100)")
        ->check(CLI::Range(1.0, 200.0));
    cmd.add_option("--tolerance", o.tolerance,
                   "Largest distance the path the drives draw may leave the programmed path, "
                   "mm: half for blended corners (G64 P in the file overrides), half for the "
                   "chords between path points (default 0.01)")
        ->check(CLI::Range(1e-6, 1e3));
    cmd.add_flag("--exact-stop", o.exactStop,
                 "Stop at every corner instead of blending it or passing it slowed");
    cmd.add_option("--spindle", o.spindle,
                   "I/O module output that runs the spindle, ADDR:BIT, with an optional "
                   "direction bit ADDR:BIT,DIRBIT (set for M4)");
    cmd.add_option("--spindle-pwm", o.spindlePwm,
                   "I/O module PWM output that sets the spindle speed, ADDR:CHANNEL (1 or 2)");
    cmd.add_option("--spindle-max", o.spindleMax,
                   "Spindle speed in rpm at full PWM duty (with --spindle-pwm)")
        ->check(CLI::Range(1e-3, 1e7));
    cmd.add_option("--coolant", o.coolant, "I/O module output for flood coolant (M8), ADDR:BIT");
    cmd.add_option("--mist", o.mist, "I/O module output for mist coolant (M7), ADDR:BIT");
    cmd.add_flag("--continue-at-pauses", o.continueAtPauses,
                 "At M0, M1 and tool changes stop the axes, say what is asked and go on "
                 "without waiting for Enter");
    cmd.add_flag("--optional-stop", o.optionalStop, "Pause at M1 (optional stops) too");
    cmd.add_option("--modules", o.modules,
                   "Modules of the simulated network (default servo:75,servo:75,servo:75)");
    cmd.add_option("--sim-speed", o.simSpeed,
                   "Run the simulated network this many times faster than real time, 1 to "
                   "100 (default 1)")
        ->check(CLI::Range(1.0, 100.0));
}

bool MakeMotionConfig(const MotionOptions& o, MotionConfig& c, std::string& reason) {
    c = {};
    c.file = o.file;
    RunConfig& run = c.run;
    if (!MakeAxes(o, run, reason)) return false;
    std::vector<double> v;
    if (!ParseNumberList(o.start, 3, v, reason) || v.size() != 3) {
        reason = "--start: give X,Y,Z in mm";
        return false;
    }
    c.gcode.start = {v[0], v[1], v[2]};
    c.gcode.defaultFeed = o.feed;

    // The options' checks bound every number; a caller that fills the struct itself gets
    // the same bounds here.
    const auto within = [](double x, double lo, double hi) { return x >= lo && x <= hi; };
    if (o.rate != 30 && o.rate != 60 && o.rate != 120) {
        reason = "--rate: 30, 60 or 120";
        return false;
    }
    if (o.buffer < 1 || o.buffer > PathServoBuffer) {
        reason = "--buffer: 1 to " + std::to_string(PathServoBuffer);
        return false;
    }
    if (o.group < 0x80 || o.group > 0xFE) {
        reason = "--group: 0x80 to 0xFE";
        return false;
    }
    if (!within(o.accel, 1e-3, 1e6)) {
        reason = "--accel: 0.001 to 1000000 mm/s^2";
        return false;
    }
    // Per-axis limits: empty for none, else X,Y,Z, each 0 (none) or within the bounds.
    const auto perAxis = [&](const std::string& text, const char* name, double hi,
                             double unit, std::array<double, 3>& out) {
        out = {};
        if (text.empty()) return true;
        std::vector<double> values;
        if (!ParseNumberList(text, 3, values, reason) || values.size() != 3) {
            reason = std::string(name) + ": give X,Y,Z";
            return false;
        }
        for (size_t i = 0; i < 3; ++i) {
            if (!(values[i] == 0.0 || within(values[i], 1e-3, hi))) {
                reason = std::string(name) + ": each 0 or 0.001 to " + FormatFixed(hi, 0);
                return false;
            }
            out[i] = values[i] / unit;
        }
        return true;
    };
    if (!perAxis(o.axisAccel, "--axis-accel", 1e6, 1.0, run.axisAccel) ||
        !perAxis(o.axisSpeed, "--axis-speed", 1e7, 60.0, run.axisSpeed))
        return false;
    if (!(o.feed == 0.0 || within(o.feed, 1e-3, 1e7)) ||
        !(o.rapid == 0.0 || within(o.rapid, 1e-3, 1e7))) {
        reason = "--feed and --rapid: 0.001 to 10000000 mm/min";
        return false;
    }
    if (!within(o.feedOverride, 1.0, 200.0)) {
        reason = "--feed-override: 1 to 200 percent";
        return false;
    }
    if (!within(o.tolerance, 1e-6, 1e3)) {
        reason = "--tolerance: more than 0 and at most 1000 mm";
        return false;
    }
    if (!within(o.simSpeed, 1.0, 100.0)) {
        reason = "--sim-speed: 1 to 100";
        return false;
    }
    run.rate = o.rate;
    run.buffer = o.buffer;
    run.group = static_cast<uint8_t>(o.group);
    run.accel = o.accel;
    run.feedOverride = o.feedOverride;

    PrepareConfig& p = c.prepare;
    p.tickRate = 1.0 / PathTickSeconds(run.rate);
    p.tolerance = o.tolerance;
    p.exactStop = o.exactStop;
    p.rapidFeed = o.rapid / 60.0;
    p.maxFeed = MaxPointFeed(run);
    p.feedOverride = o.feedOverride;
    p.defaultFeed = o.feed / 60.0;

    if (!MakeOutputs(o, run, c.outputs, reason)) return false;
    c.pauses.continueAtPauses = o.continueAtPauses;
    c.pauses.optionalStop = o.optionalStop;

    auto specs = vexosim::ParseModuleList(o.modules);
    if (!specs) {
        reason = "--modules: cannot read '" + o.modules + "'";
        return false;
    }
    c.modules = std::move(*specs);
    c.simSpeed = o.simSpeed;
    return true;
}

}  // namespace vexo::tool
