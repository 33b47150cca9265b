// Reading tool-path files: a G-code subset turned into a list of straight lines and circular
// arcs in millimetres, each with the line of the file it came from, ready to be queued in
// the path planner. Nothing here talks to the network.
//
// The subset: G0 and G1 lines; G2 and G3 arcs with I/J/K centre offsets (always relative to
// the arc's start) or R; planes G17, G18, G19; G90 and G91; G20 and G21; F feedrate in units
// per minute; comments in parentheses or after a semicolon; N line numbers; a "%" line; M2
// or M30 to end the program. Anything else is refused with its line number.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::tool {

struct Point3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

enum class MoveType { Line, Arc };

// One segment for the planner. Coordinates are absolute, in millimetres, in the file's
// coordinate system.
struct Move {
    MoveType type = MoveType::Line;
    bool rapid = false;  // written as G0
    Point3 start;
    Point3 end;
    Point3 center;       // arcs only
    Point3 normal;       // arcs only: the arc runs counter-clockwise about it (unit length)
    double feed = 0.0;   // millimetres per second
    int line = 0;        // line of the file, from 1
};

struct GcodeError {
    int line = 0;  // line of the file, from 1
    std::string message;
};

struct GcodeOptions {
    // Feedrate in millimetres per minute until the file gives an F word; 0 for none.
    double defaultFeed = 0.0;
    // Where the axes stand, in the file's coordinates, when the path begins.
    Point3 start;
};

struct Program {
    Point3 start;
    std::vector<Move> moves;
};

struct GcodeResult {
    Program program;
    std::optional<GcodeError> error;  // set when the file was refused; moves then incomplete
};

// Reads a whole file's text. Zero-length moves are dropped: they carry no motion, and a
// zero-length segment would let the next one join the path without a tangent check.
GcodeResult ParseGcode(std::string_view text, const GcodeOptions& options = {});

// The length of a move along the path, in millimetres; arcs run counter-clockwise about
// their normal, and an arc that ends where it starts is a full circle.
double MoveLength(const Move& move);

// Points along a move, from its start to its end, close enough together for a drawing
// (arcs every few degrees). The start point is included.
void SampleMove(const Move& move, std::vector<Point3>& out);

}  // namespace vexo::tool
