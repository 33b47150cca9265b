// The simulated stepper drive and I/O module against raw packets.
#include "sim_fixture.h"

namespace simtest {
namespace {

constexpr uint8_t kStepResetPos = 0, kStepLoad = 4, kStepParams = 6, kStepStop = 7,
                  kStepOutputs = 8, kStepHoming = 9;
constexpr uint8_t kIoBitDir = 0, kIoPwm = 4, kIoSynchOut = 5, kIoOutBits = 6, kIoStage = 7,
                  kIoTimerMode = 8;

class SimStepper : public SimTest {
protected:
    void SetUp() override {
        Boot({{ModTypeStep, 1}});
        AddressChain(1);
    }
    vexosim::StepState Step() { return net->Module(0).step; }
    bool WaitStill() { return WaitFor([&] { return !Step().moving; }, 5000); }
};

// Load's mode byte picks the fields that follow: in these tests 0x01 brings a four-byte position,
// 0x02 speed, 0x04 acceleration and 0x08 a two-byte step time plus a rate byte, so 0x0F carries
// all ten bytes.
TEST_F(SimStepper, DocumentedLoadInRangeZeroStepsAtItsStepTime) {
    // Mode 0x0F, position 258, speed 1, acceleration 1, step time 64913 (1000 steps/s in
    // range 0, the power-up range), rate byte 40.
    line->Exchange(Packet(1, kStepLoad, {0x0F, 0x02, 0x01, 0x00, 0x00, 0x01, 0x01, 0x91, 0xFD, 0x28}), 2);
    vexosim::StepState s = Step();
    EXPECT_EQ(s.cmdPos, 258);
    EXPECT_EQ(s.cmdSpeed, 1);
    EXPECT_EQ(s.cmdAcc, 1);
    EXPECT_EQ(s.cmdStepTime, 64913);
    EXPECT_EQ(s.rateByte, 40);
    EXPECT_EQ(s.moveMode, 0x0F);
    ASSERT_TRUE(WaitFor([&] { return Step().pos > 0; }));
    // The expected reply reuses the status byte actually received, since motion can change it;
    // only the data bytes are compared, here 0x91 0xFD, that is 64913 little-endian.
    Bytes stepTime = ReadStatus(1, 0x04, 4);
    EXPECT_EQ(stepTime, Reply(stepTime.at(0), {0x91, 0xFD}));
    ASSERT_TRUE(WaitStill());
    // Once stopped, the data begins with the position as four little-endian bytes, 0x0102 = 258.
    Bytes done = ReadStatus(1, 0x05, 8);
    EXPECT_EQ(done, Reply(done.at(0), {0x02, 0x01, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(SimStepper, ParametersSelectTheStepRateRange) {
    // The six data bytes land in ctrlMode, minSpeed, runCurrent, holdCurrent, thermLimit and
    // emAcc, in that order.
    line->Exchange(Packet(1, kStepParams, {0x00, 0x02, 0x03, 0x04, 0x05, 0x06}), 2);
    vexosim::StepState p = Step();
    EXPECT_EQ(p.ctrlMode, 0);
    EXPECT_EQ(p.minSpeed, 2);
    EXPECT_EQ(p.runCurrent, 3);
    EXPECT_EQ(p.holdCurrent, 4);
    EXPECT_EQ(p.thermLimit, 5);
    EXPECT_EQ(p.emAcc, 6);
    // Range 3: step time 60552 is 1000 steps/s.
    line->Exchange(Packet(1, kStepLoad, {0x09, 0x02, 0x01, 0x00, 0x00, 0x88, 0xEC, 0x05}), 2);
    ASSERT_TRUE(WaitFor([&] { return Step().pos > 0; }));
    EXPECT_EQ(ReadStatus(1, 0x04, 4), Reply(0x08, {0x88, 0xEC}));
    ASSERT_TRUE(WaitStill());
    EXPECT_EQ(Step().pos, 258);
    EXPECT_EQ(Step().rateByte, 5);
}

TEST_F(SimStepper, ProfiledMoveVelocityModeAndStop) {
    // Speed 40 and acceleration 10 in units of 25 steps/s.
    Bytes load{0x07};
    // -300 goes out as its two's-complement bytes low first: 0xD4 0xFE 0xFF 0xFF.
    for (int i = 0; i < 4; ++i) load.push_back(static_cast<uint8_t>(static_cast<uint32_t>(-300) >> (8 * i)));
    load.insert(load.end(), {40, 10});
    line->Exchange(Packet(1, kStepLoad, load), 2);
    ASSERT_TRUE(WaitStill());
    EXPECT_EQ(Step().pos, -300);

    // Mode 0x16 carries speed and acceleration but no position, so the drive keeps running;
    // waiting for -250 proves it moved at least 50 steps before the stop.
    line->Exchange(Packet(1, kStepLoad, {0x16, 40, 10}), 2);
    ASSERT_TRUE(WaitFor([&] { return Step().pos > -250; }));
    // Stop control 0x01 halts within the exchange itself: moving is already false on the next
    // read, and the 20 ms sleep shows the count no longer changes.
    line->Exchange(Packet(1, kStepStop, {0x01}), 2);
    int32_t stopped = Step().pos;
    EXPECT_FALSE(Step().moving);
    EXPECT_EQ(Step().stopCtrl, 0x01);
    usleep(20000);
    EXPECT_EQ(Step().pos, stopped);
    line->Exchange(Packet(1, kStepResetPos), 2);
    EXPECT_EQ(Step().pos, 0);
}

TEST_F(SimStepper, OutputsAndInputsShowInTheItems) {
    net->SetStepInputs(0, 0x77, 0x3C);
    line->Exchange(Packet(1, kStepOutputs, {0x5A}), 2);
    Bytes items = ReadStatus(1, 0x4A, 5);
    // Item 0x4A returns the two input bytes the test set, then the output byte last written.
    EXPECT_EQ(items, Reply(items.at(0), {0x77, 0x3C, 0x5A}));
    EXPECT_EQ(Step().outputs, 0x5A);
}

TEST_F(SimStepper, HomingCapturesAndStops) {
    // Arm on the home input, stop on capture; run toward 3000 at about 10000 steps/s.
    line->Exchange(Packet(1, kStepHoming, {0x14}), 2);
    EXPECT_TRUE(Step().homing);
    // Position 0x0BB8 = 3000 and step time 0xFFC3; the capture at 2000 stops the move, and the run
    // may pass it by fewer than 20 steps.
    line->Exchange(Packet(1, kStepLoad, {0x09, 0xB8, 0x0B, 0x00, 0x00, 0xC3, 0xFF, 0x00}), 2);
    ASSERT_TRUE(WaitStill());
    EXPECT_EQ(Step().home, 2000);
    EXPECT_GE(Step().pos, 2000);
    EXPECT_LT(Step().pos, 2020);
}

class SimIo : public SimTest {
protected:
    void SetUp() override {
        // Module 0 is version 1 and module 1 version 2, which decides how many pins each can
        // drive.
        Boot({{ModTypeIo, 1}, {ModTypeIo, 2}});
        AddressChain(2);
    }
    vexosim::IoState Io(size_t i = 0) { return net->Module(i).io; }
};

TEST_F(SimIo, InputBitsReadPinsAndAdcChannels) {
    net->SetIoInputs(0, 0x0ABC, {1, 2, 3});
    Bytes items = ReadStatus(1, 0x0F, 7);
    // Pins come back low byte first (0xBC 0x0A), followed by the three channel values.
    EXPECT_EQ(items, Reply(items.at(0), {0xBC, 0x0A, 1, 2, 3}));
}

TEST_F(SimIo, OutputPinsReadBackWhatTheyDrive) {
    // Pin 3 an output (the documented F7 0F), driven high; its input level no longer counts.
    net->SetIoInputs(0, 0x0000, {0, 0, 0});
    // Direction word 0x0FF7 clears only bit 3, and a clear bit makes a pin an output; the read
    // shows 0x0008 although every input pin is held low.
    line->Exchange(Packet(1, kIoBitDir, {0xF7, 0x0F}), 2);
    line->Exchange(Packet(1, kIoOutBits, {0x08, 0x00}), 2);
    EXPECT_EQ(Io().bitDir, 0x0FF7);
    EXPECT_EQ(Io().outBits, 0x0008);
    EXPECT_EQ(ReadStatus(1, 0x01, 4), Reply(0x08, {0x08, 0x00}));

    // All pins outputs, all driven: version 1 drives twelve, other versions seven.
    for (uint8_t addr = 1; addr <= 2; ++addr) {
        line->Exchange(Packet(addr, kIoBitDir, {0x00, 0x00}), 2);
        line->Exchange(Packet(addr, kIoOutBits, {0xFF, 0xFF}), 2);
    }
    EXPECT_EQ(Io(0).inBits, 0x0FFF);
    EXPECT_EQ(Io(1).inBits, 0x007F);
}

TEST_F(SimIo, StagedOutputsWaitForTheSynchronousCommand) {
    line->Exchange(Packet(1, kIoPwm, {7, 9}), 2);
    EXPECT_EQ(Io().pwm1, 7);
    EXPECT_EQ(Io().pwm2, 9);
    // Stage leaves outBits untouched and holds 0xFFFF plus PWM 0x0A and 0x14 as pending until the
    // synchronous command.
    line->Exchange(Packet(1, kIoStage, {0xFF, 0xFF, 0x0A, 0x14}), 2);
    EXPECT_EQ(Io().outBits, 0);
    EXPECT_EQ(Io().pendingOutBits, 0xFFFF);
    // One command to both modules at once.
    line->Exchange(Packet(2, kIoStage, {0x01, 0x00, 0x00, 0x00}), 2);
    // Address 0xFF reaches both modules at once and draws no answer, so the line stays silent.
    EXPECT_TRUE(line->Silence(Packet(0xFF, kIoSynchOut)).empty());
    EXPECT_EQ(Io(0).outBits, 0xFFFF);
    EXPECT_EQ(Io(0).pwm1, 10);
    EXPECT_EQ(Io(0).pwm2, 20);
    EXPECT_EQ(Io(1).outBits, 0x0001);
}

TEST_F(SimIo, SynchInputLatchesInputsAndTimer) {
    // Timer mode 1 starts the timer; the 20 ms sleep lets it count, so the latched value is above
    // zero.
    line->Exchange(Packet(1, kIoTimerMode, {1}), 2);
    net->SetIoInputs(0, 0x0123, {0, 0, 0});
    usleep(20000);
    line->Exchange(Packet(1, CmdSynchInput), 2);
    net->SetIoInputs(0, 0x0000, {0, 0, 0});
    vexosim::IoState io = Io();
    EXPECT_EQ(io.synchInBits, 0x0123);
    EXPECT_EQ(io.inBits, 0);
    EXPECT_GT(io.synchTimer, 0u);
    Bytes latched = ReadStatus(1, 0xC0, 8);
    ASSERT_EQ(latched.size(), 8u);
    // The latched pins come back low byte first right after the status byte, unaffected by the
    // inputs cleared afterwards.
    EXPECT_EQ(latched[1], 0x23);
    EXPECT_EQ(latched[2], 0x01);

    // The timer runs while its mode is not 0 and holds at 0.
    uint32_t t1 = Io().timer;
    usleep(30000);
    uint32_t t2 = Io().timer;
    EXPECT_GT(t2, t1);
    line->Exchange(Packet(1, kIoTimerMode, {0}), 2);
    uint32_t held = Io().timer;
    usleep(30000);
    EXPECT_EQ(Io().timer, held);
}

}  // namespace
}  // namespace simtest
