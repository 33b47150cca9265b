// Stepper drives found at start-up, commanded and read back on a simulated network.
#include <gtest/gtest.h>

#include "simulated_network.h"
#include "vexolib.h"
#include "vexosim.h"

namespace {

using vexo::test::SimulatedNetwork;
using vexosim::ModuleSpec;

// Two steppers and an I/O module at addresses 1, 2 and 3.
const std::vector<ModuleSpec> kChain = {{ModTypeStep, 1}, {ModTypeStep, 1}, {ModTypeIo, 1}};

// With the two steppers first in the chain, simulator Module(0) is the drive at address 1 and
// Module(1) the drive at address 2; the other tests rely on this too.
TEST(StepperOnSimulator, CommandsReachTheDrive) {
    SimulatedNetwork net(kChain, 57600);
    ASSERT_EQ(net.Found(), 3);
    EXPECT_EQ(VexoGetModType(1), ModTypeStep);

    // The asserts below show where the arguments land: the second as control mode, the third as
    // minimum speed, the sixth as the rate byte and the last as emergency acceleration.
    EXPECT_EQ(StepSetParam(1, 0x08, 2, 3, 4, 5, 6), 1);  // range 3
    EXPECT_EQ(StepLoadTraj(1, 0x0F, 1000, 10, 20, 60552), 1);
    vexosim::StepState s = net.sim().Module(0).step;
    EXPECT_EQ(s.ctrlMode, 0x08);
    EXPECT_EQ(s.minSpeed, 2);
    EXPECT_EQ(s.emAcc, 6);
    EXPECT_EQ(s.cmdPos, 1000);
    EXPECT_EQ(s.cmdSpeed, 10);
    EXPECT_EQ(s.cmdAcc, 20);
    EXPECT_EQ(s.cmdStepTime, 60552);
    EXPECT_EQ(s.rateByte, 5);

    // A 20-microsecond period is 50000 steps per second, which the rate tests put at step time
    // 65452 in range 3, the range set above.
    EXPECT_EQ(StepLoadUnprofiledTraj(1, 0x08, 0, 20.0), 1);
    EXPECT_EQ(StepSetOutputs(1, 0x21), 1);
    EXPECT_EQ(StepSetHoming(1, 0x13), 1);
    EXPECT_EQ(StepStopMotor(1, 0x01), 1);
    s = net.sim().Module(0).step;
    EXPECT_EQ(s.cmdStepTime, 65452);
    EXPECT_EQ(s.rateByte, 250);
    EXPECT_EQ(s.outputs, 0x21);
    EXPECT_EQ(s.homeCtrl, 0x13);
    EXPECT_EQ(s.stopCtrl, 0x01);
    EXPECT_EQ(net.sim().Module(1).step.outputs, 0);  // the other drive heard none of it
    EXPECT_EQ(GetSioError(), 0);
}

TEST(StepperOnSimulator, StatusItemsAreReadBack) {
    SimulatedNetwork net(kChain, 115200);
    ASSERT_EQ(net.Found(), 3);
    net.sim().SetStepInputs(1, 0x44, 0x5A);
    // Defining the items is itself an exchange whose reply already carries them, so the A/D and
    // input bytes read back without another poll.
    ASSERT_EQ(VexoDefineStatus(2, StepItemAD | StepItemInByte), 1);
    EXPECT_EQ(StepGetAD(2), 0x44);
    EXPECT_EQ(StepGetInbyte(2), 0x5A);

    // A one-off read of every item: the top bit is dropped for a stepper.
    EXPECT_EQ(VexoReadStatus(2, 0xFF), 1);
    // The one-off read refreshes type and version but leaves the defined items as they were.
    EXPECT_EQ(VexoGetModType(2), ModTypeStep);
    EXPECT_EQ(VexoGetModVer(2), 1);
    EXPECT_EQ(VexoGetStatItems(2), StepItemAD | StepItemInByte);

    ASSERT_EQ(VexoDefineStatus(2, StepItemPos), 1);
    EXPECT_EQ(StepResetPos(2), 1);
    EXPECT_EQ(StepGetPos(2), 0);
}

TEST(StepperOnSimulator, FaultyRepliesLeaveTheRecord) {
    SimulatedNetwork net(kChain, 57600);
    ASSERT_EQ(net.Found(), 3);
    net.sim().SetStepInputs(0, 0x11, 0x22);
    ASSERT_EQ(VexoDefineStatus(1, StepItemInByte), 1);
    ASSERT_EQ(StepGetInbyte(1), 0x22);
    // The drive now holds 0x33 while the record still holds 0x22, so any faulty reply that got
    // decoded would show.
    net.sim().SetStepInputs(0, 0x11, 0x33);

    net.sim().InjectFault(0, vexosim::Fault::CorruptChecksum);
    EXPECT_EQ(VexoNoOp(1), 0);
    net.sim().InjectFault(0, vexosim::Fault::Truncate);
    EXPECT_EQ(VexoNoOp(1), 0);
    EXPECT_EQ(GetSioError(), 2);
    EXPECT_EQ(StepGetInbyte(1), 0x22);

    net.sim().InjectFault(0, vexosim::Fault::StatusError);
    EXPECT_EQ(VexoNoOp(1), 0);
    EXPECT_NE(VexoGetStat(1) & 0x02, 0);
    EXPECT_EQ(StepGetInbyte(1), 0x22);

    // Each injected fault spoiled a single reply: the next exchange succeeds, takes the new input
    // byte and clears the error.
    EXPECT_EQ(VexoNoOp(1), 1);
    EXPECT_EQ(StepGetInbyte(1), 0x33);
    EXPECT_EQ(GetSioError(), 0);
}

TEST(StepperOnSimulator, GroupCommandReachesBothDrives) {
    SimulatedNetwork net(kChain, 57600);
    ASSERT_EQ(net.Found(), 3);
    ASSERT_EQ(VexoSetGroupAddr(1, 0x81, 0), 1);
    ASSERT_EQ(VexoSetGroupAddr(2, 0x81, 1), 1);
    EXPECT_EQ(StepStopMotor(0x81, 0x05), 1);  // the reply is the leader's, drive 2
    EXPECT_EQ(net.sim().Module(0).step.stopCtrl, 0x05);
    EXPECT_EQ(net.sim().Module(1).step.stopCtrl, 0x05);
    // Only the leader replies, yet both records hold the new stop control.
    EXPECT_EQ(StepGetStopCtrl(1), 0x05);
    EXPECT_EQ(StepGetStopCtrl(2), 0x05);
    EXPECT_EQ(GetSioError(), 0);
}

}  // namespace
