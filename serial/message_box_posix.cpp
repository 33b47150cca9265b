// SimpleMsgBox where there is no desktop to show a box on: the text goes to standard error.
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
