// Fault injection: the misbehaviour a module can be told to show, declared in one place and
// applied to its answers in one place.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "vexosim.h"

namespace vexosim {

class FaultSet {
public:
    // count > 0: the next count uses; count < 0: until cleared; count 0: removes the fault.
    void Set(Fault fault, int count, int param);
    void Clear();
    // One more use of a fault, with its parameter; a fault kept until cleared stays so.
    void Arm(Fault fault, int param);
    // True, spending one use, when the fault applies now; its parameter goes to *param.
    bool Take(Fault fault, int* param = nullptr);

private:
    struct Slot {
        int remaining = 0;
        int param = 0;
    };
    std::array<Slot, 7> slots_{};
};

// An answer on its way out: the bytes, where its status reply begins (after the EEPROM
// block, if any), and how much later than usual it leaves.
struct OutgoingAnswer {
    std::vector<uint8_t> bytes;
    size_t statusOffset = 0;
    std::chrono::milliseconds extraDelay{0};
};

// Applies the module's reply faults to an answer; nothing when the answer is dropped.
// `noise` is the state of the noise generator of the Garbage fault.
std::optional<OutgoingAnswer> ApplyReplyFaults(FaultSet& faults, OutgoingAnswer answer,
                                               uint32_t& noise);

}  // namespace vexosim
