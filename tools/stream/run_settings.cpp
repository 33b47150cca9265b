// What the path rate means for a point's time and step.
#include "stream/run_settings.h"

#include <algorithm>
#include <cmath>
#include <algorithm>
#include <cstddef>

#include "vexolib.h"

namespace vexo::tool {

namespace {

// Counts a point's step keeps spare: the truncation of two neighbouring points to counts
// can add one to a step.
constexpr int32_t kStepSpare = 2;
// The PWM duty of a full-speed spindle.
constexpr double kFullDuty = 255.0;

}  // namespace

std::array<NamedOutput, 5> NamedOutputs(const MachineOutputs& outputs) {
    return {{{"--spindle", &outputs.spindle, false},
             {"--spindle's direction bit", &outputs.spindleDir, false},
             {"--spindle-pwm", &outputs.spindlePwm, true},
             {"--coolant", &outputs.flood, false},
             {"--mist", &outputs.mist, false}}};
}

int SpindleDuty(const MachineOutputs& outputs, bool on, double rpm) {
    if (!outputs.spindlePwm || !on) return 0;
    const double share = std::clamp(rpm / outputs.spindleMaxRpm, 0.0, 1.0);
    return static_cast<int>(std::lround(share * kFullDuty));
}

double PathTickSeconds(int32_t rate) {
    const int32_t us = rate == 120 ? PathTickUs120 : rate == 60 ? PathTickUs60 : PathTickUs30;
    return us * 1e-6;
}

int32_t PathPointStepLimit(int32_t rate) {
    const int shift = rate == 120 ? PathPointShift120 : rate == 60 ? PathPointShift60
                                                                   : PathPointShift30;
    return (int32_t{1} << (16 - shift)) - 1;
}

double MaxPointFeed(const RunConfig& run) {
    double most = 0.0;
    const double perPoint = PathPointStepLimit(run.rate) - kStepSpare;
    for (size_t i = 0; i < 3; ++i) {
        if (run.axes[i] == 0 || run.scales[i] == 0.0) continue;
        const double feed = perPoint / std::fabs(run.scales[i]) / PathTickSeconds(run.rate);
        most = most == 0.0 ? feed : std::fmin(most, feed);
    }
    return most;
}

std::array<double, 3> AxisSpeedLimits(const RunConfig& run) {
    std::array<double, 3> limits = run.axisSpeed;
    // As the library works it out: the tick from the points per second, the scale in single
    // precision, so that the two bounds are the same number.
    const int32_t us = run.rate == 120 ? PathTickUs120 : run.rate == 60 ? PathTickUs60 : PathTickUs30;
    const double tick = 1.0 / (1e6 / us);
    for (size_t i = 0; i < 3; ++i) {
        const float scale = static_cast<float>(run.scales[i]);
        if (run.axes[i] == 0 || !(scale != 0.0f) || !std::isfinite(scale)) continue;
        // The generator keeps a step one count short of the word's limit.
        const double word = (PathPointStepLimit(run.rate) - 1) / std::fabs(double(scale)) / tick;
        limits[i] = limits[i] > 0.0 ? std::min(limits[i], word) : word;
    }
    return limits;
}

std::string AxisLabel(int axis, uint8_t addr) {
    const char name = axis >= 0 && axis < 3 ? "XYZ"[axis] : '?';
    return std::string(1, name) + " axis (address " + std::to_string(addr) + ")";
}

}  // namespace vexo::tool
