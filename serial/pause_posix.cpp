// The protocol's fixed pauses, on the monotonic clock so that signals do not shorten them.
#include <errno.h>
#include <time.h>

#include "serial/pause.h"

namespace vexo {

void PauseMs(int ms) {
    if (ms <= 0) return;
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

}  // namespace vexo
