// What the reader's tests share: a file that must be refused, with the line and the words of
// the cause, and a text made of one piece repeated.
#pragma once

#include <cstddef>
#include <string>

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

}  // namespace vexo::tool::test
