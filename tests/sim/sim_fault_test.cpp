// Fault injection and line timing of the simulated network.
#include <chrono>

#include "sim_fixture.h"

namespace simtest {
namespace {

using vexosim::Fault;
using Clock = std::chrono::steady_clock;

// SimTiming and SimFaultsAlone add nothing to SimTest. Each of their tests calls Boot itself with
// its own modules, options or host rate, whereas SimFaults boots a fixed chain in SetUp.
class SimTiming : public SimTest {};
class SimFaultsAlone : public SimTest {};

// Returns the milliseconds elapsed on the steady clock as a double, so fractions of a millisecond
// count. The timing tests only use it for lower bounds, since scheduling can only lengthen a wait.
double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// One servo at address 1 whose replies carry the position: six bytes each.
class SimFaults : public SimTest {
protected:
    // Addresses both modules as 1 and 2. The position 0x01020304 has four distinct bytes, so the
    // reply must show them little-endian as 04 03 02 01. Define-status lasts, so every later reply
    // from module 0 has this six-byte layout, and `normal` is the reference each spoiled reply is
    // compared against.
    void SetUp() override {
        Boot({{ModTypeServo, 75}, {ModTypeIo, 1}});
        AddressChain(2);
        net->SetServoPosition(0, 0x01020304);
        normal = line->Exchange(Packet(1, CmdDefineStatus, {0x01}), 6);
        ASSERT_EQ(normal, Reply(normal.at(0), {0x04, 0x03, 0x02, 0x01}));
    }
    // Silence is given no expected length, so a missing, short or overlong reply shows up at its
    // real size.
    Bytes NoOp() { return line->Silence(Packet(1, CmdNoOp)); }

    Bytes normal;
};

// All cases run in turn on the same module with a count of 1. If a fault outlived its one reply,
// the closing check of that case or the next case would fail.
TEST_F(SimFaults, EachFaultSpoilsOneReplyThenTheNextIsNormal) {
    struct Case {
        Fault fault;
        int param;
        const char* name;
    };
    // Only Truncate and Garbage use the parameter, and the checks below confirm its effect: 2
    // bytes cut and 9 bytes sent.
    const Case cases[] = {{Fault::Drop, 0, "drop"},
                          {Fault::CorruptChecksum, 0, "corrupt"},
                          {Fault::StatusError, 0, "status error"},
                          {Fault::Truncate, 2, "truncate"},
                          {Fault::Garbage, 9, "garbage"},
                          {Fault::Mute, 0, "mute"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net->InjectFault(0, c.fault, 1, c.param);
        Bytes spoiled = NoOp();
        switch (c.fault) {
            case Fault::Drop:
            // Both leave the line silent here. How they differ is tested in
            // DropActsOnTheCommandButMuteIgnoresIt.
            case Fault::Mute: EXPECT_TRUE(spoiled.empty()); break;
            case Fault::CorruptChecksum:
                ASSERT_EQ(spoiled.size(), 6u);
                EXPECT_FALSE(SumOk(spoiled));
                // Only the checksum byte differs: the first five bytes equal those of `normal`.
                EXPECT_TRUE(std::equal(spoiled.begin(), spoiled.end() - 1, normal.begin()));
                break;
            case Fault::StatusError:
                // The expected reply is rebuilt with Reply from the flagged status byte, so a
                // correct checksum over the changed byte is part of the check.
                EXPECT_EQ(spoiled, Reply(normal[0] | 0x02, {0x04, 0x03, 0x02, 0x01}));
                break;
            // With parameter 2 the six-byte reply loses its last two bytes, leaving status and
            // three data bytes: 6 - 2 = 4.
            case Fault::Truncate: EXPECT_EQ(spoiled, Bytes(normal.begin(), normal.end() - 2)); break;
            case Fault::Garbage:
                // Every prefix from two bytes up is checked, so no leading part of the nine
                // garbage bytes could be taken for a valid reply.
                ASSERT_EQ(spoiled.size(), 9u);
                // No stretch of it from the start passes as a reply.
                for (size_t n = 2; n <= spoiled.size(); ++n)
                    EXPECT_FALSE(SumOk(Bytes(spoiled.begin(), spoiled.begin() + n))) << n;
                break;
            default: break;
        }
        // The count of 1 is used up, so the very next reply is normal again.
        EXPECT_EQ(NoOp(), normal);
    }
}

TEST_F(SimFaults, DropActsOnTheCommandButMuteIgnoresIt) {
    net->InjectFault(0, Fault::Drop);
    EXPECT_TRUE(line->Silence(Packet(1, CmdDefineStatus, {0x00})).empty());
    // SetUp left the item set at 0x01. Seeing 0x00 proves the dropped packet was still carried
    // out.
    EXPECT_EQ(net->Module(0).statItems, 0x00);

    net->InjectFault(0, Fault::Mute);
    EXPECT_TRUE(line->Silence(Packet(1, CmdDefineStatus, {0x01})).empty());
    // The value is still 0x00, so the muted module never took in the request for 0x01.
    EXPECT_EQ(net->Module(0).statItems, 0x00);
}

TEST_F(SimFaults, DelayHoldsTheReplyBack) {
    // The 150 delay shows up as at least 145 ms below, with 5 ms slack for clock granularity. The
    // 2000 ms read limit leaves ample room.
    net->InjectFault(0, Fault::Delay, 1, 150);
    auto began = Clock::now();
    Bytes late = line->Exchange(Packet(1, CmdNoOp), 6, 2000);
    EXPECT_EQ(late, normal);
    EXPECT_GE(MsSince(began), 145.0);
}

TEST_F(SimFaults, CountsAndClearing) {
    // A count of 2 spoils exactly two replies, and the third is normal.
    net->InjectFault(0, Fault::StatusError, 2);
    EXPECT_EQ(NoOp().at(0) & 0x02, 0x02);
    EXPECT_EQ(NoOp().at(0) & 0x02, 0x02);
    EXPECT_EQ(NoOp(), normal);

    // A count of -1 keeps the fault active until it is cleared; three no-ops in a row all go
    // unanswered.
    net->InjectFault(0, Fault::Drop, -1);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(NoOp().empty());
    // Another module is not affected.
    EXPECT_EQ(line->Silence(Packet(2, CmdNoOp)).size(), 2u);
    net->ClearFaults(0);
    EXPECT_EQ(NoOp(), normal);

    net->InjectFault(0, Fault::Drop, -1);
    // Injecting the same fault with count 0 cancels the pending -1 rule, just as ClearFaults did
    // above.
    net->InjectFault(0, Fault::Drop, 0);
    EXPECT_EQ(NoOp(), normal);
}

TEST_F(SimFaultsAlone, EepromAnswerGetsTheFaultsOfItsStatusReply) {
    Boot({{ModTypeServo, 65}});
    AddressChain(1);
    net->InjectFault(0, Fault::StatusError);
    // Version 65 answers code 13 with 0x00 with a 29-byte block followed by the 2-byte status
    // reply (no items defined), 31 bytes in all. The fault lands only on that status reply at
    // offsets 29 and 30, which must still sum correctly.
    Bytes answer = line->Exchange(Packet(1, 13, {0x00}), 31);
    ASSERT_EQ(answer.size(), 31u);
    EXPECT_EQ(answer[29] & 0x02, 0x02);
    EXPECT_TRUE(SumOk(Bytes(answer.begin() + 29, answer.end())));
}

TEST_F(SimTiming, WireTimingMakesBytesCostTenBitTimes) {
    // The module runs at 9600 and the host opens at 9600 too. Wire timing is on and there is no
    // reply delay.
    Boot({vexosim::ModuleSpec{ModTypeIo, 1, 9600, 1}}, {true, 0}, 9600);
    Bytes request = Packet(1, CmdReadStatus, {0xFF});
    auto began = Clock::now();
    // The request with one data byte is 5 bytes. Item set 0xFF on an I/O version 1 module gives a
    // 19-byte reply, matching the length table in the protocol tests.
    Bytes reply = line->Exchange(request, 19, 2000);
    // The bound is 24 × 10 × 1000 / 9600 = 25 ms, less 1 ms of slack.
    double ms = MsSince(began);
    ASSERT_EQ(reply.size(), 19u);
    // 5 bytes out and 19 back at 9600: 24 bytes of 1.04 ms.
    EXPECT_GE(ms, 24 * 10 * 1000.0 / 9600 - 1);
}

TEST_F(SimTiming, ReplyDelayOption) {
    // The reply delay of 20000 shows up as at least 19 ms below. The module is unaddressed, so a
    // set-address at 0 is what gets a reply.
    Boot({{ModTypeServo, 75}}, {false, 20000});
    auto began = Clock::now();
    EXPECT_EQ(line->Exchange(Packet(0, CmdSetAddress, {1, 0xFF}), 2, 1000).size(), 2u);
    EXPECT_GE(MsSince(began), 19.0);
}

TEST_F(SimTiming, ReplyIsLostWhenTheHostHasMovedToAnotherRate) {
    // With a 100 ms reply delay the host switches to 57600 after 20 ms, before the module's
    // two-byte reply goes out at 19200. The simulator counts those 2 bytes as lost, and the 300 ms
    // read gets nothing.
    Boot({{ModTypeServo, 75}}, {false, 100000});
    AddressChain(1);
    line->Write(Packet(1, CmdNoOp));
    usleep(20000);
    line->SetRate(57600);
    EXPECT_TRUE(line->Read(2, 300).empty());
    EXPECT_EQ(net->counters().bytesLost, 2u);
}

}  // namespace
}  // namespace simtest
