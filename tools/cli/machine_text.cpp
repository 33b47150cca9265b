// The strict reader of a machine file's text. See machine_text.h.
#include "cli/machine_text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

namespace vexo::tool {

namespace {

// The characters of a bare key or section-name part; a number must not run on into one of these.
bool IsKeyChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-';
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A line being read, with its position.
struct LineCursor {
    std::string_view s;
    size_t at = 0;

    void SkipBlanks() {
        while (at < s.size() && IsBlank(s[at])) ++at;
    }
    bool AtEnd() const { return at >= s.size(); }
    char Peek() const { return at < s.size() ? s[at] : '\0'; }
    // Blanks, then the end or a comment.
    bool OnlyCommentLeft() {
        SkipBlanks();
        return AtEnd() || s[at] == '#';
    }
    // Gives an empty view, without moving, when the position is not on a key character.
    std::string_view Key() {
        const size_t from = at;
        while (at < s.size() && IsKeyChar(s[at])) ++at;
        return s.substr(from, at - from);
    }
};

// A number word: [+-]digits[.digits][e[+-]digits], or 0x hex digits. Nothing else, so that
// "1,5", "1e", "nan" and "inf" are refused.
bool ReadNumber(LineCursor& c, double& out) {
    // Scans the exact token by hand before converting it, so strtod's wider syntax (hex floats,
    // "inf", leading blanks) is never reached; the cursor moves only on success.
    const size_t from = c.at;
    size_t i = c.at;
    const std::string_view s = c.s;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const auto digits = [&](bool hex) {
        const size_t start = i;
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) ||
                                (hex && std::isxdigit(static_cast<unsigned char>(s[i])))))
            ++i;
        return i > start;
    };
    // An optional sign, then "0x": "-0x10" reads as -16 through strtoll. A hex number has no
    // fraction or exponent.
    const bool hex = i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X');
    if (hex) {
        i += 2;
        if (!digits(true)) return false;
    } else {
        if (!digits(false)) return false;
        if (i < s.size() && s[i] == '.') {
            ++i;
            if (!digits(false)) return false;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            if (!digits(false)) return false;
        }
    }
    // The number must end at a character that cannot continue a word, so "12mm" and "1.2.3" are
    // refused instead of reading as 12 and 1.2.
    if (i < s.size() && (IsKeyChar(s[i]) || s[i] == '.')) return false;  // "12mm", "1.2.3"
    const std::string word(s.substr(from, i - from));
    errno = 0;
    char* end = nullptr;
    const double v = hex ? static_cast<double>(std::strtoll(word.c_str(), &end, 16))
                         : std::strtod(word.c_str(), &end);
    // ERANGE refuses overflow such as 1e400 and hex beyond 64 bits, and the end test refuses any
    // token the conversion did not use whole.
    if (end != word.c_str() + word.size() || errno == ERANGE || !std::isfinite(v)) return false;
    out = v;
    c.at = i;
    return true;
}

// A quoted string; false with a reason. "..." takes the escapes \\ \" \t \n; '...' none.
bool ReadString(LineCursor& c, std::string& out, std::string& reason) {
    // The cursor stands on the opening quote, and the same character must close the string; a
    // string cannot span lines, since it is read from one line.
    const char quote = c.s[c.at++];
    out.clear();
    while (c.at < c.s.size()) {
        const char ch = c.s[c.at++];
        if (ch == quote) return true;
        if (ch == '\\' && quote == '"') {
            // A backslash at the end of the line peeks '\0', which falls to the unknown-escape
            // case.
            const char e = c.Peek();
            ++c.at;
            switch (e) {
                case '\\': out += '\\'; break;
                case '"': out += '"'; break;
                case 't': out += '\t'; break;
                case 'n': out += '\n'; break;
                default:
                    reason = "unknown escape in a string (\\\\, \\\", \\t and \\n are read)";
                    return false;
            }
            continue;
        }
        // In a single-quoted string a backslash is kept as it stands.
        out += ch;
    }
    reason = "string without its closing quote";
    return false;
}

// Picks the kind by the value's first character: a quote, '[', '{', a letter, or else a number.
bool ReadValue(LineCursor& c, MachineValue& v, std::string& reason) {
    const char first = c.Peek();
    if (first == '"' || first == '\'') {
        v.kind = MachineValue::Kind::Text;
        return ReadString(c, v.text, reason);
    }
    if (first == '[') {
        v.kind = MachineValue::Kind::Numbers;
        ++c.at;
        for (;;) {
            c.SkipBlanks();
            // "[]" is an empty array, but only right after '[': "[1,]" needs a number after the
            // comma and is refused.
            if (c.Peek() == ']' && v.numbers.empty()) break;
            double n = 0.0;
            if (!ReadNumber(c, n)) {
                reason = "an array holds numbers, separated by commas, on one line";
                return false;
            }
            // Checked before the push, so an array holds at most kMachineArrayMax numbers.
            if (v.numbers.size() == kMachineArrayMax) {
                reason = "array of more than " + std::to_string(kMachineArrayMax) + " numbers";
                return false;
            }
            v.numbers.push_back(n);
            c.SkipBlanks();
            if (c.Peek() == ',') {
                ++c.at;
                continue;
            }
            if (c.Peek() == ']') break;
            reason = "an array holds numbers, separated by commas, on one line";
            return false;
        }
        ++c.at;
        return true;
    }
    if (first == '{') {
        reason = "inline tables are not read: give the keys under a [section]";
        return false;
    }
    // A word starting with a letter can only be true or false; "yes", "nan" and "inf" all end here
    // and are refused.
    if (std::isalpha(static_cast<unsigned char>(first))) {
        const std::string_view word = c.Key();
        v.kind = MachineValue::Kind::Flag;
        v.flag = word == "true";
        if (word == "true" || word == "false") return true;
        reason = "the value is not a string, a number, true, false or an array of numbers";
        return false;
    }
    v.kind = MachineValue::Kind::Number;
    if (ReadNumber(c, v.number)) return true;
    reason = "the value is not a string, a number, true, false or an array of numbers";
    return false;
}

// "[axis.x]": dotted names of key characters.
bool ReadSectionName(LineCursor& c, std::string& name, std::string& reason) {
    // The cursor stands on '['; blanks are allowed after it and before ']', but not around the
    // dots, so "[ axis.x ]" reads and "[axis .x]" is refused.
    ++c.at;
    c.SkipBlanks();
    if (c.Peek() == '[') {
        reason = "arrays of tables ([[...]]) are not read";
        return false;
    }
    name.clear();
    for (;;) {
        const std::string_view part = c.Key();
        if (part.empty()) {
            reason = "a section name is words of letters, digits, _ and -, joined by dots";
            return false;
        }
        name += part;
        if (c.Peek() != '.') break;
        name += '.';
        ++c.at;
    }
    c.SkipBlanks();
    if (c.Peek() != ']') {
        reason = "section header without its closing ]";
        return false;
    }
    ++c.at;
    return true;
}

// A byte a machine file has no use for: control characters other than tab, and DEL.
bool IsBadByte(char ch) {
    const auto u = static_cast<unsigned char>(ch);
    return (u < 0x20 && ch != '\t') || u == 0x7F;
}

}  // namespace

// The kind of a value in words, for reasons such as "give a number"; the last line covers a kind
// outside the switch.
const char* MachineKindName(MachineValue::Kind kind) {
    switch (kind) {
        case MachineValue::Kind::Text: return "a string";
        case MachineValue::Kind::Number: return "a number";
        case MachineValue::Kind::Flag: return "true or false";
        case MachineValue::Kind::Numbers: return "an array of numbers";
    }
    return "a value";
}

MachineText ParseMachineText(std::string_view text) {
    MachineText out;
    // Any error clears what was read so far, so a caller gets either a complete result or only the
    // error.
    const auto fail = [&out](int line, std::string message) {
        out.sections.clear();
        out.entries.clear();
        out.error = MachineTextError{line, std::move(message)};
        return out;
    };
    if (text.size() > kMachineTextMax)
        return fail(0, "longer than " + std::to_string(kMachineTextMax / 1024) + " KiB");
    std::string section;
    // Line of each section and each key, by name ("axis.x", "axis.x\nspeed"), for repeats.
    std::map<std::string, int, std::less<>> seen;
    int number = 0;
    // Runs to from == size, so a last line without a newline is read; a text ending in a newline
    // gives one more empty line, which is skipped.
    for (size_t from = 0; from <= text.size();) {
        size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(from, end - from);
        from = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Every byte of the line is checked, comments included.
        for (char ch : line)
            if (IsBadByte(ch)) return fail(number, "control character in the line");
        LineCursor c{line};
        if (c.OnlyCommentLeft()) continue;
        std::string reason;
        if (c.Peek() == '[') {
            std::string name;
            if (!ReadSectionName(c, name, reason)) return fail(number, reason);
            if (!c.OnlyCommentLeft()) return fail(number, "text after the section header");
            // A section opened a second time is refused, so every key of a section comes from one
            // block of lines.
            if (const auto [it, added] = seen.emplace(name, number); !added)
                return fail(number, "section [" + name + "] opened again (first at line " +
                                        std::to_string(it->second) + ")");
            out.sections.push_back({name, number});
            section = name;
            continue;
        }
        MachineEntry e;
        e.section = section;
        e.line = number;
        e.key = std::string(c.Key());
        if (e.key.empty()) return fail(number, "expected a key (letters, digits, _ and -) or a [section]");
        c.SkipBlanks();
        // "a.b = 1" stops after "a" at the dot and gets this reason rather than a missing '='.
        if (c.Peek() == '.') return fail(number, "dotted keys are not read: give the key under a [section]");
        if (c.Peek() != '=') return fail(number, "expected = after the key '" + e.key + "'");
        ++c.at;
        c.SkipBlanks();
        if (c.AtEnd()) return fail(number, "'" + e.key + "' has no value");
        if (!ReadValue(c, e.value, reason)) return fail(number, "'" + e.key + "': " + reason);
        if (!c.OnlyCommentLeft()) return fail(number, "'" + e.key + "': text after the value");
        // The same key twice in one section is refused, naming the line that first gave it; the
        // same key in two sections is allowed.
        if (const auto [it, added] = seen.emplace(section + '\n' + e.key, number); !added)
            return fail(number, "'" + e.key + "' given again (first at line " +
                                    std::to_string(it->second) + ")");
        out.entries.push_back(std::move(e));
    }
    return out;
}

}  // namespace vexo::tool
