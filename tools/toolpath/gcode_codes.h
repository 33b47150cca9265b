// The code tables: what each G- and M-code is to this reader (a motion, a setting, a word
// taken as it is, a note, a refusal with its reason), the modal group it belongs to, and
// the planes of arcs. Data and lookups only: the reader carries the codes out.
#pragma once

namespace vexo::tool {

enum class GKind {
    Motion,        // G0 to G3, canned cycles (value: the motion code), G80 (value -1)
    Dwell,         // G4
    Plane,         // G17, G18, G19
    Units,         // G20, G21
    Distance,      // G90, G91
    ArcDistance,   // G90.1, G91.1
    Corner,        // G61, G61.1 (exact stop), G64 (blend)
    LengthOffset,  // G43, G43.1, G43.2, G49 (value: the code in tenths)
    Cutter,        // G40, G41, G41.1, G42, G42.1 (value: the code in tenths)
    AsIs,          // already the case here: G94, G97; G98, G99 (value 98, 99)
    WorkSystem,    // G54 to G59.3 (value 0 to 8)
    Coords,        // G10, G28, G28.1, G30, G30.1, G52, G53, G92, G92.1, G92.2, G92.3: machine and
                   // work coordinates, carried out by the reader (gcode_coords.cpp)
    Note,          // no effect here, noted
    Refuse,        // cannot be done safely
};

// Modal groups, for G-codes that conflict on one line.
enum GGroup { kNonModal, kMotionGroup, kPlaneGroup, kUnitsGroup, kDistanceGroup,
              kArcDistanceGroup, kCornerGroup, kCutterGroup, kLengthGroup, kWorkGroup,
              kFeedModeGroup, kReturnGroup, kSpindleModeGroup, kGGroups };

struct GInfo {
    int tenths;
    GKind kind;
    GGroup group;
    int value;
    const char* why;  // Refuse: the reason; Note: what became of it
};

// The G-code of `tenths` (G61.1 is 611); nullptr for one this reader does not know.
const GInfo* FindG(int tenths);

// Refused G-codes after which the axes stand, or the coordinates mean, something unknown.
bool LosesAxes(int tenths);

// True for the codes of Coords that take the line's axis words for themselves (G10, G28,
// G30, G52, G92): the line makes no move of the motion mode in force.
inline bool TakesAxisWords(int tenths) {
    return tenths == 100 || tenths == 280 || tenths == 300 || tenths == 520 || tenths == 920;
}

// True for the motion codes of canned cycles (73, 81, 82, 83, 85, 89).
bool IsCycle(int motion);

enum class MKind {
    Stop,       // M0, M1 (value 0, 1)
    End,        // M2, M30
    Spindle,    // M3, M4, M5 (value 3, 4, 5)
    ToolChange, // M6
    SetTool,    // M61: the tool in the spindle, without a change
    Coolant,    // M7, M8, M9 (value 7, 8, 9)
    Note,       // no effect here
    Refuse,
};

enum MGroup { kStopGroup, kToolGroup, kSpindleGroup, kCoolantGroup, kOtherM, kMGroups };

struct MInfo {
    int number;
    MKind kind;
    MGroup group;
    const char* why;  // Refuse: the reason; Note: what became of it
};

constexpr const char* kPrinterWord = "a 3D-printer word, not for this machine";

// What FindM gives for an M-code not in the table (compared by address).
inline constexpr MInfo kUnknownM = {-1, MKind::Note, kOtherM,
                                    "M-code with no meaning here; ignored"};
// The note of an unknown M-code whose line has P or Q words.
constexpr const char* kUnknownMWords =
    "M-code with no meaning here; ignored with its P and Q words";

// The M-code of `number`: its table entry, or kUnknownM.
const MInfo& FindM(int number);

// The plane of an arc: the axes spanning it, in the order whose cross product is the
// normal, and the axis of the normal (0 X, 1 Y, 2 Z).
struct Plane {
    int code;  // 17, 18 or 19
    int a, b, n;
    char offsetA, offsetB, offsetOut;  // centre letters along a, b and the normal
    const char* name;
};

// The plane of G17, G18 or G19 (`code` 17, 18, 19); any other code gives G17's.
const Plane& PlaneOf(int code);

}  // namespace vexo::tool
