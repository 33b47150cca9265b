// O-word control flow in a G-code file: subroutines defined and called in the file itself
// (sub, endsub, call, return), branches (if, elseif, else, endif) and loops (while,
// endwhile, do ... while, repeat, endrepeat, break, continue). The file's blocks are
// matched once before anything runs; then the lines are handed to the reader in the order
// the flow takes them, each as often as it is passed.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "toolpath/gcode_expr.h"

namespace vexo::tool {

// One line of the file and its number, from 1.
struct SourceLine {
    std::string_view text;
    int number = 0;
};

class FlowHooks {
public:
    virtual ~FlowHooks() = default;
    // A line without an O-word, to be read as G-code.
    virtual void RunLine(const SourceLine& line) = 0;
    virtual void Refuse(int line, std::string key, const std::string& message) = 0;
    // True once the program has ended (M2, M30) or cannot be read further.
    virtual bool Stopped() const = 0;
    // True when the reader holds output not yet taken: the flow pauses until it is.
    virtual bool Full() const { return false; }
};

// Loop passes and subroutine calls in one file: beyond this the file is refused at the line
// that would make one more (a loop that does not end, a subroutine that calls itself).
constexpr long kMaxFlowPasses = 1000000;
// Bytes of the lines read in one file, each as often as the flow passes it: long lines in a
// loop are refused here before the passes run out.
constexpr long long kMaxFlowBytes = 1LL << 30;
// Subroutine calls nested deeper than this are refused.
constexpr size_t kMaxCallDepth = 100;

// Runs the file. A fault in the blocks (an endif without its if, a sub without its endsub)
// is refused before any line is read; a fault while running (a condition that cannot be
// read, a call of a sub the file does not define, too many passes) stops the reading there.
void RunFlow(std::span<const SourceLine> lines, ParameterStore& params, FlowHooks& hooks,
             long maxPasses = kMaxFlowPasses);

class Flow;

// The same run, taken in steps: each Resume runs lines until the hooks are full or the flow
// ends. The lines and the parameters must outlive it.
class FlowRun {
public:
    FlowRun(std::span<const SourceLine> lines, ParameterStore& params, FlowHooks& hooks,
            long maxPasses = kMaxFlowPasses);
    ~FlowRun();
    FlowRun(const FlowRun&) = delete;
    FlowRun& operator=(const FlowRun&) = delete;
    // False once the flow has ended (the program's end, a fault, or the last line).
    bool Resume();
    // True for a line (by index) of a subroutine's or a numbered program's definition, which
    // runs only when called.
    bool InDefinition(size_t index) const;

private:
    std::unique_ptr<Flow> flow_;
};

// True when the line is an O-word line (after blanks and a line number), or one of M98 or
// M99 (numbered subprograms).
bool IsFlowLine(std::string_view text);

}  // namespace vexo::tool
