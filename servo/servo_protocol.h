// Facts of the servo drives' protocol that more than one file relies on: their command
// codes, the stop and I/O control bits with a meaning of their own, and the status items
// of path mode.
#pragma once

#include <cstdint>

#include "vexolib.h"

namespace vexo::servo {

// Servo command codes (the low four bits of the command byte).
enum : uint8_t {
    kCmdResetPos = 0,
    kCmdLoadTraj = 4,
    kCmdStartMotion = 5,
    kCmdSetGain = 6,
    kCmdStopMotor = 7,
    kCmdIoCtrl = 8,
    kCmdSetHoming = 9,
    kCmdClearBits = 11,
    kCmdStoredOrPath = 13,  // stored settings (versions 60-69), path mode (70-79)
};

// Stop byte bits: 0x10 never reaches a module; 0x20 arms path mode on path firmware, after
// which item 0x80 of every reply starts with the module's path point count.
inline constexpr uint8_t kStopNeverSent = 0x10;
inline constexpr uint8_t kStopPathMode = 0x20;

// The I/O control bit that switches a path-mode module to the fast path.
inline constexpr uint8_t kFastPathBit = 0x40;

// Auxiliary status bit of a servo that is running path mode.
inline constexpr uint8_t kAuxPathMode = 0x40;

// Items of the one reply that anchors a point stream: position and position error.
inline constexpr uint8_t kPathAnchorItems = ServoItemPos | ServoItemPError;
// Items every axis reports while a path runs: position, auxiliary status, position error
// and path point count.
inline constexpr uint8_t kPathRunItems =
    ServoItemPos | ServoItemAux | ServoItemPError | ServoItemPathOrInports;

// A point word's magnitude sits above bit PathPointShift30, one bit higher on the fast
// path and one more when the batch's flag is set (the points come faster than 30 a second).
static_assert(PathPointShift60 == PathPointShift30 + 1 &&
              PathPointShift120 == PathPointShift30 + 2);
inline constexpr int PointShift(bool fastPath, bool flag) {
    return PathPointShift30 + (fastPath ? 1 : 0) + (flag ? 1 : 0);
}

}  // namespace vexo::servo
