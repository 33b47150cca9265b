// Reading tool-path files: the G-code that CAM programs write, turned into a program of
// moves (lines, arcs and helices in millimetres, each with the line of the file it came
// from) and actions between them (spindle, coolant, dwell, pauses). A pure function of the
// text: nothing here talks to the network or the planner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolpath/geom.h"
#include "toolpath/io_word.h"
#include "toolpath/tool_table.h"
#include "toolpath/work_coords.h"

namespace vexo::tool {

enum class MoveType { Line, Arc };

// How the join at the end of a move is taken (G61, G61.1, G64).
enum class CornerMode { Blend, ExactStop };

struct CornerSettings {
    CornerMode mode = CornerMode::Blend;
    // G64 P: largest distance of a blend from the programmed corner, mm; negative: the
    // tool's default (--tolerance).
    double tolerance = -1.0;
    // G64 Q: lines within this distance of one straight line may be merged, mm; negative:
    // none given.
    double mergeTolerance = -1.0;
};

// The work coordinates a move was written in: the offset from them to machine coordinates
// (the system's origin plus the G92 offset in force), the system, and whether G92 adds to it.
struct WorkFrame {
    Point3 offset;     // mm: machine minus work coordinates
    int system = 0;    // 0 (G54) to 8 (G59.3)
    bool g92 = false;  // a G92 offset is in force
};

// The frame of the coordinates in force: WorkCoords::Offset with its system.
WorkFrame FrameOf(const WorkCoords& coords);
// "G54", "G55 with G92".
std::string WorkFrameName(const WorkFrame& frame);

// One programmed move. Coordinates are absolute, in millimetres, in machine coordinates: the
// file's coordinates plus the work offset in force when the move was read (see
// work_coords.h), which `frame` keeps.
struct Move {
    MoveType type = MoveType::Line;
    bool rapid = false;   // written as G0: runs at the rapid rate, feed is 0
    Point3 start;
    Point3 end;
    // Arcs: the centre, in the plane through the start point perpendicular to the normal,
    // and the unit normal the arc runs counter-clockwise about. An arc whose end lies off
    // that plane (end - start has a component along the normal) is a helix: it climbs
    // evenly along the normal as it turns. An arc ending where it starts (in the plane) is
    // a full circle.
    Point3 center;
    Point3 normal;
    double feed = 0.0;    // millimetres per second asked by the file; 0 for rapid moves
    int line = 0;         // line of the file, from 1
    CornerSettings corner;  // in force for the join at this move's end
    WorkFrame frame{};      // the work coordinates the file wrote it in
};

enum class ActionType {
    Spindle,   // M3, M4, M5, or S while the spindle runs
    Coolant,   // M7, M8, M9
    Dwell,     // G4 P (seconds)
    Pause,     // M0, M1 (optional stop), M6 tool change
};

enum class SpindleState { Off, Clockwise, CounterClockwise };
enum class PauseKind { ProgramStop, OptionalStop, ToolChange };

// Something the machine does with the axes at rest, between moves.
struct Action {
    ActionType type = ActionType::Dwell;
    int line = 0;
    // Position in the program: the action comes after moves[0 .. beforeMove-1] and before
    // moves[beforeMove].
    size_t beforeMove = 0;
    // Spindle: the state asked and the speed in force (revolutions per minute; 0 none given).
    SpindleState spindle = SpindleState::Off;
    double rpm = 0.0;
    // Coolant: the outlets on after this action.
    bool mist = false;
    bool flood = false;
    // Dwell.
    double seconds = 0.0;
    // Pause: its kind, the tool asked (ToolChange), and what the user is told, e.g.
    // "change to tool 2".
    PauseKind pause = PauseKind::ProgramStop;
    int tool = 0;
    std::string message;
    // An I/O module's word (M62 to M68), read with GcodeOptions::ioWords: handed on as a
    // pause (type Pause, the word told in the message) so that a run that does not act on
    // the word stops there and asks; a run that acts on it does the word instead.
    std::optional<IoWord> io;
};

// A word the reader accepted without an effect on the motion, reported once per kind:
// the word ("G43 H", "T"), what became of it, the first line and how often it appeared.
struct GcodeNote {
    std::string word;
    std::string what;
    int firstLine = 0;
    int count = 0;
};

// A (MSG, ...) or (DEBUG, ...) comment, to be shown as the run passes it: between
// moves[0 .. beforeMove-1] and moves[beforeMove]. The axes do not stop for it. A line run
// many times (in a loop or a subroutine) gives a message each time, DEBUG with the values of
// its parameters at that pass.
struct GcodeMessage {
    int line = 0;
    size_t beforeMove = 0;
    std::string text;
};

struct GcodeError {
    int line = 0;         // first line of the file with this cause, from 1
    std::string message;  // the word and the reason
    int count = 1;        // lines with this cause
};

struct GcodeOptions {
    // Feedrate in millimetres per minute until the file gives an F word; 0 for none.
    double defaultFeed = 0.0;
    // Where the axes stand, in machine coordinates, when the path begins.
    Point3 start;
    // Loop passes and subroutine calls allowed in the file (O-words); beyond them the file
    // is refused as one whose loop does not end.
    long maxFlowPasses = 1000000;
    // Moves a program may hold when it is read whole (ParseGcode); a stream holds none and
    // sets no limit (0).
    size_t maxMoves = 10000000;
    // The first line to run (0: from the start). The lines before it are read for the state
    // they leave, not run; the program begins with an approach from where the axes stand
    // (`axesAt`, or `start` when unset; machine coordinates) to where that line begins (see
    // from_line.h).
    int fromLine = 0;
    std::optional<Point3> axesAt = std::nullopt;
    // Z height the approach crosses at, in the file's coordinates where the line begins;
    // NaN: the highest the program went before the line.
    double clearance = std::numeric_limits<double>::quiet_NaN();
    // mm/s of the approach's last leg down to where the line begins; NaN: the feed of the
    // program's last move down in Z before the line (the feed in force when none went down).
    double plungeFeed = std::numeric_limits<double>::quiet_NaN();
    // The machine and work coordinates the program starts with: homed or not, the work
    // systems' origins, the G92 offset, the stored positions and the travel. The default (not
    // homed, every offset zero) reads the file's coordinates as machine coordinates. Its
    // tool is the one in the spindle and its tool offset the one in force.
    WorkCoords coords{};
    // The tool table (G43 H, G10 L1/L10/L11, #5410 and on); unset: none, and G43 takes the
    // offset as 0 with a note.
    std::optional<ToolTable> tools = std::nullopt;
    // Hand the I/O module's words (M62 to M68) on as actions (Action::io), for a run that
    // acts on them; otherwise M62 to M65, M67 and M68 are noted and ignored, and M66 refused.
    bool ioWords = false;
};

// A tool a program uses: its number, the first line that puts it in the spindle or applies
// its length, and the length offset (mm) its last G43 applied; unset: never applied.
struct ToolUse {
    int tool = 0;
    int firstLine = 0;
    std::optional<double> length;
};

struct Program {
    Point3 start;
    std::vector<Move> moves;
    std::vector<Action> actions;  // in program order
    std::vector<GcodeNote> notes;
    std::vector<GcodeMessage> messages;  // in program order
    // Line of the M2 or M30 that ended the program, 0 when the file just ends; lines with
    // code after it are counted, not run.
    int endLine = 0;
    int linesAfterEnd = 0;
    // The coordinates as the program leaves them (see ReadSummary::coords).
    WorkCoords coords{};
};

struct GcodeResult {
    Program program;
    // Every distinct cause of refusal, in order of first appearance; empty when the file
    // can be run. When set, the program is incomplete.
    std::vector<GcodeError> errors;
    // The first of errors, for callers that report one.
    std::optional<GcodeError> error;
};

// Reads a whole file's text. Zero-length moves are dropped.
GcodeResult ParseGcode(std::string_view text, const GcodeOptions& options = {});

// One thing a reading hands on, in program order: a move, an action, or a message.
struct ProgramItem {
    enum class Kind : uint8_t { Move, Action, Message };
    Kind kind = Kind::Move;
    Move move;
    Action action;
    GcodeMessage message;
};

// What a reading found besides its items; complete once the stream has ended.
struct ReadSummary {
    std::vector<GcodeError> errors;  // as GcodeResult's
    std::vector<GcodeNote> notes;
    int endLine = 0;
    int linesAfterEnd = 0;
    int lines = 0;  // lines of the file read (of the text, not counting loop passes)
    size_t moves = 0, actions = 0, messages = 0;
    // The text was held whole: a file with O-words (for the jumps of its loops and calls)
    // or standard input; otherwise it streamed by a buffer at a time.
    bool heldWhole = false;
    // The machine and work coordinates as the program leaves them: GcodeOptions::coords
    // changed by its G10, G92, G28.1, G30.1 and work system words. Kept by the tool for the
    // next job when the program ran; of no meaning when it was refused.
    WorkCoords coords{};
    // The tool table as the program leaves it, and whether a G10 L1, L10 or L11 changed it
    // (the tool writes it back when the program ran).
    std::optional<ToolTable> tools;
    bool toolsChanged = false;
    // The tools the program puts in the spindle (M6, M61) or whose length it applies (G43,
    // G43.2 H), in order of first use.
    std::vector<ToolUse> toolUses;
};

// Reads a program as it streams by: lines are read from the file as the items are taken,
// so that neither the file nor its moves are ever held whole (except a file with O-words,
// whose text is held for its jumps). The same items, in the same order, as ParseGcode's
// program; the summary, complete at the end, has its errors and notes.
class GcodeStream {
public:
    // Reads a text held by the stream.
    explicit GcodeStream(std::string text, const GcodeOptions& options = {});
    // Opens a file ("-": standard input, held whole); nullptr with the reason when it
    // cannot be read.
    static std::unique_ptr<GcodeStream> Open(const std::string& path, const GcodeOptions& options,
                                             std::string& error);
    ~GcodeStream();
    GcodeStream(const GcodeStream&) = delete;
    GcodeStream& operator=(const GcodeStream&) = delete;

    // The next item; false at the end of the program (or once a read error ends it).
    bool Next(ProgramItem& item);
    const ReadSummary& Summary() const;
    // True when the file itself could not be read to its end (an I/O error).
    bool ReadFailed() const;

private:
    struct Impl;
    explicit GcodeStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The length of a move along the path, in millimetres; arcs run counter-clockwise about
// their normal, and an arc that ends where it starts is a full circle.
double MoveLength(const Move& move);

// Widens [low, high] to hold the whole move: its ends, and an arc's extremes along each axis.
void WidenExtent(const Move& move, Point3& low, Point3& high);

// Why a set of coordinates cannot be read from (a system beyond the nine, an origin, offset
// or stored position that is not a number, a travel whose lowest is above its highest);
// empty when it can. A reading refuses such a set before its first line.
std::string CoordsFault(const WorkCoords& coords);

// Where a move leaves the machine's travel (coords.travel), when the machine is homed: the
// axis (0 X, 1 Y, 2 Z), the farthest point the move reaches beyond it (an arc's or a
// helix's true extent, not only its ends), and the limit passed.
struct TravelExcess {
    int axis = 0;
    double reached = 0.0;  // mm, machine coordinates
    double limit = 0.0;    // the lowest or the highest of the travel, mm
    bool below = false;    // below the lowest; otherwise above the highest
    WorkFrame frame{};     // the work coordinates in force (coords)
};
std::optional<TravelExcess> LeavesTravel(const Move& move, const WorkCoords& coords);

// The point in the file's words and on the machine: "X would leave its travel: 500.000 mm
// in work coordinates (G54) is 600.000 mm in machine coordinates, 50.000 mm above the
// highest 550 mm"; where the work offset of the axis is 0, "X would leave its travel:
// -3.500 mm in work (G54) and machine coordinates, 3.500 mm below the lowest 0 mm".
std::string TravelMessage(const TravelExcess& excess);

// Points along a move, from its start to its end, close enough together for a drawing
// (arcs every few degrees). The start point is included.
void SampleMove(const Move& move, std::vector<Point3>& out);

}  // namespace vexo::tool
