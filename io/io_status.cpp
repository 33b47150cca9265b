// Decoding of an I/O module's status reply into its IoData record.
#include "io/io_data.h"
#include "network/bytes.h"
#include "network/net_state.h"
#include "network/status_reply.h"
#include "vexolib.h"

namespace vexo {
namespace {

// Bytes of each I/O item, by bit 0x01 to 0x80; every bit has an item.
constexpr uint8_t kIoItemSize[8] = {2, 1, 1, 1, 4, 2, 2, 4};

void StoreItem(IoData& d, uint8_t bit, const uint8_t* bytes) {
    switch (bit) {
        case IoItemInBits: d.inBits = GetLE16(bytes); break;
        case IoItemAD0: d.adc[0] = bytes[0]; break;
        case IoItemAD1: d.adc[1] = bytes[0]; break;
        case IoItemAD2: d.adc[2] = bytes[0]; break;
        case IoItemTimer: d.timerVal = GetLE32(bytes); break;
        case IoItemSynchInBits: d.synchInBits = GetLE16(bytes); break;
        case IoItemSynchTimer: d.synchTimerVal = GetLE32(bytes); break;
        default: break;
    }
}

}  // namespace

bool DecodeIoReply(SioHandle port, ModuleRecord& rec) {
    return DecodeFixedReply<IoData>(port, rec, kIoItemSize, StoreItem);
}

}  // namespace vexo

int IoGetStat(uint8_t addr) {
    // Only an I/O module's own address is read for; nothing is read for any other.
    vexo::NetState& net = vexo::Net();
    vexo::ModuleRecord* rec = vexo::TableEntry(net, addr);
    if (rec == nullptr || rec->modType != ModTypeIo) return 0;
    return vexo::DecodeIoReply(net.comPort, *rec) ? 1 : 0;
}
