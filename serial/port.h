// What the serial line offers the layers above it besides the exported Sio* functions.
// Each platform file implements it.
#pragma once

#include "vexolib.h"

namespace vexo {

// Closes the port: non-zero on success, 0 for an invalid handle or a failed close. The
// exported SioClose adds to this that the network forgets a port it held.
int ClosePortHandle(SioHandle port);

}  // namespace vexo
