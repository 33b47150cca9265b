// The path run. The planner keeps at most 1999 segments; a longer file is queued as far as
// it fits and topped up behind the segment in work each time AddPathPoints reports
// progress. The planner runs one feedrate at a time: when the segment in work comes from a
// line with another F, the new feedrate is set then.
#include "path_runner.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "path_queue.h"
#include "vexolib.h"

namespace vexo::tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollPause = std::chrono::milliseconds(10);
constexpr auto kSettlePause = std::chrono::milliseconds(20);
constexpr auto kProgressEvery = std::chrono::milliseconds(200);
// Polls in a row with an empty point buffer and unchanged positions that make an axis set
// count as standing still.
constexpr int kStillPolls = 4;
// Extra time allowed beyond the points still buffered for the axes to come to rest.
constexpr double kSettleSlack = 5.0;
constexpr const char* kAxisNames = "XYZ";

double TickRate(int32_t rate) {
    return rate == 120 ? 122.07031 : rate == 60 ? 61.035156 : 30.517578;
}

// Whether a move travels along an axis: a line that changes that coordinate, or an arc in
// a plane that contains the axis.
bool MovesAlong(const Move& m, int axis) {
    if (m.type == MoveType::Arc) return Coord(m.normal, axis) == 0.0;
    return std::fabs(Coord(m.end, axis) - Coord(m.start, axis)) > 1e-9;
}

std::string AxisLabel(int axis, uint8_t addr) {
    return std::string(1, kAxisNames[axis]) + " axis (address " + std::to_string(addr) + ")";
}

// The path's end point in counts, worked out the way the planner converts its points: the
// offset puts the start on the anchor, all in single precision as the planner keeps it.
int32_t ExpectedCounts(int32_t anchor, double scale, double start, double end) {
    const float s = static_cast<float>(scale);
    const float offset = static_cast<float>(double(anchor) / s - double(static_cast<float>(start)));
    const double counts = (double(static_cast<float>(end)) + offset) * s;
    return static_cast<int32_t>(std::trunc(counts));
}

class Runner {
public:
    Runner(const Program& program, const RunConfig& config, ProgressDisplay& progress,
           int (*interrupts)(), const std::function<void(double)>& onStart)
        : program_(program),
          config_(config),
          progress_(progress),
          interrupts_(interrupts),
          onStart_(onStart),
          feeder_(program, config.tolerance),
          tick_(TickRate(config.rate)) {}

    RunResult Run() {
        if (!CheckAxes() || !SetUp()) return result_;
        Stream();
        return result_;
    }

private:
    bool Fail(RunStatus status, std::string message, int line = 0) {
        result_.status = status;
        result_.message = std::move(message);
        result_.line = line;
        return false;
    }

    // Every axis must be a servo with path mode; the path may not move along an absent
    // axis.
    bool CheckAxes() {
        const auto& a = config_.axes;
        if (a[0] == 0) return Fail(RunStatus::Failed, "an X axis is required");
        if (a[2] != 0 && a[1] == 0) return Fail(RunStatus::Failed, "a Z axis needs a Y axis");
        for (int i = 0; i < 3; ++i) {
            if (a[i] == 0) continue;
            for (int j = 0; j < i; ++j)
                if (a[j] == a[i])
                    return Fail(RunStatus::Failed, "the " + std::string(1, kAxisNames[j]) +
                                                       " and " + kAxisNames[i] +
                                                       " axes are the same module");
            const uint8_t type = VexoGetModType(a[i]), version = VexoGetModVer(a[i]);
            if ((type != ModTypeServo && type != ModTypeServo90) || version < 70 || version > 79)
                return Fail(RunStatus::Failed,
                            AxisLabel(i, a[i]) + " is not a servo with path mode (versions 70 to 79)");
            if (!(config_.scales[i] != 0.0 && std::isfinite(config_.scales[i])))
                return Fail(RunStatus::Failed,
                            "the scale of the " + std::string(1, kAxisNames[i]) + " axis must not be 0");
            axes_[n_] = a[i];
            index_[n_] = i;
            ++n_;
        }
        for (size_t k = 0; k < program_.moves.size(); ++k) {
            const Move& m = program_.moves[k];
            for (int i = 0; i < 3; ++i) {
                if (a[i] == 0 && MovesAlong(m, i))
                    return Fail(RunStatus::Refused,
                                std::string("the path moves along ") + kAxisNames[i] +
                                    ", but there is no " + kAxisNames[i] + " axis",
                                m.line);
                // A path point's step word has room for this many counts; a faster feed
                // would make the servos refuse a point in the middle of the path.
                const double perPoint = Feed(k) / tick_ * std::fabs(config_.scales[i]);
                if (a[i] != 0 && perPoint > StepLimit()) {
                    const double most = StepLimit() * tick_ / std::fabs(config_.scales[i]) * 60.0 *
                                        100.0 / config_.feedOverride;
                    char why[200];
                    std::snprintf(why, sizeof why,
                                  "feedrate too high for the %c axis: %.0f counts per path point, "
                                  "a point can step at most %.0f (at most %.0f mm/min here)",
                                  kAxisNames[i], perPoint, StepLimit(), std::floor(most));
                    return Fail(RunStatus::Refused, why, m.line);
                }
            }
        }
        return true;
    }

    // Counts one path point may step at the path rate, less a count for rounding: the step
    // word keeps 14, 13 or 12 bits for 30, 60 or 120 points per second.
    double StepLimit() const {
        const int shift = config_.rate == 120 ? 4 : config_.rate == 60 ? 3 : 2;
        return std::ldexp(1.0, 16 - shift) - 2.0;
    }

    bool SetUp() {
        const auto f = [](double v) { return static_cast<float>(v); };
        const int32_t r = SetPathParams(config_.rate, config_.buffer, config_.axes[0],
                                        config_.axes[1], config_.axes[2], config_.group,
                                        f(config_.scales[0]), f(config_.scales[1]),
                                        f(config_.scales[2]), f(config_.accel), f(config_.decel));
        if (r == -3) return Fail(RunStatus::Failed, "the axes did not answer the path set-up");
        if (r != 0)
            return Fail(RunStatus::Failed, "the planner refused the axis set-up (code " +
                                               std::to_string(r) + ")");
        SetTangentTolerance(f(config_.tolerance));
        if (auto e = CheckPath(program_, config_.tolerance))
            return Fail(RunStatus::Refused, e->message, e->line);
        return true;
    }

    double Feed(size_t move) const {
        return program_.moves[move].feed * config_.feedOverride / 100.0;
    }

    // Seconds for the moves not queued yet, at their feedrates.
    double UnqueuedTime() {
        if (timeFrom_.empty()) {
            // Seconds from each move to the end of the program, worked out once.
            timeFrom_.assign(program_.moves.size() + 1, 0.0);
            for (size_t i = program_.moves.size(); i-- > 0;)
                timeFrom_[i] = timeFrom_[i + 1] + MoveLength(program_.moves[i]) / Feed(i);
        }
        return timeFrom_[feeder_.Queued()];
    }

    // Queues the path from move `first` and anchors it where the axes stand. The first path
    // places the file's coordinates on the axes; a later one starts from where the axes
    // stand in those coordinates, so that it carries on without a step.
    bool BeginPath(size_t first) {
        // The planner starts the points from each axis's position plus its position error;
        // read the same values to know where the path lies in counts.
        std::array<int32_t, 3> anchor{};
        for (int k = 0; k < n_; ++k) {
            if (VexoReadStatus(axes_[k], ServoItemPos | ServoItemPError) == 0)
                return Fail(RunStatus::Failed,
                            AxisLabel(index_[k], axes_[k]) + " did not answer the status read");
            anchor[index_[k]] = ServoGetPos(axes_[k]) + ServoGetPError(axes_[k]);
        }
        Point3 at = program_.moves[first].start;
        if (first == 0) {
            result_.anchor = anchor;
            result_.anchorAt = at;
        } else {
            // The planner maps a coordinate c to (c + anchor / scale - start) * scale counts,
            // truncated: a start that gives the first path's offset keeps the mapping. The
            // start is kept in single precision; rounded down, the offset does not come out
            // a hair smaller, which would cost a count wherever a point falls on a count.
            for (int k = 0; k < n_; ++k) {
                const int i = index_[k];
                const float scale = static_cast<float>(config_.scales[i]);
                const double want = double(anchor[i]) / scale - FirstOffset(i);
                float start = static_cast<float>(want);
                if (double(start) > want) start = std::nextafter(start, -INFINITY);
                (i == 0 ? at.x : i == 1 ? at.y : at.z) = start;
            }
        }
        feeder_.Begin(first, &at);
        if (auto e = feeder_.TopUp()) return Fail(RunStatus::Refused, e->message, e->line);
        feedNow_ = Feed(first);
        SetFeedrate(static_cast<float>(feedNow_));
        currentMove_ = first;
        return true;
    }

    // The offset in millimetres the planner gave axis i for the first path.
    float FirstOffset(int i) const {
        const float scale = static_cast<float>(config_.scales[i]);
        return static_cast<float>(double(result_.anchor[i]) / scale -
                                  double(static_cast<float>(Coord(result_.anchorAt, i))));
    }

    void Sample() {
        Point3 p = result_.anchorAt;
        for (int k = 0; k < n_; ++k) {
            const int i = index_[k];
            const double mm = CountsToMm(result_, config_, i, ServoGetPos(axes_[k]));
            (i == 0 ? p.x : i == 1 ? p.y : p.z) = mm;
        }
        if (!result_.reported.empty()) {
            const Point3& q = result_.reported.back();
            if (q.x == p.x && q.y == p.y && q.z == p.z) return;
        }
        result_.reported.push_back(p);
    }

    // Polls the axes until the X servo's point buffer is empty and no axis moves any more.
    bool WaitUntilStill() {
        const auto deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                               ServoGetNPoints(axes_[0]) / tick_ + kSettleSlack));
        std::array<int32_t, 3> last{};
        int still = 0;
        for (;;) {
            if (interrupts_() >= 2) return false;
            bool same = true;
            for (int k = 0; k < n_; ++k) {
                if (VexoNoOp(axes_[k]) == 0) return false;
                const int32_t pos = ServoGetPos(axes_[k]);
                if (pos != last[k]) same = false;
                last[k] = pos;
            }
            Sample();
            still = (same && ServoGetNPoints(axes_[0]) == 0) ? still + 1 : 0;
            if (still >= kStillPolls) return true;
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(kSettlePause);
        }
    }

    void ShowProgress(bool force) {
        const auto now = Clock::now();
        if (!force && now - lastProgress_ < kProgressEvery) return;
        lastProgress_ = now;
        ProgressState s;
        s.segments = program_.moves.size();
        s.segment = currentMove_ + 1;
        s.line = program_.moves[currentMove_].line;
        s.remaining = stopping_ ? 0.0
                                : PathTime() / 1000.0 + ServoGetNPoints(axes_[0]) / tick_ +
                                      UnqueuedTime();
        s.fraction = total_ > 0.0 ? 1.0 - s.remaining / total_ : 0.0;
        progress_.Update(s);
    }

    // Ends a run that cannot go on: the modules are reset, which stops them.
    void Abandon(RunStatus status, std::string message) {
        progress_.Finish("");
        VexoShutdown();
        Fail(status, std::move(message), program_.moves[currentMove_].line);
    }

    void Stream() {
        if (program_.moves.empty()) {
            result_.status = RunStatus::Completed;
            result_.endReached = true;
            return;
        }
        if (!BeginPath(0)) return;
        total_ = PathTime() / 1000.0 + UnqueuedTime();
        if (onStart_) onStart_(total_);
        ShowProgress(true);
        const auto started = Clock::now();
        Clock::time_point stopDeadline{};

        for (;;) {
            const int interrupts = interrupts_();
            if (interrupts >= 2) {
                Abandon(RunStatus::Interrupted,
                        "stopped at once by a second interrupt; the modules were reset");
                return;
            }
            if (interrupts >= 1 && !stopping_) {
                stopping_ = true;
                SetFeedrate(0.0f);
                stopDeadline = Clock::now() + std::chrono::seconds(30);
                progress_.Finish("interrupted: bringing the path to a halt");
            }

            const int32_t r = AddPathPoints();
            if (r == -2 || r == -3) {
                Abandon(RunStatus::Failed,
                        std::string(r == -2 ? "a status or path-start command to the axes failed"
                                            : "a path-point command to the axes failed") +
                            " (" + std::to_string(GetSioError()) +
                            " failed exchanges in a row); the modules were reset");
                return;
            }
            Sample();
            if (r == -1) {
                if (stopping_ || feeder_.AllQueued()) break;
                // The planner ran through everything queued before more could be added: let the
                // axes finish, then carry on with a new path from where they stand.
                if (!WaitUntilStill()) break;
                if (!BeginPath(feeder_.Queued())) return;
                continue;
            }

            if (!stopping_) {
                const size_t move = feeder_.MoveAt(r);
                if (move != currentMove_) {
                    currentMove_ = move;
                    if (Feed(move) != feedNow_) {
                        feedNow_ = Feed(move);
                        SetFeedrate(static_cast<float>(feedNow_));
                    }
                }
                if (auto e = feeder_.TopUp()) {
                    Abandon(RunStatus::Failed, e->message);
                    result_.line = e->line;
                    return;
                }
                ShowProgress(false);
            } else if (VexoNoOp(axes_[0]) == 0 || ServoGetNPoints(axes_[0]) == 0 ||
                       Clock::now() > stopDeadline) {
                // Held: the generator stands still and the X servo has used up its points.
                break;
            }
            std::this_thread::sleep_for(kPollPause);
        }

        const bool still = WaitUntilStill();
        if (interrupts_() >= 2) {
            Abandon(RunStatus::Interrupted,
                    "stopped at once by a second interrupt; the modules were reset");
            return;
        }
        result_.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (stopping_) {
            progress_.Finish("");
            const int line = program_.moves[currentMove_].line;
            VexoShutdown();
            Fail(RunStatus::Interrupted,
                 "stopped near line " + std::to_string(line) + " (segment " +
                     std::to_string(currentMove_ + 1) + " of " +
                     std::to_string(program_.moves.size()) + "); the modules were reset",
                 line);
            return;
        }
        currentMove_ = program_.moves.size() - 1;
        ShowProgress(true);
        progress_.Finish("");
        if (!still) {
            Abandon(RunStatus::Failed, "the axes did not come to rest at the end of the path");
            return;
        }
        CheckEnd();
    }

    void CheckEnd() {
        result_.status = RunStatus::Completed;
        result_.endReached = true;
        const Point3 end = program_.moves.back().end;
        std::string report;
        for (int k = 0; k < n_; ++k) {
            const int i = index_[k];
            const int32_t want = ExpectedCounts(result_.anchor[i], config_.scales[i],
                                                Coord(result_.anchorAt, i), Coord(end, i));
            // Where the servo was told to be: its position plus its position error, so that
            // a servo holding with a small following error still counts as there.
            const int32_t got = ServoGetPos(axes_[k]) + ServoGetPError(axes_[k]);
            const bool ok = std::llabs(static_cast<long long>(got) - want) <= 1;
            if (!ok) result_.endReached = false;
            char line[160];
            std::snprintf(line, sizeof line, "  %c axis (address %u): at %d counts, path end %d counts%s\n",
                          kAxisNames[i], axes_[k], got, want, ok ? "" : "  <- off");
            report += line;
        }
        result_.endReport = report;
    }

    const Program& program_;
    const RunConfig& config_;
    ProgressDisplay& progress_;
    int (*interrupts_)();
    const std::function<void(double)>& onStart_;
    PathFeeder feeder_;
    double tick_;

    uint8_t axes_[3] = {};  // addresses of the present axes, X first
    int index_[3] = {};     // 0 X, 1 Y, 2 Z of each
    int n_ = 0;

    RunResult result_;
    size_t currentMove_ = 0;
    double feedNow_ = 0.0;
    double total_ = 0.0;
    std::vector<double> timeFrom_;
    bool stopping_ = false;
    Clock::time_point lastProgress_{};
};

}  // namespace

RunResult RunProgram(const Program& program, const RunConfig& config, ProgressDisplay& progress,
                     int (*interruptCount)(), const std::function<void(double)>& onStart) {
    return Runner(program, config, progress, interruptCount, onStart).Run();
}

double CountsToMm(const RunResult& result, const RunConfig& config, int axis, double counts) {
    const double scale = config.scales[static_cast<size_t>(axis)];
    if (scale == 0.0) return Coord(result.anchorAt, axis);
    return Coord(result.anchorAt, axis) + (counts - result.anchor[static_cast<size_t>(axis)]) / scale;
}

}  // namespace vexo::tool
