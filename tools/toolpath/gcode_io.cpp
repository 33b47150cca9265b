// The I/O module's words, read when the run acts on them (GcodeOptions::ioWords): M62/M63
// P (an output on or off with the next move), M64/M65 P (at once), M66 P L Q (wait for a
// digital input: L1 rise, L2 fall, L3 high, L4 low, Q the time-out in seconds), M67/M68 E Q
// (a PWM channel's duty in percent, with the next move or at once).
#include <cmath>
#include <string>

#include "toolpath/gcode_reader.h"

namespace vexo::tool {

namespace {

bool WholePort(double v) { return v >= 0.0 && v <= kMaxIoPort && v == std::floor(v); }

}  // namespace

// The word of the line, or a refusal naming what is wrong with it.
bool Reader::IoWordOf(int lineNo, const Parsed& p, IoWord& word) {
    const LineWords& w = p.w;
    const std::string name = "M" + std::to_string(p.ioM);
    const auto refuse = [&](const std::string& why) {
        Refuse(lineNo, name + " words", name + ": " + why);
        return false;
    };
    word = {};
    word.line = lineNo;
    const bool output = p.ioM <= 65, wait = p.ioM == 66;
    const char portLetter = output || wait ? 'P' : 'E';
    const char otherLetter = portLetter == 'P' ? 'E' : 'P';
    if (wait && w['E'] && !w['P'])
        return refuse("waiting for an analog input (E) is not supported: give P, a digital input");
    if (w[otherLetter]) return refuse(std::string(w[otherLetter]->text) + ": " + name + " takes " + portLetter);
    const Word* port = w[portLetter];
    if (port == nullptr || !WholePort(port->value))
        return refuse(std::string("give ") + portLetter + ", the " +
                      (output ? "output" : wait ? "input" : "PWM channel") + " number, 0 to " +
                      std::to_string(kMaxIoPort));
    word.port = static_cast<int>(port->value);
    if (output) {
        if (w['Q']) return refuse(std::string(w['Q']->text) + ": " + name + " takes no Q");
        word.kind = IoWord::Kind::Output;
        word.on = p.ioM == 62 || p.ioM == 64;
        word.withMotion = p.ioM <= 63;
        return true;
    }
    const Word* q = w['Q'];
    if (wait) {
        const Word* l = w['L'];
        if (l == nullptr || l->value != std::floor(l->value) || l->value < 0.0 || l->value > 4.0)
            return refuse("give L, what to wait for: 1 rise, 2 fall, 3 high, 4 low");
        if (l->value == 0.0)
            return refuse("L0 reads the input into #5399 as the file is read, ahead of the "
                          "machine: wait for a level or an edge (L1 to L4) instead");
        if (q == nullptr || !(q->value > 0.0) || q->value > 1e6)
            return refuse("give Q, the seconds to wait at most (above 0): the job stops at this "
                          "line when they run out");
        word.kind = IoWord::Kind::WaitInput;
        word.wait = static_cast<IoWord::Wait>(static_cast<int>(l->value));
        word.timeout = q->value;
        return true;
    }
    if (q == nullptr || !(q->value >= 0.0 && q->value <= 100.0))
        return refuse("give Q, the duty in percent, 0 to 100");
    word.kind = IoWord::Kind::Analog;
    word.percent = q->value;
    word.withMotion = p.ioM == 67;
    return true;
}

void Reader::AddIoWord(int lineNo, const Parsed& p) {
    IoWord word;
    if (!IoWordOf(lineNo, p, word)) return;
    Action a = NewAction(ActionType::Pause, lineNo);
    a.pause = PauseKind::ProgramStop;
    a.message = "M" + std::to_string(p.ioM) + ": " + IoWordText(word);
    a.io = word;
    AddAction(std::move(a));
}

}  // namespace vexo::tool
