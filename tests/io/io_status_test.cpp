// An I/O module's status replies decoded into its record, and the accessors that read it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

#include "io/io_data.h"
#include "module_line.h"
#include "net_fixture.h"
#include "vexolib.h"

namespace {

using vexo::test::Bytes;
using vexo::test::Reply;

// Extremes of int32_t, used as bit, channel and selector arguments.
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();

// Every word and value of the record, as the accessors return them.
struct Snapshot {
    uint16_t inBits = 0, synchInBits = 0, outBits = 0, bitDir = 0;
    uint8_t adc[3] = {}, pwm1 = 0, pwm2 = 0, timerMode = 0;
    uint32_t timer = 0, synchTimer = 0;

    // Bit b of the result is the accessor's answer for bit b; answers of 1 for bits 0 and 2 only
    // give 0x0005.
    static uint16_t Word(int (*bitOf)(uint8_t, int32_t), uint8_t a) {
        uint16_t w = 0;
        for (int b = 0; b < 16; ++b) w = static_cast<uint16_t>(w | (bitOf(a, b) << b));
        return w;
    }
    // Reads everything through the public accessors rather than the record, so comparing snapshots
    // also tests the accessors; PWM selector 0 gives pwm1 and 1 gives pwm2.
    static Snapshot Of(uint8_t a) {
        Snapshot s;
        s.inBits = Word(IoInBitVal, a);
        s.synchInBits = Word(IoInBitSVal, a);
        s.outBits = Word(IoOutBitVal, a);
        s.bitDir = Word(IoGetBitDir, a);
        for (int c = 0; c < 3; ++c) s.adc[c] = IoGetADCVal(a, c);
        s.pwm1 = IoGetPWMVal(a, 0);
        s.pwm2 = IoGetPWMVal(a, 1);
        s.timerMode = IoGetTimerMode(a);
        s.timer = IoGetTimerVal(a);
        s.synchTimer = IoGetTimerSVal(a);
        return s;
    }
    bool operator==(const Snapshot&) const = default;
};

// One version-1 I/O module at address 1; each test sets which items its replies carry before
// decoding.
class IoStatus : public vexo::test::ModuleLine<vexo::IoData> {
protected:
    static constexpr uint8_t kIo = 1;

    void SetUp() override {
        ModuleLine::SetUp();
        Place(kIo, ModTypeIo, 1);
    }

    static void SetItems(uint8_t items) { ModuleLine::SetItems(kIo, items); }

    // Puts the reply on the line and decodes it as the module's.
    int Decode(const Bytes& reply) {
        // Returns 1 when the reply is accepted and 0 when it is refused.
        line.Inject(reply);
        return IoGetStat(kIo);
    }
};

// A fresh record has direction 0x0FFF, the twelve version-1 bits as inputs, and every other value
// 0.
TEST_F(IoStatus, FreshRecordHasTwelveInputsAndNothingElse) {
    Snapshot expected;
    expected.bitDir = 0x0FFF;
    EXPECT_EQ(Snapshot::Of(kIo), expected);
    EXPECT_EQ(IoGetOutputs(kIo), 0);
}

// A reply is the status byte, the items, and a checksum that is the low byte of the sum of the
// others: 0x00 + 0x34 + 0x12 + 0x56 = 0x9C. The input word comes low byte first, so 0x34, 0x12 is
// 0x1234, where bit 2 is set and bit 0 clear.
TEST_F(IoStatus, InputBitsAndFirstChannel) {
    SetItems(IoItemInBits | IoItemAD0);
    EXPECT_EQ(Decode({0x00, 0x34, 0x12, 0x56, 0x9C}), 1);
    EXPECT_EQ(Snapshot::Of(kIo).inBits, 0x1234);
    EXPECT_EQ(IoGetADCVal(kIo, 0), 0x56);
    EXPECT_EQ(IoInBitVal(kIo, 2), 1);
    EXPECT_EQ(IoInBitVal(kIo, 0), 0);
}

TEST_F(IoStatus, EveryItem) {
    SetItems(0xFF);
    // Items come in this fixed order, and the timers are low byte first, so 0x78 0x56 0x34 0x12 is
    // 0x12345678; status byte, 17 item bytes and checksum make 19.
    const Bytes items = {0x01, 0x80,              // input bits
                         0x11, 0x22, 0x33,        // A/D channels 0 to 2
                         0x78, 0x56, 0x34, 0x12,  // timer
                         0x02, 0x05,              // type, version
                         0x0F, 0xF0,              // synchronous input bits
                         0xEF, 0xBE, 0xAD, 0xDE};  // synchronous timer
    const Bytes reply = Reply(0x40, items);
    ASSERT_EQ(reply.size(), 19u);
    EXPECT_EQ(Decode(reply), 1);
    const Snapshot s = Snapshot::Of(kIo);
    EXPECT_EQ(s.inBits, 0x8001);
    EXPECT_EQ(s.adc[0], 0x11);
    EXPECT_EQ(s.adc[1], 0x22);
    EXPECT_EQ(s.adc[2], 0x33);
    EXPECT_EQ(s.timer, 0x12345678u);
    EXPECT_EQ(s.synchInBits, 0xF00F);
    EXPECT_EQ(s.synchTimer, 0xDEADBEEFu);
    EXPECT_EQ(VexoGetModType(kIo), ModTypeIo);
    // The identification item sets the record's type and version, here version 5.
    EXPECT_EQ(VexoGetModVer(kIo), 5);
    EXPECT_EQ(VexoGetStat(kIo), 0x40);
    // SioTest reports 0 here and the count of injected bytes where nothing is read below, so the
    // decode consumed the whole reply.
    EXPECT_EQ(SioTest(GetComPort()), 0);
}

// A reply refused for its checksum or length stores nothing, not even its status byte: the stat
// stays 0x01 from the accepted reply.
TEST_F(IoStatus, RefusedRepliesLeaveTheRecord) {
    SetItems(IoItemInBits);
    ASSERT_EQ(Decode(Reply(0x01, {0xAA, 0x55})), 1);
    const Snapshot before = Snapshot::Of(kIo);

    EXPECT_EQ(Decode({0x00, 0x34, 0x12, 0x47}), 0);  // checksum off by one
    EXPECT_EQ(Decode({0x00, 0x34}), 0);              // short
    EXPECT_EQ(VexoGetStat(kIo), 0x01);
    EXPECT_EQ(Snapshot::Of(kIo), before);

    EXPECT_EQ(Decode(Reply(0x06, {0x34, 0x12})), 0);  // the module reports bit 0x02
    // With a valid checksum the status byte is stored even though the reply is refused, while its
    // input word is not.
    EXPECT_EQ(VexoGetStat(kIo), 0x06);
    EXPECT_EQ(Snapshot::Of(kIo), before);
}

// Every address here lacks an I/O module of its own; 0x81 is refused even with kIo as its leader,
// so group and broadcast addresses are not decoded, and the two pending bytes stay unread.
TEST_F(IoStatus, AddressesWithoutAnIoModuleReadNothing) {
    vexo::test::PlaceModule(2, ModTypeStep, 1);
    vexo::test::PlaceModule(3, ModTypeServo, 1);
    Join(kIo, 0x81, 1);
    InjectPending({0x00, 0x00});
    for (int a : {0, 2, 3, 4, 32, 33, 127, 0x80, 0x81, 0xFF}) {
        SCOPED_TRACE(a);
        EXPECT_EQ(IoGetStat(static_cast<uint8_t>(a)), 0);
    }
    EXPECT_EQ(SioTest(GetComPort()), 2);
}

// An identification item reporting a stepper retypes the record, after which IoGetStat refuses the
// address and leaves the four pending bytes of an I/O reply unread.
TEST_F(IoStatus, IdentificationItemCanRetypeTheModule) {
    SetItems(ItemModType);
    EXPECT_EQ(Decode(Reply(0x00, {ModTypeStep, 2})), 1);
    EXPECT_EQ(VexoGetModType(kIo), ModTypeStep);
    InjectPending(Reply(0x00, {ModTypeIo, 2}));
    EXPECT_EQ(IoGetStat(kIo), 0);
    EXPECT_EQ(SioTest(GetComPort()), 4);
}

TEST_F(IoStatus, AccessorArgumentsWithoutMeaningReadZero) {
    SetItems(IoItemInBits | IoItemSynchInBits | IoItemAD0 | IoItemAD1 | IoItemAD2);
    ASSERT_EQ(Decode(Reply(0x00, {0xFF, 0xFF, 1, 2, 3, 0xFF, 0xFF})), 1);
    // All words are now ones, so any 0 read below comes from the argument check; bit 15 reading 1
    // shows the input word is full.
    vexo::RecordOf<vexo::IoData>(vexo::Net(), kIo)->outBits = 0xFFFF;
    for (int32_t bit : {kIntMin, -1, 16, 31, 32, 64, kIntMax}) {
        SCOPED_TRACE(bit);
        EXPECT_EQ(IoInBitVal(kIo, bit), 0);
        EXPECT_EQ(IoInBitSVal(kIo, bit), 0);
        EXPECT_EQ(IoOutBitVal(kIo, bit), 0);
        EXPECT_EQ(IoGetBitDir(kIo, bit), 0);
    }
    EXPECT_EQ(IoInBitVal(kIo, 15), 1);
    for (int32_t channel : {kIntMin, -1, 3, kIntMax}) EXPECT_EQ(IoGetADCVal(kIo, channel), 0);
    EXPECT_EQ(IoGetADCVal(kIo, 2), 3);

    vexo::RecordOf<vexo::IoData>(vexo::Net(), kIo)->pwm1 = 10;
    vexo::RecordOf<vexo::IoData>(vexo::Net(), kIo)->pwm2 = 20;
    // Selector 0 reads pwm1, and any other value, negative ones included, reads pwm2.
    for (int32_t selector : {kIntMin, -1, 1, 5, kIntMax}) EXPECT_EQ(IoGetPWMVal(kIo, selector), 20);
    EXPECT_EQ(IoGetPWMVal(kIo, 0), 10);
}

// Addresses without an I/O module read zero throughout, including the direction word that a fresh
// I/O record holds as 0x0FFF.
TEST_F(IoStatus, AccessorsOfAddressesWithoutAnIoModuleReadZero) {
    vexo::test::PlaceModule(2, ModTypeStep, 1);
    vexo::test::PlaceModule(3, ModTypeServo, 1);
    for (int a : {0, 2, 3, 4, 32, 33, 127, 0x80, 0x81, 0xFF}) {
        SCOPED_TRACE(a);
        const auto addr = static_cast<uint8_t>(a);
        EXPECT_EQ(Snapshot::Of(addr), Snapshot{});
        EXPECT_EQ(IoGetOutputs(addr), 0);
    }
}

}  // namespace
