// The code tables, sorted by number for the lookups.
#include "toolpath/gcode_codes.h"

#include <algorithm>
#include <iterator>

namespace vexo::tool {

namespace {

// The one reason shared by G5, G5.1 and G5.2 (tenths 50, 51, 52): all three are refused in the
// motion group, so a spline word on a line conflicts with any other motion word there, as a motion
// would.
constexpr const char* kSplines =
    "splines (G5, G5.1, G5.2) are not supported: post the file with lines and arcs";

// Sorted by number.
constexpr GInfo kGCodes[] = {
    {0, GKind::Motion, kMotionGroup, 0, nullptr},
    {10, GKind::Motion, kMotionGroup, 1, nullptr},
    {20, GKind::Motion, kMotionGroup, 2, nullptr},
    {30, GKind::Motion, kMotionGroup, 3, nullptr},
    {40, GKind::Dwell, kNonModal, 0, nullptr},
    {50, GKind::Refuse, kMotionGroup, 0, kSplines},
    {51, GKind::Refuse, kMotionGroup, 0, kSplines},
    {52, GKind::Refuse, kMotionGroup, 0, kSplines},
    {70, GKind::Refuse, kNonModal, 0, "lathe diameter mode: a lathe word, not for this machine"},
    {80, GKind::Refuse, kNonModal, 0, "lathe radius mode: a lathe word, not for this machine"},
    {100, GKind::Coords, kNonModal, 0, nullptr},
    {170, GKind::Plane, kPlaneGroup, 17, nullptr},
    {180, GKind::Plane, kPlaneGroup, 18, nullptr},
    {190, GKind::Plane, kPlaneGroup, 19, nullptr},
    {200, GKind::Units, kUnitsGroup, 20, nullptr},
    {210, GKind::Units, kUnitsGroup, 21, nullptr},
    {280, GKind::Coords, kNonModal, 0, nullptr},
    {281, GKind::Coords, kNonModal, 0, nullptr},
    {290, GKind::Refuse, kNonModal, 0, "bed levelling is a 3D-printer word"},
    {300, GKind::Coords, kNonModal, 0, nullptr},
    {301, GKind::Coords, kNonModal, 0, nullptr},
    {330, GKind::Refuse, kMotionGroup, 0,
     "spindle-synchronised motion follows the spindle's turns, and this machine has no spindle "
     "encoder to count them"},
    {331, GKind::Refuse, kMotionGroup, 0,
     "rigid tapping follows the spindle's turns, and this machine has no spindle encoder to "
     "count them; tap by hand or with a tapping head on G0/G1 moves"},
    {382, GKind::Refuse, kMotionGroup, 0, "probing is not supported"},
    {383, GKind::Refuse, kMotionGroup, 0, "probing is not supported"},
    {384, GKind::Refuse, kMotionGroup, 0, "probing is not supported"},
    {385, GKind::Refuse, kMotionGroup, 0, "probing is not supported"},
    {400, GKind::Cutter, kCutterGroup, 400, nullptr},
    {410, GKind::Cutter, kCutterGroup, 410, nullptr},
    {411, GKind::Cutter, kCutterGroup, 411, nullptr},
    {420, GKind::Cutter, kCutterGroup, 420, nullptr},
    {421, GKind::Cutter, kCutterGroup, 421, nullptr},
    {430, GKind::LengthOffset, kLengthGroup, 430, nullptr},
    {431, GKind::LengthOffset, kLengthGroup, 431, nullptr},
    {432, GKind::LengthOffset, kLengthGroup, 432, nullptr},
    {490, GKind::LengthOffset, kLengthGroup, 490, nullptr},
    {520, GKind::Coords, kNonModal, 0, nullptr},
    {530, GKind::Coords, kNonModal, 0, nullptr},
    {540, GKind::WorkSystem, kWorkGroup, 0, nullptr},
    {550, GKind::WorkSystem, kWorkGroup, 1, nullptr},
    {560, GKind::WorkSystem, kWorkGroup, 2, nullptr},
    {570, GKind::WorkSystem, kWorkGroup, 3, nullptr},
    {580, GKind::WorkSystem, kWorkGroup, 4, nullptr},
    {590, GKind::WorkSystem, kWorkGroup, 5, nullptr},
    {591, GKind::WorkSystem, kWorkGroup, 6, nullptr},
    {592, GKind::WorkSystem, kWorkGroup, 7, nullptr},
    {593, GKind::WorkSystem, kWorkGroup, 8, nullptr},
    {610, GKind::Corner, kCornerGroup, 61, nullptr},
    {611, GKind::Corner, kCornerGroup, 61, nullptr},
    {640, GKind::Corner, kCornerGroup, 64, nullptr},
    {730, GKind::Motion, kMotionGroup, 73, nullptr},
    {740, GKind::Refuse, kMotionGroup, 0,
     "left-hand tapping cycles reverse the spindle at the bottom of the hole in step with its "
     "turns, and this machine has no spindle encoder to count them; post the file with G0/G1 "
     "moves"},
    {760, GKind::Refuse, kMotionGroup, 0,
     "threading cycles are lathe words that follow the spindle's turns, and this machine has "
     "no spindle encoder to count them"},
    {800, GKind::Motion, kMotionGroup, -1, nullptr},
    {810, GKind::Motion, kMotionGroup, 81, nullptr},
    {820, GKind::Motion, kMotionGroup, 82, nullptr},
    {830, GKind::Motion, kMotionGroup, 83, nullptr},
    {840, GKind::Refuse, kMotionGroup, 0,
     "tapping cycles reverse the spindle at the bottom of the hole in step with its turns, and "
     "this machine has no spindle encoder to count them; post the file with G0/G1 moves"},
    {850, GKind::Motion, kMotionGroup, 85, nullptr},
    {860, GKind::Refuse, kMotionGroup, 0,
     "boring cycles that stop the spindle are not supported; post the file with G0/G1 moves"},
    {870, GKind::Refuse, kMotionGroup, 0,
     "back boring cycles are not supported; post the file with G0/G1 moves"},
    {880, GKind::Refuse, kMotionGroup, 0,
     "boring cycles that stop the spindle are not supported; post the file with G0/G1 moves"},
    {890, GKind::Motion, kMotionGroup, 89, nullptr},
    {900, GKind::Distance, kDistanceGroup, 90, nullptr},
    {901, GKind::ArcDistance, kArcDistanceGroup, 90, nullptr},
    {910, GKind::Distance, kDistanceGroup, 91, nullptr},
    {911, GKind::ArcDistance, kArcDistanceGroup, 91, nullptr},
    {920, GKind::Coords, kNonModal, 0, nullptr},
    {921, GKind::Coords, kNonModal, 0, nullptr},
    {922, GKind::Coords, kNonModal, 0, nullptr},
    {923, GKind::Coords, kNonModal, 0, nullptr},
    {930, GKind::Refuse, kFeedModeGroup, 0,
     "inverse-time feed is not supported; post the file with G94 feeds"},
    {940, GKind::AsIs, kFeedModeGroup, 0, nullptr},
    {950, GKind::Refuse, kFeedModeGroup, 0,
     "feed per revolution is not supported; post the file with G94 feeds"},
    {960, GKind::Refuse, kSpindleModeGroup, 0,
     "constant surface speed is a lathe word: the spindle's speed follows the X diameter; give "
     "S in rpm (G97)"},
    {970, GKind::AsIs, kSpindleModeGroup, 0, nullptr},
    {980, GKind::AsIs, kReturnGroup, 98, nullptr},
    {990, GKind::AsIs, kReturnGroup, 99, nullptr},
};

// The one note shared by M62 to M65, M67 and M68. These are kind Note, so the line goes on with
// the code ignored. M66, which would make the run wait for an input, is refused instead, since
// going on without waiting would change what the program does.
constexpr const char* kNoOutput =
    "an I/O module's output or PWM channel: the run does not switch it yet; ignored";

// Sorted by number. M-codes not listed are noted as having no meaning here.
constexpr MInfo kMCodes[] = {
    {0, MKind::Stop, kStopGroup, nullptr},
    {1, MKind::Stop, kStopGroup, nullptr},
    {2, MKind::End, kStopGroup, nullptr},
    {3, MKind::Spindle, kSpindleGroup, nullptr},
    {4, MKind::Spindle, kSpindleGroup, nullptr},
    {5, MKind::Spindle, kSpindleGroup, nullptr},
    {6, MKind::ToolChange, kToolGroup, nullptr},
    {7, MKind::Coolant, kCoolantGroup, nullptr},
    {8, MKind::Coolant, kCoolantGroup, nullptr},
    {9, MKind::Coolant, kCoolantGroup, nullptr},
    {30, MKind::End, kStopGroup, nullptr},
    {48, MKind::Note, kOtherM, "override switches: there are none here; ignored"},
    {49, MKind::Note, kOtherM, "override switches: there are none here; ignored"},
    {50, MKind::Note, kOtherM, "override switches: there are none here; ignored"},
    {51, MKind::Note, kOtherM, "override switches: there are none here; ignored"},
    {52, MKind::Note, kOtherM, "adaptive feed: not on this machine; ignored"},
    {53, MKind::Note, kOtherM, "feed stop switch: not on this machine; ignored"},
    {60, MKind::Refuse, kStopGroup, "pallet changes are not supported"},
    {61, MKind::SetTool, kToolGroup, nullptr},
    {62, MKind::Note, kOtherM, kNoOutput},
    {63, MKind::Note, kOtherM, kNoOutput},
    {64, MKind::Note, kOtherM, kNoOutput},
    {65, MKind::Note, kOtherM, kNoOutput},
    {66, MKind::Refuse, kOtherM, "waits for an input: the run does not wait for inputs yet"},
    {67, MKind::Note, kOtherM, kNoOutput},
    {68, MKind::Note, kOtherM, kNoOutput},
    {70, MKind::Refuse, kOtherM, "saving and restoring modal state is not supported"},
    {71, MKind::Refuse, kOtherM, "saving and restoring modal state is not supported"},
    {72, MKind::Refuse, kOtherM, "saving and restoring modal state is not supported"},
    {73, MKind::Refuse, kOtherM, "saving and restoring modal state is not supported"},
    {82, MKind::Refuse, kOtherM, kPrinterWord},
    {83, MKind::Refuse, kOtherM, kPrinterWord},
    {84, MKind::Refuse, kOtherM, kPrinterWord},
    {98, MKind::Refuse, kOtherM, "subprogram calls are not supported"},
    {99, MKind::Refuse, kOtherM, "subprogram calls are not supported"},
    {104, MKind::Refuse, kOtherM, kPrinterWord},
    {105, MKind::Refuse, kOtherM, kPrinterWord},
    {106, MKind::Refuse, kOtherM, kPrinterWord},
    {107, MKind::Refuse, kOtherM, kPrinterWord},
    {109, MKind::Refuse, kOtherM, kPrinterWord},
    {117, MKind::Refuse, kOtherM, kPrinterWord},
    {140, MKind::Refuse, kOtherM, kPrinterWord},
    {141, MKind::Refuse, kOtherM, kPrinterWord},
    {190, MKind::Refuse, kOtherM, kPrinterWord},
    {191, MKind::Refuse, kOtherM, kPrinterWord},
};

// One row per arc plane: the code, the axes a and b spanning it and the normal n (0 X, 1 Y, 2 Z),
// then the centre letters along a, b and n. The order of a and b is chosen so that a cross b is
// the normal: for G18, Z cross X gives Y; for G19, Y cross Z gives X. The letters follow the same
// axes, so G18's K, I, J lie along Z, X, Y. PlaneOf scans these rows, so their order only matters
// for the fallback, which is the first row.
constexpr Plane kPlanes[] = {
    {17, 0, 1, 2, 'I', 'J', 'K', "XY plane (G17)"},
    {18, 2, 0, 1, 'K', 'I', 'J', "XZ plane (G18)"},
    {19, 1, 2, 0, 'J', 'K', 'I', "YZ plane (G19)"},
};

}  // namespace

// Of the refused G-codes, only G29 (290) and the probing moves G38.2 to G38.5 (382 to 385) give
// true. Other refused codes, such as G33 or G84, give false. A code added to kGCodes as a refusal
// that also leaves the axes or coordinates unknown must be added here too, or it will be treated
// like the others.
bool LosesAxes(int tenths) {
    switch (tenths) {
        case 290: case 382: case 383: case 384: case 385:
            return true;
        default:
            return false;
    }
}

// The binary search needs kGCodes sorted ascending by tenths, so an entry added out of order makes
// lookups miss without warning. lower_bound gives the first entry not below `tenths`, and the
// equality test rejects a near miss. For example, 15 (G1.5) lands on the entry 20 (G2), which does
// not match, so the result is nullptr. If numbers were ever duplicated, the first of them would be
// the one returned.
const GInfo* FindG(int tenths) {
    const auto it = std::lower_bound(std::begin(kGCodes), std::end(kGCodes), tenths,
                                     [](const GInfo& g, int t) { return g.tenths < t; });
    return it != std::end(kGCodes) && it->tenths == tenths ? &*it : nullptr;
}

// These are the values that the Motion entries for G73, G81, G82, G83, G85 and G89 carry in
// kGCodes, and the two lists must stay in step. G0 to G3 (values 0 to 3) and G80 (value -1) give
// false. So do the refused cycles, whose entries carry 0 and are not motion modes.
bool IsCycle(int motion) {
    return motion == 73 || motion == 81 || motion == 82 || motion == 83 || motion == 85 ||
           motion == 89;
}

// This uses the same sorted-table search as FindG, over kMCodes sorted by number. A miss returns
// the shared kUnknownM rather than null, so callers can tell an unknown code by comparing
// addresses. For example, M10 lands on the entry for M30, does not match, and gives kUnknownM; a
// negative number misses the same way. The reference refers to static storage, so it stays valid
// for as long as the program runs.
const MInfo& FindM(int number) {
    const auto it = std::lower_bound(std::begin(kMCodes), std::end(kMCodes), number,
                                     [](const MInfo& m, int n) { return m.number < n; });
    return it != std::end(kMCodes) && it->number == number ? *it : kUnknownM;
}

// This is a linear scan over the three rows. Any code that is not 17, 18 or 19 falls back to
// kPlanes[0], the XY plane of G17, and never returns an error. The returned reference refers to
// the constant table, so it stays valid for as long as the program runs.
const Plane& PlaneOf(int code) {
    for (const Plane& p : kPlanes)
        if (p.code == code) return p;
    return kPlanes[0];
}

}  // namespace vexo::tool
