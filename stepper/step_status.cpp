// Decoding of a stepper drive's status reply into its StepData record.
#include "network/bytes.h"
#include "network/net_state.h"
#include "network/status_reply.h"
#include "stepper/step_data.h"
#include "vexolib.h"

namespace vexo {
namespace {

// Bytes of each stepper item, by bit 0x01 to 0x80. A stepper has no item for bit 0x80, so
// that bit adds nothing to the reply whatever the item set says.
constexpr uint8_t kStepItemSize[8] = {4, 1, 2, 1, 4, 2, 1, 0};

void StoreItem(StepData& d, uint8_t bit, const uint8_t* bytes) {
    switch (bit) {
        case StepItemPos: d.pos = static_cast<int32_t>(GetLE32(bytes)); break;
        case StepItemAD: d.ad = bytes[0]; break;
        case StepItemStepTime: d.stepTime = GetLE16(bytes); break;
        case StepItemInByte: d.inByte = bytes[0]; break;
        case StepItemHome: d.home = static_cast<int32_t>(GetLE32(bytes)); break;
        case StepItemIoByte: d.ioByte = bytes[0]; break;
        default: break;
    }
}

}  // namespace

bool DecodeStepReply(SioHandle port, ModuleRecord& rec) {
    return DecodeFixedReply<StepData>(port, rec, kStepItemSize, StoreItem);
}

}  // namespace vexo

int StepGetStat(uint8_t addr) {
    // Only an individual stepper answers for itself; a group's reply is read for its leader.
    if (vexo::IsGroup(addr)) return 0;
    vexo::NetState& net = vexo::Net();
    vexo::ModuleRecord* rec = vexo::TableEntry(net, addr);
    if (rec == nullptr || rec->modType != ModTypeStep) return 0;
    return vexo::DecodeStepReply(net.comPort, *rec) ? 1 : 0;
}
