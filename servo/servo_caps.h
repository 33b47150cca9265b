// What a servo module can do, by its type and firmware version: the one place that knows
// which versions have which features.
#pragma once

#include <cstdint>

#include "network/net_state.h"
#include "vexolib.h"

namespace vexo::servo {

// Versions 60 to 69 keep settings in EEPROM and report three input ports in item 0x80.
inline bool HasStoredSettings(const ModuleRecord& rec) {
    return rec.modVer >= 60 && rec.modVer <= 69;
}
inline bool HasInputPorts(const ModuleRecord& rec) { return HasStoredSettings(rec); }

// Versions 70 to 79 run path mode.
inline bool HasPathMode(uint8_t version) { return version >= 70 && version <= 79; }
inline bool HasPathMode(const ModuleRecord& rec) { return HasPathMode(rec.modVer); }

// Versions above 4 and type 90 report the position error (item 0x40), and count path
// points in item 0x80 once path mode is armed.
inline bool HasPositionError(const ModuleRecord& rec) {
    return rec.modVer > 4 || rec.modType == ModTypeServo90;
}

// Type 90 version 2 reports a 16-bit A/D value (item 0x02).
inline bool HasWideAd(const ModuleRecord& rec) {
    return rec.modType == ModTypeServo90 && rec.modVer == 2;
}

// Type 90 from version 2 on takes a 16-bit PWM or A/D target in a trajectory.
inline bool TakesWidePwm(const ModuleRecord& rec) {
    return rec.modType == ModTypeServo90 && rec.modVer >= 2;
}

}  // namespace vexo::servo
