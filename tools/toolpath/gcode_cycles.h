// Canned drilling cycles (G73, G81, G82, G83, G85, G89) written out as the straight moves
// and dwells a machine makes for them: to each hole at the clearance level, down to R at
// rapid, into the hole at the feed (in pecks for G73 and G83), back out, and up to the
// level the retract mode (G98, G99) names.
#pragma once

#include <string>
#include <vector>

#include "toolpath/geom.h"

namespace vexo::tool {

// One cycle line, in millimetres and seconds, with everything the line or the lines before
// it (R, Z, P, Q are kept from line to line) give.
struct CycleRequest {
    int code = 81;                 // 73, 81, 82, 83, 85 or 89
    int a = 0, b = 1, n = 2;       // the plane's two axes and the drilling axis (0 X, 1 Y, 2 Z)
    Point3 start;                  // where the tool stands when the line begins
    bool incremental = false;      // G91: positions, R and depth are relative (see ExpandCycle)
    bool retractToR = false;       // G99; G98 otherwise
    bool hasA = false, hasB = false;
    double posA = 0.0, posB = 0.0; // the hole's position in the plane, as given
    double r = 0.0;                // R, as given
    double depth = 0.0;            // the depth word (Z in G17), as given
    double dwell = 0.0;            // P, seconds (G82, G89)
    double peck = 0.0;             // Q (G73, G83)
    int repeats = 1;               // L
};

// What the machine does, in order.
struct CycleStep {
    enum Kind { Rapid, Feed, Dwell } kind = Rapid;
    Point3 to;            // Rapid, Feed: the end of the move
    double seconds = 0.0; // Dwell
};

// G83 returns at rapid to this far above the depth of the last peck before feeding on; G73
// backs off this far after each peck (0.254 mm, 0.010 inch).
constexpr double kPeckClearanceMm = 0.254;
// Pecks in one hole; a Q too small for the depth is refused beyond this.
constexpr long kMaxPecks = 10000;
// Holes of one line (L).
constexpr int kMaxRepeats = 10000;

// Writes the steps of the line's holes into `steps`, or returns false with the reason.
//
// In G90 the position is absolute, R the level of the retract plane, the depth the bottom
// of the hole; L repeats the same hole. In G91 the position moves by the given amounts for
// every hole (L holes in a row), R counts from where the line starts on the drilling axis,
// and the depth from R.
bool ExpandCycle(const CycleRequest& request, std::vector<CycleStep>& steps, std::string& error);

}  // namespace vexo::tool
