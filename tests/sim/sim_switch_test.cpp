// Limit switches of the simulated servo: the status bits while a switch is active, the home
// capture on a switch's edge, the switch staying put on the axis when the encoder is reset,
// and the text that places a switch.
#include <optional>
#include <string>

#include "sim_fixture.h"

namespace simtest {
namespace {

using vexosim::LimitSwitch;

constexpr uint8_t kLoadTraj = 4, kHoming = 9, kResetPos = 0;
constexpr uint8_t kHomingArmed = 0x80, kLimit1 = 0x20, kLimit2 = 0x40;
constexpr uint8_t kAuxHomeCaptured = 0x01;
// Homing control: capture on limit 1 (or the index) and stop at once there.
constexpr uint8_t kArmLimit1 = 0x01 | 0x10, kArmIndex = 0x08 | 0x10;

void Append32(Bytes& out, int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// A velocity move at one count per tick, started at once: toward lower counts when `down`.
Bytes Velocity(bool down) {
    Bytes d{static_cast<uint8_t>(0x80 | 0x10 | 0x20 | (down ? 0x40 : 0) | 0x02 | 0x04)};
    Append32(d, 0x10000);
    Append32(d, 0x1000);
    return d;
}

// A position move to `pos`, started at once.
Bytes MoveTo(int32_t pos) {
    Bytes d{0x80 | 0x10 | 0x01 | 0x02 | 0x04};
    Append32(d, pos);
    Append32(d, 0x40000);
    Append32(d, 0x1000);
    return d;
}

// Servo 1 with limit1 at or below -1500 and limit2 at or above 1500; servo 2 without.
class SimSwitch : public SimTest {
protected:
    void SetUp() override {
        vexosim::Options options;
        options.switches = {LimitSwitch{0, 1, true, -1500}, LimitSwitch{0, 2, false, 1500}};
        Boot({{ModTypeServo, 75}, {ModTypeServo, 75}}, options);
        AddressChain(2);
    }
    uint8_t StatusOf(uint8_t addr) { return line->Exchange(Packet(addr, CmdNoOp), 2).at(0); }
    vexosim::ServoState Servo() { return net->Module(0).servo; }
    bool WaitStill() {
        return WaitFor([&] { return !Servo().moving; }, 8000);
    }
};

TEST_F(SimSwitch, StatusShowsEachSwitchWhileItIsActive) {
    struct Case {
        int32_t pos;
        uint8_t bits;
    };
    for (const Case c : {Case{0, 0}, Case{-1499, 0}, Case{-1500, kLimit1}, Case{-90000, kLimit1},
                         Case{1499, 0}, Case{1500, kLimit2}, Case{90000, kLimit2}}) {
        net->SetServoPosition(0, c.pos);
        EXPECT_EQ(StatusOf(1) & (kLimit1 | kLimit2), c.bits) << "at " << c.pos;
        EXPECT_EQ(net->Module(0).status & (kLimit1 | kLimit2), c.bits) << "at " << c.pos;
        // The servo without switches shows neither anywhere.
        net->SetServoPosition(1, c.pos);
        EXPECT_EQ(StatusOf(2) & (kLimit1 | kLimit2), 0) << "at " << c.pos;
    }
}

TEST_F(SimSwitch, Limit1CapturesWhereItsSwitchTurnsActiveNotAtAMark) {
    // From 100 down: the mark at 0 passes first, the switch at -1500 captures.
    net->SetServoPosition(0, 100);
    EXPECT_EQ(line->Exchange(Packet(1, kHoming, {kArmLimit1}), 2).at(0) & kHomingArmed,
              kHomingArmed);
    line->Exchange(Packet(1, kLoadTraj, Velocity(true)), 2);
    ASSERT_TRUE(WaitStill());
    const vexosim::ServoState s = Servo();
    EXPECT_EQ(s.home, -1500);
    EXPECT_EQ(s.pos, -1500);  // stopped at once on the capture
    EXPECT_EQ(s.aux & kAuxHomeCaptured, kAuxHomeCaptured);
    EXPECT_FALSE(s.homing);
}

TEST_F(SimSwitch, ACaptureArmedOnTheSwitchWaitsForItsNextEdge) {
    net->SetServoPosition(0, -1600);
    line->Exchange(Packet(1, kHoming, {kArmLimit1}), 2);
    line->Exchange(Packet(1, kLoadTraj, MoveTo(-3000)), 2);  // deeper, past the mark at -2000
    ASSERT_TRUE(WaitStill());
    EXPECT_TRUE(Servo().homing);
    EXPECT_EQ(Servo().aux & kAuxHomeCaptured, 0);
    // Off the switch and back onto it: the edge captures.
    line->Exchange(Packet(1, kLoadTraj, MoveTo(-1000)), 2);
    ASSERT_TRUE(WaitStill());
    EXPECT_TRUE(Servo().homing);
    line->Exchange(Packet(1, kLoadTraj, Velocity(true)), 2);
    ASSERT_TRUE(WaitStill());
    EXPECT_FALSE(Servo().homing);
    EXPECT_EQ(Servo().home, -1500);
}

TEST_F(SimSwitch, TheIndexKeepsTheMarksAndAServoWithoutSwitchesUsesThemForEveryInput) {
    net->SetServoPosition(0, 100);
    line->Exchange(Packet(1, kHoming, {kArmIndex}), 2);
    line->Exchange(Packet(1, kLoadTraj, Velocity(true)), 2);
    ASSERT_TRUE(WaitStill());
    EXPECT_EQ(Servo().home, 0);

    net->SetServoPosition(1, 100);
    line->Exchange(Packet(2, kHoming, {kArmLimit1}), 2);
    line->Exchange(Packet(2, kLoadTraj, Velocity(true)), 2);
    ASSERT_TRUE(WaitFor([&] { return !net->Module(1).servo.moving; }, 8000));
    EXPECT_EQ(net->Module(1).servo.home, 0);
}

TEST_F(SimSwitch, TheSwitchStaysOnTheAxisWhenTheEncoderIsReset) {
    net->SetServoPosition(0, -500);
    line->Exchange(Packet(1, kResetPos), 2);  // counts 0 here now: the switch is 1000 away
    ASSERT_EQ(Servo().pos, 0);
    net->SetServoPosition(0, -999);
    EXPECT_EQ(StatusOf(1) & kLimit1, 0);
    net->SetServoPosition(0, -1000);
    EXPECT_EQ(StatusOf(1) & kLimit1, kLimit1);
    // A hard reset counts from 0 where the axis stands (300 here, the switch 1300 away).
    net->SetServoPosition(0, 300);
    EXPECT_TRUE(line->Silence(Packet(0xFF, CmdHardReset)).empty());
    AddressChain(2);
    ASSERT_EQ(Servo().pos, 0);
    net->SetServoPosition(0, -1299);
    EXPECT_EQ(StatusOf(1) & kLimit1, 0);
    net->SetServoPosition(0, -1300);
    EXPECT_EQ(StatusOf(1) & kLimit1, kLimit1);
}

TEST(SimSwitchText, ParsesAddressInputSideAndCounts) {
    struct Case {
        const char* text;
        std::optional<LimitSwitch> want;
    };
    const Case cases[] = {
        {"1:limit1:<=:-20000", LimitSwitch{0, 1, true, -20000}},
        {"3:limit2:>=:7", LimitSwitch{2, 2, false, 7}},
        {"127:limit1:>=:2147483647", LimitSwitch{126, 1, false, 2147483647}},
        {"0:limit1:<=:5", std::nullopt},     // no address 0
        {"1:limit3:<=:5", std::nullopt},
        {"1:index:<=:5", std::nullopt},
        {"1:limit1:<:5", std::nullopt},
        {"1:limit1:<=:", std::nullopt},
        {"1:limit1:<=:5:6", std::nullopt},
        {"1:limit1:<=:9999999999", std::nullopt},
        {"1:limit1:<=", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = vexosim::ParseLimitSwitch(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->module, c.want->module) << c.text;
        EXPECT_EQ(got->input, c.want->input) << c.text;
        EXPECT_EQ(got->below, c.want->below) << c.text;
        EXPECT_EQ(got->counts, c.want->counts) << c.text;
    }
}

}  // namespace
}  // namespace simtest
