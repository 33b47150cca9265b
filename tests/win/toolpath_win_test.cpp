// The tool-path DLL on Windows: a part written to a file is opened by its Windows path,
// checked, read and prepared with the generator speeds of libvexolib.dll as the callbacks;
// bad arguments are answered with their codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "vexo_toolpath.h"
#include "vexolib.h"

namespace {

const char kPart[] = "G21 G90\r\nG1 X10 F600\r\nG1 Y10\r\nG3 X0 Y20 I-10\r\nG4 P0.2\r\nG1 Y0\r\nM2\r\n";

TEST(WinToolpath, OpensChecksAndPreparesAFile) {
    const char* path = "toolpath_win_test.gcode";
    std::FILE* out = std::fopen(path, "wb");
    ASSERT_NE(out, nullptr);
    std::fputs(kPart, out);
    std::fclose(out);

    ASSERT_EQ(LookSetLimits(500.0, 0, 0, 0, 0, 0, 0, 0.005), 0);
    TpSettings s;
    ASSERT_EQ(TpDefaultSettings(&s), 0);
    s.join_speed = LookJoinSpeed;
    s.arc_speed = LookArcSpeed;
    int32_t error = 1;
    TpFile* f = TpOpen(path, &s, &error);
    ASSERT_NE(f, nullptr) << TpLastOpenError();
    TpFacts facts;
    ASSERT_EQ(TpCheck(f, &facts), 0);
    EXPECT_EQ(facts.moves, 4);
    EXPECT_EQ(facts.arcs, 1);
    EXPECT_EQ(facts.refusals, 0);

    TpItem item;
    int32_t r, elements = 0, decisions = 0, dwells = 0;
    double end[3] = {-1, -1, -1};
    while ((r = TpNextElement(f, &item)) == 1) {
        if (item.kind == TpItemElement) {
            ++elements;
            for (int k = 0; k < 3; ++k) end[k] = item.element.end[k];
        }
        decisions += item.kind == TpItemDecision;
        dwells += item.kind == TpItemAction && item.action.kind == TpDwell;
    }
    EXPECT_EQ(r, 0) << TpErrorText(f);
    EXPECT_GE(elements, 4);
    EXPECT_GE(decisions, 2);
    EXPECT_EQ(dwells, 1);
    EXPECT_NEAR(end[0], 0.0, 1e-9);
    EXPECT_NEAR(end[1], 0.0, 1e-9);
    TpClose(f);
    std::remove(path);

    EXPECT_EQ(TpCheck(f, &facts), TpErrNull);
    EXPECT_EQ(TpOpen("no\\such\\file.gcode", &s, &error), nullptr);
    EXPECT_EQ(error, TpErrOpen);
    s.tolerance_mm = -1.0;
    EXPECT_EQ(TpOpenText("G1 X1 F600", 10, &s, &error), nullptr);
    EXPECT_EQ(error, TpErrSettings);
}

}  // namespace
