// The simulated I/O module.
//
// Pins 0 to 11 are inputs where their direction bit is set and outputs where it is clear;
// version 1 drives outputs on all twelve, other versions on pins 0 to 6 only. The input
// bits report the level of every pin: an output pin reads back what it drives, an input pin
// what the test put on it. The timer counts base ticks (1953.125 per second) while the
// timer mode is not 0 and holds its count while it is 0. Code 7 stages an output word and
// two PWM values that code 5 applies at once; code 12 latches the input bits and the timer.
#include "sim_io.h"

#include "vexolib.h"

namespace vexosim {
namespace {

constexpr uint16_t kPins = 0x0FFF;

}  // namespace

IoModel::IoModel(uint8_t version) : TypeModel(ModTypeIo, version) {}

void IoModel::PowerOn() {
    bitDir_ = 0x0FFF;
    outBits_ = 0;
    pwm1_ = pwm2_ = timerMode_ = 0;
    pendingOut_ = 0;
    pendingPwm1_ = pendingPwm2_ = 0;
    synchInBits_ = 0;
    synchTimer_ = 0;
    timerHeld_ = 0;
    timerFrom_ = tick_;
}

uint16_t IoModel::InBits() const {
    uint16_t driven = version_ == 1 ? 0x0FFF : 0x007F;
    uint16_t outputs = static_cast<uint16_t>(outBits_ & driven & ~bitDir_);
    return static_cast<uint16_t>(((inputs_ & bitDir_) | outputs) & kPins);
}

uint32_t IoModel::Timer() const {
    if (timerMode_ == 0) return timerHeld_;
    return timerHeld_ + static_cast<uint32_t>(tick_ - timerFrom_);
}

void IoModel::SynchInput() {
    synchInBits_ = InBits();
    synchTimer_ = Timer();
}

Answer IoModel::Command(uint8_t code, const std::vector<uint8_t>& d) {
    switch (code) {
        case 0:
            if (d.size() == 2) bitDir_ = Get16(d.data());
            break;
        case 4:
            if (d.size() == 2) {
                pwm1_ = d[0];
                pwm2_ = d[1];
            }
            break;
        case 5:
            outBits_ = pendingOut_;
            pwm1_ = pendingPwm1_;
            pwm2_ = pendingPwm2_;
            break;
        case 6:
            if (d.size() == 2) outBits_ = Get16(d.data());
            break;
        case 7:
            if (d.size() == 4) {
                pendingOut_ = Get16(d.data());
                pendingPwm1_ = d[2];
                pendingPwm2_ = d[3];
            }
            break;
        case 8:
            if (d.size() == 1) {
                timerHeld_ = Timer();
                timerFrom_ = tick_;
                timerMode_ = d[0];
            }
            break;
        default: break;
    }
    return {};
}

void IoModel::AppendItems(uint8_t items, std::vector<uint8_t>& out) const {
    if (items & 0x01) Put16(out, InBits());
    for (int ch = 0; ch < 3; ++ch)
        if (items & (0x02 << ch)) out.push_back(adc_[ch]);
    if (items & 0x10) Put32(out, Timer());
    if (items & 0x20) AppendIdentification(out);
    if (items & 0x40) Put16(out, synchInBits_);
    if (items & 0x80) Put32(out, synchTimer_);
}

void IoModel::Snapshot(ModuleState& state) const {
    IoState& s = state.io;
    s.inBits = InBits();
    s.inputs = inputs_;
    s.adc = adc_;
    s.timer = Timer();
    s.synchInBits = synchInBits_;
    s.synchTimer = synchTimer_;
    s.bitDir = bitDir_;
    s.outBits = outBits_;
    s.pwm1 = pwm1_;
    s.pwm2 = pwm2_;
    s.timerMode = timerMode_;
    s.pendingOutBits = pendingOut_;
    s.pendingPwm1 = pendingPwm1_;
    s.pendingPwm2 = pendingPwm2_;
}

}  // namespace vexosim
