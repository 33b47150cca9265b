// A tool-path file taken in two passes, in bounded memory whatever its length: the first
// reads the whole file at reading speed and keeps only its facts (every refusal, the notes,
// the extent, the feeds the preparation needs), so that a bad file is refused before
// anything moves; the second reads it again and hands out the prepared path an item at a
// time, as the generator takes it. The machine, the check and the plot all walk this one
// sequence of items. A caller that moves nothing before the end may take one pass instead,
// when the preparation needs nothing of the whole file beforehand (TakeOnePass).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolpath/gcode.h"
#include "toolpath/prepare.h"

namespace vexo::tool {

// What the first pass found.
struct FileFacts {
    explicit FileFacts(const PrepareConfig& config) : survey(config) {}

    ReadSummary read;       // refusals, notes, the program's end, lines, counts
    FeedSurvey survey;      // the feeds of the whole file, for the preparation
    // The first move the preparation (or the machine's check of moves) cannot take: a move
    // without a feed, a coordinate beyond reach, an axis the machine lacks; the file is
    // refused for it.
    std::optional<GcodeError> unprepared;
    // Moves by kind (helices are arcs that climb; rapids are also lines or arcs).
    size_t lines = 0, arcs = 0, helices = 0, rapids = 0;
    double pathLength = 0.0;  // mm, programmed
    int firstMoveLine = 0, lastMoveLine = 0;
    // The extent of the programmed path, per axis (mm); valid when `moved`.
    bool moved = false;
    Point3 low, high;
    // Actions chosen (see ToolPathFile::ChooseActions), and the pauses by kind among them:
    // program stops (M0), optional stops (M1), tool changes (M6).
    size_t actions = 0;
    size_t programStops = 0, optionalStops = 0, toolChanges = 0;
    size_t dwells = 0;

    // Every refusal: the reader's, then the preparation's.
    std::vector<GcodeError> Refusals() const;
    bool Refused() const { return !read.errors.empty() || unprepared.has_value(); }
};

class ToolPathFile {
public:
    // Opens a file ("-": standard input, held for the second pass); nullptr with the reason
    // when it cannot be read. The settings are those of both passes.
    static std::unique_ptr<ToolPathFile> Open(const std::string& path, const GcodeOptions& read,
                                              const PrepareConfig& prepare, std::string& error);
    // A text held by the object (tests, the bundled part).
    static std::unique_ptr<ToolPathFile> FromText(std::string text, const GcodeOptions& read,
                                                  const PrepareConfig& prepare);
    ~ToolPathFile();
    ToolPathFile(const ToolPathFile&) = delete;
    ToolPathFile& operator=(const ToolPathFile&) = delete;

    // Which actions reach the preparation (the others are left alone): `make` gives a fresh
    // choice for each pass, called for the actions in order. Without one, all do.
    using ActionChoice = std::function<bool(const Action&)>;
    void ChooseActions(std::function<ActionChoice()> make) { chooseActions_ = std::move(make); }
    // A further check of each move on the first pass (the axes the machine has), given the
    // move and its extent; its refusal refuses the file.
    using MoveCheck = std::function<std::optional<GcodeError>(const Move& move, const Point3& low,
                                                              const Point3& high)>;
    void CheckMoves(MoveCheck check) { checkMove_ = std::move(check); }

    // The first pass, run on the first call; later calls give the same facts.
    const FileFacts& Facts();

    // Reads the file once rather than twice when the preparation needs nothing of the whole
    // file beforehand (FeedSurvey::RapidsKnown): the pass that prepares gathers the facts as
    // it reads, and stops preparing at a refusal. For a caller that moves nothing before the
    // end (a check). Call before Facts and NextPrepared; false when two passes are needed.
    // Facts then completes the pass's reading (without preparing) if it has not ended.
    bool TakeOnePass();

    // The program's items as read (second pass; starts over from the first line on the
    // first call after Facts or Rewind).
    bool NextRead(ProgramItem& item);
    // The prepared path's items (second pass, through the preparation). False at the end,
    // or at a refusal (PrepareError).
    bool NextPrepared(PreparedItem& item);
    // The preparation's refusal met on the second pass, if any.
    const std::optional<GcodeError>& PrepareError() const;
    // Largest distance of the prepared path from the programmed one so far, mm, and its line.
    double MaxDeviation() const;
    int MaxDeviationLine() const;
    // Warnings of the preparation (known from the first pass).
    std::vector<std::string> Warnings();
    // Starts the second pass over.
    void Rewind();
    // True when the file could not be read to its end (an I/O error) on the second pass.
    bool ReadFailed() const;

    const PrepareConfig& Config() const { return prepare_; }
    const GcodeOptions& ReadOptions() const { return read_; }

private:
    ToolPathFile(std::string path, std::optional<std::string> text, const GcodeOptions& read,
                 const PrepareConfig& prepare);
    std::unique_ptr<GcodeStream> OpenStream(std::string& error) const;
    bool Restart();
    // The facts of one item read, and of the reading once it has ended.
    void Gather(const ProgramItem& item, bool chosen);
    void GatherEnd(const GcodeStream& stream);
    // One pass: whether the facts so far refuse the file, and the rest of it gathered.
    bool RefusedSoFar() const;
    void GatherRest();

    std::string path_;
    std::optional<std::string> text_;  // standard input or a text, held
    GcodeOptions read_;
    PrepareConfig prepare_;
    std::optional<GcodeError> configRefusal_;  // of prepare_, for every move
    std::function<ActionChoice()> chooseActions_;
    ActionChoice choice_;  // of the second pass
    MoveCheck checkMove_;
    std::optional<FileFacts> facts_;
    // Rapids whose rate waits for the whole file's feeds: the first is checked at the end.
    std::optional<Move> firstRapid_;
    bool onePass_ = false;     // the second pass gathers the facts
    bool factsDone_ = false;   // the facts hold the whole file
    std::unique_ptr<GcodeStream> stream_;
    std::unique_ptr<PathPreparer> preparer_;
    bool readDone_ = false;
    std::optional<GcodeError> prepareError_;
    bool readFailed_ = false;
};

}  // namespace vexo::tool
