// The run's core: checks, the choice of actions, and the loop of named states that streams
// the prepared runs through the planner.
//
// Each run of the prepared program becomes a planner path: ClearSegList at its start, its
// segments queued as far as the planner's queue holds them and topped up behind the
// segment in work, the feedrate set to the first segment's and raised whenever the
// generator enters a faster segment. When AddPathPoints reports the path complete, the
// axes still have the X servo's buffered points to run; the loop polls the X servo until
// its buffer is empty and path mode has ended (both in the status items the planner asks
// for), sleeping for the points still buffered rather than for a fixed time, does the
// actions that come before the next run, and starts that run at once. Every later path is
// anchored so that the file's coordinates stay on the counts the first path gave them.
#include "stream/run_core.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <thread>

#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <algorithm>

#include "stream/fault_recovery.h"
#include "stream/path_queue.h"
#include "toolpath/fixed_text.h"
#include "path/point_counts.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

constexpr const char* kAxisNames = "XYZ";
// Bit of a servo's auxiliary status byte that is set while it runs in path mode.
constexpr uint8_t kAuxPathMode = 0x40;
// Entries of the planner's segment ring: one more than it lets the host fill.
constexpr int32_t kRingEntries = PathQueueSize + 1;
// How often progress is reported while a path runs, host seconds.
constexpr double kProgressEvery = 0.2;
// Longest a halt after Ctrl-C may take, machine seconds, beyond the points buffered.
constexpr double kHoldLimit = 30.0;
// Machine seconds allowed beyond the buffered points for the axes to come to rest.
constexpr double kRestSlack = 2.0;
// Tries of one exchange at a stop before the path is given up: fewer than the four failures
// in a row after which the library refuses to send.
constexpr int kExchangeTries = 3;

std::string AxisLabel(int axis, uint8_t addr) {
    return std::string(1, kAxisNames[axis]) + " axis (address " + std::to_string(addr) + ")";
}

bool IsPathServo(const ModuleKind& m) {
    return (m.type == ModTypeServo || m.type == ModTypeServo90) && m.version >= 70 &&
           m.version <= 79;
}

// Highest output bit of an I/O module of a version.
int IoOutputLimit(uint8_t version) { return version == 1 ? 11 : 6; }

// Whether a move travels along an axis: a line that changes that coordinate, or an arc
// that is not flat in it (a helix climbing along it counts too).
bool MovesAlong(const Move& m, int axis) {
    if (std::fabs(Coord(m.end, axis) - Coord(m.start, axis)) > 1e-9) return true;
    return m.type == MoveType::Arc && std::fabs(Coord(m.normal, axis)) < 1.0 - 1e-9;
}

std::string Fixed(double v, int decimals) { return FormatFixed(v, decimals); }

}  // namespace

// ---- Pure checks -------------------------------------------------------------------------

std::optional<ModuleKind> NetworkModule(uint8_t addr) {
    const uint8_t type = VexoGetModType(addr);
    if (type == ModTypeNone) return std::nullopt;
    return ModuleKind{type, VexoGetModVer(addr)};
}

std::optional<std::string> CheckAxisModules(const RunConfig& run, const ModuleLookup& modules) {
    for (int i = 0; i < 3; ++i) {
        const uint8_t addr = run.axes[static_cast<size_t>(i)];
        if (addr == 0) continue;
        const auto m = modules(addr);
        if (!m || !IsPathServo(*m))
            return AxisLabel(i, addr) + " is not a servo with path mode (versions 70 to 79)";
        const double scale = run.scales[static_cast<size_t>(i)];
        if (!(scale != 0.0 && std::isfinite(scale)))
            return "the scale of the " + std::string(1, kAxisNames[i]) + " axis must not be 0";
    }
    return std::nullopt;
}

std::optional<std::string> CheckOutputModules(const MachineOutputs& outputs,
                                              const ModuleLookup& modules) {
    for (const NamedOutput& n : NamedOutputs(outputs)) {
        if (!*n.bit) continue;
        const OutputBit& b = **n.bit;
        const auto m = modules(b.addr);
        if (!m || m->type != ModTypeIo)
            return std::string(n.name) + ": module " + std::to_string(b.addr) +
                   " is not an I/O module";
        if (n.pwm) {
            if (b.bit != 1 && b.bit != 2)
                return std::string(n.name) + ": an I/O module has PWM channels 1 and 2";
        } else if (b.bit < 0 || b.bit > IoOutputLimit(m->version)) {
            return std::string(n.name) + ": the I/O module at " + std::to_string(b.addr) +
                   " (version " + std::to_string(m->version) + ") has output bits 0 to " +
                   std::to_string(IoOutputLimit(m->version));
        }
    }
    return std::nullopt;
}

std::optional<GcodeError> CheckProgramAxes(const Program& program, const RunConfig& run) {
    for (const Move& m : program.moves)
        for (int i = 0; i < 3; ++i)
            if (run.axes[static_cast<size_t>(i)] == 0 && MovesAlong(m, i))
                return GcodeError{m.line,
                                  std::string("the path moves along ") + kAxisNames[i] +
                                      ", but there is no " + kAxisNames[i] + " axis (see --axes)"};
    return std::nullopt;
}

ActionPlan PlanActions(const Program& program, const MachineOutputs& outputs,
                       const PausePolicy& pauses) {
    ActionPlan plan;
    plan.program.start = program.start;
    plan.program.moves = program.moves;
    plan.program.notes = program.notes;
    plan.program.endLine = program.endLine;
    plan.program.linesAfterEnd = program.linesAfterEnd;

    std::map<std::string, size_t> noted;
    const auto ignore = [&](const std::string& word, const std::string& what, int line) {
        auto [it, fresh] = noted.emplace(word, plan.ignored.size());
        if (fresh) plan.ignored.push_back(GcodeNote{word, what, line, 0});
        ++plan.ignored[it->second].count;
    };

    // The wired outputs' state, so that a word that changes none of them costs no stop.
    bool spindleOn = false, spindleCcw = false, flood = false, mist = false;
    int duty = 0;
    for (const Action& a : program.actions) {
        bool act = false;
        switch (a.type) {
            case ActionType::Dwell:
                act = a.seconds > 0.0;
                break;
            case ActionType::Pause:
                act = a.pause != PauseKind::OptionalStop || pauses.optionalStop;
                if (!act) ignore("M1", "optional stop passed (see --optional-stop)", a.line);
                break;
            case ActionType::Spindle: {
                const char* word = a.spindle == SpindleState::Clockwise          ? "M3"
                                   : a.spindle == SpindleState::CounterClockwise ? "M4"
                                                                                 : "M5";
                if (!outputs.spindle && !outputs.spindlePwm) {
                    ignore(word, "no spindle output (see --spindle, --spindle-pwm)", a.line);
                    break;
                }
                const bool on = a.spindle != SpindleState::Off;
                const bool ccw = a.spindle == SpindleState::CounterClockwise;
                const int newDuty = SpindleDuty(outputs, on, a.rpm);
                if (outputs.spindle && on != spindleOn) act = true;
                if (outputs.spindleDir && on && ccw != spindleCcw) act = true;
                if (outputs.spindlePwm && newDuty != duty) act = true;
                if (on && !outputs.spindleDir && ccw)
                    ignore("M4 direction", "runs like M3: no direction bit (see --spindle)",
                           a.line);
                spindleOn = on;
                if (on) spindleCcw = ccw;
                duty = newDuty;
                break;
            }
            case ActionType::Coolant:
                if (outputs.flood && a.flood != flood) act = true;
                if (outputs.mist && a.mist != mist) act = true;
                if (!outputs.flood && a.flood && !flood)
                    ignore("M8", "no flood coolant output (see --coolant)", a.line);
                if (!outputs.mist && a.mist && !mist)
                    ignore("M7", "no mist coolant output (see --mist)", a.line);
                flood = a.flood;
                mist = a.mist;
                break;
        }
        if (act) plan.program.actions.push_back(a);
    }
    return plan;
}

std::optional<GcodeError> CheckPauses(const Program& acted, const PausePolicy& pauses,
                                      bool terminal) {
    if (terminal || pauses.continueAtPauses) return std::nullopt;
    for (const Action& a : acted.actions)
        if (a.type == ActionType::Pause)
            return GcodeError{a.line, a.message + ": the run would wait for Enter, and there is "
                                                  "no terminal (see --continue-at-pauses)"};
    return std::nullopt;
}

float AnchoredStart(int32_t pathPos, float scale, float offset, double near, double keep) {
    const float guess = static_cast<float>(double(pathPos) / scale - double(offset));
    // The offset is the difference rounded to single precision, and most often no start
    // gives the wanted one back exactly. Among the starts next to the guess, take one that
    // keeps `keep` on its counts, then the one whose offset comes nearest, then the one
    // nearest the file's coordinate.
    const float k = static_cast<float>(keep);
    const int32_t keepCounts = path::ToCounts(k, offset, scale);
    float best = guess;
    bool bestKeeps = false;
    double bestMiss = INFINITY;
    float candidate = guess;
    for (int i = 0; i < 8; ++i) candidate = std::nextafter(candidate, -INFINITY);
    for (int i = 0; i < 17; ++i) {
        const float off = path::AxisOffset(pathPos, scale, candidate);
        const bool keeps = path::ToCounts(k, off, scale) == keepCounts;
        const double miss = std::fabs(double(off) - offset);
        const bool better =
            keeps != bestKeeps ? keeps
            : miss != bestMiss ? miss < bestMiss
                               : std::fabs(candidate - near) < std::fabs(best - near);
        if (better) {
            best = candidate;
            bestKeeps = keeps;
            bestMiss = miss;
        }
        candidate = std::nextafter(candidate, INFINITY);
    }
    return best;
}

const char* RunStateName(RunState state) {
    switch (state) {
        case RunState::Run: return "run";
        case RunState::Hold: return "hold";
        case RunState::CornerStop: return "stop at a corner";
        case RunState::Dwell: return "dwell";
        case RunState::Pause: return "pause";
        case RunState::Abandon: return "abandon";
    }
    return "?";
}

// ---- The loop ------------------------------------------------------------------------------

namespace {

class Core {
public:
    Core(const Program& program, const Prepared& prepared, const CoreSettings& settings,
         RunHooks& hooks)
        : program_(program),
          prepared_(prepared),
          s_(settings),
          hooks_(hooks),
          tick_(PathTickSeconds(settings.run.rate)),
          scale_(settings.timeScale >= 1.0 && std::isfinite(settings.timeScale)
                     ? settings.timeScale
                     : 1.0) {}

    CoreResult Run() {
        if (!Axes() || !SetUpPlanner() || !SplitIntoPaths() || !SetUpOutputs()) return result_;
        result_.paths = paths_;
        if (paths_.empty()) {
            if (!DoActions(after_)) return result_;
            OutputsOff();
            result_.status = CoreStatus::Completed;
            result_.endReached = true;
            return result_;
        }
        if (!Anchor()) return result_;
        Stream();
        return result_;
    }

private:
    // ---- Outcomes
    bool Fail(CoreStatus status, std::string message, int line = 0) {
        result_.status = status;
        result_.message = std::move(message);
        result_.line = line;
        return false;
    }

    // Ends a run that cannot go on: outputs off, and the modules reset, which stops them.
    bool Abandon(CoreStatus status, std::string message, int line) {
        State(RunState::Abandon, line);
        OutputsOff();
        VexoShutdown();
        return Fail(status, std::move(message), line);
    }

    void State(RunState state, int line) {
        if (hooks_.observer) hooks_.observer->OnState(state, line);
    }

    int Interrupts() const { return hooks_.interrupts ? hooks_.interrupts() : 0; }

    // Waits machine seconds; false when interrupted.
    bool WaitMachine(double seconds) {
        const double until = hooks_.clock->Now() + seconds / scale_;
        for (;;) {
            if (Interrupts() > 0) return false;
            const double left = until - hooks_.clock->Now();
            if (left <= 0.0) return true;
            hooks_.clock->Sleep(std::min(left, 0.05));
        }
    }

    // One exchange with the axes at rest or between batches, tried again when its reply was
    // lost: a reply spoiled on the line is no reason to abandon a path (a command the
    // module acts on twice here does nothing more: reads, pings and the path-mode start).
    static bool Exchange(const std::function<int()>& send) {
        for (int attempt = 0; attempt < kExchangeTries; ++attempt)
            if (send() != 0) return true;
        return false;
    }

    // ---- Set-up
    bool Axes() {
        const RunConfig& c = s_.run;
        for (int i = 0; i < 3; ++i) {
            if (c.axes[static_cast<size_t>(i)] == 0) continue;
            axes_[n_] = c.axes[static_cast<size_t>(i)];
            index_[n_] = i;
            ++n_;
        }
        if (n_ == 0) return Fail(CoreStatus::Failed, "an X axis is required");
        if (auto e = CheckAxisModules(c, NetworkModule)) return Fail(CoreStatus::Refused, *e);
        if (auto e = CheckOutputModules(s_.outputs, NetworkModule))
            return Fail(CoreStatus::Refused, *e);
        if (auto e = CheckProgramAxes(program_, c))
            return Fail(CoreStatus::Refused, e->message, e->line);
        return true;
    }

    bool SetUpPlanner() {
        const RunConfig& c = s_.run;
        const auto f = [](double v) { return static_cast<float>(v); };
        const int32_t r = SetPathParams(c.rate, c.buffer, c.axes[0], c.axes[1], c.axes[2], c.group,
                                        f(c.scales[0]), f(c.scales[1]), f(c.scales[2]),
                                        f(PlannerAccel(s_.prepare)), f(PlannerDecel(s_.prepare)));
        if (r == -3) return Fail(CoreStatus::Failed, "the axes did not answer the path set-up");
        if (r != 0)
            return Fail(CoreStatus::Failed,
                        "the planner refused the axis set-up (code " + std::to_string(r) + ")");
        SetTangentTolerance(f(PlannerToleranceDeg(s_.prepare)));
        return true;
    }

    // Runs every segment through the planner's queue before anything moves: an arc it
    // cannot take refuses the file; a join it will not pass as tangent becomes one more stop.
    bool SplitIntoPaths() {
        std::vector<size_t> pending;
        for (size_t r = 0; r < prepared_.runs.size(); ++r) {
            const auto& segs = prepared_.runs[r].segments;
            const auto& before = prepared_.runs[r].actionsBefore;
            pending.insert(pending.end(), before.begin(), before.end());
            if (segs.empty()) continue;
            PlannerPath path{r, 0, 0, paths_.empty() ? "" : prepared_.runs[r].stopReason,
                             paths_.empty() ? 0 : segs.front().line};
            actionsBefore_.push_back(std::move(pending));
            pending.clear();
            ClearSegListAt(segs.front().start);
            for (size_t k = 0; k < segs.size(); ++k) {
                int32_t q = QueueSegment(segs[k]);
                if (q == -2) {
                    // Queue full: start a fresh piece with the previous segment, so that the
                    // join to this one is still checked.
                    ClearSegListAt(segs[k - 1].start);
                    QueueSegment(segs[k - 1]);
                    q = QueueSegment(segs[k]);
                }
                if (q == -1 && k > path.first) {
                    path.end = k;
                    paths_.push_back(path);
                    actionsBefore_.emplace_back();
                    path = PlannerPath{r, k, 0, "the planner's tangent check", segs[k].line};
                    ClearSegListAt(segs[k].start);
                    q = QueueSegment(segs[k]);
                }
                if (q < 0) {
                    ClearSegListAt(segs.front().start);
                    return Fail(CoreStatus::Refused,
                                segs[k].type == MoveType::Arc
                                    ? "the planner cannot take this arc (radius " +
                                          Fixed(Distance(segs[k].start, segs[k].center), 4) + " mm)"
                                    : "the planner cannot take this line",
                                segs[k].line);
                }
            }
            path.end = segs.size();
            paths_.push_back(path);
        }
        // Actions of runs without segments go before the next path, or at the end.
        after_ = std::move(pending);
        after_.insert(after_.end(), prepared_.actionsAfter.begin(), prepared_.actionsAfter.end());
        return true;
    }

    bool SetUpOutputs() {
        for (const auto* b : {&s_.outputs.spindle, &s_.outputs.spindleDir, &s_.outputs.flood,
                              &s_.outputs.mist})
            if (*b && (IoBitDirOut((*b)->addr, (*b)->bit) == 0 ||
                       IoClrOutBit((*b)->addr, (*b)->bit) == 0))
                return Fail(CoreStatus::Failed, "the I/O module at " + std::to_string((*b)->addr) +
                                                    " did not take its output set-up");
        if (s_.outputs.spindlePwm && !SetDuty(0))
            return Fail(CoreStatus::Failed, "the I/O module at " +
                                                std::to_string(s_.outputs.spindlePwm->addr) +
                                                " did not take its PWM set-up");
        outputsSet_ = true;
        return true;
    }

    bool SetDuty(uint8_t duty) {
        const OutputBit& p = *s_.outputs.spindlePwm;
        const uint8_t other = IoGetPWMVal(p.addr, p.bit == 1 ? 1 : 0);
        return IoSetPWMVal(p.addr, p.bit == 1 ? duty : other, p.bit == 1 ? other : duty) != 0;
    }

    bool SetBit(const std::optional<OutputBit>& b, bool on) {
        if (!b) return true;
        return (on ? IoSetOutBit(b->addr, b->bit) : IoClrOutBit(b->addr, b->bit)) != 0;
    }

    // Everything the machine drives, off; a failure is left alone (there is nothing more to
    // do about it than the reset that follows).
    void OutputsOff() {
        if (!outputsSet_) return;
        SetBit(s_.outputs.spindle, false);
        SetBit(s_.outputs.spindleDir, false);
        SetBit(s_.outputs.flood, false);
        SetBit(s_.outputs.mist, false);
        if (s_.outputs.spindlePwm) SetDuty(0);
    }

    // ---- Actions, with the axes at rest
    bool DoActions(const std::vector<size_t>& which) {
        for (size_t i : which) {
            if (i >= program_.actions.size()) continue;
            if (!DoAction(program_.actions[i])) return false;
        }
        return true;
    }

    bool DoAction(const Action& a) {
        const auto say = [&](const std::string& what) {
            if (hooks_.observer) hooks_.observer->OnAction(a, what);
        };
        const MachineOutputs& o = s_.outputs;
        switch (a.type) {
            case ActionType::Dwell:
                State(RunState::Dwell, a.line);
                say("dwell " + Fixed(a.seconds, 3) + " s");
                if (!WaitMachine(a.seconds)) return Interrupted(a.line);
                return true;
            case ActionType::Pause: {
                State(RunState::Pause, a.line);
                if (s_.pauses.continueAtPauses || !hooks_.person) {
                    say(a.message + " (going on)");
                    return true;
                }
                say(a.message + ": press Enter to go on");
                if (!hooks_.person->WaitForEnter([this] { return Interrupts() > 0; }))
                    return Interrupted(a.line);
                return true;
            }
            case ActionType::Spindle: {
                const bool on = a.spindle != SpindleState::Off;
                const bool ccw = a.spindle == SpindleState::CounterClockwise;
                bool ok = SetBit(o.spindleDir, on && ccw);
                const int duty = SpindleDuty(o, on, a.rpm);
                if (o.spindlePwm) ok = SetDuty(static_cast<uint8_t>(duty)) && ok;
                ok = SetBit(o.spindle, on) && ok;
                say(!on ? "spindle off"
                        : std::string("spindle on") + (ccw ? " counter-clockwise" : "") +
                              (a.rpm > 0.0 ? " at " + Fixed(a.rpm, 0) + " rpm" : "") +
                              (o.spindlePwm ? " (PWM " + std::to_string(duty) + "/255)" : ""));
                if (!ok)
                    return Abandon(CoreStatus::Failed, "the spindle output did not switch", a.line);
                return true;
            }
            case ActionType::Coolant: {
                const bool ok = SetBit(o.flood, a.flood) && SetBit(o.mist, a.mist);
                say(std::string("coolant: ") + (a.flood || a.mist ? "" : "off") +
                    (a.flood ? "flood" : "") + (a.flood && a.mist ? " and " : "") +
                    (a.mist ? "mist" : ""));
                if (!ok)
                    return Abandon(CoreStatus::Failed, "a coolant output did not switch", a.line);
                return true;
            }
        }
        return true;
    }

    bool Interrupted(int line) {
        if (Interrupts() >= 2)
            return Abandon(CoreStatus::Interrupted,
                           "stopped at once by a second interrupt; the modules were reset", line);
        State(RunState::Hold, line);
        OutputsOff();
        VexoShutdown();
        return Fail(CoreStatus::Interrupted,
                    "stopped at line " + std::to_string(line) +
                        " with the axes at rest; the outputs are off and the modules were reset",
                    line);
    }

    // ---- Anchoring
    // The axes' positions when the first path begins: the planner starts its points there
    // (position plus position error, what it reads itself).
    bool Anchor() {
        const Point3 start = Segments(paths_.front()).front().start;
        for (int k = 0; k < n_; ++k) {
            if (!Exchange([&] { return VexoReadStatus(axes_[k], ServoItemPos | ServoItemPError); }))
                return Fail(CoreStatus::Failed,
                            AxisLabel(index_[k], axes_[k]) + " did not answer the status read");
            const int32_t pos = ServoGetPos(axes_[k]) + ServoGetPError(axes_[k]);
            const int i = index_[k];
            const float scale = static_cast<float>(s_.run.scales[static_cast<size_t>(i)]);
            result_.offsets[static_cast<size_t>(i)] =
                path::AxisOffset(pos, scale, static_cast<float>(Coord(start, i)));
            offsetNow_[k] = result_.offsets[static_cast<size_t>(i)];
            held_[k] = pos;
        }
        return true;
    }

    // Counts the planner gives a coordinate of axis k on the path in work.
    int32_t Counts(int k, double coord) const {
        const int i = index_[k];
        return path::ToCounts(static_cast<float>(coord), offsetNow_[k],
                              static_cast<float>(s_.run.scales[static_cast<size_t>(i)]));
    }

    const std::vector<PathSegment>& Segments(const PlannerPath& p) const {
        return prepared_.runs[p.run].segments;
    }

    // Where each axis stands now (position plus position error, what the planner anchors
    // the next path on); an axis away from where the path left it is counted.
    bool ReadHeld(int line) {
        for (int k = 0; k < n_; ++k) {
            if (!Exchange([&] { return VexoReadStatus(axes_[k], ServoItemPos | ServoItemPError); }))
                return Abandon(CoreStatus::Failed,
                               AxisLabel(index_[k], axes_[k]) + " did not answer the status read",
                               line);
            const int32_t at = ServoGetPos(axes_[k]) + ServoGetPError(axes_[k]);
            if (std::llabs(static_cast<long long>(at) - held_[k]) > 1) ++result_.offPath;
            held_[k] = at;
        }
        return true;
    }

    // ---- Streaming
    // Clears the planner's queue at a start that keeps the file's coordinates on the same
    // counts, and queues the path from segment `from` on.
    bool BeginPath(const PlannerPath& p, size_t from) {
        const auto& segs = Segments(p);
        Point3 at = segs[from].start;
        for (int k = 0; k < n_; ++k) {
            const int i = index_[k];
            const float scale = static_cast<float>(s_.run.scales[static_cast<size_t>(i)]);
            const float start = AnchoredStart(held_[k], scale, result_.offsets[static_cast<size_t>(i)],
                                              Coord(at, i), Coord(segs[p.end - 1].end, i));
            Coord(at, i) = start;
            offsetNow_[k] = path::AxisOffset(held_[k], scale, start);
        }
        ClearSegList(static_cast<float>(at.x), static_cast<float>(at.y), static_cast<float>(at.z));
        // The axes stand on whole counts, a hair off the file's point: a connecting line
        // shorter than a count leads to it, so that an arc starts exactly on its circle. The
        // planner takes so short a line without a tangent test, and passes it in one point.
        const Point3& want = segs[from].start;
        const auto f = [](double v) { return static_cast<float>(v); };
        lead_ = 0;
        if (f(at.x) != f(want.x) || f(at.y) != f(want.y) || f(at.z) != f(want.z)) {
            if (AddLineSeg(f(want.x), f(want.y), f(want.z)) < 0)
                return Abandon(CoreStatus::Failed, "the planner refused the start of a path",
                               segs[from].line);
            lead_ = 1;
        }
        path_ = &p;
        pathStarted_ = hooks_.clock->Now();
        first_ = from;
        next_ = from;
        if (!TopUp()) return false;
        feedNow_ = segs[from].feed;
        SetFeedrate(static_cast<float>(feedNow_));
        current_ = from;
        return true;
    }

    bool TopUp() {
        const auto& segs = Segments(*path_);
        while (next_ < path_->end) {
            if (SegmentsInBuffer() >= PathQueueSize) break;
            const int32_t r = QueueSegment(segs[next_]);
            if (r == -2) break;
            if (r < 0)
                return Abandon(CoreStatus::Failed, "the planner refused a segment it had taken before",
                               segs[next_].line);
            ++next_;
        }
        return true;
    }

    // The segment the planner's ring index holds, of those queued since BeginPath.
    // The k-th entry since BeginPath sits at ring index k mod 2000, and at most 1999 are
    // queued at a time: the newest k with that index is the one. The connecting line, when
    // there is one, is entry 0.
    size_t SegmentAt(int32_t ring) const {
        const size_t queued = next_ - first_ + lead_;
        if (queued == 0 || ring < 0 || ring >= kRingEntries) return first_;
        const size_t last = queued - 1;
        const size_t back = (last % kRingEntries + kRingEntries - static_cast<size_t>(ring)) %
                            kRingEntries;
        const size_t entry = back > last ? 0 : last - back;
        return first_ + (entry > lead_ ? entry - lead_ : 0);
    }

    double SegmentTime(const PathSegment& s) const {
        return s.feed > 0.0 ? s.length / s.feed : 0.0;
    }

    void Progress(bool force) {
        if (!hooks_.observer) return;
        const double now = hooks_.clock->Now();
        if (!force && now - lastProgress_ < kProgressEvery) return;
        lastProgress_ = now;
        const auto& segs = Segments(*path_);
        // The segments behind the one in work, and of that one the share the time spent on
        // this path so far says.
        double behind = 0.0;
        for (size_t k = first_; k < current_ && k < segs.size(); ++k) behind += SegmentTime(segs[k]);
        const double elapsed = (now - pathStarted_) * scale_;
        const double done =
            doneBefore_ + std::clamp(elapsed, behind, behind + SegmentTime(segs[current_]));
        ProgressState state;
        state.remaining = std::max(0.0, total_ - done);
        state.fraction = total_ > 0.0 ? std::clamp(done / total_, 0.0, 1.0) : 0.0;
        state.segment = segmentsBefore_[path_->run] + current_ + 1;
        state.segments = segmentsBefore_.back();
        state.line = segs[current_].line;
        hooks_.observer->OnProgress(state);
    }

    // Polls the axes until their point buffers have run out and path mode has ended: they
    // stand on the path's last point. Sleeps for the points still buffered, then a quarter
    // tick at a time. The planner restarts path mode only when the X servo's has ended: a Y
    // or Z servo that ran dry on its own (a late batch) waits with points in its buffer, and
    // is started again here. false when the axes do not answer or do not come to rest.
    bool WaitForRest(int line) {
        State(RunState::CornerStop, line);
        double deadline = -1.0;
        for (;;) {
            if (Interrupts() >= 2) return Interrupted(line);
            int most = 0;
            bool moving = false, stranded = false;
            for (int k = 0; k < n_; ++k) {
                if (!Exchange([&] { return VexoNoOp(axes_[k]); }))
                    return Abandon(CoreStatus::Failed,
                                   AxisLabel(index_[k], axes_[k]) + " did not answer", line);
                const int points = ServoGetNPoints(axes_[k]);
                const bool running = (ServoGetAux(axes_[k]) & kAuxPathMode) != 0;
                most = std::max(most, points);
                moving = moving || running || points > 0;
                stranded = stranded || (points > 0 && !running);
                // The other axes only matter once X has run its points.
                if (k == 0 && (running || points > 0)) break;
            }
            if (!moving) {
                restAt_ = hooks_.clock->Now();
                actionTime_ = 0.0;
                return true;
            }
            if (stranded && !Exchange([&] { return ServoStartPathMode(s_.run.group); }))
                return Abandon(CoreStatus::Failed, "the axes did not take the path start", line);
            const double now = hooks_.clock->Now();
            if (deadline < 0.0) deadline = now + (most * tick_ + kRestSlack) / scale_;
            if (now > deadline)
                return Abandon(CoreStatus::Failed, "the axes did not come to rest at line " +
                                                       std::to_string(line), line);
            const double wait = most > 1 ? (most - 1) * tick_ : tick_ / 4.0;
            hooks_.clock->Sleep(wait / scale_);
        }
    }

    // Streams one planner path (from segment `from`) until the planner has sent its last
    // point; false when the run ended otherwise (result set).
    bool StreamPath(const PlannerPath& p, size_t from) {
        if (!BeginPath(p, from)) return false;
        const auto& segs = Segments(p);
        State(RunState::Run, segs[from].line);
        bool holding = false;
        double holdUntil = 0.0;
        for (;;) {
            const int interrupts = Interrupts();
            if (interrupts >= 2)
                return Abandon(CoreStatus::Interrupted,
                               "stopped at once by a second interrupt; the modules were reset",
                               segs[current_].line);
            if (interrupts == 1 && !holding) {
                holding = true;
                SetFeedrate(0.0f);
                holdUntil = hooks_.clock->Now() + (kHoldLimit + static_cast<double>(PathServoBuffer) * tick_) / scale_;
                State(RunState::Hold, segs[current_].line);
            }
            const int32_t r = AddPathPoints();
            if (restAt_ >= 0.0) {
                // The first points of a path after a stop are out: the dead time ends.
                const double dead = hooks_.clock->Now() - restAt_ - actionTime_;
                result_.deadTime += dead;
                result_.longestDead = std::max(result_.longestDead, dead);
                restAt_ = -1.0;
            }
            if (r == -2 || r == -3) {
                if (!Recover(r, segs[current_].line)) return false;
                continue;
            }
            if (s_.recordPositions) Record();
            if (r == -1) {
                if (holding) return Held();
                // Everything queued has been sent. The planner may have run dry before the
                // rest of a long path was queued: the axes stop and the path goes on.
                for (int k = 0; k < n_; ++k) held_[k] = Counts(k, Coord(segs[next_ - 1].end, index_[k]));
                if (next_ < p.end) {
                    if (!WaitForRest(segs[next_].line) || !ReadHeld(segs[next_].line)) return false;
                    ++result_.stops;
                    for (size_t k = from; k < next_; ++k) doneBefore_ += SegmentTime(segs[k]);
                    return StreamPath(p, next_);
                }
                return true;
            }
            if (holding) {
                // Held once the generator stands still and the X servo has run its points.
                if (VexoNoOp(axes_[0]) != 0 && ServoGetNPoints(axes_[0]) == 0 &&
                    (ServoGetAux(axes_[0]) & kAuxPathMode) == 0)
                    return Held();
                if (hooks_.clock->Now() > holdUntil) return Held();
            } else {
                const size_t seg = SegmentAt(r);
                if (seg != current_) {
                    current_ = seg;
                    // Feeds never fall along a run: the path speeds up as it enters a faster
                    // segment.
                    if (segs[seg].feed > feedNow_) {
                        feedNow_ = segs[seg].feed;
                        SetFeedrate(static_cast<float>(feedNow_));
                    }
                }
                if (!TopUp()) return false;
                if (!RestartStranded(segs[current_].line)) return false;
                Progress(false);
            }
            // The planner stops adding points above the buffer threshold; come back when
            // about a quarter of it has run.
            const int points = ServoGetNPoints(axes_[0]);
            if (points >= s_.run.buffer)
                hooks_.clock->Sleep(std::max(1, s_.run.buffer / 4) * tick_ / scale_);
        }
    }

    // A failed exchange while a path streams. The library went on; what the axes report
    // tells a lost reply (every axis has its points: go on) from a lost command (an axis
    // missed a batch and would run the rest of the path offset): the path is held until the
    // axes are at rest, then resumed when every axis stands on the last point it was sent,
    // or stopped there, with the axes at rest rather than reset in motion.
    bool Recover(int32_t code, int line) {
        if (!faults_) {
            FaultPolicyConfig config;
            config.axes = s_.run.axes;
            faults_.emplace(config);
        }
        ++result_.faults;
        FaultDecision d = faults_->OnStreamFailure(code, line);
        Fault(d, line);
        if (d.action == FaultAction::Hold) {
            SetFeedrate(0.0f);
            while (!faults_->OnHeldTick()) {
                const int32_t h = AddPathPoints();
                if (h < -1) {
                    ++result_.faults;
                    const FaultDecision e = faults_->OnStreamFailure(h, line);
                    if (e.action == FaultAction::Stop) {
                        d = e;
                        Fault(d, line);
                        break;
                    }
                }
                hooks_.clock->Sleep(tick_ / scale_);
            }
            if (d.action != FaultAction::Stop) {
                d = faults_->CheckDelivered(line);
                Fault(d, line);
            }
            if (d.action == FaultAction::Resume) {
                SetFeedrate(static_cast<float>(feedNow_));
                return true;
            }
        }
        if (d.action != FaultAction::Stop) return true;
        State(RunState::Abandon, line);
        SetFeedrate(0.0f);
        OutputsOff();
        return Fail(CoreStatus::Failed, d.reason + "; the axes were stopped, not reset", line);
    }

    void Fault(const FaultDecision& d, int line) {
        if (hooks_.observer && !d.reason.empty()) hooks_.observer->OnFault(d.reason, line);
    }

    void Record() {
        CoreResult::Sample sample{hooks_.clock->Now() - started_, {}};
        for (int k = 0; k < n_; ++k) sample.counts[static_cast<size_t>(index_[k])] = ServoGetPos(axes_[k]);
        if (!result_.reported.empty() && result_.reported.back().counts == sample.counts) return;
        result_.reported.push_back(sample);
    }

    // The planner watches the X servo only and restarts path mode when the X servo's has
    // ended. A Y or Z servo whose batch came late ran dry on its own and waits with points
    // while X goes on, and the points the planner keeps sending it would overflow its buffer:
    // start it again (its status, as the planner last read it, shows it).
    bool RestartStranded(int line) {
        for (int k = 1; k < n_; ++k) {
            if (ServoGetNPoints(axes_[k]) == 0 || (ServoGetAux(axes_[k]) & kAuxPathMode) != 0)
                continue;
            if (!Exchange([&] { return ServoStartPathMode(s_.run.group); }) ||
                !Exchange([&] { return VexoNoOp(axes_[k]); }))
                return Abandon(CoreStatus::Failed, "the axes did not take the path start", line);
            ++result_.restarts;
        }
        return true;
    }

    bool Held() {
        const int line = Segments(*path_)[current_].line;
        OutputsOff();
        VexoShutdown();
        return Fail(CoreStatus::Interrupted,
                    "stopped near line " + std::to_string(line) +
                        "; the outputs are off and the modules were reset",
                    line);
    }

    void Stream() {
        for (const PlannerPath& p : paths_) {
            const auto& segs = Segments(p);
            for (size_t k = p.first; k < p.end; ++k) total_ += SegmentTime(segs[k]);
        }
        segmentsBefore_.assign(1, 0);
        for (const auto& run : prepared_.runs)
            segmentsBefore_.push_back(segmentsBefore_.back() + run.segments.size());
        if (hooks_.observer) hooks_.observer->OnStart(paths_.size(), total_);
        started_ = hooks_.clock->Now();
        for (size_t i = 0; i < paths_.size(); ++i) {
            const PlannerPath& p = paths_[i];
            const auto& segs = Segments(p);
            const double t0 = hooks_.clock->Now();
            if (!DoActions(actionsBefore_[i])) return;
            actionTime_ = hooks_.clock->Now() - t0;
            if (hooks_.observer) hooks_.observer->OnPathStart(p, i);
            if (i > 0) ++result_.stops;
            const double before = doneBefore_;
            if (!StreamPath(p, p.first)) return;
            doneBefore_ = before;
            for (size_t k = p.first; k < p.end; ++k) doneBefore_ += SegmentTime(segs[k]);
            if (!WaitForRest(segs[p.end - 1].line) || !ReadHeld(segs[p.end - 1].line)) return;
        }
        result_.seconds = hooks_.clock->Now() - started_;
        if (hooks_.observer) {
            ProgressState done;
            done.fraction = 1.0;
            done.segment = done.segments = segmentsBefore_.back();
            const PlannerPath& last = paths_.back();
            done.line = Segments(last)[last.end - 1].line;
            hooks_.observer->OnProgress(done);
        }
        if (!DoActions(after_)) return;
        OutputsOff();
        CheckEnd();
    }

    void CheckEnd() {
        result_.status = CoreStatus::Completed;
        result_.endReached = true;
        const PlannerPath& last = paths_.back();
        const Point3 end = Segments(last)[last.end - 1].end;
        std::string report;
        for (int k = 0; k < n_; ++k) {
            const int i = index_[k];
            const int32_t want = Counts(k, Coord(end, i));
            // Where the servo was told to be: its position plus its position error, so that
            // a servo holding with a small following error still counts as there.
            int32_t got = 0;
            const bool read = Exchange([&] { return VexoReadStatus(axes_[k], ServoItemPos | ServoItemPError); });
            if (read) got = ServoGetPos(axes_[k]) + ServoGetPError(axes_[k]);
            const bool ok = read && got == want;
            if (!ok) result_.endReached = false;
            char line[200];
            std::snprintf(line, sizeof line,
                          "  %c axis (address %u): at %d counts, path end %d counts%s\n",
                          kAxisNames[i], axes_[k], got, want,
                          ok ? "" : read ? "  <- off" : "  <- no answer");
            report += line;
        }
        result_.endReport = report;
    }

    const Program& program_;
    const Prepared& prepared_;
    const CoreSettings& s_;
    RunHooks& hooks_;
    const double tick_;   // seconds per path point, machine time
    const double scale_;  // machine seconds per host second

    uint8_t axes_[3] = {};  // addresses of the present axes, X first
    int index_[3] = {};     // 0 X, 1 Y, 2 Z of each
    int n_ = 0;
    int32_t held_[3] = {};  // where each present axis stands (counts) for the next path
    // Offset of each present axis on the path in work: the first path's, or as near it as
    // single precision lets a later path come, so that the file's coordinates stay on the
    // same counts (a coordinate that falls on a count may land on either side).
    float offsetNow_[3] = {};
    bool outputsSet_ = false;

    std::vector<PlannerPath> paths_;
    std::vector<std::vector<size_t>> actionsBefore_;  // of each path, done at rest before it
    std::vector<size_t> after_;                        // done after the last path
    const PlannerPath* path_ = nullptr;  // the path in work
    size_t first_ = 0;    // first segment of the path in work
    size_t lead_ = 0;     // 1 when a connecting line leads to it
    size_t next_ = 0;     // next segment to queue
    size_t current_ = 0;  // segment in work
    double feedNow_ = 0.0;
    double total_ = 0.0;       // seconds of the whole program at its feeds
    double doneBefore_ = 0.0;  // of those, the paths finished
    double lastProgress_ = -1e9;
    double started_ = 0.0;
    double pathStarted_ = 0.0;  // when the path in work began
    double restAt_ = -1.0;     // when the axes came to rest at the last stop; -1 none pending
    double actionTime_ = 0.0;  // host seconds the actions at that stop took
    std::vector<size_t> segmentsBefore_;  // segments of the runs before each, and in all
    std::optional<FaultRecovery> faults_;  // what a failed exchange mid-path means
    CoreResult result_;
};

class SteadyClock : public RunClock {
public:
    double Now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void Sleep(double seconds) override {
        if (seconds > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
};

class StdinOperator : public RunOperator {
public:
    bool IsTerminal() override { return isatty(STDIN_FILENO) != 0; }
    bool WaitForEnter(const std::function<bool()>& interrupted) override {
        for (;;) {
            if (interrupted()) return false;
            pollfd p{STDIN_FILENO, POLLIN, 0};
            const int r = poll(&p, 1, 100);
            if (r < 0 && errno != EINTR) return false;
            if (r <= 0) continue;
            char c = 0;
            const ssize_t n = read(STDIN_FILENO, &c, 1);
            if (n == 0) return false;
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return false;
            }
            if (c == '\n') return true;
        }
    }
};

}  // namespace

CoreResult RunPrepared(const Program& program, const Prepared& prepared,
                       const CoreSettings& settings, RunHooks& hooks) {
    RunHooks h = hooks;
    if (h.clock == nullptr) h.clock = &SystemClock();
    return Core(program, prepared, settings, h).Run();
}

RunOperator& TerminalOperator() {
    static StdinOperator person;
    return person;
}

RunClock& SystemClock() {
    static SteadyClock clock;
    return clock;
}

}  // namespace vexo::tool
