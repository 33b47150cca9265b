// The I/O module's words of a program, read and checked: M62/M63 (an output on or off with
// the start of the next move), M64/M65 (at once), M66 (wait for a digital input's level or
// edge, with a time-out) and M67/M68 (a PWM channel's duty, with the next move or at once).
// Ports are the numbers the program gives (P, E); the machine says which module and bit each
// one is.
#pragma once

#include <string>

namespace vexo::tool {

// Port numbers a program may give.
constexpr int kMaxIoPort = 255;

struct IoWord {
    enum class Kind { Output, WaitInput, Analog };
    enum class Wait { Rise = 1, Fall = 2, High = 3, Low = 4 };
    Kind kind = Kind::Output;
    int line = 0;
    int port = 0;             // P (outputs, inputs) or E (PWM channels)
    bool withMotion = false;  // M62, M63, M67: with the start of the next move
    bool on = false;          // Output: switched on (M62, M64) or off (M63, M65)
    Wait wait = Wait::High;   // WaitInput: L1 to L4
    double timeout = 0.0;     // WaitInput: seconds (Q)
    double percent = 0.0;     // Analog: the duty, 0 to 100 (Q)
};

// "M64 P2: output 2 on", "M66 P1 L3 Q5: wait up to 5 s for input 1 to be high".
std::string IoWordText(const IoWord& w);

}  // namespace vexo::tool
