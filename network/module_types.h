// The module type table: where the network core meets the module types. For each supported
// type code it gives the data record to create at identification and the status decoder.
#pragma once

#include <cstdint>

#include "network/net_state.h"

namespace vexo {

struct ModuleType {
    uint8_t code;
    void (*createRecord)(ModuleData& data);  // a fresh record with the type's defaults
    int (*decodeReply)(uint8_t addr);        // reads and decodes one status reply
};

// The row for a type code, or null when the library does not support it.
const ModuleType* FindModuleType(uint8_t code);

}  // namespace vexo
