// The record the library keeps for each I/O module.
#pragma once

#include <cstdint>

#include "network/net_state.h"

namespace vexo {

struct IoData final : ModuleData {
    // Reported in status replies.
    uint16_t inBits = 0;
    uint8_t adc[3] = {0, 0, 0};
    uint32_t timerVal = 0;
    uint16_t synchInBits = 0;
    uint32_t synchTimerVal = 0;

    // Commanded by the host.
    uint8_t pwm1 = 0;
    uint8_t pwm2 = 0;
    uint8_t timerMode = 0;
    uint16_t bitDir = 0x0FFF;  // a set bit is an input
    uint16_t outBits = 0;
};

// Reads one status reply of the module at entry rec from port into its record (the
// decoder of the module type table).
bool DecodeIoReply(SioHandle port, ModuleRecord& rec);

}  // namespace vexo
