// Network start-up, rate changes and resets. Modules sit in a chain: after a hard reset
// every module is unaddressed at 19200 baud, and only the first unaddressed module of the
// chain listens at address 0. Start-up hands out addresses 1, 2, ... in the order modules
// answer there, identifies each one and creates its data record through the type table.
// These procedures write their packets straight to the port, outside the command exchange.
#include <cstdint>

#include "network/exchange.h"
#include "network/net_state.h"
#include "network/packet.h"
#include "serial/line_wait.h"
#include "serial/pause.h"
#include "serial/port.h"
#include "vexolib.h"

namespace vexo {
namespace {

constexpr int kResetPauseMs = 100;
// How long after its packet has left the port an answer may still arrive: the module's
// turnaround of a few milliseconds plus the delays of the host's scheduling.
constexpr int kLateAnswerMs = 20;
constexpr int32_t kScanRates[] = {19200, 9600, 57600, 115200};
constexpr int32_t kAddressingRate = 19200;

// What one step of addressing found at the next address.
enum class Found { Nothing, Module, Fault };

// Closes the port the library holds, if any, and forgets its descriptor.
void ClosePort(NetState& net) {
    if (net.comPort != SIO_INVALID_HANDLE) ClosePortHandle(net.comPort);
    net.comPort = SIO_INVALID_HANDLE;
}

// A start-up (or device reset) that fails after opening the port closes it again.
int ClosePortAndFail(NetState& net) {
    ClosePort(net);
    return 0;
}

// Start-up opens the port afresh: one still held from an earlier start-up is closed first,
// or the exclusive open would refuse the library its own port.
bool OpenPort(NetState& net, const char* name, int32_t baud) {
    ClosePort(net);
    net.comPort = SioOpen(name, baud);
    return net.comPort != SIO_INVALID_HANDLE;
}

// Every start-up begins from an empty table, remembering the rate asked for.
void BeginStartup(NetState& net, int32_t baud) {
    net.baudRate = baud;
    ResetModuleTable(net);
}

// Discards the answers to packets whose replies are not read. A module answers a few
// milliseconds after the packet has left the port, so wait for the output to drain and the
// line to fall quiet for the time of one reply and a late answer, then clear what is left.
void DiscardAnswers(const NetState& net) {
    const int32_t baud = net.baudRate > 0 ? net.baudRate : kAddressingRate;
    const int replyMs = static_cast<int>(2 * 10 * 1000 / baud) + 1;  // 2 bytes of 10 bits
    DrainOutput(net.comPort);
    DiscardUntilQuiet(net.comPort, replyMs + kLateAnswerMs, 250);
    SioClrInbuf(net.comPort);
}

void WriteClearBits(SioHandle port, uint8_t addr) {
    WritePacket(port, addr, CmdClearBits, nullptr, 0);
}

bool WriteSetBaud(SioHandle port, uint8_t addr, uint8_t divisor) {
    return WritePacket(port, addr, CmdSetBaud, &divisor, 1);
}

// Asks the module at addr for its type and version and fills its table entry; returns the
// number of answer bytes (4 for a complete answer, whose entry then holds a record).
int IdentifyModule(NetState& net, uint8_t addr) {
    const uint8_t items = ItemModType;
    WritePacket(net.comPort, addr, CmdReadStatus, &items, 1);
    uint8_t reply[4];
    const int got = SioGetChars(net.comPort, reply, 4);
    if (got == 4) {
        ModuleRecord& rec = net.modules[addr];
        InitModuleRecord(rec, reply[1], reply[2]);
        rec.stat = reply[0];
    }
    return got;
}

// Gives the first unaddressed module of the chain the address addr, in no group, and
// identifies it. Its answer to the address is two equal bytes.
Found AddressAndIdentify(NetState& net, uint8_t addr) {
    const uint8_t data[2] = {addr, kNoGroup};
    WritePacket(net.comPort, 0, CmdSetAddress, data, 2);
    uint8_t reply[2];
    if (SioGetChars(net.comPort, reply, 2) < 2) return Found::Nothing;
    if (reply[0] != reply[1] || IdentifyModule(net, addr) < 4) return Found::Fault;
    return Found::Module;
}

// Addresses and identifies the first unaddressed module at the addressing rate, then sends
// it on to the network rate of `divisor`.
Found AddressAndSendOn(NetState& net, uint8_t addr, uint8_t divisor) {
    if (!SioChangeBaud(net.comPort, kAddressingRate)) return Found::Fault;
    FlushNetwork(net.comPort);
    SendClearBits(net.comPort, 0);
    const Found found = AddressAndIdentify(net, addr);
    if (found == Found::Module) {
        WriteSetBaud(net.comPort, addr, divisor);
        PauseMs(kResetPauseMs);
        SioClrInbuf(net.comPort);
    }
    return found;
}

// Runs `step` for addresses 1, 2, ... until nothing is found there; returns the number of
// modules found, or -1 on a fault. The table has room for 32 modules: any beyond stay
// unaddressed.
template <class Step>
int FindModules(NetState& net, Step step) {
    int found = 0;
    while (found < kMaxModules) {
        const Found f = step(static_cast<uint8_t>(found + 1));
        if (f == Found::Nothing) break;
        if (f == Found::Fault) return -1;
        ++found;
    }
    net.numModules = found;
    return found;
}

void HardResetModule(NetState& net, uint8_t addr) {
    FlushNetwork(net.comPort);
    ResetModuleRecord(net.modules[addr]);
    WritePacket(net.comPort, addr, CmdHardReset, nullptr, 0);
    PauseMs(kResetPauseMs);
    SioClrInbuf(net.comPort);
}

// The port's rate for a network rate; 19200 for a rate that has no divisor code.
int32_t PortRateFor(int32_t baud) { return IsNetworkRate(baud) ? baud : kAddressingRate; }

// After the rate change of a start-up: clear each module's status bits twice, 100 ms apart.
void ClearBitsOfEveryModule(const NetState& net) {
    for (int b = 1; b <= net.numModules; ++b) {
        SendClearBits(net.comPort, static_cast<uint8_t>(b));
        PauseMs(kResetPauseMs);
        SendClearBits(net.comPort, static_cast<uint8_t>(b));
    }
}

int HardReset(NetState& net) {
    FlushNetwork(net.comPort);
    for (int a = 1; a <= kMaxModules; ++a) ResetModuleRecord(net.modules[a]);
    WritePacket(net.comPort, kEveryModule, CmdHardReset, nullptr, 0);
    PauseMs(kResetPauseMs);
    net.sioError = 0;
    net.numModules = 0;
    return 1;
}

// Switches module addr and the port to baud; 0 when the packet could not be written or
// the port refused the rate (the modules then run at another rate than the port).
int ChangeBaud(NetState& net, uint8_t addr, int32_t baud) {
    const uint8_t divisor = BaudDivisor(baud);
    if (!IsNetworkRate(baud)) baud = kAddressingRate;
    if (!WriteSetBaud(net.comPort, addr, divisor)) return 0;
    PauseMs(kResetPauseMs);
    const bool changed = SioChangeBaud(net.comPort, baud) != 0;
    SioClrInbuf(net.comPort);
    PauseMs(kResetPauseMs);
    if (!changed) return 0;
    net.baudRate = baud;
    return 1;
}

int Init(NetState& net, const char* port, int32_t baud) {
    BeginStartup(net, baud);
    if (!OpenPort(net, port, kAddressingRate)) return 0;

    for (int a = 0; a <= kMaxModules; ++a) WriteClearBits(net.comPort, static_cast<uint8_t>(a));
    HardReset(net);
    HardReset(net);

    const int found = FindModules(net, [&net](uint8_t addr) {
        return AddressAndIdentify(net, addr);
    });
    if (found <= 0 || !ChangeBaud(net, kEveryModule, baud)) return ClosePortAndFail(net);
    return found;
}

int FullInit(NetState& net, const char* port, int32_t baud) {
    BeginStartup(net, baud);
    if (!OpenPort(net, port, kAddressingRate)) return 0;

    // Reset modules wherever an earlier run left them.
    for (int32_t rate : kScanRates) {
        if (!SioChangeBaud(net.comPort, rate)) return ClosePortAndFail(net);
        HardReset(net);
        for (int a = 0; a <= kMaxModules; ++a) SendClearBits(net.comPort, static_cast<uint8_t>(a));
        HardReset(net);
    }

    // Address each module at 19200 and send it on to the requested rate at once.
    const uint8_t divisor = BaudDivisor(baud);
    const int found = FindModules(net, [&net, divisor](uint8_t addr) {
        return AddressAndSendOn(net, addr, divisor);
    });
    if (found <= 0 || !SioChangeBaud(net.comPort, PortRateFor(baud)))
        return ClosePortAndFail(net);
    FlushNetwork(net.comPort);
    ClearBitsOfEveryModule(net);
    return found;
}

int RestoreNetwork(NetState& net, const char* port, int32_t baud) {
    BeginStartup(net, baud);
    if (!OpenPort(net, port, baud)) return 0;
    // A restore is how a host finds its network again after the line failed: the failures
    // counted on the old line must not keep the exchange refusing every command.
    net.sioError = 0;

    for (int a = 0; a <= kMaxModules; ++a) {
        WriteClearBits(net.comPort, static_cast<uint8_t>(a));
        DiscardAnswers(net);
    }

    const int found = FindModules(net, [&net](uint8_t addr) {
        // The empty item set goes out directly (the exchange would refuse an entry whose
        // type is not known yet), so that a module that kept another item set from an
        // earlier run answers in the layout the library expects.
        const uint8_t noItems = 0;
        net.modules[addr].statItems = 0;
        WritePacket(net.comPort, addr, CmdDefineStatus, &noItems, 1);
        // Its answer is two bytes in the new layout: read them under the normal time-out
        // rather than waiting for a quiet line, so that a module that answers late cannot
        // have them taken for the start of its identification.
        uint8_t answer[2];
        SioGetChars(net.comPort, answer, 2);
        SioClrInbuf(net.comPort);
        const int got = IdentifyModule(net, addr);
        if (got == 0) return Found::Nothing;
        return got < 4 ? Found::Fault : Found::Module;
    });
    if (found <= 0) return ClosePortAndFail(net);
    return found;
}

int ResetDevice(NetState& net, uint8_t addr) {
    if (addr == 0 || addr > kMaxModules) return 0;
    FlushNetwork(net.comPort);
    HardResetModule(net, addr);
    SendClearBits(net.comPort, addr);
    HardResetModule(net, addr);

    if (AddressAndSendOn(net, addr, BaudDivisor(net.baudRate)) == Found::Fault ||
        !SioChangeBaud(net.comPort, PortRateFor(net.baudRate)))
        return ClosePortAndFail(net);
    FlushNetwork(net.comPort);
    PauseMs(kResetPauseMs);
    ClearBitsOfEveryModule(net);
    return 1;
}

int Shutdown(NetState& net) {
    if (net.comPort != SIO_INVALID_HANDLE && net.comPort != 0) HardReset(net);
    const int closed = ClosePortHandle(net.comPort);
    net.comPort = SIO_INVALID_HANDLE;
    return closed;
}

}  // namespace
}  // namespace vexo

using vexo::Net;

extern "C" {

int VexoInit(const char* port, int32_t baud) { return vexo::Init(Net(), port, baud); }

int VexoFullInit(const char* port, int32_t baud) { return vexo::FullInit(Net(), port, baud); }

int VexoRestoreNetwork(const char* port, int32_t baud) {
    return vexo::RestoreNetwork(Net(), port, baud);
}

int VexoChangeBaud(uint8_t addr, int32_t baud) { return vexo::ChangeBaud(Net(), addr, baud); }

int VexoHardReset(void) { return vexo::HardReset(Net()); }

int VexoResetDevice(uint8_t addr) { return vexo::ResetDevice(Net(), addr); }

int VexoShutdown(void) { return vexo::Shutdown(Net()); }

}  // extern "C"
