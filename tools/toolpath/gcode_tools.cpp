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

namespace vexo::tool {

// ---- Cutter radius compensation.

// The radius of G41/G42 D (a tool of the table, the one in the spindle without D) or of
// G41.1/G42.1 D (the diameter given); false with a refusal.
bool Reader::CompRadius(int lineNo, const Parsed& p, double& radius) {
    const int t = p.g[kCutterGroup]->tenths;
    const std::string name = CodeName('G', t);
    const Word* d = p.w['D'];
    if (t == 411 || t == 421) {
        if (d == nullptr || !(d->value > 0.0)) {
            Refuse(lineNo, "comp radius",
                   name + (d ? " " + std::string(d->text) : std::string()) +
                       ": give D, the tool's diameter, above 0 (a radius 0 or negative "
                       "cannot be compensated)");
            return false;
        }
        radius = d->value * state_.mmPerUnit / 2.0;
        return true;
    }
    if (d && !WholeTool(d->value)) {
        Refuse(lineNo, "comp D", name + " " + std::string(d->text) + ": D is a tool number here");
        return false;
    }
    const int tool = d ? static_cast<int>(d->value) : Coords().tool;
    if (!summary_.tools) {
        Refuse(lineNo, "comp table", name + ": the tool's diameter comes from the tool table, and " +
                                         kNoTable + "; or give the diameter: " +
                                         (t == 410 ? "G41.1" : "G42.1") + " D6");
        return false;
    }
    const std::string what = name + (d ? " " + std::string(d->text) : std::string());
    if (!KnownTool(lineNo, tool, what)) return false;
    const ToolEntry* e = summary_.tools->Find(tool);
    radius = e ? e->Diameter() / 2.0 : 0.0;
    if (!(radius > 0.0)) {
        Refuse(lineNo, "comp radius",
               what + ": tool " + std::to_string(tool) +
                   " has no diameter in the tool table: a radius 0 cannot be compensated");
        return false;
    }
    return true;
}

// Refusals of compensation and of what cannot run under it, before the line is carried out.
void Reader::CheckComp(int lineNo, const Parsed& p, const LineMotion& lm) {
    const GInfo* g = p.g[kCutterGroup];
    const bool turningOn = g && g->tenths != 400;
    if (turningOn) {
        const std::string name = CodeName('G', g->tenths);
        if (comp_.Active())
            Refuse(lineNo, "comp on", name + ": compensation is on already: turn it off with G40 first");
        const int plane = p.g[kPlaneGroup] ? p.g[kPlaneGroup]->value : state_.plane;
        if (plane != 17)
            Refuse(lineNo, "comp plane", name + ": compensation offsets the path in the XY plane (G17)");
        double radius = 0.0;
        CompRadius(lineNo, p, radius);
    }
    const bool on = turningOn || (comp_.Active() && !(g && g->tenths == 400));
    if (!on) return;
    if (lm.cycle && (lm.axisWords || lm.cycleLine))
        Refuse(lineNo, "comp cycle", "canned cycles cannot run under cutter compensation: turn it off with G40");
    if (p.coord && (p.coord->tenths == 280 || p.coord->tenths == 300 || p.coord->tenths == 530))
        Refuse(lineNo, "comp coords", CodeName('G', p.coord->tenths) +
                                          " cannot run under cutter compensation: turn it off with G40");
    if (p.g[kPlaneGroup] && p.g[kPlaneGroup]->value != 17)
        Refuse(lineNo, "comp plane", "the plane cannot change under cutter compensation: turn it off with G40");
}

void Reader::SetComp(int lineNo, const Parsed& p) {
    const GInfo* g = p.g[kCutterGroup];
    if (g == nullptr) return;
    if (g->tenths == 400) {
        if (comp_.Active()) FinishComp(lineNo);
        return;
    }
    double radius = 0.0;
    if (!CompRadius(lineNo, p, radius)) return;
    const Point3 at = exitFrom_ ? *exitFrom_ : state_.pos;
    exitFrom_.reset();
    comp_.Start(g->tenths == 410 || g->tenths == 411 ? 1 : -1, radius, at);
}

void Reader::FinishComp(int lineNo) {
    std::vector<CutterComp::Item> out;
    std::string why;
    comp_.Finish(out, why);
    FlushComp(out, lineNo);
    if (Distance(comp_.Exit(), state_.pos) > kSamePoint) exitFrom_ = comp_.Exit();
}

// Hands on what compensation made ready, in order; the actions and messages it held take
// their place among the moves now.
void Reader::FlushComp(std::vector<CutterComp::Item>& items, int lineNo) {
    compFlushing_ = true;
    for (CutterComp::Item& i : items) {
        if (i.move) {
            if (Distance(i.m.start, i.m.end) > kSamePoint || i.m.type == MoveType::Arc)
                EmitOut(i.m, i.m.line > 0 ? i.m.line : lineNo);
            continue;
        }
        ProgramItem& out = Push(i.other.kind);
        out = std::move(i.other);
        if (out.kind == ProgramItem::Kind::Action) out.action.beforeMove = summary_.moves;
        if (out.kind == ProgramItem::Kind::Message) out.message.beforeMove = summary_.moves;
    }
    compFlushing_ = false;
}

void Reader::FinishInput(int lineNo) {
    if (comp_.Active() && !ended_) FinishComp(lineNo);
}

}  // namespace vexo::tool
