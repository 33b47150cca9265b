// The reader's lines and what it hands on: each line split into its words and carried out,
// its parameter assignments done after it; the items it makes kept until taken; causes of
// refusal and notes counted once per line and kind.
#include "toolpath/gcode_reader.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "toolpath/gcode_chars.h"

namespace vexo::tool {

namespace {

// Distinct causes of refusal and distinct notes kept; more are counted in the last entry.
constexpr size_t kMaxCauses = 100;
// (MSG, ...) and (DEBUG, ...) messages kept for the run; a loop may pass one many times.
constexpr size_t kMaxMessages = 10000;

}  // namespace

Reader::Reader(const GcodeOptions& options) {
    state_.pos = options.start;
    summary_.coords = options.coords;
    summary_.tools = options.tools;
    ioWords_ = options.ioWords;
    if (const std::string fault = CoordsFault(options.coords); !fault.empty()) {
        Refuse(0, "coordinates", "the machine's coordinates kept cannot be used: " + fault);
        // Read on for the file's own causes, with nothing of the set that could add more.
        summary_.coords.active = 0;
        summary_.coords.travel = {};
    }
    state_.feed = options.defaultFeed > 0.0 && std::isfinite(options.defaultFeed) &&
                          options.defaultFeed <= kLargestNumber
                      ? options.defaultFeed
                      : 0.0;
    maxMoves_ = options.maxMoves;
}

void Reader::ReadLine(std::string_view line, int lineNo) {
    if (ended_) {
        if (HasCode(line)) ++summary_.linesAfterEnd;
    } else {
        Line(line, lineNo);
    }
}

bool Reader::Pop(ProgramItem& item) {
    if (outHead_ == out_.size()) return false;
    ProgramItem& next = out_[outHead_++];
    item.kind = next.kind;
    switch (next.kind) {
        case ProgramItem::Kind::Move: item.move = next.move; break;
        case ProgramItem::Kind::Action: item.action = std::move(next.action); break;
        case ProgramItem::Kind::Message: item.message = std::move(next.message); break;
    }
    if (outHead_ == out_.size()) {
        out_.clear();
        outHead_ = 0;
    }
    return true;
}

// ---- Causes and notes, each counted once per line.

namespace {

// Finds or adds the entry for `key` and counts the line in it, once. The last entry the list
// has room for gathers every further kind: make(true) makes it.
template <class Entry, class Tally, class Make>
void Count(std::vector<Entry>& list, Tally& tally, int lineNo, std::string key, Make make) {
    auto it = tally.index.find(key);
    bool gathering = false;
    if (it == tally.index.end() && list.size() + 1 >= kMaxCauses) {
        key = "\x01more";
        it = tally.index.find(key);
        gathering = true;
    }
    if (it == tally.index.end()) {
        tally.index.emplace(std::move(key), list.size());
        list.push_back(make(gathering));
        tally.lastLine.push_back(lineNo);
        return;
    }
    if (tally.lastLine[it->second] == lineNo) return;
    tally.lastLine[it->second] = lineNo;
    ++list[it->second].count;
}

}  // namespace

void Reader::Refuse(int lineNo, std::string key, const std::string& message) {
    refusedLine_ = true;
    Count(summary_.errors, errorTally_, lineNo, std::move(key), [&](bool gathering) {
        return GcodeError{lineNo, gathering ? "further causes, not listed one by one" : message, 1};
    });
}

// Notes a word accepted without an effect here.
void Reader::Note(int lineNo, std::string word, const char* what) {
    Count(summary_.notes, noteTally_, lineNo, word, [&](bool gathering) {
        return gathering ? GcodeNote{"other words", "ignored", lineNo, 1}
                         : GcodeNote{word, what, lineNo, 1};
    });
}

// ---- Lines.

void Reader::Line(std::string_view line, int lineNo) {
    refusedLine_ = false;
    if (SkipLine(line, lineNo)) return;
    Refusal lexError;
    params_.machine.line = lineNo;
    UpdateMachineView();
    extras_.params = &params_;
    if (!SplitLine(line, words_, comments_, extras_, lexError)) {
        Refuse(lineNo, lexError.key, lexError.message);
        return;
    }
    for (std::string& text : extras_.messages) AddProgramMessage(lineNo, std::move(text));
    if (words_.empty()) {
        // Kept for the message of a tool change on the next line.
        previousComment_.assign(comments_);
    } else {
        Execute(lineNo);
        previousComment_.clear();
    }
    // Parameters set on the line take their values once the line is done.
    for (const auto& [ref, value] : extras_.assignments) {
        ExprError e;
        if (!params_.Write(ref, value, e)) Refuse(lineNo, e.key, e.message);
    }
    UpdateMachineView();
}

bool Reader::SkipLine(std::string_view line, int lineNo) {
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    if (first == line.size()) return false;
    // A tape mark, with or without a program name after it.
    if (line[first] == '%') return true;
    // grbl's own commands and settings.
    if (line[first] == '$') {
        Note(lineNo, "$", "grbl setting or command: not for this machine; ignored");
        return true;
    }
    // grbl's real-time commands, which senders write on lines of their own.
    if (const char* what = SenderCommand(line.substr(first))) {
        Note(lineNo, std::string(1, line[first]), what);
        return true;
    }
    if (line[first] == '/') {
        Refuse(lineNo, "block delete",
               "'/' (block delete) is not supported: remove the line or the '/'");
        return true;
    }
    return false;
}

// The machine's state as the line's parameters (#<_x>, #<_feed>...) read it.
void Reader::UpdateMachineView() {
    MachineView& m = params_.machine;
    m.position = Coords().ToWork(state_.pos);
    m.coords = &Coords();
    m.mmPerUnit = state_.mmPerUnit;
    m.absolute = state_.absolute;
    m.tool = Coords().tool;
    m.selectedTool = state_.tool;
    m.tools = summary_.tools ? &*summary_.tools : nullptr;
    m.plane = state_.plane;
    m.feed = state_.feed;
    m.rpm = state_.rpm;
    m.motion = state_.motion;
    m.spindleOn = state_.spindle != SpindleState::Off;
    m.spindleCw = state_.spindle == SpindleState::Clockwise;
    m.mist = state_.mist;
    m.flood = state_.flood;
    m.retractToR = state_.retractToR;
    m.absoluteArcCentre = state_.absoluteArcCentre;
    m.ccomp = !comp_.Active() ? 400 : comp_.Side() > 0 ? 410 : 420;
}

// ---- What the reader hands on.

void Reader::AddProgramMessage(int lineNo, std::string text) {
    if (summary_.messages >= kMaxMessages) {
        Note(lineNo, "MSG", "more messages than are kept; the rest are not shown");
        return;
    }
    ++summary_.messages;
    ProgramItem held;
    ProgramItem& item = comp_.Holding() ? held : Push(ProgramItem::Kind::Message);
    item.kind = ProgramItem::Kind::Message;
    item.message.line = lineNo;
    item.message.beforeMove = summary_.moves;
    item.message.text = std::move(text);
    if (comp_.Holding()) {
        std::vector<CutterComp::Item> none;
        comp_.Hold(std::move(held), none);
    }
}

Action Reader::NewAction(ActionType type, int lineNo) const {
    Action a;
    a.type = type;
    a.line = lineNo;
    a.beforeMove = summary_.moves;
    return a;
}

void Reader::AddAction(Action a) {
    ++summary_.actions;
    if (comp_.Holding()) {
        ProgramItem held;
        held.kind = ProgramItem::Kind::Action;
        held.action = std::move(a);
        std::vector<CutterComp::Item> none;
        comp_.Hold(std::move(held), none);
        return;
    }
    Push(ProgramItem::Kind::Action).action = std::move(a);
}

void Reader::Emit(const Move& m, int lineNo) {
    Move out = m;
    if (turnArcs_) {
        const WorkCoords& c = Coords();
        out.start = c.ToMachine(m.start);
        // The first piece starts exactly where the axes stand.
        if (Distance(out.start, state_.pos) <= kSamePoint) out.start = state_.pos;
        out.end = c.ToMachine(m.end);
        out.center = c.ToMachine(m.center);
        out.normal = WorkCoords::Turn(m.normal, c.Rotation());
    }
    if (comp_.Active() && !compFlushing_) {
        std::vector<CutterComp::Item> ready;
        std::string why;
        if (!comp_.Add(out, ready, why)) {
            Refuse(lineNo, "compensation " + why.substr(0, 24), why);
            return;
        }
        FlushComp(ready, lineNo);
        return;
    }
    EmitOut(out, lineNo);
}

// A move handed on as it is: after G40, from where the compensated path left the tool.
void Reader::EmitOut(Move m, int lineNo) {
    if (exitFrom_ && !compFlushing_) {
        if (Distance(*exitFrom_, m.start) > kSamePoint) {
            if (m.type == MoveType::Arc) {
                Refuse(lineNo, "exit arc",
                       "the move after G40 (the exit from compensation) is a straight line, "
                       "not an arc");
                exitFrom_.reset();
                return;
            }
            m.start = *exitFrom_;
        }
        exitFrom_.reset();
        if (m.type == MoveType::Line && Distance(m.start, m.end) <= kSamePoint) return;
    }
    if (maxMoves_ > 0 && summary_.moves >= maxMoves_) {
        Refuse(lineNo, "too many moves",
               "more than " + std::to_string(maxMoves_) + " moves: split the file");
        return;
    }
    ++summary_.moves;
    Push(ProgramItem::Kind::Move).move = m;
}

ProgramItem& Reader::Push(ProgramItem::Kind kind) {
    out_.emplace_back();
    out_.back().kind = kind;
    return out_.back();
}

void Reader::End(int lineNo) {
    // The program's end turns compensation off.
    if (comp_.Active()) FinishComp(lineNo);
    summary_.endLine = lineNo;
    ended_ = true;
    // The end of a program leaves the machine as controllers do: G54 in force again and the
    // G92 offset suspended (its values kept, for G92.3), so the next job starts from there.
    Coords().active = 0;
    Coords().g92Applied = false;
}

}  // namespace vexo::tool
