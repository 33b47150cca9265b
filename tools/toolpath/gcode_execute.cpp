// A line carried out, in the order a G-code machine executes it: feed, spindle speed, tool
// selection, tool change, spindle, coolant, dwell, plane, units, corner mode, distance modes,
// motion, and last the stops and the program end.
#include "toolpath/gcode_reader.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vexo::tool {

void Reader::Execute(int lineNo) {
    Parsed p;
    if (!Sort(lineNo, p)) return;
    const LineMotion lm = MotionOf(p);
    CheckWords(lineNo, p, lm.arcLine, lm.cycleLine);
    NoteWords(lineNo, p);
    CheckValues(lineNo, p);
    CheckCoords(lineNo, p, lm);
    CheckTools(lineNo, p);
    CheckComp(lineNo, p, lm);
    IoWord io;
    if (p.ioM) IoWordOf(lineNo, p, io);
    if (refusedLine_) {
        KeepRefusedLine(lineNo, p, lm);
        return;
    }

    // Feed, spindle speed, tool selection, tool change, spindle, coolant, dwell.
    SetFeedAndSpeed(lineNo, p);
    ChangeTool(lineNo, p);
    SetSpindle(lineNo, p);
    SetCoolant(lineNo, p);
    if (p.ioM) AddIoWord(lineNo, p);
    if (p.dwell) {
        Action a = NewAction(ActionType::Dwell, lineNo);
        a.seconds = p.w['P']->value;
        AddAction(std::move(a));
    }

    // Plane, cutter and length offsets, corner mode, distance modes.
    ApplySettings(p);
    SetToolOffset(lineNo, p);
    SetComp(lineNo, p);
    // Work origins, stored positions, the G92 offset: before the line's motion.
    SetCoords(p);

    RunMotion(lineNo, p, lm);
    // Stops and the program end come after the line's motion.
    Stop(lineNo, p);
}

// Words accepted without an effect here: an unknown M-code (with the P and Q it takes) and D.
void Reader::NoteWords(int lineNo, const Parsed& p) {
    const LineWords& w = p.w;
    if (p.unknownM) {
        const std::string name = CodeName('M', Tenths(p.unknownM->value));
        if (w['P'] || w['Q'])
            Note(lineNo, name + (w['P'] ? " P" : "") + (w['Q'] ? " Q" : ""), kUnknownMWords);
        else
            Note(lineNo, name, kUnknownM.why);
    }
    if (w['D'] && !p.refusedG && !p.g[kCutterGroup])
        Note(lineNo, "D", "a tool for cutter compensation, without G41 or G42: ignored");
}

// Nothing of a refused line is carried out; its settings and end point still count, so that
// the lines after it are read as the file means them.
void Reader::KeepRefusedLine(int lineNo, const Parsed& p, const LineMotion& lm) {
    ApplySettings(p);
    if (const Word* f = p.w['F']; f && f->value > 0.0) state_.feed = f->value * state_.mmPerUnit;
    if (const MInfo* stop = p.m[kStopGroup]; stop && stop->kind == MKind::End) End(lineNo);
    if (p.loseAxes || (p.coord && (p.coord->tenths == 280 || p.coord->tenths == 300))) {
        axesLost_ = true;
    } else if (lm.axisWords && lm.motion >= 0 && !lm.cycle) {
        state_.pos = Target(p.w);
    }
}

// Units first, for F; a new S while the spindle runs is a spindle action of its own.
void Reader::SetFeedAndSpeed(int lineNo, const Parsed& p) {
    if (p.g[kUnitsGroup]) state_.mmPerUnit = p.g[kUnitsGroup]->value == 20 ? kMmPerInch : 1.0;
    if (const Word* f = p.w['F']) state_.feed = f->value * state_.mmPerUnit;
    const bool spindleM = p.m[kSpindleGroup] != nullptr;
    if (const Word* s = p.w['S']) {
        const bool changed = s->value != state_.rpm;
        state_.rpm = s->value;
        if (changed && !spindleM && state_.spindleKnown && state_.spindle != SpindleState::Off)
            AddSpindle(lineNo);
    }
}

// T selects a tool; M6 is a pause to change to it, after which it is in the spindle and the
// spindle and coolant are off (the program's next M3, M4, M7 or M8 switches them on again);
// M61 says which tool is in the spindle, without a pause.
void Reader::ChangeTool(int lineNo, const Parsed& p) {
    if (const Word* t = p.w['T']) {
        state_.tool = static_cast<int>(t->value);
        if (!p.m[kToolGroup])
            Note(lineNo, "T", "selects a tool for the next M6; nothing happens on its own");
    }
    if (p.m[kToolGroup] && p.m[kToolGroup]->kind == MKind::ToolChange) {
        Action a = NewAction(ActionType::Pause, lineNo);
        a.pause = PauseKind::ToolChange;
        a.tool = std::max(state_.tool, 0);
        a.message = state_.tool >= 0 ? "change to tool " + std::to_string(state_.tool)
                                     : std::string("change the tool (no T word selects one)");
        AddMessage(a.message, true);
        AddAction(std::move(a));
        state_.spindle = SpindleState::Off;
        state_.spindleKnown = true;
        state_.mist = state_.flood = false;
        if (state_.tool >= 0) {
            Coords().tool = state_.tool;
            UseTool(state_.tool, lineNo);
        }
    }
    if (p.m[kToolGroup] && p.m[kToolGroup]->kind == MKind::SetTool) {
        state_.tool = Coords().tool = static_cast<int>(p.w['Q']->value);
        UseTool(state_.tool, lineNo);
    }
}

// M3, M4, M5: an action when the state or the speed asked differs from the last one.
void Reader::SetSpindle(int lineNo, const Parsed& p) {
    if (!p.m[kSpindleGroup]) return;
    const int n = p.m[kSpindleGroup]->number;
    const SpindleState asked = n == 3   ? SpindleState::Clockwise
                               : n == 4 ? SpindleState::CounterClockwise
                                        : SpindleState::Off;
    const bool same = state_.spindleKnown && state_.spindle == asked &&
                      (asked == SpindleState::Off || lastSpindleRpm_ == state_.rpm);
    state_.spindle = asked;
    state_.spindleKnown = true;
    if (!same) AddSpindle(lineNo);
}

// M7, M8 (or both), M9: an action when the outlets change.
void Reader::SetCoolant(int lineNo, const Parsed& p) {
    if (!p.m[kCoolantGroup]) return;
    const int n = p.m[kCoolantGroup]->number;
    bool mist = state_.mist, flood = state_.flood;
    if (n == 9) mist = flood = false;
    if (n == 7 || p.mistAndFlood) mist = true;
    if (n == 8 || p.mistAndFlood) flood = true;
    if (!state_.coolantKnown || mist != state_.mist || flood != state_.flood) {
        Action a = NewAction(ActionType::Coolant, lineNo);
        a.mist = mist;
        a.flood = flood;
        AddAction(std::move(a));
    }
    state_.coolantKnown = true;
    state_.mist = mist;
    state_.flood = flood;
}

// The line's move, or the cycle words it keeps for later lines.
void Reader::RunMotion(int lineNo, const Parsed& p, const LineMotion& lm) {
    const LineWords& w = p.w;
    const int coord = p.coord ? p.coord->tenths : 0;
    if (coord == 280 || coord == 300) return GoToStored(w, coord, lineNo);
    if (lm.axisWords || lm.arcWords) {
        if (lm.motion < 0) {
            Refuse(lineNo, "no motion mode",
                   "coordinates without a motion mode (G0, G1, G2 or G3)");
        } else if ((lm.motion < 2 || lm.cycle) && lm.arcWords) {
            for (char c : {'I', 'J', 'K', 'R'})
                if (w[c]) {
                    Refuse(lineNo, std::string("outside arc ") + c,
                           std::string(w[c]->text) + " outside an arc (G2 or G3)");
                    break;
                }
        } else if (lm.cycle) {
            Cycle(w, lm.motion, lineNo);
        } else {
            Motion(w, lm.motion, lineNo, coord == 530);
        }
    } else if (lm.cycleLine) {
        KeepCycleWords(w);
    }
}

// M0 and M1 pause; M2 and M30 end the program.
void Reader::Stop(int lineNo, const Parsed& p) {
    const MInfo* stop = p.m[kStopGroup];
    if (!stop) return;
    if (stop->kind == MKind::Stop && !refusedLine_) {
        Action a = NewAction(ActionType::Pause, lineNo);
        a.pause = stop->number == 0 ? PauseKind::ProgramStop : PauseKind::OptionalStop;
        a.message = stop->number == 0 ? "program stop (M0)" : "optional stop (M1)";
        AddMessage(a.message, false);
        AddAction(std::move(a));
    } else if (stop->kind == MKind::End) {
        End(lineNo);
    }
}

void Reader::AddSpindle(int lineNo) {
    Action a = NewAction(ActionType::Spindle, lineNo);
    a.spindle = state_.spindle;
    a.rpm = state_.rpm;
    lastSpindleRpm_ = state_.rpm;
    AddAction(std::move(a));
}

// Adds the line's comment to a pause message; for a tool change, the comment of a
// comment line just before it too, where CAM programs put the tool's name.
void Reader::AddMessage(std::string& message, bool toolChange) const {
    const std::string& text = !comments_.empty() ? comments_
                              : toolChange       ? previousComment_
                                                 : comments_;
    if (!text.empty()) message += ": " + text.substr(0, 200);
}

// Where the axis words of the line go, in machine coordinates: absolute ones are offset by
// the work system and G92 in force (unless they are machine coordinates already), distances
// are not.
Point3 Reader::Target(const LineWords& w, bool machine) const {
    if (!machine && Coords().Rotation() != 0.0) {
        // A rotated system: the words are taken in its own axes, and turned with them.
        Point3 work = Coords().ToWork(state_.pos);
        for (int axis = 0; axis < 3; ++axis)
            if (const Word* word = w["XYZ"[axis]]) {
                const double v = word->value * state_.mmPerUnit;
                Coord(work, axis) = state_.absolute ? v : Coord(work, axis) + v;
            }
        return Coords().ToMachine(work);
    }
    Point3 target = state_.pos;
    const Point3 offset = machine ? Point3{} : Coords().Offset();
    for (int axis = 0; axis < 3; ++axis) {
        const Word* word = w["XYZ"[axis]];
        if (word == nullptr) continue;
        const double v = word->value * state_.mmPerUnit;
        Coord(target, axis) = state_.absolute ? v + Coord(offset, axis) : Coord(state_.pos, axis) + v;
    }
    return target;
}

void Reader::Motion(const LineWords& w, int motion, int lineNo, bool machine) {
    const Point3 target = Target(w, machine);
    if (motion != 0 && state_.feed <= 0.0) {
        Refuse(lineNo, "no feed",
               "no feedrate for this move: give F in the file or --feed");
        state_.pos = target;
        return;
    }
    Move m;
    m.start = state_.pos;
    m.end = target;
    m.rapid = motion == 0;
    m.feed = motion == 0 ? 0.0 : state_.feed / 60.0;
    m.line = lineNo;
    m.corner = state_.corner;
    if (motion <= 1) {
        m.type = MoveType::Line;
        if (Distance(target, state_.pos) > kSamePoint) Emit(m, lineNo);
    } else {
        Arc(w, motion, target, m, lineNo);
    }
    state_.pos = target;
}

// R, the depth, P and Q of a canned cycle line, kept for the lines after it.
void Reader::KeepCycleWords(const LineWords& w) {
    const Plane& pl = PlaneOf(state_.plane);
    if (const Word* r = w['R']) state_.cycleR = r->value * state_.mmPerUnit;
    if (const Word* d = w["XYZ"[pl.n]]) state_.cycleDepth = d->value * state_.mmPerUnit;
    if (const Word* pw = w['P']) state_.cycleDwell = pw->value;
    if (const Word* q = w['Q']) state_.cyclePeck = q->value * state_.mmPerUnit;
}

void Reader::Cycle(const LineWords& w, int code, int lineNo) {
    KeepCycleWords(w);
    const std::string name = CodeName('G', code * 10);
    const Plane& pl = PlaneOf(state_.plane);
    const char depthLetter = "XYZ"[pl.n];
    if (state_.feed <= 0.0)
        return Refuse(lineNo, "no feed", "no feedrate for this move: give F in the file or --feed");
    if (!state_.cycleR)
        return Refuse(lineNo, "cycle R", name + " needs R, the level it starts the hole from");
    if (!state_.cycleDepth)
        return Refuse(lineNo, "cycle depth",
                      name + " needs " + depthLetter + ", the bottom of the hole");
    if ((code == 82 || code == 89) && !state_.cycleDwell)
        return Refuse(lineNo, "cycle P", name + " needs P, the dwell at the bottom in seconds");
    if ((code == 73 || code == 83) && !state_.cyclePeck)
        return Refuse(lineNo, "cycle Q", name + " needs Q, the depth of each peck");
    CycleRequest q;
    q.code = code;
    q.a = pl.a;
    q.b = pl.b;
    q.n = pl.n;
    // The cycle is worked out in the file's coordinates, its moves handed on in the machine's.
    q.start = Coords().ToWork(state_.pos);
    q.incremental = !state_.absolute;
    q.retractToR = state_.retractToR;
    if (const Word* wa = w["XYZ"[pl.a]]) {
        q.hasA = true;
        q.posA = wa->value * state_.mmPerUnit;
    }
    if (const Word* wb = w["XYZ"[pl.b]]) {
        q.hasB = true;
        q.posB = wb->value * state_.mmPerUnit;
    }
    q.r = *state_.cycleR;
    q.depth = *state_.cycleDepth;
    q.dwell = state_.cycleDwell.value_or(0.0);
    q.peck = state_.cyclePeck.value_or(0.0);
    if (const Word* l = w['L']) {
        if (l->value < 1.0 || l->value != std::floor(l->value) || l->value > kMaxRepeats)
            return Refuse(lineNo, "cycle L",
                          std::string(l->text) + ": the holes of a line are a whole number from 1 to " +
                              std::to_string(kMaxRepeats));
        q.repeats = static_cast<int>(l->value);
    }
    std::string error;
    if (!ExpandCycle(q, cycleSteps_, error)) return Refuse(lineNo, "cycle", name + ": " + error);
    for (const CycleStep& step : cycleSteps_) {
        if (step.kind == CycleStep::Dwell) {
            Action a = NewAction(ActionType::Dwell, lineNo);
            a.seconds = step.seconds;
            AddAction(std::move(a));
            continue;
        }
        Move m;
        m.start = state_.pos;
        m.end = Coords().ToMachine(step.to);
        m.rapid = step.kind == CycleStep::Rapid;
        m.feed = m.rapid ? 0.0 : state_.feed / 60.0;
        m.line = lineNo;
        m.corner = state_.corner;
        Emit(m, lineNo);
        state_.pos = m.end;
    }
}

}  // namespace vexo::tool
