// The options that shape a run's motion, and the settings they become.
#include "cli/motion_options.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <CLI/CLI.hpp>

#include "cli/connection.h"
#include "toolpath/fixed_text.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

// Indexed by axis number 0, 1 or 2 to get the letter used in messages.
constexpr const char* kAxisNames = "XYZ";
// Individual module addresses a start-up hands out.
constexpr int kMaxModuleAddress = 32;
// Output bits an I/O module can have (version 1: 0 to 11); the module's own limit is checked
// when the network is up.
constexpr int kMaxOutputBit = 11;

// Reads a whole number from text, all of it; false otherwise.
bool ParseInt(const std::string& text, long lo, long hi, long& out) {
    // Empty text is refused here, since strtol would read nothing and return 0.
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 10, so "0x10" stops at the 'x' and is refused. strtol still takes leading blanks and a
    // sign, and the range check then applies.
    const long v = std::strtol(text.c_str(), &end, 10);
    // The whole text must be used up, so "3a" fails because end stops at 'a'; the value must also
    // lie in lo to hi.
    if (end != text.c_str() + text.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

// "ADDR:N" with an optional ",M" when second is given; false with a reason.
bool ParseAddressed(const std::string& name, const std::string& text, int maxN, int minN,
                    OutputBit& out, std::optional<OutputBit>* second, std::string& reason) {
    const auto colon = text.find(':');
    // The label names the form wanted: a bit with a direction bit when second is given, a channel
    // when minN is 1 (PWM), otherwise a plain bit.
    const std::string what = second ? "ADDR:BIT[,DIRBIT]" : minN == 1 ? "ADDR:CHANNEL" : "ADDR:BIT";
    // The reason is set before any check so that each early false return carries it; it is cleared
    // only on success.
    reason = name + ": give " + what + " (address 1 to " + std::to_string(kMaxModuleAddress) +
             ", " + (minN == 1 ? "channel 1 or 2" : "bit 0 to " + std::to_string(maxN)) + ")";
    if (colon == std::string::npos) return false;
    long addr = 0, n = 0;
    if (!ParseInt(text.substr(0, colon), 1, kMaxModuleAddress, addr)) return false;
    std::string rest = text.substr(colon + 1);
    std::string more;
    if (const auto comma = rest.find(','); comma != std::string::npos) {
        // A comma is allowed only where a second bit is asked for, so "--coolant 5:3,4" is
        // refused.
        if (second == nullptr) return false;
        more = rest.substr(comma + 1);
        rest = rest.substr(0, comma);
    }
    // For example, "--spindle 5:3,4" gives address 5, bit 3 and direction bit 4.
    if (!ParseInt(rest, minN, maxN, n)) return false;
    // out is written before the direction bit is checked. A caller uses out only when this returns
    // true.
    out = {static_cast<uint8_t>(addr), static_cast<int32_t>(n)};
    if (second != nullptr && !more.empty()) {
        long m = 0;
        // The direction bit's lower bound is 0 whatever minN is.
        if (!ParseInt(more, 0, maxN, m)) return false;
        *second = OutputBit{static_cast<uint8_t>(addr), static_cast<int32_t>(m)};
    }
    reason.clear();
    return true;
}

bool MakeAxes(const MotionOptions& o, RunConfig& c, std::string& reason) {
    std::vector<double> v;
    // Up to three addresses. Any left out stay 0, meaning no axis, because c.axes is zeroed next.
    if (!ParseNumberList(o.axes, 3, v, reason)) {
        reason = "--axes: " + reason;
        return false;
    }
    c.axes = {0, 0, 0};
    for (size_t i = 0; i < v.size(); ++i) {
        // The negated test also refuses NaN, and the floor test refuses fractions such as 2.5.
        if (!(v[i] >= 0 && v[i] <= kMaxModuleAddress) || v[i] != std::floor(v[i])) {
            reason = "--axes: addresses are 1 to 32, or 0 for no axis";
            return false;
        }
        c.axes[i] = static_cast<uint8_t>(v[i]);
    }
    // X is required and Z needs Y, so "1,0,3" is refused; a Y without a Z is accepted.
    if (c.axes[0] == 0 || (c.axes[2] != 0 && c.axes[1] == 0)) {
        reason = "--axes: an X axis is required, and a Z axis needs a Y axis";
        return false;
    }
    // Only non-zero addresses are compared, since several axes may be 0.
    if ((c.axes[1] != 0 && c.axes[1] == c.axes[0]) ||
        (c.axes[2] != 0 && (c.axes[2] == c.axes[0] || c.axes[2] == c.axes[1]))) {
        reason = "--axes: each axis needs a module of its own";
        return false;
    }
    if (!ParseNumberList(o.scale, 3, v, reason)) {
        reason = "--scale: " + reason;
        return false;
    }
    // One value applies to every axis. With two values Z gets 0: "--scale 200,100" gives X 200 and
    // Y 100, and then fails below if a Z axis is set.
    for (size_t i = 0; i < 3; ++i) c.scales[i] = v.size() == 1 ? v[0] : i < v.size() ? v[i] : 0.0;
    for (size_t i = 0; i < 3; ++i) {
        if (c.axes[i] == 0) {
            // An axis with no module gets scale 0, whatever was given for it.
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
    // Starts from an empty set so that outputs not given stay unset.
    out = {};
    OutputBit b;
    if (!o.spindle.empty()) {
        // The spindle bit may carry a direction bit, stored in out.spindleDir; both bits are 0 to
        // 11.
        if (!ParseAddressed("--spindle", o.spindle, kMaxOutputBit, 0, b, &out.spindleDir, reason))
            return false;
        out.spindle = b;
    }
    if (!o.spindlePwm.empty()) {
        // minN 1 and maxN 2 limit the PWM output to channel 1 or 2.
        if (!ParseAddressed("--spindle-pwm", o.spindlePwm, 2, 1, b, nullptr, reason)) return false;
        out.spindlePwm = b;
        // The negated test refuses 0 (not given), negative values, NaN and infinity.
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
    const auto all = NamedOutputs(out);
    // Each output that is set is checked against the axis modules, then against every earlier
    // output only, so a clashing pair is reported once.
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
            // Only outputs of the same kind are compared. PWM channel 1 and output bit 1 on one
            // module do not clash, because their pwm flags differ.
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

// This one table drives the parser's options, their help lines and the bounds check in
// MakeMotionConfig, so a bound changed here changes all three.
std::span<const MotionOptionSpec> MotionOptionTable() {
    using M = MotionOptions;
    // Static, so that the span held in the --rate entry stays valid after the call.
    static constexpr int kRates[] = {30, 60, 120};
    static const MotionOptionSpec kTable[] = {
        {.name = "FILE", .field = &M::file, .help = "G-code file, or - for standard input",
         .required = true},
        {.name = "--axes", .field = &M::axes,
         .help = "Addresses of the X,Y,Z servos; 0 or leaving one out means no such axis"},
        {.name = "--scale", .field = &M::scale,
         .help = "Encoder counts per millimetre: one value for every axis, or X,Y,Z",
         .required = true},
        {.name = "--start", .field = &M::start,
         .help = "Where the axes stand in the file's coordinates, X,Y,Z in mm"},
        {.name = "--rate", .field = &M::rate, .help = "Path points per second", .only = kRates},
        {.name = "--buffer", .field = &M::buffer,
         .help = "Most path points kept ahead in each servo (fewer while the stream's calls "
                 "come promptly, so that a hold brakes at once)",
         .lo = 1, .hi = PathServoBuffer},
        {.name = "--buffer-min", .field = &M::bufferMin,
         .help = "Fewest path points kept ahead in each servo: deeper rides out a lost reply "
                 "(about 170 ms of points), and a feed hold runs on for every one of them",
         .lo = 2, .hi = PathServoBuffer, .unset = "as few as the stream needs"},
        {.name = "--group", .field = &M::group, .help = "Group address the axes run under",
         .lo = 0x80, .hi = 0xFE, .hex = true},
        {.name = "--accel", .field = &M::accel,
         .help = "Largest acceleration of the path, along and across it together",
         .unit = "mm/s^2", .lo = 1e-3, .hi = 1e6},
        {.name = "--axis-accel", .field = &M::axisAccel,
         .help = "Largest acceleration of each axis, X,Y,Z in mm/s^2 (0: --accel alone), "
                 "narrowing --accel by direction"},
        {.name = "--axis-speed", .field = &M::axisSpeed,
         .help = "Largest speed of each axis, X,Y,Z in mm/min (0: what a path point carries)"},
        {.name = "--axis-rapid", .field = &M::axisRapid,
         .help = "Rapid rate of each axis, X,Y,Z in mm/min (0: none): G0 moves run as fast as "
                 "the axes they move allow along their direction"},
        {.name = "--feed", .field = &M::feed,
         .help = "Feedrate for moves before the file's first F word", .unit = "mm/min",
         .lo = 1e-3, .hi = 1e7, .unset = ""},
        {.name = "--rapid", .field = &M::rapid,
         .help = "Feedrate for G0 moves, within what the axes can take", .unit = "mm/min",
         .lo = 1e-3, .hi = 1e7,
         .unset = "the rate --axis-rapid allows, else the fastest F in the file"},
        {.name = "--feed-override", .field = &M::feedOverride,
         .help = "Share of the file's feedrates to run at", .unit = "percent", .lo = 1,
         .hi = 200},
        {.name = "--tolerance", .field = &M::tolerance,
         .help = "Largest distance the path the drives draw may leave the programmed path: "
                 "half for blended corners (G64 P in the file overrides), half for the chords "
                 "between path points",
         .unit = "mm", .lo = 1e-6, .hi = 1e3},
        {.name = "--exact-stop", .field = &M::exactStop,
         .help = "Stop at every corner instead of blending it or passing it slowed"},
        {.name = "--spindle", .field = &M::spindle,
         .help = "I/O module output that runs the spindle, ADDR:BIT, with an optional "
                 "direction bit ADDR:BIT,DIRBIT (set for M4)"},
        {.name = "--spindle-pwm", .field = &M::spindlePwm,
         .help = "I/O module PWM output that sets the spindle speed, ADDR:CHANNEL (1 or 2)"},
        {.name = "--spindle-max", .field = &M::spindleMax,
         .help = "Spindle speed at full PWM duty (with --spindle-pwm)", .unit = "rpm",
         .lo = 1e-3, .hi = 1e7, .unset = ""},
        {.name = "--coolant", .field = &M::coolant,
         .help = "I/O module output for flood coolant (M8), ADDR:BIT"},
        {.name = "--mist", .field = &M::mist,
         .help = "I/O module output for mist coolant (M7), ADDR:BIT"},
        {.name = "--spin-up", .field = &M::spinUp,
         .help = "Time the spindle takes to come up to speed: the axes wait this long after "
                 "it is switched on",
         .unit = "s", .lo = 1e-3, .hi = 3600, .unset = "none"},
        {.name = "--spindle-clamp", .field = &M::spindleClamp,
         .help = "Run an S above --spindle-max at the top speed, with a line saying so, "
                 "instead of refusing the file"},
        {.name = "--keep-outputs-at-stops", .field = &M::keepOutputsAtStops,
         .help = "Leave the spindle and coolant on at M0 and M1 (a tool change always "
                 "switches them off)"},
        {.name = "--from-line", .field = &M::fromLine,
         .help = "Start at this line of the file: the lines before it set the state (units, "
                 "feed, spindle, coolant, offsets) without moving; the axes go up to "
                 "--clearance, across, and down to where the line starts",
         .lo = 1, .hi = 1e9, .unset = "the first line"},
        {.name = "--at", .field = &M::at,
         .help = "With --from-line: where the axes stand in the file's coordinates, X,Y,Z in "
                 "mm (default: --start)"},
        {.name = "--clearance", .field = &M::clearance,
         .help = "Z height in the file's coordinates that --from-line crosses at, in mm "
                 "(default: the highest the file went before the line)"},
        {.name = "--plunge-feed", .field = &M::plungeFeed,
         .help = "Feed --from-line comes down at to where the line starts",
         .unit = "mm/min", .lo = 1e-3, .hi = 1e7,
         .unset = "the feed of the file's last move down in Z before the line"},
        {.name = "--tools", .field = &M::tools,
         .help = "The tool table: T1 P1 D6 Z+12.345 a tool a line, lengths in mm. G43 applies "
                 "its lengths, a tool not in it is refused, and G10 L1/L10/L11 write it back "
                 "after a run"},
        {.name = "--continue-at-pauses", .field = &M::continueAtPauses,
         .help = "At M0 and M1 stop the axes, say what is asked and go on without waiting "
                 "for Enter; a tool change still waits for Enter"},
        {.name = "--tool-changer", .field = &M::toolChanger,
         .help = "The machine changes tools itself: a tool change goes on without anyone at "
                 "a terminal (the spindle and coolant still go off, and the program switches "
                 "them on again)"},
        {.name = "--optional-stop", .field = &M::optionalStop,
         .help = "Pause at M1 (optional stops) too"},
        {.name = "--modules", .field = &M::modules,
         .help = "Modules of the simulated network"},
        {.name = "--sim-speed", .field = &M::simSpeed,
         .help = "Run the simulated network this many times faster than real time", .lo = 1,
         .hi = 100},
    };
    // The array is static, so the span returned stays valid for the whole program.
    return kTable;
}

namespace {

double NumberOf(const MotionOptions& o, const MotionOptionSpec& entry) {
    // Integer and double fields are both read as double; any other field kind gives 0.
    if (const auto* i = std::get_if<int32_t MotionOptions::*>(&entry.field)) return o.**i;
    if (const auto* d = std::get_if<double MotionOptions::*>(&entry.field)) return o.**d;
    return 0.0;
}

bool IsNumber(const MotionOptionSpec& entry) {
    return std::holds_alternative<int32_t MotionOptions::*>(entry.field) ||
           std::holds_alternative<double MotionOptions::*>(entry.field);
}

// "0.001", "1000000", "0x81".
std::string NumberText(double v, bool hex) {
    if (hex) {
        char buf[16];
        // Written as two upper-case hex digits behind "0x"; the --group bounds show as "0x80" and
        // "0xFE".
        std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(v));
        return buf;
    }
    // Trailing zeros are removed, then a point left at the end. For example, "0.001000" becomes
    // "0.001" and "1000000.000000" becomes "1000000".
    std::string text = FormatFixed(v, 6);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
}

// "1 to 87", "0.001 to 1000000 mm/s^2", "30, 60 or 120".
std::string BoundsText(const MotionOptionSpec& entry) {
    std::string text;
    if (!entry.only.empty()) {
        // Joins with ", " and puts " or " before the last value, so {30, 60, 120} gives "30, 60 or
        // 120".
        for (size_t i = 0; i < entry.only.size(); ++i)
            text += (i == 0 ? "" : i + 1 == entry.only.size() ? " or " : ", ") +
                    std::to_string(entry.only[i]);
        return text;
    }
    text = NumberText(entry.lo, entry.hex) + " to " + NumberText(entry.hi, entry.hex);
    // The unit is added only when it is not an empty string.
    return *entry.unit ? text + " " + entry.unit : text;
}

bool WithinBounds(const MotionOptionSpec& entry, double v) {
    // An option with unset text takes 0 as not given and skips its bounds.
    if (entry.unset != nullptr && v == 0.0) return true;
    // With an only-list the value must equal one member exactly; otherwise it must lie within lo
    // to hi, both included.
    if (entry.only.empty()) return v >= entry.lo && v <= entry.hi;
    return std::find(entry.only.begin(), entry.only.end(), v) != entry.only.end();
}

// The help line: what the option is, its bounds and its default.
std::string HelpText(const MotionOptionSpec& entry) {
    // Defaults come from a default-built MotionOptions, so the help always shows the struct's own
    // initial values.
    static const MotionOptions kDefaults{};
    std::string text = entry.help;
    // The parser requires FILE itself. The other required options may come from the machine file,
    // so the help says so.
    if (entry.required && std::string(entry.name) != "FILE")
        text += " (required, here or in the machine file)";
    if (const auto* s = std::get_if<std::string MotionOptions::*>(&entry.field)) {
        // A string option shows a default only when its initial value is not empty.
        if (!(kDefaults.**s).empty()) text += " (default " + kDefaults.**s + ")";
        return text;
    }
    if (!IsNumber(entry)) return text;
    text += (entry.only.empty() ? ", " : ": ") + BoundsText(entry);
    // With no unset text the numeric default is shown. Empty unset text shows no default, and
    // other unset text is shown as it stands.
    if (entry.unset == nullptr)
        text += " (default " + NumberText(NumberOf(kDefaults, entry), entry.hex) + ")";
    else if (*entry.unset)
        text += std::string(" (default: ") + entry.unset + ")";
    return text;
}

// The parser's check of a number: the table's bounds.
CLI::Validator NumberCheck(const MotionOptionSpec& entry) {
    // An only-list becomes a membership check, integer fields get an integer range, and double
    // fields a real-valued one.
    if (!entry.only.empty()) return CLI::IsMember(std::vector<int>(entry.only.begin(), entry.only.end()));
    if (std::holds_alternative<int32_t MotionOptions::*>(entry.field))
        return CLI::Range(static_cast<int>(entry.lo), static_cast<int>(entry.hi));
    return CLI::Range(entry.lo, entry.hi);
}

// Reads the machine file and sets the options the command line left out.
void UseMachineFile(const CLI::App& cmd, const std::string& path, MotionOptions& o) {
    MachineFile file;
    std::string reason;
    // An option counts as given only when it appeared on the command line, so those options are
    // not taken from the file.
    const auto given = [&cmd](const char* name) {
        const CLI::Option* option = cmd.get_option_no_throw(name);
        return option != nullptr && option->count() > 0;
    };
    // Either failure becomes CLI::FileError. main prints its reason as one line and exits with the
    // usage code.
    if (!ReadMachineFile(path, file, reason) || !ApplyMachineFile(file, given, o, reason))
        throw CLI::FileError(reason, CLI::ExitCodes::FileError);
}

}  // namespace

void AddMotionOptions(CLI::App& cmd, MotionOptions& o, bool withFile) {
    // The callback reads the machine file while the command line is parsed and fills in only the
    // options the command line did not give.
    cmd.add_option_function<std::string>(
        "--machine", [&cmd, &o](const std::string& path) { UseMachineFile(cmd, path, o); },
        "Machine file: the network, the axes (address, counts per mm, speeds, travel, servo "
        "gains, homing), path settings, outputs and defaults for these options, which the "
        "options given here override; with it a job sets the servo gains and switches the "
        "amplifiers on before the first point");
    for (const MotionOptionSpec& entry : MotionOptionTable()) {
        // Without a file argument the positional FILE is left out.
        if (!withFile && std::string(entry.name) == "FILE") continue;
        const std::string help = HelpText(entry);
        if (const auto* b = std::get_if<bool MotionOptions::*>(&entry.field)) {
            // A bool field becomes a flag with no value.
            cmd.add_flag(entry.name, o.**b, help);
            continue;
        }
        CLI::Option* option = std::visit(
            [&](auto field) { return cmd.add_option(entry.name, o.*field, help); }, entry.field);
        // Only numbers get a check from the table; strings are checked later in MakeMotionConfig.
        if (IsNumber(entry)) option->check(NumberCheck(entry));
        // The machine file may give the others: MakeMotionConfig asks for them.
        if (entry.required && std::string(entry.name) == "FILE") option->required();
    }
}

bool MakeMotionConfig(const MotionOptions& o, MotionConfig& c, std::string& reason) {
    // Starts from a default-built config, so nothing from an earlier call carries over.
    c = {};
    c.file = o.file;
    RunConfig& run = c.run;
    for (const MotionOptionSpec& entry : MotionOptionTable()) {
        const auto* text = std::get_if<std::string MotionOptions::*>(&entry.field);
        // Required strings other than FILE are checked here, since the parser marks only FILE as
        // required.
        if (entry.required && text != nullptr && (o.**text).empty() &&
            std::string(entry.name) != "FILE") {
            reason = std::string(entry.name) + " is required";
            return false;
        }
    }
    if (!MakeAxes(o, run, reason)) return false;
    std::vector<double> v;
    // --start must give exactly three values.
    if (!ParseNumberList(o.start, 3, v, reason) || v.size() != 3) {
        reason = "--start: give X,Y,Z in mm";
        return false;
    }
    c.gcode.start = {v[0], v[1], v[2]};
    c.gcode.defaultFeed = o.feed;
    c.gcode.fromLine = o.fromLine;
    if (!o.tools.empty()) {
        ToolTable table;
        if (!LoadToolTable(o.tools, table, reason)) {
            reason = "--tools: " + reason;
            return false;
        }
        c.gcode.tools = std::move(table);
        c.toolsFile = o.tools;
    }
    if (!o.at.empty()) {
        if (!ParseNumberList(o.at, 3, v, reason) || v.size() != 3) {
            reason = "--at: give X,Y,Z in mm";
            return false;
        }
        // --at, --clearance and --plunge-feed are each refused unless --from-line is given.
        if (o.fromLine == 0) {
            reason = "--at goes with --from-line";
            return false;
        }
        c.gcode.axesAt = Point3{v[0], v[1], v[2]};
    }
    if (!o.clearance.empty()) {
        if (!ParseNumberList(o.clearance, 1, v, reason) || v.size() != 1 ||
            !(std::fabs(v[0]) <= 1e6)) {
            reason = "--clearance: give a Z height in mm";
            return false;
        }
        if (o.fromLine == 0) {
            reason = "--clearance goes with --from-line";
            return false;
        }
        c.gcode.clearance = v[0];
    }
    if (o.plungeFeed != 0.0) {
        if (o.fromLine == 0) {
            reason = "--plunge-feed goes with --from-line";
            return false;
        }
        // Feeds are given in mm/min and stored per second, so 300 becomes 5.
        c.gcode.plungeFeed = o.plungeFeed / 60.0;
    }

    // The parser checks every number against the table; a caller that fills the struct
    // itself meets the same bounds here.
    for (const MotionOptionSpec& entry : MotionOptionTable()) {
        // A value set without the parser, such as one from the machine file, meets the same bounds
        // here.
        if (IsNumber(entry) && !WithinBounds(entry, NumberOf(o, entry))) {
            reason = std::string(entry.name) + ": " + BoundsText(entry);
            return false;
        }
    }
    const auto within = [](double x, double lo, double hi) { return x >= lo && x <= hi; };
    // Per-axis limits: empty for none, else X,Y,Z, each 0 (none) or within the bounds.
    const auto perAxis = [&](const std::string& text, const char* name, double hi,
                             double unit, std::array<double, 3>& out) {
        // Zeroed first, so an option not given means no limit on any axis.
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
            // Speeds are divided by 60 (mm/min to mm/s), so 6000 becomes 100; accelerations use 1
            // and stay as given.
            out[i] = values[i] / unit;
        }
        return true;
    };
    std::array<double, 3> axisRapid{};
    if (!perAxis(o.axisAccel, "--axis-accel", 1e6, 1.0, run.axisAccel) ||
        !perAxis(o.axisSpeed, "--axis-speed", 1e7, 60.0, run.axisSpeed) ||
        !perAxis(o.axisRapid, "--axis-rapid", 1e7, 60.0, axisRapid))
        return false;
    run.rate = o.rate;
    run.buffer = o.buffer;
    run.bufferMin = o.bufferMin;
    run.group = static_cast<uint8_t>(o.group);
    run.accel = o.accel;
    run.feedOverride = o.feedOverride;

    PrepareConfig& p = c.prepare;
    // The tick rate is the reciprocal of the time between path points at the chosen rate.
    p.tickRate = 1.0 / PathTickSeconds(run.rate);
    p.tolerance = o.tolerance;
    p.exactStop = o.exactStop;
    // An unset --rapid of 0 stays 0 here.
    p.rapidFeed = o.rapid / 60.0;
    // An axis with no module gets no rapid rate, even if one was given for it.
    for (size_t i = 0; i < 3; ++i) p.axisRapid[i] = run.axes[i] != 0 ? axisRapid[i] : 0.0;
    // MaxPointFeed takes the run settings, so the run fields are filled above before this call.
    p.maxFeed = MaxPointFeed(run);
    p.feedOverride = o.feedOverride;
    p.defaultFeed = o.feed / 60.0;

    // Outputs come after the axes, since MakeOutputs refuses an output on an axis module.
    if (!MakeOutputs(o, run, c.outputs, reason)) return false;
    c.outputs.spinUp = o.spinUp;
    c.outputs.spindleClamp = o.spindleClamp;
    c.outputs.keepOnAtStops = o.keepOutputsAtStops;
    c.pauses.continueAtPauses = o.continueAtPauses;
    c.pauses.optionalStop = o.optionalStop;
    c.pauses.toolChanger = o.toolChanger;

    // An empty result means the module list could not be read.
    auto specs = vexosim::ParseModuleList(o.modules);
    if (!specs) {
        reason = "--modules: cannot read '" + o.modules + "'";
        return false;
    }
    c.modules = std::move(*specs);
    c.simSpeed = o.simSpeed;
    // Bring-up, which sets the gains and switches the amplifiers on, happens only with a machine
    // file.
    c.bringUp.enable = !o.machine.empty();
    // A machine whose travel or homing is known has limit switches the run watches.
    for (size_t i = 0; i < 3; ++i)
        if (run.axes[i] != 0 && (o.setup.axes[i].travel || o.setup.axes[i].homing))
            c.watchLimits = true;
    // Gains from the machine setup are copied only for axes that have a module.
    for (size_t i = 0; i < 3; ++i)
        if (run.axes[i] != 0) c.bringUp.gains[i] = o.setup.axes[i].gains;
    return true;
}

}  // namespace vexo::tool
