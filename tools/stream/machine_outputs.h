// The machine's spindle and coolant outputs on their I/O modules, switched off together: at
// the end of a job, at a pause, and before anything else when a job did not end (a killed
// process leaves them as it last set them).
#pragma once

#include "stream/run_settings.h"

namespace vexo::tool {

// Sets each output bit the machine names as an output and clears it, and the spindle's PWM
// channel to 0. Every output is tried even when one fails; false when one did.
bool AllOutputsOff(const MachineOutputs& outputs);

}  // namespace vexo::tool
