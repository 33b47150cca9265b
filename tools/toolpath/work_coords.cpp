// The machine's travel: a move is held against it by its true extent, so that an arc bulging
// past a limit between two ends inside it is caught too.
#include <cmath>
#include <string>

#include "toolpath/fixed_text.h"
#include "toolpath/gcode.h"

namespace vexo::tool {

namespace {

// Beyond a limit by less than this (mm) is the rounding of the file's numbers, not a fault.
constexpr double kTravelSlack = 1e-6;

// "0", "-12.5": a limit as the user wrote it, without trailing zeros.
std::string Short(double v) {
    std::string s = FormatFixed(v, 3);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

}  // namespace

std::optional<TravelExcess> LeavesTravel(const Move& move, const WorkCoords& coords) {
    if (!coords.homed) return std::nullopt;
    bool limited = false;
    for (const auto& t : coords.travel) limited = limited || t.has_value();
    if (!limited) return std::nullopt;
    Point3 low = move.start, high = move.start;
    WidenExtent(move, low, high);
    for (int axis = 0; axis < 3; ++axis) {
        const auto& travel = coords.travel[static_cast<size_t>(axis)];
        if (!travel) continue;
        const double lo = Coord(low, axis), hi = Coord(high, axis);
        // NaN never passes: a move whose extent is not a number is beyond any travel.
        if (!(lo >= (*travel)[0] - kTravelSlack)) return TravelExcess{axis, lo, (*travel)[0], true};
        if (!(hi <= (*travel)[1] + kTravelSlack)) return TravelExcess{axis, hi, (*travel)[1], false};
    }
    return std::nullopt;
}

std::string TravelMessage(const TravelExcess& e) {
    const double by = std::fabs(e.reached - e.limit);
    return std::string(1, "XYZ"[e.axis]) + " would leave its travel: " + FormatFixed(e.reached, 3) +
           " mm, " + FormatFixed(by, 3) + " mm " + (e.below ? "below the lowest " : "above the highest ") +
           Short(e.limit) + " mm";
}

}  // namespace vexo::tool
