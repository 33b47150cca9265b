// Stepper drive commands. Each stores what it sends in the drive's StepData, then hands its
// data bytes to the command exchange, which also reads the drive's status reply.
//
// Addresses. An individual address must hold a stepper record, else the command returns 0
// and sends nothing. A group address reaches every stepper whose group it is (0xFF: every
// stepper on the line); each of their records is updated, and the group's leader decides
// the step-rate range when it is a stepper, else the lowest-addressed stepper reached. A
// group that reaches no stepper gets nothing sent. StepResetPos touches no record and
// takes any address.
#include "network/bytes.h"
#include "network/exchange.h"
#include "network/net_state.h"
#include "network/recipients.h"
#include "stepper/step_data.h"
#include "stepper/step_rate.h"
#include "vexolib.h"

namespace vexo {
namespace {

constexpr uint8_t kCmdResetPos = 0;
constexpr uint8_t kCmdLoadTraj = 4;
constexpr uint8_t kCmdSetParam = 6;
constexpr uint8_t kCmdStopMotor = 7;
constexpr uint8_t kCmdSetOutputs = 8;
constexpr uint8_t kCmdSetHoming = 9;

// Load-trajectory mode bits that add fields to the data.
constexpr uint8_t kModePos = 0x01;
constexpr uint8_t kModeSpeed = 0x02;
constexpr uint8_t kModeAcc = 0x04;
constexpr uint8_t kModeStepTime = 0x08;

using StepRecipients = Recipients<StepData>;

int LoadTraj(NetState& net, uint8_t addr, StepRecipients& to, uint8_t mode, int32_t pos, uint8_t speed,
             uint8_t acc, uint16_t stepTime) {
    if (speed == 0) speed = 1;
    if (acc == 0) acc = 1;
    const uint8_t rateByte = StepRateByte(StepRangeOf(to.reference->ctrlMode), stepTime);

    uint8_t data[10];
    int n = 0;
    data[n++] = mode;
    if (mode & kModePos) {
        PutLE32(data + n, static_cast<uint32_t>(pos));
        n += 4;
    }
    if (mode & kModeSpeed) data[n++] = speed;
    if (mode & kModeAcc) data[n++] = acc;
    if (mode & kModeStepTime) {
        PutLE16(data + n, stepTime);
        n += 2;
        data[n++] = rateByte;
    }
    for (StepData* d : to) {
        if (mode & kModePos) d->cmdPos = pos;
        if (mode & kModeSpeed) d->cmdSpeed = speed;
        if (mode & kModeAcc) d->cmdAcc = acc;
        if (mode & kModeStepTime) d->cmdStepTime = stepTime;
        d->moveMode = mode;
    }
    return SendCmd(net, addr, kCmdLoadTraj, data, static_cast<uint8_t>(n));
}

// Stores one commanded byte in every recipient and sends it alone.
int SendByte(NetState& net, uint8_t addr, uint8_t code, uint8_t StepData::*field,
             uint8_t value) {
    StepRecipients to;
    if (!FindRecipients(net, addr, to)) return 0;
    for (StepData* d : to) d->*field = value;
    return SendCmd(net, addr, code, &value, 1);
}

}  // namespace
}  // namespace vexo

using vexo::StepRecipients;
using vexo::StepData;

int StepSetParam(uint8_t addr, uint8_t ctrlMode, uint8_t minSpeed, uint8_t runCurrent,
                 uint8_t holdCurrent, uint8_t thermLimit, uint8_t emAcc) {
    vexo::NetState& net = vexo::Net();
    StepRecipients to;
    if (!vexo::FindRecipients(net, addr, to)) return 0;
    for (StepData* d : to) {
        d->ctrlMode = ctrlMode;
        d->minSpeed = minSpeed;
        d->runCurrent = runCurrent;
        d->holdCurrent = holdCurrent;
        d->thermLimit = thermLimit;
        d->emAcc = emAcc;
    }
    const uint8_t data[6] = {ctrlMode, minSpeed, runCurrent, holdCurrent, thermLimit, emAcc};
    return vexo::SendCmd(net, addr, vexo::kCmdSetParam, data, 6);
}

int StepLoadTraj(uint8_t addr, uint8_t mode, int32_t pos, uint8_t speed, uint8_t acc,
                 uint16_t stepTime) {
    vexo::NetState& net = vexo::Net();
    StepRecipients to;
    if (!vexo::FindRecipients(net, addr, to)) return 0;
    return vexo::LoadTraj(net, addr, to, mode, pos, speed, acc, stepTime);
}

int StepLoadUnprofiledTraj(uint8_t addr, uint8_t mode, int32_t pos, double period) {
    vexo::NetState& net = vexo::Net();
    StepRecipients to;
    if (!vexo::FindRecipients(net, addr, to)) return 0;
    const int range = vexo::StepRangeOf(to.reference->ctrlMode);
    // Both bounds are inclusive; NaN fails both comparisons and is refused with the rest.
    if (!(period >= MaxStepPeriod(range) && period <= MinStepPeriod(range))) return 0;
    const auto stepTime = static_cast<uint16_t>(
        StepsPerSec2StepTime(mSecPerStep2StepsPerSec(period), range));
    for (StepData* d : to) d->stepPeriod = period;
    // An unprofiled move sends neither speed nor acceleration.
    return vexo::LoadTraj(net, addr, to, static_cast<uint8_t>(mode & 0xF9), pos, 0, 0, stepTime);
}

int StepResetPos(uint8_t addr) {
    return vexo::SendCmd(vexo::Net(), addr, vexo::kCmdResetPos, nullptr, 0);
}

int StepStopMotor(uint8_t addr, uint8_t stopCtrl) {
    return vexo::SendByte(vexo::Net(), addr, vexo::kCmdStopMotor, &StepData::stopCtrl, stopCtrl);
}

int StepSetOutputs(uint8_t addr, uint8_t outputs) {
    return vexo::SendByte(vexo::Net(), addr, vexo::kCmdSetOutputs, &StepData::outputs, outputs);
}

int StepSetHoming(uint8_t addr, uint8_t homeCtrl) {
    return vexo::SendByte(vexo::Net(), addr, vexo::kCmdSetHoming, &StepData::homeCtrl, homeCtrl);
}
