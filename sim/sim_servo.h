// A simulated servo drive (types 0 and 90): trajectories, stop, gains, outputs, homing,
// the stored settings of versions 60 to 69 and the path mode of versions 70 to 79.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim_module.h"

namespace vexosim {

class ServoModel final : public TypeModel {
public:
    ServoModel(uint8_t type, uint8_t version);

    void PowerOn() override;
    Answer Command(uint8_t code, const std::vector<uint8_t>& data) override;
    void AppendItems(uint8_t items, std::vector<uint8_t>& out) const override;
    uint8_t StatusByte() const override;
    void ClearBits() override;
    void Snapshot(ModuleState& state) const override;
    bool Active() const override;

    // Test inputs.
    void SetPosition(int32_t pos);
    void SetPositionError(int16_t error);
    void SetInputs(uint16_t ad, std::array<uint8_t, 3> inports);
    // A limit switch on input 1 or 2 (see LimitSwitch); another input is ignored.
    void SetSwitch(int input, bool below, int64_t counts);
    std::vector<int32_t> ExecutedPositions() const;
    // The same points with the module time at which each was taken.
    std::vector<ExecutedPoint> ExecutedPoints() const {
        return {executed_.begin(), executed_.end()};
    }
    uint32_t Underruns() const { return underruns_; }

protected:
    void Step() override;

private:
    // How the motor is driven.
    enum class Drive { Idle, Off, Position, Velocity, Braking, Pwm, Path };
    // A path point waiting in the buffer: absolute position and its length in base ticks.
    struct PathPoint {
        int64_t pos;
        int ticks;
    };

    void LoadTrajectory(const std::vector<uint8_t>& d);
    void StartTrajectory();
    void Stop(uint8_t stop);
    void Halt();
    void EndPathMode();
    void ShiftPositions(double by);
    void PathCommand(const std::vector<uint8_t>& d);
    void EepromControl(const std::vector<uint8_t>& d);
    void ServoTick();
    void PathTick();
    void CheckHome(int64_t actualBefore);
    bool SwitchActive(size_t input, int64_t actual) const;
    int64_t Actual() const;
    int16_t VelocityItem() const;
    uint8_t AuxByte() const;
    bool Moving() const;
    bool ExtendedItems() const;

    // Registers written by commands.
    std::array<uint8_t, 14> gains_{};
    int32_t cmdPos_ = 0, cmdVel_ = 0, cmdAcc_ = 0;
    uint16_t cmdPwm_ = 0;
    uint8_t moveCtrl_ = 0, stopCtrl_ = 0, homeCtrl_ = 0, ioCtrl_ = 0x0C;
    std::array<uint8_t, 4> outports_{};

    // Inputs from outside the model (tests); they survive a reset.
    uint16_t ad_ = 0;
    std::array<uint8_t, 3> inports_{};
    int16_t pError_ = 0;  // constant following error: actual = commanded - pError_

    // Motion. Positions are commanded positions in counts; speeds per servo tick.
    Drive drive_ = Drive::Idle;
    double position_ = 0;
    double velocity_ = 0;
    double target_ = 0;
    double maxVel_ = 0, maxAcc_ = 0;
    bool reverse_ = false;
    bool servoOn_ = false;
    int servoDivider_ = 0;

    // Limit switches (limit1, limit2), placed in power-up counts: the axis stands at
    // Actual() + origin_ of those, origin_ growing by what each encoder reset took away.
    struct Switch {
        bool present = false;
        bool below = true;  // active at or below `counts`, else at or above
        int64_t counts = 0;
    };
    std::array<Switch, 2> switches_{};
    int64_t origin_ = 0;

    // Homing.
    bool homing_ = false;
    bool homeCaptured_ = false;
    int64_t home_ = 0;

    // Path mode.
    bool pathFlag_ = false;
    bool pathRunning_ = false;
    bool anchored_ = false;
    int64_t lastPoint_ = 0;
    std::deque<PathPoint> buffer_;
    int ticksLeft_ = 0, ticksTotal_ = 0;
    double segFrom_ = 0, segTo_ = 0;
    uint32_t pathStarts_ = 0, underruns_ = 0, overflows_ = 0;
    std::deque<ExecutedPoint> executed_;

    std::array<uint8_t, 29> eeprom_{};
};

}  // namespace vexosim
