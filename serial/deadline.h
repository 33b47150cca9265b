// Time arithmetic for the line's time-outs: a deadline on the monotonic clock.
#pragma once

#include <time.h>

#include <cstdint>

namespace vexo {

class Deadline {
public:
    explicit Deadline(int64_t ms) : end_(Now() + ms * 1000000) {}

    // Time left, clamped at zero.
    timespec Remaining() const {
        int64_t left = end_ - Now();
        if (left < 0) left = 0;
        return timespec{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    }
    bool Passed() const { return Now() >= end_; }

    static int64_t Now() {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }

private:
    int64_t end_;
};

}  // namespace vexo
