// The host's read-back of a stepper's StepData: what it last reported and what the host last
// commanded. No line traffic; an address without a stepper record reads 0.
#include "network/net_state.h"
#include "stepper/step_data.h"
#include "vexolib.h"

namespace vexo {
namespace {

// Read takes a pointer to a StepData member, so each getter below names only its field, and the
// getter's return type follows that member's type.
template <class Field>
Field Read(uint8_t addr, Field StepData::*field) {
    // FieldOfRecord on the shared network state finds the record for addr and supplies the
    // default, so a value is only as new as the last reply decoded or command stored.
    return FieldOfRecord(Net(), addr, field);
}

}  // namespace
}  // namespace vexo

using vexo::Read;
using vexo::StepData;

// pos, ad, stepTime, inByte, home and ioByte change only when a stepper status reply is decoded
// into the record, by StepGetStat or by a command's exchange.
int32_t StepGetPos(uint8_t addr) { return Read(addr, &StepData::pos); }
uint8_t StepGetAD(uint8_t addr) { return Read(addr, &StepData::ad); }
uint16_t StepGetStepTime(uint8_t addr) { return Read(addr, &StepData::stepTime); }
uint8_t StepGetInbyte(uint8_t addr) { return Read(addr, &StepData::inByte); }
int32_t StepGetHome(uint8_t addr) { return Read(addr, &StepData::home); }
uint8_t StepGetIObyte(uint8_t addr) { return Read(addr, &StepData::ioByte); }
int32_t StepGetCmdPos(uint8_t addr) { return Read(addr, &StepData::cmdPos); }
uint8_t StepGetCmdSpeed(uint8_t addr) { return Read(addr, &StepData::cmdSpeed); }
uint8_t StepGetCmdAcc(uint8_t addr) { return Read(addr, &StepData::cmdAcc); }
uint16_t StepGetCmdST(uint8_t addr) { return Read(addr, &StepData::cmdStepTime); }
// stepPeriod, in microseconds, is stored only by StepLoadUnprofiledTraj after its range check; a
// new StepData starts at kStepPeriodRange0Longest.
double StepGetStepPeriod(uint8_t addr) { return Read(addr, &StepData::stepPeriod); }
uint8_t StepGetMvMode(uint8_t addr) { return Read(addr, &StepData::moveMode); }
uint8_t StepGetMinSpeed(uint8_t addr) { return Read(addr, &StepData::minSpeed); }
uint8_t StepGetStopCtrl(uint8_t addr) { return Read(addr, &StepData::stopCtrl); }
uint8_t StepGetOutputs(uint8_t addr) { return Read(addr, &StepData::outputs); }
uint8_t StepGetHomeCtrl(uint8_t addr) { return Read(addr, &StepData::homeCtrl); }
uint8_t StepGetCtrlMode(uint8_t addr) { return Read(addr, &StepData::ctrlMode); }
uint8_t StepGetRunCurrent(uint8_t addr) { return Read(addr, &StepData::runCurrent); }
uint8_t StepGetHoldCurrent(uint8_t addr) { return Read(addr, &StepData::holdCurrent); }
uint8_t StepGetThermLimit(uint8_t addr) { return Read(addr, &StepData::thermLimit); }
uint8_t StepGetEmAcc(uint8_t addr) { return Read(addr, &StepData::emAcc); }
