// Conversions between a stepper's step time, its step rate (steps per second) and its step
// period (microseconds per step). Pure functions: no record, no line.
#include <cmath>
#include <cstdint>
#include <limits>

#include "stepper/step_rate.h"
#include "vexolib.h"

namespace vexo {
namespace {

constexpr double kMicrosPerSecond = 1000000.0;

bool ValidRange(int32_t range) { return range >= 0 && range <= 3; }

// 1e6 / x, or 0 where that is no finite number (x zero, NaN, or so small that it overflows).
double Reciprocal1e6(double x) {
    if (x == 0) return 0.0;
    const double q = kMicrosPerSecond / x;
    return std::isfinite(q) ? q : 0.0;
}

// Truncates toward zero into the int32 range; values beyond it saturate.
int32_t TruncateToInt32(double v) {
    if (v >= 2147483648.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483649.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace
}  // namespace vexo

using vexo::kStepRanges;

double StepTime2StepsPerSec(int32_t stepTime, int32_t range) {
    if (!vexo::ValidRange(range)) return 0.0;
    const vexo::StepRange& r = kStepRanges[range];
    // 64-bit so that no step time overflows the difference.
    const int64_t distance = int64_t{r.b} - stepTime;
    if (distance <= 0) return 0.0;  // at or above B the rate is infinite or negative
    return static_cast<double>(r.k) / static_cast<double>(distance);
}

int32_t StepsPerSec2StepTime(double stepsPerSec, int32_t range) {
    if (stepsPerSec == 0) return 0xFFFF;  // standing still: the slowest step time of all
    if (!vexo::ValidRange(range) || !std::isfinite(stepsPerSec)) return 0;
    const vexo::StepRange& r = kStepRanges[range];
    const double stepTime = (65536.0 - r.k / stepsPerSec) + r.addend;
    return vexo::TruncateToInt32(stepTime);
}

double StepsPerSec2mSecPerStep(double stepsPerSec) { return vexo::Reciprocal1e6(stepsPerSec); }

double mSecPerStep2StepsPerSec(double usPerStep) { return vexo::Reciprocal1e6(usPerStep); }

double MinStepPeriod(int32_t range) {
    if (!vexo::ValidRange(range)) return 0.0;
    return StepsPerSec2mSecPerStep(StepTime2StepsPerSec(1, range));
}

double MaxStepPeriod(int32_t range) {
    if (!vexo::ValidRange(range)) return 0.0;
    return StepsPerSec2mSecPerStep(
        StepTime2StepsPerSec(vexo::kFastestUnprofiledStepTime, range));
}
