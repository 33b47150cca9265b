// The words of a line in their modal groups: every G- and M-code looked up and placed in
// its group (two of one group on a line conflict), every other word under its letter (two of
// one letter conflict); then the words that belong to nothing on the line and the values
// that cannot be carried out are refused, before anything is. The settings of a line
// (plane, units, corner mode, distance modes, motion mode) become the modal state here.
#include "toolpath/gcode_reader.h"

#include <cmath>

namespace vexo::tool {

bool Reader::Sort(int lineNo, Parsed& p) {
    for (const Word& w : words_) {
        bool placed = true;
        switch (w.letter) {
            case 'G': placed = SortG(lineNo, w, p); break;
            case 'M': placed = SortM(lineNo, w, p); break;
            case 'N': break;  // a line number: no meaning of its own
            default: placed = SortOther(lineNo, w, p); break;
        }
        if (!placed) return false;
    }
    return true;
}

// A G-code in its group; false when it conflicts with another of the group on the line.
bool Reader::SortG(int lineNo, const Word& w, Parsed& p) {
    const int t = Tenths(w.value);
    const GInfo* info = t >= 0 ? FindG(t) : nullptr;
    auto name = [&] { return t >= 0 ? CodeName('G', t) : std::string(w.text); };
    if (info == nullptr) {
        Refuse(lineNo, name(), "unsupported G-code " + name());
        p.refusedG = true;
        return true;
    }
    if (info->group != kNonModal) {
        if (p.g[info->group] != nullptr && p.g[info->group] != info) {
            Refuse(lineNo, "conflict",
                   "conflicting G-codes " + std::string(p.gWord[info->group]->text) +
                       " and " + std::string(w.text));
            return false;
        }
        p.g[info->group] = info;
        p.gWord[info->group] = &w;
    }
    switch (info->kind) {
        case GKind::Refuse:
            Refuse(lineNo, name(), name() + ": " + info->why);
            p.refusedG = true;
            if (LosesAxes(info->tenths)) p.loseAxes = true;
            break;
        case GKind::Coords:
            if (p.coord != nullptr && p.coord != info) {
                Refuse(lineNo, "conflict",
                       "conflicting G-codes " + std::string(p.coordWord->text) + " and " +
                           std::string(w.text));
                return false;
            }
            p.coord = info;
            p.coordWord = &w;
            break;
        case GKind::Note: Note(lineNo, name(), info->why); break;
        case GKind::Dwell: p.dwell = true; break;
        case GKind::LengthOffset: p.lengthOffset = true; break;
        default: break;
    }
    return true;
}

// An M-code in its group; false when it conflicts with another of the group on the line.
bool Reader::SortM(int lineNo, const Word& w, Parsed& p) {
    const int t = Tenths(w.value);
    if (t < 0 || t % 10 != 0) {
        const std::string name(w.text);
        Refuse(lineNo, "M " + name, "unsupported M-code " + name);
        return true;
    }
    const int number = t / 10;
    const MInfo& info = FindM(number);
    auto name = [&] { return CodeName('M', t); };
    if (info.group != kOtherM) {
        // M7 and M8 may share a line: both outlets on.
        const bool coolantPair = info.group == kCoolantGroup &&
                                 p.m[kCoolantGroup] != nullptr &&
                                 p.m[kCoolantGroup]->number != 9 && number != 9;
        if (p.m[info.group] != nullptr && !coolantPair &&
            p.m[info.group]->number != number) {
            Refuse(lineNo, "conflict",
                   "conflicting M-codes " + std::string(p.mWord[info.group]->text) +
                       " and " + std::string(w.text));
            return false;
        }
        if (coolantPair) {
            p.mistAndFlood = true;
        } else {
            p.m[info.group] = &info;
            p.mWord[info.group] = &w;
        }
    }
    if (number >= 62 && number <= 68) {
        p.outputM = true;
        if (ioWords_) {
            if (p.ioM != 0) {
                Refuse(lineNo, "two I/O words",
                       "two of M62 to M68 on one line: give each a line of its own");
                return false;
            }
            p.ioM = number;
            return true;
        }
    }
    if (number == 61) p.toolNumberM = true;
    if (number == 50 || number == 51 || number == 53) p.overrideM = true;
    if (info.kind == MKind::Refuse) {
        Refuse(lineNo, name(), name() + ": " + info.why);
        p.refusedM = true;
    } else if (&info == &kUnknownM) {
        if (!p.unknownM) p.unknownM = &w;  // noted with its words, below
        else Note(lineNo, name(), info.why);
    } else if (info.kind == MKind::Note) {
        Note(lineNo, name(), info.why);
    }
    return true;
}

// Any other word under its letter; false when the letter is there twice.
bool Reader::SortOther(int lineNo, const Word& w, Parsed& p) {
    const Word*& slot = p.w.at[w.letter - 'A'];
    if (slot != nullptr) {
        Refuse(lineNo, std::string("two ") + w.letter,
               std::string("two ") + w.letter + " words on one line");
        return false;
    }
    slot = &w;
    return true;
}

Reader::LineMotion Reader::MotionOf(const Parsed& p) const {
    const LineWords& w = p.w;
    const bool motionCode = p.g[kMotionGroup] && p.g[kMotionGroup]->kind == GKind::Motion;
    LineMotion lm;
    lm.motion = motionCode ? p.g[kMotionGroup]->value : state_.motion;
    lm.cycle = IsCycle(lm.motion);
    // G10, G28, G30 and G92 take the axis words (and refuse arc words) themselves.
    lm.coordAxes = (p.coord != nullptr && TakesAxisWords(p.coord->tenths)) || LengthTakesAxes(p);
    lm.axisWords = !lm.coordAxes && (w['X'] || w['Y'] || w['Z']);
    lm.arcWords = !lm.coordAxes && (w['I'] || w['J'] || w['K'] || (w['R'] && !lm.cycle));
    lm.arcLine = (lm.motion == 2 || lm.motion == 3) && (lm.axisWords || lm.arcWords);
    // A cycle's P, Q and L belong to a line that drills or names the cycle.
    lm.cycleLine = lm.cycle && (lm.axisWords || motionCode);
    return lm;
}

// Words that belong to nothing on the line, or to things this machine does not have.
void Reader::CheckWords(int lineNo, const Parsed& p, bool arcLine, bool cycle) {
    const LineWords& w = p.w;
    for (char axis : {'A', 'B', 'C', 'U', 'V', 'W'})
        if (w[axis])
            Refuse(lineNo, std::string("axis ") + axis,
                   std::string(w[axis]->text) + ": there is no " + axis +
                       " axis here: this machine moves X, Y and Z (rotary and parallel axes are "
                       "not supported)");
    if (w['O'])
        Refuse(lineNo, "O", std::string(w['O']->text) +
                                ": an O-word starts its line, with its keyword (sub, call, if...)");
    if (w['E'] && !p.outputM)
        Refuse(lineNo, "E", std::string(w['E']->text) + ": extrusion is " + kPrinterWord);
    if (p.refusedG || p.refusedM) return;  // their words are part of that refusal
    const bool g10 = p.coord != nullptr && p.coord->tenths == 100;
    if (w['L'] && !cycle && !g10 && p.ioM != 66)
        Refuse(lineNo, "L", std::string(w['L']->text) + ": no word on the line takes L");
    const int length = p.g[kLengthGroup] ? p.g[kLengthGroup]->tenths : 0;
    if (w['H'] && length != 430 && length != 432)
        Refuse(lineNo, "H", std::string(w['H']->text) + ": H goes with G43 or G43.2");
    const int pUsers = p.dwell + (p.g[kCornerGroup] && p.g[kCornerGroup]->value == 64) +
                       arcLine + p.outputM + p.overrideM + cycle + (p.unknownM != nullptr) + g10;
    if (w['P'] && pUsers == 0)
        Refuse(lineNo, "P", std::string(w['P']->text) + ": no word on the line takes P");
    if (w['P'] && pUsers > 1)
        Refuse(lineNo, "P twice",
               std::string(w['P']->text) + ": two words on the line would take this P");
    const bool qUser = (p.g[kCornerGroup] && p.g[kCornerGroup]->value == 64) || p.outputM ||
                       p.toolNumberM || cycle || p.unknownM;
    if (w['Q'] && !qUser)
        Refuse(lineNo, "Q", std::string(w['Q']->text) + ": no word on the line takes Q");
}

// Values that must make sense before anything is carried out.
void Reader::CheckValues(int lineNo, const Parsed& p) {
    const LineWords& w = p.w;
    if (const Word* f = w['F']; f && !(f->value > 0.0))
        Refuse(lineNo, "F", "feedrate " + std::string(f->text) + " must be above 0");
    if (const Word* s = w['S']; s && s->value < 0.0)
        Refuse(lineNo, "S", "spindle speed " + std::string(s->text) + " is below 0");
    if (const Word* t = w['T']; t && (t->value < 0.0 || t->value != std::floor(t->value)))
        Refuse(lineNo, "T", std::string(t->text) + ": a tool number is a whole number");
    if (p.dwell && !p.refusedG) {
        if (!w['P'])
            Refuse(lineNo, "G4 P", "G4 without P: give the dwell in seconds");
        else if (w['P']->value < 0.0)
            Refuse(lineNo, "G4 P", "G4 " + std::string(w['P']->text) + ": a dwell is not negative");
    }
    const bool g64 = p.g[kCornerGroup] && p.g[kCornerGroup]->value == 64;
    if (g64) {
        for (char c : {'P', 'Q'})
            if (w[c] && w[c]->value < 0.0)
                Refuse(lineNo, "G64", "G64 " + std::string(w[c]->text) + ": a tolerance is not negative");
    }
}

// The line's plane, units, corner mode, distance modes and motion mode.
void Reader::ApplySettings(const Parsed& p) {
    if (p.g[kUnitsGroup]) state_.mmPerUnit = p.g[kUnitsGroup]->value == 20 ? kMmPerInch : 1.0;
    if (p.g[kPlaneGroup]) state_.plane = p.g[kPlaneGroup]->value;
    if (const GInfo* c = p.g[kCornerGroup]) {
        if (c->value == 61) {
            state_.corner.mode = CornerMode::ExactStop;
        } else {
            const Word* pw = p.w['P'];
            const Word* qw = p.w['Q'];
            state_.corner.mode = CornerMode::Blend;
            state_.corner.tolerance = pw && pw->value >= 0.0 ? pw->value * state_.mmPerUnit : -1.0;
            state_.corner.mergeTolerance =
                qw && qw->value >= 0.0 ? qw->value * state_.mmPerUnit : -1.0;
        }
    }
    if (p.g[kDistanceGroup]) state_.absolute = p.g[kDistanceGroup]->value == 90;
    if (p.g[kArcDistanceGroup]) state_.absoluteArcCentre = p.g[kArcDistanceGroup]->value == 90;
    if (p.g[kReturnGroup]) state_.retractToR = p.g[kReturnGroup]->value == 99;
    // The axes stay where they are in machine coordinates; their work coordinates change.
    // Unhomed, only G54 is known (the others are refused).
    if (const GInfo* ws = p.g[kWorkGroup]; ws && (ws->value == 0 || Coords().homed))
        Coords().active = ws->value;
    if (p.g[kMotionGroup] && p.g[kMotionGroup]->kind == GKind::Motion) {
        state_.motion = p.g[kMotionGroup]->value;
        if (!IsCycle(state_.motion)) {
            state_.cycleR.reset();
            state_.cycleDepth.reset();
            state_.cycleDwell.reset();
            state_.cyclePeck.reset();
        }
    }
}

}  // namespace vexo::tool
