// The speed factor: the modules' clock runs N times the wall clock, every reported time
// stays module time, and the line's bit times and reply delays run on that clock too.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

#include "sim_fixture.h"

namespace simtest {
namespace {

using Clock = std::chrono::steady_clock;
using vexosim::ModuleSpec;
using vexosim::Options;

constexpr uint8_t kLoadMotion = 4, kServoStop = 7, kServoPath = 13;  // code 4: both drives
constexpr uint8_t kIoTimerMode = 8;
constexpr double kBaseTicksPerSecond = 1953.125;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

Options AtSpeed(double speed, bool wireTiming = false) {
    Options o;
    o.speed = speed;
    o.wireTiming = wireTiming;
    return o;
}

TEST(SimSpeedOption, FactorsOutsideOneToHundredAreClamped) {
    const struct {
        double asked, used;
    } cases[] = {{1, 1},     {2.5, 2.5}, {100, 100}, {0, 1},
                 {-3, 1},    {0.5, 1},   {250, 100}, {std::numeric_limits<double>::quiet_NaN(), 1},
                 {std::numeric_limits<double>::infinity(), 100}};
    for (const auto& c : cases) {
        vexosim::SimNetwork net({}, AtSpeed(c.asked));
        EXPECT_EQ(net.Speed(), c.used) << c.asked;
    }
}

class SimSpeed : public SimTest {
protected:
    vexosim::ServoState Servo() { return net->Module(0).servo; }
};

// Two looks at the I/O timer and two recorded packets, each bracketed by the wall clock:
// what the modules count, and the times the packets are recorded at, advance by the wall
// time between the looks times the factor.
TEST_F(SimSpeed, ModuleTimeAndPacketTimesRunNTimesTheWallClock) {
    for (double speed : {1.0, 7.5, 40.0}) {
        SCOPED_TRACE(speed);
        Boot({{ModTypeIo, 1}}, AtSpeed(speed));
        AddressChain(1);
        ASSERT_EQ(line->Exchange(Packet(1, kIoTimerMode, {1}), 2).size(), 2u);
        net->ClearPackets();

        auto a0 = Clock::now();
        uint32_t timerA = net->Module(0).io.timer;
        ASSERT_EQ(line->Exchange(Packet(1, CmdNoOp), 2).size(), 2u);
        auto a1 = Clock::now();
        usleep(60000);
        auto b0 = Clock::now();
        uint32_t timerB = net->Module(0).io.timer;
        ASSERT_EQ(line->Exchange(Packet(1, CmdNoOp), 2).size(), 2u);
        auto b1 = Clock::now();

        double ticks = timerB - timerA;
        EXPECT_GE(ticks + 1, Seconds(b0 - a1) * speed * kBaseTicksPerSecond);
        EXPECT_LE(ticks - 1, Seconds(b1 - a0) * speed * kBaseTicksPerSecond);

        std::vector<vexosim::PacketRecord> packets = net->Packets();
        ASSERT_EQ(packets.size(), 2u);
        double between = packets[1].time - packets[0].time;
        EXPECT_GE(between, Seconds(b0 - a1) * speed);
        EXPECT_LE(between, Seconds(b1 - a0) * speed);
    }
}

// A move of known length in module time takes about that divided by the factor in wall
// time: never less, and well under the module time.
TEST_F(SimSpeed, MovesArriveNTimesSooner) {
    constexpr double kSpeed = 20;
    const struct Case {
        const char* what;
        ModuleSpec module;
        Bytes load;
        double moduleSeconds;
        std::function<bool(const vexosim::ModuleState&)> arrived;
    } cases[] = {
        // Position move to 4000 at one count per tick, no ramp to speak of.
        {"servo trajectory",
         {ModTypeServo, 75},
         {0x97, 0xA0, 0x0F, 0, 0, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00},
         4000 / kBaseTicksPerSecond,
         [](const vexosim::ModuleState& m) { return !m.servo.moving && m.servo.pos == 4000; }},
        // 2000 steps at the step time of 1000 steps/s.
        {"stepper move",
         {ModTypeStep, 1},
         {0x0F, 0xD0, 0x07, 0x00, 0x00, 0x01, 0x01, 0x91, 0xFD, 0x28},
         2.0,
         [](const vexosim::ModuleState& m) { return !m.step.moving && m.step.pos == 2000; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Boot({c.module}, AtSpeed(kSpeed));
        AddressChain(1);
        auto began = Clock::now();
        ASSERT_EQ(line->Exchange(Packet(1, kLoadMotion, c.load), 2).size(), 2u);
        ASSERT_TRUE(WaitFor([&] { return c.arrived(net->Module(0)); }, 10000));
        double wall = Seconds(Clock::now() - began);
        EXPECT_GE(wall, 0.9 * c.moduleSeconds / kSpeed);
        EXPECT_LE(wall, c.moduleSeconds / 4);
    }
}

// 96 points of 64 base ticks each: the servo takes them a tenth of their length apart in
// wall time, and reports them exactly their length apart in module time.
TEST_F(SimSpeed, PathPointsTakeATenthOfTheirPeriodAtSpeedTen) {
    constexpr double kSpeed = 10;
    constexpr int kPoints = 96;
    constexpr double kPeriod = 64 / kBaseTicksPerSecond;  // flag 0, no fast path
    Boot({{ModTypeServo, 75}}, AtSpeed(kSpeed));
    AddressChain(1);
    net->SetServoPosition(0, 500);
    line->Exchange(Packet(1, kServoStop, {0x01}), 2);
    const uint16_t word = (3 << 2) | 2;  // +3 counts, flag 0
    for (int sent = 0; sent < kPoints; sent += 6) {
        Bytes batch;
        for (int i = 0; i < 6; ++i) batch.insert(batch.end(), {uint8_t(word), uint8_t(word >> 8)});
        ASSERT_EQ(line->Exchange(Packet(1, kServoPath, batch), 2).size(), 2u);
    }
    ASSERT_EQ(Servo().pathPoints, size_t(kPoints));

    auto began = Clock::now();
    ASSERT_EQ(line->Exchange(Packet(1, kServoPath), 2).size(), 2u);
    ASSERT_TRUE(WaitFor([&] { return !Servo().pathRunning; }, 10000));
    double wall = Seconds(Clock::now() - began);
    EXPECT_GE(wall, 0.9 * (kPoints - 1) * kPeriod / kSpeed);
    EXPECT_LE(wall, kPoints * kPeriod / 4);

    std::vector<vexosim::ExecutedPoint> points = net->ExecutedPoints(0);
    ASSERT_EQ(points.size(), size_t(kPoints));
    for (int i = 0; i < kPoints; ++i) {
        EXPECT_EQ(points[i].pos, 503 + 3 * i);
        if (i > 0) {
            EXPECT_NEAR(points[i].time - points[i - 1].time, kPeriod, 1e-9) << i;
        }
    }
    EXPECT_EQ(Servo().pos, 500 + 3 * kPoints);
    EXPECT_EQ(Servo().underruns, 1u);
    EXPECT_EQ(net->ExecutedPositions(0).back(), 500 + 3 * kPoints);
    EXPECT_TRUE(net->ExecutedPoints(1).empty());  // no such module
}

// The line runs on the modules' clock too: two path-point packets of 18 bytes written at
// once at 9600 baud arrive 18 byte times apart in module time at any factor, and the
// exchange (36 bytes in, the reply delay, two answers of 2 bytes) takes its real length
// divided by the factor in wall time: never less, and at 100 well under the real length.
TEST_F(SimSpeed, WireTimingAndReplyDelayRunAtTheModulesSpeed) {
    constexpr double kByte = 10 / 9600.0;
    constexpr int kDelayUs = 200000;
    constexpr double kReal = 38 * kByte + kDelayUs / 1e6;  // to the first answer's end
    for (double speed : {1.0, 10.0, 100.0}) {
        SCOPED_TRACE(speed);
        Options options = AtSpeed(speed, true);
        options.replyDelayUs = kDelayUs;
        Boot({{ModTypeServo, 75, 9600, 1}}, options, 9600);
        Bytes batch(14, 0);
        for (size_t i = 0; i < batch.size(); i += 2) batch[i] = 0x02;  // seven points, no step
        Bytes packet = Packet(1, kServoPath, batch);
        ASSERT_EQ(packet.size(), 18u);
        Bytes twice(2 * packet.size());  // one write: the two packets travel back to back
        std::copy(packet.begin(), packet.end(), twice.begin());
        std::copy(packet.begin(), packet.end(), twice.begin() + 18);

        auto began = Clock::now();
        ASSERT_EQ(line->Exchange(twice, 4, 2000).size(), 4u);
        double wall = Seconds(Clock::now() - began);
        EXPECT_GE(wall, 0.95 * kReal / speed);
        if (speed == 100) {
            EXPECT_LE(wall, kReal / 2);
        }
        EXPECT_EQ(Servo().pathPoints, 14u);

        std::vector<vexosim::PacketRecord> packets = net->Packets();
        ASSERT_EQ(packets.size(), 2u);
        EXPECT_NEAR(packets[1].time - packets[0].time, 18 * kByte, 1e-6);
    }
}

}  // namespace
}  // namespace simtest
