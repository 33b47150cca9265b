// Machine and work coordinates: the work systems (G54 to G59.3) and their origins (G10 L2,
// G10 L20), moves in machine coordinates (G53), the stored positions (G28, G30 and G28.1,
// G30.1) and the G92 offset. Every word that needs the machine's own coordinates is refused
// until the machine is homed; G92 is relative to where the axes stand and works either way.
#include <cmath>
#include <string>

#include "toolpath/gcode_reader.h"

namespace vexo::tool {

namespace {

constexpr const char* kHomeFirst =
    "needs machine coordinates: home the machine first ('vexo home')";

bool HasAxisWords(const LineWords& w) { return w['X'] || w['Y'] || w['Z']; }

}  // namespace

// Refusals of the line's coordinate words, before anything of the line is carried out.
void Reader::CheckCoords(int lineNo, Parsed& p, const LineMotion& lm) {
    const LineWords& w = p.w;
    const bool homed = Coords().homed;
    if (const GInfo* ws = p.g[kWorkGroup]; ws && ws->value != 0 && !homed) {
        const std::string name = CodeName('G', ws->tenths);
        Refuse(lineNo, name, name + ": " + kHomeFirst);
    }
    const GInfo* c = p.coord;
    if (c == nullptr) return;
    const int t = c->tenths;
    const std::string name = CodeName('G', t);
    const bool moves = t == 280 || t == 300 || t == 530;
    // G10 L1 writes the tool table, which needs no machine coordinates.
    const bool toolTable = t == 100 && w['L'] && w['L']->value == 1.0;
    if (!homed && !(t >= 920 && t <= 923) && t != 520 && !toolTable) {
        Refuse(lineNo, name, name + ": " + kHomeFirst);
        if (moves) p.loseAxes = true;
        return;
    }
    if (TakesAxisWords(t)) {
        if (const Word* motion = p.gWord[kMotionGroup])
            Refuse(lineNo, "axis words twice", name + " and " + std::string(motion->text) +
                                                   " on one line: both would take its axis words");
        for (char letter : {'I', 'J', 'K', 'R'}) {
            if (!w[letter] || (letter == 'R' && t == 100)) continue;
            Refuse(lineNo, std::string(1, letter) + " with " + name,
                   std::string(w[letter]->text) + ": " + name + " takes no " + letter);
        }
    } else if (t != 530 && HasAxisWords(w)) {
        Refuse(lineNo, name + " axes", name + " takes no axis words: put the move on a line of its own");
    }
    switch (t) {
        case 100: CheckG10(lineNo, p); break;
        case 920:
            if (!HasAxisWords(w))
                Refuse(lineNo, "G92 axes",
                       "G92 without axis words: give the coordinates the axes are to read here");
            break;
        case 520:
            if (!HasAxisWords(w))
                Refuse(lineNo, "G52 axes",
                       "G52 without axis words: give the local offset, or X0 Y0 Z0 to clear it");
            break;
        case 530: {
            if (!lm.axisWords) break;
            const bool absolute =
                p.g[kDistanceGroup] ? p.g[kDistanceGroup]->value == 90 : state_.absolute;
            if (lm.motion != 0 && lm.motion != 1)
                Refuse(lineNo, "G53 motion", "G53 moves in a straight line: with G0 or G1 only");
            else if (!absolute)
                Refuse(lineNo, "G53 G91",
                       "G53 takes machine coordinates, not distances (G91): use G90 on its line");
            if (refusedLine_) p.loseAxes = true;
            break;
        }
        default: break;
    }
}

void Reader::CheckG10(int lineNo, const Parsed& p) {
    const LineWords& w = p.w;
    const Word* l = w['L'];
    if (l && (l->value == 1.0 || l->value == 10.0 || l->value == 11.0)) return CheckG10Tool(lineNo, p);
    if (l == nullptr || (l->value != 2.0 && l->value != 20.0)) {
        Refuse(lineNo, "G10 L",
               "G10" + (l ? " " + std::string(l->text) : std::string()) +
                   ": G10 takes L1, L10, L11 (the tool table) or L2, L20 (work system origins)");
        return;
    }
    const Word* pw = w['P'];
    if (pw == nullptr || !(pw->value >= 0.0 && pw->value <= kWorkSystems) ||
        pw->value != std::floor(pw->value))
        Refuse(lineNo, "G10 P",
               "G10 " + std::string(l->text) +
                   " needs P, the work system: 1 (G54) to 9 (G59.3), or 0 for the one in force");
    if (const Word* r = w['R']; r && !(std::fabs(r->value) <= 360.0))
        Refuse(lineNo, "G10 R", std::string(r->text) + ": a rotation is an angle within 360 degrees");
}

// G10, G28.1, G30.1 and the G92 family: the coordinates change, the axes stay.
void Reader::SetCoords(const Parsed& p) {
    if (p.coord == nullptr) return;
    WorkCoords& c = Coords();
    switch (p.coord->tenths) {
        case 100: SetG10(p); break;
        case 281: c.g28 = state_.pos; break;
        case 301: c.g30 = state_.pos; break;
        case 920: SetG92(p.w); break;
        case 520: SetG52(p.w); break;
        case 921:
            c.g92 = {};
            c.g92Applied = false;
            break;
        case 922: c.g92Applied = false; break;
        case 923: c.g92Applied = true; break;
        default: break;
    }
}

// L2: the system's origin for the axes given, in machine coordinates. L20: the origin that
// makes the axes read the values given in that system (with the G92 and tool length offsets
// in force). L1, L10, L11: the tool table (gcode_tools.cpp).
void Reader::SetG10(const Parsed& p) {
    const double l = p.w['L']->value;
    if (l == 1.0 || l == 10.0 || l == 11.0) return SetToolTable(p);
    WorkCoords& c = Coords();
    const int n = static_cast<int>(p.w['P']->value);
    const int system = n == 0 ? c.active : n - 1;
    Point3& origin = c.origins[static_cast<size_t>(system)];
    const bool l20 = p.w['L']->value == 20.0;
    if (const Word* r = p.w['R']) c.rotation[static_cast<size_t>(system)] = r->value;
    if (!l20) {
        for (int axis = 0; axis < 3; ++axis)
            if (const Word* word = p.w["XYZ"[axis]]) Coord(origin, axis) = word->value * state_.mmPerUnit;
        return;
    }
    // L20: what the axes read in that system (turned as it is), with the values given put
    // in; the origin that makes them read so. X and Y go together in a turned system.
    WorkCoords in = c;
    in.active = system;
    Point3 reads = in.ToWork(state_.pos);
    bool plane = false;
    for (int axis = 0; axis < 3; ++axis)
        if (const Word* word = p.w["XYZ"[axis]]) {
            Coord(reads, axis) = word->value * state_.mmPerUnit;
            plane = plane || axis < 2;
        }
    const Point3 g92 = c.g92Applied ? c.g92 : Point3{};
    const Point3 wanted = state_.pos - c.toolOffset - WorkCoords::Turn(reads + g92, in.Rotation());
    const bool turned = in.Rotation() != 0.0;
    for (int axis = 0; axis < 3; ++axis)
        if (p.w["XYZ"[axis]] || (turned && plane && axis < 2))
            Coord(origin, axis) = Coord(wanted, axis);
}

// The offset that makes the axes read the values given; the axes not given keep reading
// what they read (a suspended offset counts as zero for them).
void Reader::SetG92(const LineWords& w) {
    WorkCoords& c = Coords();
    Point3 g92 = c.g92Applied ? c.g92 : Point3{};
    // Where the axes stand from the system's origin, in its own (turned) axes.
    const Point3 from = WorkCoords::Turn(state_.pos - c.origins[c.Active()] - c.toolOffset,
                                         -c.Rotation());
    for (int axis = 0; axis < 3; ++axis) {
        const Word* word = w["XYZ"[axis]];
        if (word == nullptr) continue;
        Coord(g92, axis) = Coord(from, axis) - word->value * state_.mmPerUnit;
    }
    c.g92 = g92;
    c.g92Applied = true;
}

// G52: a local offset from the work system's origin, kept where G92 keeps its offset (the two
// share it: one replaces the other). The axes not given keep their offset; X0 Y0 Z0 clears it.
void Reader::SetG52(const LineWords& w) {
    WorkCoords& c = Coords();
    Point3 offset = c.g92Applied ? c.g92 : Point3{};
    for (int axis = 0; axis < 3; ++axis)
        if (const Word* word = w["XYZ"[axis]]) Coord(offset, axis) = word->value * state_.mmPerUnit;
    c.g92 = offset;
    c.g92Applied = true;
}

// G28, G30: at the rapid rate through the point the axis words give (in the coordinates and
// distance mode in force), then to the stored position: all axes without axis words, only
// the axes named with them.
void Reader::GoToStored(const LineWords& w, int tenths, int lineNo) {
    const Point3 stored = tenths == 280 ? Coords().g28 : Coords().g30;
    const Point3 via = Target(w);
    const bool named = HasAxisWords(w);
    Point3 to = via;
    for (int axis = 0; axis < 3; ++axis)
        if (!named || w["XYZ"[axis]]) Coord(to, axis) = Coord(stored, axis);
    Rapid(via, lineNo);
    Rapid(to, lineNo);
}

// A rapid move of G28 or G30, which comes to rest at its end.
void Reader::Rapid(const Point3& to, int lineNo) {
    if (Distance(to, state_.pos) > kSamePoint) {
        Move m;
        m.rapid = true;
        m.start = state_.pos;
        m.end = to;
        m.line = lineNo;
        m.corner = state_.corner;
        m.corner.mode = CornerMode::ExactStop;
        Emit(m, lineNo);
    }
    state_.pos = to;
}

}  // namespace vexo::tool
