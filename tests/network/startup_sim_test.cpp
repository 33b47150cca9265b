// Start-up, rate changes, resets and shutdown against simulated modules.
#include <gtest/gtest.h>

#include "network/net_state.h"
#include "simulated_network.h"
#include "vexolib.h"
#include "vexosim.h"

using namespace vexo::test;
using vexosim::ModuleSpec;

namespace {

// Five modules mixing four types, with two servos that differ only in version (75 and 65), so a
// check by address catches entries that are swapped or shifted.
const std::vector<ModuleSpec> kMixed = {
    {ModTypeServo, 75}, {ModTypeServo, 65}, {ModTypeServo90, 2}, {ModTypeStep, 1}, {ModTypeIo, 1}};

// Module i of `chain` is expected at address i + 1, identified with no status items and group
// address 0xFF. The address just past the chain must read ModTypeNone: for kMixed, address 6 must
// be empty, so one module too many also fails.
void ExpectTable(const std::vector<ModuleSpec>& chain) {
    for (size_t i = 0; i < chain.size(); ++i) {
        const auto addr = static_cast<uint8_t>(i + 1);
        EXPECT_EQ(VexoGetModType(addr), chain[i].type) << "address " << int(addr);
        EXPECT_EQ(VexoGetModVer(addr), chain[i].version) << "address " << int(addr);
        EXPECT_EQ(VexoGetStatItems(addr), 0);
        EXPECT_EQ(VexoGetGroupAddr(addr), 0xFF);
    }
    EXPECT_EQ(VexoGetModType(static_cast<uint8_t>(chain.size() + 1)), ModTypeNone);
}

// Checks the simulator's side of start-up: every module must hold address i + 1 and run at `baud`.
// ExpectTable checks only what the host recorded.
void ExpectModulesAt(vexosim::SimNetwork& sim, int32_t baud) {
    for (size_t i = 0; i < sim.ModuleCount(); ++i) {
        vexosim::ModuleState m = sim.Module(i);
        EXPECT_EQ(m.address, i + 1) << "module " << i;
        EXPECT_EQ(m.baud, baud) << "module " << i;
    }
}

}  // namespace

TEST(StartupOnSimulator, InitAddressesAMixedChainInOrder) {
    SimulatedNetwork net(kMixed, 115200);
    ASSERT_TRUE(net.Started());
    EXPECT_EQ(net.Found(), 5);
    ExpectTable(kMixed);
    ExpectModulesAt(net.sim(), 115200);
    EXPECT_EQ(vexo::Net().baudRate, 115200);
    // Each of the five addresses must answer a no-op once the chain is addressed and switched to
    // 115200.
    for (uint8_t a = 1; a <= 5; ++a) EXPECT_EQ(VexoNoOp(a), 1) << int(a);
}

TEST(StartupOnSimulator, FullInitFindsModulesLeftAtOtherRates) {
    // The first three modules start at three different rates, 57600, 9600 and 115200, and are not
    // in chain order in their fourth field. The fourth module takes the defaults. Full init must
    // still find all four and leave each at address i + 1 and 57600.
    std::vector<ModuleSpec> chain = {{ModTypeServo, 75, 57600, 2},
                                     {ModTypeStep, 1, 9600, 1},
                                     {ModTypeIo, 1, 115200, 3},
                                     {ModTypeServo, 65}};
    vexosim::SimNetwork sim(chain);
    ASSERT_TRUE(sim.Start());
    EXPECT_EQ(VexoFullInit(sim.SlavePath().c_str(), 57600), 4);
    ExpectTable(chain);
    ExpectModulesAt(sim, 57600);
    for (uint8_t a = 1; a <= 4; ++a) EXPECT_EQ(VexoNoOp(a), 1) << int(a);
    VexoShutdown();
}

TEST(StartupOnSimulator, RestoreFindsTheNetworkAfterAHostRestart) {
    // Modules addressed by an earlier run, one of them still sending position and
    // auxiliary status with every reply, answering a few milliseconds late as real ones do.
    std::vector<ModuleSpec> chain = {{ModTypeServo, 75, 57600, 1, 0x09},
                                     {ModTypeStep, 1, 57600, 2},
                                     {ModTypeIo, 1, 57600, 3, 0x01}};
    // The second option makes every module answer late, the few milliseconds the comment above
    // describes.
    vexosim::SimNetwork sim(chain, vexosim::Options{false, 4000});
    ASSERT_TRUE(sim.Start());
    // Dropping the packets sent during Start leaves only what the restore sends for the hard-reset
    // check below.
    sim.ClearPackets();
    EXPECT_EQ(VexoRestoreNetwork(sim.SlavePath().c_str(), 57600), 3);
    ExpectTable(chain);
    // The 0x09 and 0x01 status items set by the earlier run must be cleared on the modules too,
    // matching the zero items ExpectTable wants in the host table.
    for (size_t i = 0; i < chain.size(); ++i) EXPECT_EQ(sim.Module(i).statItems, 0) << i;
    for (uint8_t a = 1; a <= 3; ++a) EXPECT_EQ(VexoNoOp(a), 1) << int(a);
    // The low four bits of the third byte hold the command code, decoded the same way as in
    // ScriptedChain::Answer.
    for (const vexosim::PacketRecord& p : sim.Packets())
        EXPECT_NE(p.bytes[2] & 0x0F, CmdHardReset) << "restore resets nothing";
    VexoShutdown();
}

// Modules that answer later than a quiet line shows: each answer is taken for what it is.
TEST(StartupOnSimulator, RestoreTakesEveryAnswerOfALateModuleForItsOwn) {
    std::vector<ModuleSpec> chain = {{ModTypeServo, 75, 57600, 1, 0x09},
                                     {ModTypeStep, 1, 57600, 2},
                                     {ModTypeIo, 1, 57600, 3, 0x01}};
    // A longer delay than in the test above. The test passes only if restore still matches every
    // answer to the module that sent it.
    vexosim::SimNetwork sim(chain, vexosim::Options{false, 12000});
    ASSERT_TRUE(sim.Start());
    EXPECT_EQ(VexoRestoreNetwork(sim.SlavePath().c_str(), 57600), 3);
    ExpectTable(chain);
    for (uint8_t a = 1; a <= 3; ++a) EXPECT_EQ(VexoNoOp(a), 1) << int(a);
    VexoShutdown();
}

// A host that lost its line (four failed exchanges: the exchange refuses to send) finds the
// network again with a restore, and commands work at once.
TEST(StartupOnSimulator, RestoreAfterALostLineClearsTheFailureCount) {
    SimulatedNetwork net({{ModTypeServo, 75}, {ModTypeIo, 1}}, 57600);
    ASSERT_EQ(net.Found(), 2);
    // Module index 0 is address 1; only it stops answering.
    net.sim().InjectFault(0, vexosim::Fault::Mute, -1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(VexoNoOp(1), 0);
    EXPECT_EQ(GetSioError(), 4);
    // Address 2 was never muted, so this failure comes from the four earlier failures alone.
    EXPECT_EQ(VexoNoOp(2), 0);  // refused: the line is given up
    net.sim().ClearFaults(0);
    // Restore runs on the same path after the fault is cleared, and it must bring the failure
    // count back to zero.
    EXPECT_EQ(VexoRestoreNetwork(net.Path(), 57600), 2);
    EXPECT_EQ(GetSioError(), 0);
    EXPECT_EQ(VexoNoOp(1), 1);
    EXPECT_EQ(VexoNoOp(2), 1);
}

TEST(StartupOnSimulator, ResetDeviceReaddressesOneModule) {
    SimulatedNetwork net(kMixed, 57600);
    ASSERT_EQ(net.Found(), 5);
    // Status items are set on address 4 before address 2 is reset, to show that the reset touches
    // only its own entry.
    ASSERT_EQ(VexoDefineStatus(4, StepItemPos), 1);
    EXPECT_EQ(VexoResetDevice(2), 1);
    ExpectModulesAt(net.sim(), 57600);
    // Address 2 is kMixed[1], so re-identification must read type servo and version 65 again.
    EXPECT_EQ(VexoGetModType(2), ModTypeServo);
    EXPECT_EQ(VexoGetModVer(2), 65);
    EXPECT_EQ(VexoGetStatItems(4), StepItemPos);  // other entries kept
    EXPECT_EQ(VexoNoOp(2), 1);
    EXPECT_EQ(VexoNoOp(4), 1);
}

TEST(StartupOnSimulator, ResetDeviceOfAMissingModuleLeavesItsEntryEmpty) {
    SimulatedNetwork net(Modules(2, ModTypeServo, 75), 19200);
    ASSERT_EQ(net.Found(), 2);
    // Index 1 is address 2. The reset still reports 1, but with no answer the entry stays empty.
    net.sim().InjectFault(1, vexosim::Fault::Mute, -1);
    EXPECT_EQ(VexoResetDevice(2), 1);
    EXPECT_EQ(VexoGetModType(2), ModTypeNone);
    EXPECT_EQ(VexoNoOp(1), 1);
}

TEST(StartupOnSimulator, ShutdownResetsEveryModuleAndClosesThePort) {
    vexosim::SimNetwork sim(kMixed);
    ASSERT_TRUE(sim.Start());
    ASSERT_EQ(VexoInit(sim.SlavePath().c_str(), 115200), 5);
    EXPECT_NE(VexoShutdown(), 0);
    EXPECT_EQ(GetComPort(), SIO_INVALID_HANDLE);
    for (size_t i = 0; i < sim.ModuleCount(); ++i) {
        // After shutdown each module is back at address 0 and 19200, and a second shutdown finds
        // no port and returns 0.
        EXPECT_EQ(sim.Module(i).address, 0) << i;
        EXPECT_EQ(sim.Module(i).baud, 19200) << i;
    }
    for (uint8_t a = 1; a <= 5; ++a) EXPECT_EQ(VexoGetModType(a), ModTypeNone);
    EXPECT_EQ(VexoShutdown(), 0);  // nothing left to close
}

TEST(StartupOnSimulator, ChangeBaudMovesModulesAndPortTogether) {
    SimulatedNetwork net(Modules(3, ModTypeServo, 75), 19200);
    ASSERT_EQ(net.Found(), 3);
    // Broadcast to 0xFF: all three modules and the host port must move to 9600, or the no-op to
    // address 3 fails.
    EXPECT_EQ(VexoChangeBaud(0xFF, 9600), 1);
    ExpectModulesAt(net.sim(), 9600);
    EXPECT_EQ(VexoNoOp(3), 1);
}
