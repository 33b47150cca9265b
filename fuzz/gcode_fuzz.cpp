// libFuzzer entry for the path-file reader: any text must give a program or refusals with
// line numbers, never a crash, a hang or undefined behaviour; every move it gives must be
// usable (finite, with a length), every action and message must sit between moves in
// order, and the first refusal must be the one callers that report a single one see.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "toolpath/gcode.h"

namespace {

bool Finite(const vexo::tool::Point3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vexo::tool;
    // Fewer loop passes than the default, so that a loop that does not end is refused within
    // the fuzzer's time for one input (the bound itself is tested in the unit tests).
    GcodeOptions options;
    options.maxFlowPasses = 20000;
    // A tool table, so that tool changes, length offsets and G10 L1 are read in full.
    static const ToolTable kTools = [] {
        ToolTable t;
        std::string ignored;
        ParseToolTable("T1 P1 D6 Z+10\nT2 P2 D3.175 Z-5.5 X0.5\nT7 Z0\n", t, ignored);
        return t;
    }();
    options.tools = kTools;
    options.ioWords = true;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const GcodeResult result = ParseGcode(text, options);
    // The same text as a tool table: refused with a line, or written back to the same table.
    {
        ToolTable table;
        std::string reason;
        if (ParseToolTable(text, table, reason)) {
            ToolTable again;
            Check(ParseToolTable(FormatToolTable(table), again, reason));
            Check(FormatToolTable(again) == FormatToolTable(table));
        } else {
            Check(reason.rfind("line ", 0) == 0);
        }
    }
    Check(result.error.has_value() == !result.errors.empty());
    if (result.error) Check(result.error->line == result.errors.front().line &&
                            result.error->message == result.errors.front().message);
    for (const GcodeError& e : result.errors) Check(e.line >= 1 && e.count >= 1 && !e.message.empty());
    const Program& program = result.program;
    for (const GcodeNote& n : program.notes) Check(n.firstLine >= 1 && n.count >= 1 && !n.word.empty());
    Check(program.endLine >= 0 && program.linesAfterEnd >= 0);
    // Loops and calls run lines again: actions keep the order of the moves, not of the lines.
    size_t lastBefore = 0;
    for (const Action& a : program.actions) {
        Check(a.line >= 1 && a.beforeMove >= lastBefore && a.beforeMove <= program.moves.size());
        Check(std::isfinite(a.rpm) && a.rpm >= 0.0 && std::isfinite(a.seconds) && a.seconds >= 0.0);
        lastBefore = a.beforeMove;
    }
    lastBefore = 0;
    for (const GcodeMessage& m : program.messages) {
        Check(m.line >= 1 && m.beforeMove >= lastBefore && m.beforeMove <= program.moves.size());
        lastBefore = m.beforeMove;
    }
    std::vector<Point3> points;
    for (const Move& move : program.moves) {
        Check(move.line >= 1);
        Check(Finite(move.start) && Finite(move.end) && std::isfinite(move.feed) && move.feed >= 0.0);
        Check(move.rapid == (move.feed == 0.0));
        if (move.type == MoveType::Arc) Check(Finite(move.center) && std::fabs(Norm(move.normal) - 1.0) < 1e-12);
        const double length = MoveLength(move);
        Check(std::isfinite(length) && length > 0.0);
        points.clear();
        SampleMove(move, points);
        for (const Point3& p : points) Check(Finite(p));
    }
    return 0;
}
