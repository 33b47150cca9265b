/*
 * Wraps one G-code source (a path, standard input read once, or text in memory) and offers two
 * things from it: the file's facts and the prepared path. Facts reads the whole file once to
 * gather counts, extent, the feed survey and the earliest refusal. NextPrepared reads the file
 * again on its own stream and feeds a PathPreparer item by item, using that survey. After
 * TakeOnePass, a single read does both: each item is gathered and then prepared, and a refusal
 * stops the output while the rest is still read for the facts. Rewind and Restart start a new read
 * of the file.
 */
#include "toolpath/toolpath_file.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace vexo::tool {

namespace {

// Climbs below this (mm) leave an arc flat.
constexpr double kHelixClimb = 1e-9;

// Counts a move into the facts, with its extent [low, high].
void AddMove(FileFacts& f, const Move& m, const Point3& low, const Point3& high) {
    // The first move seen sets firstMoveLine, while lastMoveLine follows every move.
    if (f.lines + f.arcs == 0) f.firstMoveLine = m.line;
    f.lastMoveLine = m.line;
    f.rapids += m.rapid ? 1 : 0;
    f.pathLength += MoveLength(m);
    if (m.type == MoveType::Arc) {
        ++f.arcs;
        // An arc counts as a helix as well when it climbs more than kHelixClimb, 1e-9 mm.
        if (std::fabs(MakeArcShape(m.start, m.end, m.center, m.normal).climb) > kHelixClimb)
            ++f.helices;
    } else {
        ++f.lines;
    }
    // The first move seeds the extent, so the minimum and maximum cover only points that moves
    // reach.
    if (!f.moved) {
        f.low = low;
        f.high = high;
        f.moved = true;
    }
    f.low = {std::min(f.low.x, low.x), std::min(f.low.y, low.y), std::min(f.low.z, low.z)};
    f.high = {std::max(f.high.x, high.x), std::max(f.high.y, high.y), std::max(f.high.z, high.z)};
}

// Whether an item read reaches the preparation: every one but the actions left alone.
bool Chosen(const ProgramItem& item, const ToolPathFile::ActionChoice& choose) {
    // With no choice set, every action is chosen. Moves and messages are always chosen.
    return item.kind != ProgramItem::Kind::Action || !choose || choose(item.action);
}

void AddAction(FileFacts& f, const Action& a) {
    ++f.actions;
    if (a.type == ActionType::Dwell) ++f.dwells;
    // Only pauses are counted by kind. Dwells and other actions count just in the totals above.
    if (a.type != ActionType::Pause) return;
    switch (a.pause) {
        case PauseKind::ProgramStop: ++f.programStops; break;
        case PauseKind::OptionalStop: ++f.optionalStops; break;
        case PauseKind::ToolChange: ++f.toolChanges; break;
    }
}

}  // namespace

std::vector<GcodeError> FileFacts::Refusals() const {
    // The reader's errors come first and the preparation refusal last, so at most one is added.
    std::vector<GcodeError> all = read.errors;
    if (unprepared) all.push_back(*unprepared);
    return all;
}

ToolPathFile::ToolPathFile(std::string path, std::optional<std::string> text,
                           const GcodeOptions& read, const PrepareConfig& prepare)
    : path_(std::move(path)),
      text_(std::move(text)),
      read_(read),
      prepare_(prepare),
      configRefusal_(CheckPrepareConfig(prepare)) {
    // Neither pass holds the program: no limit on its moves.
    read_.maxMoves = 0;
}

ToolPathFile::~ToolPathFile() = default;

std::unique_ptr<ToolPathFile> ToolPathFile::Open(const std::string& path, const GcodeOptions& read,
                                                 const PrepareConfig& prepare, std::string& error) {
    std::unique_ptr<ToolPathFile> file(new ToolPathFile(path, std::nullopt, read, prepare));
    if (path == "-") {
        // Standard input can be read once: held for both passes.
        std::string text;
        char buf[1 << 16];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, stdin)) > 0) text.append(buf, got);
        if (std::ferror(stdin)) {
            error = std::string("cannot read -: ") + std::strerror(errno);
            return nullptr;
        }
        file->text_ = std::move(text);
        return file;
    }
    // The probe only reports a missing or unreadable file at once. Each pass opens the path again
    // through OpenStream.
    std::FILE* probe = std::fopen(path.c_str(), "rb");
    if (!probe) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::fclose(probe);
    return file;
}

std::unique_ptr<ToolPathFile> ToolPathFile::FromText(std::string text, const GcodeOptions& read,
                                                     const PrepareConfig& prepare) {
    return std::unique_ptr<ToolPathFile>(new ToolPathFile("", std::move(text), read, prepare));
}

std::unique_ptr<GcodeStream> ToolPathFile::OpenStream(std::string& error) const {
    // Held text, whether from standard input or FromText, gives a fresh stream for each pass.
    if (text_) return std::make_unique<GcodeStream>(*text_, read_);
    return GcodeStream::Open(path_, read_, error);
}

// The move's extent is widened from its start by WidenExtent. The survey takes the move before the
// check, so CheckMoveAlone sees the feeds gathered so far. Only the first refusal is kept.
void ToolPathFile::Gather(const ProgramItem& item, bool chosen) {
    FileFacts& f = *facts_;
    if (item.kind == ProgramItem::Kind::Move) {
        const Move& m = item.move;
        Point3 low = m.start, high = m.start;
        WidenExtent(m, low, high);
        AddMove(f, m, low, high);
        f.survey.Add(m);
        // A rapid whose rate may be the fastest F of the file is checked once the whole
        // file's feeds are known.
        if (m.rapid && !f.survey.RapidsKnown()) {
            // When rapid rates depend on the whole file's feeds, only the first such rapid is
            // kept; GatherEnd checks it.
            if (!firstRapid_) firstRapid_ = m;
        } else if (!f.unprepared) {
            f.unprepared = configRefusal_ ? configRefusal_ : CheckMoveAlone(m, prepare_, f.survey);
        }
        if (!f.unprepared && checkMove_) f.unprepared = checkMove_(m, low, high);
    } else if (item.kind == ProgramItem::Kind::Action && chosen) {
        AddAction(f, item.action);
    }
}

void ToolPathFile::GatherEnd(const GcodeStream& stream) {
    FileFacts& f = *facts_;
    f.read = stream.Summary();
    if (stream.ReadFailed())
        f.read.errors.push_back({f.read.lines, "the file could not be read to its end", 1});
    if (firstRapid_) {
        auto bad = configRefusal_ ? configRefusal_ : CheckMoveAlone(*firstRapid_, prepare_, f.survey);
        if (bad && (!f.unprepared || bad->line < f.unprepared->line)) f.unprepared = bad;
    }
    factsDone_ = true;
}

// In one-pass mode with preparation under way, it finishes reading on the shared stream. If
// preparation has not begun, it drops to two passes and discards the seeded facts. Otherwise the
// facts, once made, are returned as they are.
const FileFacts& ToolPathFile::Facts() {
    if (onePass_ && !factsDone_) {
        if (preparer_) {
            GatherRest();
        } else {
            // Asked before the pass began: two passes after all.
            onePass_ = false;
            facts_.reset();
            firstRapid_.reset();
        }
    }
    if (facts_) return *facts_;
    facts_.emplace(prepare_);
    std::string error;
    auto stream = OpenStream(error);
    if (!stream) {
        facts_->read.errors.push_back({0, error, 1});
        factsDone_ = true;
        return *facts_;
    }
    ProgramItem item;
    ActionChoice choose = chooseActions_ ? chooseActions_() : ActionChoice{};
    while (stream->Next(item)) Gather(item, Chosen(item, choose));
    GatherEnd(*stream);
    return *facts_;
}

bool ToolPathFile::TakeOnePass() {
    // One pass is allowed only before any facts or stream exist, and only when the configuration
    // alone fixes every rapid's rate. The preparer then needs no survey of the file.
    if (facts_ || stream_ || !FeedSurvey(prepare_).RapidsKnown()) return false;
    facts_.emplace(prepare_);
    onePass_ = true;
    return true;
}

bool ToolPathFile::RefusedSoFar() const {
    // Meant for one-pass mode after Gather, where both facts_ and stream_ are set.
    return facts_->unprepared.has_value() || !stream_->Summary().errors.empty();
}

void ToolPathFile::GatherRest() {
    if (!stream_) {
        std::string error;
        stream_ = OpenStream(error);
        if (!stream_) {
            readDone_ = readFailed_ = true;
            facts_->read.errors.push_back({0, error, 1});
            factsDone_ = true;
            return;
        }
    }
    ProgramItem item;
    while (!readDone_ && stream_->Next(item)) Gather(item, Chosen(item, choice_));
    readDone_ = true;
    readFailed_ = stream_->ReadFailed();
    GatherEnd(*stream_);
}

bool ToolPathFile::Restart() {
    std::string error;
    stream_ = OpenStream(error);
    // When the stream cannot open, readDone_ makes NextRead report the end at once.
    readDone_ = !stream_;
    readFailed_ = !stream_;
    prepareError_.reset();
    preparer_.reset();
    return stream_ != nullptr;
}

void ToolPathFile::Rewind() {
    // One pass left midway gathers the rest of the facts first: later passes prepare from them.
    if (onePass_) Facts();
    onePass_ = false;
    stream_.reset();
    preparer_.reset();
    readDone_ = false;
    prepareError_.reset();
}

bool ToolPathFile::NextRead(ProgramItem& item) {
    if (!stream_ && !readDone_ && !Restart()) return false;
    if (readDone_ || !stream_->Next(item)) {
        readDone_ = true;
        if (stream_) readFailed_ = stream_->ReadFailed();
        return false;
    }
    return true;
}

bool ToolPathFile::NextPrepared(PreparedItem& item) {
    // One pass over a refused file hands out nothing more.
    if (onePass_ && factsDone_ && facts_->Refused()) return false;
    if (!preparer_) {
        // Two passes gather the facts on their own stream before preparation starts.
        if (!onePass_) Facts();
        if (!stream_ && !Restart()) {
            // In one pass GatherRest records the failed open among the facts.
            if (onePass_) GatherRest();
            return false;
        }
        // One pass prepares with the configuration's rates: the feeds it needs are known
        // without the file's.
        preparer_ = std::make_unique<PathPreparer>(
            prepare_, onePass_ ? FeedSurvey(prepare_) : facts_->survey);
        choice_ = chooseActions_ ? chooseActions_() : ActionChoice{};
    }
    ProgramItem read;
    for (;;) {
        if (preparer_->Error()) {
            prepareError_ = preparer_->Error();
            // After a preparation error, one pass still reads the rest of the file so the facts
            // are complete.
            if (onePass_ && !factsDone_) GatherRest();
            return false;
        }
        if (preparer_->Next(item)) return true;
        // Once the read has ended and Finish has flushed everything, nothing more will come.
        if (readDone_) return false;
        if (!NextRead(read)) {
            if (onePass_ && !factsDone_) {
                // At the end of one pass the deferred rapid is checked. A refusal here stops
                // before Finish flushes the elements still held.
                GatherEnd(*stream_);
                if (facts_->Refused()) return false;
            }
            preparer_->Finish();
            continue;
        }
        // The choice is asked once per action: it may follow the actions it has seen.
        const bool chosen = Chosen(read, choice_);
        if (onePass_) {
            Gather(read, chosen);
            // A file refused is read to its end for its facts; nothing more is prepared.
            if (RefusedSoFar()) {
                GatherRest();
                return false;
            }
        }
        switch (read.kind) {
            case ProgramItem::Kind::Move: preparer_->Add(read.move); break;
            case ProgramItem::Kind::Action:
                if (chosen) preparer_->Add(read.action);
                break;
            case ProgramItem::Kind::Message: preparer_->Add(read.message); break;
        }
    }
}

const std::optional<GcodeError>& ToolPathFile::PrepareError() const { return prepareError_; }
// Before preparation starts, and after Rewind, these return 0.
double ToolPathFile::MaxDeviation() const { return preparer_ ? preparer_->MaxDeviation() : 0.0; }
int ToolPathFile::MaxDeviationLine() const { return preparer_ ? preparer_->MaxDeviationLine() : 0; }
bool ToolPathFile::ReadFailed() const { return readFailed_; }

std::vector<std::string> ToolPathFile::Warnings() {
    // Asking for warnings forces the facts, which may read the whole file or finish a one-pass
    // read.
    std::string w = Facts().survey.Warning();
    if (w.empty()) return {};
    return {w};
}

}  // namespace vexo::tool
