// The records of one module type that a command reaches: the module at an individual
// address, or every member of a group (kEveryModule: every module of that type on the
// line). One of them is the reference whose settings shape what is sent: the group's
// leader when it is of that type, else the lowest-addressed member reached.
#pragma once

#include <cstdint>

#include "network/exchange.h"
#include "network/net_state.h"

namespace vexo {

template <class Record>
struct Recipients {
    Record* members[kMaxModules] = {};
    ModuleRecord* entries[kMaxModules] = {};  // the table entry of each member
    int count = 0;
    Record* reference = nullptr;
    ModuleRecord* referenceEntry = nullptr;

    Record** begin() { return members; }
    Record** end() { return members + count; }
};

// Fills `to` for a command to addr; false when addr reaches no record of that type.
template <class Record>
bool FindRecipients(NetState& net, uint8_t addr, Recipients<Record>& to) {
    const auto add = [&to](ModuleRecord& entry, Record* record) {
        to.entries[to.count] = &entry;
        to.members[to.count++] = record;
    };
    if (!IsGroup(addr)) {
        ModuleRecord* entry = TableEntry(net, addr);
        Record* record = entry != nullptr ? RecordOf<Record>(*entry) : nullptr;
        if (record == nullptr) return false;
        add(*entry, record);
    } else {
        for (int a = 1; a <= kMaxModules; ++a) {
            ModuleRecord& entry = net.modules[a];
            if (addr != kEveryModule && entry.groupAddr != addr) continue;
            if (Record* record = RecordOf<Record>(entry)) add(entry, record);
        }
        if (to.count == 0) return false;
    }
    // The leader is the member whose reply the exchange reads.
    const uint8_t leader = ReplyAddress(net, addr);
    ModuleRecord* leaderEntry = leader != 0 ? &net.modules[leader] : nullptr;
    const bool leaderOfType = leaderEntry != nullptr && RecordOf<Record>(*leaderEntry) != nullptr;
    to.referenceEntry = leaderOfType ? leaderEntry : to.entries[0];
    to.reference = RecordOf<Record>(*to.referenceEntry);
    return true;
}

}  // namespace vexo
