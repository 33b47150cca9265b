// A simulated I/O module (type 2): twelve I/O pins, three A/D channels, two PWM outputs, a
// timer, and the synchronous input latch and output stage.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim_module.h"

namespace vexosim {

class IoModel final : public TypeModel {
public:
    explicit IoModel(uint8_t version);

    void PowerOn() override;
    Answer Command(uint8_t code, const std::vector<uint8_t>& data) override;
    void AppendItems(uint8_t items, std::vector<uint8_t>& out) const override;
    uint8_t StatusByte() const override { return kStatusPowerOn; }
    void SynchInput() override;
    void Snapshot(ModuleState& state) const override;
    // The timer is worked out from the clock when asked; nothing needs ticking.
    bool Active() const override { return false; }

    void SetInputs(uint16_t inputs, std::array<uint8_t, 3> adc) {
        inputs_ = inputs;
        adc_ = adc;
    }

protected:
    void Step() override {}

private:
    uint16_t InBits() const;
    uint32_t Timer() const;

    uint16_t bitDir_ = 0x0FFF, outBits_ = 0;
    uint8_t pwm1_ = 0, pwm2_ = 0, timerMode_ = 0;
    uint16_t pendingOut_ = 0;
    uint8_t pendingPwm1_ = 0, pendingPwm2_ = 0;
    uint16_t synchInBits_ = 0;
    uint32_t synchTimer_ = 0;
    uint32_t timerHeld_ = 0;     // count when the timer last stopped or was set
    uint64_t timerFrom_ = 0;     // base tick from which a running timer counts

    // Inputs from outside the model (tests); they survive a reset.
    uint16_t inputs_ = 0;
    std::array<uint8_t, 3> adc_{};
};

}  // namespace vexosim
