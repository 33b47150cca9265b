// Homing the axes on the network the library has open, with the servos' own home capture:
// each axis in turn searches toward its home switch in velocity mode at its search speed,
// the drive captures where the switch trips and brakes, the axis backs off the switch, comes
// back at its slow latch speed, the drive captures the switch's edge again and stops, and
// the axis backs off; the counts captured on the slow pass give the counts at machine zero. Every wait is bounded and can be interrupted; on a
// failure the axes are stopped where they stand (amplifier on, not reset).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stream/run_core.h"

namespace vexo::tool {

// The drive input a home is captured on.
enum class HomeInput { Limit1, Limit2, Index };

// One axis to home. Millimetres are machine coordinates.
struct HomingAxis {
    int axis = 0;                    // 0 X, 1 Y, 2 Z
    uint8_t address = 0;             // its servo
    double scale = 0.0;              // counts per mm, negative when the axis counts the other way
    std::array<double, 2> travel{};  // lowest and highest machine coordinate
    HomeInput input = HomeInput::Limit1;
    int direction = -1;              // toward the switch: -1 or 1
    double speed = 0.0;              // mm/min of the search and the back-offs
    double latchSpeed = 0.0;         // mm/min of the slow pass; 0: kLatchShare of speed
    double backoff = 0.0;            // mm off the switch once it is found
    double position = 0.0;           // machine coordinate of the home
    double accel = 0.0;              // mm/s^2 of the axis's moves; 0: kHomingAccel
};

constexpr double kHomingAccel = 200.0;  // mm/s^2 when the axis gives none
constexpr double kLatchShare = 0.1;     // latch speed, as a share of the search speed, by default

// mm/min of the axis's slow pass: its latch speed, or kLatchShare of its search speed.
double LatchSpeed(const HomingAxis& axis);

// What an axis is doing, told as it begins (Searching, Latching) or is done (the others).
enum class HomingStep {
    Searching,  // toward the switch at the search speed
    Latching,   // found, backed off the switch, coming back at the latch speed
    Latched,    // the slow pass captured the switch's edge
    Homed,      // backed off by the axis's back-off: AxisHomed is complete
};

struct AxisHomed;

struct HomingSettings {
    std::vector<HomingAxis> axes;  // homed in this order
    // Told each step of each axis as it goes (may be empty): the step, the axis's settings,
    // and what it has found so far (home is set from Latched on, the rest at Homed).
    std::function<void(HomingStep, const HomingAxis&, const AxisHomed&)> report;
    // Machine time runs this many times faster than the host's clock (a fast simulated
    // network): the waits are divided by it.
    double timeScale = 1.0;
    RunClock* clock = nullptr;     // null: SystemClock()
};

// An axis homed.
struct AxisHomed {
    int axis = 0;
    uint8_t address = 0;
    int32_t home = 0;        // the counts the drive captured at the switch
    int32_t zeroCounts = 0;  // counts at machine zero: home - position * scale
    int32_t counts = 0;      // where it stands after the back-off
    double machine = 0.0;    // the same in machine coordinates, mm
};

enum class HomingStatus { Homed, Failed, Interrupted };

struct HomingResult {
    HomingStatus status = HomingStatus::Failed;
    // On failure, naming the axis: "Z axis (address 3): no home switch found within 100 mm".
    std::string message;
    std::vector<AxisHomed> axes;  // the axes homed, in the order homed
};

// Homes the axes in the order given. `interrupted` (may be empty) is asked between the
// exchanges of every wait; when it turns true the axes stop where they stand.
HomingResult HomeAxes(const HomingSettings& settings, const std::function<bool()>& interrupted);

}  // namespace vexo::tool
