// The network state, the module table's entries and the host's accessors to them.
#include "network/net_state.h"

#include "network/module_types.h"
#include "serial/port.h"

namespace vexo {
namespace {

// Loading the library runs nothing: the state is constant-initialised.
constinit NetState g_net{};

// One field of the process-wide table's entry for addr, or 0 for an address without one.
template <auto Field>
auto EntryField(uint8_t addr) {
    const ModuleRecord* rec = TableEntry(g_net, addr);
    return rec != nullptr ? rec->*Field : decltype(rec->*Field){};
}

}  // namespace

NetState& Net() { return g_net; }

void InitModuleRecord(ModuleRecord& rec, uint8_t type, uint8_t version) {
    rec.modType = type;
    rec.modVer = version;
    rec.stat = 0;
    rec.statItems = 0;
    rec.groupAddr = kNoGroup;
    rec.groupLeader = 0;
    const ModuleType* row = FindModuleType(type);
    rec.data = row != nullptr ? row->createRecord() : nullptr;
}

void ResetModuleRecord(ModuleRecord& rec) { InitModuleRecord(rec, ModTypeNone, 0); }

void ResetModuleTable(NetState& net) {
    // Entry 0 stands for the modules without an address: type 0, never a record.
    ModuleRecord& first = net.modules[0];
    first = ModuleRecord{};
    first.groupAddr = kNoGroup;
    for (int a = 1; a <= kMaxModules; ++a) ResetModuleRecord(net.modules[a]);
}

}  // namespace vexo

using vexo::ModuleRecord;
using vexo::Net;

extern "C" {

SioHandle GetComPort(void) { return Net().comPort; }
int32_t GetSioError(void) { return Net().sioError; }
int32_t IsBusy(void) { return Net().busy; }

uint8_t VexoGetStat(uint8_t addr) { return vexo::EntryField<&ModuleRecord::stat>(addr); }
uint8_t VexoGetStatItems(uint8_t addr) { return vexo::EntryField<&ModuleRecord::statItems>(addr); }
uint8_t VexoGetModType(uint8_t addr) { return vexo::EntryField<&ModuleRecord::modType>(addr); }
uint8_t VexoGetModVer(uint8_t addr) { return vexo::EntryField<&ModuleRecord::modVer>(addr); }
uint8_t VexoGetGroupAddr(uint8_t addr) { return vexo::EntryField<&ModuleRecord::groupAddr>(addr); }
int32_t VexoGroupLeader(uint8_t addr) { return vexo::EntryField<&ModuleRecord::groupLeader>(addr); }

// Closing a port is the serial line's business, but when the host closes the port the
// network holds, the network must forget it: the descriptor number is free for the next
// file the process opens, and no packet may go there.
int SioClose(SioHandle port) {
    vexo::NetState& net = Net();
    if (port != SIO_INVALID_HANDLE && port == net.comPort) net.comPort = SIO_INVALID_HANDLE;
    return vexo::ClosePortHandle(port);
}

}  // extern "C"
