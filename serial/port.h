// What the serial line offers the layers above it besides the exported Sio* functions.
// A platform's serial file (serial_posix.cpp; serial_<platform>.cpp, chosen in
// CMakeLists.txt) implements every Sio* function of the public header except SioClose (the
// network's, which forgets its own port and then calls ClosePortHandle), this header and
// line_wait.h; pause_<platform>.cpp and message_box_<platform>.cpp do the rest.
#pragma once

#include "vexolib.h"

namespace vexo {

// Closes the port: non-zero on success, 0 for an invalid handle or a failed close. The
// exported SioClose adds to this that the network forgets a port it held.
int ClosePortHandle(SioHandle port);

}  // namespace vexo
