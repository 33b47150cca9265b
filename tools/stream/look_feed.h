// Feeding a prepared path to the library's look-ahead generator: the generator's set-up
// from the run's settings, its speeds for the preparation, the queue entries the path
// becomes (each element, with the rests of the actions before it) drawn and queued as the
// generator takes them, and the dry walk that makes every point without the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "toolpath/gcode.h"
#include "toolpath/prepare.h"
#include "stream/run_settings.h"

namespace vexo::tool {

// Sets up the axes and the generator: SetPathParams (rate, buffer, axes, group, scales) and
// LookSetLimits (--accel, the axis limits, the chord tolerance). Returns SetPathParams'
// result (-1 without the axes on the network: the rate is taken all the same, which is all
// a dry walk needs), or -10 when the generator refuses the limits.
int32_t SetUpGenerator(const RunConfig& run, double chordTolerance);

// Fills the preparation's join and arc speeds from the generator (LookJoinSpeed,
// LookArcSpeed), under the limits SetUpGenerator set.
void UseGeneratorSpeeds(PrepareConfig& config);

// One entry of the generator's queue, with what the run needs of it while it is queued.
struct FeedEntry {
    enum class Kind : uint8_t { Element, Dwell, Hold } kind = Kind::Element;
    int line = 0;        // line of the file: the element's, or the first action's
    size_t element = 0;  // running number of the element it is, or of the one it comes before
    size_t move = 0;     // Element: the program's move it comes from
    PathSegment segment;   // Element
    double seconds = 0.0;  // Dwell
    // Dwell: the dwell; Hold: the actions done at it, with the axes at rest.
    std::vector<Action> actions;
    // The file's messages to show as the axes reach this entry.
    std::vector<GcodeMessage> messages;
};

// Where the feeder draws the prepared path from, an item at a time; false at its end.
using PreparedSource = std::function<bool(PreparedItem& item)>;

// The items of a program prepared whole, in path order.
PreparedSource ItemsOf(const Program& program, const Prepared& prepared);

// Queues the prepared path as the generator takes it, keeping only the entries the axes have
// not passed: a window, whatever the path's length. An entry's index is the generator's.
class GeneratorFeeder {
public:
    // The preparation's decisions drawn from the source are passed over: a source that
    // wants them (the check's tally) takes them as it hands the items on.
    GeneratorFeeder(PreparedSource source, Point3 start);
    GeneratorFeeder(const Program& program, const Prepared& prepared);

    // Empties the generator's queue at the path's start (LookClear).
    void Begin();
    // Queues entries until the generator's queue is full or the path has all gone in; the
    // refused entry otherwise.
    std::optional<GcodeError> TopUp();
    bool AllQueued() const { return drained_ && pending_.empty(); }
    int64_t Queued() const { return queued_; }
    // Forgets the entries before `index`: the axes have passed them.
    void Passed(int64_t index);

    // The entry of a generator index (clamped to the entries kept).
    const FeedEntry& Entry(int64_t index) const;
    // Line of the file of a generator index.
    int LineOf(int64_t index) const;
    Point3 Start() const { return start_; }
    // The end of the last element queued: the path's end once all is queued.
    Point3 End() const { return end_; }
    size_t Elements() const { return elements_; }
    size_t Stops() const { return stops_; }
    int LastLine() const { return lastLine_; }
    // True when the whole path was drawn and holds no element: actions alone.
    bool Empty() const { return drained_ && elements_ == 0; }
    // The actions of the entries not yet queued, taken out (a path of actions alone).
    std::vector<Action> TakeActions();
    // The file's messages after the path's last move: shown once it is done.
    std::vector<GcodeMessage> TakeMessagesAfter() { return std::exchange(messages_, {}); }

private:
    // Draws items until one entry is ready; false at the source's end.
    bool Draw();
    void MakeRests(size_t element);

    PreparedSource source_;
    std::deque<FeedEntry> kept_;     // queued, from index base_
    int64_t base_ = 0;
    int64_t queued_ = 0;
    std::deque<FeedEntry> pending_;  // drawn, not yet queued
    std::vector<Action> actions_;    // drawn, waiting for the entry they make
    std::vector<GcodeMessage> messages_;
    bool drained_ = false;
    Point3 start_, end_;
    size_t elements_ = 0, stops_ = 0;
    int lastLine_ = 0;
    FeedEntry none_;
};

// What the dry walk found: the points made (rests included), their time, and a refusal.
struct DryWalk {
    int64_t points = 0;
    double seconds = 0.0;
    std::optional<GcodeError> refusal;
};

// Runs the whole path of the feeder through the generator without the network (LookDryPoints),
// releasing every hold at once; `sink` sees each batch of points (x, y, z each, mm) with the
// generator index of the newest. The generator must be set up; leaves its queue cleared.
DryWalk WalkDry(GeneratorFeeder& feeder, double tickSeconds,
                const std::function<void(const double* xyz, int32_t n, int32_t index)>& sink = {});

}  // namespace vexo::tool
