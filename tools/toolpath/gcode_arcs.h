// Arcs of G2 and G3 lines: the centre from an R word or from centre offsets, allowing for
// the rounding of a file's numbers; full circles. The reader's Arc (gcode_arcs.cpp) adds
// the extra turns of a P word and hands the arc on.
#pragma once

#include "toolpath/gcode_codes.h"
#include "toolpath/gcode_words.h"
#include "toolpath/geom.h"

namespace vexo::tool {

// An arc line: where it starts and ends (mm, the file's coordinates), its direction, and
// the words that give its centre, with the modal state that reads them.
struct ArcLine {
    const Plane* plane = nullptr;
    Point3 start, end;
    bool ccw = false;                 // G3
    const Word* r = nullptr;          // R
    const Word* offsetA = nullptr;    // the centre along the plane's first axis (I in G17)
    const Word* offsetB = nullptr;    // along its second axis (J in G17)
    const Word* offsetOut = nullptr;  // along the normal (K in G17): only zero is in the plane
    double mmPerUnit = 1.0;
    bool absoluteCentre = false;      // G90.1
    // Where absolute centres (G90.1), written in the file's coordinates, have their zero: the
    // work offset in force, mm. Start and end are in the same frame as centre + origin.
    Point3 origin;
};

// False with the reason when the words give no centre, both kinds of centre, only half of
// an absolute centre, or one off the plane.
bool CheckArcCentreWords(const ArcLine& arc, Refusal& refusal);

// The arc's centre, in the plane through its start, and its end: the end of a full circle
// is its start, in the plane. False with the reason when no centre near the given one fits
// both ends.
bool FindArcCentre(const ArcLine& arc, Point3& centre, Point3& end, Refusal& refusal);

}  // namespace vexo::tool
