// The record the library keeps for each stepper drive.
#pragma once

#include <cstdint>

#include "network/net_state.h"

namespace vexo {

// Longest step period of step-rate range 0 in microseconds: the period of step time 1,
// 1e6 / (625000 / 65537).
inline constexpr double kStepPeriodRange0Longest = 1000000.0 / (625000.0 / 65537.0);

struct StepData final : ModuleData {
    // Reported in status replies.
    int32_t pos = 0;
    uint8_t ad = 0;
    uint16_t stepTime = 0;
    uint8_t inByte = 0;
    int32_t home = 0;

    // Commanded by the host.
    int32_t cmdPos = 0;
    uint8_t cmdSpeed = 1;
    uint8_t cmdAcc = 1;
    uint16_t cmdStepTime = 1;
    double stepPeriod = kStepPeriodRange0Longest;
    uint8_t moveMode = 0;
    uint8_t minSpeed = 1;
    uint8_t stopCtrl = 0;
    uint8_t outputs = 0;
    uint8_t homeCtrl = 0x10;
    uint8_t ctrlMode = 0x0B;  // low two bits select the step-rate range: range = 3 - (ctrlMode & 3)
    uint8_t runCurrent = 0;
    uint8_t holdCurrent = 0;
    uint8_t thermLimit = 0;
    uint8_t emAcc = 0xFF;

    // Reported in status replies.
    uint8_t ioByte = 0;
};

// Reads one status reply of the module at entry rec from port into its record (the
// decoder of the module type table).
bool DecodeStepReply(SioHandle port, ModuleRecord& rec);

}  // namespace vexo
