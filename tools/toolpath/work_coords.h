// Machine and work coordinates as a program sees them: the nine work systems (G54 to
// G59.3) and their origins, the G92 offset, the two stored positions of G28 and G30, and
// the machine's travel. A reading starts from a set of these (kept by the tool between
// jobs) and hands back the set the program leaves.
//
// Every position the reader hands out is in machine coordinates: a point written in the
// file is its work coordinates plus the active system's origin plus the G92 offset. Before
// the machine is homed its coordinates are not known: the reader then works in a frame of
// its own, where the axes stand at the start point given, every origin and offset is zero,
// and the words that need the machine's own coordinates are refused.
#pragma once

#include <array>
#include <cmath>
#include <numbers>
#include <optional>

#include "toolpath/geom.h"

namespace vexo::tool {

// G54, G55, ... G59, G59.1, G59.2, G59.3.
constexpr int kWorkSystems = 9;

struct WorkCoords {
    // The machine has been homed: machine coordinates are known. When false, G53, G28,
    // G28.1, G30, G30.1, G10 and the systems other than G54 are refused.
    bool homed = false;
    // The system in force, 0 (G54) to 8 (G59.3).
    int active = 0;
    // The origin of each system, in machine coordinates, mm.
    std::array<Point3, kWorkSystems> origins{};
    // The rotation of each system about Z (its origin), degrees counter-clockwise: the
    // system's X and Y axes turned from the machine's (G10 L2 R).
    std::array<double, kWorkSystems> rotation{};
    // The G92 offset (mm) and whether it is in force: G92.2 suspends it, G92.3 brings it
    // back, G92.1 clears it.
    Point3 g92{};
    bool g92Applied = false;
    // The positions G28 and G30 go to, machine coordinates, mm.
    Point3 g28{}, g30{};
    // Each axis's travel in machine coordinates, [lowest, highest] mm; unset: unlimited.
    // A program whose path leaves it is refused (only when homed).
    std::array<std::optional<std::array<double, 2>>, 3> travel{};
    // The tool in the spindle (M6, M61; 0 none) and the tool length offset in force (G43,
    // G43.1, G43.2; zero after G49), mm: the controlled point is the tool's tip, so a work
    // coordinate of Z lies higher by the tool's length in machine coordinates.
    int tool = 0;
    Point3 toolOffset{};

    size_t Active() const { return active >= 0 && active < kWorkSystems ? size_t(active) : 0; }
    // The rotation of the system in force, degrees.
    double Rotation() const { return rotation[Active()]; }

    // A work coordinate is turned by the system's rotation and moved by its origin: machine =
    // origin + R (work + G92 offset) + tool length offset. Offset() is where the work origin
    // lies in machine coordinates (the whole move when the system is not rotated).
    Point3 Offset() const {
        return origins[Active()] + Turn(g92Applied ? g92 : Point3{}, Rotation()) + toolOffset;
    }
    Point3 ToWork(const Point3& machine) const {
        return Turn(machine - Offset(), -Rotation());
    }
    Point3 ToMachine(const Point3& work) const { return Turn(work, Rotation()) + Offset(); }

    // A point or a direction turned about Z by `degrees`; unchanged for 0.
    static Point3 Turn(const Point3& p, double degrees) {
        if (degrees == 0.0) return p;
        const double r = degrees * std::numbers::pi / 180.0;
        const double c = std::cos(r), s = std::sin(r);
        return {p.x * c - p.y * s, p.x * s + p.y * c, p.z};
    }
};

// "G54" ... "G59", "G59.1" ... "G59.3"; "" outside 0 to 8.
inline const char* WorkSystemName(int system) {
    constexpr const char* kNames[kWorkSystems] = {"G54", "G55", "G56",   "G57",  "G58",
                                                  "G59", "G59.1", "G59.2", "G59.3"};
    return system >= 0 && system < kWorkSystems ? kNames[system] : "";
}

}  // namespace vexo::tool
