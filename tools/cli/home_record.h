// What a homing leaves for the commands after it.
#pragma once

#include "cli/motion_options.h"
#include "stream/homing.h"

namespace vexo::tool {

// Keeps what `vexo home` found in the machine's kept state: for each axis homed, the counts
// at machine zero and where it stands. The machine counts as homed once every axis is (now,
// or this axis now and the others before). Called once at the end of every homing that
// reached the axes, a failed or interrupted one too (the result says which axes were
// homed); nothing is kept for a simulated network.
void RecordHoming(const MotionOptions& options, const RunConfig& run, bool simulated,
                  const HomingResult& result);

}  // namespace vexo::tool
