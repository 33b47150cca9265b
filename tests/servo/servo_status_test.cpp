// Servo status replies on a raw line: the layout each type and version expects, the values
// each item stores, and the replies that must change nothing.
#include <chrono>
#include <thread>

#include "module_line.h"
#include "servo/servo_data.h"

namespace vexo::test {
namespace {

using ServoLine = ModuleLine<ServoData>;

using ServoStatus = ServoLine;

// Bytes 0x11, 0x12, ... as item filler.
Bytes Filler(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(0x11 + i);
    return b;
}

struct LayoutCase {
    uint8_t type, version, pathFlag, items;
    size_t itemBytes;  // bytes between the status byte and the checksum
};

// The reply length follows the item set, type, version and path flag as they stand.
TEST_F(ServoStatus, ReplyLengthFollowsTypeVersionAndPathFlag) {
    const LayoutCase cases[] = {
        {0, 4, 0, 0x00, 0},
        {0, 4, 0, 0xFF, 14},   // no position error, no 0x80 part on version 4
        {0, 4, 1, 0xFF, 14},   // the path flag alone does not add the point count
        {90, 2, 0, 0x02, 2},   // the one module with a 16-bit A/D value
        {90, 3, 0, 0x02, 1},
        {0, 2, 0, 0x02, 1},
        {90, 1, 0, 0x40, 2},   // type 90 reports its position error at any version
        {0, 5, 0, 0x40, 2},
        {0, 65, 0, 0x80, 3},   // input ports
        {0, 65, 1, 0x80, 4},   // point count, then input ports
        {0, 75, 0, 0x80, 0},   // nothing until path mode is armed
        {0, 75, 1, 0x80, 1},
        {90, 1, 1, 0x80, 1},
        {0, 65, 0, 0xFF, 19},
        {0, 75, 1, 0xFF, 17},
        {90, 2, 1, 0xFF, 18},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " version " << int(c.version)
                                        << " pathFlag " << int(c.pathFlag) << " items 0x"
                                        << std::hex << int(c.items));
        const auto place = [&] {
            ModuleRecord& rec = Place(1, c.type, c.version);
            rec.statItems = c.items;
            RecordAt(1).pathFlag = c.pathFlag;
        };
        place();
        line.Inject(Reply(0x00, Filler(c.itemBytes)));
        EXPECT_EQ(ServoGetStat(1), 1);
        EXPECT_EQ(Waiting(), 0) << "reply not read to its end";

        if (c.itemBytes > 0) {  // one byte short, with a checksum that fits what arrives
            place();  // the identification item of the reply above changed the module
            line.Inject(Reply(0x00, Filler(c.itemBytes - 1)));
            EXPECT_EQ(ServoGetStat(1), 0);
            EXPECT_EQ(Waiting(), 0);
        }
    }
}

TEST_F(ServoStatus, EveryItemOfAnInputPortModuleIsStored) {
    ModuleRecord& rec = Place(2, 0, 65);
    rec.statItems = 0xDF;
    line.Inject(Reply(0x08, {0x78, 0x56, 0x34, 0x12,   // position
                             0xFF,                     // A/D, one byte
                             0xFE, 0xFF,               // velocity
                             0x40,                     // auxiliary status
                             0x04, 0x03, 0x02, 0x81,   // home
                             0x00, 0x80,               // position error
                             0xA1, 0xA2, 0xA3}));      // input ports
    ASSERT_EQ(ServoGetStat(2), 1);
    EXPECT_EQ(VexoGetStat(2), 0x08);
    EXPECT_EQ(ServoGetPos(2), 0x12345678);
    EXPECT_EQ(ServoGetAD10(2), 255);
    EXPECT_EQ(ServoGetAD(2), 255);
    EXPECT_EQ(ServoGetVel(2), -2);
    EXPECT_EQ(ServoGetAux(2), 0x40);
    EXPECT_EQ(static_cast<uint32_t>(ServoGetHome(2)), 0x81020304u);
    EXPECT_EQ(ServoGetPError(2), -32768);
    EXPECT_EQ(ServoGetInport1(2), 0xA1);
    EXPECT_EQ(ServoGetInport2(2), 0xA2);
    EXPECT_EQ(ServoGetInport3(2), 0xA3);
    EXPECT_EQ(ServoGetNPoints(2), 0);
}

TEST_F(ServoStatus, Type90Version2CarriesWideADAndPointCount) {
    ModuleRecord& rec = Place(3, 90, 2);
    rec.statItems = 0x82;
    RecordAt(3).pathFlag = 1;
    line.Inject(Reply(0x00, {0x23, 0x01, 9}));
    ASSERT_EQ(ServoGetStat(3), 1);
    EXPECT_EQ(ServoGetAD10(3), 0x0123);
    EXPECT_EQ(ServoGetNPoints(3), 9);
}

TEST_F(ServoStatus, Version4LeavesPositionErrorAlone) {
    ModuleRecord& rec = Place(1, 0, 4);
    rec.statItems = 0xFF;
    RecordAt(1).pError = 77;
    Bytes items = Filler(14);
    items[12] = 0;  // identification item: type 0, version 4
    items[13] = 4;
    line.Inject(Reply(0x00, items));
    ASSERT_EQ(ServoGetStat(1), 1);
    EXPECT_EQ(ServoGetPError(1), 77);
    EXPECT_EQ(ServoGetAux(1), 0x18);
}

// A path-capable module reports its point count once a path-mode stop has armed it.
TEST_F(ServoStatus, PathModeStopAddsThePointCount) {
    ModuleRecord& rec = Place(1, 0, 75);
    rec.statItems = 0x80;
    line.Inject(Reply(0x00));
    ASSERT_EQ(ServoGetStat(1), 1);
    EXPECT_EQ(ServoGetNPoints(1), 0);

    line.QueueReply(Reply(0x00, {3}));  // the reply to the stop already carries it
    ASSERT_EQ(ServoStopMotor(1, 0x20), 1);
    EXPECT_EQ(ServoGetNPoints(1), 3);
    line.Inject(Reply(0x00, {42}));
    ASSERT_EQ(ServoGetStat(1), 1);
    EXPECT_EQ(ServoGetNPoints(1), 42);
}

// The identification item updates type and version; they govern the replies after it.
TEST_F(ServoStatus, IdentificationGovernsLaterReplies) {
    ModuleRecord& rec = Place(1, 0, 4);
    rec.statItems = 0x60;
    line.Inject(Reply(0x00, {90, 7}));  // no position error in this reply: version 4
    ASSERT_EQ(ServoGetStat(1), 1);
    EXPECT_EQ(VexoGetModType(1), 90);
    EXPECT_EQ(VexoGetModVer(1), 7);

    line.Inject(Reply(0x00, {90, 7, 0xFD, 0xFF}));
    ASSERT_EQ(ServoGetStat(1), 1);
    EXPECT_EQ(ServoGetPError(1), -3);
}

TEST_F(ServoStatus, FailedRepliesChangeNothingButAnAcceptedStatusByte) {
    ModuleRecord& rec = Place(1, 0, 10);
    rec.statItems = 0x01;
    rec.stat = 0x11;
    RecordAt(1).pos = 5;

    Bytes corrupt = Reply(0x00, {1, 2, 3, 4});
    corrupt.back() ^= 0x01;
    line.Inject(corrupt);
    EXPECT_EQ(ServoGetStat(1), 0);
    EXPECT_EQ(VexoGetStat(1), 0x11);
    EXPECT_EQ(ServoGetPos(1), 5);

    line.Inject({0x00, 1, 2});  // short: the read times out
    EXPECT_EQ(ServoGetStat(1), 0);
    EXPECT_EQ(VexoGetStat(1), 0x11);
    EXPECT_EQ(ServoGetPos(1), 5);

    line.Inject(Reply(0x0A, {1, 2, 3, 4}));  // the module flags a fault: bit 0x02
    EXPECT_EQ(ServoGetStat(1), 0);
    EXPECT_EQ(VexoGetStat(1), 0x0A);
    EXPECT_EQ(ServoGetPos(1), 5);
}

// An address that holds no servo record reads nothing from the line.
TEST_F(ServoStatus, AddressesWithoutAServoReadNothing) {
    Place(4, ModTypeStep, 1);
    Place(5, ModTypeIo, 1);
    line.Inject(Reply(0x00));
    for (int i = 0; i < 200 && Waiting() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Waiting(), 2);
    for (int addr : {0, 4, 5, 6, 32, 33, 0x81, 0xFF}) {
        SCOPED_TRACE(addr);
        EXPECT_EQ(ServoGetStat(static_cast<uint8_t>(addr)), 0);
        EXPECT_EQ(Waiting(), 2);
    }
}

TEST_F(ServoStatus, FreshRecordDefaults) {
    Place(1, 0, 65);
    EXPECT_EQ(ServoGetIoCtrl(1), 12);
    int16_t g[5] = {-1, -1, -1, -1, -1};
    uint8_t b[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ServoGetGain(1, &g[0], &g[1], &g[2], &g[3], &b[0], &b[1], &g[4], &b[2], &b[3]);
    EXPECT_EQ(b[2], 1);  // servoRate
    for (int16_t v : g) EXPECT_EQ(v, 0);
    EXPECT_EQ(b[0] | b[1] | b[3], 0);
    EXPECT_EQ(ServoGetPos(1) | ServoGetAD(1) | ServoGetVel(1) | ServoGetAux(1) |
                  ServoGetHome(1) | ServoGetPError(1) | ServoGetInport1(1) |
                  ServoGetInport2(1) | ServoGetInport3(1) | ServoGetNPoints(1) |
                  ServoGetOutport1(1) | ServoGetOutport2(1) | ServoGetOutport3(1) |
                  ServoGetOutport4(1) | ServoGetCmdPos(1) | ServoGetCmdVel(1) |
                  ServoGetCmdAcc(1) | ServoGetCmdPwm(1) | ServoGetCmdAdc(1) |
                  ServoGetCmdAdc10(1) | ServoGetHomeCtrl(1) | ServoGetStopCtrl(1) |
                  ServoGetMoveCtrl(1) | ServoGetServoInit(1) | ServoGetSDMode(1) |
                  ServoGetAD10(1),
              0);
}

// Accessors answer 0 (and the gain read leaves its outputs alone) where no servo sits.
TEST_F(ServoStatus, AccessorsWithoutAServoRecord) {
    Place(4, ModTypeStep, 1);
    Place(9, 0, 65);
    ServoData& s = RecordAt(9);  // a servo elsewhere whose values must not leak
    s.pos = s.cmdPos = s.home = 1234;
    s.ioCtrl = s.stopCtrl = 0x5A;
    s.gain1 = 9;
    for (int addr : {0, 4, 6, 33, 0x81, 0xFF}) {
        SCOPED_TRACE(addr);
        const auto a = static_cast<uint8_t>(addr);
        EXPECT_EQ(ServoGetPos(a), 0);
        EXPECT_EQ(ServoGetCmdPos(a), 0);
        EXPECT_EQ(ServoGetHome(a), 0);
        EXPECT_EQ(ServoGetIoCtrl(a), 0);
        EXPECT_EQ(ServoGetStopCtrl(a), 0);

        int16_t g = 55;
        uint8_t rate = 55;
        ServoGetGain(a, &g, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &rate, nullptr);
        EXPECT_EQ(g, 55);
        EXPECT_EQ(rate, 55);
    }
    // Null outputs are skipped on a real servo too.
    int16_t g1 = 0;
    ServoGetGain(9, &g1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(g1, 9);
}

}  // namespace
}  // namespace vexo::test
