// The four step-rate ranges of a stepper drive. A 16-bit step time st stands for a rate of
// K / (B - st) steps per second; the range, chosen by the low two bits of the drive's control
// mode, fixes K and B.
#pragma once

#include <cstdint>

namespace vexo {

struct StepRange {
    int32_t k;        // steps per second times (B - step time)
    int32_t b;        // the step time that the rate approaches infinity at
    double addend;    // B - 65536 + 0.5: rounds the inverse conversion to the nearest step time
    int32_t divisor;  // rate byte = (K / (B - st)) / divisor; K / divisor is 25000 throughout
};

inline constexpr StepRange kStepRanges[4] = {
    {625000, 65538, 2.5, 25},
    {1250000, 65540, 4.5, 50},
    {2500000, 65544, 8.5, 100},
    {5000000, 65552, 16.5, 200},
};

// The fastest step time that unprofiled moves may use; its period is MaxStepPeriod.
inline constexpr int32_t kFastestUnprofiledStepTime = 0xFFAC;

// The range selected by a control-mode byte: 3 - (ctrlMode & 3).
inline constexpr int StepRangeOf(uint8_t ctrlMode) { return 3 - (ctrlMode & 3); }

// The byte sent after the step time of a trajectory: the rate in steps per second divided by
// the range's divisor, truncated; only its low 8 bits travel. B - st is at least 3 for any
// 16-bit step time, so the division is always defined.
inline constexpr uint8_t StepRateByte(int range, uint16_t stepTime) {
    const StepRange& r = kStepRanges[range];
    return static_cast<uint8_t>((r.k / (r.b - stepTime)) / r.divisor);
}

}  // namespace vexo
