// The reader of G-code lines: the modal state carried from line to line and the carrying
// out of each line, which hands on moves, actions and messages in program order.
//
// Each line is taken in the order a G-code machine executes it: feed, spindle speed, tool
// selection, tool change, spindle, coolant, dwell, plane, units, corner mode, distance modes,
// motion, and last the stops and the program end. Words with no effect on this machine are
// reported once per kind as notes. A word that cannot be carried out safely refuses the
// line; reading goes on so that one result names every distinct cause, each with its first
// line and the number of lines it refused.
//
// Its pieces by phase: the lines and what the reader hands on (gcode_reader.cpp), the words
// of a line sorted into their modal groups (gcode_modal.cpp), a line carried out
// (gcode_execute.cpp), arcs (gcode_arcs.cpp), and machine and work coordinates
// (gcode_coords.cpp).
//
// The position kept is in machine coordinates, as are the moves handed on; a line's absolute
// coordinates are its work coordinates, offset by the work system and G92 in force. The words come from gcode_words, the
// codes' meanings from gcode_codes, canned cycles from gcode_cycles; a file with O-words is
// run by gcode_flow, which hands the reader its lines in the order the flow takes them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolpath/gcode.h"
#include "toolpath/gcode_codes.h"
#include "toolpath/gcode_comp.h"
#include "toolpath/gcode_cycles.h"
#include "toolpath/gcode_expr.h"
#include "toolpath/gcode_flow.h"
#include "toolpath/gcode_words.h"

namespace vexo::tool {

constexpr double kMmPerInch = 25.4;
// Two points closer than this (mm) are one point.
constexpr double kSamePoint = 1e-9;

// The modal state carried from line to line.
struct Modal {
    // 0 to 3, or a canned cycle (73, 81...); -1 before the first motion G-code and after G80
    int motion = -1;
    int plane = 17;
    bool absolute = true;
    bool absoluteArcCentre = false;  // G90.1
    double mmPerUnit = 1.0;
    double feed = 0.0;  // millimetres per minute
    CornerSettings corner;
    Point3 pos;  // machine coordinates
    // Spindle and coolant as last asked; unknown until the file first says.
    bool spindleKnown = false;
    SpindleState spindle = SpindleState::Off;
    double rpm = 0.0;
    bool coolantKnown = false;
    bool mist = false;
    bool flood = false;
    int tool = -1;  // selected by T; -1 none
    bool retractToR = false;  // G99
    // Words of canned cycles kept from line to line until G80 or G0 to G3 (mm, seconds).
    std::optional<double> cycleR, cycleDepth, cycleDwell, cyclePeck;
};

// Where a word is on the line, by letter.
struct LineWords {
    std::array<const Word*, 26> at{};
    const Word* operator[](char letter) const { return at[letter - 'A']; }
};

class Reader : public FlowHooks {
public:
    explicit Reader(const GcodeOptions& options);

    // Reads one line of the file; after the program's end, only counts the lines with code.
    void ReadLine(std::string_view line, int lineNo);
    // The next item read and not yet taken.
    bool Pop(ProgramItem& item);

    bool Ended() const { return ended_; }
    // The input has ended (after its last line).
    void InputEnded(int lineNo) { FinishInput(lineNo); }
    ReadSummary& Summary() { return summary_; }
    ParameterStore& Params() { return params_; }

    // ---- What the flow of O-words asks of the reader.

    void RunLine(const SourceLine& line) override { Line(line.text, line.number); }
    void Refuse(int lineNo, std::string key, const std::string& message) override;
    bool Stopped() const override { return ended_; }
    bool Full() const override { return outHead_ < out_.size(); }

private:
    // Causes and notes seen so far, by key: where each is in its list and the last line
    // counted in it.
    struct Tally {
        std::unordered_map<std::string, size_t> index;
        std::vector<int> lastLine;
    };

    // The pieces of one line, sorted out before anything is carried out.
    struct Parsed {
        LineWords w;
        const GInfo* g[kGGroups] = {};
        const Word* gWord[kGGroups] = {};
        const MInfo* m[kMGroups] = {};
        const Word* mWord[kMGroups] = {};
        bool dwell = false;
        bool lengthOffset = false;  // G43, G43.1, G43.2, G49
        bool refusedG = false;    // a refused G-code that would have taken more words
        bool refusedM = false;    // a refused M-code, with the words it would have taken
        bool loseAxes = false;    // a refused word that moves the axes somewhere unknown
        bool outputM = false;     // M62-M68: P, Q and E belong to it
        int ioM = 0;              // with GcodeOptions::ioWords: the I/O word's number, 62 to 68
        bool toolNumberM = false; // M61: Q belongs to it
        bool overrideM = false;   // M50, M51, M53: P belongs to it
        bool mistAndFlood = false; // M7 and M8 on one line
        const Word* unknownM = nullptr; // an M-code with no meaning here: P and Q belong to it
        const GInfo* coord = nullptr;   // G10, G28, G53, G92... (one per line)
        const Word* coordWord = nullptr;
    };

    // The motion a line makes: its own motion G-code, else the mode in force.
    struct LineMotion {
        int motion = -1;
        bool cycle = false;      // a canned cycle
        bool axisWords = false;  // X, Y or Z
        bool arcWords = false;   // I, J, K, or R outside a cycle
        bool arcLine = false;    // an arc that the line's words make
        bool cycleLine = false;  // a line that drills or names the cycle: P, Q and L are its
        bool coordAxes = false;  // X, Y, Z belong to G10, G28, G30 or G92, not to a move
    };

    // ---- Lines and what the reader hands on (gcode_reader.cpp).

    void Line(std::string_view line, int lineNo);
    // Lines that are no G-code (a tape mark, grbl's commands, block delete): noted or
    // refused, true when the line is done with.
    bool SkipLine(std::string_view line, int lineNo);
    void Note(int lineNo, std::string word, const char* what);
    void UpdateMachineView();
    void AddProgramMessage(int lineNo, std::string text);
    Action NewAction(ActionType type, int lineNo) const;
    void AddAction(Action a);
    void Emit(const Move& m, int lineNo);
    void EmitOut(Move m, int lineNo);
    ProgramItem& Push(ProgramItem::Kind kind);
    void End(int lineNo);

    // ---- The words of a line in their modal groups (gcode_modal.cpp).

    bool Sort(int lineNo, Parsed& p);
    bool SortG(int lineNo, const Word& w, Parsed& p);
    bool SortM(int lineNo, const Word& w, Parsed& p);
    bool SortOther(int lineNo, const Word& w, Parsed& p);
    LineMotion MotionOf(const Parsed& p) const;
    void CheckWords(int lineNo, const Parsed& p, bool arcLine, bool cycle);
    void CheckValues(int lineNo, const Parsed& p);
    void ApplySettings(const Parsed& p);

    // ---- A line carried out (gcode_execute.cpp).

    void Execute(int lineNo);
    void NoteWords(int lineNo, const Parsed& p);
    void KeepRefusedLine(int lineNo, const Parsed& p, const LineMotion& lm);
    void SetFeedAndSpeed(int lineNo, const Parsed& p);
    void ChangeTool(int lineNo, const Parsed& p);
    void SetSpindle(int lineNo, const Parsed& p);
    void SetCoolant(int lineNo, const Parsed& p);
    void RunMotion(int lineNo, const Parsed& p, const LineMotion& lm);
    void Stop(int lineNo, const Parsed& p);
    void AddSpindle(int lineNo);
    void AddMessage(std::string& message, bool toolChange) const;
    // Where the axis words of the line go; `machine`: they are machine coordinates (G53).
    Point3 Target(const LineWords& w, bool machine = false) const;
    void Motion(const LineWords& w, int motion, int lineNo, bool machine = false);
    void KeepCycleWords(const LineWords& w);
    void Cycle(const LineWords& w, int code, int lineNo);

    // ---- Machine and work coordinates (gcode_coords.cpp).

    WorkCoords& Coords() { return summary_.coords; }
    const WorkCoords& Coords() const { return summary_.coords; }
    void CheckCoords(int lineNo, Parsed& p, const LineMotion& lm);
    void CheckG10(int lineNo, const Parsed& p);
    void SetCoords(const Parsed& p);
    void SetG10(const Parsed& p);
    void SetG92(const LineWords& w);
    void SetG52(const LineWords& w);
    void GoToStored(const LineWords& w, int tenths, int lineNo);
    void Rapid(const Point3& to, int lineNo);

    // ---- Tools: the tool in the spindle, length offsets and the tool table
    // (gcode_tools.cpp).

    void CheckTools(int lineNo, const Parsed& p);
    void CheckG10Tool(int lineNo, const Parsed& p);
    bool KnownTool(int lineNo, int tool, const std::string& what);
    void SetToolOffset(int lineNo, const Parsed& p);
    void SetToolTable(const Parsed& p);
    void UseTool(int tool, int lineNo, std::optional<double> length = std::nullopt);
    // True for a length offset that takes the line's axis words as its values (G43.1, G43.2
    // without H).
    static bool LengthTakesAxes(const Parsed& p);

    // ---- Cutter radius compensation (gcode_tools.cpp; its geometry in gcode_comp.cpp).

    void CheckComp(int lineNo, const Parsed& p, const LineMotion& lm);
    bool CompRadius(int lineNo, const Parsed& p, double& radius);
    void SetComp(int lineNo, const Parsed& p);
    void FinishComp(int lineNo);
    void FlushComp(std::vector<CutterComp::Item>& items, int lineNo);
    // At the end of the file: a compensated move still waiting is handed on.
    void FinishInput(int lineNo);

    // ---- The I/O module's words (gcode_io.cpp).

    bool IoWordOf(int lineNo, const Parsed& p, IoWord& word);
    void AddIoWord(int lineNo, const Parsed& p);

    // ---- Arcs (gcode_arcs.cpp).

    void Arc(const LineWords& w, int motion, const Point3& target, Move& m, int lineNo);
    bool ArcTurns(const Word* p, int& turns, int lineNo);
    void EmitTurns(Move& m, int turns, const Plane& pl, int lineNo);

    Modal state_;
    ParameterStore params_;
    LineExtras extras_;
    ReadSummary summary_;
    std::vector<ProgramItem> out_;  // read, not yet taken: the items of one line at most
    size_t outHead_ = 0;
    size_t maxMoves_ = 0;
    Tally errorTally_, noteTally_;
    std::vector<Word> words_;
    std::vector<CycleStep> cycleSteps_;
    std::string comments_, previousComment_;
    double lastSpindleRpm_ = -1.0;
    long extraTurns_ = 0;
    bool ended_ = false;
    bool refusedLine_ = false;
    bool axesLost_ = false;
    // The moves emitted are in the rotated work system's axes: Emit turns them into the
    // machine's.
    bool turnArcs_ = false;
    bool ioWords_ = false;
    CutterComp comp_;
    bool compFlushing_ = false;
    // Where the last compensated move left the tool: the start of the move after G40.
    std::optional<Point3> exitFrom_;
};

}  // namespace vexo::tool
