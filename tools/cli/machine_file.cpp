// A machine file's keys: what each is, its bounds, the option it gives a default for; the
// file checked against them, applied under the command line, and printed back with where
// each setting came from. See machine_file.h.
#include "cli/machine_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <variant>

#include "cli/machine_keys.h"
#include "cli/machine_text.h"
#include "cli/motion_options.h"

namespace vexo::tool {

namespace {

// Axis index 0, 1, 2 throughout this file is the position in this list: it picks the entry in
// axisValues, setup.axes and each per-axis list.
constexpr const char* kAxisKeys[] = {"x", "y", "z"};
// Same order as kAxisKeys; homing.order letters are found here, and the pointer difference from
// the start gives the axis index.
constexpr const char* kAxisLetters = "XYZ";

// Each row gives the section kind (axis sections without their letter), the key, the option it
// gives a default for (nullptr: none), the value's kind, its bounds, unit and whether the key is
// required. Equal lo and hi leave a Number or Whole unbounded. Axis keys do not reach their option
// through this column: TakeAxis builds them into the lists named in kAxisOptions, and direction
// folds into the sign of --scale.
constexpr MachineKeySpec kKeys[] = {
    {"network", "port", nullptr, MachineKeyKind::Text},
    {"network", "baud", nullptr, MachineKeyKind::Whole},
    {"network", "modules", "--modules", MachineKeyKind::Text},
    {"network", "sim_speed", "--sim-speed"},
    {"path", "rate", "--rate", MachineKeyKind::Whole},
    {"path", "buffer", "--buffer", MachineKeyKind::Whole},
    {"path", "buffer_min", "--buffer-min", MachineKeyKind::Whole},
    {"path", "group", "--group", MachineKeyKind::Whole},
    {"path", "accel", "--accel"},
    {"path", "tolerance", "--tolerance"},
    {"path", "exact_stop", "--exact-stop", MachineKeyKind::Flag},
    {"run", "feed", "--feed"},
    {"run", "rapid", "--rapid"},
    {"run", "feed_override", "--feed-override"},
    {"run", "start", "--start", MachineKeyKind::Triple, -1e6, 1e6, "mm"},
    {"run", "continue_at_pauses", "--continue-at-pauses", MachineKeyKind::Flag},
    {"run", "optional_stop", "--optional-stop", MachineKeyKind::Flag},
    {"run", "tool_changer", "--tool-changer", MachineKeyKind::Flag},
    {"run", "tools", "--tools", MachineKeyKind::Text},
    {"outputs", "spindle", "--spindle", MachineKeyKind::Text},
    {"outputs", "spindle_pwm", "--spindle-pwm", MachineKeyKind::Text},
    {"outputs", "spindle_max", "--spindle-max"},
    {"outputs", "spin_up", "--spin-up"},
    {"outputs", "spindle_clamp", "--spindle-clamp", MachineKeyKind::Flag},
    {"outputs", "keep_on_at_stops", "--keep-outputs-at-stops", MachineKeyKind::Flag},
    {"outputs", "coolant", "--coolant", MachineKeyKind::Text},
    {"outputs", "mist", "--mist", MachineKeyKind::Text},
    {"homing", "order", nullptr, MachineKeyKind::Text},
    {"axis", "address", "--axes", MachineKeyKind::Whole, 1, 32, "", true},
    {"axis", "counts_per_mm", "--scale", MachineKeyKind::Number, 1e-3, 1e6, "counts/mm", true},
    {"axis", "direction", "--scale", MachineKeyKind::Whole, -1, 1},
    {"axis", "max_speed", "--axis-speed", MachineKeyKind::Number, 1e-3, 1e7, "mm/min"},
    {"axis", "rapid", "--axis-rapid", MachineKeyKind::Number, 1e-3, 1e7, "mm/min"},
    {"axis", "accel", "--axis-accel", MachineKeyKind::Number, 1e-3, 1e6, "mm/s^2"},
    {"axis", "travel", nullptr, MachineKeyKind::Pair, -1e6, 1e6, "mm"},
    {"axis.servo", "kp", nullptr, MachineKeyKind::Whole, 0, 32767, "", true},
    {"axis.servo", "kd", nullptr, MachineKeyKind::Whole, 0, 32767, "", true},
    {"axis.servo", "ki", nullptr, MachineKeyKind::Whole, 0, 32767, "", true},
    {"axis.servo", "integration_limit", nullptr, MachineKeyKind::Whole, 0, 32767, "", true},
    {"axis.servo", "output_limit", nullptr, MachineKeyKind::Whole, 0, 255, "", true},
    {"axis.servo", "current_limit", nullptr, MachineKeyKind::Whole, 0, 255, "", true},
    {"axis.servo", "error_limit", nullptr, MachineKeyKind::Whole, 0, 32767, "counts", true},
    {"axis.servo", "servo_rate", nullptr, MachineKeyKind::Whole, 1, 255},
    {"axis.servo", "deadband", nullptr, MachineKeyKind::Whole, 0, 255, "counts"},
    {"axis.homing", "input", nullptr, MachineKeyKind::Text},
    {"axis.homing", "direction", nullptr, MachineKeyKind::Whole, -1, 1},
    {"axis.homing", "search_speed", nullptr, MachineKeyKind::Number, 1e-3, 1e7, "mm/min"},
    {"axis.homing", "latch_speed", nullptr, MachineKeyKind::Number, 1e-3, 1e7, "mm/min"},
    {"axis.homing", "speed", nullptr, MachineKeyKind::Number, 1e-3, 1e7, "mm/min"},
    {"axis.homing", "backoff", nullptr, MachineKeyKind::Number, 0, 1e3, "mm"},
    {"axis.homing", "position", nullptr, MachineKeyKind::Number, -1e6, 1e6, "mm"},
};

}  // namespace

std::span<const MachineKeySpec> MachineKeys() { return kKeys; }

// Up to twelve significant digits with no trailing zeros, so 0.5 prints "0.5", 1e-3 prints "0.001"
// and 1e7 prints "10000000".
std::string MachineNumberText(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.12g", v);
    return buf;
}

namespace {

// The per-axis options, built from the axis sections as X,Y,Z lists.
constexpr const char* kAxisOptions[] = {"--axes", "--scale", "--axis-speed", "--axis-rapid",
                                        "--axis-accel"};

// The three axes' values joined in X,Y,Z order, for example {1, 2, 0} becomes "1,2,0"; an axis the
// file does not give shows as 0.
std::string ListWord(const std::array<double, 3>& v) {
    return MachineNumberText(v[0]) + "," + MachineNumberText(v[1]) + "," + MachineNumberText(v[2]);
}

// Linear search of the motion option table; null when no option has that name, which SetOption
// takes as nothing to set.
const MotionOptionSpec* FindOption(const char* name) {
    for (const MotionOptionSpec& e : MotionOptionTable())
        if (std::string(e.name) == name) return &e;
    return nullptr;
}

// "axis.y.servo" -> axis 1 and "axis.servo"; other sections as they are, axis -1.
std::string SectionKind(const std::string& section, int& axis) {
    // For example "axis.y.servo" matches the prefix "axis.y." and gives axis 1 and "axis.servo",
    // while "axis.x" gives "axis". Bare "axis.servo" stays as it is with axis -1; ParseMachineFile
    // refuses it.
    axis = -1;
    for (int i = 0; i < 3; ++i) {
        const std::string head = std::string("axis.") + kAxisKeys[i];
        if (section == head) {
            axis = i;
            return "axis";
        }
        // rfind with position 0 is a starts-with test.
        if (section.rfind(head + ".", 0) == 0) {
            axis = i;
            return "axis." + section.substr(head.size() + 1);
        }
    }
    return section;
}

bool KnownSection(const std::string& kind) {
    for (const MachineKeySpec& k : kKeys)
        if (kind == k.section) return true;
    return false;
}

const MachineKeySpec* FindKey(const std::string& kind, const std::string& key) {
    for (const MachineKeySpec& k : kKeys)
        if (kind == k.section && key == k.key) return &k;
    return nullptr;
}

// For example 1e-3 to 1e7 in mm/min reads "0.001 to 10000000 mm/min". A whole number bounded by -1
// and 1 reads "-1 or 1", because CheckValue also refuses 0 there.
std::string Bounds(const MachineKeySpec& k) {
    if (k.kind == MachineKeyKind::Whole && k.lo == -1 && k.hi == 1) return "-1 or 1";
    std::string text = MachineNumberText(k.lo) + " to " + MachineNumberText(k.hi);
    return *k.unit ? text + " " + k.unit : text;
}

// The value's kind against the key's; the reason when it does not fit.
bool CheckValue(const MachineKeySpec& k, const MachineValue& v, std::string& reason) {
    using Kind = MachineValue::Kind;
    const auto wrong = [&](const char* want) {
        reason = std::string("give ") + want + ", not " + MachineKindName(v.kind);
        return false;
    };
    // Only Number and Whole keys skip the bounds check when unbounded; Pair and Triple are always
    // checked.
    const bool bounded = k.lo != k.hi;
    switch (k.kind) {
        case MachineKeyKind::Text:
            if (v.kind != Kind::Text) return wrong("a string in quotes");
            return true;
        case MachineKeyKind::Flag:
            if (v.kind != Kind::Flag) return wrong("true or false");
            return true;
        case MachineKeyKind::Pair:
        case MachineKeyKind::Triple: {
            const size_t n = k.kind == MachineKeyKind::Pair ? 2 : 3;
            if (v.kind != Kind::Numbers || v.numbers.size() != n)
                return wrong(n == 2 ? "an array of two numbers" : "an array of three numbers");
            // The negated test also refuses NaN, which fails both comparisons.
            for (double x : v.numbers)
                if (!(x >= k.lo && x <= k.hi)) {
                    reason = "each " + Bounds(k);
                    return false;
                }
            return true;
        }
        case MachineKeyKind::Number:
        case MachineKeyKind::Whole:
            if (v.kind != Kind::Number) return wrong("a number");
            // Must be integral and within int32 range so the later casts to int32_t are exact: 2.5
            // and 3e9 are refused.
            if (k.kind == MachineKeyKind::Whole &&
                (v.number != std::floor(v.number) || std::fabs(v.number) > 2147483647.0)) {
                reason = "give a whole number";
                return false;
            }
            // A -1..1 whole key is a direction, so 0 is refused though it lies within the bounds.
            if (bounded && (!(v.number >= k.lo && v.number <= k.hi) ||
                            (k.lo == -1 && k.hi == 1 && v.number == 0))) {
                reason = Bounds(k);
                return false;
            }
            return true;
    }
    // Reached only for a kind value outside the enumerators handled above.
    return false;
}

// The checked file being put together.
struct Builder {
    const std::string& path;
    MachineFile& out;
    std::string& reason;
    std::array<bool, 3> axisGiven{};
    // Per axis, the entries keyed by their kind-qualified name ("axis.servo.kp"), so TakeAxis
    // looks up the same names for every axis. The pointers are into the parsed entries local to
    // ParseMachineFile, so the Builder must not outlive that call. A later entry for the same key
    // replaces the earlier one.
    std::array<std::map<std::string, const MachineEntry*>, 3> axisValues;

    // Returns false so callers can write return b.Fail(...) and stop at the first fault; the
    // reason reads "PATH:LINE: why".
    bool Fail(int line, const std::string& why) {
        reason = path + ":" + std::to_string(line) + ": " + why;
        return false;
    }
};

// The text, number and flag are all copied whatever the kind; SetOption later picks one by the
// option field's type.
void SetOptionValue(Builder& b, const MachineKeySpec& k, const MachineEntry& e, const std::string& name) {
    MachineFile::OptionValue v;
    v.option = k.option;
    v.key = name;
    v.line = e.line;
    v.text = e.value.text;
    v.number = e.value.number;
    v.flag = e.value.flag;
    // CheckValue has already required exactly three numbers, so a start of [1, 2, 3] becomes the
    // text "1,2,3".
    if (k.kind == MachineKeyKind::Triple)
        v.text = ListWord({e.value.numbers[0], e.value.numbers[1], e.value.numbers[2]});
    // The tool table is kept beside the machine file: a relative name is taken from there.
    if (name == "run.tools" && !v.text.empty() && v.text[0] != '/') {
        // For example the path "/m/mill.ini" and tools "t.tbl" give "/m/t.tbl"; a path with no
        // slash leaves the name as given.
        const size_t slash = b.path.find_last_of('/');
        if (slash != std::string::npos) v.text = b.path.substr(0, slash + 1) + v.text;
    }
    // Options are kept in the file's order; ApplyMachineFile applies them in that order.
    b.out.options.push_back(std::move(v));
}

bool TakeEntry(Builder& b, const MachineEntry& e) {
    int axis = -1;
    // Lookup uses the letterless kind, but messages and the name below keep the section as
    // written.
    const std::string kind = SectionKind(e.section, axis);
    const std::string where = e.section.empty() ? "" : "[" + e.section + "] ";
    const MachineKeySpec* k = FindKey(kind, e.key);
    if (k == nullptr) return b.Fail(e.line, "unknown key '" + e.key + "' in " +
                                                (e.section.empty() ? "no section" : "[" + e.section + "]"));
    std::string why;
    if (!CheckValue(*k, e.value, why)) return b.Fail(e.line, where + e.key + ": " + why);
    // Full name such as "axis.x.servo.kp" or "path.rate", the form the header documents for
    // setup.lines.
    const std::string name = e.section + "." + e.key;
    b.out.setup.lines[name] = e.line;
    if (axis >= 0) {
        // Axis entries are only collected here; TakeAxes turns them into setup and lists once
        // every entry is checked.
        b.axisValues[axis][kind + "." + e.key] = &e;
        return true;
    }
    MachineSetup& s = b.out.setup;
    // port, baud and homing.order name no option, so they go into the setup; every other non-axis
    // row names one and becomes an option value.
    if (name == "network.port") {
        if (e.value.text.empty()) return b.Fail(e.line, where + "port: give the serial device");
        s.port = e.value.text;
    } else if (name == "network.baud") {
        const double v = e.value.number;
        // The baud rate must be exactly one of these four rates, beyond the plain whole-number
        // check.
        if (v != 9600 && v != 19200 && v != 57600 && v != 115200)
            return b.Fail(e.line, where + "baud: 9600, 19200, 57600 or 115200");
        s.baud = static_cast<int32_t>(v);
    } else if (name == "homing.order") {
        s.homingOrder = e.value.text;
    } else {
        SetOptionValue(b, *k, e, name);
    }
    return true;
}

// One axis's sections become its setup and its share of the per-axis lists.
bool TakeAxis(Builder& b, int axis, std::array<std::array<double, 3>, 5>& lists,
              std::array<MachineFile::OptionValue, 5>& listFirst) {
    const auto& values = b.axisValues[axis];
    const std::string head = std::string("axis.") + kAxisKeys[axis];
    // The value of a given key, or the default when the axis does not give it.
    const auto number = [&](const char* key, double otherwise) {
        const auto it = values.find(key);
        return it == values.end() ? otherwise : it->second->value.number;
    };
    const auto line = [&](const std::string& key) {
        const auto it = values.find(key);
        return it == values.end() ? 0 : it->second->line;
    };
    // Required keys are checked only for sections present, and the fault points at the section
    // header, whose line ParseMachineFile recorded. For example [axis.y.servo] giving only kp
    // fails with "needs kd, ki, integration_limit, output_limit, current_limit, error_limit".
    for (const char* sub : {"axis", "axis.servo"}) {
        const std::string section = sub == std::string("axis") ? head : head + ".servo";
        if (b.out.setup.lines.count(section) == 0) continue;  // no such section
        std::string missing;
        for (const MachineKeySpec& k : kKeys)
            if (k.required && sub == std::string(k.section) &&
                values.count(std::string(sub) + "." + k.key) == 0)
                missing += std::string(missing.empty() ? "" : ", ") + k.key;
        if (!missing.empty())
            return b.Fail(b.out.setup.lines[section], "[" + section + "] needs " + missing);
    }
    AxisSetup& a = b.out.setup.axes[axis];
    // kp is required whenever the servo section is present, so gains are set exactly when
    // [axis.?.servo] is given.
    if (values.count("axis.servo.kp")) {
        ServoGainSet g;
        const auto whole = [&](const char* key, int32_t otherwise) {
            return static_cast<int32_t>(number(key, otherwise));
        };
        g.kp = whole("axis.servo.kp", 0);
        g.kd = whole("axis.servo.kd", 0);
        g.ki = whole("axis.servo.ki", 0);
        g.integrationLimit = whole("axis.servo.integration_limit", 0);
        g.outputLimit = whole("axis.servo.output_limit", 0);
        g.currentLimit = whole("axis.servo.current_limit", 0);
        g.errorLimit = whole("axis.servo.error_limit", 0);
        g.servoRate = whole("axis.servo.servo_rate", 1);
        g.deadband = whole("axis.servo.deadband", 0);
        a.gains = g;
    }
    // The ends must be strictly increasing: [0, 300] passes, while [300, 0] and [5, 5] are
    // refused.
    if (const auto it = values.find("axis.travel"); it != values.end()) {
        const auto& v = it->second->value.numbers;
        if (!(v[0] < v[1]))
            return b.Fail(it->second->line, "[" + head + "] travel: give [lowest, highest] mm");
        a.travel = std::array<double, 2>{v[0], v[1]};
    }
    bool homing = false;
    // Homing is set only when some homing key is given; an empty [axis.?.homing] section leaves it
    // unset.
    for (const auto& [key, entry] : values) homing = homing || key.rfind("axis.homing.", 0) == 0;
    if (homing) {
        AxisHoming h;
        if (const auto it = values.find("axis.homing.input"); it != values.end()) {
            h.input = it->second->value.text;
            if (h.input != "limit1" && h.input != "limit2" && h.input != "index")
                return b.Fail(it->second->line,
                              "[" + head + ".homing] input: \"limit1\", \"limit2\" or \"index\"");
        }
        // 0 when not given, since CheckValue refuses a given 0.
        h.direction = static_cast<int32_t>(number("axis.homing.direction", 0));
        // `speed` is the older name of the search speed.
        if (values.count("axis.homing.speed") && values.count("axis.homing.search_speed"))
            return b.Fail(values.find("axis.homing.speed")->second->line,
                          "[" + head + ".homing] speed: the older name of search_speed; "
                          "give one of them");
        // search_speed if given, otherwise the older speed, otherwise 0.
        h.speed = number("axis.homing.search_speed", number("axis.homing.speed", 0.0));
        h.latchSpeed = number("axis.homing.latch_speed", 0.0);
        h.backoff = number("axis.homing.backoff", 0.0);
        h.position = number("axis.homing.position", 0.0);
        a.homing = h;
    }
    // Only an axis with its own [axis.?] section joins the per-axis option lists.
    if (!b.axisGiven[axis]) return true;
    // The direction folds into the scale's sign: counts_per_mm 200 with direction -1 puts -200 in
    // --scale.
    const double direction = number("axis.direction", 1.0);
    // Same order as kAxisOptions and keys below, so index i names the same list in all three.
    const std::array<double, 5> mine = {number("axis.address", 0),
                                        number("axis.counts_per_mm", 0) * direction,
                                        number("axis.max_speed", 0), number("axis.rapid", 0),
                                        number("axis.accel", 0)};
    const char* keys[] = {"address", "counts_per_mm", "max_speed", "rapid", "accel"};
    for (size_t i = 0; i < mine.size(); ++i) {
        lists[i][axis] = mine[i];
        const int at = line(std::string("axis.") + keys[i]);
        // The first axis in X,Y,Z order that gives a key lends its line and name to the whole
        // list, so a later fault in that list points there.
        if (listFirst[i].line == 0 && at != 0) {
            listFirst[i].line = at;
            listFirst[i].key = head + "." + keys[i];
        }
    }
    // Each axis is compared only with the earlier ones, so the later of two equal addresses is
    // blamed. For example X and Z both at 1 fail at Z with "module 1 is the X axis already".
    for (int other = 0; other < axis; ++other)
        if (b.axisGiven[other] && lists[0][other] == mine[0])
            return b.Fail(line("axis.address"), "[" + head + "] address: module " +
                                                    MachineNumberText(mine[0]) + " is the " +
                                                    kAxisLetters[other] + " axis already");
    return true;
}

bool TakeAxes(Builder& b) {
    // Zeroed, so an axis the file does not give reads 0 in every list.
    std::array<std::array<double, 3>, 5> lists{};
    std::array<MachineFile::OptionValue, 5> listFirst;  // the first key giving each list
    for (int axis = 0; axis < 3; ++axis)
        if (!TakeAxis(b, axis, lists, listFirst)) return false;
    // One option value per list that some axis gives, placed after the non-axis options.
    for (size_t i = 0; i < lists.size(); ++i) {
        if (listFirst[i].line == 0) continue;  // no axis gives it
        MachineFile::OptionValue v = listFirst[i];
        v.option = kAxisOptions[i];
        v.text = ListWord(lists[i]);
        b.out.options.push_back(std::move(v));
    }
    const std::string& order = b.out.setup.homingOrder;
    std::string seen;
    for (char c : order) {
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const char* at = std::strchr(kAxisLetters, upper);
        // std::strchr finds the terminator for '\0', so that case is refused separately. Letters
        // are matched case-insensitively and stored uppercase: "zx" with X and Z given becomes
        // "ZX".
        if (upper == '\0' || at == nullptr || !b.axisGiven[at - kAxisLetters] ||
            seen.find(upper) != std::string::npos)
            return b.Fail(b.out.setup.lines["homing.order"],
                          "[homing] order: the letters of the file's axes, each once (\"ZXY\")");
        seen += upper;
    }
    b.out.setup.homingOrder = seen;
    return true;
}

}  // namespace

bool ParseMachineFile(const std::string& path, const std::string& text, MachineFile& out,
                      std::string& reason) {
    // Cleared first, so a failed parse leaves no part of an earlier file.
    out = {};
    out.setup.path = path;
    const MachineText parsed = ParseMachineText(text);
    // An error line of 0 gives "PATH: message" with no line.
    if (parsed.error) {
        reason = path + (parsed.error->line > 0 ? ":" + std::to_string(parsed.error->line) : "") +
                 ": " + parsed.error->message;
        return false;
    }
    Builder b{path, out, reason, {}, {}};
    // Sections are checked before any entry, so axisGiven and the section lines are known when the
    // entries are taken.
    for (const MachineSection& s : parsed.sections) {
        int axis = -1;
        const std::string kind = SectionKind(s.name, axis);
        // "axis" alone names no axis: only [axis.x], [axis.x.servo], ... are sections.
        if (!KnownSection(kind) || (axis < 0 && kind.rfind("axis", 0) == 0))
            return b.Fail(s.line, "unknown section [" + s.name +
                                      "] (known: network, path, run, outputs, homing, axis.x, "
                                      "axis.x.servo, axis.x.homing and the same for y and z)");
        // A sub-section needs its axis's own section: [axis.z.homing] without [axis.z] is refused.
        if (axis >= 0 && kind != "axis" &&
            std::none_of(parsed.sections.begin(), parsed.sections.end(), [&](const auto& o) {
                return o.name == std::string("axis.") + kAxisKeys[axis];
            }))
            return b.Fail(s.line, "[" + s.name + "] without [axis." + kAxisKeys[axis] + "]");
        if (kind == "axis") b.axisGiven[axis] = true;
        // Section names share this map with key names; TakeAxis tests for a section's presence
        // here.
        out.setup.lines[s.name] = s.line;
    }
    for (const MachineEntry& e : parsed.entries)
        if (!TakeEntry(b, e)) return false;
    return TakeAxes(b);
}

bool ReadMachineFile(const std::string& path, MachineFile& out, std::string& reason) {
    // Read no further than the reader takes: a device or a huge file given by mistake is
    // refused, not swallowed.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        reason = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // Reads at most kMachineTextMax + 1 bytes, so a longer file reaches the parser with more text
    // than the limit.
    std::string text(kMachineTextMax + 1, '\0');
    const size_t n = std::fread(text.data(), 1, text.size(), f);
    const bool failed = std::ferror(f) != 0;
    // errno is saved before fclose, which may change it.
    const int err = errno;
    std::fclose(f);
    if (failed) {
        reason = "cannot read " + path + ": " + std::strerror(err);
        return false;
    }
    // Trimmed to the bytes actually read.
    text.resize(n);
    return ParseMachineFile(path, text, out, reason);
}

namespace {

void SetOption(const MachineFile::OptionValue& v, MotionOptions& o) {
    const MotionOptionSpec* entry = FindOption(v.option.c_str());
    // An option name not in the table is skipped without error.
    if (entry == nullptr) return;
    // The member's type decides which copied value it takes: strings the text, flags the flag,
    // int32 the number cast, and any other type the number as it is.
    std::visit(
        [&](auto field) {
            using T = std::remove_reference_t<decltype(o.*field)>;
            if constexpr (std::is_same_v<T, std::string>)
                o.*field = v.text;
            else if constexpr (std::is_same_v<T, bool>)
                o.*field = v.flag;
            else if constexpr (std::is_same_v<T, int32_t>)
                o.*field = static_cast<int32_t>(v.number);
            else
                o.*field = v.number;
        },
        entry->field);
}

// The option a reason starts with ("--spindle: give ..." or "--spindle-pwm needs ..."), among
// those the file set.
const MachineFile::OptionValue* NamedIn(const MachineFile& file, const std::string& reason) {
    for (const MachineFile::OptionValue& v : file.options) {
        const size_t n = v.option.size();
        // The option must be followed by ':' or ' ', so "--spindle" does not claim a reason
        // starting "--spindle-pwm needs ...". The first match in file order wins.
        if (reason.compare(0, n, v.option) == 0 && reason.size() > n &&
            (reason[n] == ':' || reason[n] == ' '))
            return &v;
    }
    return nullptr;
}

}  // namespace

bool ApplyMachineFile(const MachineFile& file, const std::function<bool(const char*)>& given,
                      MotionOptions& o, std::string& reason) {
    // What the file sets, checked on its own as a run checks it: a scale stands in for the
    // axes when the file gives none.
    MotionOptions alone;
    // The file name and the scale of "1" let the check pass where the file gives no job or no
    // axes; a --scale from the file replaces the "1".
    alone.file = "-";
    alone.scale = "1";
    for (const MachineFile::OptionValue& v : file.options) SetOption(v, alone);
    MotionConfig config;
    if (!MakeMotionConfig(alone, config, reason)) {
        if (const MachineFile::OptionValue* v = NamedIn(file, reason)) {
            std::string why = reason;
            // "--rate: give ..." becomes "PATH:12: path.rate: give ..."; a reason joined to the
            // option by a space keeps the option at its front.
            if (why.compare(0, v->option.size() + 2, v->option + ": ") == 0)
                why = why.substr(v->option.size() + 2);
            reason = file.setup.path + ":" + std::to_string(v->line) + ": " + v->key + ": " + why;
            return false;
        }
        // A fault not starting with one of the file's options is not reported here; the reason is
        // cleared and the file still applies.
        reason.clear();
    }
    for (const MachineFile::OptionValue& v : file.options)
        if (!given(v.option.c_str())) SetOption(v, o);
    o.machine = file.setup.path;
    o.setup = file.setup;
    return true;
}

}  // namespace vexo::tool
