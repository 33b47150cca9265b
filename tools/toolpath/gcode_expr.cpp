// Parameters and expressions: a recursive-descent reader whose depth is bounded by the
// nesting of brackets, parameter references and signs (never by the length of the text), so
// that any line is read in time proportional to its length and a fixed amount of stack.
#include "toolpath/gcode_expr.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "toolpath/gcode_chars.h"

namespace vexo::tool {

namespace {

// Brackets, parameter references and signs nested deeper than this are refused.
constexpr int kMaxNesting = 64;
// Names longer than this are refused (and kept out of messages).
constexpr size_t kMaxNameLength = 255;
// Trigonometry here takes and gives degrees: arguments are multiplied by this and the results of
// inverse functions divided by it, so SIN[30] is sin(30 × kDegree) = 0.5.
constexpr double kDegree = std::numbers::pi / 180.0;

// Formats a value for error messages with six significant digits, so 1234567 appears as
// 1.23457e+06.
std::string Number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// Binary operators, by precedence level: 0 binds tightest.
enum class Op { Power, Times, Divide, Mod, Plus, Minus, Eq, Ne, Gt, Ge, Lt, Le, And, Or, Xor };
// Levels 0 to 4. Bracketed starts at kLevels - 1, the loosest level, so one bracket takes in every
// operator.
constexpr int kLevels = 5;

// AND, OR and XOR all fall to the default, level 4. They therefore bind alike and are applied left
// to right among themselves.
int LevelOf(Op op) {
    switch (op) {
        case Op::Power: return 0;
        case Op::Times: case Op::Divide: case Op::Mod: return 1;
        case Op::Plus: case Op::Minus: return 2;
        case Op::Eq: case Op::Ne: case Op::Gt: case Op::Ge: case Op::Lt: case Op::Le: return 3;
        default: return 4;
    }
}

// Two values equal within the rounding of the arithmetic that made them.
bool NearlyEqual(double a, double b) {
    // The tolerance scales with the larger magnitude but never drops below 1e-9 absolute. For
    // example, 1000 and 1000.0000005 differ by 5e-7, which is within 1e-6, so they count as equal.
    // Only EQ and NE use this; GT, GE, LT and LE compare exactly.
    return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// Reads through the caller's position and error by reference, so the caller sees how far reading
// got and why it stopped. Depth rises only for signs, brackets, parameter references and
// functions. Chains of operators loop inside Binary instead of recursing, which bounds the stack
// by nesting alone.
class Parser {
public:
    Parser(std::string_view text, size_t& pos, const ParameterStore& params, ExprError& error)
        : t_(text), pos_(pos), params_(params), error_(error) {}

    // Reads one operand. The depth check comes first so that every path into deeper recursion is
    // bounded. A sign applies to the operand right after it, before any power: -2**2 reads -2 and
    // then squares it, giving 4.
    bool Value(double& out, int depth) {
        if (depth > kMaxNesting) return Fail("nesting", "brackets, parameters or signs nested deeper than " +
                                                            std::to_string(kMaxNesting));
        SkipBlanks();
        if (pos_ >= t_.size()) return Fail("no value", "a value is missing at the end of the line");
        const char c = t_[pos_];
        // Each sign costs one level of depth, so a run of more than kMaxNesting signs is refused.
        // "--5" reads 5.
        if (c == '+' || c == '-') {
            ++pos_;
            if (!Value(out, depth + 1)) return false;
            if (c == '-') out = -out;
            return true;
        }
        if (c == '[') return Bracketed(out, depth + 1);
        if (c == '#') {
            ParamRef ref;
            if (!Param(ref, depth + 1)) return false;
            // An unknown or unreadable parameter fails with the error the store wrote.
            return params_.Read(ref, out, error_);
        }
        if (IsDigit(c) || c == '.') return NumberValue(out);
        if (IsLetter(c)) return Function(out, depth + 1);
        return Fail("value", std::string("'") + c + "' where a value should be");
    }

    // After '#': the index or the name of a parameter.
    bool Param(ParamRef& ref, int depth) {
        // Precondition: pos_ is at '#'. The index is itself a value, so #[1+2] and ##1 (indirect)
        // are both read.
        ++pos_;  // '#'
        SkipBlanks();
        if (pos_ < t_.size() && t_[pos_] == '<') return Name(ref);
        double index = 0.0;
        if (!Value(index, depth)) return false;
        // Within 1e-6 of a whole number counts as that number: #2.0000001 reads #2, while #2.5 or
        // #0 is refused.
        const double whole = std::round(index);
        if (std::fabs(index - whole) > 1e-6 || whole < 1.0 || whole > ParameterStore::kLastNumbered)
            return Fail("parameter number", "#" + Number(index) + ": there is no such parameter");
        // The name is cleared because Read takes a non-empty name before the index, so a reused
        // ref must not keep an old one.
        ref.index = static_cast<int>(whole);
        ref.name.clear();
        return true;
    }

    // The expression after '[', up to its ']'.
    bool Bracketed(double& out, int depth) {
        // The check is repeated because Value and Function pass depth + 1 straight in here.
        // Without it, one level beyond kMaxNesting would slip through.
        if (depth > kMaxNesting) return Fail("nesting", "brackets, parameters or signs nested deeper than " +
                                                            std::to_string(kMaxNesting));
        ++pos_;  // '['
        // The whole bracket is read at the loosest level. The ']' is then required, so "[1 2]"
        // fails at the 2.
        if (!Binary(kLevels - 1, out, depth)) return false;
        SkipBlanks();
        if (pos_ >= t_.size() || t_[pos_] != ']') return Fail("bracket", "'[' without its ']'");
        ++pos_;
        return true;
    }

private:
    void SkipBlanks() {
        while (pos_ < t_.size() && IsBlank(t_[pos_])) ++pos_;
    }

    // Always returns false, so that failing paths can be written as `return Fail(...)`. The key is
    // a short tag and the message is the text shown.
    bool Fail(std::string key, std::string message) {
        error_ = {std::move(key), std::move(message)};
        return false;
    }

    // Reads digits with at most one '.', with no sign (Value handles that) and no exponent.
    // "1.2.3" stops after "1.2" and leaves ".3" to the caller.
    bool NumberValue(double& out) {
        const size_t begin = pos_;
        bool point = false, digit = false;
        while (pos_ < t_.size() && (IsDigit(t_[pos_]) || (t_[pos_] == '.' && !point))) {
            if (t_[pos_] == '.') point = true; else digit = true;
            ++pos_;
        }
        // A lone '.' has no digit and is refused before from_chars sees it.
        if (!digit) return Fail("value", "'.' where a value should be");
        const auto [end, ec] = std::from_chars(t_.data() + begin, t_.data() + pos_, out,
                                               std::chars_format::fixed);
        // The span must be consumed whole and the result must be finite. A few hundred digits
        // therefore fail as out of range instead of becoming infinity.
        if (ec == std::errc::result_out_of_range || end != t_.data() + pos_ || !std::isfinite(out))
            return Fail("out of range", "number out of range");
        return true;
    }

    // Blanks inside the brackets are dropped and letters are lowercased, so #<Tool Dia> and
    // #<tooldia> are the same parameter.
    bool Name(ParamRef& ref) {
        ++pos_;  // '<'
        std::string name;
        while (pos_ < t_.size() && t_[pos_] != '>') {
            const char c = t_[pos_++];
            if (IsBlank(c)) continue;
            // The check comes before appending, so the 256th character is refused. Reading stops
            // there, without scanning to '>'.
            if (name.size() >= kMaxNameLength)
                return Fail("long name", "a parameter name longer than " + std::to_string(kMaxNameLength) +
                                             " characters");
            name += Lower(c);
        }
        if (pos_ >= t_.size()) return Fail("name", "'#<' without its '>'");
        ++pos_;
        // An empty name is refused because an empty name in a ParamRef means a numbered reference
        // everywhere else.
        if (name.empty()) return Fail("name", "#<>: a parameter name is empty");
        ref.index = 0;
        ref.name = std::move(name);
        return true;
    }

    // Reads a binary operator at the position, without moving past it when it is not one of
    // the given level or tighter.
    bool PeekOp(Op& op, size_t& length) {
        SkipBlanks();
        if (pos_ >= t_.size()) return false;
        const char c = t_[pos_];
        length = 1;
        switch (c) {
            case '+': op = Op::Plus; return true;
            case '-': op = Op::Minus; return true;
            case '/': op = Op::Divide; return true;
            case '*':
                // "**" is tried before '*', so 2**3 is a power and not 2 times a stray '*'.
                if (pos_ + 1 < t_.size() && t_[pos_ + 1] == '*') {
                    op = Op::Power;
                    length = 2;
                } else {
                    op = Op::Times;
                }
                return true;
            default: break;
        }
        std::string word;
        // At most four letters are taken, uppercased. The table matches by prefix in its order, so
        // "XOR" is found before "OR", and "ORX" gives OR with length 2, leaving the X behind.
        for (size_t i = pos_; i < t_.size() && IsLetter(t_[i]) && word.size() < 4; ++i) word += Upper(t_[i]);
        static constexpr struct { const char* name; Op op; } kWords[] = {
            {"MOD", Op::Mod}, {"AND", Op::And}, {"XOR", Op::Xor}, {"OR", Op::Or}, {"EQ", Op::Eq},
            {"NE", Op::Ne},   {"GT", Op::Gt},   {"GE", Op::Ge},   {"LT", Op::Lt}, {"LE", Op::Le}};
        for (const auto& w : kWords) {
            const std::string_view name = w.name;
            if (word.size() >= name.size() && std::string_view(word).substr(0, name.size()) == name) {
                op = w.op;
                length = name.size();
                return true;
            }
        }
        return false;
    }

    // Operands joined by operators of `level` or tighter, left to right.
    bool Binary(int level, double& out, int depth) {
        // Each level first reads an operand of the tighter level, then loops over operators of
        // exactly this level. A looser operator ends the loop and goes back to the caller's level.
        // This makes every level left-associative: 8/2/2 is 2, and 2**3**2 is 64.
        if (level < 0) return Value(out, depth);
        if (!Binary(level - 1, out, depth)) return false;
        for (;;) {
            Op op;
            size_t length = 0;
            const size_t at = pos_;
            if (!PeekOp(op, length) || LevelOf(op) != level) {
                // Restoring pos_ undoes only the blanks that PeekOp skipped; the looser level
                // peeks again from here.
                pos_ = at;
                return true;
            }
            pos_ += length;
            double right = 0.0;
            if (!Binary(level - 1, right, depth)) return false;
            if (!Apply(op, out, right)) return false;
        }
    }

    bool Apply(Op op, double& left, double right) {
        switch (op) {
            case Op::Power:
                // pow would give NaN for a negative base with a fractional exponent, and 0 to a
                // negative power would divide by zero, so both are refused here.
                if (left < 0.0 && right != std::floor(right))
                    return Fail("power", Number(left) + " ** " + Number(right) +
                                             ": a negative number to a fractional power");
                if (left == 0.0 && right < 0.0) return Fail("division by zero", "0 ** " + Number(right) + ": division by zero");
                left = std::pow(left, right);
                break;
            case Op::Times: left *= right; break;
            case Op::Divide:
                if (right == 0.0) return Fail("division by zero", Number(left) + " / 0: division by zero");
                left /= right;
                break;
            case Op::Mod:
                if (right == 0.0) return Fail("division by zero", Number(left) + " MOD 0: division by zero");
                left = std::fmod(left, right);
                // The result is made non-negative. For -7 MOD 3, fmod gives -1, plus 3 makes 2.
                // For 7 MOD -3 the result stays 1.
                if (left < 0.0) left += std::fabs(right);
                break;
            case Op::Plus: left += right; break;
            case Op::Minus: left -= right; break;
            // Comparisons and logical operators leave 1.0 or 0.0 in left. Logic treats any
            // non-zero operand as true.
            case Op::Eq: left = NearlyEqual(left, right); break;
            case Op::Ne: left = !NearlyEqual(left, right); break;
            case Op::Gt: left = left > right; break;
            case Op::Ge: left = left >= right; break;
            case Op::Lt: left = left < right; break;
            case Op::Le: left = left <= right; break;
            case Op::And: left = left != 0.0 && right != 0.0; break;
            case Op::Or: left = left != 0.0 || right != 0.0; break;
            case Op::Xor: left = (left != 0.0) != (right != 0.0); break;
        }
        // Catches overflow such as 10**400 or 1e300*1e300, which is finite in and infinite out.
        if (!std::isfinite(left)) return Fail("out of range", "a result out of range");
        return true;
    }

    bool Function(double& out, int depth) {
        std::string name;
        while (pos_ < t_.size() && IsLetter(t_[pos_]) && name.size() < 8) name += Upper(t_[pos_++]);
        SkipBlanks();
        if (pos_ >= t_.size() || t_[pos_] != '[')
            return Fail("function " + name, name + ": not a function (ABS, ACOS, ASIN, ATAN, COS, "
                                                   "EXISTS, EXP, FIX, FUP, LN, ROUND, SIN, SQRT, TAN)");
        // EXISTS reads a parameter reference instead of a value, so an unset name gives 0 instead
        // of an error.
        if (name == "EXISTS") {
            ++pos_;
            SkipBlanks();
            ParamRef ref;
            // If Param itself failed, the error it wrote is kept. A numbered reference, or
            // anything other than '#', gets the EXISTS message instead.
            if (pos_ >= t_.size() || t_[pos_] != '#' || !Param(ref, depth) || ref.name.empty())
                return error_.key.empty() ? Fail("EXISTS", "EXISTS takes a named parameter: EXISTS[#<name>]")
                                          : false;
            SkipBlanks();
            if (pos_ >= t_.size() || t_[pos_] != ']') return Fail("bracket", "'[' without its ']'");
            ++pos_;
            out = params_.Exists(ref.name) ? 1.0 : 0.0;
            return true;
        }
        double x = 0.0;
        // For every other function the argument is read before the name is checked, so an unknown
        // name in front of a valid bracket fails only after its argument has been read.
        if (!Bracketed(x, depth)) return false;
        if (name == "ATAN") {
            SkipBlanks();
            // The '/' between the two brackets belongs to ATAN, and it is taken here before any
            // Binary level could read it as division.
            if (pos_ >= t_.size() || t_[pos_] != '/') return Fail("ATAN", "ATAN takes two values: ATAN[y]/[x]");
            ++pos_;
            SkipBlanks();
            if (pos_ >= t_.size() || t_[pos_] != '[') return Fail("ATAN", "ATAN takes two values: ATAN[y]/[x]");
            double y = x, xx = 0.0;
            if (!Bracketed(xx, depth)) return false;
            // atan2 keeps the quadrant and the result is in degrees: ATAN[1]/[1] is 45, and
            // ATAN[1]/[-1] is 135.
            out = std::atan2(y, xx) / kDegree;
            return true;
        }
        if (name == "ABS") out = std::fabs(x);
        else if (name == "ACOS" || name == "ASIN") {
            if (x < -1.0 || x > 1.0) return Fail(name, name + "[" + Number(x) + "]: the value is not within -1 to 1");
            // ACOS[0.5] gives 60 and ASIN[1] gives 90, in degrees.
            out = (name == "ACOS" ? std::acos(x) : std::asin(x)) / kDegree;
        } else if (name == "COS") out = std::cos(x * kDegree);
        else if (name == "SIN") out = std::sin(x * kDegree);
        else if (name == "TAN") out = std::tan(x * kDegree);
        else if (name == "EXP") out = std::exp(x);
        else if (name == "FIX") out = std::floor(x);
        else if (name == "FUP") out = std::ceil(x);
        else if (name == "ROUND") out = std::round(x);
        else if (name == "LN") {
            if (x <= 0.0) return Fail("LN", "LN[" + Number(x) + "]: the logarithm of a number not above 0");
            out = std::log(x);
        } else if (name == "SQRT") {
            if (x < 0.0) return Fail("SQRT", "SQRT[" + Number(x) + "]: the square root of a negative number");
            out = std::sqrt(x);
        } else {
            return Fail("function " + name, name + ": not a function (ABS, ACOS, ASIN, ATAN, COS, "
                                                   "EXISTS, EXP, FIX, FUP, LN, ROUND, SIN, SQRT, TAN)");
        }
        // Catches results such as EXP[1000], which overflows to infinity.
        if (!std::isfinite(out)) return Fail("out of range", name + ": a result out of range");
        return true;
    }

    std::string_view t_;
    // A reference to the caller's position, which the caller sees advance as text is read.
    size_t& pos_;
    const ParameterStore& params_;
    ExprError& error_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// The parameters.

ParameterStore::ParameterStore() : numbered_(kLastNumbered + 1, 0.0), frames_(1) {}

bool ParameterStore::ReadMachine(int index, double& value) const {
    const MachineView& m = machine;
    // Lengths are handed out in the file's units by dividing millimetres by mmPerUnit, with 1 used
    // when that is not above 0. In an inch file (25.4), 50.8 mm reads 2.
    const double unit = m.mmPerUnit > 0.0 ? m.mmPerUnit : 1.0;
    // The coordinate parameters are tried first; only their values are given in millimetres
    // unscaled.
    if (ReadCoords(index, value)) return true;
    // The tool in the spindle: its number, the length offsets in force (X, Y, Z; 0 for A to
    // W), and its diameter, front and back angle and orientation from the table.
    if (index == 5400) { value = m.tool; return true; }
    if (index >= 5401 && index <= 5409) {
        // Only #5401 to #5403 carry the X, Y and Z offsets. The rest of the range, or a missing
        // coords view, reads 0.
        value = index <= 5403 && m.coords ? Coord(m.coords->toolOffset, index - 5401) / unit : 0.0;
        return true;
    }
    if (index >= 5410 && index <= 5413) {
        const ToolEntry* e = m.tools ? m.tools->Find(m.tool) : nullptr;
        // #5410 is the diameter, scaled to file units. #5411 to #5413 take the table's I, J and Q
        // values as stored. A tool not in the table reads 0.
        value = e == nullptr ? 0.0 : index == 5410 ? e->Diameter() / unit : e->Value("IJQ"[index - 5411]);
        return true;
    }
    if (index >= 5420 && index <= 5428) {
        // #5420 to #5422 read the position in m.position, which _abs_x and the like turn into
        // machine coordinates. The rest of the range reads 0.
        value = index <= 5422 ? Coord(m.position, index - 5420) / unit : 0.0;
        return true;
    }
    return false;
}

// The coordinate parameters, in mm whatever the units of the file: G28's and G30's stored
// positions (#5161, #5181 and on), G92 (#5210 in force, #5211 and on), the system in force
// (#5220, 1 to 9), and each system's origin (#5221 and on for G54, 20 apart). Axes this
// machine lacks, and the rotation of a system, read 0.
bool ParameterStore::ReadCoords(int index, double& value) const {
    // Without a coords view, a default-built WorkCoords answers, so these indexes still read
    // something instead of failing.
    static const WorkCoords kNone;
    const WorkCoords& c = machine.coords ? *machine.coords : kNone;
    // Gives the first three slots of a block the X, Y and Z of p, and 0 for the rest. For #5242,
    // rel is 21, so it is system 1 (G55) with first 5241 and k = 1, which is Y.
    const auto axis = [&](const Point3& p, int first) {
        const int k = index - first;
        value = k < 3 ? Coord(p, k) : 0.0;
        return true;
    };
    if (index >= 5161 && index <= 5169) return axis(c.g28, 5161);
    if (index >= 5181 && index <= 5189) return axis(c.g30, 5181);
    if (index == 5210) {
        value = c.g92Applied ? 1.0 : 0.0;
        return true;
    }
    if (index >= 5211 && index <= 5219) return axis(c.g92, 5211);
    if (index == 5220) {
        // active counts from 0, so G54 reads 1.
        value = c.active + 1;
        return true;
    }
    const int rel = index - 5221;
    // Slot 9 of each 20-wide block is the rotation, and this test comes before the axis test,
    // which also takes slots under 10. #5230 is G54's rotation.
    if (rel >= 0 && rel < 20 * kWorkSystems && rel % 20 == 9) {
        value = c.rotation[static_cast<size_t>(rel / 20)];
        return true;
    }
    if (rel >= 0 && rel < 20 * kWorkSystems && rel % 20 < 10)
        return axis(c.origins[static_cast<size_t>(rel / 20)], 5221 + rel / 20 * 20);
    return false;
}

// Returns false for names it does not know, so Read falls through to the globals and Write lets
// such names be stored.
bool ParameterStore::ReadMachineName(const std::string& name, double& value) const {
    const MachineView& m = machine;
    const double unit = m.mmPerUnit > 0.0 ? m.mmPerUnit : 1.0;
    if (name == "_x" || name == "_y" || name == "_z") {
        // name[1] - 'x' maps _x, _y and _z to axes 0, 1 and 2.
        value = Coord(m.position, name[1] - 'x') / unit;
    } else if (name == "_metric") {
        // A unit of 1.0 means millimetres; boolean tests store 1 or 0.
        value = unit == 1.0;
    } else if (name == "_imperial") {
        value = unit != 1.0;
    } else if (name == "_absolute") {
        value = m.absolute;
    } else if (name == "_incremental") {
        value = !m.absolute;
    } else if (name == "_current_tool") {
        value = m.tool;
    } else if (name == "_selected_tool") {
        value = m.selectedTool;
    } else if (name == "_feed") {
        value = m.feed / unit;
    } else if (name == "_rpm") {
        value = m.rpm;
    } else if (name == "_plane") {
        // The plane and motion values are reported times ten.
        value = m.plane * 10;
    } else if (name == "_motion_mode") {
        value = m.motion * 10;
    } else if (name == "_line") {
        value = m.line;
    } else if (name == "_coord_system") {
        // 540, 550 ... 590, 591, 592, 593
        const int n = m.coords ? m.coords->active : 0;
        // Systems 0 to 5 give 540 to 590, and 6 to 8 give 591 to 593: an active value of 6 reads
        // 591.
        value = n <= 5 ? 540 + 10 * n : 590 + (n - 5);
    } else if (name == "_tool_offset") {
        const Point3 o = m.coords ? m.coords->toolOffset : Point3{};
        value = o.x != 0.0 || o.y != 0.0 || o.z != 0.0;
    } else if (name == "_current_pocket" || name == "_selected_pocket") {
        const int tool = name == "_current_pocket" ? m.tool : m.selectedTool;
        const ToolEntry* e = m.tools && tool > 0 ? m.tools->Find(tool) : nullptr;
        // The pocket comes only from a table entry for a tool above 0. A negative selected tool
        // reads -1, and anything else not found reads 0.
        value = e ? e->pocket : (name == "_selected_pocket" && tool < 0 ? -1 : 0);
    } else if (name == "_abs_x" || name == "_abs_y" || name == "_abs_z") {
        const Point3 machine = m.coords ? m.coords->ToMachine(m.position) : m.position;
        // name[5] is the letter after "_abs_".
        value = Coord(machine, name[5] - 'x') / unit;
    } else if (name == "_ccomp") {
        value = m.ccomp;
    } else if (name == "_retract_r") {
        value = m.retractToR;
    } else if (name == "_retract_old_z") {
        value = !m.retractToR;
    } else if (name == "_ijk_absolute_mode") {
        value = m.absoluteArcCentre;
    } else if (name == "_spindle_on") {
        value = m.spindleOn;
    } else if (name == "_spindle_cw") {
        value = m.spindleCw;
    } else if (name == "_mist") {
        value = m.mist;
    } else if (name == "_flood") {
        value = m.flood;
    } else if (name == "_units_per_minute" || name == "_spindle_rpm_mode" || name == "_task") {
        value = 1;  // G94, G97; read by the machine's own reader
    } else if (name == "_inverse_time" || name == "_units_per_rev" || name == "_spindle_css_mode" ||
               name == "_lathe_diameter_mode" || name == "_lathe_radius_mode" ||
               name == "_feed_hold" || name == "_adaptive_feed" || name == "_remap_level") {
        value = 0;  // modes and switches this machine does not have
    } else if (name == "_call_level") {
        value = static_cast<double>(CallDepth());
    } else {
        return false;
    }
    return true;
}

// Names starting with '_' are looked up in machine state first, then in the globals. Other names
// are looked up only in the innermost call frame, so a caller's named locals are not visible
// inside a call.
bool ParameterStore::Read(const ParamRef& ref, double& value, ExprError& error) const {
    if (!ref.name.empty()) {
        if (ref.name[0] == '_') {
            if (ReadMachineName(ref.name, value)) return true;
            if (const auto it = globals_.find(ref.name); it != globals_.end()) {
                value = it->second;
                return true;
            }
        } else if (const auto it = frames_.back().names.find(ref.name); it != frames_.back().names.end()) {
            value = it->second;
            return true;
        }
        error = {"unknown parameter", "#<" + ref.name + ">: a parameter with no value"};
        return false;
    }
    const int i = ref.index;
    // User parameters come from the table. Every other index is answered by the machine state or
    // refused.
    if (i >= 1 && i <= kLastUser) {
        value = numbered_[i];
        return true;
    }
    if (ReadMachine(i, value)) return true;
    error = {"machine parameter",
             "#" + std::to_string(i) + ": the machine's state this parameter holds is not known here"};
    return false;
}

bool ParameterStore::Exists(const std::string& name) const {
    double v = 0.0;
    ExprError ignored;
    // Any readable name counts, including machine-state names. The reason for a failed read is
    // dropped.
    return Read(ParamRef{0, name}, v, ignored);
}

bool ParameterStore::Write(const ParamRef& ref, double value, ExprError& error) {
    if (!ref.name.empty()) {
        if (ref.name[0] == '_') {
            double v = 0.0;
            // A '_' name that reads as machine state is refused. Any other '_' name becomes a
            // global that is shared by all call levels.
            if (ReadMachineName(ref.name, v)) {
                error = {"read-only parameter", "#<" + ref.name + ">: the machine's state, read only"};
                return false;
            }
            globals_[ref.name] = value;
        } else {
            frames_.back().names[ref.name] = value;
        }
        return true;
    }
    // Only #1 to kLastUser can be written; the machine-state range is refused.
    if (ref.index < 1 || ref.index > kLastUser) {
        error = {"read-only parameter",
                 "#" + std::to_string(ref.index) + ": the machine's state, read only here"};
        return false;
    }
    numbered_[ref.index] = value;
    return true;
}

void ParameterStore::EnterCall(const std::vector<double>& arguments) {
    Frame f;
    // The first kLocalCount parameters, from #1 up, are saved in the new frame and replaced by the
    // arguments. Missing arguments become 0 and arguments beyond kLocalCount are dropped. The
    // frame's names start empty.
    for (int i = 0; i < kLocalCount; ++i) {
        f.savedLocals[i] = numbered_[i + 1];
        numbered_[i + 1] = static_cast<size_t>(i) < arguments.size() ? arguments[i] : 0.0;
    }
    frames_.push_back(std::move(f));
}

void ParameterStore::ReturnFromCall() {
    // The constructor's frame is never popped, so a return without a matching call changes
    // nothing.
    if (frames_.size() < 2) return;
    for (int i = 0; i < kLocalCount; ++i) numbered_[i + 1] = frames_.back().savedLocals[i];
    frames_.pop_back();
}

// ---------------------------------------------------------------------------------------

bool ReadRealValue(std::string_view text, size_t& pos, const ParameterStore& params, double& value,
                   ExprError& error) {
    // Reads one operand, such as a number, bracket, signed value, parameter or function, and not a
    // bare chain of operators: "1+2" reads 1 and leaves pos at '+'.
    Parser p(text, pos, params, error);
    return p.Value(value, 0);
}

bool ReadParamRef(std::string_view text, size_t& pos, const ParameterStore& params, ParamRef& ref,
                  ExprError& error) {
    Parser p(text, pos, params, error);
    // Depth starts at 1 because the '#' counts as one level. pos must be at '#'.
    return p.Param(ref, 1);
}

std::string ParamName(const ParamRef& ref) {
    return ref.name.empty() ? "#" + std::to_string(ref.index) : "#<" + ref.name + ">";
}

// Replaces each reference that reads with its value in %.6f, so #1 holding 2.5 becomes "2.500000".
// When a reference fails, its '#' is copied and scanning goes on from the next character, leaving
// the rest as written.
std::string SubstituteParameters(std::string_view text, const ParameterStore& params) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '#') {
            out += text[i++];
            continue;
        }
        size_t at = i;
        ParamRef ref;
        ExprError error;
        double v = 0.0;
        // at moves on only when both reading steps succeed, and only then is i set past the
        // reference.
        if (ReadParamRef(text, at, params, ref, error) && params.Read(ref, v, error)) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.6f", v);
            out += buf;
            i = at;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace vexo::tool
