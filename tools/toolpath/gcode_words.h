// Words and numbers: a line of G-code cut into its words (a letter and its value, which may
// be a parameter or an expression), its comments, its (MSG, ...) messages and its parameter
// assignments. Nothing here knows what a word means.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolpath/gcode_expr.h"

namespace vexo::tool {

// Numbers beyond this are typing errors, not coordinates.
constexpr double kLargestNumber = 1e7;

// One letter and its number, as written on the line.
struct Word {
    char letter;
    double value;
    std::string_view text;  // the word as written (letter, blanks, number), for messages
};

// A refusal of a line: the key that makes causes distinct, and the reason.
struct Refusal {
    std::string key;
    std::string message;
};

// What a line's parameters and comments give besides its words: the assignments, done
// once the line is carried out, and the messages of (MSG, ...) and (DEBUG, ...).
struct LineExtras {
    const ParameterStore* params = nullptr;
    std::vector<std::pair<ParamRef, double>> assignments;
    std::vector<std::string> messages;
};

// A G- or M-code number in tenths: G61.1 is 611, G1 is 10. -1 for numbers with more than one
// decimal or out of range.
int Tenths(double value);

// "G61.1" from G and 611.
std::string CodeName(char letter, int tenths);

// Splits a line into words and comments. Comments are "(...)" anywhere and everything after
// ';'; their text is collected in `comments`, joined by "; ". A word's value may be a
// parameter or an expression; "#1 = value" sets a parameter after the line. extras.params
// must be set.
bool SplitLine(std::string_view line, std::vector<Word>& words, std::string& comments,
               LineExtras& extras, Refusal& error);

// True when the line holds anything besides blanks, comments and a tape mark.
bool HasCode(std::string_view line);

// What a line holding only one of grbl's real-time commands is (senders write them on lines
// of their own); nullptr for any other line. `rest` starts at the line's first non-blank.
const char* SenderCommand(std::string_view rest);

}  // namespace vexo::tool
