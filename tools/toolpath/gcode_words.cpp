// Words and numbers: the line cut at its comments, its assignments and its words; a word's
// value read as a plain number or, after '#', '[' or a function name, as an expression.
#include "toolpath/gcode_words.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "toolpath/gcode_chars.h"

namespace vexo::tool {

namespace {

// Words and values are quoted in messages up to this many characters.
constexpr size_t kQuoted = 40;

std::string ByteName(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) return std::string("'") + c + "'";
    char buf[16];
    std::snprintf(buf, sizeof buf, "byte 0x%02X", u);
    return buf;
}

// Numbers of up to this many digits are below 2^53: exact as doubles.
constexpr int kExactDigits = 15;
constexpr double kPowersOfTen[kExactDigits + 1] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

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

// A function name (two to seven letters) and its '[' at line[i], as in SIN[#1].
bool IsFunctionAt(std::string_view line, size_t i) {
    size_t end = i;
    while (end < line.size() && IsLetter(line[end]) && end - i < 7) ++end;
    if (end - i < 2) return false;
    size_t k = end;
    while (k < line.size() && IsBlank(line[k])) ++k;
    return k < line.size() && line[k] == '[';
}

// "#1 = value" at line[i]: the assignment, done after the line.
bool ReadAssignment(std::string_view line, size_t& i, LineExtras& extras, Refusal& error) {
    ParamRef ref;
    ExprError e;
    if (!ReadParamRef(line, i, *extras.params, ref, e)) {
        error = {e.key, e.message};
        return false;
    }
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size() || line[i] != '=') {
        error = {"parameter without =", ParamName(ref).substr(0, kQuoted) +
                                            ": a parameter on its own; set it with " +
                                            ParamName(ref).substr(0, kQuoted) + " = value"};
        return false;
    }
    ++i;
    double value = 0.0;
    if (!ReadRealValue(line, i, *extras.params, value, e)) {
        error = {e.key, ParamName(ref).substr(0, kQuoted) + " = ...: " + e.message};
        return false;
    }
    extras.assignments.emplace_back(std::move(ref), value);
    return true;
}

// Adds a comment's text to the line's comments; a parenthesised one may be a message too.
void AddComment(std::string_view text, bool parenthesised, std::string& comments,
                LineExtras& extras) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    if (text.empty()) return;
    std::string message;
    if (parenthesised && MessageOf(text, *extras.params, message))
        extras.messages.push_back(std::move(message));
    if (!comments.empty()) comments += "; ";
    comments.append(text);
}

// True when the value at line[i] (after any signs and blanks) is a parameter, a bracketed
// expression or a function.
bool IsExpressionAt(std::string_view line, size_t i) {
    const size_t n = line.size();
    while (i < n && (line[i] == '+' || line[i] == '-' || IsBlank(line[i]))) ++i;
    return i < n && (line[i] == '#' || line[i] == '[' || IsFunctionAt(line, i));
}

// The value of the word whose letter stands at line[begin], read as an expression from
// line[i]; i ends after it.
bool ReadExpressionWord(std::string_view line, size_t begin, char letter, size_t& i,
                        const LineExtras& extras, std::vector<Word>& words, Refusal& error) {
    double value = 0.0;
    ExprError e;
    const bool ok = ReadRealValue(line, i, *extras.params, value, e);
    const std::string_view text = line.substr(begin, std::min<size_t>(i - begin, kQuoted));
    if (!ok) {
        const std::string_view written = line.substr(begin, kQuoted);
        error = {e.key, std::string(written) + ": " + e.message};
        return false;
    }
    if (std::fabs(value) > kLargestNumber) {
        error = {"out of range", std::string(text) + ": number out of range"};
        return false;
    }
    words.push_back({letter, value, text});
    return true;
}

// The value of the word whose letter stands at line[begin], read as the number written at
// line[i]; i ends after it.
bool ReadNumberWord(std::string_view line, size_t begin, char letter, size_t& i,
                    std::vector<Word>& words, Refusal& error) {
    const size_t n = line.size();
    const size_t numberBegin = i;
    // One scan finds the number's end and, for the plain decimals most words carry (a sign
    // first, one point, up to kExactDigits digits), its value.
    bool plain = true, point = false;
    int digits = 0, decimals = 0;
    uint64_t mantissa = 0;
    for (; i < n; ++i) {
        const char c = line[i];
        if (IsDigit(c)) {
            ++digits;
            decimals += point ? 1 : 0;
            mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
        } else if (c == '.') {
            plain = plain && !point;
            point = true;
        } else if (c == '+' || c == '-') {
            plain = plain && i == numberBegin;
        } else {
            break;
        }
    }
    const std::string_view span = line.substr(numberBegin, i - numberBegin);
    const std::string_view text = line.substr(begin, i - begin);
    // Keep messages short when the line is long.
    const auto shown = [&text] { return std::string(text.substr(0, kQuoted)); };
    if (span.empty()) {
        error = {std::string("no number ") + letter,
                 std::string(1, letter) + " word without a number"};
        return false;
    }
    if (i < n && (line[i] == 'e' || line[i] == 'E') && i + 1 < n &&
        (IsDigit(line[i + 1]) || line[i + 1] == '+' || line[i + 1] == '-')) {
        error = {"exponent", shown() + line[i] + "...: a number with an exponent is not G-code"};
        return false;
    }
    double value = 0.0;
    if (plain && digits > 0 && digits <= kExactDigits) {
        // Both the digits and the power of ten are exact doubles, so their quotient is
        // rounded once: the same double the full conversion gives, at a fraction of its cost.
        value = static_cast<double>(mantissa) / kPowersOfTen[decimals];
        if (line[numberBegin] == '-') value = -value;
    } else if (!ReadNumber(span, value)) {
        error = {"not a number", shown() + ": not a number"};
        return false;
    }
    if (!std::isfinite(value) || std::fabs(value) > kLargestNumber) {
        error = {"out of range", shown() + ": number out of range"};
        return false;
    }
    words.push_back({letter, value, text});
    return true;
}

// Reads the word whose letter stands at line[i]; i ends after it.
bool ReadWord(std::string_view line, size_t& i, const LineExtras& extras,
              std::vector<Word>& words, Refusal& error) {
    const size_t begin = i;
    const char letter = Upper(line[i]);
    ++i;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (IsExpressionAt(line, i))
        return ReadExpressionWord(line, begin, letter, i, extras, words, error);
    return ReadNumberWord(line, begin, letter, i, words, error);
}

}  // namespace

int Tenths(double value) {
    if (!(value >= 0.0) || value > 100000.0) return -1;
    const double t = value * 10.0;
    const double r = std::round(t);
    return std::fabs(t - r) < 1e-6 ? static_cast<int>(r) : -1;
}

std::string CodeName(char letter, int tenths) {
    std::string s(1, letter);
    s += std::to_string(tenths / 10);
    if (tenths % 10 != 0) {
        s += '.';
        s += static_cast<char>('0' + tenths % 10);
    }
    return s;
}

bool SplitLine(std::string_view line, std::vector<Word>& words, std::string& comments,
               LineExtras& extras, Refusal& error) {
    words.clear();
    comments.clear();
    extras.assignments.clear();
    extras.messages.clear();
    size_t i = 0;
    while (i < line.size()) {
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
            AddComment(line.substr(i + 1, close - i - 1), true, comments, extras);
            i = close + 1;
            continue;
        }
        if (c == ';') {
            AddComment(line.substr(i + 1), false, comments, extras);
            return true;
        }
        if (c == '#') {
            if (!ReadAssignment(line, i, extras, error)) return false;
            continue;
        }
        if (c == '[' || c == ']') {
            error = {"bracket", std::string("'") + c +
                                    "': an expression belongs after a word's letter, e.g. X[#1 + 2]"};
            return false;
        }
        if (!IsLetter(c)) {
            error = {"char " + ByteName(c), "unexpected character " + ByteName(c)};
            return false;
        }
        if (!ReadWord(line, i, extras, words, error)) return false;
    }
    return true;
}

bool HasCode(std::string_view line) {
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

const char* SenderCommand(std::string_view rest) {
    while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
    if (rest.size() != 1) return nullptr;
    switch (rest[0]) {
        case '?': return "grbl status query, a sender's line: not G-code; skipped";
        case '~': return "grbl cycle start, a sender's line: not G-code; skipped";
        case '!': return "grbl feed hold, a sender's line: not G-code; skipped";
        default: return nullptr;
    }
}

}  // namespace vexo::tool
