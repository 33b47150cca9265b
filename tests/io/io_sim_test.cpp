// I/O modules found at start-up, commanded and read back on a simulated network.
#include <gtest/gtest.h>

#include "simulated_network.h"
#include "vexolib.h"
#include "vexosim.h"

namespace {

using vexo::test::SimulatedNetwork;
using vexosim::ModuleSpec;

// I/O modules of version 1 (twelve outputs) and 2 (seven) at addresses 2 and 3.
const std::vector<ModuleSpec> kChain = {{ModTypeStep, 1}, {ModTypeIo, 1}, {ModTypeIo, 2}};

// Module(1) and Module(2) of the simulator are the modules at addresses 2 and 3, as the expected
// words show. Traced: direction out on bit 3 turns 0x0FFF into 0x0FF7, and 0xFFFF is cut to 0x0FFF
// for version 1 and 0x007F for version 2.
TEST(IoOnSimulator, CommandsReachTheModule) {
    SimulatedNetwork net(kChain, 57600);
    ASSERT_EQ(net.Found(), 3);
    EXPECT_EQ(IoBitDirOut(2, 3), 1);
    EXPECT_EQ(IoSetOutputs(2, 0xFFFF), 1);
    EXPECT_EQ(IoSetOutputs(3, 0xFFFF), 1);
    EXPECT_EQ(IoSetPWMVal(2, 0x40, 0x80), 1);
    EXPECT_EQ(IoSetTimerMode(2, 0x03), 1);
    vexosim::IoState io = net.sim().Module(1).io;
    EXPECT_EQ(io.bitDir, 0x0FF7);
    EXPECT_EQ(io.outBits, 0x0FFF);
    EXPECT_EQ(io.pwm1, 0x40);
    EXPECT_EQ(io.pwm2, 0x80);
    EXPECT_EQ(io.timerMode, 0x03);
    EXPECT_EQ(net.sim().Module(2).io.outBits, 0x007F);

    // Clearing bit 0 gives 0x0FFE, while bit 12 is refused on version 1 and changes nothing; none
    // of these exchanges failed.
    EXPECT_EQ(IoClrOutBit(2, 0), 1);
    EXPECT_EQ(IoSetOutBit(2, 12), 0);
    EXPECT_EQ(net.sim().Module(1).io.outBits, 0x0FFE);
    EXPECT_EQ(GetSioError(), 0);
}

// The module stores synchronous values without applying them: its outputs stay 0 until the latch,
// which then sets both modules' words and the second PWM value.
TEST(IoOnSimulator, SynchronousOutputsWaitForTheLatch) {
    SimulatedNetwork net(kChain, 57600);
    ASSERT_EQ(net.Found(), 3);
    EXPECT_EQ(IoSetSynchOutput(2, 0x0050, 1, 2), 1);
    EXPECT_EQ(IoSetSynchOutput(3, 0x000A, 3, 4), 1);
    EXPECT_EQ(net.sim().Module(1).io.outBits, 0);
    EXPECT_EQ(IOSynchOutput(0xFF), 1);  // every module, no leader: nothing read
    EXPECT_EQ(net.sim().Module(1).io.outBits, 0x0050);
    EXPECT_EQ(net.sim().Module(1).io.pwm2, 2);
    EXPECT_EQ(net.sim().Module(2).io.outBits, 0x000A);
    // The library's record already held 0x0050 from the command itself.
    EXPECT_EQ(IoGetOutputs(2), 0x0050);
}

// Inputs 0x0005 set bits 0 and 2. Defining the items makes the defining reply carry the input word
// and all three A/D channels, decoded into the record at once.
TEST(IoOnSimulator, InputsAreReadBack) {
    SimulatedNetwork net(kChain, 115200);
    ASSERT_EQ(net.Found(), 3);
    net.sim().SetIoInputs(1, 0x0005, {0x10, 0x20, 0x30});
    ASSERT_EQ(VexoDefineStatus(2, IoItemInBits | IoItemAD0 | IoItemAD1 | IoItemAD2), 1);
    EXPECT_EQ(IoInBitVal(2, 0), 1);
    EXPECT_EQ(IoInBitVal(2, 1), 0);
    EXPECT_EQ(IoInBitVal(2, 2), 1);
    EXPECT_EQ(IoGetADCVal(2, 0), 0x10);
    EXPECT_EQ(IoGetADCVal(2, 2), 0x30);

    // Latched inputs keep what they saw at the latch.
    ASSERT_EQ(VexoDefineStatus(2, IoItemSynchInBits), 1);
    // The latch captures 0x0005, the inputs are then cleared, and the NoOp's reply reports the
    // latched word, which still has bits 0 and 2.
    EXPECT_EQ(VexoSynchInput(2), 1);
    net.sim().SetIoInputs(1, 0x0000, {0, 0, 0});
    EXPECT_EQ(VexoNoOp(2), 1);
    EXPECT_EQ(IoInBitSVal(2, 0), 1);
    EXPECT_EQ(IoInBitSVal(2, 2), 1);

    // Every item at once: 19 bytes, identification included.
    EXPECT_EQ(VexoReadStatus(2, 0xFF), 1);
    EXPECT_EQ(VexoGetModType(2), ModTypeIo);
    EXPECT_EQ(VexoGetModVer(2), 1);
    // The same reply carries the cleared input word.
    EXPECT_EQ(IoInBitVal(2, 0), 0);
}

// Drop, Garbage and StatusError each fail the NoOp and leave bit 0 at 1 although the module now
// reports 0; three failures are counted, and the next exchange is still sent and succeeds.
TEST(IoOnSimulator, FaultyRepliesLeaveTheRecord) {
    SimulatedNetwork net(kChain, 57600);
    ASSERT_EQ(net.Found(), 3);
    net.sim().SetIoInputs(1, 0x0001, {0, 0, 0});
    ASSERT_EQ(VexoDefineStatus(2, IoItemInBits), 1);
    ASSERT_EQ(IoInBitVal(2, 0), 1);
    net.sim().SetIoInputs(1, 0x0000, {0, 0, 0});
    for (vexosim::Fault fault : {vexosim::Fault::Drop, vexosim::Fault::Garbage,
                                 vexosim::Fault::StatusError}) {
        net.sim().InjectFault(1, fault);
        EXPECT_EQ(VexoNoOp(2), 0);
        EXPECT_EQ(IoInBitVal(2, 0), 1);
    }
    EXPECT_EQ(GetSioError(), 3);
    EXPECT_EQ(VexoNoOp(2), 1);
    EXPECT_EQ(IoInBitVal(2, 0), 0);
}

}  // namespace
