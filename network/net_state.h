// The network state: the port, the exchange counters and the module table with each
// module's data record. The library keeps one process-wide instance, which only the
// exported functions reach (through Net()); every internal function takes the state, the
// table entry or the port it works on.
#pragma once

#include <cstdint>
#include <memory>

#include "network/protocol.h"
#include "vexolib.h"

namespace vexo {

// A module family's data record: what the module last reported and what the host last
// commanded. Each family (servo, stepper, I/O) derives its own; the table entry owns it, so
// resetting the entry releases it exactly once.
struct ModuleData {
    virtual ~ModuleData() = default;
};

struct ModuleRecord {
    uint8_t modType = 0;
    uint8_t modVer = 0;
    uint8_t statItems = 0;    // optional items appended to every status reply
    uint8_t stat = 0;         // status byte of the last accepted reply
    uint8_t groupAddr = 0;    // kNoGroup when in no group
    uint8_t groupLeader = 0;  // as the host passed it; non-zero for the leader
    std::unique_ptr<ModuleData> data;  // null for a type the library does not support
};

inline constexpr int kTableSize = kMaxModules + 1;  // entry 0: modules without an address

struct NetState {
    // The line.
    SioHandle comPort = SIO_INVALID_HANDLE;
    int32_t baudRate = 0;
    // The command exchange.
    int32_t sioError = 0;  // consecutive failed exchanges
    int32_t busy = 0;      // 1 while a command exchange runs
    // The modules found at start-up.
    int32_t numModules = 0;
    ModuleRecord modules[kTableSize];
};

// The process-wide state, for the exported functions.
NetState& Net();

// The table entry for addr, or null when addr has no entry (above 32).
inline ModuleRecord* TableEntry(NetState& net, uint8_t addr) {
    return addr < kTableSize ? &net.modules[addr] : nullptr;
}
inline const ModuleRecord* TableEntry(const NetState& net, uint8_t addr) {
    return addr < kTableSize ? &net.modules[addr] : nullptr;
}

// The data record of type T that entry rec holds, or null when it holds another or none.
template <class T>
T* RecordOf(ModuleRecord& rec) {
    return dynamic_cast<T*>(rec.data.get());
}
template <class T>
const T* RecordOf(const ModuleRecord& rec) {
    return dynamic_cast<const T*>(rec.data.get());
}

// The data record of type T of the module at addr, or null when there is none.
template <class T>
T* RecordOf(NetState& net, uint8_t addr) {
    ModuleRecord* rec = TableEntry(net, addr);
    return rec ? RecordOf<T>(*rec) : nullptr;
}
template <class T>
const T* RecordOf(const NetState& net, uint8_t addr) {
    const ModuleRecord* rec = TableEntry(net, addr);
    return rec ? RecordOf<T>(*rec) : nullptr;
}

// One field of the Record of the module at addr, or the field's zero value when there is
// none: what the accessors of every family return.
template <class Record, class Field>
Field FieldOfRecord(const NetState& net, uint8_t addr, Field Record::*field) {
    const Record* record = RecordOf<Record>(net, addr);
    return record != nullptr ? record->*field : Field{};
}

// Fills an entry as identification leaves it: the type and version, status 0, no items,
// no group, and a fresh record of the type's family (none for an unsupported type).
void InitModuleRecord(ModuleRecord& rec, uint8_t type, uint8_t version);

// Returns an entry to "no module": type 0xFF, no group, no record.
void ResetModuleRecord(ModuleRecord& rec);

// Entry 0 to type 0, entries 1 to 32 to "no module"; releases every record.
void ResetModuleTable(NetState& net);

}  // namespace vexo
