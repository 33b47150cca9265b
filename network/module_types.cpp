// The module type table: each supported type code, its data record and its status decoder.
#include "network/module_types.h"

#include "vexolib.h"

namespace vexo {
namespace {

template <class Record>
void Create(ModuleData& data) {
    data.emplace<Record>();
}

constexpr ModuleType kModuleTypes[] = {
    {ModTypeServo, Create<ServoData>, ServoGetStat},
    {ModTypeServo90, Create<ServoData>, ServoGetStat},
    {ModTypeIo, Create<IoData>, IoGetStat},
    {ModTypeStep, Create<StepData>, StepGetStat},
};

}  // namespace

const ModuleType* FindModuleType(uint8_t code) {
    for (const ModuleType& type : kModuleTypes)
        if (type.code == code) return &type;
    return nullptr;
}

}  // namespace vexo
