// Tools: the tool in the spindle (M6, M61), the tool length offsets (G43 with the table's
// length, G43.1 by value, G43.2 added, G49 cancelled) and the tool table written by the
// program (G10 L1, L10, L11). A table is optional: without one, tools are only numbers, G43
// takes its offset as 0 with a note, and the words that need the table are refused. With one,
// a tool it does not hold is refused wherever the program names it.
#include <cmath>
#include <string>

#include "toolpath/gcode_reader.h"

namespace vexo::tool {

namespace {

bool HasAxisWords(const LineWords& w) { return w['X'] || w['Y'] || w['Z']; }

bool WholeTool(double v) { return v >= 0.0 && v <= kMaxToolNumber && v == std::floor(v); }

constexpr const char* kNoTable =
    "there is no tool table: name one with tools = in the machine file, or --tools";

}  // namespace

bool Reader::LengthTakesAxes(const Parsed& p) {
    const GInfo* g = p.g[kLengthGroup];
    return g != nullptr && (g->tenths == 431 || (g->tenths == 432 && !p.w['H']));
}

// A tool the table holds (or any tool when there is no table; 0 is no tool).
bool Reader::KnownTool(int lineNo, int tool, const std::string& what) {
    if (!summary_.tools || tool == 0 || summary_.tools->Find(tool)) return true;
    Refuse(lineNo, "tool " + std::to_string(tool),
           what + ": tool " + std::to_string(tool) + " is not in the tool table");
    return false;
}

// Refusals of the line's tool words, before anything of the line is carried out.
void Reader::CheckTools(int lineNo, const Parsed& p) {
    const LineWords& w = p.w;
    if (const Word* t = w['T']; t && WholeTool(t->value))
        KnownTool(lineNo, static_cast<int>(t->value), std::string(t->text));
    if (const MInfo* m = p.m[kToolGroup]; m && m->kind == MKind::SetTool) {
        const Word* q = w['Q'];
        if (q == nullptr)
            Refuse(lineNo, "M61 Q", "M61 without Q: give the tool that is in the spindle");
        else if (!WholeTool(q->value))
            Refuse(lineNo, "M61 Q", "M61 " + std::string(q->text) + ": a tool number is a whole number");
        else
            KnownTool(lineNo, static_cast<int>(q->value), "M61 " + std::string(q->text));
    }
    const GInfo* g = p.g[kLengthGroup];
    if (g == nullptr) return;
    const std::string name = CodeName('G', g->tenths);
    const Word* h = w['H'];
    if (h && !WholeTool(h->value)) {
        Refuse(lineNo, "H", name + " " + std::string(h->text) + ": a tool number is a whole number");
        return;
    }
    if (LengthTakesAxes(p)) {
        if (!HasAxisWords(w))
            Refuse(lineNo, name + " axes",
                   name + " needs the offset's values: e.g. " + name + " Z12.5" +
                       (g->tenths == 432 ? ", or H and a tool" : ""));
        if (const Word* motion = p.gWord[kMotionGroup])
            Refuse(lineNo, "axis words twice", name + " and " + std::string(motion->text) +
                                                   " on one line: both would take its axis words");
        if (p.coord && TakesAxisWords(p.coord->tenths))
            Refuse(lineNo, "axis words twice", name + " and " + std::string(p.coordWord->text) +
                                                   " on one line: both would take its axis words");
        return;
    }
    if (g->tenths == 430)
        KnownTool(lineNo, h ? static_cast<int>(h->value) : Coords().tool,
                  h ? "G43 " + std::string(h->text) : std::string("G43"));
    if (g->tenths == 432) {
        if (!summary_.tools) Refuse(lineNo, "G43.2 H", "G43.2 " + std::string(h->text) + ": " + kNoTable);
        else KnownTool(lineNo, static_cast<int>(h->value), "G43.2 " + std::string(h->text));
    }
}

// G10 L1, L10, L11: the tool table's entry of tool P.
void Reader::CheckG10Tool(int lineNo, const Parsed& p) {
    const LineWords& w = p.w;
    const std::string name = "G10 " + std::string(w['L']->text);
    if (!summary_.tools) return Refuse(lineNo, "G10 tool table", name + ": " + kNoTable);
    const Word* pw = w['P'];
    if (pw == nullptr || !WholeTool(pw->value) || pw->value == 0.0)
        return Refuse(lineNo, "G10 P", name + " needs P, the tool whose entry it sets");
    KnownTool(lineNo, static_cast<int>(pw->value), name + " " + std::string(pw->text));
    if (const Word* r = w['R']; r && r->value < 0.0)
        Refuse(lineNo, "G10 R", name + " " + std::string(r->text) + ": a tool's radius is not negative");
}

// The tool length offset the line sets, after its tool change.
void Reader::SetToolOffset(int lineNo, const Parsed& p) {
    const GInfo* g = p.g[kLengthGroup];
    if (g == nullptr) return;
    WorkCoords& c = Coords();
    const LineWords& w = p.w;
    const auto tableOffset = [&](int tool) {
        const ToolEntry* e = summary_.tools ? summary_.tools->Find(tool) : nullptr;
        const Point3 offset = e ? Point3{e->Value('X'), e->Value('Y'), e->Value('Z')} : Point3{};
        UseTool(tool, lineNo, offset.z);
        return offset;
    };
    const auto given = [&] {
        Point3 v{};
        for (int axis = 0; axis < 3; ++axis)
            if (const Word* word = w["XYZ"[axis]]) Coord(v, axis) = word->value * state_.mmPerUnit;
        return v;
    };
    switch (g->tenths) {
        case 490: c.toolOffset = {}; break;
        case 430: {
            const int tool = w['H'] ? static_cast<int>(w['H']->value) : c.tool;
            if (!summary_.tools) {
                Note(lineNo, w['H'] ? "G43 H" : "G43",
                     "tool length offset taken as 0: there is no tool table");
                c.toolOffset = {};
            } else {
                c.toolOffset = tableOffset(tool);
            }
            break;
        }
        case 431: c.toolOffset = given(); break;
        case 432:
            c.toolOffset = c.toolOffset + (w['H'] ? tableOffset(static_cast<int>(w['H']->value)) : given());
            break;
        default: break;
    }
}

// G10 L1: the entry's offsets and radius as given. L10: the offsets that make where the axes
// stand read the values given, in the work system and G92 offset in force, once the tool's
// offset is applied; L11 the same in G59.3 without G92.
void Reader::SetToolTable(const Parsed& p) {
    const LineWords& w = p.w;
    ToolEntry* e = summary_.tools->Find(static_cast<int>(w['P']->value));
    if (e == nullptr) return;
    const int l = static_cast<int>(w['L']->value);
    const WorkCoords& c = Coords();
    const Point3 origin = l == 11 ? c.origins[kWorkSystems - 1] : c.origins[static_cast<size_t>(c.active)];
    const Point3 g92 = l == 10 && c.g92Applied ? c.g92 : Point3{};
    for (int axis = 0; axis < 3; ++axis) {
        const Word* word = w["XYZ"[axis]];
        if (word == nullptr) continue;
        const double v = word->value * state_.mmPerUnit;
        e->Set("XYZ"[axis], l == 1 ? v : Coord(state_.pos, axis) - Coord(origin, axis) - Coord(g92, axis) - v);
    }
    if (const Word* r = w['R']) e->Set('D', 2.0 * r->value * state_.mmPerUnit);
    summary_.toolsChanged = true;
}

void Reader::UseTool(int tool, int lineNo, std::optional<double> length) {
    if (tool <= 0 && !length) return;
    for (ToolUse& u : summary_.toolUses) {
        if (u.tool != tool) continue;
        if (length) u.length = length;
        return;
    }
    if (summary_.toolUses.size() < 1000) summary_.toolUses.push_back({tool, lineNo, length});
}

}  // namespace vexo::tool
