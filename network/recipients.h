// The records of one module type that a command reaches: the module at an individual
// address, or every member of a group (0xFF: every module of that type on the line). One
// of them is the reference whose settings shape what is sent: the group's leader when it is
// of that type, else the lowest-addressed member reached.
#pragma once

#include <cstdint>
#include <variant>

#include "network/net_state.h"

namespace vexo {

template <class Record>
struct Recipients {
    Record* members[kMaxModules] = {};
    int count = 0;
    Record* reference = nullptr;
    ModuleRecord* referenceEntry = nullptr;

    Record** begin() { return members; }
    Record** end() { return members + count; }
};

// Fills `to` for a command to addr; false when addr reaches no record of that type.
template <class Record>
bool FindRecipients(uint8_t addr, Recipients<Record>& to) {
    if (!(addr & 0x80)) {
        Record* record = RecordOf<Record>(addr);
        if (record == nullptr) return false;
        to.members[to.count++] = record;
        to.reference = record;
        to.referenceEntry = TableEntry(addr);
        return true;
    }
    ModuleRecord* first = nullptr;
    ModuleRecord* leader = nullptr;
    bool leaderFound = false;
    for (int a = 1; a <= kMaxModules; ++a) {
        ModuleRecord& entry = Net().modules[a];
        if (addr != 0xFF && entry.groupAddr != addr) continue;
        Record* record = std::get_if<Record>(&entry.data);
        // The leader is the member whose reply the exchange reads: the first one flagged.
        if (!leaderFound && entry.groupAddr == addr && entry.groupLeader != 0) {
            leaderFound = true;
            if (record != nullptr) leader = &entry;
        }
        if (record == nullptr) continue;
        if (first == nullptr) first = &entry;
        to.members[to.count++] = record;
    }
    if (to.count == 0) return false;
    to.referenceEntry = leader != nullptr ? leader : first;
    to.reference = std::get_if<Record>(&to.referenceEntry->data);
    return true;
}

}  // namespace vexo
