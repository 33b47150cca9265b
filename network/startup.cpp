// Network start-up, rate changes and resets. Modules sit in a chain: after a hard reset
// every module is unaddressed at 19200 baud, and only the first unaddressed module of the
// chain listens at address 0. Start-up hands out addresses 1, 2, ... in the order modules
// answer there, identifies each one and creates its data record through the type table.
// These procedures write their packets straight to the port, outside the command exchange.
#include <cstdint>

#include "network/exchange.h"
#include "network/module_types.h"
#include "network/net_state.h"
#include "network/packet.h"
#include "serial/line_wait.h"
#include "serial/pause.h"
#include "vexolib.h"

namespace vexo {
namespace {

constexpr int kResetPauseMs = 100;
// How long after its packet has left the port an answer may still arrive: the module's
// turnaround of a few milliseconds plus the delays of the host's scheduling.
constexpr int kLateAnswerMs = 20;
constexpr int32_t kScanRates[] = {19200, 9600, 57600, 115200};
constexpr int32_t kAddressingRate = 19200;
constexpr uint8_t kEveryModule = 0xFF;

enum class Answer { None, Bad, Addressed };

// Closes the port the library holds, if any, and forgets its descriptor.
void ClosePort() {
    NetState& net = Net();
    if (net.comPort != SIO_INVALID_HANDLE) SioClose(net.comPort);
    net.comPort = SIO_INVALID_HANDLE;
}

// Start-up opens the port afresh: one still held from an earlier start-up is closed first,
// or the exclusive open would refuse the library its own port.
bool OpenPort(const char* name, int32_t baud) {
    ClosePort();
    Net().comPort = SioOpen(name, baud);
    return Net().comPort != SIO_INVALID_HANDLE;
}

void ClearInput() { SioClrInbuf(Net().comPort); }

// Discards the answers to packets whose replies are not read. A module answers a few
// milliseconds after the packet has left the port, so wait for the output to drain and the
// line to fall quiet for the time of one reply and a late answer, then clear what is left.
void DiscardAnswers() {
    const SioHandle port = Net().comPort;
    const int32_t baud = Net().baudRate > 0 ? Net().baudRate : kAddressingRate;
    const int replyMs = static_cast<int>(2 * 10 * 1000 / baud) + 1;  // 2 bytes of 10 bits
    DrainOutput(port);
    DiscardUntilQuiet(port, replyMs + kLateAnswerMs, 250);
    ClearInput();
}

void WriteClearBits(uint8_t addr) { WritePacket(addr, CmdClearBits, nullptr, 0); }

void WriteSetBaud(uint8_t addr, uint8_t divisor) { WritePacket(addr, CmdSetBaud, &divisor, 1); }

// Gives the first unaddressed module of the chain the address addr, in no group.
Answer AddressModule(uint8_t addr) {
    const uint8_t data[2] = {addr, 0xFF};
    WritePacket(0, CmdSetAddress, data, 2);
    uint8_t reply[2];
    if (SioGetChars(Net().comPort, reply, 2) < 2) return Answer::None;
    return reply[0] == reply[1] ? Answer::Addressed : Answer::Bad;
}

// Asks the module at addr for its type and version and fills its table entry; returns the
// number of answer bytes (4 for a complete answer, whose entry then holds a record).
int IdentifyModule(uint8_t addr) {
    const uint8_t items = ItemModType;
    WritePacket(addr, CmdReadStatus, &items, 1);
    uint8_t reply[4];
    const int got = SioGetChars(Net().comPort, reply, 4);
    if (got == 4) {
        ModuleRecord& rec = Net().modules[addr];
        rec.stat = reply[0];
        rec.modType = reply[1];
        rec.modVer = reply[2];
        rec.statItems = 0;
        rec.groupAddr = 0xFF;
        rec.groupLeader = 0;
        rec.data = std::monostate{};
        if (const ModuleType* type = FindModuleType(rec.modType)) type->createRecord(rec.data);
    }
    return got;
}

void HardResetModule(uint8_t addr) {
    FlushNetwork();
    ResetModuleRecord(addr);
    WritePacket(addr, CmdHardReset, nullptr, 0);
    PauseMs(kResetPauseMs);
    ClearInput();
}

// The port's rate for a network rate; 19200 for a rate that has no divisor code.
int32_t PortRateFor(int32_t baud) { return IsNetworkRate(baud) ? baud : kAddressingRate; }

// After the rate change of a start-up: clear each module's status bits twice, 100 ms apart.
void ClearBitsOfEveryModule() {
    for (int b = 1; b <= Net().numModules; ++b) {
        SendClearBits(static_cast<uint8_t>(b));
        PauseMs(kResetPauseMs);
        SendClearBits(static_cast<uint8_t>(b));
    }
}

// A start-up (or device reset) that fails after opening the port closes it again.
int ClosePortAndFail() {
    ClosePort();
    return 0;
}

}  // namespace
}  // namespace vexo

using namespace vexo;

extern "C" {

int VexoInit(const char* port, int32_t baud) {
    NetState& net = Net();
    net.baudRate = baud;
    ResetModuleTable();
    if (!OpenPort(port, kAddressingRate)) return 0;

    for (int a = 0; a <= kMaxModules; ++a) WriteClearBits(static_cast<uint8_t>(a));
    VexoHardReset();
    VexoHardReset();

    // The table has room for 32 modules: any beyond stay unaddressed.
    int addressed = 0;
    while (addressed < kMaxModules) {
        const auto addr = static_cast<uint8_t>(addressed + 1);
        const Answer answer = AddressModule(addr);
        if (answer == Answer::None) break;
        if (answer == Answer::Bad || IdentifyModule(addr) < 4) return ClosePortAndFail();
        ++addressed;
    }
    net.numModules = addressed;
    if (addressed > 0)
        VexoChangeBaud(kEveryModule, baud);
    else
        ClosePort();
    return net.numModules;
}

int VexoFullInit(const char* port, int32_t baud) {
    NetState& net = Net();
    net.baudRate = baud;
    ResetModuleTable();
    if (!OpenPort(port, kAddressingRate)) return 0;

    // Reset modules wherever an earlier run left them.
    for (int32_t rate : kScanRates) {
        if (!SioChangeBaud(net.comPort, rate)) return ClosePortAndFail();
        VexoHardReset();
        for (int a = 0; a <= kMaxModules; ++a) SendClearBits(static_cast<uint8_t>(a));
        VexoHardReset();
    }

    // Address each module at 19200 and send it on to the requested rate at once.
    const uint8_t divisor = BaudDivisor(baud);
    int addressed = 0;
    while (addressed < kMaxModules) {
        const auto addr = static_cast<uint8_t>(addressed + 1);
        if (!SioChangeBaud(net.comPort, kAddressingRate)) return ClosePortAndFail();
        FlushNetwork();
        SendClearBits(0);
        const Answer answer = AddressModule(addr);
        if (answer == Answer::None) break;
        if (answer == Answer::Bad || IdentifyModule(addr) < 4) return ClosePortAndFail();
        WriteSetBaud(addr, divisor);
        PauseMs(kResetPauseMs);
        ClearInput();
        ++addressed;
    }
    net.numModules = addressed;
    if (addressed == 0) return ClosePortAndFail();

    SioChangeBaud(net.comPort, PortRateFor(baud));
    FlushNetwork();
    ClearBitsOfEveryModule();
    return net.numModules;
}

int VexoRestoreNetwork(const char* port, int32_t baud) {
    NetState& net = Net();
    net.baudRate = baud;
    ResetModuleTable();
    if (!OpenPort(port, baud)) return 0;

    for (int a = 0; a <= kMaxModules; ++a) {
        WriteClearBits(static_cast<uint8_t>(a));
        DiscardAnswers();
    }

    int found = 0;
    while (found < kMaxModules) {
        const auto addr = static_cast<uint8_t>(found + 1);
        // The empty item set goes out directly (the exchange would refuse an entry whose
        // type is not known yet), so that a module that kept another item set from an
        // earlier run answers in the layout the library expects.
        const uint8_t noItems = 0;
        net.modules[addr].statItems = 0;
        WritePacket(addr, CmdDefineStatus, &noItems, 1);
        DiscardAnswers();
        const int got = IdentifyModule(addr);
        if (got == 0) break;
        if (got < 4) return ClosePortAndFail();
        ++found;
    }
    net.numModules = found;
    if (found == 0) ClosePort();
    return net.numModules;
}

int VexoChangeBaud(uint8_t addr, int32_t baud) {
    NetState& net = Net();
    const uint8_t divisor = BaudDivisor(baud);
    if (!IsNetworkRate(baud)) baud = kAddressingRate;
    WriteSetBaud(addr, divisor);
    PauseMs(kResetPauseMs);
    SioChangeBaud(net.comPort, baud);
    ClearInput();
    PauseMs(kResetPauseMs);
    net.baudRate = baud;
    return 1;
}

int VexoHardReset(void) {
    NetState& net = Net();
    FlushNetwork();
    for (int a = 1; a <= kMaxModules; ++a) ResetModuleRecord(static_cast<uint8_t>(a));
    WritePacket(kEveryModule, CmdHardReset, nullptr, 0);
    PauseMs(kResetPauseMs);
    net.sioError = 0;
    net.numModules = 0;
    return 1;
}

int VexoResetDevice(uint8_t addr) {
    if (addr == 0 || addr > kMaxModules) return 0;
    NetState& net = Net();
    FlushNetwork();
    HardResetModule(addr);
    SendClearBits(addr);
    HardResetModule(addr);

    if (!SioChangeBaud(net.comPort, kAddressingRate)) return ClosePortAndFail();
    FlushNetwork();
    SendClearBits(0);
    const Answer answer = AddressModule(addr);
    if (answer == Answer::Bad) return ClosePortAndFail();
    if (answer == Answer::Addressed) {
        if (IdentifyModule(addr) < 4) return ClosePortAndFail();
        WriteSetBaud(addr, BaudDivisor(net.baudRate));
        PauseMs(kResetPauseMs);
        ClearInput();
    }
    SioChangeBaud(net.comPort, PortRateFor(net.baudRate));
    FlushNetwork();
    PauseMs(kResetPauseMs);
    ClearBitsOfEveryModule();
    return 1;
}

int VexoShutdown(void) {
    NetState& net = Net();
    if (net.comPort != SIO_INVALID_HANDLE && net.comPort != 0) VexoHardReset();
    const int closed = SioClose(net.comPort);
    net.comPort = SIO_INVALID_HANDLE;
    return closed;
}

}  // extern "C"
