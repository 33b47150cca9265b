// libFuzzer entry for the path-file reader: any text must give moves or a refusal with a line
// number, never a crash, a hang or undefined behaviour; every move it gives must be usable.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "gcode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vexo::tool;
    const GcodeResult result = ParseGcode(std::string_view(reinterpret_cast<const char*>(data), size));
    if (result.error && result.error->line < 0) std::abort();
    std::vector<Point3> points;
    for (const Move& move : result.program.moves) {
        const double length = MoveLength(move);
        if (std::isnan(length) || length < 0.0) std::abort();
        if (move.line < 1) std::abort();
        points.clear();
        SampleMove(move, points);
    }
    return 0;
}
