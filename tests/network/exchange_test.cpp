// The command exchange on a raw line: packet bytes, reply acceptance, failure counting and
// line recovery, refusals, groups and the network commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "net_fixture.h"
#include "network/net_state.h"
#include "pty_line.h"
#include "vexolib.h"

using namespace std::chrono;
using namespace vexo::test;
using vexo::Net;

namespace {

// Each test gets a fresh line with servos of version 75 at 5 and 9 and a stepper at 6, the library
// attached in SetUp and detached in TearDown.
class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(AttachLine(line.Path()));
        PlaceModule(5, ModTypeServo, 75);
        PlaceModule(6, ModTypeStep, 1);
        PlaceModule(9, ModTypeServo, 75);
    }
    void TearDown() override { DetachLine(); }

    // Line recovery writes zero bytes; the NoOp packets counted with this carry none ({0xAA, 0x05,
    // 0x0E, 0x13}), so the count measures recoveries alone.
    size_t ZeroBytes() const {
        Bytes raw = line.Raw();
        return static_cast<size_t>(std::count(raw.begin(), raw.end(), 0));
    }

    PtyLine line;
};

// Wall-clock time of f by the steady clock, for the lower bounds on waits.
template <class F>
milliseconds Timed(F&& f) {
    auto t0 = steady_clock::now();
    f();
    return duration_cast<milliseconds>(steady_clock::now() - t0);
}

}  // namespace

// Header 0xAA, address, 0x0E, and a checksum over the bytes after the header: 0x05 + 0x0E = 0x13.
// The reply's status 0x08 is stored and the line is no longer busy afterwards.
TEST_F(Exchange, SendsTheDocumentedPacketAndAcceptsTheReply) {
    line.QueueReply(Reply(0x08));
    EXPECT_EQ(VexoSendCmd(5, CmdNoOp, nullptr, 0), 1);
    ASSERT_EQ(line.Packets().size(), 1u);
    EXPECT_EQ(line.Packets()[0], (Bytes{0xAA, 0x05, 0x0E, 0x13}));
    EXPECT_EQ(VexoGetStat(5), 0x08);
    EXPECT_EQ(GetSioError(), 0);
    EXPECT_EQ(IsBusy(), 0);
}

TEST_F(Exchange, IsBusyWhileThePacketIsOnTheLine) {
    std::atomic<int> busyAtPacket{-1};
    // The responder runs while the library waits for the reply, so it sees IsBusy at 1; after the
    // command returns it is 0.
    line.SetResponder([&](const Bytes&) -> std::optional<Bytes> {
        busyAtPacket = IsBusy();
        return Reply(0x08);
    });
    EXPECT_EQ(VexoNoOp(5), 1);
    EXPECT_EQ(busyAtPacket, 1);
    EXPECT_EQ(IsBusy(), 0);
}

// Each failure waits at least 50 ms for a reply. The first two also recover the line, adding 30
// zero bytes and 100 ms each, so zeros go 30, 60 and then stay; the third and fourth fail without
// recovery.
TEST_F(Exchange, FailureRunRecoversTwiceThenRefusesUntilHardReset) {
    const struct {
        int32_t sioError;
        size_t zeroBytes;  // 30 per line recovery
    } run[] = {{1, 30}, {2, 60}, {3, 60}, {4, 60}};
    for (const auto& step : run) {
        milliseconds took = Timed([] { EXPECT_EQ(VexoNoOp(5), 0); });
        EXPECT_EQ(GetSioError(), step.sioError);
        EXPECT_EQ(ZeroBytes(), step.zeroBytes);
        // Traced: failures 1 and 2 must take at least 150 ms, failures 3 and 4 at least 50 ms.
        const int recovery = step.sioError <= 2 ? 100 : 0;
        EXPECT_GE(took.count(), 50 + recovery) << "failure " << step.sioError;
    }
    ASSERT_EQ(line.Packets().size(), 4u);

    // Refused: nothing written, nothing changed.
    EXPECT_EQ(VexoNoOp(5), 0);
    // After the fourth failure the library writes no packet and the count stays at 4.
    EXPECT_EQ(line.Packets().size(), 4u);
    EXPECT_EQ(GetSioError(), 4);
    EXPECT_EQ(IsBusy(), 0);

    // VexoHardReset clears the count; module 5 is placed again and the record cleared before the
    // NoOp that shows commands are accepted once more.
    EXPECT_EQ(VexoHardReset(), 1);
    EXPECT_EQ(GetSioError(), 0);
    PlaceModule(5, ModTypeServo, 75);
    line.ClearRecord();
    line.QueueReply(Reply(0x08));
    EXPECT_EQ(VexoNoOp(5), 1);
}

// Two failures, then one accepted reply resets the count to 0.
TEST_F(Exchange, AnAcceptedReplyEndsTheRun) {
    EXPECT_EQ(VexoNoOp(5), 0);
    EXPECT_EQ(VexoNoOp(5), 0);
    EXPECT_EQ(GetSioError(), 2);
    line.QueueReply(Reply(0x08));
    EXPECT_EQ(VexoNoOp(5), 1);
    EXPECT_EQ(GetSioError(), 0);
}

// Each case counts one failure, and the count is reset per case so the recovery limit is never
// reached. A reply without checksum or with a wrong one (0x09 for 0x08) stores no status, while
// 0x0A with its correct checksum is stored but still fails the command.
TEST_F(Exchange, ShortCorruptAndFaultReplies) {
    const struct {
        const char* what;
        Bytes reply;
        uint8_t statAfter;
    } cases[] = {
        {"one byte short", {0x08}, 0x00},
        {"wrong checksum", {0x08, 0x09}, 0x00},
        {"status bit 0x02", {0x0A, 0x0A}, 0x0A},
    };
    for (const auto& c : cases) {
        Net().modules[5].stat = 0;
        Net().sioError = 0;
        line.QueueReply(c.reply);
        EXPECT_EQ(VexoNoOp(5), 0) << c.what;
        EXPECT_EQ(VexoGetStat(5), c.statAfter) << c.what;
        EXPECT_EQ(GetSioError(), 1) << c.what;
    }
}

// A fault status is stored but the position item in the same reply is not applied; the next good
// reply applies it, 0x10 low byte first giving 16.
TEST_F(Exchange, StatusFaultLeavesTheRecordUnchanged) {
    Net().modules[5].statItems = ServoItemPos;
    line.QueueReply(Reply(0x0A, {0x10, 0x00, 0x00, 0x00}));
    EXPECT_EQ(VexoNoOp(5), 0);
    EXPECT_EQ(VexoGetStat(5), 0x0A);
    EXPECT_EQ(ServoGetPos(5), 0);
    line.QueueReply(Reply(0x08, {0x10, 0x00, 0x00, 0x00}));
    EXPECT_EQ(VexoNoOp(5), 1);
    EXPECT_EQ(ServoGetPos(5), 16);
}

// Each case is refused before anything is written: no busy state, no failure counted and an empty
// raw record, so a refusal never starts a recovery.
TEST_F(Exchange, RefusalsWriteNothingAndCountNothing) {
    const uint8_t data[16] = {};
    vexo::ResetModuleRecord(vexo::Net().modules[7]);
    Net().modules[8].modType = 42;  // a type the library does not support
    const struct {
        const char* what;
        uint8_t addr, cmd;
        const uint8_t* data;
        uint8_t count;
    } cases[] = {
        {"no module", 7, CmdNoOp, nullptr, 0},
        {"unsupported type", 8, CmdNoOp, nullptr, 0},
        {"count above 15", 5, 4, data, 16},
        {"code above 15", 5, 16, nullptr, 0},
        {"no data for a count", 5, 4, nullptr, 3},
        {"address 33", 33, CmdNoOp, nullptr, 0},
        {"address 127", 127, CmdNoOp, nullptr, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VexoSendCmd(c.addr, c.cmd, c.data, c.count), 0) << c.what;
        EXPECT_EQ(IsBusy(), 0) << c.what;
        EXPECT_EQ(GetSioError(), 0) << c.what;
    }
    EXPECT_TRUE(line.Raw().empty());
}

// Address 0, group 0x81 whose members 5 and 9 have no leader, and 0xFF each send the packet and
// return 1 without reading a reply, after a wait of about 60 ms or more; the missing reply counts
// no failure.
TEST_F(Exchange, NoReplyIsReadFromAddressZeroOrALeaderlessGroup) {
    Net().modules[5].groupAddr = 0x81;
    Net().modules[9].groupAddr = 0x81;
    for (uint8_t addr : {uint8_t{0}, uint8_t{0x81}, uint8_t{0xFF}}) {
        line.ClearRecord();
        milliseconds took = Timed([&] { EXPECT_EQ(VexoSendCmd(addr, 5, nullptr, 0), 1); });
        EXPECT_GE(took.count(), 59);
        EXPECT_LT(took.count(), 1000);
        EXPECT_EQ(line.Packets(), std::vector<Bytes>{Packet(addr, 5)});
    }
    EXPECT_EQ(GetSioError(), 0);
}

// With 5 and 9 both leaders the reply is taken as 5's: its 2 bytes fit 5's layout while 9's items
// would need 6, and only 5's status is stored.
TEST_F(Exchange, AGroupCommandIsAnsweredByTheLowestLeader) {
    for (uint8_t a : {uint8_t{5}, uint8_t{9}}) {
        Net().modules[a].groupAddr = 0x82;
        Net().modules[a].groupLeader = 1;
    }
    Net().modules[9].statItems = ServoItemPos;  // a reply in 9's layout would be 6 bytes
    line.QueueReply(Reply(0x18));
    EXPECT_EQ(VexoSendCmd(0x82, CmdNoOp, nullptr, 0), 1);
    EXPECT_EQ(line.Packets()[0], Packet(0x82, CmdNoOp));
    EXPECT_EQ(VexoGetStat(5), 0x18);
    EXPECT_EQ(VexoGetStat(9), 0);
}

// A group address without bit 0x80 is refused before sending, and the module keeps the group
// address 0xFF.
TEST_F(Exchange, GroupAddressesAndLeaders) {
    EXPECT_EQ(VexoSetGroupAddr(5, 0x05, 1), 0);
    EXPECT_EQ(VexoGetGroupAddr(5), 0xFF);
    EXPECT_TRUE(line.Raw().empty());

    line.SetResponder([](const Bytes&) { return std::optional<Bytes>(Reply(0x08)); });
    // The packet carries the module address and the group: a leader sends it with 0x80 cleared
    // (0x85 goes as 0x05), others send it whole. A leader value of 5 counts as leader and is
    // stored as given.
    EXPECT_EQ(VexoSetGroupAddr(5, 0x85, 1), 1);
    EXPECT_EQ(VexoSetGroupAddr(9, 0x85, 0), 1);
    EXPECT_EQ(VexoSetGroupAddr(6, 0x85, 5), 1);
    EXPECT_EQ(line.Packets(), (std::vector<Bytes>{Packet(5, CmdSetAddress, {5, 0x05}),
                                                  Packet(9, CmdSetAddress, {9, 0x85}),
                                                  Packet(6, CmdSetAddress, {6, 0x05})}));
    EXPECT_EQ(VexoGetGroupAddr(9), 0x85);
    EXPECT_EQ(VexoGroupLeader(5), 1);
    EXPECT_EQ(VexoGroupLeader(9), 0);
    EXPECT_EQ(VexoGroupLeader(6), 5);
}

// With no reply the command returns 0, but the group address and leader flag are kept.
TEST_F(Exchange, GroupMembershipIsStoredEvenWhenTheExchangeFails) {
    EXPECT_EQ(VexoSetGroupAddr(5, 0x90, 1), 0);
    EXPECT_EQ(VexoGetGroupAddr(5), 0x90);
    EXPECT_EQ(VexoGroupLeader(5), 1);
}

TEST_F(Exchange, ReadStatusUsesTheItemsForOneReplyOnly) {
    // A stepper has no item 0x80: 0xFF goes out as 0x7F, and the reply is 17 bytes.
    Net().modules[6].statItems = 0x01;
    // Fifteen item bytes make the 17-byte reply with status and checksum; byte 0 is the position
    // and bytes 12 and 13 the type and version.
    Bytes items(15, 0);
    items[0] = 0x2A;  // position
    items[12] = ModTypeStep;  // the identification item
    items[13] = 7;
    line.QueueReply(Reply(0x00, items));
    EXPECT_EQ(VexoReadStatus(6, 0xFF), 1);
    EXPECT_EQ(line.Packets()[0], Packet(6, CmdReadStatus, {0x7F}));
    // The module's own items 0x01 are back in place after the one reply.
    EXPECT_EQ(VexoGetStatItems(6), 0x01);
    EXPECT_EQ(StepGetPos(6), 0x2A);
    EXPECT_EQ(VexoGetModVer(6), 7);

    EXPECT_EQ(VexoReadStatus(5, ServoItemPos), 0);  // no reply: restored all the same
    EXPECT_EQ(VexoGetStatItems(5), 0);
}

// The new items are kept even when the exchange fails, and the next reply is read in their layout:
// one aux byte, 0x40.
TEST_F(Exchange, DefineStatusKeepsTheNewItemsAndExpectsTheirLayout) {
    EXPECT_EQ(VexoDefineStatus(5, ServoItemAux), 0);  // no reply
    EXPECT_EQ(VexoGetStatItems(5), ServoItemAux);
    line.QueueReply(Reply(0x08, {0x40}));
    EXPECT_EQ(VexoDefineStatus(5, ServoItemAux), 1);
    EXPECT_EQ(line.Packets().back(), Packet(5, CmdDefineStatus, {ServoItemAux}));
    EXPECT_EQ(ServoGetAux(5), 0x40);
}

// Every packet is answered; each command's code goes out with no data.
TEST_F(Exchange, NetworkCommandsSendTheirCodes) {
    line.SetResponder([](const Bytes&) { return std::optional<Bytes>(Reply(0x08)); });
    EXPECT_EQ(VexoSynchInput(5), 1);
    EXPECT_EQ(VexoNoOp(9), 1);
    EXPECT_EQ(line.Packets(), (std::vector<Bytes>{Packet(5, CmdSynchInput), Packet(9, CmdNoOp)}));
}

// At a count of 3 FixSioError writes nothing and returns quickly; at 0 it performs one recovery,
// 30 zero bytes and at least 99 ms, the same recovery the failure run adds for its first two
// failures.
TEST_F(Exchange, FixSioErrorDoesNothingFromTheThirdFailureOn) {
    Net().sioError = 3;
    milliseconds took = Timed([] { FixSioError(); });
    EXPECT_TRUE(line.Raw().empty());
    EXPECT_LT(took.count(), 50);
    Net().sioError = 0;
    took = Timed([] { FixSioError(); });
    EXPECT_GE(took.count(), 99);
    EXPECT_EQ(ZeroBytes(), 30u);
}
