// The tool table's text: read line by line with the line of every fault, and written back in
// one fixed order with enough digits that a value read back is the value written.
#include "toolpath/tool_table.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#if !defined(_WIN32)
#endif

namespace vexo::tool {

namespace {

// The letters after T, in the order a table is written.
constexpr std::string_view kLetters = "PXYZABCUVWDIJQ";
// A table longer than this is no tool table.
constexpr size_t kMaxTableBytes = 4u << 20;
// Offsets and diameters beyond this (mm) are typing errors.
constexpr double kLargestValue = 1e6;

// Carriage returns count as blanks, so a table written with CRLF endings leaves nothing over at
// the end of each line.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A signed decimal number at text[pos]; false when there is none.
bool Number(std::string_view text, size_t& pos, double& value) {
    // The sign is taken here and only digits and '.' are scanned, so an exponent is not part of
    // the number. From_chars then reads the unsigned run. For "Z+12.345" the '+' is skipped,
    // "12.345" is scanned and read as 12.345.
    size_t i = pos;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t begin = i;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
    if (i == begin) return false;
    const auto [end, ec] = std::from_chars(text.data() + begin, text.data() + i, value,
                                           std::chars_format::fixed);
    // The whole scanned run must be consumed. "1.2.3" scans five characters, but from_chars stops
    // at the second '.', so it is refused rather than read as 1.2. A lone "." fails in from_chars.
    if (ec != std::errc() || end != text.data() + i || !std::isfinite(value)) return false;
    if (negative) value = -value;
    pos = i;
    return true;
}

// On success `empty` tells whether the line held any word. A blank or comment-only line returns
// true with empty set, and the caller skips it. On failure `why` holds the reason without a line
// number. `seen` keeps each letter to one use per line.
bool ParseEntry(std::string_view line, ToolEntry& e, bool& empty, std::string& why) {
    empty = true;
    bool seen[26] = {};
    size_t i = 0;
    while (i < line.size()) {
        if (Blank(line[i])) {
            ++i;
            continue;
        }
        // The comment runs to the end of the line, trimmed of blanks on both sides, so "T1 ;  mill
        // " gives the comment "mill".
        if (line[i] == ';') {
            size_t c = i + 1;
            while (c < line.size() && Blank(line[c])) ++c;
            size_t end = line.size();
            while (end > c && Blank(line[end - 1])) --end;
            e.comment.assign(line.substr(c, end - c));
            break;
        }
        const char letter = Upper(line[i]);
        // Anything that is not T or one of kLetters is refused, including digits or signs where a
        // word should start.
        if (letter < 'A' || letter > 'Z' || (letter != 'T' && kLetters.find(letter) == kLetters.npos)) {
            why = std::string("'") + line[i] + "': a tool's words are T, P, X, Y, Z, A, B, C, U, V, W, D, I, J and Q";
            return false;
        }
        // `empty` is still true until the first word is taken, so this refuses any line whose
        // first word is not T.
        if (empty && letter != 'T') {
            why = "a tool's line starts with T, its number";
            return false;
        }
        if (seen[letter - 'A']) {
            why = std::string("two ") + letter + " words on one line";
            return false;
        }
        seen[letter - 'A'] = true;
        empty = false;
        ++i;
        double v = 0.0;
        if (!Number(line, i, v)) {
            why = std::string(1, letter) + " without a number";
            return false;
        }
        if (letter == 'T' || letter == 'P') {
            // T and P must be whole and at most kMaxToolNumber, which keeps the int cast in range.
            // "T1.5" and "T-1" are refused.
            if (v != std::floor(v) || v < 0.0 || v > kMaxToolNumber) {
                why = std::string(1, letter) + ": a whole number from 0 to " +
                      std::to_string(kMaxToolNumber);
                return false;
            }
            (letter == 'T' ? e.number : e.pocket) = static_cast<int>(v);
        } else {
            if (!(std::fabs(v) <= kLargestValue)) {
                why = std::string(1, letter) + ": beyond " + std::to_string(int(kLargestValue)) + " mm";
                return false;
            }
            if (letter == 'D' && v < 0.0) {
                why = "D: a diameter is not negative";
                return false;
            }
            e.Set(letter, v);
        }
    }
    // Without a P word the pocket is the tool number, so "T7 D6" gets pocket 7. An explicit "P0"
    // is marked seen and keeps 0.
    if (!empty && e.pocket == 0 && !seen['P' - 'A']) e.pocket = e.number;
    return true;
}

// Writes " <letter><value>", trying three decimals first. It reads the text back and falls back to
// 17 significant digits when the three-decimal text is not the same double. D gets no '+' because
// a diameter is never negative.
void AppendValue(std::string& out, char letter, double v) {
    char buf[48];
    // Three decimals, as tables are written by hand, unless the value needs more.
    std::snprintf(buf, sizeof buf, "%.3f", v);
    double back = 0.0;
    if (std::sscanf(buf, "%lf", &back) != 1 || back != v) std::snprintf(buf, sizeof buf, "%.17g", v);
    out += ' ';
    out += letter;
    if (v >= 0.0 && letter != 'D') out += '+';
    out += buf;
}

}  // namespace

// Linear scan that returns the first match. A table from ParseToolTable holds each number once.
const ToolEntry* ToolTable::Find(int number) const {
    for (const ToolEntry& e : tools)
        if (e.number == number) return &e;
    return nullptr;
}

ToolEntry* ToolTable::Find(int number) {
    for (ToolEntry& e : tools)
        if (e.number == number) return &e;
    return nullptr;
}

// Parses into a local table and moves it into `table` only at the end, so a refused text leaves
// `table` unchanged. Lines are counted from 1.
bool ParseToolTable(std::string_view text, ToolTable& table, std::string& reason) {
    ToolTable out;
    int lineNo = 0;
    size_t at = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") at = 3;
    // A text ending in '\n' yields one last empty line, which parses as empty. Empty text gives an
    // empty table.
    while (at <= text.size()) {
        const size_t eol = text.find('\n', at);
        const std::string_view line = text.substr(at, eol == text.npos ? text.npos : eol - at);
        ++lineNo;
        ToolEntry e;
        bool empty = true;
        std::string why;
        if (!ParseEntry(line, e, empty, why)) {
            reason = "line " + std::to_string(lineNo) + ": " + why;
            return false;
        }
        if (!empty) {
            if (out.Find(e.number)) {
                reason = "line " + std::to_string(lineNo) + ": tool " + std::to_string(e.number) +
                         " is in the table twice";
                return false;
            }
            out.tools.push_back(std::move(e));
        }
        if (eol == text.npos) break;
        at = eol + 1;
    }
    table = std::move(out);
    return true;
}

std::string FormatToolTable(const ToolTable& table) {
    std::string out;
    for (const ToolEntry& e : table.tools) {
        // T and P are always written, P even when it equals the number. The other letters follow
        // in kLetters order (P skipped by substr(1)), and only the values that are set are
        // written.
        out += 'T' + std::to_string(e.number) + " P" + std::to_string(e.pocket);
        for (char letter : kLetters.substr(1))
            if (const auto& v = e.values[letter - 'A']) AppendValue(out, letter, *v);
        if (!e.comment.empty()) {
            out += " ;";
            // Line breaks in a comment become spaces, so the comment cannot spill onto a line of
            // its own when read back.
            for (char c : e.comment) out += c == '\n' || c == '\r' ? ' ' : c;
        }
        out += '\n';
    }
    return out;
}

bool LoadToolTable(const std::string& path, ToolTable& table, std::string& reason) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        reason = path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buf[1 << 14];
    size_t got;
    // The size is checked after each 16 KiB chunk, so reading stops soon after kMaxTableBytes
    // instead of loading an overlong file whole.
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, got);
        if (text.size() > kMaxTableBytes) {
            std::fclose(f);
            reason = path + ": too long for a tool table";
            return false;
        }
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        reason = path + ": cannot be read";
        return false;
    }
    std::string why;
    if (!ParseToolTable(text, table, why)) {
        // "line 3: ..." becomes "FILE:3: ...".
        reason = path + ":" + why.substr(5);
        return false;
    }
    return true;
}

}  // namespace vexo::tool
