// Gains and amplifiers at the start of a job. See bring_up.h.
#include "cli/bring_up.h"

#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/connection.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

// Stop byte: amplifier on (0x01), stop at once (0x04): the servo holds where it stands.
constexpr uint8_t kAmplifierOnHolding = 0x01 | 0x04;
// Auxiliary status: the servo loop is on.
constexpr uint8_t kAuxServoOn = 0x04;

// i picks one letter of "XYZ", so it must be 0, 1 or 2.
std::string AxisName(size_t i, uint8_t addr) {
    return std::string(1, "XYZ"[i]) + " axis (address " + std::to_string(addr) + ")";
}

// Each gain is cast to the width ServoSetGain takes; any nonzero reply counts as success.
bool SetGains(uint8_t addr, const ServoGainSet& g) {
    return ServoSetGain(addr, static_cast<int16_t>(g.kp), static_cast<int16_t>(g.kd),
                        static_cast<int16_t>(g.ki), static_cast<int16_t>(g.integrationLimit),
                        static_cast<uint8_t>(g.outputLimit), static_cast<uint8_t>(g.currentLimit),
                        static_cast<int16_t>(g.errorLimit), static_cast<uint8_t>(g.servoRate),
                        static_cast<uint8_t>(g.deadband)) != 0;
}

}  // namespace

std::optional<int> BringUpAxes(const MotionConfig& motion) {
    if (!motion.bringUp.enable) return std::nullopt;
    std::string axes;
    bool gains = false;
    for (size_t i = 0; i < 3; ++i) {
        const uint8_t addr = motion.run.axes[i];
        // Address 0 marks an unused axis. A module without path mode is skipped here and left to
        // the run's own check.
        if (addr == 0 || VexoHasPathMode(VexoGetModType(addr), VexoGetModVer(addr)) == 0)
            continue;
        const auto& set = motion.bringUp.gains[i];
        // Gains are sent only when the machine file gives a set for this axis; a refusal ends the
        // job before the amplifier is touched.
        if (set && !SetGains(addr, *set))
            return Fail(kExitFailed, "the " + AxisName(i, addr) + " did not take its servo gains");
        // Records whether any axis got gains, which only changes the wording of the printed line.
        gains = gains || set.has_value();
        // The aux byte tested next is read only after this status read has succeeded.
        if (ServoStopMotor(addr, kAmplifierOnHolding) == 0 ||
            VexoReadStatus(addr, ServoItemAux) == 0)
            return Fail(kExitFailed, "the " + AxisName(i, addr) +
                                         " did not answer when asked to switch its amplifier on");
        if ((ServoGetAux(addr) & kAuxServoOn) == 0)
            return Fail(kExitFailed, "the " + AxisName(i, addr) +
                                         " did not switch its amplifier on (is the drive "
                                         "powered and the E-stop released?)");
        // This builds the list for the summary, for example "X 1, Y 2".
        axes += std::string(axes.empty() ? "" : ", ") + "XYZ"[i] + " " + std::to_string(addr);
    }
    // With no axis brought up, nothing is printed.
    if (!axes.empty())
        std::printf("Axes brought up (%s): %samplifiers on.\n", axes.c_str(),
                    gains ? "servo gains set, " : "");
    std::fflush(stdout);
    return std::nullopt;
}

}  // namespace vexo::tool
