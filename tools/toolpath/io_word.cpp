// The I/O module's words as they are told.
#include "toolpath/io_word.h"

#include <cstdio>

namespace vexo::tool {

// Turns one I/O word into a short phrase by formatting it into a fixed 160-byte buffer, with
// wording chosen by its kind; a move-bound output or PWM word gets " with the next move" appended.
// For example, M66 P1 L3 Q5 (port 1, High, timeout 5) gives "wait up to 5 s for input 1 to be
// high", and any wait other than Rise, Fall or High reads "to be low".
std::string IoWordText(const IoWord& w) {
    char buf[160];
    switch (w.kind) {
        case IoWord::Kind::Output:
            std::snprintf(buf, sizeof buf, "output %d %s%s", w.port, w.on ? "on" : "off",
                          w.withMotion ? " with the next move" : "");
            break;
        case IoWord::Kind::Analog:
            std::snprintf(buf, sizeof buf, "PWM channel %d at %.1f%%%s", w.port, w.percent,
                          w.withMotion ? " with the next move" : "");
            break;
        case IoWord::Kind::WaitInput: {
            const char* what = w.wait == IoWord::Wait::Rise   ? "to rise"
                               : w.wait == IoWord::Wait::Fall ? "to fall"
                               : w.wait == IoWord::Wait::High ? "to be high"
                                                              : "to be low";
            std::snprintf(buf, sizeof buf, "wait up to %g s for input %d %s", w.timeout, w.port, what);
            break;
        }
    }
    return buf;
}

}  // namespace vexo::tool
