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

std::string CoordsFault(const WorkCoords& c) {
    if (c.active < 0 || c.active >= kWorkSystems)
        return "work system " + std::to_string(c.active) +
               " in force: there are nine, 0 (G54) to 8 (G59.3)";
    const auto finite = [](const Point3& p) {
        return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    };
    for (int n = 0; n < kWorkSystems; ++n)
        if (!finite(c.origins[static_cast<size_t>(n)]))
            return std::string("the origin of ") + WorkSystemName(n) + " is not a number";
    if (!finite(c.g92)) return "the G92 offset is not a number";
    if (!finite(c.g28) || !finite(c.g30)) return "a stored position (G28, G30) is not a number";
    if (!finite(c.toolOffset)) return "the tool length offset is not a number";
    for (int n = 0; n < kWorkSystems; ++n)
        if (!(std::fabs(c.rotation[static_cast<size_t>(n)]) <= 360.0))
            return std::string("the rotation of ") + WorkSystemName(n) + " is not an angle within 360 degrees";
    if (c.tool < 0) return "tool " + std::to_string(c.tool) + " in the spindle: tools are numbered from 0";
    for (int axis = 0; axis < 3; ++axis) {
        const auto& t = c.travel[static_cast<size_t>(axis)];
        if (t && !((*t)[0] <= (*t)[1]))
            return std::string("the travel of ") + "XYZ"[axis] +
                   " is not a range from its lowest to its highest";
    }
    return {};
}

WorkFrame FrameOf(const WorkCoords& c) { return {c.Offset(), c.active, c.g92Applied}; }

std::string WorkFrameName(const WorkFrame& f) {
    return std::string(WorkSystemName(f.system)) + (f.g92 ? " with G92" : "");
}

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
        if (!(lo >= (*travel)[0] - kTravelSlack))
            return TravelExcess{axis, lo, (*travel)[0], true, FrameOf(coords)};
        if (!(hi <= (*travel)[1] + kTravelSlack))
            return TravelExcess{axis, hi, (*travel)[1], false, FrameOf(coords)};
    }
    return std::nullopt;
}

std::string TravelMessage(const TravelExcess& e) {
    const double by = std::fabs(e.reached - e.limit);
    // The file's number first, as the file wrote it, then the machine's against the travel.
    const std::string machine = FormatFixed(e.reached, 3);
    const std::string work = FormatFixed(e.reached - Coord(e.frame.offset, e.axis), 3);
    const std::string system = WorkFrameName(e.frame);
    const std::string where =
        work == machine ? machine + " mm in work (" + system + ") and machine coordinates"
                        : work + " mm in work coordinates (" + system + ") is " + machine +
                              " mm in machine coordinates";
    return std::string(1, "XYZ"[e.axis]) + " would leave its travel: " + where + ", " +
           FormatFixed(by, 3) + " mm " + (e.below ? "below the lowest " : "above the highest ") +
           Short(e.limit) + " mm";
}

}  // namespace vexo::tool
