// The simulated modules against raw packets: framing, chain addressing, identification,
// item layouts, groups and leaders, rates and resets.
#include "sim_fixture.h"

namespace simtest {
namespace {

using vexosim::ModuleSpec;

constexpr uint8_t kStatusBits = 0x02;

class SimProtocol : public SimTest {};

TEST_F(SimProtocol, ChainIsAddressedInOrderFromTheDocumentedPacket) {
    Boot({{ModTypeServo, 75}, {ModTypeStep, 1}, {ModTypeIo, 1}});
    // Nobody has an address yet.
    EXPECT_TRUE(line->Silence(Packet(1, CmdNoOp)).empty());

    // Set-address to address 0 giving address 1 and group 0xFF.
    Bytes first = line->Exchange({0xAA, 0x00, 0x21, 0x01, 0xFF, 0x21}, 2);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], first[1]);
    EXPECT_EQ(net->Module(0).address, 1);
    EXPECT_EQ(net->Module(1).address, 0);
    EXPECT_EQ(net->Module(0).group, 0xFF);
    EXPECT_FALSE(net->Module(0).leader);

    // Read-status for the identification item at address 1.
    Bytes id = line->Exchange({0xAA, 0x01, 0x13, 0x20, 0x34}, 4);
    ASSERT_EQ(id.size(), 4u);
    EXPECT_EQ(id, Reply(id[0], {ModTypeServo, 75}));

    for (uint8_t a = 2; a <= 3; ++a) {
        Bytes answer = line->Exchange(Packet(0, CmdSetAddress, {a, 0xFF}), 2);
        ASSERT_EQ(answer.size(), 2u);
    }
    EXPECT_EQ(net->Module(1).address, 2);
    EXPECT_EQ(net->Module(2).address, 3);
    // The chain is used up: nobody answers at address 0.
    EXPECT_TRUE(line->Silence(Packet(0, CmdSetAddress, {4, 0xFF})).empty());
}

TEST_F(SimProtocol, IdentificationReportsTypeAndVersion) {
    struct Case {
        uint8_t type, version;
    };
    const Case cases[] = {{ModTypeServo, 4},  {ModTypeServo, 65}, {ModTypeServo, 75},
                          {ModTypeServo90, 2}, {ModTypeStep, 1},  {ModTypeIo, 1},
                          {7, 3}};
    std::vector<ModuleSpec> chain;
    for (const Case& c : cases) chain.push_back({c.type, c.version});
    Boot(chain);
    AddressChain(static_cast<uint8_t>(chain.size()));
    for (size_t i = 0; i < chain.size(); ++i) {
        uint8_t addr = static_cast<uint8_t>(i + 1);
        Bytes id = ReadStatus(addr, ItemModType, 4);
        ASSERT_EQ(id.size(), 4u) << "module " << i;
        EXPECT_EQ(id, Reply(id[0], {cases[i].type, cases[i].version})) << "module " << i;
        EXPECT_EQ(id[0] & kStatusBits, 0);
    }
}

TEST_F(SimProtocol, ReplyLengthFollowsTypeVersionAndItems) {
    struct Case {
        uint8_t type, version, items;
        size_t length;
    };
    const Case cases[] = {
        {ModTypeServo, 4, 0x00, 2},
        {ModTypeServo, 4, 0xFF, 16},     // no position error, no bit 0x80 items
        {ModTypeServo, 5, 0xFF, 18},     // position error from version 5
        {ModTypeServo, 65, 0xFF, 21},    // input ports
        {ModTypeServo, 65, 0x80, 5},
        {ModTypeServo, 75, 0xFF, 18},    // no point count before a stop with bit 0x20
        {ModTypeServo90, 2, 0x02, 4},    // 16-bit A/D
        {ModTypeServo90, 3, 0x02, 3},
        {ModTypeServo90, 3, 0x40, 4},    // type 90 always has the position error
        {ModTypeStep, 1, 0xFF, 17},
        {ModTypeStep, 1, 0x80, 2},
        {ModTypeIo, 1, 0xFF, 19},
        {ModTypeIo, 2, 0x0E, 5},
    };
    std::vector<ModuleSpec> chain;
    for (const Case& c : cases) chain.push_back({c.type, c.version});
    Boot(chain);
    AddressChain(static_cast<uint8_t>(chain.size()));
    for (size_t i = 0; i < chain.size(); ++i) {
        Bytes reply = ReadStatus(static_cast<uint8_t>(i + 1), cases[i].items, cases[i].length);
        EXPECT_EQ(reply.size(), cases[i].length) << "case " << i;
        EXPECT_TRUE(SumOk(reply)) << "case " << i;
    }
}

TEST_F(SimProtocol, ServoItemsCarryTheirValuesLittleEndian) {
    Boot({{ModTypeServo, 65}, {ModTypeServo90, 2}});
    AddressChain(2);
    net->SetServoPosition(0, 258);
    net->SetServoInputs(0, 0x1FF, {1, 2, 3});
    net->SetServoInputs(1, 0x1FF, {0, 0, 0});

    Bytes pos = ReadStatus(1, 0x01, 6);
    EXPECT_EQ(pos, Reply(pos.at(0), {0x02, 0x01, 0x00, 0x00}));
    Bytes ports = ReadStatus(1, 0x82, 6);  // one A/D byte, then the three input ports
    EXPECT_EQ(ports, Reply(ports.at(0), {0xFF, 1, 2, 3}));
    Bytes ad10 = ReadStatus(2, 0x02, 4);
    EXPECT_EQ(ad10, Reply(ad10.at(0), {0xFF, 0x01}));

    net->SetServoPosition(0, -5);
    Bytes negative = ReadStatus(1, 0x01, 6);
    EXPECT_EQ(negative, Reply(negative.at(0), {0xFB, 0xFF, 0xFF, 0xFF}));
}

TEST_F(SimProtocol, DefineStatusLastsAndReadStatusDoesNot) {
    Boot({{ModTypeIo, 1}});
    AddressChain(1);
    net->SetIoInputs(0, 0x0234, {0x56, 0, 0});
    // The reply to define-status already has the new layout.
    Bytes defined = line->Exchange(Packet(1, CmdDefineStatus, {0x03}), 5);
    EXPECT_EQ(defined, Reply(defined.at(0), {0x34, 0x02, 0x56}));
    EXPECT_EQ(line->Answer(Packet(1, CmdReadStatus, {0x00}), 2).size(), 2u);
    Bytes again = line->Answer(Packet(1, CmdNoOp), 5);
    EXPECT_EQ(again, defined);
    EXPECT_EQ(net->Module(0).statItems, 0x03);
}

TEST_F(SimProtocol, GroupMembersActAndOnlyTheLeaderAnswers) {
    Boot({{ModTypeServo, 75}, {ModTypeStep, 1}, {ModTypeIo, 1}});
    AddressChain(3);
    // Module 1 leads group 0x81 (bit 7 cleared in the packet), module 2 is a member.
    ASSERT_EQ(line->Exchange(Packet(1, CmdSetAddress, {1, 0x01}), 2).size(), 2u);
    ASSERT_EQ(line->Exchange(Packet(2, CmdSetAddress, {2, 0x81}), 2).size(), 2u);
    EXPECT_TRUE(net->Module(0).leader);
    EXPECT_EQ(net->Module(0).group, 0x81);
    EXPECT_FALSE(net->Module(1).leader);
    EXPECT_EQ(net->Module(1).group, 0x81);

    // One answer, the leader's: a servo identification.
    Bytes id = line->Silence(Packet(0x81, CmdReadStatus, {ItemModType}));
    EXPECT_EQ(id, Reply(id.at(0), {ModTypeServo, 75}));

    line->Silence(Packet(0x81, CmdDefineStatus, {0x01}));
    EXPECT_EQ(net->Module(0).statItems, 0x01);
    EXPECT_EQ(net->Module(1).statItems, 0x01);
    EXPECT_EQ(net->Module(2).statItems, 0x00);

    // 0xFF reaches everyone; with no leader of 0xFF nobody answers.
    EXPECT_TRUE(line->Silence(Packet(0xFF, CmdDefineStatus, {0x10})).empty());
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(net->Module(i).statItems, 0x10) << i;
    // A group without a leader: acted on, unanswered. (Module 3 now reports its timer.)
    ASSERT_EQ(line->Answer(Packet(3, CmdSetAddress, {3, 0x82}), 6).size(), 6u);
    EXPECT_TRUE(line->Silence(Packet(0x82, CmdDefineStatus, {0x00})).empty());
    EXPECT_EQ(net->Module(2).statItems, 0x00);
}

TEST_F(SimProtocol, ModuleUnderstandsOnlyItsOwnRateAndSwitchesOnSetBaud) {
    Boot({ModuleSpec{ModTypeServo, 75, 57600, 1}});
    EXPECT_TRUE(line->Silence(Packet(1, CmdNoOp)).empty());
    line->SetRate(57600);
    EXPECT_EQ(line->Exchange(Packet(1, CmdNoOp), 2).size(), 2u);

    // Set baud to 9600: no reply, and the module has moved.
    EXPECT_TRUE(line->Silence(Packet(1, CmdSetBaud, {0x81})).empty());
    EXPECT_EQ(net->Module(0).baud, 9600);
    EXPECT_TRUE(line->Silence(Packet(1, CmdNoOp)).empty());
    line->SetRate(9600);
    EXPECT_EQ(line->Exchange(Packet(1, CmdNoOp), 2).size(), 2u);

    // Every packet is recorded with the rate the host sent it at.
    std::vector<vexosim::PacketRecord> record = net->Packets();
    ASSERT_EQ(record.size(), 5u);
    EXPECT_EQ(record[0].hostBaud, 19200);
    EXPECT_EQ(record[2].hostBaud, 57600);
    EXPECT_EQ(record[2].bytes, Packet(1, CmdSetBaud, {0x81}));
    EXPECT_EQ(record[4].hostBaud, 9600);
    EXPECT_LE(record[0].time, record[4].time);
}

TEST_F(SimProtocol, HardResetReturnsEveryModuleToTheUnaddressedChain) {
    Boot({{ModTypeServo, 75}, {ModTypeIo, 1}, ModuleSpec{ModTypeStep, 1, 57600, 5}});
    AddressChain(2);
    line->Exchange(Packet(1, CmdDefineStatus, {0x01}), 6);
    line->Exchange(Packet(2, CmdSetAddress, {2, 0x03}), 2);
    EXPECT_TRUE(line->Silence(Packet(2, CmdSetBaud, {0x14})).empty());
    EXPECT_EQ(net->Module(1).baud, 57600);

    // The documented hard reset to every module, at 19200 and at 57600: no replies.
    EXPECT_TRUE(line->Silence({0xAA, 0xFF, 0x0F, 0x0E}).empty());
    line->SetRate(57600);
    EXPECT_TRUE(line->Silence({0xAA, 0xFF, 0x0F, 0x0E}).empty());
    for (size_t i = 0; i < 3; ++i) {
        vexosim::ModuleState m = net->Module(i);
        EXPECT_EQ(m.address, 0) << i;
        EXPECT_EQ(m.baud, 19200) << i;
        EXPECT_EQ(m.statItems, 0) << i;
        EXPECT_EQ(m.group, 0) << i;
        EXPECT_FALSE(m.leader) << i;
    }
    line->SetRate(19200);
    AddressChain(3);
}

TEST_F(SimProtocol, HardResetOfOneModuleMakesItTheOneAtAddressZero) {
    Boot({{ModTypeServo, 75}, {ModTypeServo, 75}, {ModTypeServo, 75}});
    AddressChain(3);
    EXPECT_TRUE(line->Silence(Packet(2, CmdHardReset)).empty());
    EXPECT_EQ(net->Module(1).address, 0);
    Bytes answer = line->Exchange(Packet(0, CmdSetAddress, {2, 0xFF}), 2);
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(net->Module(1).address, 2);
}

TEST_F(SimProtocol, FramerSkipsNoiseAndRecoversFromBrokenPackets) {
    Boot({{ModTypeIo, 1}});
    AddressChain(1);
    Bytes noop = Packet(1, CmdNoOp);

    // Flush zeros and noise ahead of a packet.
    Bytes stream{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x13, 0x55, 0x01};
    stream.insert(stream.end(), noop.begin(), noop.end());
    // An I/O module at rest, no items: status 0x08 and its checksum.
    EXPECT_EQ(line->Answer(stream, 2), (Bytes{0x08, 0x08}));

    // A wrong checksum gets no reply; a good packet right behind it in the same write does.
    Bytes bad = noop;
    ++bad.back();
    EXPECT_TRUE(line->Silence(bad).empty());
    Bytes twice = bad;
    twice.insert(twice.end(), noop.begin(), noop.end());
    EXPECT_EQ(line->Silence(twice).size(), 2u);

    // A header whose count swallows the next packet: the good packet is found again.
    Bytes swallow{0xAA, 0x01, 0xF0};
    swallow.insert(swallow.end(), noop.begin(), noop.end());
    swallow.resize(swallow.size() + 12, 0x00);
    EXPECT_EQ(line->Silence(swallow).size(), 2u);

    // A packet split over two writes.
    line->Write({noop[0], noop[1]});
    usleep(10000);
    EXPECT_EQ(line->Exchange({noop[2], noop[3]}, 2).size(), 2u);

    // Half a packet, a long pause, then a good one: the half is forgotten.
    line->Write({0xAA, 0x01, 0x3E});
    usleep(120000);
    EXPECT_EQ(line->Exchange(noop, 2).size(), 2u);

    vexosim::Counters c = net->counters();
    EXPECT_GE(c.badPackets, 3u);
    EXPECT_GE(c.bytesIn, 60u);
    EXPECT_GE(c.replies, 5u);
}

TEST_F(SimProtocol, RestoredModulesKeepTheirAddressesAndItemSets) {
    Boot({ModuleSpec{ModTypeServo, 75, 19200, 1, 0x01}, ModuleSpec{ModTypeStep, 2, 19200, 2}});
    EXPECT_EQ(line->Answer(Packet(1, CmdNoOp), 6).size(), 6u);
    Bytes id = ReadStatus(2, ItemModType, 4);
    EXPECT_EQ(id, Reply(id.at(0), {ModTypeStep, 2}));
    EXPECT_TRUE(line->Silence(Packet(0, CmdSetAddress, {3, 0xFF})).empty());
}

}  // namespace
}  // namespace simtest
