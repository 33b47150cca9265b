// The record the library keeps for each servo module: what it last reported and what the
// host last commanded.
#pragma once

#include <cstdint>

#include "network/net_state.h"

namespace vexo {

struct ServoData final : ModuleData {
    // Reported in status replies.
    int32_t pos = 0;
    uint16_t ad = 0;
    int16_t vel = 0;
    uint8_t aux = 0;
    int32_t home = 0;
    int16_t pError = 0;
    uint8_t inport1 = 0, inport2 = 0, inport3 = 0;

    // Commanded by the host (or refreshed from the module's stored settings).
    int32_t cmdPos = 0;
    int32_t cmdVel = 0;
    int32_t cmdAcc = 0;
    uint8_t cmdPwm = 0;
    uint16_t cmdAdc = 0;

    // The gain block: the 14-byte image of the gain command and the stored settings.
    int16_t gain1 = 0, gain2 = 0, gain3 = 0, gain4 = 0;
    uint8_t gain5 = 0, gain6 = 0;
    int16_t gain7 = 0;
    uint8_t servoRate = 1;
    uint8_t gain9 = 0;

    uint8_t outport1 = 0, outport2 = 0, outport3 = 0, outport4 = 0;
    uint8_t stopCtrl = 0;
    uint8_t moveCtrl = 0;
    uint8_t ioCtrl = 0x0C;
    uint8_t homeCtrl = 0;
    uint8_t servoInit = 0;
    uint8_t sdMode = 0;

    // Path mode: set by a stop byte that arms path mode on path firmware, never cleared;
    // while set, status item 0x80 carries the module's path point count.
    uint8_t pathFlag = 0;
    uint8_t nPoints = 0;
    // The last absolute position accepted into the point stream.
    int32_t pathPos = 0;
};

// Reads one status reply of the module at entry rec from port into its record (the
// decoder of the module type table).
bool DecodeServoReply(SioHandle port, ModuleRecord& rec);

}  // namespace vexo
