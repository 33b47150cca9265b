// The tool table: each tool's number, pocket, length and other offsets and diameter, in the
// text format LinuxCNC's tool tables have, one tool a line:
//
//     T1 P1 D6.000 Z+12.345 ;6 mm flat end mill
//
// T (the tool number) first, then any of P (pocket), X Y Z A B C U V W (offsets), D
// (diameter), I J (front and back angle), Q (orientation), each once, and a comment after
// ';'. Lengths are millimetres. The reader applies it (G43, G10 L1/L10/L11, #5400 and on);
// the tool writes it back whole and atomically when a program changed it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::tool {

// Tool numbers a table may hold.
constexpr int kMaxToolNumber = 99999;

struct ToolEntry {
    int number = 0;
    int pocket = 0;
    // The values given, by letter (X, Y, Z, A, B, C, U, V, W, D, I, J, Q); unset: not given.
    std::array<std::optional<double>, 26> values{};
    std::string comment;

    double Value(char letter) const { return values[letter - 'A'].value_or(0.0); }
    void Set(char letter, double v) { values[letter - 'A'] = v; }
    // The length offset (Z) and diameter, mm; 0 when not given.
    double Length() const { return Value('Z'); }
    double Diameter() const { return Value('D'); }
};

struct ToolTable {
    std::vector<ToolEntry> tools;  // in the order of the file

    const ToolEntry* Find(int number) const;
    ToolEntry* Find(int number);
};

// Reads a table's text; false with "line N: reason" for the first line that is not a
// sound entry (a letter it does not know, a value that is not a number, a tool twice...).
bool ParseToolTable(std::string_view text, ToolTable& table, std::string& reason);

// The text of a table, one tool a line, that ParseToolTable reads back to the same table.
std::string FormatToolTable(const ToolTable& table);

// Reads a table from a file; false with "FILE: reason" or "FILE:LINE: reason".
bool LoadToolTable(const std::string& path, ToolTable& table, std::string& reason);

}  // namespace vexo::tool
