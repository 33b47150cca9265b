// The command exchange: every module command goes out as one packet, and the status reply
// of the addressed module (or of the group's leader) is read back and decoded by the
// decoder of its type. Consecutive failures are counted; the first two are followed by a
// line recovery, and after the fourth nothing is sent until the network is reset.
#include "network/exchange.h"

#include "network/module_types.h"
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

// Ends an exchange: counts a failure (and recovers the line) or clears the count.
int Finish(NetState& net, bool ok) {
    if (ok) {
        net.sioError = 0;
    } else {
        ++net.sioError;
        RecoverLine(net);
    }
    net.busy = 0;
    return ok ? 1 : 0;
}

}  // namespace

uint8_t GroupLeader(const NetState& net, uint8_t group) {
    for (int a = 1; a <= kMaxModules; ++a) {
        const ModuleRecord& rec = net.modules[a];
        if (rec.groupAddr == group && rec.groupLeader != 0) return static_cast<uint8_t>(a);
    }
    return 0;
}

uint8_t ReplyAddress(const NetState& net, uint8_t addr) {
    return IsGroup(addr) ? GroupLeader(net, addr) : addr;
}

int SendCmd(NetState& net, uint8_t addr, uint8_t cmd, const uint8_t* data, uint8_t count) {
    // Nothing that cannot be framed, and no individual address without a table entry.
    if (cmd > 15 || count > kMaxPacketData || (count > 0 && data == nullptr)) return 0;
    if (!IsGroup(addr) && addr > kMaxModules) return 0;

    const uint8_t replyAddr = ReplyAddress(net, addr);
    if (net.sioError > kRefuseAfterFailures) return 0;
    const ModuleType* type = nullptr;
    if (replyAddr != 0) {
        type = FindModuleType(net.modules[replyAddr].modType);
        if (type == nullptr) return 0;
    }

    uint8_t packet[kMaxPacketLength];
    const int length = BuildPacket(packet, addr, cmd, data, count);
    net.busy = 1;
    SioClrInbuf(net.comPort);
    // A packet that did not leave the port gets no reply: a failed exchange.
    if (!SioPutChars(net.comPort, packet, length)) return Finish(net, false);

    if (replyAddr == 0) {  // nobody answers: give the modules time to act
        PauseMs(kNoReplyPauseMs);
        net.busy = 0;
        return 1;
    }
    return Finish(net, type->decodeReply(net.comPort, net.modules[replyAddr]));
}

void RecoverLine(NetState& net) {
    if (net.sioError >= kRecoverBelowFailures) return;
    // Single zero bytes end whatever packet a module is still collecting.
    const uint8_t zero = 0;
    for (int i = 0; i < kRecoveryZeroBytes; ++i) SioPutChars(net.comPort, &zero, 1);
    PauseMs(kRecoveryPauseMs);
    SioClrInbuf(net.comPort);
}

int SetGroupAddr(NetState& net, uint8_t addr, uint8_t group, uint8_t leader) {
    ModuleRecord* rec = TableEntry(net, addr);
    if (!IsGroup(group) || rec == nullptr) return 0;
    // The module learns it leads the group from the group bit cleared in the group byte.
    const uint8_t data[2] = {addr,
                             static_cast<uint8_t>(leader ? group & ~kGroupBit : group)};
    rec->groupAddr = group;
    rec->groupLeader = leader;
    return SendCmd(net, addr, CmdSetAddress, data, 2);
}

int NoOp(NetState& net, uint8_t addr) { return SendCmd(net, addr, CmdNoOp, nullptr, 0); }

int ReadStatus(NetState& net, uint8_t addr, uint8_t items) {
    ModuleRecord* rec = TableEntry(net, addr);
    if (rec == nullptr) return 0;
    if (rec->modType == ModTypeStep) items &= 0x7F;  // a stepper has no item 0x80
    // The one reply comes in the layout of `items`; the lasting item set stays.
    const uint8_t lasting = rec->statItems;
    rec->statItems = items;
    const int ok = SendCmd(net, addr, CmdReadStatus, &items, 1);
    rec->statItems = lasting;
    return ok;
}

int DefineStatus(NetState& net, uint8_t addr, uint8_t items) {
    ModuleRecord* rec = TableEntry(net, addr);
    if (rec == nullptr) return 0;
    rec->statItems = items;
    return SendCmd(net, addr, CmdDefineStatus, &items, 1);
}

void FlushNetwork(SioHandle port) {
    static constexpr uint8_t zeros[kFlushZeroBytes] = {};
    SioPutChars(port, zeros, kFlushZeroBytes);
    SioClrInbuf(port);
}

int SendClearBits(SioHandle port, uint8_t addr) {
    WritePacket(port, addr, CmdClearBits, nullptr, 0);
    uint8_t scratch[2];
    return SioGetChars(port, scratch, 2);
}

}  // namespace vexo

using vexo::Net;

extern "C" {

int VexoSendCmd(uint8_t addr, uint8_t cmd, const uint8_t* data, uint8_t count) {
    return vexo::SendCmd(Net(), addr, cmd, data, count);
}

void FixSioError(void) { vexo::RecoverLine(Net()); }

int VexoSetGroupAddr(uint8_t addr, uint8_t group, uint8_t leader) {
    return vexo::SetGroupAddr(Net(), addr, group, leader);
}

int VexoSynchInput(uint8_t addr) { return vexo::SendCmd(Net(), addr, CmdSynchInput, nullptr, 0); }

int VexoNoOp(uint8_t addr) { return vexo::NoOp(Net(), addr); }

int VexoReadStatus(uint8_t addr, uint8_t items) { return vexo::ReadStatus(Net(), addr, items); }

int VexoDefineStatus(uint8_t addr, uint8_t items) {
    return vexo::DefineStatus(Net(), addr, items);
}

}  // extern "C"
