// The bytes each stepper command sends, what it stores, and which addresses it refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "module_line.h"
#include "net_fixture.h"
#include "stepper/step_data.h"
#include "vexolib.h"

namespace {

using vexo::StepData;
using vexo::test::Bytes;
using vexo::test::Packet;
using vexo::test::Reply;

// Address of the single stepper that SetUp places; each test drives it unless it places more
// modules.
constexpr uint8_t kStep = 1;
// NaN and the infinities below are step periods that StepLoadUnprofiledTraj must refuse without
// sending anything.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class StepCommands : public vexo::test::ModuleLine<StepData> {
protected:
    // Version 1 stepper at address 1, and a line that answers every packet, so commands succeed
    // unless a test replaces the responder.
    void SetUp() override {
        ModuleLine::SetUp();
        Place(kStep, ModTypeStep, 1);
        AnswerEveryPacket();
    }

    // The packets written since the last call. A packet to address 0 (no reply, and written
    // after everything before it) marks the end of what the library wrote.
    std::vector<Bytes> Sent() {
        // A library-written packet to address 0 goes out after everything before it. Cutting the
        // log at that marker leaves exactly what the test's own calls sent. The marker is
        // excluded, and a second call returns only newer packets.
        StepResetPos(0);
        return vexo::test::PacketsBefore(line, Packet(0, 0));
    }

    static StepData& Record(uint8_t addr) { return RecordAt(addr); }
    // The range is 3 minus the low two control bits: range 3 writes 0 and range 0 writes 3. The
    // upper control bits are cleared.
    static void SetRange(uint8_t addr, int range) {
        Record(addr).ctrlMode = static_cast<uint8_t>(3 - range);
    }
};

// Position 258 goes little-endian in four bytes (02 01 00 00). Speed and acceleration of 0 travel
// and are stored as 1. Step time 64913 is 0xFD91, sent low byte first. In the default range it is
// followed by rate byte 0x28 (40).
TEST_F(StepCommands, LoadTrajSendsEveryFieldWithZeroSpeedAndAccelerationAsOne) {
    EXPECT_EQ(StepLoadTraj(kStep, 0x0F, 258, 0, 0, 64913), 1);
    EXPECT_EQ(Sent(), std::vector<Bytes>{Packet(kStep, 4, {0x0F, 0x02, 0x01, 0x00, 0x00, 0x01,
                                                           0x01, 0x91, 0xFD, 0x28})});
    EXPECT_EQ(StepGetCmdPos(kStep), 258);
    EXPECT_EQ(StepGetCmdSpeed(kStep), 1);
    EXPECT_EQ(StepGetCmdAcc(kStep), 1);
    EXPECT_EQ(StepGetCmdST(kStep), 64913);
    EXPECT_EQ(StepGetMvMode(kStep), 0x0F);
}

TEST_F(StepCommands, LoadTrajModeSelectsTheFieldsSentAndStored) {
    struct Case {
        uint8_t mode;
        Bytes data;
    };
    // Position -2, speed 5, acceleration 6, step time 64913 (range 0: rate byte 40).
    const Case cases[] = {
        {0x00, {0x00}},
        {0xF0, {0xF0}},
        {0x01, {0x01, 0xFE, 0xFF, 0xFF, 0xFF}},
        {0x06, {0x06, 0x05, 0x06}},
        {0x88, {0x88, 0x91, 0xFD, 0x28}},
        {0x35, {0x35, 0xFE, 0xFF, 0xFF, 0xFF, 0x06}},
    };
    // Bit 0x01 adds four position bytes, 0x02 adds speed, 0x04 adds acceleration, and 0x08 adds
    // step time plus rate byte. Upper bits travel in the mode byte but add no fields, as 0xF0
    // shows. For example, 0x35 carries bits 0x01 and 0x04: position -2 (FE FF FF FF), then
    // acceleration 6.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        StepData& d = Record(kStep);
        // Seeding with 11..14 shows that a field whose bit is clear is neither sent nor
        // overwritten.
        d.cmdPos = 11, d.cmdSpeed = 12, d.cmdAcc = 13, d.cmdStepTime = 14;
        EXPECT_EQ(StepLoadTraj(kStep, c.mode, -2, 5, 6, 64913), 1);
        EXPECT_EQ(Sent(), std::vector<Bytes>{Packet(kStep, 4, c.data)});
        EXPECT_EQ(d.cmdPos, (c.mode & 0x01) ? -2 : 11);
        EXPECT_EQ(d.cmdSpeed, (c.mode & 0x02) ? 5 : 12);
        EXPECT_EQ(d.cmdAcc, (c.mode & 0x04) ? 6 : 13);
        EXPECT_EQ(d.cmdStepTime, (c.mode & 0x08) ? 64913 : 14);
        EXPECT_EQ(d.moveMode, c.mode);
    }
}

TEST_F(StepCommands, RateByteFollowsTheRangeAndKeepsItsLowBits) {
    struct Case {
        uint8_t ctrlMode;
        uint16_t stepTime;
        uint8_t rateByte;
    };
    const Case cases[] = {
        {0x0B, 64913, 40},         // range 0: 1000 steps/s
        {0xFC, 60552, 5},          // range 3; the upper control bits do not matter
        {0x03, 65452, 290 & 0xFF},  // near the top the quotient outgrows a byte
        {0x02, 65452, 284 & 0xFF},
        {0x01, 65452, 271 & 0xFF},
        {0x00, 65452, 250},
        {0x03, 65535, 8333 & 0xFF},  // the highest step time still divides
    };
    // Only the low byte of the rate quotient is sent. For example, 290 becomes 34 and 8333 becomes
    // 141. The same step time 65452 gives different bytes in each range.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stepTime);
        Record(kStep).ctrlMode = c.ctrlMode;
        EXPECT_EQ(StepLoadTraj(kStep, 0x08, 0, 1, 1, c.stepTime), 1);
        EXPECT_EQ(Sent(), std::vector<Bytes>{Packet(kStep, 4,
                                                     {0x08, static_cast<uint8_t>(c.stepTime),
                                                      static_cast<uint8_t>(c.stepTime >> 8),
                                                      c.rateByte})});
    }
}

TEST_F(StepCommands, UnprofiledMoveSendsTheStepTimeOfItsPeriod) {
    // Control mode 0x00 selects range 3. The speed 7 and acceleration 9 set next must survive the
    // unprofiled move.
    EXPECT_EQ(StepSetParam(kStep, 0x00, 1, 0, 0, 0, 255), 1);  // range 3
    EXPECT_EQ(StepLoadTraj(kStep, 0x06, 0, 7, 9, 0), 1);
    Sent();
    // The unprofiled move keeps only mode bits 0x09, so 0x0F is sent as 0x09. Period 1000 in range
    // 3 becomes step time 60552 (0xEC88) and rate byte 5, as in the rate-byte case for 60552.
    EXPECT_EQ(StepLoadUnprofiledTraj(kStep, 0x0F, 258, 1000), 1);
    EXPECT_EQ(Sent(), std::vector<Bytes>{Packet(
                          kStep, 4, {0x09, 0x02, 0x01, 0x00, 0x00, 0x88, 0xEC, 0x05})});
    EXPECT_EQ(StepGetStepPeriod(kStep), 1000.0);
    EXPECT_EQ(StepGetCmdST(kStep), 60552);
    EXPECT_EQ(StepGetMvMode(kStep), 0x09);
    EXPECT_EQ(StepGetCmdSpeed(kStep), 7);
    EXPECT_EQ(StepGetCmdAcc(kStep), 9);

    // Without mode bit 0x08 only the mode byte travels, but the period is kept all the same.
    EXPECT_EQ(StepLoadUnprofiledTraj(kStep, 0x06, 258, 500), 1);
    // 0x06 masked to 0x09 leaves mode byte 0x00 with no fields.
    EXPECT_EQ(Sent(), std::vector<Bytes>{Packet(kStep, 4, {0x00})});
    EXPECT_EQ(StepGetStepPeriod(kStep), 500.0);
}

TEST_F(StepCommands, UnprofiledPeriodBoundsAreInclusive) {
    // Default range 0: the bounds themselves are the step times 65452 and 1.
    EXPECT_EQ(StepLoadUnprofiledTraj(kStep, 0x08, 0, MaxStepPeriod(0)), 1);
    EXPECT_EQ(StepGetCmdST(kStep), 65452);
    EXPECT_EQ(StepLoadUnprofiledTraj(kStep, 0x08, 0, MinStepPeriod(0)), 1);
    EXPECT_EQ(StepGetCmdST(kStep), 1);
    EXPECT_EQ(Sent().size(), 2u);

    // In range 3 the accepted periods run from 20.0 to 13110.1 inclusive; 19.9 and 13110.3 fall
    // just outside.
    SetRange(kStep, 3);
    for (double period : {20.0, 13110.1}) {
        SCOPED_TRACE(period);
        EXPECT_EQ(StepLoadUnprofiledTraj(kStep, 0x08, 0, period), 1);
        EXPECT_EQ(StepGetStepPeriod(kStep), period);
    }
    EXPECT_EQ(Sent().size(), 2u);

    // A refused period must change nothing: no packet, and period, position and mode stay as
    // before. This covers zero, negatives and non-finite values.
    const StepData before = Record(kStep);
    for (double period : {19.9, 13110.3, 0.0, -20.0, kNaN, kInf, -kInf}) {
        SCOPED_TRACE(period);
        EXPECT_EQ(StepLoadUnprofiledTraj(kStep, 0x0F, 5, period), 0);
    }
    EXPECT_EQ(Sent(), std::vector<Bytes>{});
    EXPECT_EQ(StepGetStepPeriod(kStep), before.stepPeriod);
    EXPECT_EQ(StepGetCmdPos(kStep), before.cmdPos);
    EXPECT_EQ(StepGetMvMode(kStep), before.moveMode);
}

TEST_F(StepCommands, SetParamSendsItsSixBytesInOrder) {
    EXPECT_EQ(StepSetParam(kStep, 1, 2, 3, 4, 5, 6), 1);
    // Command code 6 carries control mode, minimum speed, run current, hold current, thermal limit
    // and emergency acceleration, in argument order. The getters read back each one.
    EXPECT_EQ(Sent(), std::vector<Bytes>{Packet(kStep, 6, {1, 2, 3, 4, 5, 6})});
    EXPECT_EQ(StepGetCtrlMode(kStep), 1);
    EXPECT_EQ(StepGetMinSpeed(kStep), 2);
    EXPECT_EQ(StepGetRunCurrent(kStep), 3);
    EXPECT_EQ(StepGetHoldCurrent(kStep), 4);
    EXPECT_EQ(StepGetThermLimit(kStep), 5);
    EXPECT_EQ(StepGetEmAcc(kStep), 6);
}

// One row per single-byte stepper command: a trace name, the sender, the getter for the stored
// byte, and the command code it must use.
struct ByteCommand {
    const char* name;
    int (*send)(uint8_t addr, uint8_t value);
    uint8_t (*read)(uint8_t addr);
    uint8_t code;
};

const ByteCommand kByteCommands[] = {
    {"StepStopMotor", StepStopMotor, StepGetStopCtrl, 7},
    {"StepSetOutputs", StepSetOutputs, StepGetOutputs, 8},
    {"StepSetHoming", StepSetHoming, StepGetHomeCtrl, 9},
};

TEST_F(StepCommands, OneByteCommandsStoreAndSendTheirByte) {
    for (const ByteCommand& c : kByteCommands) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.send(kStep, 0xA5), 1);
        EXPECT_EQ(Sent(), std::vector<Bytes>{Packet(kStep, c.code, {0xA5})});
        EXPECT_EQ(c.read(kStep), 0xA5);
    }
}

TEST_F(StepCommands, ValuesAreKeptWhenTheExchangeFails) {
    // An empty optional means no reply. The command returns 0, still stores the value, and raises
    // the failure count from 0 to 1.
    line.SetResponder([](const Bytes&) { return std::optional<Bytes>(); });  // nobody answers
    EXPECT_EQ(StepSetOutputs(kStep, 0x3C), 0);
    EXPECT_EQ(StepGetOutputs(kStep), 0x3C);
    EXPECT_EQ(GetSioError(), 1);
}

TEST_F(StepCommands, ResetPosTakesAnyAddress) {
    EXPECT_EQ(StepResetPos(kStep), 1);
    // This is also the command that Sent() uses as its marker. The log therefore holds both of
    // these packets ahead of the address-0 marker.
    EXPECT_EQ(StepResetPos(0x85), 1);  // a group without a leader: nothing to read
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Packet(kStep, 0), Packet(0x85, 0)}));
}

TEST_F(StepCommands, AddressesWithoutAStepperSendNothing) {
    vexo::test::PlaceModule(2, ModTypeIo, 1);
    vexo::test::PlaceModule(3, ModTypeServo, 1);
    // Group 0x85 is led by the I/O module and holds a servo, so it contains no stepper.
    Join(2, 0x85, 1);
    Join(3, 0x85, 0);
    const StepData before = Record(kStep);
    // Addresses covered: the broadcast 0, an I/O module, a servo, an empty address 4, several
    // unused values and the stepper-less group. Every stepper command must return 0 and send
    // nothing.
    for (int a : {0, 2, 3, 4, 32, 33, 127, 0x80, 0x85}) {
        SCOPED_TRACE(a);
        const auto addr = static_cast<uint8_t>(a);
        EXPECT_EQ(StepSetParam(addr, 1, 2, 3, 4, 5, 6), 0);
        EXPECT_EQ(StepLoadTraj(addr, 0x0F, 1, 2, 3, 4), 0);
        EXPECT_EQ(StepLoadUnprofiledTraj(addr, 0x0F, 1, 1000), 0);
        for (const ByteCommand& c : kByteCommands) EXPECT_EQ(c.send(addr, 1), 0) << c.name;
    }
    EXPECT_EQ(Sent(), std::vector<Bytes>{});
    const StepData& after = Record(kStep);
    EXPECT_EQ(after.cmdPos, before.cmdPos);
    EXPECT_EQ(after.ctrlMode, before.ctrlMode);
    EXPECT_EQ(after.stopCtrl, before.stopCtrl);
}

TEST_F(StepCommands, GroupCommandsReachEveryStepperOfTheGroup) {
    vexo::test::PlaceModule(2, ModTypeIo, 1);
    vexo::test::PlaceModule(3, ModTypeStep, 1);
    vexo::test::PlaceModule(4, ModTypeStep, 1);
    SetRange(1, 3);
    SetRange(3, 0);
    // Third argument 1 makes the module its group's leader. Group 0x81 here holds steppers 1
    // (range 3) and 3 (range 0, leader) and the I/O module 2.
    Join(1, 0x81, 0);
    Join(2, 0x81, 0);
    Join(3, 0x81, 1);  // 4 stays in no group

    // The leader, stepper 3, sets the range (0): 1000 steps/s gives rate byte 40. In range 3
    // the same step time would give 39.
    EXPECT_EQ(StepLoadTraj(0x81, 0x09, 77, 1, 1, 64913), 1);
    // A group command stores the move in every stepper member, 1 and 3. Stepper 4, outside the
    // group, keeps position 0.
    EXPECT_EQ(Sent(), std::vector<Bytes>{Packet(0x81, 4, {0x09, 77, 0, 0, 0, 0x91, 0xFD, 40})});
    EXPECT_EQ(StepGetCmdPos(1), 77);
    EXPECT_EQ(StepGetCmdPos(3), 77);
    EXPECT_EQ(StepGetCmdST(1), 64913);
    EXPECT_EQ(StepGetCmdPos(4), 0);
    // The refused move sends nothing, so the next Sent() holds only the two packets that follow.
    EXPECT_EQ(StepLoadUnprofiledTraj(0x81, 0x08, 0, 20.0), 0);  // below range 0's bound

    // An I/O module leads: the lowest-addressed stepper member, 1 (range 3), sets the range.
    Join(3, 0x81, 0);
    Join(2, 0x81, 1);
    EXPECT_EQ(StepLoadTraj(0x81, 0x08, 0, 1, 1, 64913), 1);
    // Range 3 accepts period 20.0, which is step time 65452 (0xFFAC) with rate byte 250, the
    // range-3 value from the rate-byte cases.
    EXPECT_EQ(StepLoadUnprofiledTraj(0x81, 0x08, 0, 20.0), 1);
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Packet(0x81, 4, {0x08, 0x91, 0xFD, 39}),
                                          Packet(0x81, 4, {0x08, 0xAC, 0xFF, 250})}));
    EXPECT_EQ(StepGetStepPeriod(1), 20.0);
    EXPECT_EQ(StepGetStepPeriod(3), 20.0);
    // Stepper 4 is outside the group, so it keeps the period it held before, equal to range 0's
    // minimum.
    EXPECT_EQ(StepGetStepPeriod(4), MinStepPeriod(0));

    // 0xFF reaches every stepper on the line, grouped or not.
    EXPECT_EQ(StepStopMotor(0xFF, 0x55), 1);
    EXPECT_EQ(Sent(), std::vector<Bytes>{Packet(0xFF, 7, {0x55})});
    // Every stepper stores the stop byte from the broadcast, whatever its group.
    for (uint8_t a : {1, 3, 4}) EXPECT_EQ(StepGetStopCtrl(a), 0x55) << int{a};
}

}  // namespace
