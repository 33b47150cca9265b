// Waiting on the line beyond plain reads: drained output and a quiet input.
#pragma once

#include "vexolib.h"

namespace vexo {

// Blocks until every byte written to the port has left it.
void DrainOutput(SioHandle port);

// Reads and discards input until none has arrived for quiet_ms, or limit_ms have passed.
void DiscardUntilQuiet(SioHandle port, int quiet_ms, int limit_ms);

}  // namespace vexo
