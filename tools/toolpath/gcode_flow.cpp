// O-word control flow: the blocks are matched in one pass over the file (a stack of open
// blocks, so that every jump target is known before anything runs), then a program counter
// walks the lines. Calls keep their own frames on a vector, never on the C++ stack, so that
// neither a deep nor an endless recursion in the file can overflow it.
#include "toolpath/gcode_flow.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "toolpath/gcode_chars.h"

namespace vexo::tool {

namespace {

constexpr size_t kNone = SIZE_MAX;
// Arguments of a call: #1 to #30.
constexpr size_t kMaxArguments = ParameterStore::kLocalCount;

enum class Kind { Sub, EndSub, Call, If, ElseIf, Else, EndIf, While, EndWhile, Do, DoWhile,
                  Repeat, EndRepeat, Break, Continue, Return,
                  // Numbered subprograms: a program number (O1000 alone on its line) starts
                  // one, M99 ends it, M98 P1000 [L n] runs it n times. A program number whose
                  // block no M99 ends is the main program's name, and does nothing.
                  Program, ProgramName, Call98, Return99, MainReturn99 };

struct Keyword {
    const char* name;
    Kind kind;
};

constexpr Keyword kKeywords[] = {
    {"sub", Kind::Sub},         {"endsub", Kind::EndSub},       {"call", Kind::Call},
    {"if", Kind::If},           {"elseif", Kind::ElseIf},       {"else", Kind::Else},
    {"endif", Kind::EndIf},     {"while", Kind::While},         {"endwhile", Kind::EndWhile},
    {"do", Kind::Do},           {"repeat", Kind::Repeat},       {"endrepeat", Kind::EndRepeat},
    {"break", Kind::Break},     {"continue", Kind::Continue},   {"return", Kind::Return},
};

bool IsLoop(Kind k) { return k == Kind::While || k == Kind::Do || k == Kind::Repeat; }

// An O-word line, read once.
struct FlowLine {
    Kind kind = Kind::Sub;
    std::string label;      // "100" for o100, "<name>" for o<name>; M98's program
    std::string_view rest;  // what follows the keyword; M98's P and L words
    std::string shown;      // "o100 if", for messages; the refusal of a line that is not sound
    // Links, by line index. Branches (if, elseif, else): the next branch or the endif;
    // block heads: their last line (endsub, endif, endwhile, the while of a do,
    // endrepeat); ends, break, continue, return: the head of their block.
    size_t next = kNone;
    size_t end = kNone;
    size_t head = kNone;
};

size_t SkipLineNumber(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && IsBlank(t[i])) ++i;
    if (i < t.size() && (t[i] == 'N' || t[i] == 'n')) {
        size_t j = i + 1;
        while (j < t.size() && IsBlank(t[j])) ++j;
        if (j < t.size() && IsDigit(t[j])) {
            while (j < t.size() && (IsDigit(t[j]) || IsBlank(t[j]))) ++j;
            i = j;
        }
    }
    return i;
}

// True when nothing but blanks and comments is left.
bool OnlyComments(std::string_view t) {
    size_t i = 0;
    while (i < t.size()) {
        if (IsBlank(t[i])) {
            ++i;
        } else if (t[i] == ';') {
            return true;
        } else if (t[i] == '(') {
            const size_t close = t.find(')', i + 1);
            if (close == std::string_view::npos) return false;
            i = close + 1;
        } else {
            return false;
        }
    }
    return true;
}

// The position of the M98 or M99 word of a line, or npos: an M with (after blanks and
// leading zeros) 98 or 99 and no further digit or point, outside comments.
size_t FindSubprogramM(std::string_view t) {
    for (size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == ';') return std::string_view::npos;
        if (c == '(') {
            const size_t close = t.find(')', i + 1);
            if (close == std::string_view::npos) return std::string_view::npos;
            i = close;
            continue;
        }
        if (c != 'M' && c != 'm') continue;
        size_t j = i + 1;
        while (j < t.size() && (IsBlank(t[j]) || t[j] == '0')) ++j;
        if (j + 1 < t.size() && t[j] == '9' && (t[j + 1] == '8' || t[j + 1] == '9') &&
            (j + 2 >= t.size() || (!IsDigit(t[j + 2]) && t[j + 2] != '.')))
            return i;
    }
    return std::string_view::npos;
}

// Reads an M98 or M99 line: nothing on it but a line number, M98 with P (the program) and L
// (the passes, 1 when not given), or M99, and comments.
bool ParseSubprogramLine(std::string_view t, FlowLine& fl, std::string& message) {
    size_t i = SkipLineNumber(t);
    const size_t m = FindSubprogramM(t);
    size_t j = m + 1;
    while (j < t.size() && (IsBlank(t[j]) || t[j] == '0')) ++j;
    const bool call = t[j + 1] == '8';
    fl.kind = call ? Kind::Call98 : Kind::Return99;
    fl.shown = call ? "M98" : "M99";
    const std::string_view before = t.substr(i, m - i);
    if (!OnlyComments(before)) {
        message = fl.shown + (call ? " stands on a line of its own, with P and L"
                                   : " stands on a line of its own");
        return false;
    }
    fl.rest = t.substr(j + 2);
    fl.label = "M";
    if (!call && !OnlyComments(fl.rest)) {
        message = "M99 stands on a line of its own";
        return false;
    }
    return true;
}

// Reads an O-word line; false with a message when it is not a sound one.
bool ParseFlowLine(std::string_view t, FlowLine& fl, std::string& message) {
    size_t i = SkipLineNumber(t);
    if (i >= t.size() || (t[i] != 'o' && t[i] != 'O')) return ParseSubprogramLine(t, fl, message);
    const char o = t[i++];
    while (i < t.size() && IsBlank(t[i])) ++i;
    std::string label;
    if (i < t.size() && t[i] == '<') {
        label = "<";
        for (++i; i < t.size() && t[i] != '>'; ++i)
            if (!IsBlank(t[i]) && label.size() < 256) label += Lower(t[i]);
        if (i >= t.size() || label.size() == 1) {
            message = "an O-word needs a number or a <name>";
            return false;
        }
        label += '>';
        ++i;
    } else {
        while (i < t.size() && t[i] == '0' && i + 1 < t.size() && IsDigit(t[i + 1])) ++i;
        while (i < t.size() && IsDigit(t[i]) && label.size() < 16) label += t[i++];
        if (label.empty()) {
            message = "an O-word needs a number or a <name>";
            return false;
        }
    }
    while (i < t.size() && IsBlank(t[i])) ++i;
    std::string word;
    while (i < t.size() && IsLetter(t[i]) && word.size() < 12) word += Lower(t[i++]);
    fl.label = std::move(label);
    fl.shown = o + fl.label;
    for (const Keyword& k : kKeywords) {
        if (word == k.name) {
            fl.kind = k.kind;
            fl.rest = t.substr(i);
            fl.shown += " " + word;
            return true;
        }
    }
    if (word.empty() && fl.label[0] != '<' && OnlyComments(t.substr(i))) {
        // A program number: a subprogram of M98 when an M99 ends its block.
        fl.kind = Kind::Program;
        fl.rest = t.substr(i);
        return true;
    }
    message = fl.shown + ": subroutines and program flow need a keyword after the O-word (sub, "
                         "endsub, call, if, elseif, else, endif, while, endwhile, do, repeat, "
                         "endrepeat, break, continue, return), or a program number alone on "
                         "its line";
    return false;
}


}  // namespace

// Runs the blocks of one file (declared in the header for FlowRun).
class Flow {
public:
    Flow(std::span<const SourceLine> lines, ParameterStore& params, FlowHooks& hooks, long maxPasses)
        : lines_(lines), params_(params), hooks_(hooks), at_(lines.size(), -1), maxPasses_(maxPasses) {}

    // Runs lines until the hooks are full or the flow ends; false once it has ended.
    bool Resume() {
        if (!started_) {
            started_ = true;
            if (!Match()) return Finish();
            frames_.push_back({kNone, kNone, {}});
        }
        while (pc_ < lines_.size() && !hooks_.Stopped()) {
            if (hooks_.Full()) return true;
            if (at_[pc_] < 0) {
                bytes_ += static_cast<long long>(lines_[pc_].text.size()) + 1;
                if (bytes_ > kMaxFlowBytes) {
                    Fault(pc_, "bytes", "more than 1 GiB of lines read through loops and calls: a loop "
                                        "that does not end?");
                    return Finish();
                }
                hooks_.RunLine(lines_[pc_]);
                ++pc_;
                continue;
            }
            if (!Step(pc_)) return Finish();
        }
        return Finish();
    }

private:
    struct Frame {
        size_t returnTo;
        size_t sub;
        std::unordered_map<size_t, double> repeatsLeft;  // by the repeat line
        long callsLeft = 0;     // M98 L: passes still to run after this one
        bool numbered = false;  // a subprogram of M98, which shares the caller's parameters
    };

    FlowLine& At(size_t i) { return flows_[static_cast<size_t>(at_[i])]; }
    int Number(size_t i) const { return lines_[i].number; }

    bool Fault(size_t i, std::string key, const std::string& message) {
        hooks_.Refuse(Number(i), std::move(key), message);
        return false;
    }

    // ---- Matching the blocks.

    bool Match() {
        std::vector<size_t> open;  // heads of the open blocks
        bool sound = true;
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (!IsFlowLine(lines_[i].text)) {
                const std::string_view t = lines_[i].text;
                size_t k = 0;
                while (k < t.size() && IsBlank(t[k])) ++k;
                if (k < t.size() && t[k] != '%' && !OnlyComments(t)) codeSeen_ = true;
                continue;
            }
            FlowLine fl;
            std::string message;
            if (!ParseFlowLine(lines_[i].text, fl, message)) {
                // Not a block: refused when the run reaches it, and it does nothing.
                at_[i] = static_cast<int32_t>(flows_.size());
                fl.label.clear();
                fl.shown = std::move(message);
                flows_.push_back(std::move(fl));
                continue;
            }
            at_[i] = static_cast<int32_t>(flows_.size());
            flows_.push_back(std::move(fl));
            if (!Link(i, open)) sound = false;
        }
        for (size_t head : open) {
            Fault(head, "block not closed", At(head).shown + " without its end");
            sound = false;
        }
        if (openProgram_ != kNone) At(openProgram_).kind = Kind::ProgramName;
        // The lines of definitions, which do not run where they stand.
        defined_.assign(lines_.size(), false);
        for (size_t i = 0; i < lines_.size(); ++i)
            if (at_[i] >= 0 && (At(i).kind == Kind::Sub || At(i).kind == Kind::Program) &&
                At(i).end != kNone)
                for (size_t k = i; k <= At(i).end; ++k) defined_[k] = true;
        return sound;
    }

public:
    bool InDefinition(size_t i) const { return i < defined_.size() && defined_[i]; }

private:

    // The open block of this label on top of the stack, of one of the kinds.
    bool Top(const std::vector<size_t>& open, const FlowLine& fl, std::initializer_list<Kind> kinds) {
        if (open.empty()) return false;
        const FlowLine& head = At(open.back());
        if (head.label != fl.label) return false;
        for (Kind k : kinds)
            if (head.kind == k) return true;
        return false;
    }

    bool Link(size_t i, std::vector<size_t>& open) {
        FlowLine& fl = At(i);
        auto unmatched = [&](const char* what) {
            return Fault(i, "block", fl.shown + ": " + what);
        };
        switch (fl.kind) {
            case Kind::Sub: case Kind::Else: case Kind::EndIf: case Kind::Do:
            case Kind::EndWhile: case Kind::EndRepeat: case Kind::Break: case Kind::Continue:
                if (!OnlyComments(fl.rest)) return unmatched("unexpected text after the keyword");
                break;
            default:
                break;
        }
        switch (fl.kind) {
            case Kind::Sub:
                if (!open.empty()) return unmatched("a sub is defined inside another block");
                if (subs_.count(fl.label)) return unmatched("this sub is defined twice");
                subs_[fl.label] = i;
                open.push_back(i);
                return true;
            case Kind::If: case Kind::Do: case Kind::Repeat:
                open.push_back(i);
                return true;
            case Kind::While:
                if (Top(open, fl, {Kind::Do})) {
                    fl.kind = Kind::DoWhile;
                    fl.head = open.back();
                    At(open.back()).end = i;
                    open.pop_back();
                } else {
                    open.push_back(i);
                }
                return true;
            case Kind::ElseIf: case Kind::Else: {
                if (!Top(open, fl, {Kind::If})) return unmatched("without its if");
                // Find the last branch so far and link it here.
                size_t branch = open.back();
                while (At(branch).next != kNone) branch = At(branch).next;
                if (At(branch).kind == Kind::Else) return unmatched("after the else of its if");
                At(branch).next = i;
                fl.head = open.back();
                return true;
            }
            case Kind::EndIf: {
                if (!Top(open, fl, {Kind::If})) return unmatched("without its if");
                size_t branch = open.back();
                while (At(branch).next != kNone) {
                    At(branch).end = i;
                    branch = At(branch).next;
                }
                At(branch).next = i;
                At(branch).end = i;
                fl.head = open.back();
                open.pop_back();
                return true;
            }
            case Kind::EndSub: case Kind::EndWhile: case Kind::EndRepeat: {
                const Kind headKind = fl.kind == Kind::EndSub     ? Kind::Sub
                                      : fl.kind == Kind::EndWhile ? Kind::While
                                                                  : Kind::Repeat;
                if (!Top(open, fl, {headKind})) return unmatched("without its start");
                fl.head = open.back();
                At(open.back()).end = i;
                open.pop_back();
                return true;
            }
            case Kind::Break: case Kind::Continue: case Kind::Return:
                for (size_t k = open.size(); k-- > 0;) {
                    const FlowLine& h = At(open[k]);
                    if (h.label != fl.label) continue;
                    if (fl.kind == Kind::Return ? h.kind == Kind::Sub : IsLoop(h.kind)) {
                        fl.head = open[k];
                        return true;
                    }
                }
                return unmatched(fl.kind == Kind::Return ? "outside its sub" : "outside its loop");
            case Kind::Call: case Kind::DoWhile: case Kind::Call98:
                return true;
            case Kind::Program:
                if (!open.empty()) return unmatched("a program number inside another block");
                if (openProgram_ != kNone) At(openProgram_).kind = Kind::ProgramName;
                openProgram_ = i;
                // The first program number, before any code: the main program's name.
                if (!codeSeen_ && !programSeen_) {
                    fl.kind = Kind::ProgramName;
                    openProgram_ = kNone;
                }
                programSeen_ = true;
                return true;
            case Kind::Return99: {
                if (openProgram_ == kNone) {
                    fl.kind = Kind::MainReturn99;
                    return true;
                }
                if (!open.empty()) return unmatched("inside another block of its program");
                FlowLine& head = At(openProgram_);
                if (programs_.count(head.label))
                    return Fault(openProgram_, "block", "O" + head.label + ": this program is defined twice");
                programs_[head.label] = openProgram_;
                head.end = i;
                fl.head = openProgram_;
                openProgram_ = kNone;
                return true;
            }
            case Kind::ProgramName: case Kind::MainReturn99:
                return true;
        }
        return true;
    }

    // ---- Running.

    // Reads the bracketed expression that follows the keyword; nothing else may follow it.
    std::optional<double> Condition(size_t i, std::string_view rest, bool optional) {
        size_t pos = 0;
        while (pos < rest.size() && IsBlank(rest[pos])) ++pos;
        if (optional && OnlyComments(rest)) return 0.0;
        const FlowLine& fl = At(i);
        if (pos >= rest.size() || rest[pos] != '[') {
            Fault(i, "condition", fl.shown + ": needs a value in brackets, e.g. [#1 LT 10]");
            return std::nullopt;
        }
        double v = 0.0;
        ExprError error;
        if (!ReadRealValue(rest, pos, params_, v, error)) {
            Fault(i, error.key, fl.shown + ": " + error.message);
            return std::nullopt;
        }
        if (!OnlyComments(rest.substr(pos))) {
            Fault(i, "after condition", fl.shown + ": unexpected text after the value");
            return std::nullopt;
        }
        return v;
    }

    bool Pass(size_t i) {
        if (++passes_ <= maxPasses_) return true;
        return Fault(i, "passes", At(i).shown + ": more than " + std::to_string(maxPasses_) +
                                      " passes through loops and calls: a loop or a recursion "
                                      "that does not end?");
    }

    bool Step(size_t& pc) {
        FlowLine& fl = At(pc);
        if (fl.label.empty()) {  // not a sound O-word line: refused, and passed
            hooks_.Refuse(Number(pc), "O", fl.shown);
            ++pc;
            return true;
        }
        switch (fl.kind) {
            case Kind::Sub: case Kind::Program:
                pc = fl.end + 1;  // a definition: run only when called
                return true;
            case Kind::ProgramName:
                ++pc;
                return true;
            case Kind::Call98:
                return Call98(pc);
            case Kind::Return99:
                return Return99(pc);
            case Kind::MainReturn99:
                return Fault(pc, "M99 main", "M99 in the main program: it would run the program "
                                             "again without end; end it with M2 or M30");
            case Kind::Call:
                return Call(pc);
            case Kind::EndSub: case Kind::Return:
                return Return(pc, fl.kind == Kind::Return ? pc : fl.head);
            case Kind::If:
                return Branch(pc, pc);
            case Kind::ElseIf: case Kind::Else:
                pc = fl.end + 1;  // the branch before was taken
                return true;
            case Kind::EndIf: case Kind::Do:
                ++pc;
                return true;
            case Kind::While: {
                const auto v = Condition(pc, fl.rest, false);
                if (!v) return false;
                pc = *v != 0.0 ? pc + 1 : fl.end + 1;
                return true;
            }
            case Kind::EndWhile:
                if (!Pass(pc)) return false;
                pc = fl.head;
                return true;
            case Kind::DoWhile: {
                const auto v = Condition(pc, fl.rest, false);
                if (!v) return false;
                if (*v == 0.0) {
                    ++pc;
                    return true;
                }
                if (!Pass(pc)) return false;
                pc = fl.head + 1;
                return true;
            }
            case Kind::Repeat: {
                const auto v = Condition(pc, fl.rest, false);
                if (!v) return false;
                const double times = std::floor(*v);
                if (times < 1.0) {
                    pc = fl.end + 1;
                    return true;
                }
                frames_.back().repeatsLeft[pc] = times;
                ++pc;
                return true;
            }
            case Kind::EndRepeat: {
                auto& left = frames_.back().repeatsLeft;
                const auto it = left.find(fl.head);
                if (it == left.end() || --it->second < 1.0) {
                    if (it != left.end()) left.erase(it);
                    ++pc;
                    return true;
                }
                if (!Pass(pc)) return false;
                pc = fl.head + 1;
                return true;
            }
            case Kind::Break: {
                const FlowLine& loop = At(fl.head);
                frames_.back().repeatsLeft.erase(fl.head);
                pc = loop.end + 1;
                return true;
            }
            case Kind::Continue: {
                const FlowLine& loop = At(fl.head);
                // A while tests again at its head; a do at its while; a repeat counts down.
                if (loop.kind == Kind::While && !Pass(pc)) return false;
                pc = loop.kind == Kind::While ? fl.head : loop.end;
                return true;
            }
        }
        return true;
    }

    // An if at `pc`: the first branch whose condition holds runs; the others are skipped.
    bool Branch(size_t& pc, size_t branch) {
        for (;;) {
            const FlowLine& b = At(branch);
            if (b.kind == Kind::Else) {
                pc = branch + 1;
                return true;
            }
            if (b.kind == Kind::EndIf) {
                pc = branch + 1;
                return true;
            }
            const auto v = Condition(branch, b.rest, false);
            if (!v) return false;
            if (*v != 0.0) {
                pc = branch + 1;
                return true;
            }
            branch = b.next;
        }
    }

    bool Call(size_t& pc) {
        const FlowLine& fl = At(pc);
        const auto sub = subs_.find(fl.label);
        if (sub == subs_.end()) return Fault(pc, "no sub", fl.shown + ": the file defines no sub o" + fl.label);
        if (frames_.size() > kMaxCallDepth)
            return Fault(pc, "call depth", fl.shown + ": calls nested deeper than " +
                                               std::to_string(kMaxCallDepth) + ": a recursion that does not end?");
        if (!Pass(pc)) return false;
        std::vector<double> arguments;
        std::string_view rest = fl.rest;
        size_t pos = 0;
        for (;;) {
            while (pos < rest.size() && IsBlank(rest[pos])) ++pos;
            if (OnlyComments(rest.substr(pos))) break;
            if (rest[pos] == '(') {  // a comment between the arguments
                const size_t close = rest.find(')', pos + 1);
                if (close == std::string_view::npos)
                    return Fault(pc, "call argument", fl.shown + ": a comment without its ')'");
                pos = close + 1;
                continue;
            }
            if (rest[pos] != '[')
                return Fault(pc, "call argument", fl.shown + ": arguments are values in brackets, e.g. [2] [#1]");
            if (arguments.size() >= kMaxArguments)
                return Fault(pc, "call argument", fl.shown + ": more than 30 arguments");
            double v = 0.0;
            ExprError error;
            if (!ReadRealValue(rest, pos, params_, v, error)) return Fault(pc, error.key, fl.shown + ": " + error.message);
            arguments.push_back(v);
        }
        params_.EnterCall(arguments);
        frames_.push_back({pc + 1, sub->second, {}});
        pc = sub->second + 1;
        return true;
    }

    // M98 P L: the program's number and passes.
    bool Call98(size_t& pc) {
        const FlowLine& fl = At(pc);
        std::optional<double> program, passes;
        std::string_view rest = fl.rest;
        size_t pos = 0;
        for (;;) {
            while (pos < rest.size() && IsBlank(rest[pos])) ++pos;
            if (OnlyComments(rest.substr(pos))) break;
            const char letter = Upper(rest[pos]);
            std::optional<double>& slot = letter == 'P' ? program : passes;
            if ((letter != 'P' && letter != 'L') || slot)
                return Fault(pc, "M98 words", "M98 takes P (the program) and L (the passes), once each");
            ++pos;
            double v = 0.0;
            ExprError error;
            if (!ReadRealValue(rest, pos, params_, v, error)) return Fault(pc, error.key, "M98: " + error.message);
            slot = v;
        }
        if (!program || *program < 0.0 || *program != std::floor(*program) || *program > 1e15)
            return Fault(pc, "M98 P", "M98 needs P, the number of a program in the file (O1000 ... M99)");
        const std::string label = std::to_string(static_cast<long long>(*program));
        const auto found = programs_.find(label);
        if (found == programs_.end())
            return Fault(pc, "no program", "M98 P" + label + ": the file has no program O" + label +
                                               " ending in M99");
        const double times = passes.value_or(1.0);
        if (times < 1.0 || times != std::floor(times) || times > static_cast<double>(maxPasses_))
            return Fault(pc, "M98 L", "M98 L: the passes are a whole number from 1 to " +
                                          std::to_string(maxPasses_));
        if (frames_.size() > kMaxCallDepth)
            return Fault(pc, "call depth", "M98 P" + label + ": calls nested deeper than " +
                                               std::to_string(kMaxCallDepth) + ": a recursion that does not end?");
        if (!Pass(pc)) return false;
        Frame f{pc + 1, found->second, {}};
        f.callsLeft = static_cast<long>(times) - 1;
        f.numbered = true;
        frames_.push_back(std::move(f));
        pc = found->second + 1;
        return true;
    }

    // M99 at the end of a program of M98: its next pass, or back to the caller.
    bool Return99(size_t& pc) {
        if (frames_.size() < 2 || !frames_.back().numbered)
            return Fault(pc, "block", "M99 outside a call of its program (M98)");
        Frame& f = frames_.back();
        if (f.callsLeft > 0) {
            if (!Pass(pc)) return false;
            --f.callsLeft;
            f.repeatsLeft.clear();
            pc = f.sub + 1;
            return true;
        }
        pc = f.returnTo;
        frames_.pop_back();
        return true;
    }

    // endsub or return at `pc`, of the sub whose head is `head`.
    bool Return(size_t& pc, size_t /*head*/) {
        const auto v = Condition(pc, At(pc).rest, true);
        if (!v) return false;
        const bool given = !OnlyComments(At(pc).rest);
        ExprError ignored;
        params_.Write(ParamRef{0, "_value"}, given ? *v : 0.0, ignored);
        params_.Write(ParamRef{0, "_value_returned"}, given ? 1.0 : 0.0, ignored);
        if (frames_.size() < 2 || frames_.back().numbered)
            return Fault(pc, "block", At(pc).shown + ": outside a call");
        pc = frames_.back().returnTo;
        frames_.pop_back();
        params_.ReturnFromCall();
        return true;
    }

    std::span<const SourceLine> lines_;
    ParameterStore& params_;
    FlowHooks& hooks_;
    std::vector<int32_t> at_;  // index into flows_ per line; -1 for lines without an O-word
    std::vector<FlowLine> flows_;
    std::unordered_map<std::string, size_t> subs_;
    std::unordered_map<std::string, size_t> programs_;  // O numbers ended by M99
    std::vector<bool> defined_;  // lines of a sub's or a program's definition
    size_t openProgram_ = kNone;
    bool codeSeen_ = false, programSeen_ = false;
    std::vector<Frame> frames_;
    long maxPasses_;
    long passes_ = 0;
    long long bytes_ = 0;
    size_t pc_ = 0;
    bool started_ = false;

    bool Finish() {
        pc_ = lines_.size();
        return false;
    }
};


bool IsFlowLine(std::string_view text) {
    const size_t i = SkipLineNumber(text);
    if (i < text.size() && (text[i] == 'o' || text[i] == 'O')) return true;
    if (text.find_first_of("Mm", i) == std::string_view::npos) return false;
    return FindSubprogramM(text) != std::string_view::npos;
}

void RunFlow(std::span<const SourceLine> lines, ParameterStore& params, FlowHooks& hooks,
             long maxPasses) {
    Flow(lines, params, hooks, maxPasses).Resume();
}

FlowRun::FlowRun(std::span<const SourceLine> lines, ParameterStore& params, FlowHooks& hooks,
                 long maxPasses)
    : flow_(std::make_unique<Flow>(lines, params, hooks, maxPasses)) {}
FlowRun::~FlowRun() = default;
bool FlowRun::Resume() { return flow_->Resume(); }
bool FlowRun::InDefinition(size_t index) const { return flow_->InDefinition(index); }

}  // namespace vexo::tool
