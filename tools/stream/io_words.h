// The run's side of the I/O module's words (toolpath/io_word.h): an output switched, a PWM
// channel set, a digital input waited for, on the modules and bits the machine names for the
// program's port numbers. Called with the axes at rest, or at the start of the move a word
// goes with.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "stream/run_core.h"
#include "stream/run_settings.h"
#include "toolpath/io_word.h"

namespace vexo::tool {

// Where the program's ports are wired: outputs[n] is the module and bit of P n (M62 to M65),
// inputs[n] of P n (M66), pwm[n] the module and channel (1 or 2) of E n (M67, M68). An
// unset port is not wired.
struct IoPorts {
    std::vector<std::optional<OutputBit>> outputs;
    std::vector<std::optional<OutputBit>> inputs;
    std::vector<std::optional<OutputBit>> pwm;
};

struct IoWordResult {
    bool ok = true;
    // What was done ("output 2 on"), or why not ("M66 P1 L3 Q5: input 1 was not high
    // within 5 s"); with the line of the word when it failed.
    std::string words;
};

// Does the word; `interrupted` is asked while waiting (a stop asked by the person) and ends
// the wait as a failure. Waiting polls the input's module about every 20 ms of `clock`; an
// input's edge is one seen between two polls.
IoWordResult DoIoWord(const IoWord& word, const IoPorts& ports, RunClock& clock,
                      const std::function<bool()>& interrupted = {});

}  // namespace vexo::tool
