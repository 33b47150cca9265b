// Path preparation: the stage between the G-code reader and the look-ahead generator. It
// turns a program of lines, arcs and helices into one sequence of path elements, each with
// its own feed, and decides every join: a stop where the file needs one (a reversal, an
// exact stop, actions done with the axes at rest), a blend where a tangent arc within the
// tolerance is faster than the sharp corner, and otherwise nothing: the generator slows the
// corner as far as its turn asks. The generator's own speeds at a join and on an arc come in
// through the configuration, so that this stage stays pure: geometry in, elements out,
// nothing here talks to the network.
//
// The tolerance budget: half of the path tolerance goes to the blends (the distance of a
// blend arc from the programmed corner), the other half to the generator's chords (the
// distance between the straight line the drives draw from point to point and the prepared
// path), so that the drawn path stays within the tolerance of the programmed one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolpath/gcode.h"

namespace vexo::tool {

struct PrepareConfig {
    double tickRate = 61.035156;  // path points per second
    // mm: default path tolerance (G64 P in the file overrides it for the blends), split
    // between the blends and the generator's chords (see ChordTolerance).
    double tolerance = 0.01;
    bool exactStop = false;       // every corner a stop, whatever the file says
    double rapidFeed = 0.0;       // mm/s for G0; 0: the axes' rapid rates, else the fastest F
    // mm/s of G0 on each axis, X, Y, Z; 0: none. A rapid runs as fast as the axes it moves
    // allow along its direction (and within rapidFeed when that is set too).
    std::array<double, 3> axisRapid{};
    double maxFeed = 0.0;         // mm/s the axes can take (point word); 0: no limit
    double feedOverride = 100.0;  // percent applied to every F
    double defaultFeed = 0.0;     // mm/s for moves read without any F; 0: none
    // What the generator allows: the speed, mm/s, at which it passes a join from unit
    // direction a to unit direction b between elements of lengths la and lb (0: it stops
    // there; infinite: tangent), and the speed on an arc of radius r about unit normal n.
    std::function<double(const Point3& a, const Point3& b, double la, double lb)> joinSpeed;
    std::function<double(double r, const Point3& n)> arcSpeed;
};

// The generator's chord tolerance for a configuration: half of the path tolerance.
double ChordTolerance(const PrepareConfig& config);

// Why a join stops, is blended or slows, with the numbers of it in Decision.
enum class JoinWhy : uint8_t {
    Reversal,      // stop: the path turns back by more than 150 degrees
    ExactStop,     // stop: G61 or G61.1 in force
    ExactStopAll,  // stop: every corner, as the user asked
    Actions,       // stop: actions done with the axes at rest (a rest of the generator)
    Sharp,         // stop: the generator cannot pass the turn and no blend fits
    Blended,       // a tangent arc replaces the corner
    Slowed,        // left to the generator, which passes it below the feeds
    Merged,        // nearly collinear lines run as one (G64 Q)
    Folded,        // moves far shorter than the chord tolerance run as part of the next
};

// True for the reasons at which the axes come to rest.
bool IsStop(JoinWhy why);
// True for the stops the file needs (reversals, exact stops, actions).
bool IsNeededStop(JoinWhy why);

// One element handed to the generator.
struct PathSegment {
    MoveType type = MoveType::Line;
    Point3 start;
    Point3 end;
    Point3 center;  // arcs and helices: in the start's plane
    Point3 normal;  // arcs: unit, counter-clockwise about it
    double length = 0.0;
    double feed = 0.0;  // mm/s asked (after the override, the rapid rate and the maximum)
    int line = 0;       // line of the file of the move it comes from
    size_t move = 0;    // index of that move in the program
    bool rapid = false;  // that move is a rapid (G0); a blend between a rapid and a cut is not
    WorkFrame frame{};   // the work coordinates the file wrote that move in
    enum class Origin { Programmed, Trimmed, Blend } origin = Origin::Programmed;
    // The join into it: a stop (the generator's junction 0), or left to the generator.
    bool stopBefore = false;
    // Actions done with the axes at rest before it: program.actions[actionsFrom ..
    // actionsEnd).
    size_t actionsFrom = 0, actionsEnd = 0;
};

// What preparation decided at a join, and why.
struct Decision {
    JoinWhy why = JoinWhy::Reversal;
    int line = 0;
    Point3 at;               // the join (Merged, Folded: the first move's start)
    double angle = 0.0;      // the turn at the join, degrees
    double radius = 0.0;     // Blended: radius of the arc, mm
    double asked = 0.0;      // Slowed, Blended: the lower feed beside the join, mm/s
    double given = 0.0;      // Slowed, Blended: the speed at the join, mm/s
    size_t count = 0;        // Merged: lines merged; Folded: moves; Actions: actions at the join
    // Merged: largest distance of a corner point from the line; Folded: of a folded move's
    // end from where the folded moves start, mm.
    double deviation = 0.0;
    std::string what;        // Actions: the actions in words ("dwell of 0.500 s, spindle on")
};

// The one place decisions become words: "reversal of 170.0 degrees", "exact stop (G61)",
// "corner of 90.0 degrees blended at radius 0.120 mm", ...
std::string DecisionText(const Decision& d);
// The kind alone, to group decisions by: "reversal", "exact stop (G61)", "corner blended".
std::string DecisionKindText(JoinWhy why);

// One item of the prepared path, in path order. Only the member its kind names is set.
struct PreparedItem {
    enum class Kind : uint8_t { Element, Action, Message, Decision };
    Kind kind = Kind::Element;
    PathSegment element;   // Element
    Action action;         // Action: done with the axes at rest before the next element
    GcodeMessage message;  // Message: shown as the axes pass it (between elements)
    Decision decision;     // Decision: a join decided; comes before the element after that join
    size_t index = 0;      // Action, Message: its number among the actions or messages added
};

// Hands an item over to `to`: its kind, its index and the member its kind names, exchanged
// rather than copied where that member holds text (the others in `to` stay as they were).
void HandOver(PreparedItem& from, PreparedItem& to);

// What preparation needs from the whole file before its first element, gathered move by
// move by a first pass that keeps nothing else: the fastest feed (the rapid rate when the
// configuration sets none) and the moves above what the axes can take (for the warning).
class FeedSurvey {
public:
    explicit FeedSurvey(const PrepareConfig& config);
    void Add(const Move& m);
    // mm/s of rapids without the axes' rapid rates: the configuration's, else the fastest
    // feed, else the axes' limit; 0 when there is none.
    double RapidFeed() const;
    // mm/s of one rapid move: the rate the axes' rapid rates allow along its direction
    // (within the configuration's rapid feed), else RapidFeed.
    double RapidFeedOf(const Move& m) const;
    // mm/s a move asks after the override, the rapid rate and the axes' limit; 0: none.
    double FeedOf(const Move& m) const;
    // The warning of feeds above what the axes can take, empty when there are none.
    std::string Warning() const;
    // True when every rapid's rate is known from the configuration alone (its rapid feed,
    // or a rapid rate on every axis): the preparation then needs nothing of the whole file.
    bool RapidsKnown() const;

private:
    double scale_, defaultFeed_, maxFeed_, rapidFeed_;
    std::array<double, 3> axisRapid_;
    double fastest_ = 0.0;
    size_t moves_ = 0;
    // Feeds above the axes' limit (rapids apart: their rate is known at the end).
    size_t overCount_ = 0, overFirst_ = 0;
    int overLine_ = 0;
    double overAsked_ = 0.0;
    size_t rapids_ = 0, firstRapid_ = 0;
    int rapidLine_ = 0;
};

// The refusals known before any element, so that a first pass can refuse a file before
// anything moves: a bad configuration, and per move a coordinate that is not a number or
// beyond a kilometre, an arc without a plane or a radius, an arc whose end is not on its
// circle, a move without a feed, a rapid without a rate (which needs the survey of the
// whole file).
std::optional<GcodeError> CheckMove(const Move& move, const PrepareConfig& config,
                                    const FeedSurvey& survey);
// Its two halves, for a caller checking many moves under one configuration: the
// configuration's refusal (the same for every move), and a move's own.
std::optional<GcodeError> CheckPrepareConfig(const PrepareConfig& config);
std::optional<GcodeError> CheckMoveAlone(const Move& move, const PrepareConfig& config,
                                         const FeedSurvey& survey);

// Preparation as the program comes: moves, actions and messages are added in program order
// and the prepared items taken out in path order as soon as they are decided. An element
// comes out once the join at its end is decided; it holds only the element whose end join
// is open, the lines of a G64 Q merge in progress and the items not taken yet.
//
// PathSegment::move and actionsFrom/actionsEnd count the moves and actions as they are
// added. Actions come out between the element before them and the one after (whose
// stopBefore is set), messages between the elements of the moves they came between, a
// decision before the element after its join. After Finish, what is left comes out. Adds
// after Finish or after an error are ignored.
class PathPreparer {
public:
    PathPreparer(const PrepareConfig& config, const FeedSurvey& survey);
    ~PathPreparer();
    PathPreparer(PathPreparer&&) noexcept;
    PathPreparer& operator=(PathPreparer&&) noexcept;

    void Add(const Move& move);
    void Add(const Action& action);
    void Add(const GcodeMessage& message);
    void Finish();  // the program has ended
    // The next item in path order; false when none is ready (or all is out after Finish).
    bool Next(PreparedItem& out);
    // Set when the configuration or a move cannot be prepared: nothing more comes out.
    const std::optional<GcodeError>& Error() const;
    double MaxDeviation() const;
    int MaxDeviationLine() const;
    double ChordTolerance() const;
    std::vector<std::string> Warnings() const;  // the feed warning

private:
    struct State;
    std::unique_ptr<State> s_;
};

struct Prepared {
    std::vector<PathSegment> elements;
    std::vector<size_t> actionsAfter;  // done at rest after the last element
    std::vector<Decision> decisions;
    // The generator's chord tolerance, mm (ChordTolerance of the configuration).
    double chordTolerance = 0.0;
    // Largest distance of the prepared path from the programmed one, mm.
    double maxDeviation = 0.0;
    int maxDeviationLine = 0;
    // Warnings given once (a feed above what the axes can take, ...).
    std::vector<std::string> warnings;
    // Set when the program or the settings cannot be prepared (a setting that is not a
    // positive number, a move without a feed, moves that do not join); elements is then
    // empty.
    std::optional<GcodeError> error;
};

// The whole program prepared: a survey of its feeds, a check of every move, then a
// PathPreparer fed in program order.
Prepared PreparePath(const Program& program, const PrepareConfig& config);

}  // namespace vexo::tool
