// The planner's traffic on a raw line, byte for byte: preparing the axes, anchoring the path,
// streaming batches, and every failure code. Three servos of version 75 sit at addresses 1
// to 3 and an I/O module at 4; a small scripted servo answers each packet in the layout the
// library expects from the items the module was told to report.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "net_fixture.h"
#include "network/net_state.h"
#include "servo/servo_data.h"
#include "path/path_internal.h"
#include "pty_line.h"
#include "vexolib.h"

namespace vexo::test {
namespace {

using Packets = std::vector<Bytes>;

constexpr uint8_t kGroup = 0x81;

Bytes LE32(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    return {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
uint8_t Code(const Bytes& packet) { return packet[2] & 0x0F; }
size_t DataCount(const Bytes& packet) { return packet[2] >> 4; }

// The modules' side of the line: item sets, path flag, buffered points, and packets to leave
// unanswered.
class ScriptedServos {
public:
    struct Servo {
        int32_t pos = 0;
        int16_t pError = 0;
        uint8_t aux = 0;
        uint8_t statItems = 0;
        bool pathFlag = false;
        int points = 0;  // path points received and kept
    };

    std::optional<Bytes> Answer(const Bytes& pkt) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (drop_ && drop_(pkt)) return std::nullopt;
        const uint8_t addr = pkt[1] == kGroup ? 1 : pkt[1];
        if (addr < 1 || addr > 3) return Reply(0);
        Servo& s = servos_[addr];
        const Bytes data(pkt.begin() + 3, pkt.end() - 1);
        uint8_t items = s.statItems;
        switch (Code(pkt)) {
            case CmdDefineStatus: s.statItems = items = data[0]; break;
            case CmdReadStatus: items = data[0]; break;
            case 7: s.pathFlag = s.pathFlag || (data[0] & 0x20); break;
            case 13: s.points += int(data.size() / 2); break;
            default: break;
        }
        Bytes out;
        if (items & 0x01) out = LE32(s.pos);
        if (items & 0x08) out.push_back(s.aux);
        if (items & 0x40) out.insert(out.end(), {uint8_t(s.pError), uint8_t(s.pError >> 8)});
        if ((items & 0x80) && s.pathFlag) out.push_back(uint8_t(std::min(s.points, 255)));
        return Reply(0, out);
    }

    // Leaves every packet unanswered for which the predicate holds (none when empty).
    void DropIf(std::function<bool(const Bytes&)> drop) {
        std::lock_guard<std::mutex> lock(mutex_);
        drop_ = std::move(drop);
    }
    template <class F>
    void With(uint8_t addr, F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        f(servos_[addr]);
    }

private:
    std::mutex mutex_;
    std::array<Servo, 4> servos_;
    std::function<bool(const Bytes&)> drop_;
};

class PathOnALine : public ::testing::Test {
protected:
    void SetUp() override {
        PathSettings() = PathParams{};
        PathRing() = SegmentRing{};
        PathRun() = PathState{};
        ASSERT_TRUE(AttachLine(line.Path()));
        for (uint8_t a = 1; a <= 3; ++a) PlaceModule(a, ModTypeServo, 75);
        PlaceModule(4, ModTypeIo, 1);
        line.SetResponder([this](const Bytes& pkt) { return servos.Answer(pkt); });
    }
    void TearDown() override { DetachLine(); }

    // Three axes at path rate 30, one count per unit, feedrate 5 units per tick and one unit
    // per tick squared; the X buffer is topped up to 40 points.
    void ThreeAxes() {
        ASSERT_EQ(SetPathParams(30, 40, 1, 2, 3, kGroup, 1, 1, 1, 1000, 1000), 0);
        PathParams& p = PathSettings();
        p.feedTick = 5;
        p.accelTick = p.decelTick = 1;
        line.ClearRecord();
    }

    PtyLine line;
    ScriptedServos servos;
};

TEST_F(PathOnALine, SetPathParamsPreparesEveryAxisInOrder) {
    servos.With(1, [](auto& s) { s.pos = 1234; });
    servos.With(2, [](auto& s) { s.pos = -5; });
    ASSERT_EQ(SetPathParams(120, 30, 1, 2, 0, kGroup, 1000, -500, 7, 100, 100), 0);
    // Preload velocity and acceleration: |100 * scale / 58.20766| counts.
    const Packets expected = {
        Packet(1, 3, {0x01}),
        Packet(1, 4, Cat({{0x97}, LE32(1234), LE32(1717), LE32(1717)})),
        Packet(2, 3, {0x01}),
        Packet(2, 4, Cat({{0x97}, LE32(-5), LE32(858), LE32(858)})),
        Packet(1, 1, {1, 0x01}),  // leader of group 0x81
        Packet(2, 1, {2, 0x81}),
        Packet(1, 7, {0x20}),
        Packet(2, 7, {0x20}),
        Packet(1, 8, {0x4C}),     // fast path at rate 120
        Packet(2, 8, {0x4C}),
        Packet(1, 2, {0xC9}),
        Packet(2, 2, {0xC9}),
    };
    EXPECT_EQ(line.Packets(), expected);

    const PathParams& p = PathSettings();
    EXPECT_EQ(p.pathRate, 120);
    EXPECT_EQ(p.bufThreshold, 30);
    EXPECT_EQ(p.pathGroup, kGroup);
    EXPECT_FLOAT_EQ(p.minLength, 0.08f);  // 40 counts of the coarser Y axis
    EXPECT_FLOAT_EQ(p.accelTick, 100 / 122.07031f / 122.07031f);
    EXPECT_EQ(p.zScale, 7.0f);

    // At other rates the fast path is switched off.
    for (int32_t rate : {30, 60, 45}) {
        line.ClearRecord();
        ASSERT_EQ(SetPathParams(rate, 30, 1, 0, 0, kGroup, 1000, 0, 0, 100, 100), 0);
        const Packets sent = line.Packets();
        ASSERT_EQ(sent.size(), 6u);
        EXPECT_EQ(sent[4], Packet(1, 8, {0x0C})) << rate;
    }
}

TEST_F(PathOnALine, SetPathParamsRefusals) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        uint8_t x, y, z;
        float xs, ys, accel, decel;
        int32_t result;
        size_t packets;  // sent before the refusal
    } cases[] = {
        {"no X axis", 0, 2, 0, 1, 1, 10, 10, -1, 0},
        {"Z without Y", 1, 0, 3, 1, 1, 10, 10, -1, 0},
        {"Y is an I/O module", 1, 4, 0, 1, 1, 10, 10, -1, 0},
        {"X is an empty address", 9, 0, 0, 1, 1, 10, 10, -1, 0},
        {"X is a group address", 0x81, 0, 0, 1, 1, 10, 10, -1, 0},
        {"acceleration NaN", 1, 2, 0, 1, 1, kNaN, 10, -2, 0},
        {"deceleration infinite", 1, 2, 0, 1, 1, 10, kInf, -2, 0},
        {"deceleration negative", 1, 2, 0, 1, 1, 10, -10, -2, 0},
        {"scale NaN", 1, 2, 0, kNaN, 1, 10, 10, -2, 0},
        // A zero scale is found after the axes have been prepared: preload, group, stop
        // control and fast path for both axes, but no status items.
        {"zero Y scale", 1, 2, 0, 1, 0, 10, 10, -2, 10},
        {"zero X scale", 1, 0, 0, 0, 1, 10, 10, -2, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(SetPathParams(30, 40, 1, 2, 0, kGroup, 100, 100, 100, 1000, 1000), 0);
        const PathParams before = PathSettings();
        line.ClearRecord();
        EXPECT_EQ(SetPathParams(60, 12, c.x, c.y, c.z, 0x82, c.xs, c.ys, 1, c.accel, c.decel),
                  c.result);
        EXPECT_EQ(line.Packets().size(), c.packets);
        const PathParams& p = PathSettings();
        EXPECT_EQ(p.xScale, before.xScale);
        EXPECT_EQ(p.minLength, before.minLength);
        EXPECT_EQ(p.accelTick, before.accelTick);
        EXPECT_EQ(p.decelTick, before.decelTick);
        // What was stored before the refusal stays replaced.
        EXPECT_EQ(p.pathRate, 60);
        EXPECT_EQ(p.xAddr, c.x);
    }
}

TEST_F(PathOnALine, FailedFastPathStopsTheSetUp) {
    ASSERT_EQ(SetPathParams(30, 40, 1, 2, 3, kGroup, 100, 100, 100, 1000, 1000), 0);
    line.ClearRecord();
    servos.DropIf([](const Bytes& p) { return p[1] == 2 && Code(p) == 8; });
    EXPECT_EQ(SetPathParams(120, 40, 1, 2, 3, 0x82, 5, 5, 5, 10, 10), -3);
    const Packets sent = line.Packets();
    ASSERT_FALSE(sent.empty());
    // X and Y were asked; Z was not, and nobody was given status items.
    EXPECT_EQ(sent.back(), Packet(2, 8, {0x4C}));
    EXPECT_EQ(PathSettings().xScale, 100.0f);
    EXPECT_EQ(PathSettings().pathGroup, 0x82);
}

TEST_F(PathOnALine, FirstBatchIsAnchoredAtTheAxesPositions) {
    servos.With(1, [](auto& s) { s.pos = 1000; });
    servos.With(2, [](auto& s) {
        s.pos = -20;
        s.pError = 3;
    });
    ThreeAxes();
    ClearSegList(0, 0, 0);
    ASSERT_EQ(AddLineSeg(1000, 0, 0), 0);
    EXPECT_EQ(AddPathPoints(), 0);

    const Packets sent = line.Packets();
    ASSERT_GE(sent.size(), 13u);
    const Packets start = {
        Packet(1, 7, {0x21}), Packet(2, 7, {0x21}), Packet(3, 7, {0x21}),
        Packet(1, 3, {0x41}), Packet(2, 3, {0x41}), Packet(3, 3, {0x41}),
        Packet(1, 14),
    };
    EXPECT_EQ(Packets(sent.begin(), sent.begin() + 7), start);
    // X: 1001, 1003, 1006, 1010, 1015, 1020, 1025 from 1000, as steps of 1 to 5 (shift 2, flag
    // 0 so bit 1 set). Y stands at its anchor -17 and Z at 0: seven zero steps each.
    const Bytes xWords = {0x06, 0, 0x0A, 0, 0x0E, 0, 0x12, 0, 0x16, 0, 0x16, 0, 0x16, 0};
    const Bytes still = {2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0};
    EXPECT_EQ(sent[7], Packet(1, 13, xWords));
    EXPECT_EQ(sent[8], Packet(2, 13, still));
    EXPECT_EQ(sent[9], Packet(3, 13, still));
    EXPECT_EQ(RecordOf<ServoData>(vexo::Net(), 2)->pathPos, -17);

    // Batches until X holds more than 40 points, then the other axes are pinged and, as X
    // does not report path mode, path mode is started on the group.
    ASSERT_EQ(Code(sent[sent.size() - 4]), CmdNoOp);
    EXPECT_EQ(sent[sent.size() - 4][1], 1);
    EXPECT_EQ(sent[sent.size() - 3], Packet(2, 14));
    EXPECT_EQ(sent[sent.size() - 2], Packet(3, 14));
    EXPECT_EQ(sent.back(), Packet(kGroup, 13));
    size_t batches = 0;
    for (const Bytes& p : sent)
        if (p[1] == 1 && Code(p) == 13 && DataCount(p) > 0) ++batches;
    EXPECT_EQ(batches, 6u);  // 42 points
}

TEST_F(PathOnALine, PointWordsFollowThePathRate) {
    // The first step of one count: shift 2 with bit 1 at 30 points a second (and at any
    // rate run as 30), shift 3 at 60, shift 4 with the fast path at 120.
    const struct {
        int32_t rate;
        uint8_t word;
    } cases[] = {{30, 0x06}, {45, 0x06}, {0, 0x06}, {60, 0x08}, {120, 0x10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        ASSERT_EQ(SetPathParams(c.rate, 40, 1, 0, 0, kGroup, 1, 1, 1, 1000, 1000), 0);
        PathParams& p = PathSettings();
        p.feedTick = 5;
        p.accelTick = p.decelTick = 1;
        ClearSegList(0, 0, 0);
        ASSERT_EQ(AddLineSeg(1000, 0, 0), 0);
        servos.With(1, [](auto& s) { s.points = 0; });
        line.ClearRecord();
        ASSERT_EQ(AddPathPoints(), 0);
        // Stop, anchor, ping, then the first batch.
        const Packets sent = line.Packets();
        ASSERT_GE(sent.size(), 4u);
        ASSERT_EQ(sent[3][1], 1);
        ASSERT_EQ(Code(sent[3]), 13);
        EXPECT_EQ(sent[3][3], c.word);
    }
}

TEST_F(PathOnALine, FullBufferOnlyPingsAndStartsPathModeWhenNeeded) {
    ThreeAxes();
    ClearSegList(0, 0, 0);
    ASSERT_EQ(AddLineSeg(1000, 0, 0), 0);
    ASSERT_EQ(AddPathPoints(), 0);

    servos.With(1, [](auto& s) { s.aux = 0x40; });  // now running path mode
    line.ClearRecord();
    EXPECT_EQ(AddPathPoints(), 0);
    EXPECT_EQ(line.Packets(), (Packets{Packet(1, 14), Packet(2, 14), Packet(3, 14)}));

    servos.With(1, [](auto& s) { s.aux = 0; });  // path mode ended
    line.ClearRecord();
    EXPECT_EQ(AddPathPoints(), 0);
    EXPECT_EQ(line.Packets(),
              (Packets{Packet(1, 14), Packet(2, 14), Packet(3, 14), Packet(kGroup, 13)}));
}

TEST_F(PathOnALine, NothingQueuedOrHeldSendsNothing) {
    ThreeAxes();
    ClearSegList(0, 0, 0);
    EXPECT_EQ(AddPathPoints(), -1);
    EXPECT_EQ(PathTime(), 0);
    EXPECT_TRUE(line.Packets().empty());
    EXPECT_EQ(PathRun().pathStarted, 0);

    ASSERT_EQ(AddLineSeg(1000, 0, 0), 0);
    SetFeedrate(0);
    EXPECT_EQ(AddPathPoints(), 0);  // anchored, then held at once
    line.ClearRecord();
    EXPECT_EQ(AddPathPoints(), 0);
    EXPECT_TRUE(line.Packets().empty());
}

TEST_F(PathOnALine, PlannerWithoutUsableAxesSendsNothing) {
    ClearSegList(0, 0, 0);
    ASSERT_EQ(AddLineSeg(1000, 0, 0), 0);
    SetFeedrate(100);
    // Never set up: the axes have no scale to place the path with.
    EXPECT_EQ(AddPathPoints(), -2);
    EXPECT_EQ(InitPath(), 0.0f);
    // A refused set-up leaves its axis addresses behind.
    EXPECT_EQ(SetPathParams(30, 40, 1, 4, 0, kGroup, 1, 1, 1, 1000, 1000), -1);
    EXPECT_EQ(AddPathPoints(), -2);
    EXPECT_TRUE(line.Packets().empty());
    EXPECT_EQ(PathRun().pathStarted, 0);
}

TEST_F(PathOnALine, FailedStopLeavesThePathNotStarted) {
    ThreeAxes();
    ClearSegList(0, 0, 0);
    ASSERT_EQ(AddLineSeg(1000, 0, 0), 0);
    servos.DropIf([](const Bytes& p) { return p[1] == 2 && Code(p) == 7; });
    EXPECT_EQ(AddPathPoints(), -2);
    EXPECT_EQ(line.Packets(), (Packets{Packet(1, 7, {0x21}), Packet(2, 7, {0x21})}));
    EXPECT_EQ(PathRun().pathStarted, 0);
    EXPECT_EQ(InitPath(), 0.0f);

    // The next call anchors again and streams from the first point.
    servos.DropIf(nullptr);
    line.ClearRecord();
    EXPECT_EQ(AddPathPoints(), 0);
    const Packets sent = line.Packets();
    ASSERT_GE(sent.size(), 8u);
    EXPECT_EQ(sent[0], Packet(1, 7, {0x21}));
    EXPECT_EQ(sent[7], Packet(1, 13, {0x06, 0, 0x0A, 0, 0x0E, 0, 0x12, 0, 0x16, 0, 0x16, 0,
                                      0x16, 0}));
    EXPECT_EQ(PathRun().pathStarted, 1);
    EXPECT_FLOAT_EQ(InitPath(), 1000.0f);
}

TEST_F(PathOnALine, EveryFailureHasItsCode) {
    struct Case {
        const char* what;
        std::function<bool(const Bytes&)> drop;
        int32_t result;
    } cases[] = {
        {"X no-operation", [](const Bytes& p) { return p[1] == 1 && Code(p) == CmdNoOp; }, -2},
        {"Z points", [](const Bytes& p) { return p[1] == 3 && Code(p) == 13; }, -3},
        {"path-mode start", [](const Bytes& p) { return p[1] == kGroup; }, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThreeAxes();
        servos.With(1, [](auto& s) { s.points = 0; });
        ClearSegList(0, 0, 0);
        ASSERT_EQ(AddLineSeg(1000, 0, 0), 0);
        servos.DropIf(c.drop);
        EXPECT_EQ(AddPathPoints(), c.result);
        servos.DropIf(nullptr);
    }

    // Y's ping while X's buffer is full.
    ThreeAxes();
    ClearSegList(0, 0, 0);
    ASSERT_EQ(AddLineSeg(1000, 0, 0), 0);
    servos.With(1, [](auto& s) { s.points = 50; });
    servos.DropIf([](const Bytes& p) { return p[1] == 2 && Code(p) == CmdNoOp; });
    EXPECT_EQ(AddPathPoints(), -2);
}

TEST_F(PathOnALine, TheLastPointEndsThePath) {
    ThreeAxes();
    ClearSegList(0, 0, 0);
    ASSERT_EQ(AddLineSeg(3, 0, 0), 0);
    servos.With(1, [](auto& s) { s.aux = 0x40; });  // X runs path mode already
    // 1, 2, 3, 3: one batch. Too short to speed up twice and still brake, the path holds
    // its speed rather than end with a step of several ticks of deceleration.
    EXPECT_EQ(AddPathPoints(), -1);
    EXPECT_EQ(RecordOf<ServoData>(vexo::Net(), 1)->pathPos, 3);
    EXPECT_EQ(line.Packets().back(), Packet(3, 13, {0x02, 0, 0x02, 0, 0x02, 0, 0x02, 0}));
    line.ClearRecord();
    EXPECT_EQ(AddPathPoints(), -1);
    EXPECT_TRUE(line.Packets().empty());

    // Until a new path begins; one whose X servo is not in path mode gets it started.
    servos.With(1, [](auto& s) { s.aux = 0; });
    ClearSegList(3, 0, 0);
    ASSERT_EQ(AddLineSeg(0, 0, 0), 0);
    EXPECT_EQ(AddPathPoints(), -1);
    EXPECT_EQ(line.Packets().back(), Packet(kGroup, 13));
    EXPECT_EQ(RecordOf<ServoData>(vexo::Net(), 1)->pathPos, -3);  // anchored at 0 for the start, 3
}

}  // namespace
}  // namespace vexo::test
