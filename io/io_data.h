// The record the library keeps for each I/O module.
#pragma once

#include <cstdint>

namespace vexo {

struct IoData {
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

}  // namespace vexo
