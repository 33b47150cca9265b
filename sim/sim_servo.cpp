// The simulated servo drive.
//
// Motion model. The drive runs its servo loop every `servoRate` base ticks (the eighth gain
// value; 0 counts as 1) and tracks its commanded position perfectly, apart from a constant
// following error that tests may set: the position it reports is the commanded position
// minus that error. Velocity and acceleration registers are 16.16 fixed point, counts per
// servo tick and counts per servo tick squared.
//   - Position mode: a trapezoid toward the target: accelerate up to the velocity, brake
//     when the distance left is within the braking distance, never overshoot.
//   - Velocity mode: ramp at the acceleration to the velocity, forwards or in reverse.
//   - PWM (open loop, servo bit clear): the motor turns at a speed proportional to the
//     PWM value, kPwmFullSpeed at 255.
//   - Path mode (versions 70 to 79): the drive takes one buffered point per path tick and
//     moves to it in a straight line over that tick. A point lasts 64, 32 or 16 base ticks
//     (30.5, 61 or 122 Hz) by the flag bit of its word and the fast-path bit of the last I/O
//     control byte. Path mode ends when a tick finds the buffer empty (an underrun).
//
// Command bytes, as this drive reads them:
//   trajectory mode (code 4): 0x01 position, 0x02 velocity, 0x04 acceleration, 0x08 PWM
//     follow in that order; 0x10 servo on (clear: open-loop PWM), 0x20 velocity mode,
//     0x40 reverse, 0x80 start now (otherwise code 5 starts the loaded trajectory).
//   stop byte (code 7): 0x01 amplifier on, 0x02 motor off, 0x04 stop at once, 0x08 brake
//     at the acceleration, 0x20 path-point count in status item 0x80 (versions 70 to 79).
//     Every stop ends path mode and forgets the points waiting.
//   homing control (code 9): 0x01, 0x02, 0x08 arm the capture (limit 1, limit 2, index);
//     the drive's home marks (one every kHomeMarkSpacing counts) drive the index input, and
//     the limit inputs too on a drive without limit switches; a limit input with its switch
//     captures where the switch turns active. On capture: 0x04 motor off, 0x10 stop at
//     once, 0x20 brake.
//   status byte: 0x20 while the limit 1 switch is active, 0x40 while limit 2 is.
//   I/O control (code 8): bits 0x10 to 0x80 announce output ports 1 to 4, as far as the
//     packet carries them; bit 0x40 is also the fast-path bit.
//   EEPROM control (code 13, versions 60 to 69): the single byte 0x00 reads the 29-byte
//     block; otherwise 0x01 saves gains, velocity and acceleration, 0x02 loads the gains,
//     0x08 velocity and acceleration, 0x20 the output ports from the block, 0x10 stores the
//     four bytes that follow as power-up output ports, 0x40 stores bit 0x80 as the flag
//     that loads the block at power-up.
#include "sim_servo.h"

#include <algorithm>
#include <cmath>

#include "sim_motion.h"
#include "vexolib.h"

namespace vexosim {
namespace {

// Trajectory mode byte.
constexpr uint8_t kLoadPos = 0x01, kLoadVel = 0x02, kLoadAcc = 0x04, kLoadPwm = 0x08;
constexpr uint8_t kServoMode = 0x10, kVelocityMode = 0x20, kReverse = 0x40, kStartNow = 0x80;
// Stop byte.
constexpr uint8_t kStopAmpOn = 0x01, kStopMotorOff = 0x02, kStopBrake = 0x08,
                  kStopPathCount = 0x20;
// Homing control byte.
constexpr uint8_t kHomeLimit1 = 0x01, kHomeLimit2 = 0x02, kHomeIndex = 0x08;
constexpr uint8_t kHomeArm = kHomeLimit1 | kHomeLimit2 | kHomeIndex, kHomeMotorOff = 0x04, kHomeStop = 0x10,
                  kHomeBrake = 0x20;
// Status byte: the limit switches.
constexpr uint8_t kStatusLimit[2] = {0x20, 0x40};
// I/O control byte.
constexpr uint8_t kFastPath = 0x40;
// Auxiliary status byte.
constexpr uint8_t kAuxHomeCaptured = 0x01, kAuxServoOn = 0x04, kAuxPathMode = 0x40;
// EEPROM control byte.
constexpr uint8_t kEeSave = 0x01, kEeLoadGains = 0x02, kEeLoadTraj = 0x08,
                  kEePowerUpOutputs = 0x10, kEeLoadOutputs = 0x20, kEeSetInit = 0x40,
                  kEeInitOn = 0x80;
// EEPROM block layout.
constexpr size_t kEeVel = 14, kEeAcc = 18, kEeInit = 23, kEeOutports = 24;

// Room for the points a host keeps ahead: it tops the buffer up in batches of up to seven.
constexpr size_t kPathBufferSize = 96;
constexpr size_t kExecutedKept = 1000000;
constexpr double kPwmFullSpeed = 8.0;
constexpr size_t kServoRateByte = 12;

bool PathVersion(uint8_t v) { return v >= 70 && v <= 79; }
bool EepromVersion(uint8_t v) { return v >= 60 && v <= 69; }

double FixedToDouble(int32_t v) { return std::fabs(static_cast<double>(v)) / 65536.0; }

}  // namespace

ServoModel::ServoModel(uint8_t type, uint8_t version) : TypeModel(type, version) {
    // Factory settings of the stored block.
    std::vector<uint8_t> block;
    Put16(block, 100);   // proportional gain
    Put16(block, 1000);  // derivative gain
    Put16(block, 0);     // integral gain
    Put16(block, 0);     // integration limit
    block.push_back(255);  // output limit
    block.push_back(0);    // current limit
    Put16(block, 4000);    // position error limit
    block.push_back(1);    // servo rate
    block.push_back(0);    // deadband
    Put32(block, 0x00010000);  // velocity: 1 count per tick
    Put32(block, 0x00000400);  // acceleration
    std::copy(block.begin(), block.end(), eeprom_.begin());
}

void ServoModel::PowerOn() {
    gains_.fill(0);
    gains_[kServoRateByte] = 1;
    cmdPos_ = cmdVel_ = cmdAcc_ = 0;
    cmdPwm_ = 0;
    moveCtrl_ = stopCtrl_ = homeCtrl_ = 0;
    ioCtrl_ = 0x0C;
    outports_.fill(0);
    drive_ = Drive::Idle;
    origin_ += Actual();  // the axis stays where it is; its switches too
    position_ = target_ = pError_;  // the encoder counts from 0 again
    velocity_ = maxVel_ = maxAcc_ = 0;
    reverse_ = servoOn_ = false;
    servoDivider_ = 0;
    homing_ = homeCaptured_ = false;
    home_ = 0;
    pathFlag_ = pathRunning_ = anchored_ = false;
    buffer_.clear();
    ticksLeft_ = ticksTotal_ = 0;
    lastPoint_ = 0;
    if (eeprom_[kEeInit]) {
        std::copy_n(eeprom_.begin(), gains_.size(), gains_.begin());
        cmdVel_ = static_cast<int32_t>(Get32(&eeprom_[kEeVel]));
        cmdAcc_ = static_cast<int32_t>(Get32(&eeprom_[kEeAcc]));
        std::copy_n(eeprom_.begin() + kEeOutports, 4, outports_.begin());
    }
}

bool ServoModel::ExtendedItems() const { return version_ > 4 || type_ == ModTypeServo90; }

int64_t ServoModel::Actual() const {
    return static_cast<int64_t>(std::llround(position_)) - pError_;
}

int16_t ServoModel::VelocityItem() const { return static_cast<int16_t>(velocity_); }

uint8_t ServoModel::AuxByte() const {
    uint8_t aux = 0;
    if (homeCaptured_) aux |= kAuxHomeCaptured;
    if (servoOn_) aux |= kAuxServoOn;
    if (pathRunning_) aux |= kAuxPathMode;
    return aux;
}

bool ServoModel::Moving() const { return drive_ != Drive::Idle && drive_ != Drive::Off; }

bool ServoModel::Active() const { return Moving(); }

uint8_t ServoModel::StatusByte() const {
    uint8_t s = kStatusPowerOn;
    if (!Moving()) s |= kStatusMoveDone;
    if (homing_) s |= kStatusHoming;
    for (size_t i = 0; i < switches_.size(); ++i)
        if (SwitchActive(i, Actual())) s |= kStatusLimit[i];
    return s;
}

void ServoModel::ClearBits() { homeCaptured_ = false; }

void ServoModel::AppendItems(uint8_t items, std::vector<uint8_t>& out) const {
    if (items & 0x01) Put32(out, static_cast<uint32_t>(Actual()));
    if (items & 0x02) {
        // Type 90 version 2 reports its 10-bit converter whole; the others one byte of it.
        if (type_ == ModTypeServo90 && version_ == 2) Put16(out, ad_);
        else out.push_back(static_cast<uint8_t>(ad_));
    }
    if (items & 0x04) Put16(out, static_cast<uint16_t>(VelocityItem()));
    if (items & 0x08) out.push_back(AuxByte());
    if (items & 0x10) Put32(out, static_cast<uint32_t>(home_));
    if (items & 0x20) AppendIdentification(out);
    if ((items & 0x40) && ExtendedItems()) Put16(out, static_cast<uint16_t>(pError_));
    if (items & 0x80) {
        if (ExtendedItems() && pathFlag_)
            out.push_back(static_cast<uint8_t>(std::min<size_t>(buffer_.size(), 255)));
        if (EepromVersion(version_)) out.insert(out.end(), inports_.begin(), inports_.end());
    }
}

Answer ServoModel::Command(uint8_t code, const std::vector<uint8_t>& d) {
    Answer answer;
    switch (code) {
        case 0: {  // reset position: to 0, or (data 0x01) relative to home
            double by = (!d.empty() && d[0] == 0x01) ? static_cast<double>(home_)
                                                     : static_cast<double>(Actual());
            ShiftPositions(by);
            break;
        }
        case 4: LoadTrajectory(d); break;
        case 5: StartTrajectory(); break;
        case 6:
            if (d.size() == gains_.size()) std::copy(d.begin(), d.end(), gains_.begin());
            break;
        case 7: Stop(d.empty() ? 0 : d[0]); break;
        case 8:
            if (!d.empty()) {
                ioCtrl_ = d[0];
                size_t next = 1;
                for (int port = 0; port < 4; ++port)
                    if ((d[0] & (0x10 << port)) && next < d.size()) outports_[port] = d[next++];
            }
            break;
        case 9:
            if (!d.empty()) {
                homeCtrl_ = d[0];
                homing_ = (homeCtrl_ & kHomeArm) != 0;
            }
            break;
        case 13:
            if (PathVersion(version_)) {
                PathCommand(d);
            } else if (EepromVersion(version_)) {
                if (d.size() == 1 && d[0] == 0x00)
                    answer.prefix.assign(eeprom_.begin(), eeprom_.end());
                else
                    EepromControl(d);
            }
            break;
        default: break;
    }
    return answer;
}

void ServoModel::LoadTrajectory(const std::vector<uint8_t>& d) {
    if (d.empty()) return;
    uint8_t mode = d[0];
    size_t pwmWidth = (type_ == ModTypeServo90 && version_ >= 2) ? 2 : 1;
    size_t need = 1 + ((mode & kLoadPos) ? 4 : 0) + ((mode & kLoadVel) ? 4 : 0) +
                  ((mode & kLoadAcc) ? 4 : 0) + ((mode & kLoadPwm) ? pwmWidth : 0);
    if (d.size() != need) return;  // a malformed load is ignored, as a whole
    size_t i = 1;
    auto take32 = [&] {
        int32_t v = static_cast<int32_t>(Get32(&d[i]));
        i += 4;
        return v;
    };
    if (mode & kLoadPos) cmdPos_ = take32();
    if (mode & kLoadVel) cmdVel_ = take32();
    if (mode & kLoadAcc) cmdAcc_ = take32();
    if (mode & kLoadPwm) cmdPwm_ = pwmWidth == 2 ? Get16(&d[i]) : d[i];
    moveCtrl_ = mode;
    if (mode & kStartNow) StartTrajectory();
}

void ServoModel::StartTrajectory() {
    if (pathRunning_) EndPathMode();
    maxVel_ = FixedToDouble(cmdVel_);
    maxAcc_ = FixedToDouble(cmdAcc_);
    reverse_ = (moveCtrl_ & kReverse) != 0;
    if (!(moveCtrl_ & kServoMode)) {
        servoOn_ = false;
        drive_ = cmdPwm_ ? Drive::Pwm : Drive::Idle;
        velocity_ = 0;
    } else if (moveCtrl_ & kVelocityMode) {
        servoOn_ = true;
        drive_ = Drive::Velocity;
    } else {
        servoOn_ = true;
        target_ = cmdPos_;
        drive_ = Drive::Position;
    }
}

void ServoModel::Halt() {
    drive_ = Drive::Idle;
    velocity_ = 0;
    target_ = position_;
}

void ServoModel::EndPathMode() {
    pathRunning_ = false;
    anchored_ = false;
    buffer_.clear();
    ticksLeft_ = 0;
    if (drive_ == Drive::Path) Halt();
}

void ServoModel::Stop(uint8_t stop) {
    stopCtrl_ = stop;
    if ((stop & kStopPathCount) && PathVersion(version_)) pathFlag_ = true;
    EndPathMode();
    if (stop & kStopMotorOff) {
        Halt();
        drive_ = Drive::Off;
        servoOn_ = false;
    } else if ((stop & kStopBrake) && maxAcc_ > 0 && velocity_ != 0) {
        drive_ = Drive::Braking;
    } else {
        Halt();
    }
    if (stop & kStopAmpOn) servoOn_ = true;
}

void ServoModel::ShiftPositions(double by) {
    position_ -= by;
    target_ -= by;
    segFrom_ -= by;
    segTo_ -= by;
    int64_t whole = static_cast<int64_t>(std::llround(by));
    origin_ += whole;
    lastPoint_ -= whole;
    for (PathPoint& p : buffer_) p.pos -= whole;
    home_ -= whole;
}

void ServoModel::PathCommand(const std::vector<uint8_t>& d) {
    if (d.empty()) {  // start path mode, when there is something to run
        if (!pathRunning_ && !buffer_.empty()) {
            pathRunning_ = true;
            drive_ = Drive::Path;
            servoOn_ = true;
            ticksLeft_ = 0;
            ++pathStarts_;
        }
        return;
    }
    if (d.size() < 2) return;  // no whole point word
    if (!anchored_) {  // the first point after a stop continues from where the drive stands
        lastPoint_ = std::llround(position_);
        anchored_ = true;
    }
    bool fast = (ioCtrl_ & kFastPath) != 0;
    for (size_t i = 0; i + 1 < d.size(); i += 2) {
        uint16_t word = Get16(&d[i]);
        bool negative = word & 0x0001;
        bool flag = (word & 0x0002) == 0;  // bit 1 set means flag 0
        int shift = 2 + (fast ? 1 : 0) + (flag ? 1 : 0);
        int64_t step = word >> shift;
        lastPoint_ += negative ? -step : step;
        int ticks = !flag ? 64 : (fast ? 16 : 32);
        if (buffer_.size() < kPathBufferSize) buffer_.push_back({lastPoint_, ticks});
        else ++overflows_;
    }
}

void ServoModel::EepromControl(const std::vector<uint8_t>& d) {
    if (d.empty()) return;
    uint8_t f = d[0];
    if (f & kEeSave) {
        std::copy(gains_.begin(), gains_.end(), eeprom_.begin());
        for (int i = 0; i < 4; ++i) {
            eeprom_[kEeVel + i] = static_cast<uint8_t>(static_cast<uint32_t>(cmdVel_) >> (8 * i));
            eeprom_[kEeAcc + i] = static_cast<uint8_t>(static_cast<uint32_t>(cmdAcc_) >> (8 * i));
        }
    }
    if (f & kEeLoadGains) std::copy_n(eeprom_.begin(), gains_.size(), gains_.begin());
    if (f & kEeLoadTraj) {
        cmdVel_ = static_cast<int32_t>(Get32(&eeprom_[kEeVel]));
        cmdAcc_ = static_cast<int32_t>(Get32(&eeprom_[kEeAcc]));
    }
    if ((f & kEePowerUpOutputs) && d.size() >= 5)
        std::copy(d.begin() + 1, d.begin() + 5, eeprom_.begin() + kEeOutports);
    if (f & kEeLoadOutputs) std::copy_n(eeprom_.begin() + kEeOutports, 4, outports_.begin());
    if (f & kEeSetInit) eeprom_[kEeInit] = (f & kEeInitOn) ? 1 : 0;
}

void ServoModel::Step() {
    const int64_t before = Actual();
    if (drive_ == Drive::Path) {
        PathTick();
    } else {
        int rate = gains_[kServoRateByte] ? gains_[kServoRateByte] : 1;
        if (++servoDivider_ >= rate) {
            servoDivider_ = 0;
            ServoTick();
        }
    }
    CheckHome(before);
}

void ServoModel::PathTick() {
    if (ticksLeft_ == 0) {
        if (buffer_.empty()) {
            ++underruns_;
            EndPathMode();
            return;
        }
        PathPoint p = buffer_.front();
        buffer_.pop_front();
        segFrom_ = position_;
        segTo_ = static_cast<double>(p.pos);
        ticksTotal_ = ticksLeft_ = p.ticks;
        // Taken at the start of this base tick, the one that AdvanceTo is stepping.
        executed_.push_back({static_cast<double>(tick_ - 1) / kBaseTicksPerSecond,
                             static_cast<int32_t>(p.pos)});
        if (executed_.size() > kExecutedKept) executed_.pop_front();
    }
    --ticksLeft_;
    position_ = segTo_ - (segTo_ - segFrom_) * ticksLeft_ / ticksTotal_;
    int rate = gains_[kServoRateByte] ? gains_[kServoRateByte] : 1;
    velocity_ = (segTo_ - segFrom_) / ticksTotal_ * rate;
}

std::vector<int32_t> ServoModel::ExecutedPositions() const {
    std::vector<int32_t> positions;
    positions.reserve(executed_.size());
    for (const ExecutedPoint& p : executed_) positions.push_back(p.pos);
    return positions;
}

void ServoModel::ServoTick() {
    switch (drive_) {
        case Drive::Position:
            if (TrapezoidTick(position_, velocity_, target_, maxVel_, maxAcc_)) Halt();
            break;
        case Drive::Velocity: {
            double goal = reverse_ ? -maxVel_ : maxVel_;
            RampTick(velocity_, goal, maxAcc_);
            position_ += velocity_;
            if (goal == 0 && velocity_ == 0) Halt();
            break;
        }
        case Drive::Braking:
            RampTick(velocity_, 0, maxAcc_);
            position_ += velocity_;
            if (velocity_ == 0) Halt();
            break;
        case Drive::Pwm:
            velocity_ = kPwmFullSpeed * std::min<uint16_t>(cmdPwm_, 255) / 255.0;
            if (reverse_) velocity_ = -velocity_;
            position_ += velocity_;
            break;
        default: break;
    }
}

bool ServoModel::SwitchActive(size_t input, int64_t actual) const {
    const Switch& sw = switches_[input];
    if (!sw.present) return false;
    const int64_t at = actual + origin_;
    return sw.below ? at <= sw.counts : at >= sw.counts;
}

void ServoModel::CheckHome(int64_t before) {
    if (!homing_) return;
    const int64_t after = Actual();
    bool captured = false;
    bool marks = (homeCtrl_ & kHomeIndex) != 0;
    const uint8_t limitBits[2] = {kHomeLimit1, kHomeLimit2};
    for (size_t i = 0; i < switches_.size(); ++i) {
        if (!(homeCtrl_ & limitBits[i])) continue;
        if (!switches_[i].present) {
            marks = true;
        } else if (!captured && !SwitchActive(i, before) && SwitchActive(i, after)) {
            // The drive latches its count at the switch's edge, not at the next servo tick.
            home_ = switches_[i].counts - origin_;
            captured = true;
        }
    }
    if (!captured && marks) {
        double b = std::floor(static_cast<double>(before) / kHomeMarkSpacing),
               a = std::floor(static_cast<double>(after) / kHomeMarkSpacing);
        if (a != b) {
            home_ = static_cast<int64_t>(std::max(a, b)) * kHomeMarkSpacing;
            captured = true;
        }
    }
    if (!captured) return;
    homing_ = false;
    homeCaptured_ = true;
    if (homeCtrl_ & kHomeMotorOff) {
        Halt();
        drive_ = Drive::Off;
        servoOn_ = false;
    } else if (homeCtrl_ & kHomeStop) {
        if (pathRunning_) EndPathMode();
        Halt();
    } else if ((homeCtrl_ & kHomeBrake) && drive_ != Drive::Path) {
        drive_ = maxAcc_ > 0 ? Drive::Braking : Drive::Idle;
        if (drive_ == Drive::Idle) Halt();
    }
}

void ServoModel::SetPosition(int32_t pos) {
    EndPathMode();
    Halt();
    position_ = target_ = static_cast<double>(pos) + pError_;
}

void ServoModel::SetPositionError(int16_t error) {
    int64_t actual = Actual();
    pError_ = error;
    position_ = static_cast<double>(actual + error);
    if (!Moving()) target_ = position_;
}

void ServoModel::SetInputs(uint16_t ad, std::array<uint8_t, 3> inports) {
    ad_ = ad;
    inports_ = inports;
}

void ServoModel::SetSwitch(int input, bool below, int64_t counts) {
    if (input != 1 && input != 2) return;
    switches_[static_cast<size_t>(input - 1)] = {true, below, counts};
}

void ServoModel::Snapshot(ModuleState& state) const {
    ServoState& s = state.servo;
    s.pos = static_cast<int32_t>(Actual());
    s.ad = ad_;
    s.vel = VelocityItem();
    s.aux = AuxByte();
    s.home = static_cast<int32_t>(home_);
    s.pError = pError_;
    s.inports = inports_;
    s.target = static_cast<int32_t>(std::llround(target_));
    s.moving = Moving();
    s.homing = homing_;
    s.cmdPos = cmdPos_;
    s.cmdVel = cmdVel_;
    s.cmdAcc = cmdAcc_;
    s.cmdPwm = cmdPwm_;
    s.moveCtrl = moveCtrl_;
    s.stopCtrl = stopCtrl_;
    s.homeCtrl = homeCtrl_;
    s.ioCtrl = ioCtrl_;
    s.outports = outports_;
    s.gains.gain1 = Get16(&gains_[0]);
    s.gains.gain2 = Get16(&gains_[2]);
    s.gains.gain3 = Get16(&gains_[4]);
    s.gains.gain4 = Get16(&gains_[6]);
    s.gains.gain5 = gains_[8];
    s.gains.gain6 = gains_[9];
    s.gains.gain7 = Get16(&gains_[10]);
    s.gains.servoRate = gains_[12];
    s.gains.gain9 = gains_[13];
    s.pathFlag = pathFlag_;
    s.pathRunning = pathRunning_;
    s.pathPoints = buffer_.size();
    s.lastPathPoint = static_cast<int32_t>(lastPoint_);
    s.pathStarts = pathStarts_;
    s.underruns = underruns_;
    s.overflows = overflows_;
    s.eeprom = eeprom_;
}

}  // namespace vexosim
