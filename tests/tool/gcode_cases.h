// What the reader's tests share: a file that must be refused, with the line and the words of
// the cause, a text made of one piece repeated, a reading's refusals as lines of text, and a
// case's name as a test's.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>

#include "toolpath/gcode.h"

namespace vexo::tool::test {

struct BadInput {
    const char* name;
    std::string text;
    int line;  // 0: any of the lines of the cause
    const char* message;
};

inline std::string Repeat(const std::string& piece, size_t times) {
    std::string s;
    s.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) s += piece;
    return s;
}

// "line 3: the reason\n" for each refusal.
inline std::string Errors(const GcodeResult& r) {
    std::string s;
    for (const auto& e : r.errors) s += "line " + std::to_string(e.line) + ": " + e.message + "\n";
    return s;
}

// A case's name with every character but letters and digits made '_'.
inline std::string TestName(const char* name) {
    std::string n = name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
}

}  // namespace vexo::tool::test
