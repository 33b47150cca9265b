// The protocol's fixed pauses on Windows.
#include <windows.h>

#include "serial/pause.h"

namespace vexo {

void PauseMs(int ms) {
    if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

}  // namespace vexo
