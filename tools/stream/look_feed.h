// Feeding a prepared program to the library's look-ahead generator: the generator's set-up
// from the run's settings, its speeds for the preparation, the queue entries a program
// becomes (each element, with the rests of the actions before it), queueing them as the
// generator takes them, and the dry walk that makes every point without the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

// One entry of the generator's queue. Its index in FeedEntries is the generator's index.
struct FeedEntry {
    enum class Kind : uint8_t { Element, Dwell, Hold } kind = Kind::Element;
    size_t element = 0;  // the element it is, or the one it comes before (elements.size(): end)
    // Dwell: the dwell action; Hold: the actions done at it, program.actions[from, end).
    size_t actionsFrom = 0, actionsEnd = 0;
    double seconds = 0.0;  // Dwell
};

// The entries of a prepared program: for each element the rests of the actions before it
// (a dwell a rest of its seconds, a run of other actions one hold), then the element; the
// actions after the last element as rests at the end.
std::vector<FeedEntry> FeedEntries(const Program& program, const Prepared& prepared);

// Queues the entries as the generator takes them.
class GeneratorFeeder {
public:
    GeneratorFeeder(const Program& program, const Prepared& prepared);

    // Empties the generator's queue at the path's start (LookClear).
    void Begin();
    // Queues entries until the generator's queue is full; the refused element otherwise.
    std::optional<GcodeError> TopUp();
    bool AllQueued() const { return next_ == entries_.size(); }
    size_t Queued() const { return next_; }

    const std::vector<FeedEntry>& Entries() const { return entries_; }
    // The entry of a generator index (clamped to the entries).
    const FeedEntry& Entry(int64_t index) const;
    // Line of the file of a generator index.
    int LineOf(int64_t index) const;
    Point3 Start() const { return start_; }
    Point3 End() const { return end_; }

private:
    const Program& program_;
    const Prepared& prepared_;
    std::vector<FeedEntry> entries_;
    size_t next_ = 0;
    Point3 start_, end_;
};

// What the dry walk found: the points made (rests included), their time, and a refusal.
struct DryWalk {
    int64_t points = 0;
    double seconds = 0.0;
    std::optional<GcodeError> refusal;
};

// Runs the whole program through the generator without the network (LookDryPoints),
// releasing every hold at once; `sink` sees each batch of points (x, y, z each, mm) with the
// generator index of the newest. The generator must be set up; leaves its queue cleared.
DryWalk WalkDry(const Program& program, const Prepared& prepared, double tickSeconds,
                const std::function<void(const double* xyz, int32_t n, int32_t index)>& sink = {});

}  // namespace vexo::tool
