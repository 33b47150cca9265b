// The start of a job on a machine a machine file describes: each axis servo gets its gains
// and its amplifier switched on before the first point, so that a drive fresh from power-up
// (gains of 0, amplifier off) follows the path instead of standing still.
#pragma once

#include <optional>

#include "cli/motion_options.h"

namespace vexo::tool {

// Sets the gains the file gives and switches each axis servo's amplifier on, holding where
// it stands, then reads back that it is on; prints one line saying so. Does nothing without
// a machine file. Axes that are not path servos are left to the run's own check. Returns
// nullopt when done, else the exit code after one line naming the axis.
std::optional<int> BringUpAxes(const MotionConfig& motion);

}  // namespace vexo::tool
