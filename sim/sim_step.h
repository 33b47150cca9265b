// A simulated stepper drive (type 3): profiled and unprofiled moves, velocity mode,
// parameters, outputs and homing.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_module.h"

namespace vexosim {

class StepModel final : public TypeModel {
public:
    explicit StepModel(uint8_t version);

    void PowerOn() override;
    Answer Command(uint8_t code, const std::vector<uint8_t>& data) override;
    void AppendItems(uint8_t items, std::vector<uint8_t>& out) const override;
    uint8_t StatusByte() const override;
    void Snapshot(ModuleState& state) const override;
    bool Active() const override { return drive_ != Drive::Idle; }

    void SetInputs(uint8_t ad, uint8_t inByte) {
        ad_ = ad;
        inByte_ = inByte;
    }

protected:
    void Step() override;

private:
    enum class Drive { Idle, Position, Velocity };

    void LoadTrajectory(const std::vector<uint8_t>& d);
    void Halt();
    int64_t Position() const;
    uint16_t StepTimeItem() const;

    // Registers written by commands.
    int32_t cmdPos_ = 0;
    uint8_t cmdSpeed_ = 0, cmdAcc_ = 0;
    uint16_t cmdStepTime_ = 0;
    uint8_t rateByte_ = 0;
    uint8_t moveMode_ = 0, stopCtrl_ = 0, outputs_ = 0, homeCtrl_ = 0;
    uint8_t ctrlMode_ = 0, minSpeed_ = 0, runCurrent_ = 0, holdCurrent_ = 0, thermLimit_ = 0,
            emAcc_ = 0;

    // Inputs from outside the model (tests); they survive a reset.
    uint8_t ad_ = 0, inByte_ = 0;

    // Motion, in steps and steps per base tick.
    Drive drive_ = Drive::Idle;
    double position_ = 0, velocity_ = 0, target_ = 0;
    double maxVel_ = 0, maxAcc_ = 0;

    bool homing_ = false;
    int64_t home_ = 0;
};

}  // namespace vexosim
