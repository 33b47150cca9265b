// The message box of a console program: the text on standard error.
#include <cstdio>

#include "vexolib.h"

extern "C" int SimpleMsgBox(const char* text) {
    if (text != nullptr) {
        std::fputs(text, stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    return 1;  // the OK button
}
