// The settings in force, printed as a machine file with where each came from. See
// FormatSettings in machine_file.h.
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "cli/connection.h"
#include "cli/machine_file.h"
#include "cli/machine_keys.h"
#include "cli/motion_options.h"

namespace vexo::tool {

namespace {

// Axis letters for the "axis.x", "axis.y" and "axis.z" section names, indexed as the X,Y,Z list
// options and o.setup.axes are, so element i of each names the same axis.
constexpr const char* kSettingAxisKeys[] = {"x", "y", "z"};
// Column of the comment that says where a setting came from.
constexpr size_t kSourceColumn = 34;

// Escapes a quote or backslash with a backslash and writes newline and tab as \n and \t, the
// escapes the machine text reader turns back into those characters; a"b becomes "a\"b".
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\t') {
            out += "\\t";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Element i of an X,Y,Z list option; one value stands for every axis; 0 when not given.
double ListItem(const std::string& text, size_t i) {
    // An empty text, or one ParseNumberList refuses, gives 0 for every i rather than an error, so
    // a bad list prints as zeros.
    std::vector<double> v;
    std::string reason;
    if (text.empty() || !ParseNumberList(text, 3, v, reason)) return 0.0;
    // "5" gives 5 for i = 0, 1 and 2; "1,2,3" gives 3 for i = 2; "1,2" gives 0 for i = 2.
    return v.size() == 1 ? v[0] : i < v.size() ? v[i] : 0.0;
}

// Linear search of MotionOptionTable by name; nullptr when no entry has it, which OptionValueText
// turns into an empty value, printed as "not given".
const MotionOptionSpec* OptionEntry(const char* name) {
    for (const MotionOptionSpec& e : MotionOptionTable())
        if (std::string(e.name) == name) return &e;
    return nullptr;
}

// The value of an option key as the file writes it.
std::string OptionValueText(const MotionOptions& o, const MachineKeySpec& k) {
    const MotionOptionSpec* entry = OptionEntry(k.option);
    if (entry == nullptr) return "";
    // entry->field holds a pointer to a member of MotionOptions, and the visit picks the branch by
    // that member's type at compile time.
    return std::visit(
        [&](auto field) -> std::string {
            const auto& v = o.*field;
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                // A string option is written quoted unless its key is a Triple, in which case it
                // is printed as three numbers through ListItem, so "5" prints as [5, 5, 5].
                if (k.kind != MachineKeyKind::Triple) return Quoted(v);
                std::string text = "[";
                for (size_t i = 0; i < 3; ++i)
                    text += (i ? ", " : "") + MachineNumberText(ListItem(v, i));
                return text + "]";
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "true" : "false";
            } else {
                // Numeric options flagged hex print as two or more uppercase hex digits, so 10
                // prints as 0x0A.
                if (entry->hex) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "0x%02X", static_cast<unsigned>(v));
                    return buf;
                }
                return MachineNumberText(static_cast<double>(v));
            }
        },
        entry->field);
}

// The value of one axis's key, from the options in force and the file's setup; empty when
// it has none.
std::string AxisValueText(const MotionOptions& o, const MachineKeySpec& k, size_t i) {
    const std::string key = k.key;
    const AxisSetup& a = o.setup.axes[i];
    // The address, scale and speed keys come from the X,Y,Z list options in force, not from the
    // file's setup, so a command-line list shows here too.
    if (key == "address") return MachineNumberText(ListItem(o.axes, i));
    // Scale carries the direction as its sign, so it is split in two: a scale of -400 prints
    // counts_per_mm = 400 and direction = -1.
    if (key == "counts_per_mm") return MachineNumberText(std::fabs(ListItem(o.scale, i)));
    if (key == "direction") return ListItem(o.scale, i) < 0 ? "-1" : "1";
    // 0 stands for none: not a value the file takes.
    const auto unlessZero = [](double v) { return v == 0.0 ? "" : MachineNumberText(v); };
    if (key == "max_speed") return unlessZero(ListItem(o.axisSpeed, i));
    if (key == "rapid") return unlessZero(ListItem(o.axisRapid, i));
    if (key == "accel") return unlessZero(ListItem(o.axisAccel, i));
    // Travel is a pair from the setup, printed as [low, high]; no travel gives an empty value.
    if (key == "travel")
        return a.travel ? "[" + MachineNumberText((*a.travel)[0]) + ", " +
                              MachineNumberText((*a.travel)[1]) + "]"
                        : "";
    // Any other axis key has no value here and prints as "not given".
    return "";
}

std::string ServoValueText(const ServoGainSet& g, const std::string& key) {
    // Each gain key paired with its whole value; a key not in this table gives an empty value.
    const std::pair<const char*, int32_t> values[] = {
        {"kp", g.kp}, {"kd", g.kd}, {"ki", g.ki}, {"integration_limit", g.integrationLimit},
        {"output_limit", g.outputLimit}, {"current_limit", g.currentLimit},
        {"error_limit", g.errorLimit}, {"servo_rate", g.servoRate}, {"deadband", g.deadband}};
    for (const auto& [name, v] : values)
        if (key == name) return std::to_string(v);
    return "";
}

std::string HomingValueText(const AxisHoming& h, const std::string& key,
                            const MachineSetup& setup, const std::string& full) {
    // Homing keys are keyed by their full name ("axis.x.homing.speed"); a key the file left out
    // prints as not given even though AxisHoming holds a value for it.
    if (setup.lines.count(full) == 0) return "";  // only what the file gives
    if (key == "input") return Quoted(h.input);
    if (key == "direction") return std::to_string(h.direction);
    // Both key names read the same field, so whichever one the file gave shows the same speed.
    if (key == "speed" || key == "search_speed") return MachineNumberText(h.speed);
    if (key == "latch_speed") return MachineNumberText(h.latchSpeed);
    if (key == "backoff") return MachineNumberText(h.backoff);
    if (key == "position") return MachineNumberText(h.position);
    return "";
}

// Builds the text section by section; it holds references to the options and the given-test, so it
// must not outlive the FormatSettings call that makes it.
struct SettingsText {
    const MotionOptions& o;
    const std::function<bool(const char*)>& given;
    std::string text;
    std::string open;  // the section whose header is written

    void Line(const std::string& section, const std::string& key, const std::string& value,
              const char* option) {
        // A header is written only when the section changes, so a run of keys in one section
        // shares a header; each header after the first gets a blank line before it.
        if (section != open) {
            text += (text.empty() ? "" : "\n") + std::string("[") + section + "]\n";
            open = section;
        }
        const std::string full = section + "." + key;
        std::string source = "default";
        // The source is the command line if the key's option was given there, else the file line
        // the key was read from, else "default".
        if (option != nullptr && given(option))
            source = std::string("command line (") + option + ")";
        else if (const auto it = o.setup.lines.find(full); it != o.setup.lines.end())
            source = o.setup.path + ":" + std::to_string(it->second);
        // An empty value is written as a comment, so the printed text can be read back as a
        // machine file without that key.
        std::string line = value.empty() ? "# " + key + ": not given" : key + " = " + value;
        // Values are padded to column 34 so the source comments line up: "kp = 10" gets 27 spaces;
        // a longer line gets one space.
        if (line.size() < kSourceColumn) line.resize(kSourceColumn, ' ');
        else line += ' ';
        text += line + "# " + source + "\n";
    }
};

}  // namespace

std::string FormatSettings(const MotionOptions& o, const std::function<bool(const char*)>& given,
                           const std::string& port, int32_t baud) {
    SettingsText out{o, given, "", ""};
    for (const MachineKeySpec& k : MachineKeys()) {
        const std::string section = k.section;
        // The first pass writes only the non-axis sections, in MachineKeys order; keys whose
        // section starts with "axis" are written once per axis by the second pass.
        if (section.rfind("axis", 0) == 0) continue;
        std::string value;
        if (k.option != nullptr)
            value = OptionValueText(o, k);
        else if (section == "network" && std::string(k.key) == "port")
            value = port.empty() ? "" : Quoted(port);
        else if (section == "network")
            value = std::to_string(baud);
        else
            value = o.setup.homingOrder.empty() ? "" : Quoted(o.setup.homingOrder);
        const char* option = k.option;
        // The network keys have no motion option, but their source is still told by whether --port
        // or --baud was given.
        if (k.option == nullptr && section == "network")
            option = std::string(k.key) == "port" ? "--port" : "--baud";
        out.Line(section, k.key, value, option);
    }
    for (size_t i = 0; i < 3; ++i) {
        // An axis whose address is 0 is not one of the run's axes and gets no sections.
        if (ListItem(o.axes, i) == 0.0) continue;
        const std::string head = std::string("axis.") + kSettingAxisKeys[i];
        const AxisSetup& a = o.setup.axes[i];
        for (const MachineKeySpec& k : MachineKeys()) {
            const std::string section = k.section;
            if (section == "axis") {
                out.Line(head, k.key, AxisValueText(o, k, i), k.option);
            } else if (section == "axis.servo" && a.gains) {
                out.Line(head + ".servo", k.key, ServoValueText(*a.gains, k.key), nullptr);
            } else if (section == "axis.homing" && a.homing) {
                const std::string full = head + ".homing." + k.key;
                out.Line(head + ".homing", k.key, HomingValueText(*a.homing, k.key, o.setup, full),
                         nullptr);
            }
        }
    }
    return out.text;
}

}  // namespace vexo::tool
