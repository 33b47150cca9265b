// What a homing leaves for the commands after it.
#pragma once

#include "cli/motion_options.h"
#include "stream/homing.h"

namespace vexo::tool {

// Keeps what `vexo home` found: for each axis homed, the counts at machine zero and where it
// stands. Called once at the end of every homing that reached the axes, a failed or
// interrupted one too (the result says which axes were homed).
void RecordHoming(const MotionOptions& options, const HomingResult& result);

}  // namespace vexo::tool
