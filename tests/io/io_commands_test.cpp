// The bytes each I/O command sends, what it stores, and which addresses and bits it refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "io/io_data.h"
#include "module_line.h"
#include "net_fixture.h"
#include "vexolib.h"

namespace {

using vexo::IoData;
using vexo::test::Bytes;
using vexo::test::Packet;
using vexo::test::Reply;

// The two ends of int32_t, used with -1, 16 and 32 as bit arguments, so refusals are checked at
// the extremes and not only one past the last valid bit.
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr uint8_t kIo1 = 1;  // version 1: twelve output bits
constexpr uint8_t kIo2 = 2;  // version 2: seven output bits

// Two I/O modules of different versions sit at addresses 1 and 2, and every packet is answered, so
// a command's result shows the library's own checks; ValuesAreKeptWhenTheExchangeFails removes the
// responder to see a failed exchange.
class IoCommands : public vexo::test::ModuleLine<IoData> {
protected:
    void SetUp() override {
        ModuleLine::SetUp();
        Place(kIo1, ModTypeIo, 1);
        Place(kIo2, ModTypeIo, 2);
        AnswerEveryPacket();
    }

    // The packets written since the last call. A packet to address 0 (no reply, and written
    // after everything before it) marks the end of what the library wrote.
    std::vector<Bytes> Sent() {
        // IOSynchOutput still sends to address 0, where every other I/O command is refused, which
        // is why its packet can serve as the end marker.
        IOSynchOutput(0);
        return vexo::test::PacketsBefore(line, Packet(0, 5));
    }

    // Writable access to a module's record, so a test can preset a word such as outBits and see
    // how a command builds on it.
    static IoData& Record(uint8_t addr) { return RecordAt(addr); }
};

using Packets = std::vector<Bytes>;

// Version 1 accepts bits 0 to 11 and version 2 bits 0 to 6, and refused bits send nothing, so only
// two packets appear. Setting bit 11 makes the word 0x0800, sent as code 6 low byte first: {0x00,
// 0x08}.
TEST_F(IoCommands, SetOutBitStopsAtTheVersionsHighestOutput) {
    EXPECT_EQ(IoSetOutBit(kIo1, 11), 1);
    EXPECT_EQ(IoSetOutBit(kIo1, 12), 0);
    EXPECT_EQ(IoSetOutBit(kIo2, 6), 1);
    EXPECT_EQ(IoSetOutBit(kIo2, 7), 0);
    for (int32_t bit : {kIntMin, -1, 16, 32, kIntMax}) {
        EXPECT_EQ(IoSetOutBit(kIo1, bit), 0) << bit;
    }
    EXPECT_EQ(Sent(), (Packets{Packet(kIo1, 6, {0x00, 0x08}), Packet(kIo2, 6, {0x40, 0x00})}));
    EXPECT_EQ(IoGetOutputs(kIo1), 0x0800);
    EXPECT_EQ(IoGetOutputs(kIo2), 0x0040);

    // Each bit command sends the whole word.
    EXPECT_EQ(IoSetOutBit(kIo1, 0), 1);
    // The stored 0x0800 with bit 0 added is 0x0801, so the packet carries {0x01, 0x08}: the
    // command builds on the record's word rather than sending the bit alone.
    EXPECT_EQ(Sent(), Packets{Packet(kIo1, 6, {0x01, 0x08})});
    EXPECT_EQ(IoOutBitVal(kIo1, 11), 1);
    EXPECT_EQ(IoOutBitVal(kIo1, 0), 1);
}

// 0xFFFF is cut to 0x0FFF for version 1 and to 0x007F for version 2, and the cut word is both sent
// and stored.
TEST_F(IoCommands, SetOutputsMasksByVersion) {
    EXPECT_EQ(IoSetOutputs(kIo1, 0xFFFF), 1);
    EXPECT_EQ(IoSetOutputs(kIo2, 0xFFFF), 1);
    EXPECT_EQ(Sent(), (Packets{Packet(kIo1, 6, {0xFF, 0x0F}), Packet(kIo2, 6, {0x7F, 0x00})}));
    EXPECT_EQ(IoGetOutputs(kIo1), 0x0FFF);
    EXPECT_EQ(IoGetOutputs(kIo2), 0x007F);
}

// Clearing is not limited by version: a version-2 module accepts bits 12 and 15. Traced: 0xF07F
// without bit 12 is 0xE07F, sent as {0x7F, 0xE0}; without bit 15 it is 0x607F, sent as {0x7F,
// 0x60}.
TEST_F(IoCommands, ClrOutBitTakesEveryBitOfTheWord) {
    Record(kIo2).outBits = 0xF07F;
    EXPECT_EQ(IoClrOutBit(kIo2, 12), 1);
    EXPECT_EQ(IoClrOutBit(kIo2, 15), 1);
    for (int32_t bit : {kIntMin, -1, 16, kIntMax}) EXPECT_EQ(IoClrOutBit(kIo2, bit), 0) << bit;
    EXPECT_EQ(Sent(), (Packets{Packet(kIo2, 6, {0x7F, 0xE0}), Packet(kIo2, 6, {0x7F, 0x60})}));
    EXPECT_EQ(IoGetOutputs(kIo2), 0x607F);
}

// Code 7 carries the word low byte first, then the two PWM values (10 = 0x0A, 20 = 0x14); unlike
// IoSetOutputs no version mask is applied, so 0xFFFF is stored whole on a version-2 module.
TEST_F(IoCommands, SynchOutputGoesOutUnmasked) {
    EXPECT_EQ(IoSetSynchOutput(kIo2, 0xFFFF, 10, 20), 1);
    EXPECT_EQ(Sent(), Packets{Packet(kIo2, 7, {0xFF, 0xFF, 0x0A, 0x14})});
    EXPECT_EQ(IoGetOutputs(kIo2), 0xFFFF);
    EXPECT_EQ(IoGetPWMVal(kIo2, 0), 10);
    EXPECT_EQ(IoGetPWMVal(kIo2, 1), 20);
}

// Direction bits read 1 for input and 0 for output. Traced with code 0: bit 3 out gives 0x0FF7
// ({0xF7, 0x0F}), bit 3 back in gives 0x0FFF, and bit 15 in gives 0x8FFF ({0xFF, 0x8F}), so all 16
// bits are accepted even on version 1.
TEST_F(IoCommands, BitDirectionsSendTheWholeWord) {
    EXPECT_EQ(IoBitDirOut(kIo1, 3), 1);
    EXPECT_EQ(IoGetBitDir(kIo1, 3), 0);
    EXPECT_EQ(IoBitDirIn(kIo1, 3), 1);
    EXPECT_EQ(IoBitDirIn(kIo1, 15), 1);
    for (int32_t bit : {kIntMin, -1, 16, kIntMax}) {
        EXPECT_EQ(IoBitDirIn(kIo1, bit), 0) << bit;
        EXPECT_EQ(IoBitDirOut(kIo1, bit), 0) << bit;
    }
    EXPECT_EQ(Sent(), (Packets{Packet(kIo1, 0, {0xF7, 0x0F}), Packet(kIo1, 0, {0xFF, 0x0F}),
                               Packet(kIo1, 0, {0xFF, 0x8F})}));
    EXPECT_EQ(IoGetBitDir(kIo1, 15), 1);
}

// PWM values go out as code 4 with two bytes, the timer mode as code 8 with one, and IOSynchOutput
// as code 5 with no data; the values are also stored in the record.
TEST_F(IoCommands, PwmTimerModeAndSynchOutput) {
    EXPECT_EQ(IoSetPWMVal(kIo1, 0x12, 0x34), 1);
    EXPECT_EQ(IoSetTimerMode(kIo1, 0x56), 1);
    EXPECT_EQ(IOSynchOutput(kIo1), 1);
    EXPECT_EQ(IOSynchOutput(0x83), 1);  // any address: a group without a leader
    EXPECT_EQ(Sent(), (Packets{Packet(kIo1, 4, {0x12, 0x34}), Packet(kIo1, 8, {0x56}),
                               Packet(kIo1, 5), Packet(0x83, 5)}));
    EXPECT_EQ(IoGetPWMVal(kIo1, 0), 0x12);
    EXPECT_EQ(IoGetPWMVal(kIo1, 1), 0x34);
    EXPECT_EQ(IoGetTimerMode(kIo1), 0x56);
}

// With no responder the exchange fails, yet the word stays in the record and one failure is
// counted; 0x0123 fits the version-1 mask, so it is stored as given.
TEST_F(IoCommands, ValuesAreKeptWhenTheExchangeFails) {
    line.SetResponder(nullptr);
    EXPECT_EQ(IoSetOutputs(kIo1, 0x0123), 0);
    EXPECT_EQ(IoGetOutputs(kIo1), 0x0123);
    EXPECT_EQ(GetSioError(), 1);
}

// Address 0, a stepper at 3, a servo at 4, an empty address 5, addresses 32 and up, a group with
// no members (0x80) and a group with no I/O member (0x85): every command returns 0 and writes
// nothing, and kIo1's record keeps output word 0 and bit 0 as input.
TEST_F(IoCommands, AddressesWithoutAnIoModuleSendNothing) {
    vexo::test::PlaceModule(3, ModTypeStep, 1);
    vexo::test::PlaceModule(4, ModTypeServo, 1);
    Join(3, 0x85, 1);
    Join(4, 0x85, 0);
    for (int a : {0, 3, 4, 5, 32, 33, 127, 0x80, 0x85}) {
        SCOPED_TRACE(a);
        const auto addr = static_cast<uint8_t>(a);
        EXPECT_EQ(IoSetOutBit(addr, 0), 0);
        EXPECT_EQ(IoClrOutBit(addr, 0), 0);
        EXPECT_EQ(IoSetOutputs(addr, 1), 0);
        EXPECT_EQ(IoBitDirOut(addr, 0), 0);
        EXPECT_EQ(IoBitDirIn(addr, 0), 0);
        EXPECT_EQ(IoSetPWMVal(addr, 1, 2), 0);
        EXPECT_EQ(IoSetSynchOutput(addr, 1, 2, 3), 0);
        EXPECT_EQ(IoSetTimerMode(addr, 1), 0);
    }
    EXPECT_EQ(Sent(), Packets{});
    EXPECT_EQ(IoGetOutputs(kIo1), 0);
    EXPECT_EQ(IoGetBitDir(kIo1, 0), 1);
}

// Group 0x82 holds kIo1 (version 1), module 3 (version 2, the leader) and the stepper at 4; kIo2
// stays outside.
TEST_F(IoCommands, GroupCommandsReachEveryIoModuleOfTheGroup) {
    vexo::test::PlaceModule(3, ModTypeIo, 2);
    vexo::test::PlaceModule(4, ModTypeStep, 1);
    Join(kIo1, 0x82, 0);
    Join(3, 0x82, 1);  // the leader, version 2
    Join(4, 0x82, 0);  // kIo2 stays in no group
    Record(3).outBits = 0x0001;
    Record(kIo1).outBits = 0x0F00;

    // The leader's word and version decide: bit 7 is beyond a version-2 module's outputs.
    EXPECT_EQ(IoSetOutBit(0x82, 7), 0);
    // Bit 2 is added to the leader's word 0x0001, giving 0x0005, sent as {0x05, 0x00}; kIo1's own
    // 0x0F00 plays no part.
    EXPECT_EQ(IoSetOutBit(0x82, 2), 1);
    // 0xFFFF is cut by the leader's version to 0x007F and stored in each I/O member, replacing
    // kIo1's 0x0F00.
    EXPECT_EQ(IoSetOutputs(0x82, 0xFFFF), 1);
    EXPECT_EQ(Sent(), (Packets{Packet(0x82, 6, {0x05, 0x00}), Packet(0x82, 6, {0x7F, 0x00})}));
    EXPECT_EQ(IoGetOutputs(kIo1), 0x007F);
    EXPECT_EQ(IoGetOutputs(3), 0x007F);
    EXPECT_EQ(IoGetOutputs(kIo2), 0);

    // A stepper leads: the lowest-addressed I/O member, version 1, decides.
    Join(3, 0x82, 0);
    // Traced: kIo1's word 0x007F with bit 11 becomes 0x087F, and module 3 stores it too, since
    // every I/O member takes the deciding word.
    Join(4, 0x82, 1);
    EXPECT_EQ(IoSetOutBit(0x82, 11), 1);
    EXPECT_EQ(Sent(), Packets{Packet(0x82, 6, {0x7F, 0x08})});
    EXPECT_EQ(IoGetOutputs(3), 0x087F);

    // 0xFF reaches every I/O module on the line, grouped or not.
    EXPECT_EQ(IoSetPWMVal(0xFF, 7, 8), 1);
    // Code 4 goes to address 0xFF once, and kIo2, in no group, stores the second PWM value along
    // with the others.
    EXPECT_EQ(Sent(), Packets{Packet(0xFF, 4, {7, 8})});
    for (uint8_t a : {kIo1, kIo2, uint8_t{3}}) EXPECT_EQ(IoGetPWMVal(a, 1), 8) << int{a};
}

}  // namespace
