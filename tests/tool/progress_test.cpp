// The progress display: the bar on a terminal, a line per tenth elsewhere, and the elapsed
// time of a blocking call.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "report/progress.h"

using vexo::tool::FormatDuration;
using vexo::tool::ProgressDisplay;
using vexo::tool::ProgressState;

namespace {

// Flushes pending writes and rewinds before reading, so the display's buffered output is all seen;
// reads the whole temporary file in 4096-byte chunks and leaves the caller to close it.
std::string Contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

// Minutes and seconds, with hours only when needed: 3725 s is 1 h 2 min 5 s, so "1:02:05". Under a
// second, negative and NaN all give "0:00".
TEST(Progress, Durations) {
    EXPECT_EQ(FormatDuration(0.4), "0:00");
    EXPECT_EQ(FormatDuration(65), "1:05");
    EXPECT_EQ(FormatDuration(3725), "1:02:05");
    EXPECT_EQ(FormatDuration(-3), "0:00");
    EXPECT_EQ(FormatDuration(NAN), "0:00");
}

TEST(Progress, BarShowsShareSegmentLineAndTimeLeft) {
    // Fields in order: fraction, segment, segments, line, seconds left. At width 10, a fraction of
    // 0.5 gives 5 '#' and 5 '-'.
    ProgressState s{0.5, 3, 10, 7, 12.0};
    EXPECT_EQ(ProgressDisplay::BarLine(s, 10), "[#####-----]  50%  segment 3/10 (line 7)  0:12 left");
    s.fraction = 1.7;  // past the end: full
    // A fraction above 1 is drawn full at 100%, and NaN is drawn as 0%.
    EXPECT_EQ(ProgressDisplay::BarLine(s, 4).substr(0, 11), "[####] 100%");
    s.fraction = NAN;
    EXPECT_EQ(ProgressDisplay::BarLine(s, 4).substr(0, 11), "[----]   0%");
    // A long file streamed without a first walk: its elements and time are not known.
    const ProgressState unknown{0.25, 1, 0, 500, -1.0, 2000};
    EXPECT_EQ(ProgressDisplay::BarLine(unknown, 4), "[#---]  25%  line 500 of 2000");
    EXPECT_EQ(ProgressDisplay::PlainLine(unknown), "progress  25%, line 500 of 2000");
}

TEST(Progress, PlainOutputPrintsOneLinePerTenth) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ProgressDisplay d(f, false);
    // Only the first update in each new tenth prints. 0.02 and 0.05 stay in tenth 0, 0.12 in tenth
    // 1 and 0.55 in tenth 5, which leaves four lines.
    for (double x : {0.0, 0.02, 0.05, 0.11, 0.12, 0.5, 0.55, 1.0}) d.Update({x, 1, 2, 3, 4.0});
    d.Finish("done");
    const std::string out = Contents(f);
    std::fclose(f);
    EXPECT_EQ(out,
              "progress   0%, segment 1 of 2 (line 3), 0:04 left\n"
              "progress  11%, segment 1 of 2 (line 3), 0:04 left\n"
              "progress  50%, segment 1 of 2 (line 3), 0:04 left\n"
              "progress 100%, segment 1 of 2 (line 3), 0:04 left\n"
              "done\n");
}

TEST(Progress, TerminalBarIsRedrawnInPlaceAndClearedAtTheEnd) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ProgressDisplay d(f, true);
    d.Update({0.25, 1, 4, 9, 3.0});
    d.Update({0.30, 1, 4, 9, 3.0});  // too soon after the first: not drawn
    d.Finish("");
    const std::string out = Contents(f);
    std::fclose(f);
    // Each draw starts with "\r" and ends with "\033[K" to erase what is left of the longer old
    // bar. Finish with an empty text only clears the line.
    EXPECT_EQ(out, "\r" + ProgressDisplay::BarLine({0.25, 1, 4, 9, 3.0}) + "\033[K\r\033[K");
}

TEST(Progress, ElapsedTimeShownWhileTheWorkRuns) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    bool ran = false;
    vexo::tool::RunWithElapsedTime(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(350));
            ran = true;
        },
        "starting", f, true);
    const std::string out = Contents(f);
    std::fclose(f);
    EXPECT_TRUE(ran);
    // The 350 ms of work ends before a full second, so every elapsed figure starts with "0.".
    EXPECT_NE(out.find("\rstarting... 0."), std::string::npos) << out;
    EXPECT_NE(out.find(" s\033[K"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 4), "\r\033[K");  // the line is cleared at the end
}

TEST(Progress, NoElapsedTimeWhenNotShown) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    bool ran = false;
    vexo::tool::RunWithElapsedTime([&] { ran = true; }, "starting", f, false);
    EXPECT_TRUE(ran);
    // Read before fclose, since a tmpfile is gone once closed.
    EXPECT_EQ(Contents(f), "");
    std::fclose(f);
}

}  // namespace
