// A tool-path file in two passes: the first pass's facts and refusals, the second pass's
// prepared items against the path prepared whole, the generator fed from the stream making
// the same points as from the whole program, and the items drawn ahead on a thread.
#include "toolpath/toolpath_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "stream/look_feed.h"
#include "stream/prepared_ahead.h"
#include "stream/run_settings.h"
#include "vexolib.h"

namespace vexo::tool {
namespace {

// Every test prepares with these settings, so items from two files, or from a file and from
// PreparePath, can be compared field by field. The RunConfig is local and only serves
// SetUpGenerator, which is given ChordTolerance(config).
PrepareConfig GeneratorConfig() {
    PrepareConfig config;
    RunConfig run;
    run.scales = {100, 100, 100};
    SetUpGenerator(run, ChordTolerance(config));
    UseGeneratorSpeeds(config);
    return config;
}

// Every item of the second pass.
std::vector<PreparedItem> Items(ToolPathFile& file) {
    // One item object is reused for every draw and copied into the vector on each push. The loop
    // ends at the first false from NextPrepared, so a second call made without Rewind carries on
    // from where this one stopped.
    std::vector<PreparedItem> items;
    PreparedItem item;
    while (file.NextPrepared(item)) items.push_back(item);
    return items;
}

// The MSG comment on the plunge is the file's one Message item. The second G3 also takes Z from -1
// to -2, which makes it the one helix among the two arcs.
constexpr const char* kPart =
    "G21 G90 G17\n"
    "G0 Z5\n"
    "G0 X10 Y0\n"
    "M3 S1000\n"
    "G1 Z-1 F300 (MSG, plunge)\n"
    "G1 X20 F900\n"
    "G3 X30 Y0 I5 J0\n"
    "G1 Y10\n"
    "G4 P0.5\n"
    "G1 X10 Y10\n"
    "G3 X10 Y0 Z-2 I0 J-5\n"
    "M5\n"
    "G0 Z5\n"
    "M30\n";

// A pocket of many short moves: several batches of the read-ahead.
std::string LongPart() {
    std::string text = "G21 G90 G17\nG0 Z1\nG1 Z-1 F600\n";
    // There are 1500 short moves, with X cycling through 0..39 and Y taken as 7i mod 13. That is
    // enough text for several read-ahead batches.
    for (int i = 0; i < 1500; ++i) {
        text += "G1 X" + std::to_string(i % 40) + " Y" + std::to_string((i * 7) % 13) + "\n";
        // Five of the moves, at i = 0, 300, 600, 900 and 1200, add a dwell and a clockwise half
        // circle. Its centre lies I1 past the move before it and its end 2 past it: at i = 0 it
        // runs from X0 to X2 about X1.
        if (i % 300 == 0) text += "G4 P0.1\nG2 X" + std::to_string(i % 40 + 2) + " I1 J0\n";
    }
    return text + "M30\n";
}

TEST(ToolPathFile, FirstPassGathersTheFactsOfTheWholeFile) {
    // Facts() is where the first pass shows itself: nothing is drawn from the second pass in this
    // test.
    auto file = ToolPathFile::FromText(kPart, {}, GeneratorConfig());
    const FileFacts& f = file->Facts();
    EXPECT_FALSE(f.Refused());
    EXPECT_EQ(f.lines, 7u);
    EXPECT_EQ(f.arcs, 2u);
    EXPECT_EQ(f.helices, 1u);
    EXPECT_EQ(f.rapids, 3u);
    EXPECT_EQ(f.firstMoveLine, 2);
    EXPECT_EQ(f.lastMoveLine, 13);
    EXPECT_EQ(f.dwells, 1u);
    EXPECT_EQ(f.actions, 3u);
    // The counter-clockwise arc from X20 to X30 about X25 dips to Y-5.
    EXPECT_NEAR(f.low.y, -5.0, 1e-9);
    // A low X of 0 can only come from the path before G0 X10. Every later move stays at X5 or
    // beyond: the second arc, about (10, 5) with radius 5, reaches only X5 at its leftmost.
    EXPECT_NEAR(f.low.x, 0.0, 1e-9);
    EXPECT_NEAR(f.high.x, 30.0, 1e-9);
    EXPECT_NEAR(f.low.z, -2.0, 1e-9);
    EXPECT_NEAR(f.high.z, 5.0, 1e-9);
    EXPECT_EQ(f.read.endLine, 14);
}

TEST(ToolPathFile, RefusalsOfTheReaderAndThePreparationComeFromTheFirstPass) {
    struct Case {
        const char* text;
        int line;
        const char* words;
    } cases[] = {
        {"G21 F600\nG1 X1\nG28\nG1 X2\n", 3, "G28"},
        {"G21\nG1 X1\n", 2, "feed"},
        // A rapid takes the file's fastest F, even one given after it.
        {"G21\nG0 X5\n", 2, "rapid"},
    };
    // Only the first refusal is checked, by its line and by a word of its message, so a message
    // may be reworded without breaking the case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto file = ToolPathFile::FromText(c.text, {}, GeneratorConfig());
        const std::vector<GcodeError> refusals = file->Facts().Refusals();
        ASSERT_FALSE(refusals.empty());
        EXPECT_EQ(refusals.front().line, c.line);
        EXPECT_NE(refusals.front().message.find(c.words), std::string::npos) << refusals.front().message;
    }
    // The same rapid with an F on a later line is accepted. Its rate is only known once the whole
    // file has been read, which is why this refusal belongs to the first pass.
    auto later = ToolPathFile::FromText("G21\nG0 X5\nG1 X6 F600\n", {}, GeneratorConfig());
    EXPECT_FALSE(later->Facts().Refused());
}

// The fields of the facts a report shows.
void ExpectSameFacts(const FileFacts& a, const FileFacts& b) {
    EXPECT_EQ(a.lines, b.lines);
    EXPECT_EQ(a.arcs, b.arcs);
    EXPECT_EQ(a.helices, b.helices);
    EXPECT_EQ(a.rapids, b.rapids);
    EXPECT_EQ(a.actions, b.actions);
    EXPECT_EQ(a.lastMoveLine, b.lastMoveLine);
    EXPECT_DOUBLE_EQ(a.pathLength, b.pathLength);
    EXPECT_DOUBLE_EQ(a.high.x, b.high.x);
    EXPECT_EQ(a.read.lines, b.read.lines);
    EXPECT_EQ(a.read.endLine, b.read.endLine);
    // Refusals() is taken by value on each side, and every refusal is then compared by line and
    // message, not only the first.
    const std::vector<GcodeError> ra = a.Refusals(), rb = b.Refusals();
    ASSERT_EQ(ra.size(), rb.size());
    for (size_t i = 0; i < ra.size(); ++i) {
        EXPECT_EQ(ra[i].line, rb[i].line);
        EXPECT_EQ(ra[i].message, rb[i].message);
    }
}

TEST(ToolPathFile, OnePassWithTheRapidRateKnownGivesTheItemsAndFactsOfTwo) {
    PrepareConfig config = GeneratorConfig();
    // Without a rapid rate of its own, a rapid takes the file's fastest F: two passes.
    EXPECT_FALSE(ToolPathFile::FromText(kPart, {}, config)->TakeOnePass());
    // With a rapid rate of its own, no rapid waits on the file's fastest F, and TakeOnePass below
    // is expected to succeed.
    config.rapidFeed = 50.0;
    // The G0 Z5 after LongPart's M30 puts a rapid in the text, so the rapid rate is in play.
    const std::string text = LongPart() + "G0 Z5\n";
    // A choice that follows the actions it has seen (as the machine's does with the
    // spindle): every other one.
    const auto alternate = [] {
        // ChooseActions takes a maker, not a choice. Each call of the maker gives a fresh counter
        // starting at 0, keeping the 1st, 3rd and 5th action seen. With one counter shared between
        // the two files, the second file would start its alternation where the first left off.
        return [n = 0](const Action&) mutable { return n++ % 2 == 0; };
    };
    auto two = ToolPathFile::FromText(text, {}, config);
    two->ChooseActions(alternate);
    const std::vector<PreparedItem> expected = Items(*two);
    auto one = ToolPathFile::FromText(text, {}, config);
    one->ChooseActions(alternate);
    ASSERT_TRUE(one->TakeOnePass());
    const std::vector<PreparedItem> got = Items(*one);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].kind, expected[i].kind) << i;
        // Exact equality is asked, not nearness: both files must compute the same doubles.
        EXPECT_EQ(got[i].element.end.x, expected[i].element.end.x) << i;
        EXPECT_EQ(got[i].element.feed, expected[i].element.feed) << i;
    }
    ExpectSameFacts(one->Facts(), two->Facts());
    // The count is of actions the chooser kept. LongPart has five dwells, and keeping every other
    // one from the first gives 3.
    EXPECT_EQ(one->Facts().actions, 3u);
    // Rewound, it prepares again from the facts it gathered.
    one->Rewind();
    EXPECT_EQ(Items(*one).size(), expected.size());

    // Facts asked before the pass began: two passes after all.
    auto asked = ToolPathFile::FromText(text, {}, config);
    asked->ChooseActions(alternate);
    // Facts() is asked after TakeOnePass but before any item is drawn, so it must read the whole
    // file at once. The items that follow still come out in the same number.
    ASSERT_TRUE(asked->TakeOnePass());
    ExpectSameFacts(asked->Facts(), two->Facts());
    EXPECT_EQ(Items(*asked).size(), expected.size());
}

TEST(ToolPathFile, OnePassOverARefusedFileStopsPreparingAndReadsOnForEveryRefusal) {
    PrepareConfig config = GeneratorConfig();
    config.rapidFeed = 50.0;
    std::string body = LongPart();
    // The body must end without M30 so that text can be joined after it, once or twice, and still
    // be read on.
    body.resize(body.size() - 4);  // without its M30
    const std::string cases[] = {
        // Two words the reader refuses, the second far past the first.
        body + "G1 X1 Q5\n" + body + "G1 X2 A4\n",
        // A move without a feed, then a reader's refusal after it.
        "G21\nG1 X1\n" + body + "G1 X2 A4\n",
    };
    for (const std::string& text : cases) {
        auto two = ToolPathFile::FromText(text, {}, config);
        // The two-pass file is only used as the reference for the facts, including every refusal.
        ASSERT_TRUE(two->Facts().Refused());
        auto one = ToolPathFile::FromText(text, {}, config);
        ASSERT_TRUE(one->TakeOnePass());
        const std::vector<PreparedItem> got = Items(*one);
        const int refused = one->Facts().Refusals().front().line;
        // Preparation stops at the first refusal: no element may come from that line or a later
        // one.
        for (const PreparedItem& i : got) {
            if (i.kind == PreparedItem::Kind::Element) {
                EXPECT_LT(i.element.line, refused);
            }
        }
        PreparedItem item;
        // After the end, NextPrepared keeps reporting false rather than resuming past the refusal.
        EXPECT_FALSE(one->NextPrepared(item));
        // Matching facts, every refusal included, mean the one pass read on to the end after it
        // stopped preparing.
        ExpectSameFacts(one->Facts(), two->Facts());
    }
}

TEST(ToolPathFile, SecondPassGivesThePathPreparedWholeAndAgainAfterRewind) {
    const PrepareConfig config = GeneratorConfig();
    const GcodeResult parsed = ParseGcode(kPart);
    // The whole-program preparation is the reference that the streamed second pass must equal,
    // element for element.
    const Prepared whole = PreparePath(parsed.program, config);
    ASSERT_FALSE(whole.error);

    auto file = ToolPathFile::FromText(kPart, {}, config);
    // The second round runs after Rewind at the loop's end, so it checks that rewinding restores
    // the pass exactly.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const std::vector<PreparedItem> items = Items(*file);
        std::vector<PathSegment> elements;
        size_t actions = 0, messages = 0, decisions = 0;
        for (const PreparedItem& i : items) {
            if (i.kind == PreparedItem::Kind::Element) elements.push_back(i.element);
            // Each comparison adds 1 or 0 to its count, and every item falls into at most one of
            // the four kinds counted.
            actions += i.kind == PreparedItem::Kind::Action;
            messages += i.kind == PreparedItem::Kind::Message;
            decisions += i.kind == PreparedItem::Kind::Decision;
        }
        ASSERT_EQ(elements.size(), whole.elements.size());
        for (size_t k = 0; k < elements.size(); ++k) {
            EXPECT_EQ(elements[k].line, whole.elements[k].line);
            EXPECT_EQ(elements[k].stopBefore, whole.elements[k].stopBefore);
            EXPECT_DOUBLE_EQ(elements[k].end.x, whole.elements[k].end.x);
            EXPECT_DOUBLE_EQ(elements[k].feed, whole.elements[k].feed);
        }
        // With no chooser set, every action of the parsed program comes through as an item.
        EXPECT_EQ(actions, parsed.program.actions.size());
        EXPECT_EQ(messages, 1u);
        EXPECT_EQ(decisions, whole.decisions.size());
        EXPECT_FALSE(file->PrepareError());
        file->Rewind();
    }
}

TEST(ToolPathFile, ActionsLeftAloneDoNotReachThePreparation) {
    auto file = ToolPathFile::FromText(kPart, {}, GeneratorConfig());
    // The maker returns a choice that keeps dwells only, so of kPart's three actions one is kept.
    file->ChooseActions([] { return [](const Action& a) { return a.type == ActionType::Dwell; }; });
    EXPECT_EQ(file->Facts().actions, 1u);
    size_t actions = 0, stops = 0;
    for (const PreparedItem& i : Items(*file)) {
        actions += i.kind == PreparedItem::Kind::Action;
        // A stop is a Decision whose reason is Actions.
        stops += i.kind == PreparedItem::Kind::Decision && i.decision.why == JoinWhy::Actions;
    }
    EXPECT_EQ(actions, 1u);
    // The one kept dwell gives one action item and one stop. The actions left alone give neither
    // an item nor a stop.
    EXPECT_EQ(stops, 1u);
}

TEST(ToolPathFile, TheGeneratorFedFromTheStreamMakesThePointsOfTheWholeProgram) {
    const PrepareConfig config = GeneratorConfig();
    const GcodeResult parsed = ParseGcode(kPart);
    const Prepared whole = PreparePath(parsed.program, config);
    // Both walks use the same tick, so equal point counts mean equal timing.
    const double tick = PathTickSeconds(60);
    std::vector<double> a, b;
    GeneratorFeeder wholeFeeder(parsed.program, whole);
    // Each call hands n points of three doubles each, laid out x, y, z. They are appended flat, so
    // a and b can be compared whole; the third argument is not used.
    const DryWalk fromWhole = WalkDry(wholeFeeder, tick, [&](const double* xyz, int32_t n, int32_t) {
        a.insert(a.end(), xyz, xyz + 3 * n);
    });
    auto file = ToolPathFile::FromText(kPart, {}, config);
    // This feeder pulls one item at a time through NextPrepared and is given Point3{} as where it
    // starts.
    GeneratorFeeder feeder([&](PreparedItem& item) { return file->NextPrepared(item); }, Point3{});
    const DryWalk fromStream = WalkDry(feeder, tick, [&](const double* xyz, int32_t n, int32_t) {
        b.insert(b.end(), xyz, xyz + 3 * n);
    });
    ASSERT_FALSE(fromWhole.refusal);
    ASSERT_FALSE(fromStream.refusal);
    EXPECT_EQ(fromWhole.points, fromStream.points);
    // More than 100 points guards against two empty walks agreeing.
    EXPECT_GT(fromStream.points, 100);
    // The vectors must match exactly, coordinate by coordinate, not only in count.
    EXPECT_EQ(a, b);
}

TEST(PreparedAhead, HandsOverTheItemsInTheirOrderAndTheWalkCountsThePointsItWouldMake) {
    const PrepareConfig config = GeneratorConfig();
    const std::string text = LongPart();
    auto plain = ToolPathFile::FromText(text, {}, config);
    const std::vector<PreparedItem> expected = Items(*plain);
    // More than three batches' worth of items makes the read-ahead cross several batch boundaries.
    ASSERT_GT(expected.size(), 3 * PreparedAhead::kBatchItems);

    auto file = ToolPathFile::FromText(text, {}, config);
    std::vector<PreparedItem> got;
    {
        PreparedAhead ahead([&](PreparedItem& item) { return file->NextPrepared(item); });
        PreparedItem item;
        while (ahead.Next(item)) got.push_back(item);
        // Once the end has been reported, Next keeps returning false.
        EXPECT_FALSE(ahead.Next(item));
    }
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].kind, expected[i].kind) << i;
        EXPECT_EQ(got[i].index, expected[i].index) << i;
        EXPECT_EQ(got[i].element.end.x, expected[i].element.end.x) << i;
        EXPECT_EQ(got[i].element.end.y, expected[i].element.end.y) << i;
        EXPECT_EQ(got[i].element.line, expected[i].element.line) << i;
        EXPECT_EQ(got[i].action.type, expected[i].action.type) << i;
        EXPECT_EQ(got[i].decision.what, expected[i].decision.what) << i;
    }

    // Walked from the thread with the points counted only, and from the file with every
    // point made: the same count.
    const double tick = PathTickSeconds(60);
    auto again = ToolPathFile::FromText(text, {}, config);
    PreparedAhead ahead([&](PreparedItem& item) { return again->NextPrepared(item); });
    // Source() gives the feeder a pull function over the read-ahead, in place of a direct call to
    // NextPrepared.
    GeneratorFeeder counted(ahead.Source(), Point3{});
    // Without a callback, WalkDry only counts the points.
    const DryWalk fast = WalkDry(counted, tick);
    ahead.Stop();
    // `plain` was drained at the top of the test, so it must be rewound before it is drawn again.
    plain->Rewind();
    int64_t made = 0;
    GeneratorFeeder drawn([&](PreparedItem& item) { return plain->NextPrepared(item); }, Point3{});
    const DryWalk slow = WalkDry(drawn, tick, [&](const double*, int32_t n, int32_t) { made += n; });
    ASSERT_FALSE(fast.refusal);
    ASSERT_FALSE(slow.refusal);
    EXPECT_EQ(fast.points, slow.points);
    // The sum of n over the callbacks equals the reported count, so the count is of the points
    // actually handed out.
    EXPECT_EQ(made, slow.points);
}

TEST(PreparedAhead, StopsWhereItStandsAndPassesOnWhatTheSourceThrew) {
    // A source without end, stopped after a few items: it is not drawn much further.
    std::atomic<int> drawn{0};
    {
        // The source never ends. `drawn` is atomic because the source is called from the
        // read-ahead's thread while the test reads it here.
        PreparedAhead ahead([&](PreparedItem& item) {
            item.kind = PreparedItem::Kind::Message;
            item.index = size_t(drawn++);
            return true;
        });
        PreparedItem item;
        for (size_t i = 0; i < 10; ++i) {
            ASSERT_TRUE(ahead.Next(item));
            // Items arrive in the order the source made them: the i-th drawn has index i.
            EXPECT_EQ(item.index, i);
        }
        ahead.Stop();
    }
    // The bound is the batches in flight plus two more. Stop must halt the thread near where the
    // reader stood, not let it run on through the endless source.
    EXPECT_LE(drawn.load(), int((PreparedAhead::kBatches + 2) * PreparedAhead::kBatchItems));

    int calls = 0;
    PreparedAhead failing([&](PreparedItem& item) {
        // The fourth call throws, after three good items.
        if (++calls > 3) throw std::runtime_error("the disk went away");
        item.kind = PreparedItem::Kind::Message;
        return true;
    });
    PreparedItem item;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(failing.Next(item));
    // The exception thrown by the source on the read-ahead's thread is rethrown once by Next,
    // after the three items made before it.
    EXPECT_THROW(failing.Next(item), std::runtime_error);
    // After the rethrow, the read-ahead reports the end.
    EXPECT_FALSE(failing.Next(item));
}

}  // namespace
}  // namespace vexo::tool
