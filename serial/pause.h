// The fixed pauses of the protocol (60 ms after an unanswered command, 100 ms after resets).
#pragma once

namespace vexo {

// Blocks the calling thread for ms milliseconds (restarting if a signal interrupts it).
void PauseMs(int ms);

}  // namespace vexo
