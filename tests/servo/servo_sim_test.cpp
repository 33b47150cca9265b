// Servo drives found at start-up and driven on a simulated network: a trajectory that moves
// the drive, the stored settings of an input-port module, and path points consumed by a
// path-mode module.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "network/net_state.h"
#include "servo/servo_data.h"
#include "simulated_network.h"
#include "vexolib.h"
#include "vexosim.h"

namespace {

using vexo::test::SimulatedNetwork;

// Polls module addr with no-ops until done() holds or the time is up.
template <class Done>
bool PollUntil(uint8_t addr, Done done, int limitMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
        if (VexoNoOp(addr) == 1 && done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ServoOnSimulator, TrajectoryMovesTheDrive) {
    SimulatedNetwork net({{ModTypeServo, 10}, {ModTypeServo90, 2}}, 115200);
    ASSERT_EQ(net.Found(), 2);
    ASSERT_EQ(VexoDefineStatus(1, ServoItemPos | ServoItemAux), 1);

    // Position, velocity (16.16: 20 counts per tick) and acceleration, servo on, start now.
    ASSERT_EQ(ServoLoadTraj(1, 0x97, 3000, 20 << 16, 1 << 16, 0), 1);
    EXPECT_TRUE(PollUntil(1, [] { return ServoGetPos(1) == 3000; })) << ServoGetPos(1);
    const vexosim::ServoState s = net.sim().Module(0).servo;
    EXPECT_EQ(s.cmdPos, 3000);
    EXPECT_EQ(s.moveCtrl, 0x97);
    EXPECT_EQ(ServoGetCmdPos(1), 3000);

    // The type 90 version 2 drive takes all 16 bits of a PWM value.
    ASSERT_EQ(ServoLoadTraj10(2, 0x08, 0, 0, 0, 0x0123), 1);
    EXPECT_EQ(net.sim().Module(1).servo.cmdPwm, 0x0123);
    EXPECT_EQ(GetSioError(), 0);
}

TEST(ServoOnSimulator, StoredSettingsOfAnInputPortModule) {
    SimulatedNetwork net({{ModTypeServo, 65}}, 57600);
    ASSERT_EQ(net.Found(), 1);

    ASSERT_EQ(ServoEEPROMCtrl(1, 0, 0, 0, 0, 0), 1);
    const auto block = net.sim().Module(0).servo.eeprom;
    int16_t g1, g2, g3, g4, g7;
    uint8_t g5, g6, rate, g9;
    ServoGetGain(1, &g1, &g2, &g3, &g4, &g5, &g6, &g7, &rate, &g9);
    EXPECT_EQ(g1, block[0] | block[1] << 8);
    EXPECT_EQ(g2, block[2] | block[3] << 8);
    EXPECT_EQ(g7, block[10] | block[11] << 8);
    EXPECT_EQ(rate, block[12]);
    EXPECT_EQ(static_cast<uint32_t>(ServoGetCmdVel(1)),
              block[14] | block[15] << 8 | block[16] << 16 | uint32_t{block[17]} << 24);
    EXPECT_EQ(ServoGetServoInit(1), block[23]);
    EXPECT_EQ(ServoGetOutport1(1), block[24]);
    EXPECT_EQ(ServoGetSDMode(1), block[28]);

    // Power-up output ports go into the block; reading the ports back refreshes the record.
    ASSERT_EQ(ServoEEPROMCtrl(1, 0x10, 0xB1, 0xB2, 0xB3, 0xB4), 1);
    ASSERT_EQ(ServoEEPROMCtrl(1, 0x20, 0, 0, 0, 0), 1);
    EXPECT_EQ(ServoGetOutport1(1), 0xB1);
    EXPECT_EQ(ServoGetOutport4(1), 0xB4);
    EXPECT_EQ(net.sim().Module(0).servo.outports[3], 0xB4);  // and the drive loaded them

    // Input ports travel in item 0x80 on these versions.
    net.sim().SetServoInputs(0, 0x7F, {0x01, 0x02, 0x03});
    ASSERT_EQ(VexoDefineStatus(1, ServoItemAD | ServoItemPathOrInports), 1);
    EXPECT_EQ(ServoGetAD(1), 0x7F);
    EXPECT_EQ(ServoGetInport1(1), 0x01);
    EXPECT_EQ(ServoGetInport3(1), 0x03);
    EXPECT_EQ(GetSioError(), 0);
}

TEST(ServoOnSimulator, PathPointsAreConsumedInOrder) {
    SimulatedNetwork net({{ModTypeServo, 75}}, 115200);
    ASSERT_EQ(net.Found(), 1);
    net.sim().SetServoPosition(0, 500);
    net.sim().SetServoPositionError(0, 4);

    ASSERT_EQ(VexoDefineStatus(1, ServoItemPos | ServoItemAux | ServoItemPathOrInports), 1);
    ASSERT_EQ(ServoStopMotor(1, 0x21), 1);  // amplifier on, point count in every reply
    ASSERT_EQ(ServoSetFastPath(1, 0), 1);
    ServoInitPath(1);
    EXPECT_EQ(ServoGetPos(1), 500);
    const int32_t anchor = vexo::RecordOf<vexo::ServoData>(vexo::Net(), 1)->pathPos;
    EXPECT_EQ(anchor, 504);  // where the drive is commanded to be

    std::vector<int32_t> points;
    for (int i = 1; i <= 14; ++i) points.push_back(anchor + (i % 2 ? 1 : -1) * 300 * i);
    ASSERT_EQ(ServoAddPathPoints(1, 7, points.data(), 0), 1);
    EXPECT_EQ(ServoGetNPoints(1), 7);
    ASSERT_EQ(ServoAddPathPoints(1, 7, points.data() + 7, 0), 1);
    EXPECT_EQ(ServoGetNPoints(1), 14);
    ASSERT_EQ(ServoStartPathMode(1), 1);

    // Path mode runs until the buffer is empty.
    EXPECT_TRUE(PollUntil(1, [] { return (ServoGetAux(1) & 0x40) == 0 && ServoGetNPoints(1) == 0; }));
    EXPECT_EQ(net.sim().ExecutedPositions(0), points);
    EXPECT_EQ(ServoGetPos(1), points.back() - 4);
    EXPECT_EQ(GetSioError(), 0);
}

}  // namespace
