// A stepper's status replies decoded into its record, and the accessors that read it back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "module_line.h"
#include "net_fixture.h"
#include "stepper/step_data.h"
#include "vexolib.h"

namespace {

using vexo::test::Bytes;
using vexo::test::Reply;

// Every accessor of the record, to compare a whole record before and after.
struct Snapshot {
    // The field order must match the initializer order in Of, which aggregate-initializes them;
    // reordering either side silently swaps values of the same type.
    int32_t pos, home, cmdPos;
    uint8_t ad, inByte, ioByte, cmdSpeed, cmdAcc, mvMode, minSpeed, stopCtrl, outputs,
        homeCtrl, ctrlMode, runCurrent, holdCurrent, thermLimit, emAcc;
    uint16_t stepTime, cmdST;
    double stepPeriod;

    // Reads the record only through the public accessors, so an address without a stepper shows
    // whatever they return for it.
    static Snapshot Of(uint8_t a) {
        return {StepGetPos(a),        StepGetHome(a),       StepGetCmdPos(a),
                StepGetAD(a),         StepGetInbyte(a),     StepGetIObyte(a),
                StepGetCmdSpeed(a),   StepGetCmdAcc(a),     StepGetMvMode(a),
                StepGetMinSpeed(a),   StepGetStopCtrl(a),   StepGetOutputs(a),
                StepGetHomeCtrl(a),   StepGetCtrlMode(a),   StepGetRunCurrent(a),
                StepGetHoldCurrent(a), StepGetThermLimit(a), StepGetEmAcc(a),
                StepGetStepTime(a),   StepGetCmdST(a),      StepGetStepPeriod(a)};
    }
    bool operator==(const Snapshot&) const = default;
};

class StepStatus : public vexo::test::ModuleLine<vexo::StepData> {
protected:
    static constexpr uint8_t kStep = 1;

    void SetUp() override {
        ModuleLine::SetUp();
        // Version 4 lets the version 7 carried by the identification item show as a change.
        Place(kStep, ModTypeStep, 4);
    }

    // Hides the base's two-argument SetItems, so tests in this fixture name only the items.
    static void SetItems(uint8_t items) { ModuleLine::SetItems(kStep, items); }

    // Puts the reply on the line and decodes it as the module's.
    int Decode(const Bytes& reply) {
        // The reply is written before the read, so StepGetStat finds it on the line; the result is
        // 1 for an accepted reply and 0 for a refused one.
        line.Inject(reply);
        return StepGetStat(kStep);
    }
};

TEST_F(StepStatus, FreshRecordReadsItsDefaults) {
    const Snapshot s = Snapshot::Of(kStep);
    EXPECT_EQ(s.ctrlMode, 11);
    EXPECT_EQ(s.homeCtrl, 16);
    EXPECT_EQ(s.emAcc, 255);
    EXPECT_EQ(s.minSpeed, 1);
    EXPECT_EQ(s.cmdSpeed, 1);
    EXPECT_EQ(s.cmdAcc, 1);
    EXPECT_EQ(s.cmdST, 1);
    // This is the longest period of range 0, the one the rate tests tie to step time 1.
    EXPECT_EQ(s.stepPeriod, MinStepPeriod(0));
    // Address 0 has no stepper, so it shows what every accessor returns without a record: each
    // default above becomes 0.
    Snapshot zeros = s;
    zeros.ctrlMode = zeros.homeCtrl = zeros.emAcc = 0;
    zeros.minSpeed = zeros.cmdSpeed = zeros.cmdAcc = 0;
    zeros.cmdST = 0;
    zeros.stepPeriod = 0;
    EXPECT_EQ(zeros, Snapshot::Of(0));  // and every other field is 0
}

TEST_F(StepStatus, NoItemsIsTwoBytesAndChangesOnlyTheStatus) {
    const Snapshot before = Snapshot::Of(kStep);
    // With no items the reply is only the status and its checksum, and the sum of the single byte
    // 0x41 is 0x41.
    EXPECT_EQ(Decode({0x41, 0x41}), 1);
    EXPECT_EQ(VexoGetStat(kStep), 0x41);
    EXPECT_EQ(Snapshot::Of(kStep), before);
    EXPECT_EQ(SioTest(GetComPort()), 0);
}

TEST_F(StepStatus, PositionAndStepTime) {
    SetItems(StepItemPos | StepItemStepTime);
    // The items are little-endian and in order: position 0x00000102 is 258, step time 0x0304 is
    // 772, and the checksum 0x0A is 0x02 + 0x01 + 0x04 + 0x03 = 10.
    EXPECT_EQ(Decode({0x00, 0x02, 0x01, 0x00, 0x00, 0x04, 0x03, 0x0A}), 1);
    EXPECT_EQ(VexoGetStat(kStep), 0);
    EXPECT_EQ(StepGetPos(kStep), 258);
    EXPECT_EQ(StepGetStepTime(kStep), 772);
}

TEST_F(StepStatus, EveryItemAndTheUnusedTopBit) {
    SetItems(0xFF);  // bit 0x80 has no stepper item: the reply is 17 bytes
    const Bytes items = {0xFE, 0xFF, 0xFF, 0xFF,  // position -2
                         0x33,                    // A/D
                         0x34, 0x12,              // step time
                         0x5A,                    // input byte
                         0x00, 0x00, 0x00, 0x80,  // home
                         0x03, 0x07,              // type, version
                         0xC3};                   // I/O byte
    // Status, 15 item bytes and checksum; the home bytes 00 00 00 80 read little-endian as
    // 0x80000000.
    const Bytes reply = Reply(0x10, items);
    ASSERT_EQ(reply.size(), 17u);
    EXPECT_EQ(Decode(reply), 1);
    EXPECT_EQ(StepGetPos(kStep), -2);
    EXPECT_EQ(StepGetAD(kStep), 0x33);
    EXPECT_EQ(StepGetStepTime(kStep), 0x1234);
    EXPECT_EQ(StepGetInbyte(kStep), 0x5A);
    EXPECT_EQ(StepGetHome(kStep), INT32_MIN);
    EXPECT_EQ(VexoGetModType(kStep), ModTypeStep);
    // The version from the reply replaces the 4 given at placement.
    EXPECT_EQ(VexoGetModVer(kStep), 7);
    EXPECT_EQ(StepGetIObyte(kStep), 0xC3);
    EXPECT_EQ(VexoGetStat(kStep), 0x10);
    EXPECT_EQ(SioTest(GetComPort()), 0);  // exactly 17 bytes were taken
}

TEST_F(StepStatus, RefusedRepliesLeaveTheRecord) {
    SetItems(StepItemPos | StepItemStepTime);
    // Checksum 0x0F is 0x05 + 0x02 + 0x01 + 0x04 + 0x03; this sets the status 0x05 that the
    // refused replies must leave untouched.
    ASSERT_EQ(Decode({0x05, 0x02, 0x01, 0x00, 0x00, 0x04, 0x03, 0x0F}), 1);
    const Snapshot before = Snapshot::Of(kStep);

    // Wrong checksum and a short reply: nothing changes, not even the status byte.
    EXPECT_EQ(Decode({0x00, 0x09, 0x01, 0x00, 0x00, 0x04, 0x03, 0x0B}), 0);
    EXPECT_EQ(VexoGetStat(kStep), 0x05);
    // Two bytes where eight are due for the two defined items.
    EXPECT_EQ(Decode({0x00, 0x00}), 0);
    EXPECT_EQ(VexoGetStat(kStep), 0x05);
    EXPECT_EQ(Snapshot::Of(kStep), before);

    // Status bit 0x02 with a good checksum: only the status byte is taken.
    EXPECT_EQ(Decode(Reply(0x02, {0x09, 0x01, 0x00, 0x00, 0x04, 0x03})), 0);
    EXPECT_EQ(VexoGetStat(kStep), 0x02);
    EXPECT_EQ(Snapshot::Of(kStep), before);
}

TEST_F(StepStatus, AddressesWithoutAStepperReadNothing) {
    vexo::test::PlaceModule(2, ModTypeIo, 1);
    vexo::test::PlaceModule(3, ModTypeServo, 1);
    // Even a group whose leader is the stepper reads nothing through StepGetStat.
    Join(kStep, 0x81, 1);
    InjectPending({0x00, 0x00});
    // The list covers an empty address, the other module types, unplaced higher addresses and
    // group addresses.
    for (int a : {0, 2, 3, 4, 32, 33, 127, 0x80, 0x81, 0xFF}) {
        SCOPED_TRACE(a);
        EXPECT_EQ(StepGetStat(static_cast<uint8_t>(a)), 0);
    }
    EXPECT_EQ(SioTest(GetComPort()), 2);  // the reply is still waiting, unread
}

TEST_F(StepStatus, AccessorsOfAddressesWithoutAStepperReadZero) {
    vexo::test::PlaceModule(2, ModTypeIo, 1);
    vexo::test::PlaceModule(3, ModTypeServo, 1);
    const Snapshot zero = Snapshot::Of(0);
    EXPECT_EQ(zero.stepPeriod, 0.0);
    EXPECT_EQ(zero.ctrlMode, 0);
    for (int a : {2, 3, 4, 32, 33, 127, 0x80, 0x81, 0xFF}) {
        SCOPED_TRACE(a);
        EXPECT_EQ(Snapshot::Of(static_cast<uint8_t>(a)), zero);
    }
}

TEST_F(StepStatus, IdentificationItemCanRetypeTheModule) {
    SetItems(ItemModType);
    EXPECT_EQ(Decode(Reply(0x00, {ModTypeIo, 9})), 1);
    EXPECT_EQ(VexoGetModType(kStep), ModTypeIo);
    EXPECT_EQ(VexoGetModVer(kStep), 9);
    // Four bytes: status, type, version and checksum.
    InjectPending(Reply(0x00, {ModTypeStep, 9}));
    EXPECT_EQ(StepGetStat(kStep), 0);  // no longer a stepper: nothing read
    EXPECT_EQ(SioTest(GetComPort()), 4);
}

TEST_F(StepStatus, TheExchangeDecodesThroughTheStepper) {
    SetItems(StepItemInByte | StepItemIoByte);
    // The queued reply answers the no-op packet; its two item bytes decode as input byte, then I/O
    // byte.
    line.QueueReply(Reply(0x00, {0x11, 0x22}));
    EXPECT_EQ(VexoNoOp(kStep), 1);
    EXPECT_EQ(StepGetInbyte(kStep), 0x11);
    EXPECT_EQ(StepGetIObyte(kStep), 0x22);
    EXPECT_EQ(GetSioError(), 0);
}

}  // namespace
