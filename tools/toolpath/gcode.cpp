// The G-code reader: one pass over the file's lines, keeping the modal state (motion mode,
// plane, distance modes, units, feedrate, corner settings, spindle, coolant, tool) and
// emitting a Move for every line that moves the tool and an Action for every line that asks
// the machine to do something with the axes at rest.
//
// Each line is taken in the order a G-code machine executes it: feed, spindle speed, tool
// selection, tool change, spindle, coolant, dwell, plane, units, corner mode, distance modes,
// motion, and last the stops and the program end. Words with no effect on this machine are
// reported once per kind as notes. A word that cannot be carried out safely refuses the
// line; reading goes on so that one result names every distinct cause, each with its first
// line and the number of lines it refused.
//
// Words take their values from parameters and expressions (gcode_expr), canned cycles are
// written out as moves (gcode_cycles), and a file with O-words is run in the order its
// subroutines, branches and loops give (gcode_flow), a line as often as the flow passes it.
#include "toolpath/gcode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <unordered_map>

#include "toolpath/fixed_text.h"
#include "toolpath/gcode_chars.h"
#include "toolpath/gcode_cycles.h"
#include "toolpath/gcode_expr.h"
#include "toolpath/gcode_flow.h"

namespace vexo::tool {

namespace {

constexpr double kMmPerInch = 25.4;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Numbers beyond this are typing errors, not coordinates.
constexpr double kLargestNumber = 1e7;
// Two points closer than this (mm) are one point.
constexpr double kSamePoint = 1e-9;
// An arc whose end lies this close to its start in the arc's plane is a full circle: 1e-9 mm,
// or 1e-9 of a radius above 1 mm (as the preparation sees a full turn).
double FullCircleChord(double radius) { return kSamePoint * std::max(1.0, std::fabs(radius)); }
// The two radii of an arc (centre to start, centre to end) may differ by the rounding of a
// file's numbers: a few microns absolute, or a small fraction of a large radius. Beyond
// this the arc is refused; within it the centre moves to where both radii agree.
constexpr double kArcRadiusSlackMm = 0.005;
constexpr double kArcRadiusSlackRelative = 1e-4;
// Extra full turns of arcs with a P word: per arc, and over the whole file (each turn is
// one move in the program).
constexpr int kMaxTurnsPerArc = 10000;
constexpr long kMaxExtraTurns = 100000;
// Distinct causes of refusal and distinct notes kept; more are counted in the last entry.
constexpr size_t kMaxCauses = 100;
// (MSG, ...) and (DEBUG, ...) messages kept for the run; a loop may pass one many times.
constexpr size_t kMaxMessages = 10000;

// ---------------------------------------------------------------------------------------
// Words of a line.

// One letter and its number, as written on the line.
struct Word {
    char letter;
    double value;
    std::string_view text;  // the word as written (letter, blanks, number), for messages
};

// A G- or M-code number in tenths: G61.1 is 611, G1 is 10. -1 for numbers with more than one
// decimal or out of range.
int Tenths(double value) {
    if (!(value >= 0.0) || value > 100000.0) return -1;
    const double t = value * 10.0;
    const double r = std::round(t);
    return std::fabs(t - r) < 1e-6 ? static_cast<int>(r) : -1;
}

// "G61.1" from G and 611.
std::string CodeName(char letter, int tenths) {
    std::string s(1, letter);
    s += std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        s += '.';
        s += static_cast<char>('0' + tenths % 10);
    }
    return s;
}

// A refusal found while splitting a line: the key that makes causes distinct, and the reason.
struct LexError {
    std::string key;
    std::string message;
};

std::string ByteName(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
    char buf[16];
    std::snprintf(buf, sizeof buf, "byte 0x%02X", u);
    return buf;
}

// Reads the number of a word from `span` (sign, digits, one decimal point). False when it is
// not one number.
bool ReadNumber(std::string_view span, double& value) {
    bool negative = false;
    if (!span.empty() && (span[0] == '+' || span[0] == '-')) {
        negative = span[0] == '-';
        span.remove_prefix(1);
    }
    bool digit = false, point = false;
    for (char c : span) {
        if (IsDigit(c)) {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (!digit) return false;
    double v = 0.0;
    const auto [end, ec] = std::from_chars(span.data(), span.data() + span.size(), v,
                                           std::chars_format::fixed);
    if (end != span.data() + span.size()) return false;
    if (ec == std::errc::result_out_of_range) v = HUGE_VAL;
    value = negative ? -v : v;
    return true;
}

// What a line's parameters and comments give besides its words: the assignments, done
// once the line is carried out, and the messages of (MSG, ...) and (DEBUG, ...).
struct LineExtras {
    const ParameterStore* params = nullptr;
    std::vector<std::pair<ParamRef, double>> assignments;
    std::vector<std::string> messages;
};

// The text of a (MSG, text), (DEBUG, text) or (PRINT, text) comment; DEBUG and PRINT show
// their parameters' values. False for other comments.
bool MessageOf(std::string_view text, const ParameterStore& params, std::string& message) {
    static constexpr std::string_view kKinds[] = {"MSG", "DEBUG", "PRINT"};
    for (std::string_view kind : kKinds) {
        if (text.size() <= kind.size()) continue;
        bool same = true;
        for (size_t k = 0; k < kind.size(); ++k) same = same && Upper(text[k]) == kind[k];
        if (!same) continue;
        size_t i = kind.size();
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i >= text.size() || text[i] != ',') continue;
        std::string_view rest = text.substr(i + 1);
        while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
        rest = rest.substr(0, 500);
        message = kind == "MSG" ? std::string(rest) : SubstituteParameters(rest, params);
        return true;
    }
    return false;
}

bool IsFunctionAt(std::string_view line, size_t i) {
    size_t end = i;
    while (end < line.size() && IsLetter(line[end]) && end - i < 7) ++end;
    if (end - i < 2) return false;
    size_t k = end;
    while (k < line.size() && IsBlank(line[k])) ++k;
    return k < line.size() && line[k] == '[';
}

// "#1 = value" at line[i]: the assignment, done after the line.
bool ReadAssignment(std::string_view line, size_t& i, LineExtras& extras, LexError& error) {
    ParamRef ref;
    ExprError e;
    if (!ReadParamRef(line, i, *extras.params, ref, e)) {
        error = {e.key, e.message};
        return false;
    }
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != '=') {
        error = {"parameter without =", ParamName(ref).substr(0, 40) +
                                            ": a parameter on its own; set it with " +
                                            ParamName(ref).substr(0, 40) + " = value"};
        return false;
    }
    ++i;
    double value = 0.0;
    if (!ReadRealValue(line, i, *extras.params, value, e)) {
        error = {e.key, ParamName(ref).substr(0, 40) + " = ...: " + e.message};
        return false;
    }
    extras.assignments.emplace_back(std::move(ref), value);
    return true;
}

// Splits a line into words and comments. Comments are "(...)" anywhere and everything after
// ';'; their text is collected in `comments`, joined by "; ". A word's value may be a
// parameter or an expression; "#1 = value" sets a parameter after the line.
bool SplitLine(std::string_view line, std::vector<Word>& words, std::string& comments,
               LineExtras& extras, LexError& error) {
    words.clear();
    comments.clear();
    extras.assignments.clear();
    extras.messages.clear();
    const size_t n = line.size();
    size_t i = 0;
    auto addComment = [&](std::string_view text, bool parenthesised) {
        while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
        while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
        if (text.empty()) return;
        std::string message;
        if (parenthesised && MessageOf(text, *extras.params, message))
            extras.messages.push_back(std::move(message));
        if (!comments.empty()) comments += "; ";
        comments.append(text);
    };
    while (i < n) {
        const char c = line[i];
        if (IsBlank(c)) {
            ++i;
            continue;
        }
        if (c == '(') {
            const size_t close = line.find(')', i + 1);
            if (close == std::string_view::npos) {
                error = {"comment", "comment not closed: missing ')'"};
                return false;
            }
            addComment(line.substr(i + 1, close - i - 1), true);
            i = close + 1;
            continue;
        }
        if (c == ';') {
            addComment(line.substr(i + 1), false);
            return true;
        }
        if (c == '#') {
            if (!ReadAssignment(line, i, extras, error)) return false;
            continue;
        }
        if (c == '[' || c == ']') {
            error = {"bracket", std::string("'") + c + "': an expression belongs after a word's letter, e.g. X[#1 + 2]"};
            return false;
        }
        if (!IsLetter(c)) {
            error = {"char " + ByteName(c), "unexpected character " + ByteName(c)};
            return false;
        }
        const size_t begin = i;
        const char letter = Upper(c);
        ++i;
        while (i < n && IsBlank(line[i])) ++i;
        const size_t numberBegin = i;
        size_t v = i;
        while (v < n && (line[v] == '+' || line[v] == '-' || IsBlank(line[v]))) ++v;
        if (v < n && (line[v] == '#' || line[v] == '[' || IsFunctionAt(line, v))) {
            double value = 0.0;
            ExprError e;
            const bool ok = ReadRealValue(line, i, *extras.params, value, e);
            const std::string_view text = line.substr(begin, std::min<size_t>(i - begin, 40));
            if (!ok) {
                error = {e.key, std::string(line.substr(begin, std::min<size_t>(n - begin, 40))) + ": " + e.message};
                return false;
            }
            if (std::fabs(value) > kLargestNumber) {
                error = {"out of range", std::string(text) + ": number out of range"};
                return false;
            }
            words.push_back({letter, value, text});
            continue;
        }
        while (i < n && (IsDigit(line[i]) || line[i] == '.' || line[i] == '+' || line[i] == '-'))
            ++i;
        const std::string_view span = line.substr(numberBegin, i - numberBegin);
        const std::string_view text = line.substr(begin, i - begin);
        // Keep messages short when the line is long.
        const std::string shown(text.substr(0, 40));
        if (span.empty()) {
            error = {std::string("no number ") + letter,
                     std::string(1, letter) + " word without a number"};
            return false;
        }
        if (i < n && (line[i] == 'e' || line[i] == 'E') && i + 1 < n &&
            (IsDigit(line[i + 1]) || line[i + 1] == '+' || line[i + 1] == '-')) {
            error = {"exponent", shown + line[i] + "...: a number with an exponent is not G-code"};
            return false;
        }
        double value = 0.0;
        if (!ReadNumber(span, value)) {
            error = {"not a number", shown + ": not a number"};
            return false;
        }
        if (!std::isfinite(value) || std::fabs(value) > kLargestNumber) {
            error = {"out of range", shown + ": number out of range"};
            return false;
        }
        words.push_back({letter, value, text});
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// What each G- and M-code is here.

enum class GKind {
    Motion,        // G0 to G3, canned cycles (value: the motion code), G80 (value -1)
    Dwell,         // G4
    Plane,         // G17, G18, G19
    Units,         // G20, G21
    Distance,      // G90, G91
    ArcDistance,   // G90.1, G91.1
    Corner,        // G61, G61.1 (exact stop), G64 (blend)
    LengthOffset,  // G43: no tool table, taken as 0
    AsIs,          // already the case here: G40, G49, G54, G94, G97; G98, G99 (value 98, 99)
    Note,          // no effect here, noted
    Refuse,        // cannot be done safely
};

// Modal groups, for G-codes that conflict on one line.
enum GGroup { kNonModal, kMotionGroup, kPlaneGroup, kUnitsGroup, kDistanceGroup,
              kArcDistanceGroup, kCornerGroup, kCutterGroup, kLengthGroup, kWorkGroup,
              kFeedModeGroup, kReturnGroup, kSpindleModeGroup, kGGroups };

struct GInfo {
    int tenths;
    GKind kind;
    GGroup group;
    int value;
    const char* why;  // Refuse: the reason; Note: what became of it
};

// Sorted by number.
constexpr GInfo kGCodes[] = {
    {0, GKind::Motion, kMotionGroup, 0, nullptr},
    {10, GKind::Motion, kMotionGroup, 1, nullptr},
    {20, GKind::Motion, kMotionGroup, 2, nullptr},
    {30, GKind::Motion, kMotionGroup, 3, nullptr},
    {40, GKind::Dwell, kNonModal, 0, nullptr},
    {50, GKind::Refuse, kMotionGroup, 0, "splines are not supported"},
    {51, GKind::Refuse, kMotionGroup, 0, "splines are not supported"},
    {52, GKind::Refuse, kMotionGroup, 0, "splines are not supported"},
    {100, GKind::Refuse, kNonModal, 0, "sets offsets or tool data this tool does not keep"},
    {170, GKind::Plane, kPlaneGroup, 17, nullptr},
    {180, GKind::Plane, kPlaneGroup, 18, nullptr},
    {190, GKind::Plane, kPlaneGroup, 19, nullptr},
    {200, GKind::Units, kUnitsGroup, 20, nullptr},
    {210, GKind::Units, kUnitsGroup, 21, nullptr},
    {280, GKind::Refuse, kNonModal, 0,
     "goes to a stored home position, which this tool does not know; remove it or write the "
     "move out"},
    {281, GKind::Note, kNonModal, 0, "stores a position; nothing uses it here"},
    {290, GKind::Refuse, kNonModal, 0, "bed levelling is a 3D-printer word"},
    {300, GKind::Refuse, kNonModal, 0,
     "goes to a stored position, which this tool does not know; remove it or write the move "
     "out"},
    {301, GKind::Note, kNonModal, 0, "stores a position; nothing uses it here"},
    {330, GKind::Refuse, kMotionGroup, 0, "spindle-synchronised motion is not supported"},
    {331, GKind::Refuse, kMotionGroup, 0, "rigid tapping is not supported"},
    {382, GKind::Refuse, kMotionGroup, 0, "probing is not supported"},
    {383, GKind::Refuse, kMotionGroup, 0, "probing is not supported"},
    {384, GKind::Refuse, kMotionGroup, 0, "probing is not supported"},
    {385, GKind::Refuse, kMotionGroup, 0, "probing is not supported"},
    {400, GKind::AsIs, kCutterGroup, 0, nullptr},
    {410, GKind::Refuse, kCutterGroup, 0,
     "cutter radius compensation needs the tool's radius; post the file with the compensated "
     "path instead"},
    {411, GKind::Refuse, kCutterGroup, 0,
     "cutter radius compensation needs the tool's radius; post the file with the compensated "
     "path instead"},
    {420, GKind::Refuse, kCutterGroup, 0,
     "cutter radius compensation needs the tool's radius; post the file with the compensated "
     "path instead"},
    {421, GKind::Refuse, kCutterGroup, 0,
     "cutter radius compensation needs the tool's radius; post the file with the compensated "
     "path instead"},
    {430, GKind::LengthOffset, kLengthGroup, 0, "tool length offset taken as 0"},
    {431, GKind::Refuse, kLengthGroup, 0, "a tool length offset by value is not supported"},
    {432, GKind::Refuse, kLengthGroup, 0, "added tool length offsets are not supported"},
    {490, GKind::AsIs, kLengthGroup, 0, nullptr},
    {530, GKind::Refuse, kNonModal, 0,
     "moves in machine coordinates, which this tool does not know"},
    {540, GKind::AsIs, kWorkGroup, 0, nullptr},
    {550, GKind::Refuse, kWorkGroup, 0, "only the G54 work offset is supported"},
    {560, GKind::Refuse, kWorkGroup, 0, "only the G54 work offset is supported"},
    {570, GKind::Refuse, kWorkGroup, 0, "only the G54 work offset is supported"},
    {580, GKind::Refuse, kWorkGroup, 0, "only the G54 work offset is supported"},
    {590, GKind::Refuse, kWorkGroup, 0, "only the G54 work offset is supported"},
    {591, GKind::Refuse, kWorkGroup, 0, "only the G54 work offset is supported"},
    {592, GKind::Refuse, kWorkGroup, 0, "only the G54 work offset is supported"},
    {593, GKind::Refuse, kWorkGroup, 0, "only the G54 work offset is supported"},
    {610, GKind::Corner, kCornerGroup, 61, nullptr},
    {611, GKind::Corner, kCornerGroup, 61, nullptr},
    {640, GKind::Corner, kCornerGroup, 64, nullptr},
    {730, GKind::Motion, kMotionGroup, 73, nullptr},
    {760, GKind::Refuse, kMotionGroup, 0, "threading cycles are not supported"},
    {800, GKind::Motion, kMotionGroup, -1, nullptr},
    {810, GKind::Motion, kMotionGroup, 81, nullptr},
    {820, GKind::Motion, kMotionGroup, 82, nullptr},
    {830, GKind::Motion, kMotionGroup, 83, nullptr},
    {840, GKind::Refuse, kMotionGroup, 0,
     "tapping cycles are not supported; post the file with G0/G1 moves"},
    {850, GKind::Motion, kMotionGroup, 85, nullptr},
    {860, GKind::Refuse, kMotionGroup, 0,
     "boring cycles that stop the spindle are not supported; post the file with G0/G1 moves"},
    {870, GKind::Refuse, kMotionGroup, 0,
     "back boring cycles are not supported; post the file with G0/G1 moves"},
    {880, GKind::Refuse, kMotionGroup, 0,
     "boring cycles that stop the spindle are not supported; post the file with G0/G1 moves"},
    {890, GKind::Motion, kMotionGroup, 89, nullptr},
    {900, GKind::Distance, kDistanceGroup, 90, nullptr},
    {901, GKind::ArcDistance, kArcDistanceGroup, 90, nullptr},
    {910, GKind::Distance, kDistanceGroup, 91, nullptr},
    {911, GKind::ArcDistance, kArcDistanceGroup, 91, nullptr},
    {920, GKind::Refuse, kNonModal, 0, "coordinate offsets during a run are not supported"},
    {921, GKind::Refuse, kNonModal, 0, "coordinate offsets during a run are not supported"},
    {922, GKind::Refuse, kNonModal, 0, "coordinate offsets during a run are not supported"},
    {923, GKind::Refuse, kNonModal, 0, "coordinate offsets during a run are not supported"},
    {930, GKind::Refuse, kFeedModeGroup, 0,
     "inverse-time feed is not supported; post the file with G94 feeds"},
    {940, GKind::AsIs, kFeedModeGroup, 0, nullptr},
    {950, GKind::Refuse, kFeedModeGroup, 0,
     "feed per revolution is not supported; post the file with G94 feeds"},
    {960, GKind::Refuse, kSpindleModeGroup, 0, "constant surface speed is not supported"},
    {970, GKind::AsIs, kSpindleModeGroup, 0, nullptr},
    {980, GKind::AsIs, kReturnGroup, 98, nullptr},
    {990, GKind::AsIs, kReturnGroup, 99, nullptr},
};

// Refused G-codes after which the axes stand, or the coordinates mean, something unknown.
bool LosesAxes(int tenths) {
    switch (tenths) {
        case 100: case 280: case 290: case 300: case 382: case 383: case 384: case 385:
        case 530: case 920: case 921: case 922: case 923:
            return true;
        default:
            return false;
    }
}

const GInfo* FindG(int tenths) {
    const auto it = std::lower_bound(std::begin(kGCodes), std::end(kGCodes), tenths,
                                     [](const GInfo& g, int t) { return g.tenths < t; });
    return it != std::end(kGCodes) && it->tenths == tenths ? &*it : nullptr;
}

enum class MKind {
    Stop,       // M0, M1 (value 0, 1)
    End,        // M2, M30
    Spindle,    // M3, M4, M5 (value 3, 4, 5)
    ToolChange, // M6
    Coolant,    // M7, M8, M9 (value 7, 8, 9)
    Note,       // no effect here
    Refuse,
};

enum MGroup { kStopGroup, kToolGroup, kSpindleGroup, kCoolantGroup, kOtherM, kMGroups };

struct MInfo {
    int number;
    MKind kind;
    MGroup group;
    const char* why;  // Refuse: the reason; Note: what became of it
};

constexpr const char* kPrinterWord = "a 3D-printer word, not for this machine";
constexpr const char* kNoOutput = "an output this machine does not have; ignored";

// Sorted by number. M-codes not listed are noted as having no meaning here.
constexpr MInfo kMCodes[] = {
    {0, MKind::Stop, kStopGroup, nullptr},
    {1, MKind::Stop, kStopGroup, nullptr},
    {2, MKind::End, kStopGroup, nullptr},
    {3, MKind::Spindle, kSpindleGroup, nullptr},
    {4, MKind::Spindle, kSpindleGroup, nullptr},
    {5, MKind::Spindle, kSpindleGroup, nullptr},
    {6, MKind::ToolChange, kToolGroup, nullptr},
    {7, MKind::Coolant, kCoolantGroup, nullptr},
    {8, MKind::Coolant, kCoolantGroup, nullptr},
    {9, MKind::Coolant, kCoolantGroup, nullptr},
    {30, MKind::End, kStopGroup, nullptr},
    {48, MKind::Note, kOtherM, "override switches: there are none here; ignored"},
    {49, MKind::Note, kOtherM, "override switches: there are none here; ignored"},
    {50, MKind::Note, kOtherM, "override switches: there are none here; ignored"},
    {51, MKind::Note, kOtherM, "override switches: there are none here; ignored"},
    {52, MKind::Note, kOtherM, "adaptive feed: not on this machine; ignored"},
    {53, MKind::Note, kOtherM, "feed stop switch: not on this machine; ignored"},
    {60, MKind::Refuse, kStopGroup, "pallet changes are not supported"},
    {61, MKind::Note, kToolGroup, "sets the current tool number; nothing to do here"},
    {62, MKind::Note, kOtherM, kNoOutput},
    {63, MKind::Note, kOtherM, kNoOutput},
    {64, MKind::Note, kOtherM, kNoOutput},
    {65, MKind::Note, kOtherM, kNoOutput},
    {66, MKind::Refuse, kOtherM, "waits for an input this machine does not have"},
    {67, MKind::Note, kOtherM, kNoOutput},
    {68, MKind::Note, kOtherM, kNoOutput},
    {70, MKind::Refuse, kOtherM, "saving and restoring modal state is not supported"},
    {71, MKind::Refuse, kOtherM, "saving and restoring modal state is not supported"},
    {72, MKind::Refuse, kOtherM, "saving and restoring modal state is not supported"},
    {73, MKind::Refuse, kOtherM, "saving and restoring modal state is not supported"},
    {82, MKind::Refuse, kOtherM, kPrinterWord},
    {83, MKind::Refuse, kOtherM, kPrinterWord},
    {84, MKind::Refuse, kOtherM, kPrinterWord},
    {98, MKind::Refuse, kOtherM, "subprogram calls are not supported"},
    {99, MKind::Refuse, kOtherM, "subprogram calls are not supported"},
    {104, MKind::Refuse, kOtherM, kPrinterWord},
    {105, MKind::Refuse, kOtherM, kPrinterWord},
    {106, MKind::Refuse, kOtherM, kPrinterWord},
    {107, MKind::Refuse, kOtherM, kPrinterWord},
    {109, MKind::Refuse, kOtherM, kPrinterWord},
    {117, MKind::Refuse, kOtherM, kPrinterWord},
    {140, MKind::Refuse, kOtherM, kPrinterWord},
    {141, MKind::Refuse, kOtherM, kPrinterWord},
    {190, MKind::Refuse, kOtherM, kPrinterWord},
    {191, MKind::Refuse, kOtherM, kPrinterWord},
};

constexpr MInfo kUnknownM = {-1, MKind::Note, kOtherM, "M-code with no meaning here; ignored"};
constexpr const char* kUnknownMWords =
    "M-code with no meaning here; ignored with its P and Q words";

const MInfo& FindM(int number) {
    const auto it = std::lower_bound(std::begin(kMCodes), std::end(kMCodes), number,
                                     [](const MInfo& m, int n) { return m.number < n; });
    return it != std::end(kMCodes) && it->number == number ? *it : kUnknownM;
}

// ---------------------------------------------------------------------------------------
// Arcs.

// The plane of an arc: the axes spanning it, in the order whose cross product is the
// normal, and the axis of the normal (0 X, 1 Y, 2 Z).
struct Plane {
    int code;  // 17, 18 or 19
    int a, b, n;
    char offsetA, offsetB, offsetOut;  // centre letters along a, b and the normal
    const char* name;
};

constexpr Plane kPlanes[] = {
    {17, 0, 1, 2, 'I', 'J', 'K', "XY plane (G17)"},
    {18, 2, 0, 1, 'K', 'I', 'J', "XZ plane (G18)"},
    {19, 1, 2, 0, 'J', 'K', 'I', "YZ plane (G19)"},
};

const Plane& PlaneOf(int code) {
    for (const Plane& p : kPlanes)
        if (p.code == code) return p;
    return kPlanes[0];
}

// The arc or helix of a move, as the reader made it: start and end are taken relative to
// the centre in the plane of the arc, and ends within kSamePoint of each other there are a
// full turn.
ArcShape ArcOf(const Move& m) {
    ArcShape g;
    g.center = m.center;
    g.normal = Unit(m.normal);
    g.climb = Dot(m.end - m.start, g.normal);
    // Start and end relative to the centre, in the plane of the arc.
    Point3 sr = m.start - g.center, er = m.end - g.center;
    sr = sr - g.normal * Dot(sr, g.normal);
    er = er - g.normal * Dot(er, g.normal);
    g.radius = Norm(sr);
    g.u = Unit(sr);
    g.v = Cross(g.normal, g.u);
    if (Distance(er, sr) <= kSamePoint) {
        g.sweep = kTwoPi;  // ends where it starts: a full turn
        return g;
    }
    double theta = std::atan2(Dot(er, g.v), Dot(er, g.u));
    if (theta <= 0.0) theta += kTwoPi;
    g.sweep = theta;
    return g;
}

// ---------------------------------------------------------------------------------------
// The reader.

// The modal state carried from line to line.
bool IsCycle(int motion) {
    return motion == 73 || motion == 81 || motion == 82 || motion == 83 || motion == 85 ||
           motion == 89;
}

struct Modal {
    // 0 to 3, or a canned cycle (73, 81...); -1 before the first motion G-code and after G80
    int motion = -1;
    int plane = 17;
    bool absolute = true;
    bool absoluteArcCentre = false;  // G90.1
    double mmPerUnit = 1.0;
    double feed = 0.0;  // millimetres per minute
    CornerSettings corner;
    Point3 pos;
    // Spindle and coolant as last asked; unknown until the file first says.
    bool spindleKnown = false;
    SpindleState spindle = SpindleState::Off;
    double rpm = 0.0;
    bool coolantKnown = false;
    bool mist = false;
    bool flood = false;
    int tool = -1;  // selected by T; -1 none
    bool retractToR = false;  // G99
    // Words of canned cycles kept from line to line until G80 or G0 to G3 (mm, seconds).
    std::optional<double> cycleR, cycleDepth, cycleDwell, cyclePeck;
};

// Where a word is on the line, by letter.
struct LineWords {
    std::array<const Word*, 26> at{};
    const Word* operator[](char letter) const { return at[letter - 'A']; }
};

class Reader : public FlowHooks {
public:
    explicit Reader(const GcodeOptions& options) {
        state_.pos = options.start;
        state_.feed = options.defaultFeed > 0.0 && std::isfinite(options.defaultFeed) &&
                              options.defaultFeed <= kLargestNumber
                          ? options.defaultFeed
                          : 0.0;
        maxMoves_ = options.maxMoves;
        maxFlowPasses_ = std::max(options.maxFlowPasses, 0L);
    }

    // Reads one line of the file; after the program's end, only counts the lines with code.
    void ReadLine(std::string_view line, int lineNo) {
        if (ended_) {
            if (HasCode(line)) ++summary_.linesAfterEnd;
        } else {
            Line(line, lineNo);
        }
    }

    // The next item read and not yet taken.
    bool Pop(ProgramItem& item) {
        if (outHead_ == out_.size()) return false;
        ProgramItem& next = out_[outHead_++];
        item.kind = next.kind;
        switch (next.kind) {
            case ProgramItem::Kind::Move: item.move = next.move; break;
            case ProgramItem::Kind::Action: item.action = std::move(next.action); break;
            case ProgramItem::Kind::Message: item.message = std::move(next.message); break;
        }
        if (outHead_ == out_.size()) {
            out_.clear();
            outHead_ = 0;
        }
        return true;
    }

    bool Ended() const { return ended_; }
    ReadSummary& Summary() { return summary_; }
    ParameterStore& Params() { return params_; }

    // ---- What the flow of O-words asks of the reader.

    void RunLine(const SourceLine& line) override { Line(line.text, line.number); }
    void Refuse(int lineNo, std::string key, const std::string& message) override {
        refusedLine_ = true;
        Count(summary_.errors, errorTally_, lineNo, std::move(key), [&](bool gathering) {
            return GcodeError{lineNo, gathering ? "further causes, not listed one by one" : message, 1};
        });
    }
    bool Stopped() const override { return ended_ || stopped_; }
    bool Full() const override { return outHead_ < out_.size(); }

private:
    // ---- Causes and notes, each counted once per line.

    struct Tally {
        std::unordered_map<std::string, size_t> index;
        std::vector<int> lastLine;
    };

    // Finds or adds the entry for `key` and counts the line in it, once. The last entry
    // the list has room for gathers every further kind: make(true) makes it.
    template <class Entry, class Make>
    static void Count(std::vector<Entry>& list, Tally& tally, int lineNo, std::string key,
                      Make make) {
        auto it = tally.index.find(key);
        bool gathering = false;
        if (it == tally.index.end() && list.size() + 1 >= kMaxCauses) {
            key = "\x01more";
            it = tally.index.find(key);
            gathering = true;
        }
        if (it == tally.index.end()) {
            tally.index.emplace(std::move(key), list.size());
            list.push_back(make(gathering));
            tally.lastLine.push_back(lineNo);
            return;
        }
        if (tally.lastLine[it->second] == lineNo) return;
        tally.lastLine[it->second] = lineNo;
        ++list[it->second].count;
    }


    // Notes a word accepted without an effect here.
    void Note(int lineNo, std::string word, const char* what) {
        Count(summary_.notes, noteTally_, lineNo, word, [&](bool gathering) {
            return gathering ? GcodeNote{"other words", "ignored", lineNo, 1}
                             : GcodeNote{word, what, lineNo, 1};
        });
    }

    // ---- Lines.

    // True when the line holds anything besides blanks, comments and a tape mark.
    static bool HasCode(std::string_view line) {
        size_t i = 0;
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i == line.size() || line[i] == '%') return false;
        for (; i < line.size(); ++i) {
            const char c = line[i];
            if (IsBlank(c)) continue;
            if (c == ';') return false;
            if (c == '(') {
                const size_t close = line.find(')', i + 1);
                if (close == std::string_view::npos) return false;
                i = close;
                continue;
            }
            return true;
        }
        return false;
    }

    void Line(std::string_view line, int lineNo) {
        refusedLine_ = false;
        size_t first = 0;
        while (first < line.size() && IsBlank(line[first])) ++first;
        if (first < line.size()) {
            // A tape mark, with or without a program name after it.
            if (line[first] == '%') return;
            // grbl's own commands and settings.
            if (line[first] == '$') {
                Note(lineNo, "$", "grbl setting or command: not for this machine; ignored");
                return;
            }
            // grbl's real-time commands, which senders write on lines of their own.
            if (const char* what = SenderCommand(line.substr(first))) {
                Note(lineNo, std::string(1, line[first]), what);
                return;
            }
            if (line[first] == '/') {
                Refuse(lineNo, "block delete",
                       "'/' (block delete) is not supported: remove the line or the '/'");
                return;
            }
        }
        LexError lexError;
        UpdateMachineView();
        extras_.params = &params_;
        if (!SplitLine(line, words_, comments_, extras_, lexError)) {
            Refuse(lineNo, lexError.key, lexError.message);
            return;
        }
        for (std::string& text : extras_.messages) AddProgramMessage(lineNo, std::move(text));
        if (words_.empty()) {
            // Kept for the message of a tool change on the next line.
            previousComment_.assign(comments_);
        } else {
            Execute(lineNo);
            previousComment_.clear();
        }
        // Parameters set on the line take their values once the line is done.
        for (const auto& [ref, value] : extras_.assignments) {
            ExprError e;
            if (!params_.Write(ref, value, e)) Refuse(lineNo, e.key, e.message);
        }
        UpdateMachineView();
    }

    static const char* SenderCommand(std::string_view rest) {
        while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
        if (rest.size() != 1) return nullptr;
        switch (rest[0]) {
            case '?': return "grbl status query, a sender's line: not G-code; skipped";
            case '~': return "grbl cycle start, a sender's line: not G-code; skipped";
            case '!': return "grbl feed hold, a sender's line: not G-code; skipped";
            default: return nullptr;
        }
    }

    void UpdateMachineView() {
        MachineView& m = params_.machine;
        m.position = state_.pos;
        m.mmPerUnit = state_.mmPerUnit;
        m.absolute = state_.absolute;
        m.tool = std::max(state_.tool, 0);
        m.plane = state_.plane;
        m.feed = state_.feed;
        m.rpm = state_.rpm;
        m.motion = state_.motion;
    }

    void AddProgramMessage(int lineNo, std::string text) {
        if (summary_.messages >= kMaxMessages) {
            Note(lineNo, "MSG", "more messages than are kept; the rest are not shown");
            return;
        }
        ++summary_.messages;
        ProgramItem& item = Push(ProgramItem::Kind::Message);
        item.message.line = lineNo;
        item.message.beforeMove = summary_.moves;
        item.message.text = std::move(text);
    }

    // The pieces of one line, sorted out before anything is carried out.
    struct Parsed {
        LineWords w;
        const GInfo* g[kGGroups] = {};
        const Word* gWord[kGGroups] = {};
        const MInfo* m[kMGroups] = {};
        const Word* mWord[kMGroups] = {};
        bool dwell = false;
        bool lengthOffset = false;
        bool refusedG = false;    // a refused G-code that would have taken more words
        bool refusedM = false;    // a refused M-code, with the words it would have taken
        bool loseAxes = false;    // a refused word that moves the axes somewhere unknown
        bool outputM = false;     // M62-M68: P, Q and E belong to it
        bool toolNumberM = false; // M61: Q belongs to it
        bool overrideM = false;   // M50, M51, M53: P belongs to it
        bool mistAndFlood = false; // M7 and M8 on one line
        const Word* unknownM = nullptr; // an M-code with no meaning here: P and Q belong to it
    };

    bool Sort(int lineNo, Parsed& p) {
        for (const Word& w : words_) {
            switch (w.letter) {
                case 'G': {
                    const int t = Tenths(w.value);
                    const GInfo* info = t >= 0 ? FindG(t) : nullptr;
                    auto name = [&] { return t >= 0 ? CodeName('G', t) : std::string(w.text); };
                    if (info == nullptr) {
                        Refuse(lineNo, name(), "unsupported G-code " + name());
                        p.refusedG = true;
                        continue;
                    }
                    if (info->group != kNonModal) {
                        if (p.g[info->group] != nullptr && p.g[info->group] != info) {
                            Refuse(lineNo, "conflict",
                                   "conflicting G-codes " + std::string(p.gWord[info->group]->text) +
                                       " and " + std::string(w.text));
                            return false;
                        }
                        p.g[info->group] = info;
                        p.gWord[info->group] = &w;
                    }
                    switch (info->kind) {
                        case GKind::Refuse:
                            Refuse(lineNo, name(), name() + ": " + info->why);
                            p.refusedG = true;
                            if (LosesAxes(info->tenths)) p.loseAxes = true;
                            break;
                        case GKind::Note: Note(lineNo, name(), info->why); break;
                        case GKind::Dwell: p.dwell = true; break;
                        case GKind::LengthOffset: p.lengthOffset = true; break;
                        default: break;
                    }
                    break;
                }
                case 'M': {
                    const int t = Tenths(w.value);
                    if (t < 0 || t % 10 != 0) {
                        const std::string name(w.text);
                        Refuse(lineNo, "M " + name, "unsupported M-code " + name);
                        continue;
                    }
                    const int number = t / 10;
                    const MInfo& info = FindM(number);
                    auto name = [&] { return CodeName('M', t); };
                    if (info.group != kOtherM) {
                        // M7 and M8 may share a line: both outlets on.
                        const bool coolantPair = info.group == kCoolantGroup &&
                                                 p.m[kCoolantGroup] != nullptr &&
                                                 p.m[kCoolantGroup]->number != 9 && number != 9;
                        if (p.m[info.group] != nullptr && !coolantPair &&
                            p.m[info.group]->number != number) {
                            Refuse(lineNo, "conflict",
                                   "conflicting M-codes " + std::string(p.mWord[info.group]->text) +
                                       " and " + std::string(w.text));
                            return false;
                        }
                        if (coolantPair) {
                            p.mistAndFlood = true;
                        } else {
                            p.m[info.group] = &info;
                            p.mWord[info.group] = &w;
                        }
                    }
                    if (number >= 62 && number <= 68) p.outputM = true;
                    if (number == 61) p.toolNumberM = true;
                    if (number == 50 || number == 51 || number == 53) p.overrideM = true;
                    if (info.kind == MKind::Refuse) {
                        Refuse(lineNo, name(), name() + ": " + info.why);
                        p.refusedM = true;
                    } else if (&info == &kUnknownM) {
                        if (!p.unknownM) p.unknownM = &w;  // noted with its words, below
                        else Note(lineNo, name(), info.why);
                    } else if (info.kind == MKind::Note) {
                        Note(lineNo, name(), info.why);
                    }
                    break;
                }
                case 'N':
                    break;  // a line number: no meaning of its own
                default: {
                    const Word*& slot = p.w.at[w.letter - 'A'];
                    if (slot != nullptr) {
                        Refuse(lineNo, std::string("two ") + w.letter,
                               std::string("two ") + w.letter + " words on one line");
                        return false;
                    }
                    slot = &w;
                }
            }
        }
        return true;
    }

    // Words that belong to nothing on the line, or to things this machine does not have.
    void CheckWords(int lineNo, const Parsed& p, bool arcLine, bool cycle) {
        const LineWords& w = p.w;
        for (char axis : {'A', 'B', 'C', 'U', 'V', 'W'})
            if (w[axis])
                Refuse(lineNo, std::string("axis ") + axis,
                       std::string(w[axis]->text) + ": there is no " + axis + " axis here");
        if (w['O'])
            Refuse(lineNo, "O", std::string(w['O']->text) +
                                    ": an O-word starts its line, with its keyword (sub, call, if...)");
        if (w['E'] && !p.outputM)
            Refuse(lineNo, "E", std::string(w['E']->text) + ": extrusion is " + kPrinterWord);
        if (p.refusedG || p.refusedM) return;  // their words are part of that refusal
        if (w['L'] && !cycle)
            Refuse(lineNo, "L", std::string(w['L']->text) + ": no word on the line takes L");
        if (w['H'] && !p.lengthOffset)
            Refuse(lineNo, "H", std::string(w['H']->text) + ": H goes with G43");
        const int pUsers = p.dwell + (p.g[kCornerGroup] && p.g[kCornerGroup]->value == 64) +
                           arcLine + p.outputM + p.overrideM + cycle + (p.unknownM != nullptr);
        if (w['P'] && pUsers == 0)
            Refuse(lineNo, "P", std::string(w['P']->text) + ": no word on the line takes P");
        if (w['P'] && pUsers > 1)
            Refuse(lineNo, "P twice",
                   std::string(w['P']->text) + ": two words on the line would take this P");
        const bool qUser = (p.g[kCornerGroup] && p.g[kCornerGroup]->value == 64) || p.outputM ||
                           p.toolNumberM || cycle || p.unknownM;
        if (w['Q'] && !qUser)
            Refuse(lineNo, "Q", std::string(w['Q']->text) + ": no word on the line takes Q");
    }

    void Execute(int lineNo) {
        Parsed p;
        if (!Sort(lineNo, p)) return;
        const LineWords& w = p.w;

        // Which motion this line makes: the line's own motion G-code, else the mode in force.
        const int motion = p.g[kMotionGroup] && p.g[kMotionGroup]->kind == GKind::Motion
                               ? p.g[kMotionGroup]->value
                               : state_.motion;
        const bool cycle = IsCycle(motion);
        const bool axisWords = w['X'] || w['Y'] || w['Z'];
        const bool arcWords = w['I'] || w['J'] || w['K'] || (w['R'] && !cycle);
        const bool arcLine = (motion == 2 || motion == 3) && (axisWords || arcWords);
        // A cycle's P, Q and L belong to a line that drills or names the cycle.
        const bool cycleLine = cycle && (axisWords || (p.g[kMotionGroup] && p.g[kMotionGroup]->kind == GKind::Motion));
        CheckWords(lineNo, p, arcLine, cycleLine);
        if (p.unknownM) {
            const std::string name = CodeName('M', Tenths(p.unknownM->value));
            if (w['P'] || w['Q'])
                Note(lineNo, name + (w['P'] ? " P" : "") + (w['Q'] ? " Q" : ""), kUnknownMWords);
            else
                Note(lineNo, name, kUnknownM.why);
        }
        if (w['D'] && !p.refusedG)
            Note(lineNo, "D", "cutter compensation number: unused (G41 and G42 are refused)");

        // Values that must make sense before anything is carried out.
        if (const Word* f = w['F']; f && !(f->value > 0.0))
            Refuse(lineNo, "F", "feedrate " + std::string(f->text) + " must be above 0");
        if (const Word* s = w['S']; s && s->value < 0.0)
            Refuse(lineNo, "S", "spindle speed " + std::string(s->text) + " is below 0");
        if (const Word* t = w['T']; t && (t->value < 0.0 || t->value != std::floor(t->value)))
            Refuse(lineNo, "T", std::string(t->text) + ": a tool number is a whole number");
        if (p.dwell && !p.refusedG) {
            if (!w['P'])
                Refuse(lineNo, "G4 P", "G4 without P: give the dwell in seconds");
            else if (w['P']->value < 0.0)
                Refuse(lineNo, "G4 P", "G4 " + std::string(w['P']->text) + ": a dwell is not negative");
        }
        const bool g64 = p.g[kCornerGroup] && p.g[kCornerGroup]->value == 64;
        if (g64) {
            for (char c : {'P', 'Q'})
                if (w[c] && w[c]->value < 0.0)
                    Refuse(lineNo, "G64", "G64 " + std::string(w[c]->text) + ": a tolerance is not negative");
        }

        if (refusedLine_) {
            // Nothing of a refused line is carried out; its settings and end point still
            // count, so that the lines after it are read as the file means them.
            ApplySettings(p);
            if (const Word* f = w['F']; f && f->value > 0.0) state_.feed = f->value * state_.mmPerUnit;
            if (const MInfo* stop = p.m[kStopGroup]; stop && stop->kind == MKind::End) End(lineNo);
            if (p.loseAxes) {
                axesLost_ = true;
            } else if (axisWords && motion >= 0 && !cycle) {
                state_.pos = Target(w);
            }
            return;
        }

        // Feed, spindle speed, tool selection, tool change, spindle, coolant, dwell.
        if (p.g[kUnitsGroup]) state_.mmPerUnit = p.g[kUnitsGroup]->value == 20 ? kMmPerInch : 1.0;
        if (const Word* f = w['F']) state_.feed = f->value * state_.mmPerUnit;
        const bool spindleM = p.m[kSpindleGroup] != nullptr;
        if (const Word* s = w['S']) {
            const bool changed = s->value != state_.rpm;
            state_.rpm = s->value;
            if (changed && !spindleM && state_.spindleKnown && state_.spindle != SpindleState::Off)
                AddSpindle(lineNo);
        }
        if (const Word* t = w['T']) {
            state_.tool = static_cast<int>(t->value);
            if (!p.m[kToolGroup])
                Note(lineNo, "T", "selects a tool for the next M6; nothing happens on its own");
        }
        if (p.m[kToolGroup] && p.m[kToolGroup]->kind == MKind::ToolChange) {
            Action a = NewAction(ActionType::Pause, lineNo);
            a.pause = PauseKind::ToolChange;
            a.tool = std::max(state_.tool, 0);
            a.message = state_.tool >= 0 ? "change to tool " + std::to_string(state_.tool)
                                         : std::string("change the tool (no T word selects one)");
            AddMessage(a.message, true);
            AddAction(std::move(a));
        }
        if (spindleM) {
            const int n = p.m[kSpindleGroup]->number;
            const SpindleState asked = n == 3   ? SpindleState::Clockwise
                                       : n == 4 ? SpindleState::CounterClockwise
                                                : SpindleState::Off;
            const bool same = state_.spindleKnown && state_.spindle == asked &&
                              (asked == SpindleState::Off || lastSpindleRpm_ == state_.rpm);
            state_.spindle = asked;
            state_.spindleKnown = true;
            if (!same) AddSpindle(lineNo);
        }
        if (p.m[kCoolantGroup]) {
            const int n = p.m[kCoolantGroup]->number;
            bool mist = state_.mist, flood = state_.flood;
            if (n == 9) mist = flood = false;
            if (n == 7 || p.mistAndFlood) mist = true;
            if (n == 8 || p.mistAndFlood) flood = true;
            if (!state_.coolantKnown || mist != state_.mist || flood != state_.flood) {
                Action a = NewAction(ActionType::Coolant, lineNo);
                a.mist = mist;
                a.flood = flood;
                AddAction(std::move(a));
            }
            state_.coolantKnown = true;
            state_.mist = mist;
            state_.flood = flood;
        }
        if (p.dwell) {
            Action a = NewAction(ActionType::Dwell, lineNo);
            a.seconds = w['P']->value;
            AddAction(std::move(a));
        }

        // Plane, cutter and length offsets, corner mode, distance modes.
        ApplySettings(p);
        if (p.lengthOffset) Note(lineNo, "G43 H", "tool length offset taken as 0");

        // Motion.
        if (axisWords || arcWords) {
            if (motion < 0) {
                Refuse(lineNo, "no motion mode",
                       "coordinates without a motion mode (G0, G1, G2 or G3)");
            } else if ((motion < 2 || cycle) && arcWords) {
                for (char c : {'I', 'J', 'K', 'R'})
                    if (w[c]) {
                        Refuse(lineNo, std::string("outside arc ") + c,
                               std::string(w[c]->text) + " outside an arc (G2 or G3)");
                        break;
                    }
            } else if (cycle) {
                Cycle(w, motion, lineNo);
            } else {
                Motion(w, motion, lineNo);
            }
        } else if (cycleLine) {
            KeepCycleWords(w);
        }

        // Stops and the program end come after the line's motion.
        if (const MInfo* stop = p.m[kStopGroup]) {
            if (stop->kind == MKind::Stop && !refusedLine_) {
                Action a = NewAction(ActionType::Pause, lineNo);
                a.pause = stop->number == 0 ? PauseKind::ProgramStop : PauseKind::OptionalStop;
                a.message = stop->number == 0 ? "program stop (M0)" : "optional stop (M1)";
                AddMessage(a.message, false);
                AddAction(std::move(a));
            } else if (stop->kind == MKind::End) {
                End(lineNo);
            }
        }
    }

    void End(int lineNo) {
        summary_.endLine = lineNo;
        ended_ = true;
    }

    // The line's plane, units, corner mode, distance modes and motion mode.
    void ApplySettings(const Parsed& p) {
        if (p.g[kUnitsGroup]) state_.mmPerUnit = p.g[kUnitsGroup]->value == 20 ? kMmPerInch : 1.0;
        if (p.g[kPlaneGroup]) state_.plane = p.g[kPlaneGroup]->value;
        if (const GInfo* c = p.g[kCornerGroup]) {
            if (c->value == 61) {
                state_.corner.mode = CornerMode::ExactStop;
            } else {
                const Word* pw = p.w['P'];
                const Word* qw = p.w['Q'];
                state_.corner.mode = CornerMode::Blend;
                state_.corner.tolerance = pw && pw->value >= 0.0 ? pw->value * state_.mmPerUnit : -1.0;
                state_.corner.mergeTolerance =
                    qw && qw->value >= 0.0 ? qw->value * state_.mmPerUnit : -1.0;
            }
        }
        if (p.g[kDistanceGroup]) state_.absolute = p.g[kDistanceGroup]->value == 90;
        if (p.g[kArcDistanceGroup]) state_.absoluteArcCentre = p.g[kArcDistanceGroup]->value == 90;
        if (p.g[kReturnGroup]) state_.retractToR = p.g[kReturnGroup]->value == 99;
        if (p.g[kMotionGroup] && p.g[kMotionGroup]->kind == GKind::Motion) {
            state_.motion = p.g[kMotionGroup]->value;
            if (!IsCycle(state_.motion)) {
                state_.cycleR.reset();
                state_.cycleDepth.reset();
                state_.cycleDwell.reset();
                state_.cyclePeck.reset();
            }
        }
    }

    Action NewAction(ActionType type, int lineNo) const {
        Action a;
        a.type = type;
        a.line = lineNo;
        a.beforeMove = summary_.moves;
        return a;
    }

    void AddSpindle(int lineNo) {
        Action a = NewAction(ActionType::Spindle, lineNo);
        a.spindle = state_.spindle;
        a.rpm = state_.rpm;
        lastSpindleRpm_ = state_.rpm;
        AddAction(std::move(a));
    }

    // Adds the line's comment to a pause message; for a tool change, the comment of a
    // comment line just before it too, where CAM programs put the tool's name.
    void AddMessage(std::string& message, bool toolChange) const {
        const std::string& text = !comments_.empty() ? comments_
                                  : toolChange       ? previousComment_
                                                     : comments_;
        if (!text.empty()) message += ": " + text.substr(0, 200);
    }

    // Where the axis words of the line go.
    Point3 Target(const LineWords& w) const {
        Point3 target = state_.pos;
        for (int axis = 0; axis < 3; ++axis) {
            const Word* word = w["XYZ"[axis]];
            if (word == nullptr) continue;
            const double v = word->value * state_.mmPerUnit;
            Coord(target, axis) = state_.absolute ? v : Coord(state_.pos, axis) + v;
        }
        return target;
    }

    void Motion(const LineWords& w, int motion, int lineNo) {
        const Point3 target = Target(w);
        if (motion != 0 && state_.feed <= 0.0) {
            Refuse(lineNo, "no feed",
                   "no feedrate for this move: give F in the file or --feed");
            state_.pos = target;
            return;
        }
        Move m;
        m.start = state_.pos;
        m.end = target;
        m.rapid = motion == 0;
        m.feed = motion == 0 ? 0.0 : state_.feed / 60.0;
        m.line = lineNo;
        m.corner = state_.corner;
        if (motion <= 1) {
            m.type = MoveType::Line;
            if (Distance(target, state_.pos) > kSamePoint) Emit(m, lineNo);
        } else {
            Arc(w, motion, target, m, lineNo);
        }
        state_.pos = target;
    }

    // R, the depth, P and Q of a canned cycle line, kept for the lines after it.
    void KeepCycleWords(const LineWords& w) {
        const Plane& pl = PlaneOf(state_.plane);
        if (const Word* r = w['R']) state_.cycleR = r->value * state_.mmPerUnit;
        if (const Word* d = w["XYZ"[pl.n]]) state_.cycleDepth = d->value * state_.mmPerUnit;
        if (const Word* pw = w['P']) state_.cycleDwell = pw->value;
        if (const Word* q = w['Q']) state_.cyclePeck = q->value * state_.mmPerUnit;
    }

    void Cycle(const LineWords& w, int code, int lineNo) {
        KeepCycleWords(w);
        const std::string name = CodeName('G', code * 10);
        const Plane& pl = PlaneOf(state_.plane);
        const char depthLetter = "XYZ"[pl.n];
        if (state_.feed <= 0.0)
            return Refuse(lineNo, "no feed", "no feedrate for this move: give F in the file or --feed");
        if (!state_.cycleR)
            return Refuse(lineNo, "cycle R", name + " needs R, the level it starts the hole from");
        if (!state_.cycleDepth)
            return Refuse(lineNo, "cycle depth",
                          name + " needs " + depthLetter + ", the bottom of the hole");
        if ((code == 82 || code == 89) && !state_.cycleDwell)
            return Refuse(lineNo, "cycle P", name + " needs P, the dwell at the bottom in seconds");
        if ((code == 73 || code == 83) && !state_.cyclePeck)
            return Refuse(lineNo, "cycle Q", name + " needs Q, the depth of each peck");
        CycleRequest q;
        q.code = code;
        q.a = pl.a;
        q.b = pl.b;
        q.n = pl.n;
        q.start = state_.pos;
        q.incremental = !state_.absolute;
        q.retractToR = state_.retractToR;
        if (const Word* wa = w["XYZ"[pl.a]]) {
            q.hasA = true;
            q.posA = wa->value * state_.mmPerUnit;
        }
        if (const Word* wb = w["XYZ"[pl.b]]) {
            q.hasB = true;
            q.posB = wb->value * state_.mmPerUnit;
        }
        q.r = *state_.cycleR;
        q.depth = *state_.cycleDepth;
        q.dwell = state_.cycleDwell.value_or(0.0);
        q.peck = state_.cyclePeck.value_or(0.0);
        if (const Word* l = w['L']) {
            if (l->value < 1.0 || l->value != std::floor(l->value) || l->value > kMaxRepeats)
                return Refuse(lineNo, "cycle L",
                              std::string(l->text) + ": the holes of a line are a whole number from 1 to " +
                                  std::to_string(kMaxRepeats));
            q.repeats = static_cast<int>(l->value);
        }
        std::string error;
        if (!ExpandCycle(q, cycleSteps_, error)) return Refuse(lineNo, "cycle", name + ": " + error);
        for (const CycleStep& step : cycleSteps_) {
            if (step.kind == CycleStep::Dwell) {
                Action a = NewAction(ActionType::Dwell, lineNo);
                a.seconds = step.seconds;
                AddAction(std::move(a));
                continue;
            }
            Move m;
            m.start = state_.pos;
            m.end = step.to;
            m.rapid = step.kind == CycleStep::Rapid;
            m.feed = m.rapid ? 0.0 : state_.feed / 60.0;
            m.line = lineNo;
            m.corner = state_.corner;
            Emit(m, lineNo);
            state_.pos = step.to;
        }
    }

    void Emit(const Move& m, int lineNo) {
        if (maxMoves_ > 0 && summary_.moves >= maxMoves_) {
            Refuse(lineNo, "too many moves",
                   "more than " + std::to_string(maxMoves_) + " moves: split the file");
            return;
        }
        ++summary_.moves;
        Push(ProgramItem::Kind::Move).move = m;
    }

    ProgramItem& Push(ProgramItem::Kind kind) {
        out_.emplace_back();
        out_.back().kind = kind;
        return out_.back();
    }

    void AddAction(Action a) {
        ++summary_.actions;
        Push(ProgramItem::Kind::Action).action = std::move(a);
    }

    // Ends closer together than the radius slack, the given centre on the side of the short
    // way round in the programmed direction: the arc is that short way (a fillet left by
    // rounding), on the circle through both ends of the start's radius, its centre on the
    // given centre's side. Whatever its exact shape, it stays within the slack of both ends.
    static bool ShortArcCentre(const Point3& s, const Point3& e, const Point3& given, const Plane& pl,
                               bool ccw, double slack, Point3& centre) {
        const double ca = Coord(e, pl.a) - Coord(s, pl.a), cb = Coord(e, pl.b) - Coord(s, pl.b);
        const double chord = std::hypot(ca, cb);
        if (chord > slack) return false;
        // Left of the chord, seen from the positive end of the plane's normal.
        const double la = -cb / chord, lb = ca / chord;
        const double side = (Coord(given, pl.a) - Coord(s, pl.a)) * la + (Coord(given, pl.b) - Coord(s, pl.b)) * lb;
        if (ccw ? side <= 0.0 : side >= 0.0) return false;
        const double rs = std::hypot(Coord(s, pl.a) - Coord(given, pl.a), Coord(s, pl.b) - Coord(given, pl.b));
        const double h = std::sqrt(std::max(rs * rs - chord * chord / 4.0, 0.0)) * (side > 0.0 ? 1.0 : -1.0);
        centre = s;
        Coord(centre, pl.a) = (Coord(s, pl.a) + Coord(e, pl.a)) / 2.0 + h * la;
        Coord(centre, pl.b) = (Coord(s, pl.b) + Coord(e, pl.b)) / 2.0 + h * lb;
        return true;
    }

    void Arc(const LineWords& w, int motion, const Point3& target, Move& m, int lineNo) {
        const Plane& pl = PlaneOf(state_.plane);
        const Point3& s = state_.pos;
        const Word* r = w['R'];
        const Word* oa = w[pl.offsetA];
        const Word* ob = w[pl.offsetB];
        const Word* out = w[pl.offsetOut];
        // A zero offset along the normal (K0 in G17) is what CAM programs write on every
        // arc; anything else is not a centre in this plane.
        if (out != nullptr) {
            const double v = out->value * state_.mmPerUnit;
            const bool zero = state_.absoluteArcCentre ? std::fabs(v - Coord(s, pl.n)) <= kSamePoint || v == 0.0
                                                       : v == 0.0;
            if (!zero) {
                Refuse(lineNo, "centre off plane",
                       std::string(out->text) + " is not a centre offset in the " + pl.name);
                return;
            }
        }
        if (r != nullptr && (oa != nullptr || ob != nullptr)) {
            Refuse(lineNo, "R and offsets", "an arc takes either R or centre offsets, not both");
            return;
        }
        if (r == nullptr && oa == nullptr && ob == nullptr) {
            Refuse(lineNo, "no centre",
                   std::string("arc without a centre: give ") + pl.offsetA + "/" + pl.offsetB +
                       " offsets or R");
            return;
        }
        if (state_.absoluteArcCentre && r == nullptr && (oa == nullptr || ob == nullptr)) {
            Refuse(lineNo, "absolute centre",
                   std::string("with absolute arc centres (G90.1) give both ") + pl.offsetA +
                       " and " + pl.offsetB);
            return;
        }
        int turns = 1;
        if (const Word* pw = w['P']) {
            if (pw->value < 1.0 || pw->value != std::floor(pw->value) || pw->value > kMaxTurnsPerArc) {
                Refuse(lineNo, "arc P",
                       std::string(pw->text) + ": the turns of an arc are a whole number from 1 to " +
                           std::to_string(kMaxTurnsPerArc));
                return;
            }
            turns = static_cast<int>(pw->value);
            if (extraTurns_ + (turns - 1) > kMaxExtraTurns) {
                Refuse(lineNo, "arc turns",
                       std::string(pw->text) + ": more than " + std::to_string(kMaxExtraTurns) +
                           " extra arc turns in one file");
                return;
            }
        }
        if (axesLost_) return;  // the start of the arc is not known: nothing sound to check

        const bool ccw = motion == 3;
        Point3 c = s;
        Point3 e = target;
        const double ca = Coord(e, pl.a) - Coord(s, pl.a), cb = Coord(e, pl.b) - Coord(s, pl.b);
        const double chord = std::hypot(ca, cb);
        if (r != nullptr) {
            // The centre lies on the chord's perpendicular bisector; a positive R takes the
            // short way round, a negative one the long way.
            const double radius = r->value * state_.mmPerUnit;
            if (chord <= FullCircleChord(radius)) {
                Refuse(lineNo, "R full circle",
                       "an R arc cannot end where it starts: give centre offsets for a full circle");
                return;
            }
            if (radius == 0.0) {
                Refuse(lineNo, "R zero", "arc radius " + std::string(r->text) + " is zero");
                return;
            }
            double h2 = radius * radius - chord * chord / 4.0;
            if (h2 < 0.0) {
                const double slack = std::max(kArcRadiusSlackMm, kArcRadiusSlackRelative * std::fabs(radius));
                if (chord / 2.0 - std::fabs(radius) > slack) {
                    Refuse(lineNo, "R short",
                           "arc radius " + std::string(r->text) +
                               " is less than half the distance to its end (" + FormatFixed(chord / 2.0, 4) +
                               " mm)");
                    return;
                }
                h2 = 0.0;
            }
            double h = std::sqrt(h2);
            if (!ccw) h = -h;
            if (radius < 0.0) h = -h;
            // (-cb, ca) points to the left of the chord: the centre side of a short
            // counter-clockwise arc.
            Coord(c, pl.a) = (Coord(s, pl.a) + Coord(e, pl.a)) / 2.0 - h * cb / chord;
            Coord(c, pl.b) = (Coord(s, pl.b) + Coord(e, pl.b)) / 2.0 + h * ca / chord;
        } else {
            const double va = oa ? oa->value * state_.mmPerUnit : 0.0;
            const double vb = ob ? ob->value * state_.mmPerUnit : 0.0;
            Coord(c, pl.a) = state_.absoluteArcCentre ? va : Coord(s, pl.a) + va;
            Coord(c, pl.b) = state_.absoluteArcCentre ? vb : Coord(s, pl.b) + vb;
            const double rs = std::hypot(Coord(s, pl.a) - Coord(c, pl.a), Coord(s, pl.b) - Coord(c, pl.b));
            if (rs <= kSamePoint) {
                Refuse(lineNo, "radius zero", "arc radius is zero: the centre is the start point");
                return;
            }
            if (chord <= FullCircleChord(rs)) {
                // A full circle: its end is its start, in the plane.
                Coord(e, pl.a) = Coord(s, pl.a);
                Coord(e, pl.b) = Coord(s, pl.b);
            } else {
                const double re = std::hypot(Coord(e, pl.a) - Coord(c, pl.a), Coord(e, pl.b) - Coord(c, pl.b));
                const double slack = std::max(kArcRadiusSlackMm,
                                              kArcRadiusSlackRelative * std::max(rs, re));
                // The nearest centre from which both ends are equally far: the given centre
                // moved along the chord onto its perpendicular bisector.
                const double ua = ca / chord, ub = cb / chord;
                const double along = (Coord(c, pl.a) - (Coord(s, pl.a) + Coord(e, pl.a)) / 2.0) * ua +
                                     (Coord(c, pl.b) - (Coord(s, pl.b) + Coord(e, pl.b)) / 2.0) * ub;
                Point3 moved = c;
                Coord(moved, pl.a) -= along * ua;
                Coord(moved, pl.b) -= along * ub;
                const double rm = std::hypot(Coord(s, pl.a) - Coord(moved, pl.a), Coord(s, pl.b) - Coord(moved, pl.b));
                if (std::fabs(rs - re) > slack) {
                    Refuse(lineNo, "radii",
                           "the arc's end is not on its circle: radius " + FormatFixed(rs, 4) +
                               " mm to the start, " + FormatFixed(re, 4) + " mm to the end");
                    return;
                }
                if (std::fabs(rm - rs) <= slack) {
                    c = moved;
                } else if (!ShortArcCentre(s, e, c, pl, ccw, slack, c)) {
                    // Ends a hair apart, the given centre on the side of the long way round:
                    // no centre near the given one fits.
                    Refuse(lineNo, "ends too close",
                           "the arc's ends are " + FormatFixed(chord, 4) + " mm apart on a circle of radius " +
                               FormatFixed(rs, 4) + " mm: end a full circle exactly where it starts");
                    return;
                }
            }
        }

        Point3 normal;
        Coord(normal, pl.n) = ccw ? 1.0 : -1.0;
        m.type = MoveType::Arc;
        m.center = c;
        m.normal = normal;
        m.end = e;
        if (turns == 1) {
            Emit(m, lineNo);
            return;
        }
        // Extra full turns first, then the arc to its end; a helix climbs evenly over all.
        extraTurns_ += turns - 1;
        const double sweep = ArcOf(m).sweep;
        const double total = sweep + kTwoPi * (turns - 1);
        const double climb = Coord(e, pl.n) - Coord(s, pl.n);
        Move turn = m;
        Point3 at = s;
        for (int k = 1; k < turns; ++k) {
            // Each turn's centre lies in the plane through its own start.
            turn.start = at;
            Coord(turn.center, pl.n) = Coord(at, pl.n);
            Coord(at, pl.n) = Coord(s, pl.n) + climb * (kTwoPi * k / total);
            turn.end = at;
            Emit(turn, lineNo);
        }
        m.start = at;
        Coord(m.center, pl.n) = Coord(at, pl.n);
        Emit(m, lineNo);
    }

    Modal state_;
    ParameterStore params_;
    LineExtras extras_;
    bool stopped_ = false;
    long maxFlowPasses_ = 0;
    ReadSummary summary_;
    std::vector<ProgramItem> out_;  // read, not yet taken: the items of one line at most
    size_t outHead_ = 0;
    size_t maxMoves_ = 0;
    Tally errorTally_, noteTally_;
    std::vector<Word> words_;
    std::vector<CycleStep> cycleSteps_;
    std::string comments_, previousComment_;
    double lastSpindleRpm_ = -1.0;
    long extraTurns_ = 0;
    bool ended_ = false;
    bool refusedLine_ = false;
    bool axesLost_ = false;
};

}  // namespace

namespace {

// Cuts lines out of a text held whole or read from a file a buffer at a time. A line ends at
// LF, CR LF or CR CR LF; a CR followed by more text ends a line too, as in files with CR alone
// between lines. A UTF-8 byte order mark is not part of the first line.
class LineSource {
public:
    explicit LineSource(std::string text) : buf_(std::move(text)), eof_(true) { SkipMark(); }
    explicit LineSource(std::FILE* file) : file_(file) {}
    ~LineSource() {
        if (file_ && file_ != stdin) std::fclose(file_);
    }
    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;

    // The next line, without its end; valid until the next call. False at the end of the
    // text, when the file cannot be read further, or at a line longer than kMaxLineBytes.
    bool Next(std::string_view& line) {
        for (;;) {
            if (at_ >= buf_.size() && eof_) return false;
            size_t eol = buf_.find_first_of("\r\n", at_);
            if (eol == std::string::npos) {
                if (!eof_) {
                    if (!Fill()) return false;
                    continue;
                }
                eol = buf_.size();
            }
            size_t next = eol;
            while (next < buf_.size() && buf_[next] == '\r') ++next;
            if (next == buf_.size() && !eof_) {
                // The CRs reach the buffer's end: what follows them decides the line's end.
                if (!Fill()) return false;
                continue;
            }
            if (next < buf_.size() && buf_[next] == '\n') ++next;
            line = std::string_view(buf_).substr(at_, eol - at_);
            at_ = next;
            return true;
        }
    }

    bool Failed() const { return failed_; }
    bool TooLong() const { return tooLong_; }
    // Back to the first line, for a source made from a text.
    void Rewind() {
        at_ = 0;
        SkipMark();
    }

private:
    static constexpr size_t kChunk = 1 << 16;
    static constexpr size_t kMaxLineBytes = 1 << 20;

    // Reads more of the file behind what is left; false when nothing more can be had.
    bool Fill() {
        const bool first = at_ == 0 && buf_.empty();
        buf_.erase(0, at_);
        at_ = 0;
        if (buf_.size() > kMaxLineBytes) {
            tooLong_ = true;
            return false;
        }
        const size_t had = buf_.size();
        buf_.resize(had + kChunk);
        const size_t got = std::fread(buf_.data() + had, 1, kChunk, file_);
        buf_.resize(had + got);
        if (got < kChunk) {
            eof_ = true;
            failed_ = std::ferror(file_) != 0;
        }
        if (first) SkipMark();
        return true;
    }

    void SkipMark() {
        if (buf_.size() >= 3 && std::memcmp(buf_.data(), "\xEF\xBB\xBF", 3) == 0) at_ = 3;
    }

    std::string buf_;
    size_t at_ = 0;
    std::FILE* file_ = nullptr;
    bool eof_ = false;
    bool failed_ = false;
    bool tooLong_ = false;
};

}  // namespace

struct GcodeStream::Impl {
    Impl(std::unique_ptr<LineSource> src, const GcodeOptions& options)
        : reader(options), source(std::move(src)), maxFlowPasses(std::max(options.maxFlowPasses, 0L)) {}

    // Holds the text's lines and runs them through the flow of its O-words.
    void HoldForFlow() {
        reader.Summary().heldWhole = true;
        std::string_view line;
        while (NextLine(line)) lines.push_back({line, lineNo});
        flow = std::make_unique<FlowRun>(lines, params(), reader, maxFlowPasses);
    }

    ParameterStore& params() { return reader.Params(); }

    bool NextLine(std::string_view& line) {
        if (!source->Next(line)) {
            if (source->TooLong())
                reader.Refuse(lineNo + 1, "line too long",
                              "line longer than 1 MiB: the file cannot be read further");
            readFailed = source->Failed();
            return false;
        }
        if (lineNo == INT_MAX) {
            reader.Refuse(lineNo, "too many lines", "too many lines: the file cannot be read further");
            return false;
        }
        ++lineNo;
        return true;
    }

    // Reads until there is an item to take or the program is over.
    void Advance() {
        if (flow) {
            if (flow->Resume()) return;
            if (reader.Ended())
                for (size_t i = static_cast<size_t>(reader.Summary().endLine); i < lines.size(); ++i)
                    reader.ReadLine(lines[i].text, lines[i].number);
            Finish();
            return;
        }
        std::string_view line;
        if (!NextLine(line)) {
            Finish();
            return;
        }
        reader.ReadLine(line, lineNo);
    }

    void Finish() {
        done = true;
        reader.Summary().lines = lineNo;
    }

    Reader reader;
    std::unique_ptr<LineSource> source;
    long maxFlowPasses;
    std::vector<SourceLine> lines;  // a file with O-words, held
    std::unique_ptr<FlowRun> flow;
    int lineNo = 0;
    bool done = false;
    bool readFailed = false;
};

namespace {

// True when a line of the text holds an O-word.
bool HasFlow(LineSource& source) {
    std::string_view line;
    while (source.Next(line))
        if (IsFlowLine(line)) return true;
    return false;
}

}  // namespace

GcodeStream::GcodeStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GcodeStream::~GcodeStream() = default;

GcodeStream::GcodeStream(std::string text, const GcodeOptions& options) {
    auto source = std::make_unique<LineSource>(std::move(text));
    const bool flow = HasFlow(*source);
    source->Rewind();
    impl_ = std::make_unique<Impl>(std::move(source), options);
    if (flow) impl_->HoldForFlow();
}

std::unique_ptr<GcodeStream> GcodeStream::Open(const std::string& path, const GcodeOptions& options,
                                               std::string& error) {
    auto fail = [&](const char* what) -> std::unique_ptr<GcodeStream> {
        error = std::string(what) + ": " + std::strerror(errno);
        return nullptr;
    };
    if (path == "-") {
        std::string text;
        char buf[1 << 16];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, stdin)) > 0) text.append(buf, got);
        if (std::ferror(stdin)) return fail("cannot read standard input");
        auto stream = std::make_unique<GcodeStream>(std::move(text), options);
        stream->impl_->reader.Summary().heldWhole = true;
        return stream;
    }
    std::FILE* scan = std::fopen(path.c_str(), "rb");
    if (!scan) return fail("cannot open");
    LineSource probe(scan);
    const bool flow = HasFlow(probe);
    if (probe.Failed()) return fail("cannot read");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return fail("cannot open");
    std::unique_ptr<LineSource> source;
    if (flow) {
        std::string text;
        char buf[1 << 16];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, got);
        const bool bad = std::ferror(file) != 0;
        std::fclose(file);
        if (bad) return fail("cannot read");
        source = std::make_unique<LineSource>(std::move(text));
    } else {
        source = std::make_unique<LineSource>(file);
    }
    auto stream = std::unique_ptr<GcodeStream>(
        new GcodeStream(std::make_unique<Impl>(std::move(source), options)));
    if (flow) stream->impl_->HoldForFlow();
    return stream;
}

bool GcodeStream::Next(ProgramItem& item) {
    for (;;) {
        if (impl_->reader.Pop(item)) return true;
        if (impl_->done) return false;
        impl_->Advance();
    }
}

const ReadSummary& GcodeStream::Summary() const { return impl_->reader.Summary(); }
bool GcodeStream::ReadFailed() const { return impl_->readFailed; }

GcodeResult ParseGcode(std::string_view text, const GcodeOptions& options) {
    GcodeStream stream{std::string(text), options};
    GcodeResult r;
    r.program.start = options.start;
    ProgramItem item;
    while (stream.Next(item)) {
        switch (item.kind) {
            case ProgramItem::Kind::Move: r.program.moves.push_back(item.move); break;
            case ProgramItem::Kind::Action: r.program.actions.push_back(std::move(item.action)); break;
            case ProgramItem::Kind::Message: r.program.messages.push_back(std::move(item.message)); break;
        }
    }
    const ReadSummary& sum = stream.Summary();
    r.program.notes = sum.notes;
    r.program.endLine = sum.endLine;
    r.program.linesAfterEnd = sum.linesAfterEnd;
    r.errors = sum.errors;
    if (!r.errors.empty()) r.error = r.errors.front();
    return r;
}

double MoveLength(const Move& move) {
    if (move.type != MoveType::Arc) return Distance(move.start, move.end);
    return ArcOf(move).Length();
}

void SampleMove(const Move& move, std::vector<Point3>& out) {
    out.push_back(move.start);
    if (move.type != MoveType::Arc) {
        out.push_back(move.end);
        return;
    }
    const ArcShape g = ArcOf(move);
    // About three degrees per step.
    const double steps = std::ceil(g.sweep / 0.05);
    const int n = std::isfinite(steps) ? std::clamp(static_cast<int>(steps), 2, 200) : 2;
    for (int k = 1; k < n; ++k) {
        const double t = g.sweep * k / n;
        const double ca = g.radius * std::cos(t), sb = g.radius * std::sin(t);
        const double up = g.climb * k / n;
        out.push_back(g.center + g.u * ca + g.v * sb + g.normal * up);
    }
    out.push_back(move.end);
}

}  // namespace vexo::tool
