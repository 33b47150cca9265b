// The command exchange: every module command goes out as one packet, and the status reply
// of the addressed module (or of the group's leader) is read back and decoded by the
// decoder of its type. Consecutive failures are counted; the first two are followed by a
// line recovery, and after the fourth nothing is sent until the network is reset.
#include "network/exchange.h"

#include "network/module_types.h"
#include "network/net_state.h"
#include "network/packet.h"
#include "serial/pause.h"
#include "vexolib.h"

namespace vexo {
namespace {

constexpr int32_t kRefuseAfterFailures = 3;  // sioError above this: nothing is sent
constexpr int32_t kRecoverBelowFailures = 3;
constexpr int kNoReplyPauseMs = 60;
constexpr int kRecoveryPauseMs = 100;
constexpr int kRecoveryZeroBytes = 30;
constexpr int kFlushZeroBytes = 20;

bool IsGroup(uint8_t addr) { return (addr & 0x80) != 0; }

}  // namespace

uint8_t ReplyAddress(uint8_t addr) {
    if (!IsGroup(addr)) return addr;
    const NetState& net = Net();
    for (int a = 1; a <= kMaxModules; ++a) {
        const ModuleRecord& rec = net.modules[a];
        if (rec.groupAddr == addr && rec.groupLeader != 0) return static_cast<uint8_t>(a);
    }
    return 0;
}

void FlushNetwork() {
    static constexpr uint8_t zeros[kFlushZeroBytes] = {};
    SioPutChars(Net().comPort, zeros, kFlushZeroBytes);
    SioClrInbuf(Net().comPort);
}

int SendClearBits(uint8_t addr) {
    WritePacket(addr, CmdClearBits, nullptr, 0);
    uint8_t scratch[2];
    return SioGetChars(Net().comPort, scratch, 2);
}

}  // namespace vexo

using vexo::Net;
using vexo::NetState;

extern "C" {

int VexoSendCmd(uint8_t addr, uint8_t cmd, const uint8_t* data, uint8_t count) {
    // Nothing that cannot be framed, and no individual address without a table entry.
    if (cmd > 15 || count > vexo::kMaxPacketData || (count > 0 && data == nullptr)) return 0;
    if (!vexo::IsGroup(addr) && addr > vexo::kMaxModules) return 0;

    NetState& net = Net();
    const uint8_t replyAddr = vexo::ReplyAddress(addr);
    if (net.sioError > vexo::kRefuseAfterFailures) return 0;
    const vexo::ModuleType* type = nullptr;
    if (replyAddr != 0) {
        type = vexo::FindModuleType(net.modules[replyAddr].modType);
        if (type == nullptr) return 0;
    }

    uint8_t packet[vexo::kMaxPacketLength];
    const int length = vexo::BuildPacket(packet, addr, cmd, data, count);
    net.busy = 1;
    SioClrInbuf(net.comPort);
    SioPutChars(net.comPort, packet, length);

    if (replyAddr == 0) {  // nobody answers: give the modules time to act
        vexo::PauseMs(vexo::kNoReplyPauseMs);
        net.busy = 0;
        return 1;
    }
    const int ok = type->decodeReply(replyAddr);
    if (ok) {
        net.sioError = 0;
    } else {
        ++net.sioError;
        FixSioError();
    }
    net.busy = 0;
    return ok;
}

void FixSioError(void) {
    NetState& net = Net();
    if (net.sioError >= vexo::kRecoverBelowFailures) return;
    // Single zero bytes end whatever packet a module is still collecting.
    const uint8_t zero = 0;
    for (int i = 0; i < vexo::kRecoveryZeroBytes; ++i) SioPutChars(net.comPort, &zero, 1);
    vexo::PauseMs(vexo::kRecoveryPauseMs);
    SioClrInbuf(net.comPort);
}

int VexoSetGroupAddr(uint8_t addr, uint8_t group, uint8_t leader) {
    vexo::ModuleRecord* rec = vexo::TableEntry(addr);
    if (!(group & 0x80) || rec == nullptr) return 0;
    // The module learns it leads the group from bit 7 cleared in the group byte.
    const uint8_t data[2] = {addr, static_cast<uint8_t>(leader ? group & 0x7F : group)};
    rec->groupAddr = group;
    rec->groupLeader = leader;
    return VexoSendCmd(addr, CmdSetAddress, data, 2);
}

int VexoSynchInput(uint8_t addr) { return VexoSendCmd(addr, CmdSynchInput, nullptr, 0); }

int VexoNoOp(uint8_t addr) { return VexoSendCmd(addr, CmdNoOp, nullptr, 0); }

int VexoReadStatus(uint8_t addr, uint8_t items) {
    vexo::ModuleRecord* rec = vexo::TableEntry(addr);
    if (rec == nullptr) return 0;
    if (rec->modType == ModTypeStep) items &= 0x7F;  // a stepper has no item 0x80
    // The one reply comes in the layout of `items`; the lasting item set stays.
    const uint8_t lasting = rec->statItems;
    rec->statItems = items;
    const int ok = VexoSendCmd(addr, CmdReadStatus, &items, 1);
    rec->statItems = lasting;
    return ok;
}

int VexoDefineStatus(uint8_t addr, uint8_t items) {
    vexo::ModuleRecord* rec = vexo::TableEntry(addr);
    if (rec == nullptr) return 0;
    rec->statItems = items;
    return VexoSendCmd(addr, CmdDefineStatus, &items, 1);
}

}  // extern "C"
