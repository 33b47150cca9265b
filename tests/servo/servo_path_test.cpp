// Path-point streaming on a raw line: the fast-path byte, the point word for every shift,
// the batches that are refused, and the anchor of the stream.
#include <climits>
#include <optional>
#include <vector>

#include "module_line.h"
#include "servo/servo_data.h"

namespace vexo::test {
namespace {

using ServoLine = ModuleLine<ServoData>;

using Packets = std::vector<Bytes>;

class ServoPath : public ServoLine {
protected:
    void SetUp() override {
        ServoLine::SetUp();
        AnswerEveryPacket();
        Place(1, 0, 75);
    }
};

TEST_F(ServoPath, FastPathSwitchesOneBitOfTheIoControlByte) {
    EXPECT_EQ(ServoSetFastPath(1, 1), 1);
    EXPECT_EQ(ServoGetIoCtrl(1), 0x4C);
    EXPECT_EQ(ServoSetFastPath(1, 0x100), 1);  // only the low byte counts: off
    EXPECT_EQ(ServoGetIoCtrl(1), 0x0C);
    EXPECT_EQ(ServoSetFastPath(1, -1), 1);
    EXPECT_EQ(ServoGetIoCtrl(1), 0x4C);
    EXPECT_EQ(ServoSetFastPath(1, 0), 1);
    EXPECT_EQ(line.Packets(), (Packets{Packet(1, 8, {0x4C}), Packet(1, 8, {0x0C}),
                                       Packet(1, 8, {0x4C}), Packet(1, 8, {0x0C})}));
    EXPECT_EQ(ServoGetIoCtrl(1), 0x0C);
}

struct WordCase {
    bool fastPath;
    uint8_t flag;
    int32_t step;
    std::optional<uint16_t> word;  // none: the batch is refused
};

TEST_F(ServoPath, PointWordForEveryShift) {
    const WordCase cases[] = {
        // shift 2: fast path off, flag 0
        {false, 0, 0, 0x0002}, {false, 0, -1, 0x0007}, {false, 0, 1, 0x0006},
        {false, 0, 16383, 0xFFFE}, {false, 0, -16383, 0xFFFF},
        {false, 0, 16384, std::nullopt}, {false, 0, -16384, std::nullopt},
        // shift 3: fast path off, flag set (any non-zero flag)
        {false, 1, 0, 0x0000}, {false, 1, 8191, 0xFFF8}, {false, 2, -1, 0x0009},
        {false, 1, 8192, std::nullopt},
        // shift 3: fast path on, flag 0
        {true, 0, 8191, 0xFFFA}, {true, 0, -8191, 0xFFFB}, {true, 0, 8192, std::nullopt},
        // shift 4: fast path on, flag set
        {true, 1, 4095, 0xFFF0}, {true, 1, -4095, 0xFFF1}, {true, 1, 4096, std::nullopt},
        {true, 0xFF, -4096, std::nullopt},
    };
    const int32_t base = -100000;
    for (const WordCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "fast " << c.fastPath << " flag " << int(c.flag)
                                        << " step " << c.step);
        ServoData& s = RecordAt(1);
        s.ioCtrl = c.fastPath ? 0x4C : 0x0C;
        s.pathPos = base;
        line.ClearRecord();
        const int32_t point = base + c.step;

        const int result = ServoAddPathPoints(1, 1, &point, c.flag);
        if (c.word) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(line.Packets(),
                      Packets{Packet(1, 13, {static_cast<uint8_t>(*c.word),
                                             static_cast<uint8_t>(*c.word >> 8)})});
            EXPECT_EQ(s.pathPos, point);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(line.Raw().empty());
            EXPECT_EQ(s.pathPos, base);
        }
    }
}

// Each word carries the step from the point before it; a full batch fills 14 bytes.
TEST_F(ServoPath, FullBatchChainsFromPointToPoint) {
    RecordAt(1).pathPos = 1000;
    const int32_t points[7] = {1001, 1001, 999, 17382, 1000, 1000, 990};
    EXPECT_EQ(ServoAddPathPoints(1, 7, points, 0), 1);
    EXPECT_EQ(line.Packets(),
              Packets{Packet(1, 13, {0x06, 0x00, 0x02, 0x00, 0x0B, 0x00, 0xFE, 0xFF, 0xFB, 0xFF,
                                     0x02, 0x00, 0x2B, 0x00})});
    EXPECT_EQ(RecordAt(1).pathPos, 990);
    EXPECT_EQ(ServoGetPathPos(1), 990);
    EXPECT_EQ(ServoGetPathPos(2), 0);
}

// A refused batch sends nothing and leaves the stream where the module has it, so the
// next batch still starts from the last point the module was sent.
TEST_F(ServoPath, RefusedBatchLeavesTheStreamWhereItWas) {
    RecordAt(1).pathPos = 0;
    const int32_t refused[3] = {10, 20, 20 + 16384};
    EXPECT_EQ(ServoAddPathPoints(1, 3, refused, 0), 0);
    EXPECT_TRUE(line.Raw().empty());
    EXPECT_EQ(RecordAt(1).pathPos, 0);

    const int32_t next[1] = {10};
    EXPECT_EQ(ServoAddPathPoints(1, 1, next, 0), 1);
    EXPECT_EQ(line.Packets(), Packets{Packet(1, 13, {0x2A, 0x00})});  // +10 from 0
}

TEST_F(ServoPath, CountsAndPointersOutsideTheBatchAreRefused) {
    RecordAt(1).pathPos = 5;
    const int32_t points[8] = {5, 5, 5, 5, 5, 5, 5, 5};
    for (int32_t count : {8, 9, -1, INT32_MIN, INT32_MAX})
        EXPECT_EQ(ServoAddPathPoints(1, count, points, 0), 0) << count;
    EXPECT_EQ(ServoAddPathPoints(1, 1, nullptr, 0), 0);
    EXPECT_TRUE(line.Raw().empty());
    EXPECT_EQ(RecordAt(1).pathPos, 5);

    // An empty batch is the bare path-mode packet; it needs no points.
    EXPECT_EQ(ServoAddPathPoints(1, 0, nullptr, 1), 1);
    EXPECT_EQ(ServoStartPathMode(1), 1);
    EXPECT_EQ(line.Packets(), (Packets{Bytes{0xAA, 0x01, 0x0D, 0x0E}, Packet(1, 13)}));
    EXPECT_EQ(RecordAt(1).pathPos, 5);
}

// Steps across the ends of the 32-bit range are refused, not wrapped into short steps.
TEST_F(ServoPath, StepsAcrossTheIntegerRangeAreRefused) {
    RecordAt(1).pathPos = INT32_MAX;
    const int32_t across[1] = {INT32_MIN};
    EXPECT_EQ(ServoAddPathPoints(1, 1, across, 0), 0);
    RecordAt(1).pathPos = INT32_MIN;
    const int32_t back[1] = {INT32_MAX};
    EXPECT_EQ(ServoAddPathPoints(1, 1, back, 0), 0);
    EXPECT_TRUE(line.Raw().empty());

    const int32_t edge[1] = {INT32_MIN + 16383};
    EXPECT_EQ(ServoAddPathPoints(1, 1, edge, 0), 1);
    EXPECT_EQ(RecordAt(1).pathPos, INT32_MIN + 16383);
}

// A batch that went out counts as sent, even when its reply is lost.
TEST_F(ServoPath, FailedExchangeStillMovesTheStream) {
    line.SetResponder([](const Bytes&) { return std::optional<Bytes>(); });
    const int32_t points[2] = {3, 6};
    EXPECT_EQ(ServoAddPathPoints(1, 2, points, 0), 0);
    EXPECT_EQ(RecordAt(1).pathPos, 6);
    EXPECT_EQ(line.Packets().size(), 1u);
}

// The anchor is the position plus the position error, read once with items 0x41.
TEST_F(ServoPath, InitPathAnchorsAtPositionPlusError) {
    TableEntry(vexo::Net(), 1)->statItems = 0x80;
    RecordAt(1).pathFlag = 1;
    line.QueueReply(Reply(0x00, {0x10, 0x27, 0x00, 0x00, 0xF6, 0xFF}));  // 10000, -10
    ServoInitPath(1);
    EXPECT_EQ(line.Packets(), Packets{Packet(1, 3, {0x41})});
    EXPECT_EQ(ServoGetPos(1), 10000);
    EXPECT_EQ(ServoGetPError(1), -10);
    EXPECT_EQ(RecordAt(1).pathPos, 9990);
    EXPECT_EQ(VexoGetStatItems(1), 0x80);
}

TEST_F(ServoPath, InitPathOnAModuleWithoutPositionError) {
    Place(2, 0, 4);
    RecordAt(2).pError = 7;
    line.QueueReply(Reply(0x00, {0x64, 0x00, 0x00, 0x00}));  // position only: 100
    ServoInitPath(2);
    EXPECT_EQ(RecordAt(2).pathPos, 107);
}

TEST_F(ServoPath, InitPathWithoutAReplyUsesTheRecord) {
    line.SetResponder([](const Bytes&) { return std::optional<Bytes>(); });
    ServoData& s = RecordAt(1);
    s.pos = INT32_MAX;  // the module's counter wraps, and so does the anchor
    s.pError = 1;
    ServoInitPath(1);
    EXPECT_EQ(s.pathPos, INT32_MIN);
    EXPECT_EQ(line.Packets().size(), 1u);
}

}  // namespace
}  // namespace vexo::test
