// The one process-wide network state: the port, the exchange counters and the module
// table with each module's data record.
#pragma once

#include <cstdint>
#include <variant>

#include "io/io_data.h"
#include "servo/servo_data.h"
#include "stepper/step_data.h"
#include "vexolib.h"

namespace vexo {

// The data record a module owns; which alternative is held follows the module's type.
// Held by value, so resetting the entry releases it exactly once.
using ModuleData = std::variant<std::monostate, ServoData, StepData, IoData>;

struct ModuleRecord {
    uint8_t modType = 0;
    uint8_t modVer = 0;
    uint8_t statItems = 0;    // optional items appended to every status reply
    uint8_t stat = 0;         // status byte of the last accepted reply
    uint8_t groupAddr = 0;    // 0xFF when in no group
    uint8_t groupLeader = 0;  // as the host passed it; non-zero for the leader
    ModuleData data;
};

inline constexpr int kMaxModules = 32;
inline constexpr int kTableSize = kMaxModules + 1;  // entry 0: modules without an address

struct NetState {
    SioHandle comPort = SIO_INVALID_HANDLE;
    int32_t sioError = 0;  // consecutive failed exchanges
    int32_t busy = 0;      // 1 while a command exchange runs
    int32_t numModules = 0;
    int32_t baudRate = 0;
    ModuleRecord modules[kTableSize];
};

// The process-wide state.
NetState& Net();

// The table entry for addr, or null when addr has no entry (above 32).
inline ModuleRecord* TableEntry(uint8_t addr) {
    return addr < kTableSize ? &Net().modules[addr] : nullptr;
}

// The data record of type T of the module at addr, or null when there is none.
template <class T>
T* RecordOf(uint8_t addr) {
    ModuleRecord* rec = TableEntry(addr);
    return rec ? std::get_if<T>(&rec->data) : nullptr;
}

// Returns entry addr (1 to 32) to "no module": type 0xFF, no group, no record.
void ResetModuleRecord(uint8_t addr);

// Entry 0 to type 0, entries 1 to 32 to "no module"; releases every record.
void ResetModuleTable();

}  // namespace vexo
