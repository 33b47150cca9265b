// The G-code stream: the file's lines cut out of a text held whole or read a buffer at a
// time, handed to the reader (gcode_reader.h) in file order, or, for a file with O-words,
// in the order its subroutines, branches and loops give (gcode_flow); and ParseGcode, the
// same reading gathered into one program.
#include "toolpath/gcode.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "toolpath/from_line.h"
#include "toolpath/gcode_flow.h"
#include "toolpath/gcode_reader.h"

namespace vexo::tool {

namespace {

// Cuts lines out of a text held whole or read from a file a buffer at a time. A line ends at
// LF, CR LF or CR CR LF; a CR followed by more text ends a line too, as in files with CR alone
// between lines. A UTF-8 byte order mark is not part of the first line.
class LineSource {
public:
    explicit LineSource(std::string text) : buf_(std::move(text)), eof_(true) { SkipMark(); }
    explicit LineSource(std::FILE* file) : file_(file) {}
    ~LineSource() {
        if (file_ && file_ != stdin) std::fclose(file_);
    }
    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;

    // The next line, without its end; valid until the next call. False at the end of the
    // text, when the file cannot be read further, or at a line longer than kMaxLineBytes.
    bool Next(std::string_view& line) {
        for (;;) {
            if (at_ >= buf_.size() && eof_) return false;
            size_t eol = LineEnd(at_);
            if (eol == std::string::npos) {
                if (!eof_) {
                    if (!Fill()) return false;
                    continue;
                }
                eol = buf_.size();
            }
            size_t next = eol;
            while (next < buf_.size() && buf_[next] == '\r') ++next;
            if (next == buf_.size() && !eof_) {
                // The CRs reach the buffer's end: what follows them decides the line's end.
                if (!Fill()) return false;
                continue;
            }
            if (next < buf_.size() && buf_[next] == '\n') ++next;
            line = std::string_view(buf_).substr(at_, eol - at_);
            at_ = next;
            return true;
        }
    }

    bool Failed() const { return failed_; }
    bool TooLong() const { return tooLong_; }
    // Back to the first line, for a source made from a text.
    void Rewind() {
        at_ = 0;
        SkipMark();
    }

private:
    static constexpr size_t kChunk = 1 << 16;
    static constexpr size_t kMaxLineBytes = 1 << 20;

    // The first CR or LF from `from` on; npos when there is none.
    size_t LineEnd(size_t from) const {
        if (from >= buf_.size()) return std::string::npos;
        const char* p = buf_.data() + from;
        const char* end = buf_.data() + buf_.size();
        // Two scans with memchr beat one loop that tests both bytes: lines are short and
        // carriage returns rare.
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* stop = lf ? lf : end;
        const auto* cr = static_cast<const char*>(std::memchr(p, '\r', size_t(stop - p)));
        const char* at = cr ? cr : lf;
        return at ? static_cast<size_t>(at - buf_.data()) : std::string::npos;
    }

    // Reads more of the file behind what is left; false when nothing more can be had.
    bool Fill() {
        const bool first = at_ == 0 && buf_.empty();
        buf_.erase(0, at_);
        at_ = 0;
        if (buf_.size() > kMaxLineBytes) {
            tooLong_ = true;
            return false;
        }
        const size_t had = buf_.size();
        buf_.resize(had + kChunk);
        const size_t got = std::fread(buf_.data() + had, 1, kChunk, file_);
        buf_.resize(had + got);
        if (got < kChunk) {
            eof_ = true;
            failed_ = std::ferror(file_) != 0;
        }
        if (first) SkipMark();
        return true;
    }

    void SkipMark() {
        if (buf_.size() >= 3 && std::memcmp(buf_.data(), "\xEF\xBB\xBF", 3) == 0) at_ = 3;
    }

    std::string buf_;
    size_t at_ = 0;
    std::FILE* file_ = nullptr;
    bool eof_ = false;
    bool failed_ = false;
    bool tooLong_ = false;
};

}  // namespace

struct GcodeStream::Impl {
    Impl(std::unique_ptr<LineSource> src, const GcodeOptions& options)
        : reader(options), source(std::move(src)), maxFlowPasses(std::max(options.maxFlowPasses, 0L)) {
        if (options.fromLine > 0) {
            startLine = options.fromLine;
            startAt = std::make_unique<StartAtLine>(startLine, options.start,
                                                    options.axesAt.value_or(options.start),
                                                    options.clearance, options.plungeFeed);
        }
    }

    // Holds the text's lines and runs them through the flow of its O-words.
    void HoldForFlow() {
        reader.Summary().heldWhole = true;
        if (startAt)
            reader.Refuse(startLine, "start line",
                          "a file with O-word loops or calls cannot start from a line (its "
                          "lines may run more than once)");
        std::string_view line;
        while (NextLine(line)) lines.push_back({line, lineNo});
        flow = std::make_unique<FlowRun>(lines, params(), reader, maxFlowPasses);
    }

    ParameterStore& params() { return reader.Params(); }

    bool NextLine(std::string_view& line) {
        if (!source->Next(line)) {
            if (source->TooLong())
                reader.Refuse(lineNo + 1, "line too long",
                              "line longer than 1 MiB: the file cannot be read further");
            readFailed = source->Failed();
            return false;
        }
        if (lineNo == INT_MAX) {
            reader.Refuse(lineNo, "too many lines", "too many lines: the file cannot be read further");
            return false;
        }
        ++lineNo;
        return true;
    }

    // Reads until there is an item to take or the program is over.
    void Advance() {
        if (flow) {
            if (flow->Resume()) return;
            if (reader.Ended())
                for (size_t i = static_cast<size_t>(reader.Summary().endLine); i < lines.size(); ++i)
                    if (!flow->InDefinition(i)) reader.ReadLine(lines[i].text, lines[i].number);
            Finish();
            return;
        }
        std::string_view line;
        if (!NextLine(line)) {
            Finish();
            return;
        }
        reader.ReadLine(line, lineNo);
    }

    void Finish() {
        done = true;
        reader.InputEnded(lineNo);
        reader.Summary().lines = lineNo;
        CheckStartReached();
    }

    // Takes an item the reader made: to the caller, or through the start at a line.
    bool Pop(ProgramItem& item) {
        if (!TakeItem(item)) return false;
        if (item.kind != ProgramItem::Kind::Move) return true;
        // The reader has just read the move's line (an approach, the line it approaches).
        item.move.frame = FrameOf(reader.Summary().coords);
        CheckTravel(item.move);
        return true;
    }

    bool TakeItem(ProgramItem& item) {
        if (!startAt) return reader.Pop(item);
        for (;;) {
            if (startAt->Pop(item)) return true;
            ProgramItem read;
            if (!reader.Pop(read)) return false;
            // The reader has just read the item's line: its work offset is the one in force.
            startAt->Take(std::move(read), reader.Summary().coords.Offset().z);
        }
    }

    // A move that runs (the approach of a start at a line too) leaving the machine's travel
    // refuses the file.
    void CheckTravel(const Move& m) {
        const auto excess = LeavesTravel(m, reader.Summary().coords);
        if (!excess) return;
        reader.Refuse(m.line,
                      std::string("travel ") + "XYZ"[excess->axis] + (excess->below ? " low" : " high"),
                      TravelMessage(*excess));
    }

    // At the end: a start line the program never reached is refused.
    void CheckStartReached() {
        if (startAt && !startAt->Reached())
            reader.Refuse(startLine, "start line",
                          "line " + std::to_string(startLine) +
                              " to start from: the program has nothing to run from there");
    }

    Reader reader;
    std::unique_ptr<StartAtLine> startAt;
    int startLine = 0;
    std::unique_ptr<LineSource> source;
    long maxFlowPasses;
    std::vector<SourceLine> lines;  // a file with O-words, held
    std::unique_ptr<FlowRun> flow;
    int lineNo = 0;
    bool done = false;
    bool readFailed = false;
};

namespace {

// True when a line of the text holds an O-word.
bool HasFlow(LineSource& source) {
    std::string_view line;
    while (source.Next(line))
        if (IsFlowLine(line)) return true;
    return false;
}

}  // namespace

GcodeStream::GcodeStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GcodeStream::~GcodeStream() = default;

GcodeStream::GcodeStream(std::string text, const GcodeOptions& options) {
    auto source = std::make_unique<LineSource>(std::move(text));
    const bool flow = HasFlow(*source);
    source->Rewind();
    impl_ = std::make_unique<Impl>(std::move(source), options);
    if (flow) impl_->HoldForFlow();
}

std::unique_ptr<GcodeStream> GcodeStream::Open(const std::string& path, const GcodeOptions& options,
                                               std::string& error) {
    auto fail = [&](const char* what) -> std::unique_ptr<GcodeStream> {
        error = std::string(what) + ": " + std::strerror(errno);
        return nullptr;
    };
    if (path == "-") {
        std::string text;
        char buf[1 << 16];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, stdin)) > 0) text.append(buf, got);
        if (std::ferror(stdin)) return fail("cannot read standard input");
        auto stream = std::make_unique<GcodeStream>(std::move(text), options);
        stream->impl_->reader.Summary().heldWhole = true;
        return stream;
    }
    std::FILE* scan = std::fopen(path.c_str(), "rb");
    if (!scan) return fail("cannot open");
    LineSource probe(scan);
    const bool flow = HasFlow(probe);
    if (probe.Failed()) return fail("cannot read");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return fail("cannot open");
    std::unique_ptr<LineSource> source;
    if (flow) {
        std::string text;
        char buf[1 << 16];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, got);
        const bool bad = std::ferror(file) != 0;
        std::fclose(file);
        if (bad) return fail("cannot read");
        source = std::make_unique<LineSource>(std::move(text));
    } else {
        source = std::make_unique<LineSource>(file);
    }
    auto stream = std::unique_ptr<GcodeStream>(
        new GcodeStream(std::make_unique<Impl>(std::move(source), options)));
    if (flow) stream->impl_->HoldForFlow();
    return stream;
}

bool GcodeStream::Next(ProgramItem& item) {
    for (;;) {
        if (impl_->Pop(item)) return true;
        if (impl_->done) return false;
        impl_->Advance();
    }
}

const ReadSummary& GcodeStream::Summary() const { return impl_->reader.Summary(); }
bool GcodeStream::ReadFailed() const { return impl_->readFailed; }

GcodeResult ParseGcode(std::string_view text, const GcodeOptions& options) {
    GcodeStream stream{std::string(text), options};
    GcodeResult r;
    r.program.start = options.start;
    ProgramItem item;
    while (stream.Next(item)) {
        switch (item.kind) {
            case ProgramItem::Kind::Move: r.program.moves.push_back(item.move); break;
            case ProgramItem::Kind::Action: r.program.actions.push_back(std::move(item.action)); break;
            case ProgramItem::Kind::Message: r.program.messages.push_back(std::move(item.message)); break;
        }
    }
    const ReadSummary& sum = stream.Summary();
    r.program.notes = sum.notes;
    r.program.endLine = sum.endLine;
    r.program.linesAfterEnd = sum.linesAfterEnd;
    r.program.coords = sum.coords;
    r.errors = sum.errors;
    if (!r.errors.empty()) r.error = r.errors.front();
    return r;
}

}  // namespace vexo::tool
