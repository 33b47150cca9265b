// Servo commands on a raw line: the exact packets, the values kept in the record, the
// stored-settings read, and the addresses that must get nothing.
#include <vector>

#include "module_line.h"
#include "servo/servo_data.h"

namespace vexo::test {
namespace {

using ServoLine = ModuleLine<ServoData>;

using Packets = std::vector<Bytes>;

// Every packet gets an answer by default, so exchanges succeed; tests that need a silent module
// install their own responder.
class ServoCommands : public ServoLine {
protected:
    void SetUp() override {
        ServoLine::SetUp();
        AnswerEveryPacket();
    }
};

TEST_F(ServoCommands, GainBlockIsSentAndKept) {
    Place(1, 0, 10);
    // Sixteen-bit values go out low byte first (0x0102 as 0x02, 0x01; -2 as 0xFE, 0xFF), while the
    // fifth, sixth, ninth and tenth arguments are single bytes, as the packet shows.
    EXPECT_EQ(ServoSetGain(1, 0x0102, -2, 3, 4, 5, 6, 0x0708, 9, 10), 1);
    EXPECT_EQ(line.Packets(),
              Packets{Packet(1, 6, {0x02, 0x01, 0xFE, 0xFF, 0x03, 0x00, 0x04, 0x00, 0x05, 0x06,
                                    0x08, 0x07, 0x09, 0x0A})});
    int16_t g1, g2, g3, g4, g7;
    uint8_t g5, g6, rate, g9;
    // The getter returns the same nine values in argument order, the eighth being the rate.
    ServoGetGain(1, &g1, &g2, &g3, &g4, &g5, &g6, &g7, &rate, &g9);
    EXPECT_EQ(std::vector<int>({g1, g2, g3, g4, g5, g6, g7, rate, g9}),
              std::vector<int>({0x0102, -2, 3, 4, 5, 6, 0x0708, 9, 10}));
}

// Commanded values stay in the record even when the module does not answer.
TEST_F(ServoCommands, ValuesAreKeptWhenTheExchangeFails) {
    Place(1, 0, 10);
    // Returning an empty optional means the module never answers, so both commands fail and return
    // 0.
    line.SetResponder([](const Bytes&) { return std::optional<Bytes>(); });
    EXPECT_EQ(ServoSetGain(1, 1, 2, 3, 4, 5, 6, 7, 8, 9), 0);
    EXPECT_EQ(ServoLoadTraj10(1, 0x01, -5, 0, 0, 0), 0);
    EXPECT_EQ(GetSioError(), 2);
    uint8_t rate = 0;
    // Null pointers skip the parts not wanted; only the rate is written.
    ServoGetGain(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &rate, nullptr);
    EXPECT_EQ(rate, 8);
    EXPECT_EQ(ServoGetCmdPos(1), -5);
}

// data is the payload expected with code 4; fields the mode does not select must keep the sentinel
// values the record starts with.
struct TrajCase {
    const char* what;
    uint8_t type, version, mode;
    int32_t pos, vel, acc;
    uint16_t pwm;
    Bytes data;
    // Expected record values; the record starts at cmdPos/cmdVel/cmdAcc -7, pwm 0x77,
    // adc 0x7777.
    int32_t cmdPos, cmdVel, cmdAcc;
    uint8_t cmdPwm;
    uint16_t cmdAdc;
};

TEST_F(ServoCommands, TrajectoryDataFollowsTheModeAndTheModule) {
    // In these cases bits 0x01, 0x02 and 0x04 bring in position, velocity and acceleration as four
    // little-endian bytes each, in that order. Bit 0x08 adds a last value, kept as pwm when sent
    // alone and as the A/D target when velocity is also selected. Type 90 at versions 2 and 3
    // sends that value as two bytes, type 0 and type 90 version 1 as one, yet the A/D record keeps
    // all 16 bits (0x0123). Mode 0x30 sends the mode byte alone.
    const TrajCase cases[] = {
        {"position, velocity, acceleration", 0, 4, 0x97, 0x01020304, 0x0A0B0C0D, -1, 0x0123,
         {0x97, 0x04, 0x03, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF},
         0x01020304, 0x0A0B0C0D, -1, 0x77, 0x7777},
        {"pwm on type 0", 0, 4, 0x08, 1, 2, 3, 0x0123, {0x08, 0x23}, -7, -7, -7, 0x23, 0x7777},
        {"pwm on type 90 v2", 90, 2, 0x08, 1, 2, 3, 0x0123, {0x08, 0x23, 0x01}, -7, -7, -7, 0x23,
         0x7777},
        {"pwm on type 90 v1", 90, 1, 0x08, 1, 2, 3, 0x0123, {0x08, 0x23}, -7, -7, -7, 0x23,
         0x7777},
        {"pwm on type 90 v3", 90, 3, 0x08, 1, 2, 3, 0x0123, {0x08, 0x23, 0x01}, -7, -7, -7, 0x23,
         0x7777},
        {"A/D target with velocity", 90, 2, 0x0A, 1, 5, 3, 0x0123,
         {0x0A, 0x05, 0x00, 0x00, 0x00, 0x23, 0x01}, -7, 5, -7, 0x77, 0x0123},
        {"A/D target on type 0", 0, 65, 0x0A, 1, 5, 3, 0x0123,
         {0x0A, 0x05, 0x00, 0x00, 0x00, 0x23}, -7, 5, -7, 0x77, 0x0123},
        {"everything, 15 bytes", 90, 2, 0xFF, 1, 2, 3, 0xBEEF,
         {0xFF, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xEF, 0xBE}, 1, 2, 3, 0x77, 0xBEEF},
        {"mode byte alone", 0, 4, 0x30, 1, 2, 3, 4, {0x30}, -7, -7, -7, 0x77, 0x7777},
    };
    for (const TrajCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case re-places the module and resets the record to sentinels, so any field the
        // command should not touch shows up as -7, 0x77 or 0x7777.
        Place(1, c.type, c.version);
        ServoData& s = RecordAt(1);
        s.cmdPos = s.cmdVel = s.cmdAcc = -7;
        s.cmdPwm = 0x77;
        s.cmdAdc = 0x7777;
        // Clears the captured packets so the check below sees only this case's one packet.
        line.ClearRecord();

        EXPECT_EQ(ServoLoadTraj10(1, c.mode, c.pos, c.vel, c.acc, c.pwm), 1);
        EXPECT_EQ(line.Packets(), Packets{Packet(1, 4, c.data)});
        EXPECT_EQ(ServoGetMoveCtrl(1), c.mode);
        EXPECT_EQ(ServoGetCmdPos(1), c.cmdPos);
        EXPECT_EQ(ServoGetCmdVel(1), c.cmdVel);
        EXPECT_EQ(ServoGetCmdAcc(1), c.cmdAcc);
        EXPECT_EQ(ServoGetCmdPwm(1), c.cmdPwm);
        EXPECT_EQ(ServoGetCmdAdc(1), c.cmdAdc);
        // Both A/D getters report the same kept value.
        EXPECT_EQ(ServoGetCmdAdc10(1), c.cmdAdc);
    }
}

TEST_F(ServoCommands, ByteWidePwmIsWidenedWithZeros) {
    Place(1, 90, 2);
    // ServoLoadTraj takes pwm as a byte: 0xFF goes out as 0xFF, 0x00 and the record holds 0x00FF.
    EXPECT_EQ(ServoLoadTraj(1, 0x0A, 0, 0x10, 0, 0xFF), 1);
    EXPECT_EQ(line.Packets(), Packets{Packet(1, 4, {0x0A, 0x10, 0, 0, 0, 0xFF, 0x00})});
    EXPECT_EQ(ServoGetCmdAdc(1), 0x00FF);
}

TEST_F(ServoCommands, PlainCommands) {
    Place(1, 0, 10);
    RecordAt(1).pos = 99;
    EXPECT_EQ(ServoStartMotion(1), 1);
    EXPECT_EQ(ServoResetPos(1), 1);
    EXPECT_EQ(ServoResetRelHome(1), 1);
    EXPECT_EQ(ServoClearBits(1), 1);
    EXPECT_EQ(ServoSetHoming(1, 0x5C), 1);
    // ServoResetPos and ServoResetRelHome share code 0 and differ only by the 0x01 data byte.
    EXPECT_EQ(line.Packets(), (Packets{Packet(1, 5), Packet(1, 0), Packet(1, 0, {0x01}),
                                       Packet(1, 11), Packet(1, 9, {0x5C})}));
    EXPECT_EQ(ServoGetHomeCtrl(1), 0x5C);
    EXPECT_EQ(ServoGetPos(1), 99);  // only a reply carrying the position moves it
}

TEST_F(ServoCommands, OutputsSentAreTheOnesTheControlByteSelects) {
    Place(1, 0, 10);
    ServoData& s = RecordAt(1);
    s.outport2 = s.outport4 = 0xEE;
    // Control byte 0x50 sends only outputs 1 and 3, 0xF3 sends all four, and 0x0C sends none;
    // after 0x0C the record still holds 1 and 4 from the 0xF3 command.
    EXPECT_EQ(ServoSetOutputs(1, 0x50, 0xA1, 0xA2, 0xA3, 0xA4), 1);
    EXPECT_EQ(ServoSetOutputs(1, 0xF3, 1, 2, 3, 4), 1);
    EXPECT_EQ(ServoSetOutputs(1, 0x0C, 9, 9, 9, 9), 1);
    EXPECT_EQ(line.Packets(), (Packets{Packet(1, 8, {0x50, 0xA1, 0xA3}),
                                       Packet(1, 8, {0xF3, 1, 2, 3, 4}),
                                       Packet(1, 8, {0x0C})}));
    EXPECT_EQ(ServoGetIoCtrl(1), 0x0C);
    EXPECT_EQ(ServoGetOutport1(1), 1);
    EXPECT_EQ(ServoGetOutport4(1), 4);

    line.ClearRecord();
    Place(2, 0, 10);
    // A fresh record shows that outputs 0x50 does not select keep their earlier 0xEE instead of
    // taking the arguments.
    RecordAt(2).outport2 = RecordAt(2).outport4 = 0xEE;
    ASSERT_EQ(ServoSetOutputs(2, 0x50, 0xA1, 0xA2, 0xA3, 0xA4), 1);
    EXPECT_EQ(ServoGetOutport1(2), 0xA1);
    EXPECT_EQ(ServoGetOutport2(2), 0xEE);
    EXPECT_EQ(ServoGetOutport3(2), 0xA3);
    EXPECT_EQ(ServoGetOutport4(2), 0xEE);
    EXPECT_EQ(ServoGetIoCtrl(2), 0x50);
}

struct StopCase {
    uint8_t version, stop, sent, pathFlag;
};

// Bit 0x10 is always cleared from the byte sent and kept (0x31 becomes 0x21, 0xFF becomes 0xEF).
// The path flag is set for versions 72 and 79 when 0x20 is in the byte; versions 65 and 80 leave
// it clear even with 0x20.
TEST_F(ServoCommands, StopByteLosesBit0x10AndArmsPathModeOnPathVersions) {
    const StopCase cases[] = {
        {72, 0x31, 0x21, 1}, {65, 0x31, 0x21, 0}, {79, 0x20, 0x20, 1},
        {70, 0x01, 0x01, 0}, {80, 0x20, 0x20, 0}, {4, 0xFF, 0xEF, 0},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(int(c.version));
        Place(1, 0, c.version);
        line.ClearRecord();
        EXPECT_EQ(ServoStopMotor(1, c.stop), 1);
        EXPECT_EQ(line.Packets(), Packets{Packet(1, 7, {c.sent})});
        EXPECT_EQ(ServoGetStopCtrl(1), c.sent);
        EXPECT_EQ(RecordAt(1).pathFlag, c.pathFlag);
    }
}

// One packet goes to the group address, and the stop byte lands in the records of servo members 1
// and 2 only; module 3 is in no group and module 5 in another.
TEST_F(ServoCommands, StopToAGroupRecordsItForEveryServoMember) {
    Place(1, 0, 72).groupAddr = 0x81;
    TableEntry(vexo::Net(), 1)->groupLeader = 1;
    Place(2, 0, 72).groupAddr = 0x81;
    Place(3, 0, 72);                       // in no group
    Place(4, ModTypeStep, 1).groupAddr = 0x81;
    Place(5, 0, 72).groupAddr = 0x82;

    EXPECT_EQ(ServoStopMotor(0x81, 0x21), 1);
    EXPECT_EQ(line.Packets(), Packets{Packet(0x81, 7, {0x21})});
    EXPECT_EQ(ServoGetStopCtrl(1), 0x21);
    EXPECT_EQ(ServoGetStopCtrl(2), 0x21);
    EXPECT_EQ(RecordAt(2).pathFlag, 1);
    EXPECT_EQ(ServoGetStopCtrl(3), 0);
    EXPECT_EQ(ServoGetStopCtrl(5), 0);
    EXPECT_EQ(RecordAt(5).pathFlag, 0);
}

// 0xFF reaches every module on the line, grouped or not, so every servo record follows.
TEST_F(ServoCommands, StopToEveryModuleRecordsItForEveryServo) {
    Place(1, 0, 72).groupAddr = 0x81;
    Place(2, 0, 72);
    Place(3, ModTypeIo, 1);
    EXPECT_EQ(ServoStopMotor(0xFF, 0x20), 1);  // no leader: nothing is read
    EXPECT_EQ(line.Packets(), Packets{Packet(0xFF, 7, {0x20})});
    EXPECT_EQ(ServoGetStopCtrl(1), 0x20);
    EXPECT_EQ(RecordAt(1).pathFlag, 1);
    EXPECT_EQ(ServoGetStopCtrl(2), 0x20);
    EXPECT_EQ(RecordAt(2).pathFlag, 1);
}

// Commands that keep no record reach groups as they stand, and single servo modules.
TEST_F(ServoCommands, RecordlessCommandsTakeGroupsButOnlyServoModules) {
    Place(1, 0, 75).groupAddr = 0x81;
    TableEntry(vexo::Net(), 1)->groupLeader = 1;
    Place(4, ModTypeStep, 1);
    struct Plain {
        int (*send)(uint8_t);
        uint8_t code;
        Bytes data;
    };
    const Plain commands[] = {{ServoStartMotion, 5, {}},  {ServoResetPos, 0, {}},
                              {ServoResetRelHome, 0, {0x01}}, {ServoClearBits, 11, {}},
                              {ServoStartPathMode, 13, {}}};
    for (const Plain& c : commands) {
        SCOPED_TRACE(int(c.code));
        line.ClearRecord();
        EXPECT_EQ(c.send(1), 1);
        EXPECT_EQ(c.send(0x81), 1);
        // Address 0, the stepper and the empty addresses are refused with 0 and send nothing, so
        // only two packets per command reach the line.
        for (uint8_t refused : {0, 4, 6, 33, 0x7F}) EXPECT_EQ(c.send(refused), 0) << int(refused);
        EXPECT_EQ(line.Packets(), (Packets{Packet(1, c.code, c.data), Packet(0x81, c.code, c.data)}));
    }
}

// Commands that need a servo record refuse every other address and send nothing.
TEST_F(ServoCommands, RecordCommandsRefuseAddressesWithoutAServo) {
    Place(4, ModTypeStep, 1);
    Place(5, ModTypeIo, 1);
    // Even a servo-led group and the 0xFF address are refused, since these commands write a single
    // module's record.
    Place(9, 0, 65).groupAddr = 0x81;
    TableEntry(vexo::Net(), 9)->groupLeader = 1;
    const int32_t points[1] = {1};
    for (int addr : {0, 4, 5, 6, 33, 0x7F, 0x81, 0xFF}) {
        SCOPED_TRACE(addr);
        const auto a = static_cast<uint8_t>(addr);
        EXPECT_EQ(ServoSetGain(a, 1, 2, 3, 4, 5, 6, 7, 8, 9), 0);
        EXPECT_EQ(ServoLoadTraj10(a, 0x0F, 1, 2, 3, 4), 0);
        EXPECT_EQ(ServoLoadTraj(a, 0x0F, 1, 2, 3, 4), 0);
        EXPECT_EQ(ServoSetHoming(a, 1), 0);
        EXPECT_EQ(ServoSetOutputs(a, 0xF0, 1, 2, 3, 4), 0);
        EXPECT_EQ(ServoEEPROMCtrl(a, 0x12, 1, 2, 3, 4), 0);
        EXPECT_EQ(ServoSetFastPath(a, 1), 0);
        EXPECT_EQ(ServoAddPathPoints(a, 1, points, 0), 0);
        ServoInitPath(a);
        // Stops go to groups and to 0xFF in the tests above, so only the plain addresses are
        // checked here.
        if (!(a & 0x80)) {
            EXPECT_EQ(ServoStopMotor(a, 0x21), 0);
        }
    }
    EXPECT_TRUE(line.Raw().empty());
    // The servo at 9 keeps the values Place gave it, so refused group commands did not reach its
    // record.
    const ServoData& untouched = RecordAt(9);
    EXPECT_EQ(untouched.gain1, 0);
    EXPECT_EQ(untouched.moveCtrl, 0);
    EXPECT_EQ(untouched.ioCtrl, 0x0C);
    EXPECT_EQ(untouched.stopCtrl, 0);
}

// ---- Stored settings (versions 60 to 69) ----

// A stored-settings block: gains 1..4, 5, 6, 7, rate 8, 9; velocity 0x11223344,
// acceleration 0x55667788, an unused byte, servoInit 1, outputs A1-A4, sdMode 0x5D.
const Bytes kBlock = {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x06,
                      0x07, 0x00, 0x08, 0x09, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77,
                      0x66, 0x55, 0xEE, 0x01, 0xA1, 0xA2, 0xA3, 0xA4, 0x5D};

// Puts a version 62 module at address 2 whose record differs from the block, so each part a read
// takes shows up in the getters.
class ServoStored : public ServoLine {
protected:
    void SetUp() override {
        ServoLine::SetUp();
        Prepare();
    }
    // A version 62 module at address 2 whose record differs from the block everywhere.
    void Prepare() {
        Place(2, 0, 62);
        ServoData& s = RecordAt(2);
        s.gain1 = s.gain7 = -1;
        s.servoRate = 0xCC;
        s.cmdVel = s.cmdAcc = -1;
        s.servoInit = 0;
        s.outport1 = s.outport4 = 0xCC;
        s.sdMode = 0xCC;
        Answer(kBlock, Reply(0x00));
    }
    // The read request gets `block` then `reply`; every other packet a plain reply.
    void Answer(Bytes block, Bytes reply) {
        // Captures by value so the responder outlives the arguments; the read request gets the
        // block and the reply back to back in one answer.
        line.SetResponder([block, reply](const Bytes& p) {
            if (p == Packet(2, 13, {0x00})) {
                Bytes answer = block;
                answer.insert(answer.end(), reply.begin(), reply.end());
                return std::optional<Bytes>(answer);
            }
            return std::optional<Bytes>(Reply(0x00));
        });
    }
    // One or a few fields stand in for each part of the block.
    bool GainsTaken() { return RecordAt(2).gain1 == 1 && RecordAt(2).gain7 == 7 && RecordAt(2).servoRate == 8; }
    bool MotionTaken() { return RecordAt(2).cmdVel == 0x11223344 && RecordAt(2).cmdAcc == 0x55667788; }
    bool OutportsTaken() {
        return ServoGetOutport1(2) == 0xA1 && ServoGetOutport2(2) == 0xA2 &&
               ServoGetOutport3(2) == 0xA3 && ServoGetOutport4(2) == 0xA4;
    }
    // One field from each part, plus servoInit and sdMode, which only a full read takes.
    bool NothingTaken() {
        const ServoData& s = RecordAt(2);
        return s.gain1 == -1 && s.servoRate == 0xCC && s.cmdVel == -1 && s.servoInit == 0 &&
               s.outport1 == 0xCC && s.sdMode == 0xCC;
    }
};

TEST_F(ServoStored, FlagsZeroReadsTheWholeBlockAndSendsNothingMore) {
    EXPECT_EQ(ServoEEPROMCtrl(2, 0, 1, 2, 3, 4), 1);
    // Flags 0 sends just the read request: no control byte follows.
    EXPECT_EQ(line.Packets(), Packets{Bytes({0xAA, 0x02, 0x1D, 0x00, 0x1F})});
    int16_t g[5];
    uint8_t b[4];
    ServoGetGain(2, &g[0], &g[1], &g[2], &g[3], &b[0], &b[1], &g[4], &b[2], &b[3]);
    EXPECT_EQ(std::vector<int>({g[0], g[1], g[2], g[3], b[0], b[1], g[4], b[2], b[3]}),
              std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(MotionTaken());
    EXPECT_TRUE(OutportsTaken());
    EXPECT_EQ(ServoGetServoInit(2), 1);
    EXPECT_EQ(ServoGetSDMode(2), 0x5D);
    EXPECT_EQ(ServoGetCmdVel(2), 0x11223344);
}

struct SelectionCase {
    uint8_t flags;
    bool gains, motion, outports;
};

// Bits 0x02, 0x08 and 0x20 each refresh only their own part (gains, motion, outputs); the read
// request goes first and the control byte second.
TEST_F(ServoStored, ReadBitsRefreshTheirPartsThenTheControlByteGoesOut) {
    const SelectionCase cases[] = {
        {0x02, true, false, false},
        {0x08, false, true, false},
        {0x20, false, false, true},
        {0x2A, true, true, true},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(int(c.flags));
        Prepare();
        line.ClearRecord();
        EXPECT_EQ(ServoEEPROMCtrl(2, c.flags, 1, 2, 3, 4), 1);
        EXPECT_EQ(line.Packets(), (Packets{Packet(2, 13, {0x00}), Packet(2, 13, {c.flags})}));
        EXPECT_EQ(GainsTaken(), c.gains);
        EXPECT_EQ(MotionTaken(), c.motion);
        EXPECT_EQ(OutportsTaken(), c.outports);
        EXPECT_EQ(ServoGetServoInit(2), 0);  // only a full read takes servoInit and sdMode
        EXPECT_EQ(ServoGetSDMode(2), 0xCC);
    }
}

// 0x10 sends its four data bytes with no read; 0x12 reads first and then sends them. 0xC0 sets
// servoInit and 0x40 clears it, both sent with no data and no read.
TEST_F(ServoStored, FourBytesAndInitFlag) {
    EXPECT_EQ(ServoEEPROMCtrl(2, 0x10, 1, 2, 3, 4), 1);
    EXPECT_EQ(ServoEEPROMCtrl(2, 0x12, 5, 6, 7, 8), 1);
    EXPECT_EQ(ServoEEPROMCtrl(2, 0xC0, 1, 2, 3, 4), 1);
    EXPECT_EQ(ServoGetServoInit(2), 1);
    EXPECT_EQ(ServoEEPROMCtrl(2, 0x40, 1, 2, 3, 4), 1);
    EXPECT_EQ(ServoGetServoInit(2), 0);
    EXPECT_EQ(line.Packets(),
              (Packets{Packet(2, 13, {0x10, 1, 2, 3, 4}), Packet(2, 13, {0x00}),
                       Packet(2, 13, {0x12, 5, 6, 7, 8}), Packet(2, 13, {0xC0}),
                       Packet(2, 13, {0x40})}));
    EXPECT_TRUE(GainsTaken());
}

TEST_F(ServoStored, OtherVersionsGetNothing) {
    // 59 and 70 sit just outside the 60 to 69 range, and 4 and 75 further off; none of them sends
    // anything.
    for (uint8_t version : {4, 59, 70, 75}) {
        Place(2, 0, version);
        EXPECT_EQ(ServoEEPROMCtrl(2, 0, 0, 0, 0, 0), 0);
        EXPECT_EQ(ServoEEPROMCtrl(2, 0x10, 1, 2, 3, 4), 0);
    }
    EXPECT_TRUE(line.Raw().empty());
}

// A short block fails before the status reply is read; nothing is taken or sent after it.
TEST_F(ServoStored, ShortBlockChangesNothing) {
    // The block is cut to 20 bytes and no reply follows.
    Answer(Bytes(kBlock.begin(), kBlock.begin() + 20), {});
    EXPECT_EQ(ServoEEPROMCtrl(2, 0x12, 1, 2, 3, 4), 0);
    EXPECT_EQ(ServoEEPROMCtrl(2, 0, 1, 2, 3, 4), 0);
    EXPECT_TRUE(NothingTaken());
    // Each call sends only its read request; the 0x12 call never sends its control byte after the
    // failed read.
    EXPECT_EQ(line.Packets(), (Packets{Packet(2, 13, {0x00}), Packet(2, 13, {0x00})}));
    EXPECT_EQ(GetSioError(), 0);  // the read runs outside the exchange's failure count
}

// A block whose status reply fails is not taken: a byte lost or gained on the line shifts
// the block into the reply, and only the reply's checksum can tell.
TEST_F(ServoStored, BlockIsTakenOnlyBehindAnAcceptedReply) {
    Bytes shifted = kBlock;
    // Dropping one byte of the block pulls the reply forward and leaves the whole answer one byte
    // short.
    shifted.erase(shifted.begin() + 3);  // one byte lost: the reply comes up short
    Answer(shifted, Reply(0x00));
    EXPECT_EQ(ServoEEPROMCtrl(2, 0, 0, 0, 0, 0), 0);
    EXPECT_TRUE(NothingTaken());

    // The module answers with status 0x02, which is recorded even though the block is not taken.
    Answer(kBlock, Reply(0x02));  // the module flags a fault
    EXPECT_EQ(ServoEEPROMCtrl(2, 0x12, 1, 2, 3, 4), 0);
    EXPECT_TRUE(NothingTaken());
    EXPECT_EQ(VexoGetStat(2), 0x02);
    EXPECT_EQ(line.Packets(), (Packets{Packet(2, 13, {0x00}), Packet(2, 13, {0x00})}));
}

// The reply behind the block is decoded in the module's item layout.
TEST_F(ServoStored, StatusReplyBehindTheBlockIsDecoded) {
    // Item bit 0x01 makes the reply carry four position bytes, which decode to position 0x10.
    TableEntry(vexo::Net(), 2)->statItems = 0x01;
    Answer(kBlock, Reply(0x04, {0x10, 0x00, 0x00, 0x00}));
    EXPECT_EQ(ServoEEPROMCtrl(2, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(ServoGetPos(2), 0x10);
    EXPECT_EQ(VexoGetStat(2), 0x04);
}

}  // namespace
}  // namespace vexo::test
