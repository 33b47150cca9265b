// The simulated stepper drive.
//
// Motion model. The drive steps at a rate in steps per second, simulated per base tick.
// The step-rate range r = 3 - (control mode & 3) gives K = 625000 * 2^r and
// B = 65536 + 2 * 2^r: a step time st stands for K / (B - st) steps per second, and the
// speed byte counts in units of D = 25 * 2^r steps per second.
//   - Profiled move (mode bit 0x08 clear): to the position at speed byte * D steps/s,
//     ramping by acceleration byte * D * 10 steps/s per second.
//   - Unprofiled move (mode bit 0x08 set): at the rate of the step time, without a ramp.
//   - Velocity mode (mode bit 0x10): runs on at that speed, in reverse with bit 0x20.
// Every trajectory starts when it is loaded. Any stop command halts at once. Homing: bits
// 0x01 to 0x08 of the homing control byte arm the capture, which the home marks (one every
// kHomeMarkSpacing steps) trigger; with bit 0x10 the drive then halts. The I/O byte
// reports the output byte.
#include "sim_step.h"

#include <cmath>
#include <limits>

#include "sim_motion.h"
#include "vexolib.h"

namespace vexosim {
namespace {

constexpr uint8_t kLoadPos = 0x01, kLoadSpeed = 0x02, kLoadAcc = 0x04, kLoadStepTime = 0x08;
constexpr uint8_t kVelocityMode = 0x10, kReverse = 0x20;
constexpr uint8_t kHomeArm = 0x0F, kHomeStop = 0x10;

struct Range {
    double k;    // steps per second times (B - st)
    double b;    // step time base
    double unit; // steps per second of one speed unit (D)
};

Range RangeOf(uint8_t ctrlMode) {
    int r = 3 - (ctrlMode & 3);
    return {625000.0 * (1 << r), 65536.0 + 2 * (1 << r), 25.0 * (1 << r)};
}

}  // namespace

StepModel::StepModel(uint8_t version) : TypeModel(ModTypeStep, version) {}

void StepModel::PowerOn() {
    // The power-up settings: step-rate range 0, emergency acceleration at its top, stop on
    // home capture.
    cmdPos_ = 0;
    cmdSpeed_ = cmdAcc_ = 1;
    cmdStepTime_ = 1;
    rateByte_ = 0;
    moveMode_ = stopCtrl_ = outputs_ = 0;
    homeCtrl_ = 0x10;
    ctrlMode_ = 0x0B;
    minSpeed_ = 1;
    runCurrent_ = holdCurrent_ = thermLimit_ = 0;
    emAcc_ = 0xFF;
    drive_ = Drive::Idle;
    position_ = velocity_ = target_ = maxVel_ = maxAcc_ = 0;
    homing_ = false;
    home_ = 0;
}

int64_t StepModel::Position() const { return std::llround(position_); }

uint16_t StepModel::StepTimeItem() const {
    if (drive_ == Drive::Idle || velocity_ == 0) return 0;
    Range range = RangeOf(ctrlMode_);
    double rate = std::fabs(velocity_) * kBaseTicksPerSecond;
    double st = std::round(range.b - range.k / rate);
    return static_cast<uint16_t>(std::clamp(st, 0.0, 65535.0));
}

uint8_t StepModel::StatusByte() const {
    uint8_t s = kStatusPowerOn;
    if (drive_ == Drive::Idle) s |= kStatusMoveDone;
    if (homing_) s |= kStatusHoming;
    return s;
}

void StepModel::AppendItems(uint8_t items, std::vector<uint8_t>& out) const {
    if (items & 0x01) Put32(out, static_cast<uint32_t>(Position()));
    if (items & 0x02) out.push_back(ad_);
    if (items & 0x04) Put16(out, StepTimeItem());
    if (items & 0x08) out.push_back(inByte_);
    if (items & 0x10) Put32(out, static_cast<uint32_t>(home_));
    if (items & 0x20) AppendIdentification(out);
    if (items & 0x40) out.push_back(outputs_);
    // Bit 0x80 selects nothing on a stepper.
}

Answer StepModel::Command(uint8_t code, const std::vector<uint8_t>& d) {
    switch (code) {
        case 0: {  // position counter to 0
            double by = static_cast<double>(Position());
            position_ -= by;
            target_ -= by;
            home_ -= static_cast<int64_t>(by);
            break;
        }
        case 4: LoadTrajectory(d); break;
        case 6:
            if (d.size() == 6) {
                ctrlMode_ = d[0];
                minSpeed_ = d[1];
                runCurrent_ = d[2];
                holdCurrent_ = d[3];
                thermLimit_ = d[4];
                emAcc_ = d[5];
            }
            break;
        case 7:
            if (!d.empty()) stopCtrl_ = d[0];
            Halt();
            break;
        case 8:
            if (!d.empty()) outputs_ = d[0];
            break;
        case 9:
            if (!d.empty()) {
                homeCtrl_ = d[0];
                homing_ = (homeCtrl_ & kHomeArm) != 0;
            }
            break;
        default: break;
    }
    return {};
}

void StepModel::LoadTrajectory(const std::vector<uint8_t>& d) {
    if (d.empty()) return;
    uint8_t mode = d[0];
    size_t need = 1 + ((mode & kLoadPos) ? 4 : 0) + ((mode & kLoadSpeed) ? 1 : 0) +
                  ((mode & kLoadAcc) ? 1 : 0) + ((mode & kLoadStepTime) ? 3 : 0);
    if (d.size() != need) return;  // a malformed load is ignored, as a whole
    size_t i = 1;
    if (mode & kLoadPos) {
        cmdPos_ = static_cast<int32_t>(Get32(&d[i]));
        i += 4;
    }
    if (mode & kLoadSpeed) cmdSpeed_ = d[i++];
    if (mode & kLoadAcc) cmdAcc_ = d[i++];
    if (mode & kLoadStepTime) {
        cmdStepTime_ = Get16(&d[i]);
        rateByte_ = d[i + 2];
    }
    moveMode_ = mode;

    Range range = RangeOf(ctrlMode_);
    double perTick = 1.0 / kBaseTicksPerSecond;
    if (mode & kLoadStepTime) {
        double rate = range.k / (range.b - cmdStepTime_);
        maxVel_ = rate * perTick;
        maxAcc_ = std::numeric_limits<double>::infinity();
    } else {
        maxVel_ = cmdSpeed_ * range.unit * perTick;
        maxAcc_ = cmdAcc_ * range.unit * 10.0 * perTick * perTick;
    }
    target_ = cmdPos_;
    drive_ = (mode & kVelocityMode) ? Drive::Velocity : Drive::Position;
}

void StepModel::Halt() {
    drive_ = Drive::Idle;
    velocity_ = 0;
    target_ = position_;
}

void StepModel::Step() {
    double before = static_cast<double>(Position());
    if (drive_ == Drive::Position) {
        if (TrapezoidTick(position_, velocity_, target_, maxVel_, maxAcc_)) Halt();
    } else if (drive_ == Drive::Velocity) {
        double goal = (moveMode_ & kReverse) ? -maxVel_ : maxVel_;
        if (std::isinf(maxAcc_)) velocity_ = goal;
        else RampTick(velocity_, goal, maxAcc_);
        position_ += velocity_;
        if (goal == 0 && velocity_ == 0) Halt();
    }
    if (!homing_) return;
    double after = static_cast<double>(Position());
    double b = std::floor(before / kHomeMarkSpacing), a = std::floor(after / kHomeMarkSpacing);
    if (a == b) return;
    home_ = static_cast<int64_t>(std::max(a, b)) * kHomeMarkSpacing;
    homing_ = false;
    if (homeCtrl_ & kHomeStop) Halt();
}

void StepModel::Snapshot(ModuleState& state) const {
    StepState& s = state.step;
    s.pos = static_cast<int32_t>(Position());
    s.ad = ad_;
    s.stepTime = StepTimeItem();
    s.inByte = inByte_;
    s.home = static_cast<int32_t>(home_);
    s.ioByte = outputs_;
    s.moving = drive_ != Drive::Idle;
    s.homing = homing_;
    s.cmdPos = cmdPos_;
    s.cmdSpeed = cmdSpeed_;
    s.cmdAcc = cmdAcc_;
    s.cmdStepTime = cmdStepTime_;
    s.rateByte = rateByte_;
    s.moveMode = moveMode_;
    s.stopCtrl = stopCtrl_;
    s.outputs = outputs_;
    s.homeCtrl = homeCtrl_;
    s.ctrlMode = ctrlMode_;
    s.minSpeed = minSpeed_;
    s.runCurrent = runCurrent_;
    s.holdCurrent = holdCurrent_;
    s.thermLimit = thermLimit_;
    s.emAcc = emAcc_;
}

}  // namespace vexosim
