// The module type table: each supported type code with its family's record and decoder.
// The families register here, above the network core, which only declares the table.
#include "io/io_data.h"
#include "network/module_types.h"
#include "servo/servo_data.h"
#include "stepper/step_data.h"
#include "vexolib.h"

namespace vexo {
namespace {

constexpr ModuleType kModuleTypes[] = {
    {ModTypeServo, NewRecord<ServoData>, DecodeServoReply},
    {ModTypeServo90, NewRecord<ServoData>, DecodeServoReply},
    {ModTypeIo, NewRecord<IoData>, DecodeIoReply},
    {ModTypeStep, NewRecord<StepData>, DecodeStepReply},
};

}  // namespace

const ModuleType* FindModuleType(uint8_t code) {
    for (const ModuleType& type : kModuleTypes)
        if (type.code == code) return &type;
    return nullptr;
}

}  // namespace vexo
