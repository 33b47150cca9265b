// The module type table: where the network core meets the module families. For each
// supported type code it gives the data record to create at identification and the decoder
// of the module's status replies. The network declares the table; the families fill it
// (modules/module_table.cpp), so that nothing here depends on them.
#pragma once

#include <cstdint>
#include <memory>

#include "network/net_state.h"

namespace vexo {

struct ModuleType {
    uint8_t code;
    std::unique_ptr<ModuleData> (*createRecord)();  // a fresh record with the type's defaults
    // Reads one status reply of the module at entry rec from port and stores what it
    // carries; false (on a short, corrupt or faulted reply) when it was not accepted.
    bool (*decodeReply)(SioHandle port, ModuleRecord& rec);
};

// The record factory of a family whose record is Record.
template <class Record>
std::unique_ptr<ModuleData> NewRecord() {
    return std::make_unique<Record>();
}

// The row for a type code, or null when the library does not support it.
const ModuleType* FindModuleType(uint8_t code);

}  // namespace vexo
