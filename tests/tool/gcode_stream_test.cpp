// Reading a file as it streams by: the items come out as the whole-text reader's program,
// whatever the buffers cut, with or without O-words, and a file that cannot be opened says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "toolpath/gcode.h"

using vexo::tool::GcodeOptions;
using vexo::tool::GcodeResult;
using vexo::tool::GcodeStream;
using vexo::tool::ParseGcode;
using vexo::tool::ProgramItem;

namespace {

// Holds a program as a file on disk for the stream to open. The name joins gtest's random seed and
// the running test's name, so tests get files of their own, and the file is removed when the
// object goes out of scope.
class TempFile {
public:
    explicit TempFile(const std::string& text) {
        path_ = (std::filesystem::temp_directory_path() /
                 ("vexo-stream-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                  "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".nc"))
                    .string();
        // "wb" writes the bytes as given, so the CR and CRLF line ends of LongFile reach the file
        // unchanged.
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The program a stream gives, gathered as ParseGcode gathers it.
GcodeResult Gather(GcodeStream& stream) {
    // Next fills item and returns false when the stream has no more. Each item goes to the list of
    // its kind, as ParseGcode would have gathered it.
    GcodeResult r;
    ProgramItem item;
    while (stream.Next(item)) {
        if (item.kind == ProgramItem::Kind::Move) r.program.moves.push_back(item.move);
        if (item.kind == ProgramItem::Kind::Action) r.program.actions.push_back(item.action);
        if (item.kind == ProgramItem::Kind::Message) r.program.messages.push_back(item.message);
    }
    // Notes, the end line, the lines after the end and the errors are read from Summary only after
    // Next has returned false.
    r.program.notes = stream.Summary().notes;
    r.program.endLine = stream.Summary().endLine;
    r.program.linesAfterEnd = stream.Summary().linesAfterEnd;
    r.errors = stream.Summary().errors;
    return r;
}

// Moves are compared by line, end X and Y and type; actions by line and beforeMove; messages only
// by count; errors by line and exact message.
void ExpectSame(const GcodeResult& a, const GcodeResult& b) {
    ASSERT_EQ(a.program.moves.size(), b.program.moves.size());
    for (size_t i = 0; i < a.program.moves.size(); ++i) {
        EXPECT_EQ(a.program.moves[i].line, b.program.moves[i].line) << i;
        EXPECT_EQ(a.program.moves[i].end.x, b.program.moves[i].end.x) << i;
        EXPECT_EQ(a.program.moves[i].end.y, b.program.moves[i].end.y) << i;
        EXPECT_EQ(a.program.moves[i].type, b.program.moves[i].type) << i;
    }
    ASSERT_EQ(a.program.actions.size(), b.program.actions.size());
    for (size_t i = 0; i < a.program.actions.size(); ++i) {
        EXPECT_EQ(a.program.actions[i].line, b.program.actions[i].line);
        EXPECT_EQ(a.program.actions[i].beforeMove, b.program.actions[i].beforeMove);
    }
    ASSERT_EQ(a.program.messages.size(), b.program.messages.size());
    EXPECT_EQ(a.program.endLine, b.program.endLine);
    EXPECT_EQ(a.program.linesAfterEnd, b.program.linesAfterEnd);
    ASSERT_EQ(a.errors.size(), b.errors.size());
    for (size_t i = 0; i < a.errors.size(); ++i) {
        EXPECT_EQ(a.errors[i].line, b.errors[i].line);
        EXPECT_EQ(a.errors[i].message, b.errors[i].message);
    }
}

// A file longer than the stream's buffer, its line ends of every kind, some CRs falling on a
// buffer's edge.
std::string LongFile(const std::string& end) {
    // Begins with the UTF-8 byte order mark, which the reader must pass over to give the same
    // program as ParseGcode.
    std::string text = "\xEF\xBB\xBFG21 G90 F600" + end;
    // Lines are added until the text reaches 300,000 bytes; every 500th line also adds a MSG and
    // an M8/M9 pair. The text ends with M30 and one line after it, hence linesAfterEnd is 1.
    for (int i = 0; text.size() < 300000; ++i) {
        text += "G1 X" + std::to_string(i % 97) + " Y" + std::to_string(i % 13) + end;
        if (i % 500 == 0) text += "(MSG, at " + std::to_string(i) + ")" + end + "M8" + end + "M9" + end;
    }
    return text + "M30" + end + "G1 X1" + end;
}

TEST(GcodeStream, AFileStreamedGivesTheProgramOfTheWholeText) {
    // The line ends are LF, CRLF, CR CR LF and a lone CR, each checked in a pass of its own, with
    // the end shown in the trace.
    for (const std::string end : {"\n", "\r\n", "\r\r\n", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(end));
        const std::string text = LongFile(end);
        const TempFile file(text);
        std::string error;
        auto stream = GcodeStream::Open(file.Path(), {}, error);
        ASSERT_TRUE(stream) << error;
        const GcodeResult streamed = Gather(*stream);
        // With no O-words the file is read as it goes and is not held whole.
        EXPECT_FALSE(stream->Summary().heldWhole);
        EXPECT_GT(stream->Summary().lines, 20000);
        const GcodeResult whole = ParseGcode(text);
        EXPECT_TRUE(whole.errors.empty());
        EXPECT_EQ(whole.program.linesAfterEnd, 1);
        ExpectSame(streamed, whole);
    }
}

// With an O-word loop the stream holds the whole file (heldWhole) and runs the loop three times:
// X1, X2, X3, then Y5, four moves in all.
TEST(GcodeStream, AFileWithOWordsIsHeldAndRunsItsLoops) {
    const std::string text =
        "G21 G90 F600\n#1=0\no100 while [#1 LT 3]\nG1 X[#1+1]\n#1=[#1+1]\no100 endwhile\n"
        "G1 Y5 (MSG, done)\nM2\n";
    const TempFile file(text);
    std::string error;
    auto stream = GcodeStream::Open(file.Path(), {}, error);
    ASSERT_TRUE(stream) << error;
    const GcodeResult streamed = Gather(*stream);
    EXPECT_TRUE(stream->Summary().heldWhole);
    ASSERT_EQ(streamed.program.moves.size(), 4u);
    EXPECT_EQ(streamed.program.moves[2].end.x, 3.0);
    ExpectSame(streamed, ParseGcode(text));
}

// The G28s and the Q with no code that takes it must be refused with the same lines and messages
// as when the whole text is read.
TEST(GcodeStream, RefusalsAreGatheredAsTheWholeTextsAre) {
    const std::string text = "G21 F600\nG1 X1\nG28\nG1 X2 Q\nG28\n";
    const TempFile file(text);
    std::string error;
    auto stream = GcodeStream::Open(file.Path(), {}, error);
    ASSERT_TRUE(stream) << error;
    const GcodeResult streamed = Gather(*stream);
    ASSERT_FALSE(streamed.errors.empty());
    ExpectSame(streamed, ParseGcode(text));
}

TEST(GcodeStream, AFileThatCannotBeOpenedSaysWhy) {
    std::string error;
    // Open returns nothing and puts the reason into error.
    EXPECT_FALSE(GcodeStream::Open("/nonexistent-dir/part.nc", {}, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    // The message carries the system's own reason for the failure as well as "cannot open".
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST(GcodeStream, ALineWithoutEndBeyondAMebibyteIsRefused) {
    // 2 << 20 is 2 MiB of text after an unclosed '(' with no line end at all.
    const TempFile file("G21 F600\nG1 X1\n(" + std::string(2 << 20, 'a'));
    std::string error;
    auto stream = GcodeStream::Open(file.Path(), {}, error);
    ASSERT_TRUE(stream) << error;
    const GcodeResult streamed = Gather(*stream);
    EXPECT_EQ(streamed.program.moves.size(), 1u);
    ASSERT_EQ(streamed.errors.size(), 1u);
    EXPECT_EQ(streamed.errors[0].line, 3);
    EXPECT_NE(streamed.errors[0].message.find("1 MiB"), std::string::npos);
}

}  // namespace
