// The simulated servo drive against raw packets: trajectories, stop, gains, outputs,
// homing, the stored settings of versions 60 to 69 and the path mode of versions 70 to 79.
#include <chrono>

#include "sim_fixture.h"

namespace simtest {
namespace {

using vexosim::ModuleSpec;
using Clock = std::chrono::steady_clock;

// Command codes sent by these tests. Code 13 carries path points on versions 70 to 79 and
// stored-settings requests on 60 to 69, as the tests show.
constexpr uint8_t kLoadTraj = 4, kStartMotion = 5, kSetGain = 6, kStop = 7, kOutputs = 8,
                  kHoming = 9, kPathOrEeprom = 13, kResetPos = 0;
// Bits of the first reply byte as tested here.
constexpr uint8_t kMoveDone = 0x01, kHomingArmed = 0x80;
// Bits of ServoState::aux. The 0x40 bit is also read from reply byte 5 under item set 0xC9.
constexpr uint8_t kAuxHomeCaptured = 0x01, kAuxServoOn = 0x04, kAuxPathMode = 0x40;

void Append32(Bytes& out, int32_t v) {
    // Low byte first. Casting to uint32_t makes the shifts of negative values well defined, so -5
    // gives FB FF FF FF.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// Trajectory data: mode byte, position, velocity, acceleration (all three present).
Bytes Trajectory(uint8_t mode, int32_t pos, int32_t vel, int32_t acc) {
    // One mode byte and three 32-bit fields, 13 data bytes in all.
    Bytes d{mode};
    Append32(d, pos);
    Append32(d, vel);
    Append32(d, acc);
    return d;
}

// One servo at address 1. Servo() takes a fresh snapshot on each call, so WaitStill and WaitFor
// predicates see the drive move between polls.
class SimServo : public SimTest {
protected:
    void BootServo(uint8_t version, uint8_t type = ModTypeServo) {
        Boot({{type, version}});
        AddressChain(1);
    }
    vexosim::ServoState Servo() { return net->Module(0).servo; }
    bool WaitStill(int timeoutMs = 5000) {
        return WaitFor([&] { return !Servo().moving; }, timeoutMs);
    }
};

TEST_F(SimServo, PositionMoveRampsToTheTargetAndStops) {
    BootServo(75);
    // Mode 0x97: start now, servo on, position, velocity 2 counts/tick, small acceleration.
    Bytes reply = line->Exchange(Packet(1, kLoadTraj, Trajectory(0x97, 3000, 0x20000, 0x800)), 2);
    ASSERT_EQ(reply.size(), 2u);
    // The move has only started, so the done bit is still clear in the immediate reply.
    EXPECT_EQ(reply[0] & kMoveDone, 0);
    EXPECT_EQ(Servo().target, 3000);

    // The flag is set on any poll that catches the position strictly between 0 and 3000, proving a
    // ramp rather than a jump.
    bool sawMidway = false;
    ASSERT_TRUE(WaitFor([&] {
        vexosim::ServoState s = Servo();
        if (s.pos > 0 && s.pos < 3000) sawMidway = true;
        return !s.moving;
    }));
    EXPECT_TRUE(sawMidway);
    Bytes done = ReadStatus(1, 0x01, 6);
    // 3000 is 0x0BB8, sent low byte first.
    EXPECT_EQ(done, Reply(done.at(0), {0xB8, 0x0B, 0x00, 0x00}));
    EXPECT_EQ(done[0] & kMoveDone, kMoveDone);
    EXPECT_EQ(Servo().moveCtrl, 0x97);
    EXPECT_EQ(Servo().cmdVel, 0x20000);

    // Loaded without "start now", the move waits for the start command.
    line->Exchange(Packet(1, kLoadTraj, Trajectory(0x17, 0, 0x40000, 0x2000)), 2);
    usleep(30000);
    EXPECT_EQ(Servo().pos, 3000);
    line->Exchange(Packet(1, kStartMotion), 2);
    ASSERT_TRUE(WaitStill());
    EXPECT_EQ(Servo().pos, 0);
}

TEST_F(SimServo, VelocityModeRunsUntilStopped) {
    BootServo(75);
    line->Exchange(Packet(1, kLoadTraj, Trajectory(0xB7, 0, 0x10000, 0x1000)), 2);
    ASSERT_TRUE(WaitFor([&] { return Servo().pos > 50; }));
    line->Exchange(Packet(1, kStop, {0x04}), 2);
    // Stop 0x04 ends the move at once: the snapshot right after the reply already shows it still,
    // and 30 ms later the position has not changed.
    vexosim::ServoState stopped = Servo();
    EXPECT_FALSE(stopped.moving);
    EXPECT_EQ(stopped.stopCtrl, 0x04);
    usleep(30000);
    EXPECT_EQ(Servo().pos, stopped.pos);

    // Reverse (0x40) runs the other way.
    line->Exchange(Packet(1, kLoadTraj, Trajectory(0xF7, 0, 0x10000, 0x1000)), 2);
    ASSERT_TRUE(WaitFor([&] { return Servo().pos < stopped.pos - 50; }));
    line->Exchange(Packet(1, kStop, {0x02}), 2);  // motor off
    EXPECT_EQ(Servo().aux & kAuxServoOn, 0);
    line->Exchange(Packet(1, kStop, {0x01}), 2);  // amplifier on again
    EXPECT_EQ(Servo().aux & kAuxServoOn, kAuxServoOn);
}

TEST_F(SimServo, PwmWidthDependsOnTypeAndVersion) {
    Boot({{ModTypeServo, 75}, {ModTypeServo90, 2}});
    AddressChain(2);
    // Mode 0x08 (PWM only): one byte on type 0, two on type 90 version 2.
    line->Exchange(Packet(1, kLoadTraj, {0x08, 0x23}), 2);
    line->Exchange(Packet(2, kLoadTraj, {0x08, 0x23, 0x01}), 2);
    EXPECT_EQ(net->Module(0).servo.cmdPwm, 0x23);
    // Bytes 0x23 and 0x01 combine low byte first into 0x0123.
    EXPECT_EQ(net->Module(1).servo.cmdPwm, 0x0123);
    // A load whose length does not match its mode byte is ignored.
    line->Exchange(Packet(1, kLoadTraj, {0x08, 0x45, 0x01}), 2);
    // 0x45 is never taken; the earlier 0x23 stays.
    EXPECT_EQ(net->Module(0).servo.cmdPwm, 0x23);
}

TEST_F(SimServo, GainsAndOutputsAreStored) {
    BootServo(75);
    // Layout as checked below: gains 1 to 4 as 16-bit little-endian words, gains 5 and 6 as single
    // bytes, gain 7 as a word, then servo rate and gain 9, 14 bytes in all.
    Bytes gains{0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 9, 10, 0x0C, 0x0B, 2, 14};
    line->Exchange(Packet(1, kSetGain, gains), 2);
    vexosim::ServoGains g = Servo().gains;
    EXPECT_EQ(g.gain1, 0x0102);
    EXPECT_EQ(g.gain4, 0x0708);
    EXPECT_EQ(g.gain5, 9);
    EXPECT_EQ(g.gain6, 10);
    EXPECT_EQ(g.gain7, 0x0B0C);
    EXPECT_EQ(g.servoRate, 2);
    EXPECT_EQ(g.gain9, 14);

    // I/O control 0x50 announces output ports 1 and 3.
    line->Exchange(Packet(1, kOutputs, {0x50, 0x11, 0x33}), 2);
    EXPECT_EQ(Servo().ioCtrl, 0x50);
    // Ports 1 and 3 land at indices 0 and 2.
    EXPECT_EQ(Servo().outports, (std::array<uint8_t, 4>{0x11, 0, 0x33, 0}));
    // The fast-path command is the control byte alone: the ports stay.
    line->Exchange(Packet(1, kOutputs, {0x4C}), 2);
    EXPECT_EQ(Servo().ioCtrl, 0x4C);
    EXPECT_EQ(Servo().outports, (std::array<uint8_t, 4>{0x11, 0, 0x33, 0}));
}

TEST_F(SimServo, HomingCapturesTheNextHomeMark) {
    BootServo(75);
    net->SetServoPosition(0, 1900);
    // The homing-armed bit shows in the reply to the arming command itself.
    Bytes armed = line->Exchange(Packet(1, kHoming, {0x08}), 2);
    EXPECT_EQ(armed.at(0) & kHomingArmed, kHomingArmed);
    // The move from 1900 to 2100 crosses the point the simulator captures as home, 2000.
    line->Exchange(Packet(1, kLoadTraj, Trajectory(0x97, 2100, 0x10000, 0x1000)), 2);
    ASSERT_TRUE(WaitStill());
    vexosim::ServoState s = Servo();
    EXPECT_EQ(s.home, 2000);
    EXPECT_FALSE(s.homing);
    EXPECT_EQ(s.aux & kAuxHomeCaptured, kAuxHomeCaptured);
    Bytes home = ReadStatus(1, 0x10, 6);
    // 2000 is 0x07D0, low byte first.
    EXPECT_EQ(home, Reply(home.at(0), {0xD0, 0x07, 0x00, 0x00}));
    EXPECT_EQ(home[0] & kHomingArmed, 0);

    line->Exchange(Packet(1, CmdClearBits), 2);
    EXPECT_EQ(Servo().aux & kAuxHomeCaptured, 0);
    // Position relative to home, then plain reset.
    line->Exchange(Packet(1, kResetPos, {0x01}), 2);
    EXPECT_EQ(Servo().pos, 100);
    EXPECT_EQ(Servo().home, 0);
    line->Exchange(Packet(1, kResetPos), 2);
    EXPECT_EQ(Servo().pos, 0);
}

TEST_F(SimServo, EepromReadSendsTheBlockThenTheStatusReply) {
    BootServo(65);
    // Defining item 0x01 makes the status reply 6 bytes, so the answer below is the 29-byte block
    // plus 6.
    line->Exchange(Packet(1, CmdDefineStatus, {0x01}), 6);
    net->SetServoPosition(0, 7);
    // The documented request: code 13 with the one data byte 0x00.
    Bytes answer = line->Exchange({0xAA, 0x01, 0x1D, 0x00, 0x1E}, 29 + 6);
    ASSERT_EQ(answer.size(), 35u);
    std::array<uint8_t, 29> block;
    std::copy_n(answer.begin(), 29, block.begin());
    EXPECT_EQ(block, Servo().eeprom);
    EXPECT_EQ(block[12], 1);  // factory servo rate
    Bytes status(answer.begin() + 29, answer.end());
    EXPECT_EQ(status, Reply(status[0], {7, 0, 0, 0}));

    // Save the running gains, set the power-up flag, reset: the gains come back.
    Bytes gains{1, 0, 2, 0, 3, 0, 4, 0, 5, 6, 7, 0, 3, 9};
    line->Exchange(Packet(1, kSetGain, gains), 6);
    // 0x01 stores the running gains in bytes 0 to 13 of the block, and 0xC0 sets the power-up flag
    // at byte 23, as the checks below show.
    line->Exchange(Packet(1, kPathOrEeprom, {0x01}), 6);
    line->Exchange(Packet(1, kPathOrEeprom, {0xC0}), 6);
    EXPECT_TRUE(std::equal(gains.begin(), gains.end(), Servo().eeprom.begin()));
    EXPECT_EQ(Servo().eeprom[23], 1);
    EXPECT_TRUE(line->Silence(Packet(1, CmdHardReset)).empty());
    // After the reset the gains come from the stored block: 3 and 9 are the last two of the 14
    // bytes saved.
    EXPECT_EQ(Servo().gains.servoRate, 3);
    EXPECT_EQ(Servo().gains.gain9, 9);

    // Power-up output ports (0x10 with four bytes), then loaded into the outputs (0x20).
    AddressChain(1);
    // 0x30 is 0x10 and 0x20 together in one request.
    line->Exchange(Packet(1, kPathOrEeprom, {0x30, 0xA1, 0xA2, 0xA3, 0xA4}), 2);
    EXPECT_EQ(Servo().outports, (std::array<uint8_t, 4>{0xA1, 0xA2, 0xA3, 0xA4}));
}

TEST_F(SimServo, Code13IsNotAnEepromReadOutsideVersions60To69) {
    BootServo(75);
    // On version 75 the byte 0x00 is taken as path data, so only the 2-byte status reply comes
    // back instead of a 29-byte block.
    EXPECT_EQ(line->Silence(Packet(1, kPathOrEeprom, {0x00})).size(), 2u);
}

TEST_F(SimServo, PointCountAppearsAfterAStopWithBit0x20OnVersions70To79) {
    Boot({{ModTypeServo, 75}, {ModTypeServo, 65}});
    AddressChain(2);
    // Before the stop with 0x20, item 0x80 adds no bytes on version 75.
    EXPECT_EQ(ReadStatus(1, 0x80, 2).size(), 2u);
    line->Exchange(Packet(1, kStop, {0x20}), 2);
    line->Exchange(Packet(2, kStop, {0x20}), 2);
    EXPECT_TRUE(net->Module(0).servo.pathFlag);
    EXPECT_FALSE(net->Module(1).servo.pathFlag);
    Bytes count = ReadStatus(1, 0x80, 3);
    EXPECT_EQ(count, Reply(count.at(0), {0}));
    // Version 65 ignores the 0x20 bit: 0x80 still gives its three input ports, 5 bytes.
    EXPECT_EQ(ReadStatus(2, 0x80, 5).size(), 5u);  // still the three input ports only
}

TEST_F(SimServo, PathWordsDecodeByFlagBitAndFastPath) {
    struct Case {
        uint8_t ioCtrl;
        uint16_t word;
        int32_t step;
    };
    const Case cases[] = {
        {0x0C, 0x0002, 0},      {0x0C, 0x0000, 0},    {0x0C, 0x0007, -1},
        {0x0C, 0xFFFE, 16383},  {0x0C, 0xFFF8, 8191}, {0x4C, 0xFFF0, 4095},
        {0x4C, 0xFFFA, 8191},   {0x4C, 0x0051, -5},
    };
    BootServo(75);
    net->SetServoPosition(0, 1000);
    // Each case first stops with 0x00 to drop earlier points and anchor at position 1000. It then
    // sets the I/O control and sends one word, so lastPathPoint is 1000 plus that word's step and
    // the count is exactly 1.
    for (const Case& c : cases) {
        line->Exchange(Packet(1, kStop, {0x00}), 2);  // forgets points, anchors anew
        line->Exchange(Packet(1, kOutputs, {c.ioCtrl}), 2);
        line->Exchange(Packet(1, kPathOrEeprom, {uint8_t(c.word), uint8_t(c.word >> 8)}), 2);
        vexosim::ServoState s = Servo();
        EXPECT_EQ(s.lastPathPoint, 1000 + c.step) << std::hex << c.word;
        EXPECT_EQ(s.pathPoints, 1u);
    }
}

TEST_F(SimServo, PathPointsAreConsumedOnePerTickAtTheirRate) {
    struct Case {
        uint8_t ioCtrl;
        uint16_t word;  // +10 counts
        double tickMs;
    };
    // Three encodings of the same +10 step, each with its own tick period.
    const Case cases[] = {{0x0C, (10 << 2) | 2, 32.768}, {0x0C, 10 << 3, 16.384}, {0x4C, 10 << 4, 8.192}};
    BootServo(75);
    // This stop makes the point count item appear. Item set 0xC9 gives 10-byte replies, with aux
    // at byte 5 and the count at byte 8.
    line->Exchange(Packet(1, kStop, {0x20}), 2);
    line->Exchange(Packet(1, CmdDefineStatus, {0xC9}), 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tickMs);
        net->SetServoPosition(0, 1000);
        line->Exchange(Packet(1, kStop, {0x21}), 10);
        line->Exchange(Packet(1, kOutputs, {c.ioCtrl}), 10);
        Bytes batch;
        for (int i = 0; i < 7; ++i) batch.insert(batch.end(), {uint8_t(c.word), uint8_t(c.word >> 8)});
        line->Exchange(Packet(1, kPathOrEeprom, batch), 10);
        // Two batches of 7 words queue 14 points, and loading alone does not enter path mode.
        Bytes reply = line->Exchange(Packet(1, kPathOrEeprom, batch), 10);
        ASSERT_EQ(reply.size(), 10u);
        EXPECT_EQ(reply[8], 14);  // point count, last item of 0xC9
        EXPECT_EQ(reply[5] & kAuxPathMode, 0);

        uint32_t startsBefore = Servo().pathStarts, underrunsBefore = Servo().underruns;
        size_t executedBefore = net->ExecutedPositions(0).size();
        auto began = Clock::now();
        // An empty code 13 starts the path and sets the path-mode bit in its own reply.
        Bytes started = line->Exchange(Packet(1, kPathOrEeprom), 10);
        ASSERT_EQ(started.size(), 10u);
        EXPECT_EQ(started[5] & kAuxPathMode, kAuxPathMode);
        ASSERT_TRUE(WaitFor([&] { return !Servo().pathRunning; }, 5000));
        double elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        // The bound is one tick less than the 14 points, e.g. 13 × 32.768 ≈ 426 ms for the first
        // case.
        EXPECT_GE(elapsedMs, 13 * c.tickMs);

        std::vector<int32_t> executed = net->ExecutedPositions(0);
        ASSERT_EQ(executed.size(), executedBefore + 14);
        // The points run from 1000 in +10 steps: 1010 up to 1140.
        for (int i = 0; i < 14; ++i) EXPECT_EQ(executed[executedBefore + i], 1010 + 10 * i);
        vexosim::ServoState s = Servo();
        EXPECT_EQ(s.pos, 1140);
        EXPECT_EQ(s.pathStarts, startsBefore + 1);
        EXPECT_EQ(s.underruns, underrunsBefore + 1);  // path mode ends when it runs dry
        Bytes after = ReadStatus(1, 0xC9, 10);
        EXPECT_EQ(after[5] & kAuxPathMode, 0);
        EXPECT_EQ(after[8], 0);
    }
    // Each of the three cases ended with one underrun.
    EXPECT_EQ(net->counters().underruns, 3u);
}

TEST_F(SimServo, PathModeNeedsPointsAndAStopForgetsThem) {
    BootServo(75);
    net->SetServoPosition(0, 1000);
    // With no points queued, an empty code 13 neither starts the path nor counts a start.
    line->Exchange(Packet(1, kPathOrEeprom), 2);
    EXPECT_FALSE(Servo().pathRunning);
    EXPECT_EQ(Servo().pathStarts, 0u);

    line->Exchange(Packet(1, kPathOrEeprom, {0x2A, 0x00, 0x2A, 0x00, 0x2A, 0x00}), 2);
    // 0x2A is (10 << 2) | 2, the +10 word of the previous test, so three of them from 1000 end at
    // 1030.
    EXPECT_EQ(Servo().lastPathPoint, 1030);
    line->Exchange(Packet(1, kStop, {0x20}), 2);
    EXPECT_EQ(Servo().pathPoints, 0u);
    // After the stop the stream starts again from where the drive stands.
    line->Exchange(Packet(1, kPathOrEeprom, {0x16, 0x00}), 2);
    // 0x16 is (5 << 2) | 2, +5 from the drive's standing position of 1000.
    EXPECT_EQ(Servo().lastPathPoint, 1005);
}

TEST_F(SimServo, PointsBeyondTheBufferAreCountedAsOverflow) {
    BootServo(75);
    Bytes batch;
    for (int i = 0; i < 7; ++i) batch.insert(batch.end(), {0x06, 0x00});
    // 0x06 is (1 << 2) | 2, a +1 step. 14 × 7 = 98 points are sent against a buffer of 96, so 2
    // overflow.
    for (int i = 0; i < 14; ++i) line->Exchange(Packet(1, kPathOrEeprom, batch), 2);
    EXPECT_EQ(Servo().pathPoints, 96u);
    EXPECT_EQ(Servo().overflows, 2u);
    // From position 0 the last point reaches 98, so the overflowing points still advance
    // lastPathPoint.
    EXPECT_EQ(Servo().lastPathPoint, 98);
}

}  // namespace
}  // namespace simtest
