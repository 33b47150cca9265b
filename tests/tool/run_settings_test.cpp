// The run's settings: the spindle's PWM duty, and the outputs the checks walk.
#include <gtest/gtest.h>

#include <string>

#include "stream/run_settings.h"

namespace vexo::tool {
namespace {

// The table gives the duty as the share of spindleMaxRpm on a 0 to 255 scale. 5000 of 10000 is
// 127.5 and is expected as 128; 40 rpm is 1.02 and gives 1. Speeds above the maximum give 255,
// negative speeds give 0, and a spindle that is off gives 0 at any speed.
TEST(RunSettings, SpindleDutyIsTheShareOfFullSpeed) {
    MachineOutputs pwm;
    pwm.spindlePwm = OutputBit{3, 1};
    pwm.spindleMaxRpm = 10000;
    const struct {
        bool on;
        double rpm;
        int duty;
    } cases[] = {
        {true, 10000, 255}, {true, 5000, 128}, {true, 40, 1},  {true, 0, 0},
        {true, 20000, 255}, {true, -500, 0},   {false, 5000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SpindleDuty(pwm, c.on, c.rpm), c.duty) << c.on << " " << c.rpm;
    // With only the on/off spindle bit wired and no spindlePwm, the duty stays 0 even with the
    // spindle on at 5000 rpm.
    MachineOutputs bitOnly;
    bitOnly.spindle = OutputBit{3, 0};
    EXPECT_EQ(SpindleDuty(bitOnly, true, 5000), 0);
}

TEST(RunSettings, NamedOutputsPointIntoTheOutputsGiven) {
    MachineOutputs o;
    o.spindleDir = OutputBit{4, 2};
    o.spindlePwm = OutputBit{4, 1};
    int wired = 0;
    // Each entry's bit points at an optional field of o itself. Unset outputs are skipped, so only
    // the two assigned here are counted, and of those only the one named "--spindle-pwm" may be
    // marked pwm.
    for (const NamedOutput& n : NamedOutputs(o)) {
        if (!*n.bit) continue;
        ++wired;
        EXPECT_EQ((*n.bit)->addr, 4);
        EXPECT_EQ(n.pwm, std::string(n.name) == "--spindle-pwm") << n.name;
    }
    EXPECT_EQ(wired, 2);
}

}  // namespace
}  // namespace vexo::tool
