// The network state, the module table's resets and the host's accessors to them.
#include "network/net_state.h"

namespace vexo {
namespace {

// Loading the library runs nothing: the state is constant-initialised.
constinit NetState g_net{};

}  // namespace

// Every exported function reaches the same single instance through this reference.
NetState& Net() { return g_net; }

// An address above 32 has no entry and is ignored. Every other entry gets type "none", version,
// status and items 0, and group byte 0xFF, which is the value for a module in no group.
void ResetModuleRecord(uint8_t addr) {
    ModuleRecord* rec = TableEntry(addr);
    if (rec == nullptr) return;
    rec->modType = ModTypeNone;
    rec->modVer = 0;
    rec->stat = 0;
    rec->statItems = 0;
    rec->groupAddr = 0xFF;
    rec->groupLeader = 0;
    rec->data = std::monostate{};
}

// Entry 0 is rebuilt from a default ModuleRecord rather than through ResetModuleRecord, so its
// type stays 0 while entries 1 to 32 get ModTypeNone; only its group byte is set to 0xFF.
void ResetModuleTable() {
    ModuleRecord& first = g_net.modules[0];
    first = ModuleRecord{};
    first.groupAddr = 0xFF;
    for (int a = 1; a <= kMaxModules; ++a) ResetModuleRecord(static_cast<uint8_t>(a));
}

}  // namespace vexo

using vexo::TableEntry;

extern "C" {

// These read the process-wide state as it stands, with no check on the port or counters.
SioHandle GetComPort(void) { return vexo::Net().comPort; }
int32_t GetSioError(void) { return vexo::Net().sioError; }
int32_t IsBusy(void) { return vexo::Net().busy; }

// For an address above 32 each accessor returns 0; for VexoGetGroupAddr that 0 differs from the
// 0xFF of a module in no group.
uint8_t VexoGetStat(uint8_t addr) {
    const auto* rec = TableEntry(addr);
    return rec ? rec->stat : 0;
}

uint8_t VexoGetStatItems(uint8_t addr) {
    const auto* rec = TableEntry(addr);
    return rec ? rec->statItems : 0;
}

uint8_t VexoGetModType(uint8_t addr) {
    const auto* rec = TableEntry(addr);
    return rec ? rec->modType : 0;
}

uint8_t VexoGetModVer(uint8_t addr) {
    const auto* rec = TableEntry(addr);
    return rec ? rec->modVer : 0;
}

uint8_t VexoGetGroupAddr(uint8_t addr) {
    const auto* rec = TableEntry(addr);
    return rec ? rec->groupAddr : 0;
}

int32_t VexoGroupLeader(uint8_t addr) {
    const auto* rec = TableEntry(addr);
    return rec ? rec->groupLeader : 0;
}

}  // extern "C"
