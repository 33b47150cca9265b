// The terminal, its person and its signals. Ctrl-C handling: the first interrupt asks for a clean stop,
// a second one for an immediate one. Commands poll the count from their loops.
#pragma once

#include <csignal>
#include <cstdio>

#include "stream/run_core.h"

namespace vexo::tool {

// True when the stream is a terminal.
bool IsTerminal(std::FILE* stream);

// Counts SIGINT, SIGTERM, SIGHUP and SIGQUIT from now on instead of ending the process, and
// ignores SIGPIPE.
void CountInterrupts();
// A write to `stream` that failed (a closed output) counts as a first interrupt: the job
// stops as it does for Ctrl-C.
void StopOnFailedWrite(std::FILE* stream);
// Interrupts counted so far.
int Interrupts();
// Blocks those signals in the calling thread (and the threads it starts later), so
// that WaitForInterrupt can take them.
void BlockInterrupts();
// Waits for one of them; BlockInterrupts must have run first. Returns the signal.
int WaitForInterrupt();

// Keys that arrive as sequences, as RunOperator::PollKey hands them on (beyond any byte).
constexpr int kKeyUp = 0x101, kKeyDown = 0x102, kKeyRight = 0x103, kKeyLeft = 0x104,
              kKeyPageUp = 0x105, kKeyPageDown = 0x106;

// The person at the machine on standard input: a terminal or not, Enter read from it, and
// the keys pressed while a path runs.
RunOperator& TerminalOperator();

// While one lives, a terminal on standard input hands over each key as it is pressed,
// without echo (Ctrl-C still interrupts); the terminal's settings come back when it ends.
// Does nothing when standard input is not a terminal.
class TerminalKeys {
public:
    TerminalKeys();
    ~TerminalKeys();
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;
};

}  // namespace vexo::tool
