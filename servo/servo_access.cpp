// Servo accessors: the values a servo last reported and the host last commanded, read from
// the module's record without touching the line. An address without a servo reads as 0.

#include "network/net_state.h"
#include "servo/servo_caps.h"
#include "servo/servo_data.h"
#include "vexolib.h"

namespace vexo {
namespace {

// One field of the servo record at addr, or 0 when no servo sits there.
template <auto Field>
auto FieldOf(uint8_t addr) {
    // Field is a pointer to a member of ServoData, fixed at compile time, so each accessor below
    // is its own instantiation of this function and no per-call lookup of the field is made.
    return FieldOfRecord(Net(), addr, Field);
}

}  // namespace
}  // namespace vexo

using vexo::FieldOf;
using vexo::ServoData;

extern "C" {

// The && short-circuits, so servo::HasPathMode judges the version only for the two servo module
// types; every other type gives 0 whatever its version. The bool result reaches the caller as 1 or
// 0.
int32_t VexoHasPathMode(uint8_t type, uint8_t version) {
    return (type == ModTypeServo || type == ModTypeServo90) && vexo::servo::HasPathMode(version);
}

// The reported position as of the last status exchange that carried it; nothing here asks the
// servo for a new one.
int32_t ServoGetPos(uint8_t addr) { return FieldOf<&ServoData::pos>(addr); }
// ServoGetAD10 and ServoGetAD both read the same ad field, so the two calls always agree.
uint16_t ServoGetAD10(uint8_t addr) { return FieldOf<&ServoData::ad>(addr); }
uint16_t ServoGetAD(uint8_t addr) { return FieldOf<&ServoData::ad>(addr); }
// Velocity is held as a signed 16-bit value, so it keeps its sign for the caller.
int16_t ServoGetVel(uint8_t addr) { return FieldOf<&ServoData::vel>(addr); }
uint8_t ServoGetAux(uint8_t addr) { return FieldOf<&ServoData::aux>(addr); }
int32_t ServoGetHome(uint8_t addr) { return FieldOf<&ServoData::home>(addr); }
int16_t ServoGetPError(uint8_t addr) { return FieldOf<&ServoData::pError>(addr); }
uint8_t ServoGetInport1(uint8_t addr) { return FieldOf<&ServoData::inport1>(addr); }
uint8_t ServoGetInport2(uint8_t addr) { return FieldOf<&ServoData::inport2>(addr); }
uint8_t ServoGetInport3(uint8_t addr) { return FieldOf<&ServoData::inport3>(addr); }
// The point count kept in the record, as a byte; it changes only when a status exchange stores a
// new one.
uint8_t ServoGetNPoints(uint8_t addr) { return FieldOf<&ServoData::nPoints>(addr); }
int32_t ServoGetPathPos(uint8_t addr) { return FieldOf<&ServoData::pathPos>(addr); }

uint8_t ServoGetOutport1(uint8_t addr) { return FieldOf<&ServoData::outport1>(addr); }
uint8_t ServoGetOutport2(uint8_t addr) { return FieldOf<&ServoData::outport2>(addr); }
uint8_t ServoGetOutport3(uint8_t addr) { return FieldOf<&ServoData::outport3>(addr); }
uint8_t ServoGetOutport4(uint8_t addr) { return FieldOf<&ServoData::outport4>(addr); }
// Commanded values are what the host last sent, read back from the record rather than from the
// servo.
int32_t ServoGetCmdPos(uint8_t addr) { return FieldOf<&ServoData::cmdPos>(addr); }
int32_t ServoGetCmdVel(uint8_t addr) { return FieldOf<&ServoData::cmdVel>(addr); }
int32_t ServoGetCmdAcc(uint8_t addr) { return FieldOf<&ServoData::cmdAcc>(addr); }
uint8_t ServoGetCmdPwm(uint8_t addr) { return FieldOf<&ServoData::cmdPwm>(addr); }
// As with the AD pair above, both names read the single cmdAdc field.
uint16_t ServoGetCmdAdc10(uint8_t addr) { return FieldOf<&ServoData::cmdAdc>(addr); }
uint16_t ServoGetCmdAdc(uint8_t addr) { return FieldOf<&ServoData::cmdAdc>(addr); }
uint8_t ServoGetIoCtrl(uint8_t addr) { return FieldOf<&ServoData::ioCtrl>(addr); }
uint8_t ServoGetHomeCtrl(uint8_t addr) { return FieldOf<&ServoData::homeCtrl>(addr); }
uint8_t ServoGetStopCtrl(uint8_t addr) { return FieldOf<&ServoData::stopCtrl>(addr); }
uint8_t ServoGetMoveCtrl(uint8_t addr) { return FieldOf<&ServoData::moveCtrl>(addr); }
uint8_t ServoGetServoInit(uint8_t addr) { return FieldOf<&ServoData::servoInit>(addr); }
uint8_t ServoGetSDMode(uint8_t addr) { return FieldOf<&ServoData::sdMode>(addr); }

// Each out-pointer may be null and is then skipped, so a caller can ask for only the gains it
// needs.
void ServoGetGain(uint8_t addr, int16_t* gain1, int16_t* gain2, int16_t* gain3,
                  int16_t* gain4, uint8_t* gain5, uint8_t* gain6, int16_t* gain7,
                  uint8_t* servoRate, uint8_t* gain9) {
    const ServoData* servo = vexo::RecordOf<ServoData>(vexo::Net(), addr);
    // With no servo record at addr nothing is written at all, not even zeros, so callers'
    // variables keep whatever they held before the call.
    if (servo == nullptr) return;
    if (gain1 != nullptr) *gain1 = servo->gain1;
    if (gain2 != nullptr) *gain2 = servo->gain2;
    if (gain3 != nullptr) *gain3 = servo->gain3;
    if (gain4 != nullptr) *gain4 = servo->gain4;
    if (gain5 != nullptr) *gain5 = servo->gain5;
    if (gain6 != nullptr) *gain6 = servo->gain6;
    if (gain7 != nullptr) *gain7 = servo->gain7;
    if (servoRate != nullptr) *servoRate = servo->servoRate;
    if (gain9 != nullptr) *gain9 = servo->gain9;
}

}  // extern "C"
