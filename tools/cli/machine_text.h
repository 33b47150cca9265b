// The text of a machine file, read strictly: [sections] (dotted names such as [axis.x]),
// `key = value` lines and # comments. A value is a string ("..." or '...'), a number
// (decimal, with a sign, fraction and exponent, or 0x hexadecimal), true or false, or an
// array of numbers ([0, 300]). Anything else is refused with its line: the file comes from
// outside, so a bad byte, a key given twice, a section opened twice or text after a value
// stops the reading rather than being guessed at. A pure function of the text, so that it
// can be fed anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::tool {

struct MachineValue {
    enum class Kind { Text, Number, Flag, Numbers };
    Kind kind = Kind::Text;
    std::string text;              // Text
    double number = 0.0;           // Number
    bool flag = false;             // Flag
    std::vector<double> numbers;   // Numbers
};

// One `key = value` line, with the section it stands in ("" before the first).
struct MachineEntry {
    std::string section;
    std::string key;
    MachineValue value;
    int line = 0;
};

struct MachineSection {
    std::string name;
    int line = 0;
};

struct MachineTextError {
    int line = 0;  // 0: the text as a whole (too long)
    std::string message;
};

struct MachineText {
    std::vector<MachineSection> sections;  // in the order they open
    std::vector<MachineEntry> entries;     // in file order
    std::optional<MachineTextError> error;  // set: nothing else is to be used
};

// Longest text read, and the most numbers in an array: far beyond any machine file.
inline constexpr size_t kMachineTextMax = 1 << 20;
inline constexpr size_t kMachineArrayMax = 16;

MachineText ParseMachineText(std::string_view text);

// "machine word" names: what a Kind is called in a message ("a string", "a number", ...).
const char* MachineKindName(MachineValue::Kind kind);

}  // namespace vexo::tool
